/*
 * Turns a server result into a data packet or a failure: the JSON overload parses and raises the
 * errors, and the RemoteValue overload hands over a packet already read or falls back to it.
 */
#include "host/data/checkresult.h"

#include "host/data/errors.h"
#include "host/data/utilities.h"

#include <QCoreApplication>

protocol::DataPacket CheckResultServ(const QJsonValue& result, bool showAndAbort, int kind) {
    QString why;
    std::optional<protocol::DataPacket> packet;
    if (kind == 0) {
        packet = protocol::packetFromJson(result, &why);
    } else {
        why =
            QCoreApplication::translate("host", "o tipo de resultado %1 é desconhecido").arg(kind);
    }
    if (packet) {
        return *std::move(packet);
    }
    const QString text = QCoreApplication::translate(
                             "host", "A resposta do servidor de aplicação não pode ser usada: %1.")
                             .arg(why);
    if (showAndAbort) {
        MensErro(text, true);
    }
    // Reached only with showAndAbort false, since MensErro has thrown EAbort otherwise.
    throw RemoteError(text);
}

protocol::DataPacket CheckResultServ(RemoteValue&& result, bool showAndAbort, int kind) {
    if (result.packet && kind == 0) {
        return *std::move(result.packet);
    }
    // A packet with a nonzero kind is turned back into JSON just to be refused by its kind.
    return CheckResultServ(
        result.packet ? QJsonValue(protocol::toJson(*result.packet)) : result.value, showAndAbort,
        kind);
}
