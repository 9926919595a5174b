/*
 * Turns one JSON-RPC line into one answer line. handle() sends a plain request straight to
 * handleRequest() and other JSON through handleOne(), which decodes it first; a batch repeats that
 * per element and joins the answers. handleRequest() checks the secret, calls the handler and maps
 * exceptions to error codes. The bool passed back up means "keep the connection", and handle()
 * inverts it into `close`. Nothing is changed in the object after construction, so concurrent
 * calls share only the handler and the secret's hash.
 */
#include "dispatch.h"

#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace server {

namespace {

QByteArray hashOf(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// An answer line without its "\n", for a place in a batch's array.
QByteArrayView element(const QByteArray& line) {
    // The line must not be empty, and the view is valid only as long as the line is.
    return QByteArrayView(line).chopped(1);
}

// Writes the log line of a request (its method, the time since `timer` started, how it went)
// when there is a log.
auto noter(const Dispatcher::Log& log, const QElapsedTimer& timer) {
    // Holds references, so both the log and the timer must outlive the returned function.
    return [&log, &timer](const QString& method, const QString& outcome) {
        if (log) {
            log(method, timer.nsecsElapsed(), outcome);
        }
    };
}

}  // namespace

// An empty secret leaves the hash empty, which handleRequest() takes as "no secret required".
Dispatcher::Dispatcher(Handler handler, const QByteArray& secret)
    : m_handler(std::move(handler)),
      m_secretHash(secret.isEmpty() ? QByteArray() : hashOf(secret)) {}

// Call only when a secret is set, since the loop indexes m_secretHash. A missing secret is not a
// string and is refused at once.
bool Dispatcher::secretMatches(const QJsonValue& given) const {
    if (!given.isString()) {
        return false;
    }
    // Hashes have one length, so the loop takes the same time whatever was sent.
    const QByteArray hash = hashOf(given.toString().toUtf8());
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i) {
        // Differing bits pile up and none is ever cleared, so a single unequal byte leaves the
        // result non-zero without an early exit.
        difference |= static_cast<unsigned char>(hash[i] ^ m_secretHash[i]);
    }
    return difference == 0;
}

Dispatcher::Outcome Dispatcher::handle(const QByteArray& line, const Log& log) const {
    QElapsedTimer timer;
    timer.start();
    const auto note = noter(log, timer);
    // Most lines are one plain request: read without a JSON document.
    if (const auto simple = protocol::decodeSimpleRequest(line)) {
        Outcome outcome;
        outcome.close = !handleRequest(*simple, outcome.reply, log, timer);
        return outcome;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        note(QStringLiteral("-"), QStringLiteral("error -32700"));
        return {
            protocol::encodeError(QJsonValue::Null, protocol::errc::ParseError,
                                  QCoreApplication::translate("server", "o pedido não é JSON: %1")
                                      .arg(parseError.errorString())),
            false};
    }
    Outcome outcome;
    if (!doc.isArray()) {
        // Anything that is not an object is handed on as null, so decodeRequest() judges it like
        // any other element.
        outcome.close = !handleOne(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(),
                                   outcome.reply, log);
        return outcome;
    }
    const QJsonArray batch = doc.array();
    // Answered with a single error object, not an array, and the connection stays open.
    if (batch.isEmpty()) {
        note(QStringLiteral("-"), QStringLiteral("error -32600"));
        outcome.reply = protocol::encodeError(
            QJsonValue::Null, protocol::errc::InvalidRequest,
            QCoreApplication::translate("server", "um lote traz pelo menos um pedido"));
        return outcome;
    }
    // Each element is a request of its own; the answers go back together as one array.
    QByteArray answers;
    // Counts answers, not requests, because notifications leave none. Two calls around a
    // notification give "[", first, ",", second, "]".
    qsizetype answered = 0;
    for (const auto& request : batch) {
        QByteArray one;
        const bool authorised = handleOne(request, one, log);
        if (!one.isEmpty()) {
            answers.append(answered++ > 0 ? "," : "[");
            answers.append(element(one));
        }
        // A wrong secret ends the batch: later elements are not run, but answers already collected
        // are still sent with the refusal.
        if (!authorised) {
            outcome.close = true;
            break;
        }
    }
    // A batch of notifications alone sends nothing back, not an empty array.
    if (answered > 0) {
        outcome.reply = answers + "]\n";
    }
    return outcome;
}

// Starts its own timer, so each element of a batch is logged with its own time.
bool Dispatcher::handleOne(const QJsonValue& element, QByteArray& reply, const Log& log) const {
    QElapsedTimer timer;
    timer.start();
    const auto note = noter(log, timer);
    const auto decoded = protocol::decodeRequest(element);
    if (const auto* fault = std::get_if<protocol::RequestFault>(&decoded)) {
        note(QStringLiteral("-"), QStringLiteral("error %1").arg(fault->code));
        if (!fault->notification) {
            reply = protocol::encodeError(fault->id, fault->code, fault->message);
        }
        // A malformed request is no wrong secret: true keeps the connection and lets the rest of a
        // batch run.
        return true;
    }
    return handleRequest(std::get<protocol::IncomingRequest>(decoded), reply, log, timer);
}

bool Dispatcher::handleRequest(const protocol::IncomingRequest& request, QByteArray& reply,
                               const Log& log, const QElapsedTimer& timer) const {
    const auto note = noter(log, timer);
    // Checked before the arguments and the handler, so a refused request has no effect. A refused
    // notification gets no answer, yet still closes the connection.
    if (!m_secretHash.isEmpty() && !secretMatches(request.secret)) {
        note(request.method, QStringLiteral("error -32001, connection closed"));
        if (!request.notification) {
            reply =
                protocol::encodeError(request.id, protocol::errc::Unauthorized,
                                      QCoreApplication::translate(
                                          "server", "o segredo do servidor falta ou está errado"));
        }
        return false;
    }
    try {
        if (!request.paramsFault.isEmpty()) {
            methodOf(request.method);  // an unknown method is told first, whatever its arguments
            throw CallError(protocol::errc::InvalidParams, request.paramsFault);
        }
        // The handler runs for notifications too; just the answer is left out.
        CallResult result = m_handler(request.method, request.params);
        note(request.method, QStringLiteral("ok"));
        if (!request.notification) {
            reply = protocol::encodeResult(request.id, std::move(result.valueJson), result.params);
        }
    } catch (const CallError& error) {
        // A CallError brings its own code and message; other standard exceptions become -32000
        // with their what() text.
        note(request.method, QStringLiteral("error %1").arg(error.code()));
        if (!request.notification) {
            reply = protocol::encodeError(request.id, error.code(), error.message());
        }
    } catch (const std::exception& error) {
        note(request.method, QStringLiteral("error -32000"));
        if (!request.notification) {
            reply = protocol::encodeError(request.id, protocol::errc::ApplicationError,
                                          QString::fromUtf8(error.what()));
        }
    }
    // Reached after failed calls as well, since only a wrong secret returns false.
    return true;
}

}  // namespace server
