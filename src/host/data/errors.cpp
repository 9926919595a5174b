#include "host/data/errors.h"

EAbort::~EAbort() = default;
HostError::HostError(const QString& message)
    // A deep copy: the text may be a literal of a package that is unloaded before it is shown.
    : m_message(message.constData(), message.size()), m_utf8(m_message.toUtf8()) {}

HostError::~HostError() = default;
RemoteError::~RemoteError() = default;
DatabaseError::~DatabaseError() = default;
