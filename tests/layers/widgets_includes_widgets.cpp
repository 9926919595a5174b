// Compiles: a room includes its own headers.
#include "host/widgets/controls/edits.h"
