// Compiles: a room includes its own headers.
#include "host/data/env.h"
