// Compiles: a room includes its own headers and those of the room below.
#include "host/data/errors.h"
#include "host/report/reportlayout.h"
