#include "worker.h"

#include "protocol/jsonrpc.h"
#include "proxyprotocol.h"
#include "requestlog.h"
#include "servertext.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRequests, "pla90100.server.request")

namespace server {

// One client's connection, on its worker's thread.
struct Connection {
    QTcpSocket* socket = nullptr;
    qintptr descriptor = -1;
    QByteArray buffer;
    QByteArray out;         // answers of this turn, sent as it ends
    qsizetype start = 0;    // the first byte of `buffer` not yet taken as a line
    qsizetype scanned = 0;  // bytes of `buffer` known to hold no line end
    QString peer;
    QByteArray peerText;  // `peer` for the request log
    qint64 held = 0;      // what the memory budget counts for it
    qint64 lastActivityMs = 0;
    bool closing = false;
    bool turnQueued = false;
    bool stalled = false;  // waiting for its peer to take answers
    bool gone = false;
    bool tls = false;
};

namespace {

// A balancer sends its PROXY header at once; a connection without it is not kept waiting long.
constexpr int kProxyHeaderWaitMs = 5000;
// What Qt may hold of a connection's input before we take it: the memory budget counts it.
constexpr qint64 kReadChunk = qint64{64} * 1024;
// A peer that does not read its answers stops being read once this much waits for it.
constexpr qint64 kMaxPendingAnswerBytes = 4 * protocol::MaxLineBytes;
// Over the budget, a connection may still hold this much of an unfinished line.
constexpr qint64 kLineAllowance = qint64{64} * 1024;
// What one connection holds may differ this much from what the budget counts for it.
constexpr qint64 kAccountGrain = 4096;

thread_local const Connection* currentCall = nullptr;

bool descriptorClosedByPeer(qintptr descriptor) {
    pollfd fd{static_cast<int>(descriptor), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The client's method text goes into the log: kept on one line and short.
void appendPrintable(QByteArray& out, const QString& text) {
    const QStringView shown = QStringView(text).left(120);
    bool ascii = true;
    for (const QChar c : shown) {
        ascii = ascii && c.unicode() < 0x80;
    }
    if (!ascii) {
        QString copy = shown.toString();
        for (QChar& c : copy) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                c = QLatin1Char('?');
            }
        }
        out.append(copy.toUtf8());
        return;
    }
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        out.append(u < 0x20 || u == 0x7f ? '?' : char(u));
    }
}

}  // namespace

Worker::Worker(int index, RpcServer::HandlerFactory factory,
               std::shared_ptr<RpcServer::Shared> shared)
    : m_index(index), m_factory(std::move(factory)), m_shared(std::move(shared)) {}

Worker::~Worker() {
    const std::lock_guard ended(m_shared->workerEnded);
}

bool Worker::callerGone() {
    return currentCall != nullptr && descriptorClosedByPeer(currentCall->descriptor);
}

QString Worker::callerPeer() {
    return currentCall != nullptr ? currentCall->peer : QString();
}

void Worker::start() {
    m_dispatcher = std::make_unique<Dispatcher>(m_factory(m_index), m_shared->secret);
    m_clock.start();
    m_sweep = new QTimer(this);
    if (m_shared->limits.idleTimeoutMs > 0) {
        m_sweep->setInterval(std::clamp(m_shared->limits.idleTimeoutMs / 4, 10, 1000));
        connect(m_sweep, &QTimer::timeout, this, [this] { closeIdle(); });
        m_sweep->start();
    }
}

void Worker::stop() {
    for (auto it = m_awaitingProxy.cbegin(); it != m_awaitingProxy.cend(); ++it) {
        delete it.key();
        ::close(static_cast<int>(it.value()));
    }
    m_awaitingProxy.clear();
    for (Connection* c : std::as_const(m_connections)) {
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        release(c);
        c->gone = true;
        delete c->socket;  // and `c` with it
    }
    m_connections.clear();
    delete m_sweep;
    m_sweep = nullptr;
    m_dispatcher.reset();  // the handler, and what it holds, ends on this thread
}

void Worker::adopt(qintptr descriptor, bool refuse) {
    if (!refuse && fromProxy(descriptor)) {
        awaitProxyHeader(descriptor);
        return;
    }
    take(descriptor, refuse, QString());
}

