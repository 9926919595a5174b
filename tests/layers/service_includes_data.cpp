// Must not compile: what the two services share stands on Qt alone, not on the host framework.
#include "host/data/dbgeral.h"
