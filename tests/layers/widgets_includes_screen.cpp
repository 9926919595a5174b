// Must not compile: the host framework knows nothing of the screen.
#include "screen/frmrelpratoequi.h"
