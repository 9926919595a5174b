#include "host/core/errors.h"

EAbort::~EAbort() = default;
HostError::~HostError() = default;
RemoteError::~RemoteError() = default;
DatabaseError::~DatabaseError() = default;
