#pragma once

#include "pla90100data_export.h"

#include "host/data/netconnection.h"
#include "protocol/datapacket.h"

#include <QJsonValue>

// Takes what an application-server method returned and yields its data packet. When the result
// is not a usable packet (not an object, fields or rows missing, a row of the wrong width):
// with `showAndAbort` true the reason is shown like MensErro and EAbort ends the operation;
// with false a RemoteError carrying the reason is thrown. `kind` 0 is a data packet, the only
// kind there is.
PLA90100DATA_EXPORT protocol::DataPacket CheckResultServ(const QJsonValue& result,
                                                         bool showAndAbort, int kind);

// The same for what TNetConnection::invoke returned: a packet it read is taken as it is.
PLA90100DATA_EXPORT protocol::DataPacket CheckResultServ(RemoteValue&& result, bool showAndAbort,
                                                         int kind);
