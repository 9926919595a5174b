/*
 * Carries requests to the application server over a TCP or TLS socket, one line of JSON for each
 * answer. open must succeed before call, which sends a request and blocks until the line answering
 * it arrives, the time runs out or the connection ends. Qt's waitFor functions drive the socket,
 * so no event loop is needed. Failures leave as RemoteError, and whether the socket survives one
 * depends on its cause.
 */
#include "host/core/errors.h"
#include "host/net/connector.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

QString connectFailure(const QSslSocket& socket, int timeoutMs) {
    switch (socket.error()) {
        case QAbstractSocket::ConnectionRefusedError:
            return QCoreApplication::translate(
                "host", "a conexão foi recusada (o servidor está em execução?)");
        case QAbstractSocket::HostNotFoundError:
            return QCoreApplication::translate("host", "o endereço não foi encontrado");
        case QAbstractSocket::SocketTimeoutError:
            return QCoreApplication::translate("host", "nenhuma conexão em %1 ms").arg(timeoutMs);
        default:
            return socket.errorString();
    }
}

// The id an answer line carries, when it is a JSON object with a numeric id.
std::optional<qint64> answerId(const QByteArray& line) {
    // Text that is not JSON gives a null document, so it has no id here and call passes it to
    // decodeAnswer, which supplies the reason.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonValue id = doc.object().value(QStringLiteral("id"));
    if (!id.isDouble()) {
        return std::nullopt;
    }
    return id.toInteger();
}

class SocketConnector final : public Connector {
public:
    explicit SocketConnector(LinkSecurity security) : m_security(std::move(security)) {}

    void open(const QString& host, int port, int connectTimeoutMs) override {
        // Drops an earlier connection along with its unread bytes, so an old answer cannot be read
        // on the new one.
        m_socket.abort();
        if (!m_security.tls) {
            m_socket.connectToHost(host, static_cast<quint16>(port));
            if (!m_socket.waitForConnected(connectTimeoutMs)) {
                const QString reason = connectFailure(m_socket, connectTimeoutMs);
                m_socket.abort();
                throw RemoteError(reason);
            }
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        // The handshake fails unless the server's certificate can be verified.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_security.caFile.isEmpty()) {
            const QList<QSslCertificate> authorities =
                QSslCertificate::fromPath(m_security.caFile, QSsl::Pem);
            // fromPath reports an unreadable file only as an empty list, so this is checked before
            // any connection is tried.
            if (authorities.isEmpty()) {
                throw RemoteError(
                    QStringLiteral("no PEM certificate can be read from the CA file %1")
                        .arg(m_security.caFile));
            }
            // These replace the default authorities rather than adding to them.
            configuration.setCaCertificates(authorities);
        }
        // The configuration must be in place before connecting, as the handshake uses what is set
        // by then.
        m_socket.setSslConfiguration(configuration);
        // One deadline covers both waits: of 5000 ms, a connection made in 1200 ms leaves 3800 ms
        // for the handshake.
        QDeadlineTimer deadline(connectTimeoutMs);
        m_socket.connectToHostEncrypted(host, static_cast<quint16>(port));
        if (!m_socket.waitForConnected(remaining(deadline))) {
            const QString reason = connectFailure(m_socket, connectTimeoutMs);
            m_socket.abort();
            throw RemoteError(reason);
        }
        if (!m_socket.waitForEncrypted(remaining(deadline))) {
            QStringList reasons;
            for (const QSslError& error : m_socket.sslHandshakeErrors()) {
                reasons.append(error.errorString().toLower());
            }
            // The list holds certificate errors only. A timeout or a lost connection leaves it
            // empty, and the reason then comes from the deadline or the socket.
            if (reasons.isEmpty()) {
                reasons.append(
                    deadline.hasExpired()
                        ? QStringLiteral("no TLS handshake within %1 ms").arg(connectTimeoutMs)
                        : m_socket.errorString().toLower());
            }
            // Several certificates of one chain can report the same text.
            reasons.removeDuplicates();
            // The reasons are collected before this, while the socket still holds them.
            m_socket.abort();
            throw RemoteError(QStringLiteral("the TLS handshake failed: %1")
                                  .arg(reasons.join(QStringLiteral("; "))));
        }
    }

