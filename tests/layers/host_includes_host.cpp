// Compiles: a room includes its own headers.
#include "host/core/env.h"
