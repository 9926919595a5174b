#include "rpcserver.h"

#include "protocol/jsonrpc.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace server {

namespace {

// A peer that does not read its answers stops being read once this much waits for it.
constexpr qint64 kMaxPendingAnswerBytes = 4 * protocol::MaxLineBytes;

QByteArray hashOf(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// The client's method text goes into the log: keep it on one line and short.
QString printable(const QString& text) {
    QString out = text.left(120);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char('?');
        }
    }
    return out;
}

}  // namespace

struct RpcServer::Connection {
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    QString peer;
    bool closing = false;
};

RpcServer::RpcServer(Handler handler, const QByteArray& secret, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      secretHash_(secret.isEmpty() ? QByteArray() : hashOf(secret)) {
    connect(&server_, &QTcpServer::newConnection, this, &RpcServer::accept);
    graceTimer_.setSingleShot(true);
    connect(&graceTimer_, &QTimer::timeout, this, &RpcServer::finishShutdown);
}

bool RpcServer::listen(const QHostAddress& address, quint16 port, QString* why) {
    if (!server_.listen(address, port)) {
        *why = server_.errorString();
        return false;
    }
    return true;
}

void RpcServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* connection = new Connection{
            socket,
            {},
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort())};
        ++connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] {
            if (connection->socket->bytesToWrite() < kMaxPendingAnswerBytes) {
                readFrom(connection);
            }
        });
        // The state goes with the socket, when the event loop deletes it: a disconnect may be
        // signalled in the middle of readFrom().
        connect(socket, &QObject::destroyed, [connection] { delete connection; });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            connectionGone();
        });
        if (whenDrained_) {
            connection->closing = true;
            socket->disconnectFromHost();
        }
    }
}

void RpcServer::connectionGone() {
    --connections_;
    if (connections_ == 0) {
        finishShutdown();
    }
}

void RpcServer::finishShutdown() {
    graceTimer_.stop();
    if (whenDrained_) {
        auto done = std::move(whenDrained_);
        whenDrained_ = nullptr;
        done();
    }
}

void RpcServer::readFrom(Connection* connection) {
    QTcpSocket* socket = connection->socket;
    while (!connection->closing) {
        if (socket->bytesToWrite() >= kMaxPendingAnswerBytes) {
            return;  // bytesWritten brings us back
        }
        const qsizetype end = connection->buffer.indexOf('\n');
        if (end < 0) {
            if (connection->buffer.size() > protocol::MaxLineBytes) {
                break;
            }
            const QByteArray more = socket->read(protocol::MaxLineBytes + 1);
            if (more.isEmpty()) {
                return;
            }
            connection->buffer += more;
            continue;
        }
        if (end > protocol::MaxLineBytes) {
            break;
        }
        QByteArray line = connection->buffer.left(end);
        connection->buffer.remove(0, end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QByteArray reply = answer(connection, line);
        if (!reply.isEmpty() && !connection->closing) {
            socket->write(reply);
        }
    }
    if (!connection->closing) {
        refuse(connection, protocol::errc::InvalidRequest,
               QStringLiteral("a request line is limited to %1 bytes").arg(protocol::MaxLineBytes));
    }
}

void RpcServer::refuse(Connection* connection, int code, const QString& message) {
    QElapsedTimer timer;
    timer.start();
    connection->closing = true;
    connection->buffer.clear();
    connection->socket->write(protocol::encodeError(QJsonValue(QJsonValue::Null), code, message));
    connection->socket->disconnectFromHost();  // after the answer is written
    log(connection, QStringLiteral("-"), timer,
        QStringLiteral("refused %1, connection closed").arg(code));
}

bool RpcServer::secretMatches(const QJsonValue& given) const {
    if (!given.isString()) {
        return false;
    }
    // Hashes have one length, so the loop takes the same time whatever was sent.
    const QByteArray hash = hashOf(given.toString().toUtf8());
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i) {
        difference |= static_cast<unsigned char>(hash[i] ^ secretHash_[i]);
    }
    return difference == 0;
}

QByteArray RpcServer::answer(Connection* connection, const QByteArray& line) {
    QElapsedTimer timer;
    timer.start();
    const QJsonValue noId(QJsonValue::Null);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        log(connection, QStringLiteral("-"), timer, QStringLiteral("error -32700"));
        return protocol::encodeError(
            noId, protocol::errc::ParseError,
            QStringLiteral("the request is not JSON: %1").arg(parseError.errorString()));
    }
    const QJsonObject request = doc.object();
    const QJsonValue idValue = request.value(QStringLiteral("id"));
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QJsonValue paramsValue = request.value(QStringLiteral("params"));
    const bool integralId = idValue.isDouble() && idValue.toDouble() == double(idValue.toInteger());
    if (!doc.isObject() || request.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0") ||
        !integralId || !methodValue.isString() ||
        !(paramsValue.isUndefined() || paramsValue.isArray())) {
        log(connection, QStringLiteral("-"), timer, QStringLiteral("error -32600"));
        return protocol::encodeError(
            integralId ? idValue : noId, protocol::errc::InvalidRequest,
            QStringLiteral("a request needs \"jsonrpc\": \"2.0\", an integer id, a method and "
                           "an array of params"));
    }
    const qint64 id = idValue.toInteger();
    const QString method = methodValue.toString();
    if (!secretHash_.isEmpty() && !secretMatches(request.value(QStringLiteral("secret")))) {
        log(connection, method, timer, QStringLiteral("error -32001, connection closed"));
        connection->closing = true;
        connection->buffer.clear();
        connection->socket->write(
            protocol::encodeError(id, protocol::errc::Unauthorized,
                                  QStringLiteral("the server's secret is missing or wrong")));
        connection->socket->disconnectFromHost();
        return {};
    }
    QStringList params;
    for (const auto& p : paramsValue.toArray()) {
        if (!p.isString()) {
            log(connection, method, timer, QStringLiteral("error -32602"));
            return protocol::encodeError(id, protocol::errc::InvalidParams,
                                         QStringLiteral("every argument is text"));
        }
        params.append(p.toString());
    }
    try {
        const CallResult result = handler_(method, params);
        log(connection, method, timer, QStringLiteral("ok"));
        return protocol::encodeResult(id, result.value, result.params);
    } catch (const CallError& error) {
        log(connection, method, timer, QStringLiteral("error %1").arg(error.code()));
        return protocol::encodeError(id, error.code(), error.message());
    } catch (const std::exception& error) {
        log(connection, method, timer, QStringLiteral("error -32000"));
        return protocol::encodeError(id, protocol::errc::ApplicationError,
                                     QString::fromUtf8(error.what()));
    }
}

void RpcServer::log(const Connection* connection, const QString& method, const QElapsedTimer& timer,
                    const QString& outcome) const {
    const QString text = QStringLiteral("%1 %2 %3 %4 us %5\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  connection->peer, printable(method))
                             .arg(timer.nsecsElapsed() / 1000)
                             .arg(outcome);
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

void RpcServer::shutdown(std::function<void()> done, int graceMs) {
    server_.close();
    if (connections_ == 0) {
        done();
        return;
    }
    whenDrained_ = std::move(done);
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
        // Requests that have already arrived are answered before the connection closes; the
        // zero wait takes in what the system holds for the socket without blocking.
        socket->waitForReadyRead(0);
        socket->disconnectFromHost();
    }
    graceTimer_.start(graceMs);
}

}  // namespace server
