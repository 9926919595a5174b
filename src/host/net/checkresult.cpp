/*
 * Turns a server's result into a data packet or throws; a packet already decoded is moved out
 * without passing through JSON.
 */
#include "host/net/checkresult.h"

#include "host/core/errors.h"
#include "host/core/utilities.h"

protocol::DataPacket CheckResultServ(const QJsonValue& result, bool showAndAbort, int kind) {
    QString why;
    std::optional<protocol::DataPacket> packet;
    if (kind == 0) {
        packet = protocol::packetFromJson(result, &why);
    } else {
        why = QStringLiteral("result kind %1 is unknown").arg(kind);
    }
    if (packet) {
        return *std::move(packet);
    }
    const QString text =
        QStringLiteral("The application server's answer cannot be used: %1.").arg(why);
    // MensErro throws EAbort after showing the text, so the RemoteError below is reached only when
    // `showAndAbort` is false.
    if (showAndAbort) {
        MensErro(text, true);
    }
    throw RemoteError(text);
}

protocol::DataPacket CheckResultServ(RemoteValue&& result, bool showAndAbort, int kind) {
    if (result.packet && kind == 0) {
        return *std::move(result.packet);
    }
    // A packet gets here only when `kind` is not 0.
    return CheckResultServ(
        result.packet ? QJsonValue(protocol::toJson(*result.packet)) : result.value, showAndAbort,
        kind);
}
