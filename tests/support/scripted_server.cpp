/*
 * Plays the application server inside the test process: a connector from factory() hands each
 * request to handle(), which logs it and picks the outcome by bare method name. Outcomes live in
 * two maps, broken links and handlers, and the broken links are looked up first. Connectors keep a
 * raw pointer to the server and share its generation counter, which is how one call can cut them
 * all.
 */
#include "support/scripted_server.h"

#include "host/data/errors.h"
#include "protocol/jsonrpc.h"

namespace testsupport {

protocol::DataPacket packetOf(const QStringList& names, QList<QStringList> rows) {
    protocol::DataPacket packet;
    for (const QString& name : names) {
        packet.fields.append({name, 50});
    }
    packet.rows = std::move(rows);
    return packet;
}

class ScriptedConnector final : public Connector {
public:
    explicit ScriptedConnector(ScriptedServer* server) : m_server(server) {}

    void open(const QString& host, int port, int /*connectTimeoutMs*/) override {
        // A refused attempt is counted apart and adds nothing to connects.
        if (m_server->refuseConnects) {
            ++m_server->refusedConnects;
            throw RemoteError(*m_server->refuseConnects);
        }
        m_server->connects.append(QStringLiteral("%1:%2").arg(host).arg(port));
        // A connection opened at generation 0 reads as closed once dropConnections() moves the
        // server to 1; opening it again stores 1 and revives it.
        m_generation = m_server->m_generation;
        m_open = true;
    }
    void close() override {
        // m_open stays true after a drop, so closing a dropped connection still counts once; a
        // second close() counts nothing.
        if (m_open) {
            ++m_server->disconnects;
        }
        m_open = false;
    }
    bool isOpen() override { return m_open && m_generation == m_server->m_generation; }
    protocol::Answer call(const protocol::Request& request, int /*callTimeoutMs*/) override {
        // Thrown before handle(), so a request on a dead connection never shows up in calls.
        if (!isOpen()) {
            throw RemoteError(QStringLiteral("the connection is closed"));
        }
        return m_server->handle(request);
    }

private:
    ScriptedServer* m_server;
    int m_generation = 0;
    bool m_open = false;
};

void ScriptedServer::answer(const QString& method, const QJsonValue& value) {
    answer(method, [value](const QStringList&) { return Reply{value, std::nullopt}; });
}

void ScriptedServer::answer(const QString& method, Handler handler) {
    // A new answer also mends a link broken earlier; without this the old failure would keep
    // winning in handle().
    m_broken.remove(method);
    m_handlers[method] = std::move(handler);
}

void ScriptedServer::failWith(const QString& method, int code, const QString& message) {
    answer(method,
           [code, message](const QStringList&) -> Reply { throw RemoteError(message, code); });
}

void ScriptedServer::breakLink(const QString& method, const QString& reason) {
    m_broken.insert(method, reason);
}

ConnectorFactory ScriptedServer::factory() {
    return [this] { return std::make_unique<ScriptedConnector>(this); };
}

QStringList ScriptedServer::methods() const {
    QStringList names;
    for (const Call& c : calls) {
        names.append(c.method);
    }
    return names;
}

protocol::Answer ScriptedServer::handle(const protocol::Request& request) {
    QString module;
    QString method;
    if (!protocol::splitMethod(request.method, &module, &method)) {
        method = request.method;
    }
    // Logged before the outcome is chosen, so broken and unknown methods are recorded too. Only
    // the presence of a secret is kept, not its text.
    calls.append({module, method, request.params, !request.secret.isEmpty()});
    if (m_broken.contains(method)) {
        // Outside the try block below, so this reaches the caller as an exception from call() and
        // not as an error answer.
        throw RemoteError(m_broken.value(method));
    }
    protocol::Answer answer;
    answer.id = request.id;
    const auto it = m_handlers.constFind(method);
    if (it == m_handlers.constEnd()) {
        answer.isError = true;
        answer.errorCode = protocol::errc::MethodNotFound;
        answer.errorMessage = QStringLiteral("Unknown method %1.").arg(method);
        return answer;
    }
    // A handler's RemoteError becomes the server's error answer.
    try {
        const Reply reply = (*it)(request.params);
        answer.value = reply.value;
        answer.params = reply.params.value_or(request.params);
    } catch (const RemoteError& e) {
        answer.isError = true;
        // An error answer needs a nonzero code, so a RemoteError thrown without one is reported as
        // ApplicationError.
        answer.errorCode = e.code() != 0 ? e.code() : protocol::errc::ApplicationError;
        answer.errorMessage = e.message();
    }
    return answer;
}

}  // namespace testsupport
