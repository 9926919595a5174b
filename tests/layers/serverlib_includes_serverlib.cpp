// Compiles: the application server includes its own headers and the rooms it stands on.
#include "protocol/jsonrpc.h"
#include "rpcserver.h"
#include "service/tlsfiles.h"
#include "sql/engine.h"
