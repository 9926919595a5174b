// Must not compile: the screen's rules stand below the widget framework.
#include "host/widgets/controls/edits.h"
