#pragma once

#include "module.h"
#include "protocol/jsonrpc.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

namespace server {

// JSON-RPC 2.0 for one request line, apart from any transport: decodes the line (one request or a
// batch), checks the shared secret, runs each request through the handler and writes the answer
// line. Any transport calls handle() once per line it reads. Safe to call from several threads
// at once when the handler is.
class Dispatcher {
public:
    using Handler = std::function<CallResult(const QString& method, const QStringList& params)>;
    // One call per request run or refused: its method ("-" when unreadable), time taken and
    // outcome ("ok", "error -32602", ...).
    using Log =
        std::function<void(const QString& method, qint64 elapsedNs, const QString& outcome)>;

    struct Outcome {
        QByteArray reply;    // the answer line with its "\n"; empty: nothing is sent back
        bool close = false;  // the connection ends once the reply is written (a wrong secret)
    };

    // A non-empty `secret` must come in every request's "secret" member.
    Dispatcher(Handler handler, const QByteArray& secret);

    // `line` is one line without its "\n".
    Outcome handle(const QByteArray& line, const Log& log = {}) const;

private:
    // Append the answer to one request (nothing for a notification); false on a wrong secret.
    bool handleOne(const QJsonValue& element, QByteArray& reply, const Log& log) const;
    bool handleRequest(const protocol::IncomingRequest& request, QByteArray& reply, const Log& log,
                       const QElapsedTimer& timer) const;
    bool secretMatches(const QJsonValue& given) const;

    Handler m_handler;
    QByteArray m_secretHash;
};

}  // namespace server
