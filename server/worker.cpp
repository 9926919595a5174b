#include "rpcserver.h"

#include "protocol/jsonrpc.h"
#include "requestlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRequests, "pla90100.server.request")

namespace server {

namespace {

// What Qt may hold of a connection's input before we take it: the memory budget counts it.
constexpr qint64 kReadChunk = qint64{64} * 1024;
// A peer that does not read its answers stops being read once this much waits for it.
constexpr qint64 kMaxPendingAnswerBytes = 4 * protocol::MaxLineBytes;
// Over the budget, a connection may still hold this much of an unfinished line.
constexpr qint64 kLineAllowance = qint64{64} * 1024;
// Descriptors kept free of connections, for the database (a reopened connection, SQLite's
// journal), the log and the system's own needs.
constexpr int kSpareDescriptors = 16;
// What one connection holds may differ this much from what the budget counts for it.
constexpr qint64 kAccountGrain = 4096;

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
};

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

// One thread's share of the connections; every member is used only on that thread.
class Worker : public QObject {
public:
    Worker(int index, RpcServer::HandlerFactory factory, std::shared_ptr<RpcServer::Shared> shared)
        : index_(index), factory_(std::move(factory)), shared_(std::move(shared)) {}

    std::function<void()> onClosed;   // called on this thread when a connection is gone
    std::function<void()> onDrained;  // called on this thread when draining has no connection

    void start() {
        dispatcher_ = std::make_unique<Dispatcher>(factory_(index_), shared_->secret);
        clock_.start();
        sweep_ = new QTimer(this);
        if (shared_->limits.idleTimeoutMs > 0) {
            sweep_->setInterval(std::clamp(shared_->limits.idleTimeoutMs / 4, 10, 1000));
            connect(sweep_, &QTimer::timeout, this, [this] { closeIdle(); });
            sweep_->start();
        }
    }

    void stop() {
        for (Connection* c : std::as_const(connections_)) {
            QObject::disconnect(c->socket, nullptr, this, nullptr);
            release(c);
            c->gone = true;
            delete c->socket;  // and `c` with it
        }
        connections_.clear();
        delete sweep_;
        sweep_ = nullptr;
        dispatcher_.reset();  // the handler, and what it holds, ends on this thread
    }