bool Worker::fromProxy(qintptr descriptor) const {
    if (m_shared->proxyFrom.isEmpty()) {
        return false;
    }
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&storage), &size) !=
        0) {
        return false;
    }
    const QHostAddress peer(reinterpret_cast<const sockaddr*>(&storage));
    return std::any_of(m_shared->proxyFrom.cbegin(), m_shared->proxyFrom.cend(),
                       [&peer](const QHostAddress& balancer) {
                           return peer.isEqual(balancer, QHostAddress::TolerantConversion);
                       });
}

// Reads the PROXY header as it arrives, never past its end: what follows (a TLS
// handshake, request lines) stays in the socket for the connection to read.
void Worker::awaitProxyHeader(qintptr descriptor) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    auto* deadline = new QTimer(notifier);
    auto received = std::make_shared<QByteArray>();
    m_awaitingProxy.insert(notifier, descriptor);
    // Ends the wait once, by the header, a failure or the deadline, whichever comes first.
    const auto finish = [this, notifier, deadline] {
        if (!m_awaitingProxy.remove(notifier)) {
            return false;
        }
        deadline->stop();
        notifier->setEnabled(false);
        notifier->deleteLater();
        return true;
    };
    const auto giveUp = [this, descriptor, finish](const QString& why) {
        if (!finish()) {
            return;
        }
        qCWarning(lcRequests).noquote()
            << peerOf(descriptor) << ServerText::tr("- %1, connection closed").arg(why);
        ::close(static_cast<int>(descriptor));
        m_shared->connections.fetch_sub(1);
        onClosed();
    };
    connect(
        notifier, &QSocketNotifier::activated, this, [this, descriptor, received, giveUp, finish] {
            const ProxyHeader known = parseProxyHeader(*received);
            char bytes[512];
            const auto wanted = static_cast<size_t>(
                std::min<qsizetype>(known.size - received->size(), sizeof bytes));
            const ssize_t got =
                ::recv(static_cast<int>(descriptor), bytes, wanted, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            if (got <= 0) {
                giveUp(ServerText::tr("closed before its PROXY protocol v2 header"));
                return;
            }
            received->append(bytes, got);
            const ProxyHeader header = parseProxyHeader(*received);
            if (header.state == ProxyHeader::State::Invalid) {
                giveUp(ServerText::tr("no PROXY protocol v2 header"));
                return;
            }
            if (header.state == ProxyHeader::State::Done && finish()) {
                // A LOCAL header (the balancer's health check) names no client: the balancer it is.
                take(descriptor, false,
                     header.address.isNull()
                         ? QString()
                         : QStringLiteral("%1:%2").arg(header.address.toString()).arg(header.port));
            }
        });
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [giveUp] {
        giveUp(ServerText::tr("no PROXY protocol v2 header within %1 s")
                   .arg(kProxyHeaderWaitMs / 1000));
    });
    deadline->start(kProxyHeaderWaitMs);
}

QString Worker::peerOf(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&storage), &size) !=
        0) {
        return QStringLiteral("?");
    }
    quint16 port = 0;
    if (storage.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return QStringLiteral("%1:%2")
        .arg(QHostAddress(reinterpret_cast<const sockaddr*>(&storage)).toString())
        .arg(port);
}

