// Must not compile: the data library knows nothing of the report engine.
#include "host/report/reportlayout.h"