    void adopt(qintptr descriptor, bool refuse) {
        QTcpSocket* socket = nullptr;
        QSslSocket* tlsSocket = nullptr;
        if (shared_->tls) {
            tlsSocket = new QSslSocket(this);
            tlsSocket->setSslConfiguration(*shared_->tls);
            socket = tlsSocket;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(static_cast<int>(descriptor));
            delete socket;
            if (!refuse) {
                shared_->connections.fetch_sub(1);
                onClosed();
            }
            return;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kReadChunk);
        auto* c = new Connection;
        c->socket = socket;
        c->descriptor = descriptor;
        c->peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        c->peerText = c->peer.toUtf8();
        c->lastActivityMs = clock_.elapsed();
        connections_.insert(socket, c);
        if (!refuse) {
            counted_.insert(c);
        }
        // The state goes with the socket, when the event loop deletes it: a disconnection may be
        // signalled in the middle of a turn.
        connect(socket, &QObject::destroyed, [c] { delete c; });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { gone(c); });
        if (tlsSocket) {
            connect(tlsSocket, &QSslSocket::sslErrors, this, [c](const QList<QSslError>& errors) {
                qCWarning(lcRequests).noquote()
                    << c->peer << "TLS handshake failed:"
                    << (errors.isEmpty() ? QString() : errors.constFirst().errorString());
            });
            connect(tlsSocket, &QSslSocket::errorOccurred, this, [c, tlsSocket] {
                if (!tlsSocket->isEncrypted()) {
                    qCWarning(lcRequests).noquote()
                        << c->peer << "TLS handshake failed:" << tlsSocket->errorString();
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
                          .arg(shared_->limits.maxConnections));
            return;
        }
        if (draining_) {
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

    void drain() {
        draining_ = true;
        sweep_->stop();
        const auto all = connections_;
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

private:
    void queueTurn(Connection* c) {
        if (!c->turnQueued && !c->closing) {
            c->turnQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this, socket = c->socket] {
                    if (Connection* queued = connections_.value(socket)) {
                        queued->turnQueued = false;
                        turn(queued);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    // Answers at most `budget` requests of this connection, then lets the others have theirs.
    void turn(Connection* c, int budget = -1) {
        if (budget < 0) {
            budget = shared_->limits.requestsPerTurn;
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
                              QCoreApplication::translate(
                                  "server", "uma linha de pedido tem no máximo %1 bytes")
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
                c->lastActivityMs = clock_.elapsed();
                account(c);
                continue;
            }
            if (end - c->start > protocol::MaxLineBytes) {
                closeWith(c, protocol::errc::InvalidRequest,
                          QCoreApplication::translate("server",
                                                      "uma linha de pedido tem no máximo %1 bytes")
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

    void answer(Connection* c, const QByteArray& line) {
        currentCall = c;
        const Dispatcher::Outcome outcome = dispatcher_->handle(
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
        c->lastActivityMs = clock_.elapsed();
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
    void deliver(Connection* c) {
        if (c->out.isEmpty() || c->gone) {
            return;
        }
        if (!shared_->tls && c->socket->bytesToWrite() == 0) {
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

    void closeWith(Connection* c, int code, const QString& message) {
        c->closing = true;
        c->buffer.clear();
        c->out += protocol::encodeError(QJsonValue(QJsonValue::Null), code, message);
        deliver(c);
        c->socket->disconnectFromHost();  // after the answer is written
        account(c);
        qCInfo(lcRequests).noquote().nospace()
            << c->peer << " - refused " << code << ", connection closed: " << message;
    }

    void closeIdle() {
        const qint64 now = clock_.elapsed();
        const auto all = connections_;
        for (Connection* c : all) {
            if (!c->closing && c->socket->bytesToWrite() == 0 &&
                now - c->lastActivityMs > shared_->limits.idleTimeoutMs) {
                qCInfo(lcRequests).noquote().nospace() << c->peer << " - idle, connection closed";
                c->closing = true;
                c->socket->disconnectFromHost();
            }
        }
    }

    bool overBudget() const { return shared_->memory.load() > shared_->limits.memoryBudget; }

    void account(Connection* c) {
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
            shared_->memory.fetch_add(held - c->held);
            c->held = held;
        }
    }

    void release(Connection* c) {
        shared_->memory.fetch_sub(c->held);
        c->held = 0;
        if (counted_.remove(c)) {
            shared_->connections.fetch_sub(1);
            onClosed();
        }
    }

    void gone(Connection* c) {
        connections_.remove(c->socket);
        release(c);
        c->gone = true;
        c->closing = true;
        c->socket->deleteLater();
        checkDrained();
    }

    void checkDrained() {
        if (draining_ && connections_.isEmpty() && onDrained) {
            auto drained = std::move(onDrained);
            onDrained = nullptr;
            drained();
        }
    }

    int index_;
    RpcServer::HandlerFactory factory_;
    std::shared_ptr<RpcServer::Shared> shared_;
    std::unique_ptr<Dispatcher> dispatcher_;
    QHash<QTcpSocket*, Connection*> connections_;
    QSet<Connection*> counted_;
    QElapsedTimer clock_;
    QTimer* sweep_ = nullptr;
    bool draining_ = false;
};

// The listening socket, accepted from by hand: out of descriptors (EMFILE, ENFILE) it stops
// watching the socket until told to try again, where QTcpServer would poll it hot.
class RpcServer::Listener : public QObject {
public:
    Listener(RpcServer* owner) : QObject(owner), owner_(owner) {}
    ~Listener() override { close(); }

    bool listen(const QHostAddress& address, quint16 port, QString* why) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
            length = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in4;
        }
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, SOMAXCONN) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            close();
            return false;
        }
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        QHostAddress boundAddress;
        boundAddress.setAddress(reinterpret_cast<sockaddr*>(&bound));
        address_ = boundAddress;
        port_ =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptAll(); });
        retry_.setSingleShot(true);
        retry_.setInterval(500);
        connect(&retry_, &QTimer::timeout, this, [this] { resume(); });
        return true;
    }

    void close() {
        delete notifier_;
        notifier_ = nullptr;
        retry_.stop();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // A descriptor may have freed: accept again.
    void resume() {
        if (paused_ && notifier_ != nullptr) {
            paused_ = false;
            retry_.stop();
            notifier_->setEnabled(true);
            acceptAll();
        }
    }

    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }

private:
    void acceptAll() {
        for (int i = 0; i < 64 && fd_ >= 0; ++i) {
            const int descriptor = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor >= 0) {
                owner_->adopt(descriptor);
                if (descriptor >= ceiling()) {
                    pause("no descriptors to spare");
                    return;
                }
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pause(std::strerror(errno));
            }
            return;  // EAGAIN, or a connection that went before it was taken
        }
    }

    // Descriptors above this are left for the database, the log and TLS: connections stop there.
    static int ceiling() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return std::numeric_limits<int>::max();
        }
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30)) - kSpareDescriptors;
    }

    void pause(const char* why) {
        if (!paused_) {
            qCWarning(lcRequests).noquote() << "cannot accept more connections:" << why
                                            << "- accepting paused until a connection closes";
        }
        paused_ = true;
        notifier_->setEnabled(false);
        retry_.start();  // other descriptors of the process may free too
    }

    RpcServer* owner_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    bool paused_ = false;
    QHostAddress address_;
    quint16 port_ = 0;
};

bool RpcServer::callerGone() {
    return currentCall != nullptr && descriptorClosedByPeer(currentCall->descriptor);
}

RpcServer::RpcServer(const Handler& handler, const QByteArray& secret, const ServerLimits& limits,
                     QObject* parent)
    : RpcServer([handler](int) { return handler; }, secret, limits, parent) {}

RpcServer::RpcServer(const HandlerFactory& factory, const QByteArray& secret,
                     const ServerLimits& limits, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->limits = limits;
    shared_->secret = secret;
    const int count =
        limits.workers > 0 ? limits.workers : std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < count; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("rpc-worker-%1").arg(i));
        auto* worker = new Worker(i, factory, shared_);
        worker->moveToThread(thread);
        worker->onClosed = [this] {
            QMetaObject::invokeMethod(this, &RpcServer::connectionClosed, Qt::QueuedConnection);
        };
        thread->start();
        // Handlers are made before the first connection; a failing one stops the server here.
        QMetaObject::invokeMethod(
            worker, [worker] { worker->start(); }, Qt::BlockingQueuedConnection);
        threads_.push_back(thread);
        workers_.push_back(worker);
    }
    listener_ = new Listener(this);
    graceTimer_.setSingleShot(true);
    connect(&graceTimer_, &QTimer::timeout, this, &RpcServer::finishShutdown);
}

RpcServer::~RpcServer() {
    listener_->close();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker* worker = workers_[i];
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
        threads_[i]->quit();
        threads_[i]->wait();
        delete worker;
        delete threads_[i];
    }
}

