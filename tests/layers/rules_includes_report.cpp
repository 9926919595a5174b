// Must not compile: the screen's rules hand their parameters to no report engine of their own.
#include "host/report/reportlayout.h"
