// Must not compile: the report engine knows nothing of the widget framework.
#include "host/widgets/report/dadosgerrel.h"