void Worker::take(qintptr descriptor, bool refuse, const QString& client) {
    QTcpSocket* socket = nullptr;
    QSslSocket* tlsSocket = nullptr;
    std::shared_ptr<const QSslConfiguration> tls;
    {
        const std::lock_guard lock(m_shared->tlsLock);
        tls = m_shared->tls;
    }
    if (tls) {
        tlsSocket = new QSslSocket(this);
        tlsSocket->setSslConfiguration(*tls);
        socket = tlsSocket;
    } else {
        socket = new QTcpSocket(this);
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        if (!refuse) {
            m_shared->connections.fetch_sub(1);
            onClosed();
        }
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kReadChunk);
    auto* c = new Connection;
    c->socket = socket;
    c->descriptor = descriptor;
    c->tls = tlsSocket != nullptr;
    c->peer =
        !client.isEmpty()
            ? client
            : QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    c->peerText = c->peer.toUtf8();
    c->lastActivityMs = m_clock.elapsed();
    m_connections.insert(socket, c);
    if (!refuse) {
        m_counted.insert(c);
    }
    // The state goes with the socket, when the event loop deletes it: a disconnection may be
    // signalled in the middle of a turn.
    connect(socket, &QObject::destroyed, [c] { delete c; });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { gone(c); });
    if (tlsSocket) {
        connect(tlsSocket, &QSslSocket::sslErrors, this, [c](const QList<QSslError>& errors) {
            qCWarning(lcRequests).noquote()
                << c->peer
                << ServerText::tr("TLS handshake failed: %1")
                       .arg(errors.isEmpty() ? QString() : errors.constFirst().errorString());
        });
        connect(tlsSocket, &QSslSocket::errorOccurred, this, [c, tlsSocket] {
            if (!tlsSocket->isEncrypted()) {
                qCWarning(lcRequests).noquote()
                    << c->peer
                    << ServerText::tr("TLS handshake failed: %1").arg(tlsSocket->errorString());
            }
        });
        tlsSocket->startServerEncryption();
    }
    if (refuse) {
        closeWith(c, protocol::errc::ApplicationError,
                  QCoreApplication::translate(
                      "server",
                      "o servidor já atende o máximo de conexões (%1); tente de novo "
                      "mais tarde")
                      .arg(m_shared->limits.maxConnections));
        return;
    }
    if (m_draining) {
        c->closing = true;
        socket->disconnectFromHost();
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { turn(c); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
        account(c);
        if (c->stalled && c->socket->bytesToWrite() < kMaxPendingAnswerBytes) {
            c->stalled = false;
            queueTurn(c);
        }
    });
}

void Worker::drain() {
    m_draining = true;
    m_sweep->stop();
    const auto all = m_connections;
    for (Connection* c : all) {
        // Requests that have already arrived are answered before the connection closes; the
        // zero wait takes in what the system holds for the socket without blocking.
        if (!c->closing) {
            c->socket->waitForReadyRead(0);
            turn(c, std::numeric_limits<int>::max());
            c->closing = true;
        }
        c->socket->disconnectFromHost();
    }
    checkDrained();
}

void Worker::queueTurn(Connection* c) {
    if (!c->turnQueued && !c->closing) {
        c->turnQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, socket = c->socket] {
                if (Connection* queued = m_connections.value(socket)) {
                    queued->turnQueued = false;
                    turn(queued);
                }
            },
            Qt::QueuedConnection);
    }
}

// Answers at most `budget` requests of this connection, then lets the others have theirs.
void Worker::turn(Connection* c, int budget) {
    if (budget < 0) {
        budget = m_shared->limits.requestsPerTurn;
    }
    QTcpSocket* socket = c->socket;
    int answered = 0;
    bool more = false;
    while (!c->closing) {
        if (socket->bytesToWrite() >= kMaxPendingAnswerBytes ||
            (socket->bytesToWrite() > 0 && overBudget())) {
            c->stalled = true;  // bytesWritten brings us back
            break;
        }
        const qsizetype end = c->buffer.indexOf('\n', std::max(c->scanned, c->start));
        if (end < 0) {
            // Lines are taken by moving `start`; what is left moves to the front only here,
            // once per read, not once per line.
            c->buffer.remove(0, c->start);
            c->start = 0;
            c->scanned = c->buffer.size();
            if (c->buffer.size() > protocol::MaxLineBytes) {
                closeWith(c, protocol::errc::InvalidRequest,
                          QCoreApplication::translate("server",
                                                      "uma linha de pedido tem no máximo %1 bytes")
                              .arg(protocol::MaxLineBytes));
                break;
            }
            if (overBudget() && c->buffer.size() > kLineAllowance) {
                closeWith(c, protocol::errc::ApplicationError,
                          QCoreApplication::translate(
                              "server",
                              "o servidor está sem memória para pedidos incompletos; "
                              "a conexão foi fechada"));
                break;
            }
            if (socket->bytesAvailable() == 0) {
                break;
            }
            c->buffer += socket->readAll();
            c->lastActivityMs = m_clock.elapsed();
            account(c);
            continue;
        }
        if (end - c->start > protocol::MaxLineBytes) {
            closeWith(
                c, protocol::errc::InvalidRequest,
                QCoreApplication::translate("server", "uma linha de pedido tem no máximo %1 bytes")
                    .arg(protocol::MaxLineBytes));
            break;
        }
        if (answered >= budget) {
            more = true;
            break;
        }
        QByteArrayView line = QByteArrayView(c->buffer).sliced(c->start, end - c->start);
        c->start = end + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        ++answered;
        // The line is read whole before anything can change the buffer.
        answer(c, QByteArray::fromRawData(line.data(), line.size()));
    }
    if (c->start > 0) {
        c->buffer.remove(0, c->start);
        c->start = 0;
        c->scanned = 0;
    }
    deliver(c);
    account(c);
    if (more) {
        queueTurn(c);
    }
}

