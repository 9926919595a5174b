#include "host/core/errors.h"
#include "host/net/connector.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <optional>
#include <utility>

namespace {

QString connectFailure(const QTcpSocket& socket, int timeoutMs) {
    switch (socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return QStringLiteral("the connection was refused (is the server running?)");
        case QAbstractSocket::HostNotFoundError:
            return QStringLiteral("the host was not found");
        case QAbstractSocket::SocketTimeoutError:
            return QStringLiteral("no connection within %1 ms").arg(timeoutMs);
        default:
            return socket.errorString();
    }
}

class SocketConnector final : public Connector {
public:
    void open(const QString& host, int port, int connectTimeoutMs) override {
        m_socket.abort();
        m_buffer.clear();
        m_searched = 0;
        // The socket holds little; answers gather in m_buffer, bounded by the answer limit.
        m_socket.setReadBufferSize(qint64(1) << 20);
        m_socket.connectToHost(host, static_cast<quint16>(port));
        if (!m_socket.waitForConnected(connectTimeoutMs)) {
            const QString reason = connectFailure(m_socket, connectTimeoutMs);
            m_socket.abort();
            throw RemoteError(reason);
        }
    }

    void close() override {
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState) {
            m_socket.abort();
        }
        m_buffer.clear();
        m_searched = 0;
    }

    bool isOpen() override {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        // Lets the socket notice a close by the peer while we were idle; buffered lines stay.
        m_socket.waitForReadyRead(0);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    protocol::Answer call(const protocol::Request& request, int callTimeoutMs) override {
        const QDeadlineTimer deadline(callTimeoutMs);
        m_socket.write(protocol::encodeRequest(request));
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(remaining(deadline))) {
                fail(deadline, callTimeoutMs, QStringLiteral("the request could not be sent"));
            }
        }
        for (;;) {
            while (std::optional<QByteArray> line = nextLine()) {
                if (std::optional<protocol::Answer> answer = take(*line, request.id)) {
                    return *std::move(answer);
                }
            }
            if (m_buffer.size() > answerLimit()) {
                tooLong();
            }
            if (m_socket.bytesAvailable() > 0) {
                // Never more than the limit allows plus one byte, so memory stays bounded.
                const qint64 room = answerLimit() + 2 - m_buffer.size();
                m_buffer.append(m_socket.read(std::min(m_socket.bytesAvailable(), room)));
                continue;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                throw RemoteError(closedReason());
            }
            if (!m_socket.waitForReadyRead(remaining(deadline))) {
                fail(deadline, callTimeoutMs, closedReason());
            }
        }
    }

private:
    static int remaining(const QDeadlineTimer& deadline) {
        return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
    }

    // A wait failed: a timeout while still connected leaves the socket open, since a late answer
    // is recognised by its id; anything else ends the connection.
    [[noreturn]] void fail(const QDeadlineTimer& deadline, int callTimeoutMs,
                           const QString& reason) {
        if (m_socket.state() == QAbstractSocket::ConnectedState &&
            (deadline.hasExpired() || m_socket.error() == QAbstractSocket::SocketTimeoutError)) {
            throw RemoteError(QStringLiteral("no answer within %1 ms").arg(callTimeoutMs));
        }
        m_socket.abort();
        throw RemoteError(reason);
    }

    // The next whole line read, without its end; lines are looked for only in bytes not yet
    // searched, so a long answer arriving in pieces is scanned once.
    std::optional<QByteArray> nextLine() {
        const qsizetype end = m_buffer.indexOf('\n', m_searched);
        if (end < 0) {
            m_searched = m_buffer.size();
            return std::nullopt;
        }
        QByteArray line;
        if (end + 1 == m_buffer.size()) {
            line = std::exchange(m_buffer, {});  // the usual case: no copy of a large answer
            line.truncate(end);
        } else {
            line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
        }
        m_searched = 0;
        if (line.size() > answerLimit()) {
            tooLong();
        }
        return line;
    }

    // The answer to request `id` in `line`; nothing for a blank line or a late answer to an
    // earlier request given up on. Anything else is an answer the client cannot use.
    static std::optional<protocol::Answer> take(const QByteArray& line, qint64 id) {
        if (line.trimmed().isEmpty()) {
            return std::nullopt;
        }
        QString why;
        std::optional<protocol::Answer> answer = protocol::decodeAnswer(line, &why);
        if (!answer) {
            throw RemoteError(why);
        }
        if (answer->id < 0) {
            if (!answer->isError) {
                throw RemoteError(QStringLiteral("the answer carries no id"));
            }
            answer->id = id;  // an error about an unreadable request has no id
        }
        if (answer->id < id) {
            return std::nullopt;  // ids only grow: this one was given up on
        }
        if (answer->id > id) {
            throw RemoteError(QStringLiteral("the answer carries id %1, not the request's %2")
                                  .arg(answer->id)
                                  .arg(id));
        }
        return answer;
    }

    [[noreturn]] void tooLong() {
        close();  // the rest of the answer would be taken for the next one
        throw RemoteError(QStringLiteral("the answer is longer than the client's limit of %1 bytes")
                              .arg(answerLimit()));
    }

    QString closedReason() const {
        return m_buffer.isEmpty()
                   ? QStringLiteral("the server closed the connection before answering")
                   : QStringLiteral("the server closed the connection in the middle of its answer");
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;  // read, not yet taken as lines
    qsizetype m_searched = 0;
};

}  // namespace

std::unique_ptr<Connector> makeSocketConnector() {
    return std::make_unique<SocketConnector>();
}
