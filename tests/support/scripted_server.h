#pragma once

#include "host/data/connector.h"
#include "protocol/datapacket.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// A data packet of text columns with the given rows.
protocol::DataPacket packetOf(const QStringList& names, QList<QStringList> rows);

// An application server in memory: TNetConnection talks to it through a scripted connector.
// It records every connect and request and answers by method name with canned values, handlers,
// error answers or transport failures. Keep it alive while connections use its factory.
class ScriptedServer {
public:
    struct Call {
        QString module;  // ServerName of the caller
        QString method;
        QStringList params;
        bool hadSecret = false;
    };
    struct Reply {
        QJsonValue value;
        // The arguments' texts on return; unset: handed back as they came.
        std::optional<QStringList> params;
    };
    using Handler = std::function<Reply(const QStringList& params)>;

    // Answers `method` with `value`, arguments handed back unchanged.
    void answer(const QString& method, const QJsonValue& value);
    void answer(const QString& method, Handler handler);
    // Answers `method` with a JSON-RPC error.
    void failWith(const QString& method, int code, const QString& message);
    // Makes `method` fail in transport with the reason (as a closed or silent server would).
    void breakLink(const QString& method, const QString& reason);
    // While set, connects fail with this reason ("the connection was refused").
    std::optional<QString> refuseConnects;

    ConnectorFactory factory();

    QList<Call> calls;
    QStringList connects;  // "host:port" of every successful connect
    int refusedConnects = 0;
    int disconnects = 0;
    QStringList methods() const;  // method names of `calls`, in order

    // Closes every open connection as a server going away would.
    void dropConnections() { ++m_generation; }

private:
    friend class ScriptedConnector;
    protocol::Answer handle(const protocol::Request& request);

    QMap<QString, Handler> m_handlers;
    QMap<QString, QString> m_broken;
    int m_generation = 0;
};

}  // namespace testsupport
