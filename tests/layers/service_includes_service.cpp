// Compiles: the services' shared pieces include their own headers.
#include "service/listenaddress.h"
#include "service/terminationsignal.h"
#include "service/tlsfiles.h"
