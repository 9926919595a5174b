// Must not compile: the data library knows nothing of the widget framework.
#include "host/widgets/controls/edits.h"