void RpcServer::setTls(const QSslConfiguration& configuration) {
    shared_->tls = std::make_shared<const QSslConfiguration>(configuration);
}

QHostAddress RpcServer::address() const {
    return listener_->address();
}

quint16 RpcServer::port() const {
    return listener_->port();
}

bool RpcServer::listen(const QHostAddress& address, quint16 port, QString* why) {
    return listener_->listen(address, port, why);
}

void RpcServer::adopt(qintptr descriptor) {
    bool refuse = false;
    if (shared_->connections.load() >= shared_->limits.maxConnections) {
        refuse = true;
    } else {
        shared_->connections.fetch_add(1);
    }
    Worker* worker = workers_[nextWorker_++ % workers_.size()];
    QMetaObject::invokeMethod(
        worker, [worker, descriptor, refuse] { worker->adopt(descriptor, refuse); },
        Qt::QueuedConnection);
}

void RpcServer::connectionClosed() {
    if (!whenDrained_) {
        listener_->resume();
    }
}

void RpcServer::shutdown(std::function<void()> done, int graceMs) {
    listener_->close();
    if (shared_->connections.load() == 0) {
        done();
        return;
    }
    whenDrained_ = std::move(done);
    drainingWorkers_ = static_cast<int>(workers_.size());
    for (Worker* worker : workers_) {
        worker->onDrained = [this] {
            // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
            QMetaObject::invokeMethod(this, &RpcServer::workerDrained, Qt::QueuedConnection);
        };
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
        QMetaObject::invokeMethod(
            worker, [worker] { worker->drain(); }, Qt::QueuedConnection);
    }
    graceTimer_.start(graceMs);
}

void RpcServer::workerDrained() {
    if (--drainingWorkers_ == 0) {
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

}  // namespace server
