// Must not compile: the application server shares no header of the host framework.
#include "host/data/dbgeral.h"
