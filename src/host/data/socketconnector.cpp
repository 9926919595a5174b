#include "host/data/connector.h"
#include "host/data/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

#include <optional>
#include <utility>

namespace {

QString connectFailure(const QAbstractSocket& socket, int timeoutMs) {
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

class SocketConnector final : public Connector {
public:
    // A plain link gets a plain socket: making a TLS socket loads the TLS library.
    explicit SocketConnector(LinkSecurity security)
        : m_security(std::move(security)),
          m_owned(m_security.tls ? new QSslSocket : new QTcpSocket),
          m_socket(*m_owned) {}

    void open(const QString& host, int port, int connectTimeoutMs) override {
        m_socket.abort();
        m_buffer.clear();
        m_searched = 0;
        // The socket holds little; answers gather in m_buffer, bounded by the answer limit.
        m_socket.setReadBufferSize(qint64(1) << 20);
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
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_security.caFile.isEmpty()) {
            const QList<QSslCertificate> authorities =
                QSslCertificate::fromPath(m_security.caFile, QSsl::Pem);
            if (authorities.isEmpty()) {
                throw RemoteError(
                    QCoreApplication::translate(
                        "host", "nenhum certificado PEM pôde ser lido do arquivo de CA %1")
                        .arg(m_security.caFile));
            }
            configuration.setCaCertificates(authorities);
        }
        tls().setSslConfiguration(configuration);
        QDeadlineTimer deadline(connectTimeoutMs);
        tls().connectToHostEncrypted(host, static_cast<quint16>(port));
        if (!m_socket.waitForConnected(remaining(deadline))) {
            const QString reason = connectFailure(m_socket, connectTimeoutMs);
            m_socket.abort();
            throw RemoteError(reason);
        }
        if (!tls().waitForEncrypted(remaining(deadline))) {
            QStringList reasons;
            for (const QSslError& error : tls().sslHandshakeErrors()) {
                reasons.append(error.errorString().toLower());
            }
            if (reasons.isEmpty()) {
                reasons.append(
                    deadline.hasExpired() ? QCoreApplication::translate(
                                                "host", "a negociação TLS não terminou em %1 ms")
                                                .arg(connectTimeoutMs)
                    : m_socket.error() == QAbstractSocket::RemoteHostClosedError
                        ? QCoreApplication::translate(
                              "host",
                              "o servidor fechou a conexão sem negociar TLS: ele fala sem TLS? "
                              "(confira [Link] Tls nas configurações)")
                        : m_socket.errorString().toLower());
            }
            reasons.removeDuplicates();
            m_socket.abort();
            throw RemoteError(QCoreApplication::translate("host", "a negociação TLS falhou: %1")
                                  .arg(reasons.join(QStringLiteral("; "))));
        }
    }

    bool isPrivate() override {
        return (m_security.tls && tls().isEncrypted()) || m_socket.peerAddress().isLoopback();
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
                fail(deadline, callTimeoutMs,
                     QCoreApplication::translate("host", "o pedido não pôde ser enviado"));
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
            throw RemoteError(QCoreApplication::translate("host", "nenhuma resposta em %1 ms")
                                  .arg(callTimeoutMs));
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
                throw RemoteError(QCoreApplication::translate("host", "a resposta não traz id"));
            }
            answer->id = id;  // an error about an unreadable request has no id
        }
        if (answer->id < id) {
            return std::nullopt;  // ids only grow: this one was given up on
        }
        if (answer->id > id) {
            throw RemoteError(
                QCoreApplication::translate("host", "a resposta traz o id %1, não o %2 do pedido")
                    .arg(answer->id)
                    .arg(id));
        }
        return answer;
    }

    [[noreturn]] void tooLong() {
        close();  // the rest of the answer would be taken for the next one
        throw RemoteError(
            QCoreApplication::translate("host", "a resposta passa do limite de %1 bytes do cliente")
                .arg(answerLimit()));
    }

    QString closedReason() const {
        return m_buffer.isEmpty() ? QCoreApplication::translate(
                                        "host", "o servidor fechou a conexão antes de responder")
                                  : QCoreApplication::translate(
                                        "host", "o servidor fechou a conexão no meio da resposta");
    }

    QSslSocket& tls() { return static_cast<QSslSocket&>(m_socket); }

    LinkSecurity m_security;
    std::unique_ptr<QTcpSocket> m_owned;
    QTcpSocket& m_socket;  // a QSslSocket when the link is over TLS
    QByteArray m_buffer;   // read, not yet taken as lines
    qsizetype m_searched = 0;
};

}  // namespace

std::unique_ptr<Connector> makeSocketConnector(const LinkSecurity& security) {
    return std::make_unique<SocketConnector>(security);
}