void Worker::answer(Connection* c, const QByteArray& line) {
    currentCall = c;
    const Dispatcher::Outcome outcome = m_dispatcher->handle(
        line, [c](const QString& method, qint64 elapsedNs, const QString& result) {
            if (lcRequests().isInfoEnabled()) {
                QByteArray text;
                text.reserve(c->peerText.size() + method.size() + result.size() + 32);
                text.append(c->peerText);
                text.append(' ');
                appendPrintable(text, method);
                text.append(' ');
                text.append(QByteArray::number(elapsedNs / 1000));
                text.append(" us ");
                text.append(result.toUtf8());
                logLine(lcRequests(), text);
            }
        });
    currentCall = nullptr;
    c->lastActivityMs = m_clock.elapsed();
    if (c->closing) {
        return;
    }
    c->out += outcome.reply;
    if (outcome.close) {
        c->closing = true;
        c->buffer.clear();
        deliver(c);
        c->socket->disconnectFromHost();
    }
}

// Sends the turn's answers now, not on the next pass of the event loop: straight to the
// system when nothing waits before them (no notifier to arm), else through the socket.
void Worker::deliver(Connection* c) {
    if (c->out.isEmpty() || c->gone) {
        return;
    }
    if (!c->tls && c->socket->bytesToWrite() == 0) {
        const ssize_t sent =
            ::send(static_cast<int>(c->descriptor), c->out.constData(),
                   static_cast<size_t>(c->out.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            c->out.remove(0, sent);
        }
    }
    if (!c->out.isEmpty()) {
        c->socket->write(c->out);
        c->socket->flush();
    }
    c->out.clear();
}

void Worker::closeWith(Connection* c, int code, const QString& message) {
    c->closing = true;
    c->buffer.clear();
    c->out += protocol::encodeError(QJsonValue(QJsonValue::Null), code, message);
    deliver(c);
    c->socket->disconnectFromHost();  // after the answer is written
    account(c);
    qCInfo(lcRequests).noquote()
        << c->peer << ServerText::tr("- refused %1, connection closed: %2").arg(code).arg(message);
}

void Worker::closeIdle() {
    const qint64 now = m_clock.elapsed();
    const auto all = m_connections;
    for (Connection* c : all) {
        if (!c->closing && c->socket->bytesToWrite() == 0 &&
            now - c->lastActivityMs > m_shared->limits.idleTimeoutMs) {
            qCInfo(lcRequests).noquote() << c->peer << ServerText::tr("- idle, connection closed");
            c->closing = true;
            c->socket->disconnectFromHost();
        }
    }
}

bool Worker::overBudget() const {
    return m_shared->memory.load() > m_shared->limits.memoryBudget;
}

void Worker::account(Connection* c) {
    if (c->gone) {
        return;
    }
    if (c->buffer.isEmpty() && c->buffer.capacity() > kReadChunk) {
        c->buffer = QByteArray();
    }
    const qint64 held =
        c->buffer.capacity() + c->socket->bytesToWrite() + c->socket->bytesAvailable();
    // The shared count moves by whole grains (and back to nothing): every worker writing it
    // for each small request would make its cache line the busiest memory of the server.
    if (held != c->held && (held == 0 || std::abs(held - c->held) >= kAccountGrain)) {
        m_shared->memory.fetch_add(held - c->held);
        c->held = held;
    }
}

void Worker::release(Connection* c) {
    m_shared->memory.fetch_sub(c->held);
    c->held = 0;
    if (m_counted.remove(c)) {
        m_shared->connections.fetch_sub(1);
        onClosed();
    }
}

void Worker::gone(Connection* c) {
    m_connections.remove(c->socket);
    release(c);
    c->gone = true;
    c->closing = true;
    c->socket->deleteLater();
    checkDrained();
}

void Worker::checkDrained() {
    if (m_draining && m_connections.isEmpty() && onDrained) {
        auto drained = std::move(onDrained);
        onDrained = nullptr;
        drained();
    }
}

}  // namespace server
