/*
 * Serves newline-terminated requests over TCP. accept() gives a socket its Connection state,
 * readFrom() cuts the incoming bytes into lines and passes them one at a time to the dispatcher,
 * and replies are written in the same order. Signals drive it: readyRead brings bytes,
 * bytesWritten resumes a connection held back by unread answers, and disconnected lowers the count
 * that shutdown() waits on. Once `closing` is set, readFrom() takes no more lines from that
 * connection.
 */
#include "rpcserver.h"

#include "protocol/jsonrpc.h"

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
    // Bytes read but not yet cut into lines; may hold several requests or part of one.
    QByteArray buffer;
    QString peer;
    bool closing = false;
};

RpcServer::RpcServer(Handler handler, const QByteArray& secret, QObject* parent)
    : QObject(parent), dispatcher_(std::move(handler), secret) {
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
        // The count goes up before any signal is connected, so the connectionGone() of this socket
        // always has its own increment to undo.
        auto* connection = new Connection{
            socket,
            {},
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort())};
        ++connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        // Needed because readFrom() may have stopped with complete lines still in the buffer, for
        // which no further readyRead is certain to come.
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
        // A connection that was still pending when the shutdown began is closed without being
        // read.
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
    // Reached from the last disconnect or from the grace timer, whichever is first. Moving the
    // callback out makes the later one find it empty, so `done` runs once; outside a shutdown the
    // call has no effect.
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
            // Reads happen only while the buffer has no line end and at most MaxLineBytes, so it
            // never exceeds twice that plus one byte.
            const QByteArray more = socket->read(protocol::MaxLineBytes + 1);
            if (more.isEmpty()) {
                return;
            }
            connection->buffer += more;
            continue;
        }
        // `end` leaves out the "\n" but counts a "\r": a line of exactly MaxLineBytes is still
        // accepted.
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
        const Dispatcher::Outcome outcome = dispatcher_.handle(
            line, [this, connection](const QString& method, qint64 ns, const QString& result) {
                log(connection, method, ns, result);
            });
        if (!outcome.reply.isEmpty()) {
            socket->write(outcome.reply);
        }
        if (outcome.close) {
            // Set before disconnecting, so that a signal raised meanwhile finds the loop in
            // readFrom() shut.
            connection->closing = true;
            connection->buffer.clear();
            socket->disconnectFromHost();  // after the answer is written
            return;
        }
    }
    // Both breaks above mean an oversized line, with or without its end in the buffer.
    if (!connection->closing) {
        refuse(connection, protocol::errc::InvalidRequest,
               QStringLiteral("a request line is limited to %1 bytes").arg(protocol::MaxLineBytes));
    }
}

void RpcServer::refuse(Connection* connection, int code, const QString& message) {
    connection->closing = true;
    connection->buffer.clear();
    // The id is null because the line was never parsed.
    connection->socket->write(protocol::encodeError(QJsonValue(QJsonValue::Null), code, message));
    connection->socket->disconnectFromHost();  // after the answer is written
    log(connection, QStringLiteral("-"), 0,
        QStringLiteral("refused %1, connection closed").arg(code));
}

void RpcServer::log(const Connection* connection, const QString& method, qint64 elapsedNs,
                    const QString& outcome) const {
    const QString text = QStringLiteral("%1 %2 %3 %4 us %5\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  connection->peer, printable(method))
                             .arg(elapsedNs / 1000)
                             .arg(outcome);
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

void RpcServer::shutdown(std::function<void()> done, int graceMs) {
    server_.close();
    // With nobody connected, `done` runs inside this call.
    if (connections_ == 0) {
        done();
        return;
    }
    // Stored before the loop, since a socket may disconnect within it and the last one must find
    // the callback. Sockets are removed by deleteLater(), so the pointers in the list stay valid
    // meanwhile.
    whenDrained_ = std::move(done);
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
        // Requests that have already arrived are answered before the connection closes; the
        // zero wait takes in what the system holds for the socket without blocking.
        socket->waitForReadyRead(0);
        socket->disconnectFromHost();
    }
    // If the loop already drained everything, the timer later fires to no effect.
    graceTimer_.start(graceMs);
}

}  // namespace server
