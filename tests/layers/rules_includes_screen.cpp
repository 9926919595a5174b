// Must not compile: the screen's rules know nothing of its widgets.
#include "screen/frmrelpratoequi.h"