    bool isPrivate() override {
        // Loopback traffic stays on this machine, so it counts as private without TLS. An
        // unconnected socket has no peer address and gives false.
        return m_socket.isEncrypted() || m_socket.peerAddress().isLoopback();
    }

    void close() override {
        // A polite disconnect first tries to send pending bytes and may not finish at once;
        // whatever is still open is then cut, so the socket ends unconnected.
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState) {
            m_socket.abort();
        }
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
        // write() only queues the bytes and one wait may send just part of them, so this loops
        // until the queue is empty.
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(remaining(deadline))) {
                fail(deadline, callTimeoutMs,
                     QCoreApplication::translate("host", "o pedido não pôde ser enviado"));
            }
        }
        for (;;) {
            // Lines already buffered are handled before the size, state and wait checks below, so
            // an answer that came just before the server closed is still returned.
            while (m_socket.canReadLine()) {
                const QByteArray line = m_socket.readLine().trimmed();
                if (line.isEmpty()) {
                    continue;
                }
                // A late answer to an earlier, abandoned request.
                const std::optional<qint64> id = answerId(line);
                // If request 7 timed out and 8 is now waiting, a line with id 7 is dropped and the
                // one with id 8 is taken. A line without an id is treated as the answer to this
                // request.
                if (id && *id != request.id) {
                    continue;
                }
                QString why;
                std::optional<protocol::Answer> answer = protocol::decodeAnswer(line, &why);
                if (!answer) {
                    throw RemoteError(why);
                }
                answer->id = request.id;  // an error about an unreadable request has no id
                return *answer;
            }
            // No complete line is buffered at this point, so the bytes all belong to one
            // unfinished line. The limit stops it from growing without end, and the connection is
            // cut because the rest of that line would otherwise be read as the next answer.
            if (m_socket.bytesAvailable() > protocol::MaxLineBytes) {
                m_socket.abort();
                throw RemoteError(
                    QCoreApplication::translate("host", "a resposta tem mais de %1 bytes")
                        .arg(protocol::MaxLineBytes));
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                throw RemoteError(QCoreApplication::translate(
                    "host", "o servidor fechou a conexão antes de responder"));
            }
            // Each wait gets only the time left, so an answer arriving in pieces, or stale lines
            // before it, cannot extend the call's timeout.
            if (!m_socket.waitForReadyRead(remaining(deadline))) {
                fail(deadline, callTimeoutMs,
                     QCoreApplication::translate("host",
                                                 "o servidor fechou a conexão antes de responder"));
            }
        }
    }

private:
    // The result is never negative, because Qt's wait functions take -1 as waiting without limit.
    static int remaining(const QDeadlineTimer& deadline) {
        return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
    }

    // A wait failed: a timeout while still connected leaves the socket open, since a late answer
    // is recognised by its id; anything else ends the connection.
    [[noreturn]] void fail(const QDeadlineTimer& deadline, int callTimeoutMs,
                           const QString& reason) {
        // `reason` is used only when the connection is ended; a timeout has its own text.
        if (m_socket.state() == QAbstractSocket::ConnectedState &&
            (deadline.hasExpired() || m_socket.error() == QAbstractSocket::SocketTimeoutError)) {
            throw RemoteError(QCoreApplication::translate("host", "nenhuma resposta em %1 ms")
                                  .arg(callTimeoutMs));
        }
        m_socket.abort();
        throw RemoteError(reason);
    }

    LinkSecurity m_security;
    QSslSocket m_socket;
};

}  // namespace

// Each connector holds its own copy of the security settings and starts unconnected.
std::unique_ptr<Connector> makeSocketConnector(const LinkSecurity& security) {
    return std::make_unique<SocketConnector>(security);
}
