#include "worker.h"

#include "executor.h"
#include "protocol/jsonrpc.h"
#include "proxyprotocol.h"
#include "servertext.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRequests, "pla90100.server.request")

namespace server {

// One client's connection, on its worker's thread.
struct Connection {
    quint64 id = 0;
    // Plaintext: the socket. TLS: a second descriptor of it, which the executors ask whether the
    // client is still there (the TLS socket owns the first).
    int fd = -1;
    QSslSocket* tls = nullptr;
    std::shared_ptr<const QSslConfiguration> tlsConfiguration;  // the port's, when it took it
    QSocketNotifier* reader = nullptr;  // plaintext, and a TLS port before its handshake starts
    QSocketNotifier* writer = nullptr;  // plaintext
    QByteArray buffer;
    qsizetype start = 0;    // the first byte of `buffer` not yet taken as a line
    qsizetype scanned = 0;  // bytes of `buffer` known to hold no line end
    QByteArray out;         // plaintext: answers not yet taken by the system
    QString peer;
    QByteArray peerText;  // `peer` for the request log
    qint64 held = 0;      // what the memory budget counts for it
    qint64 lastActivityMs = 0;
    qint64 openedMs = 0;
    qint64 closingMs = 0;
    qint64 drainLeft = -1;     // while the server stops: bytes of input still to take in
    bool counted = false;      // counted among the connections the server serves
    std::shared_ptr<Job> job;  // the turn of its requests the executors have, if any
    bool inFlight() const { return job != nullptr; }
    bool peerReads = false;
    bool peerEnded = false;   // the peer has sent everything it will (it may still read)
    bool inputEnded = false;  // no more input is taken (its end, a stop, an error)
    bool closing = false;     // nothing more is answered; closed once the answers are out
    bool lingering = false;   // write side shut: input is dropped until the peer closes
    bool lost = false;        // the socket is gone
    bool handshaking = false;
    bool greeted = false;     // its first bytes have been looked at
    bool turnQueued = false;  // a turn is queued behind the worker's other events
    bool readerOff = false;   // its input is not watched (enough waits, or answers are owed)
};

namespace {

// What is read of a connection at a time: the memory budget counts it.
constexpr qint64 kReadChunk = qint64{64} * 1024;
// A peer that does not read its answers stops being served once this much waits for it.
constexpr qint64 kMaxPendingAnswerBytes = 4 * protocol::MaxLineBytes;
// Over the budget, a connection may still hold this much of an unfinished line.
constexpr qint64 kLineAllowance = qint64{64} * 1024;
// What one connection holds may differ this much from what the budget counts for it.
constexpr qint64 kAccountGrain = 4096;
// A balancer sends its PROXY header at once; a connection without it is not kept waiting long.
constexpr int kProxyHeaderWaitMs = 5000;
// A TLS handshake not finished by then is given up.
constexpr qint64 kHandshakeMs = 5000;
// How long a closed connection's input is still read (and dropped) so that the close does not
// reset answers the peer has not read yet.
constexpr qint64 kLingerMs = 2000;
// The first byte of a TLS handshake record.
constexpr unsigned char kTlsHandshake = 0x16;

QString peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return QStringLiteral("?");
    }
    QHostAddress host;
    host.setAddress(reinterpret_cast<sockaddr*>(&address));
    const quint16 port =
        ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

qint64 waitingInput(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
}

qint64 pendingOut(const Connection* c) {
    return c->tls != nullptr ? c->tls->bytesToWrite() : c->out.size();
}

}  // namespace

Worker::Worker(std::shared_ptr<RpcServer::Shared> shared, Executors& executors,
               std::function<RpcServer::Handler()> handler)
    : m_shared(std::move(shared)), m_executors(executors), m_handler(std::move(handler)) {}

Worker::~Worker() {
    const std::lock_guard ended(m_shared->workerEnded);
}

void Worker::start() {
    m_dispatcher = std::make_unique<Dispatcher>(m_handler(), m_shared->secret);
    m_clock.start();
    m_sweep = new QTimer(this);
    const int idle = m_shared->limits.idleTimeoutMs;
    m_sweep->setInterval(idle > 0 ? std::clamp(idle / 4, 10, 1000) : 1000);
    connect(m_sweep, &QTimer::timeout, this, [this] { sweep(); });
    m_sweep->start();
}

void Worker::stop() {
    for (auto it = m_awaitingProxy.cbegin(); it != m_awaitingProxy.cend(); ++it) {
        delete it.key();
        ::close(static_cast<int>(it.value()));
    }
    m_awaitingProxy.clear();
    const auto all = m_connections;
    for (Connection* c : all) {
        c->job.reset();  // the executors are stopped: no job comes back
        c->lost = true;
        free(c);
    }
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
        qCWarning(lcRequests).noquote() << peerOf(static_cast<int>(descriptor))
                                        << ServerText::tr("- %1, connection closed").arg(why);
        ::close(static_cast<int>(descriptor));
        m_shared->connections.fetch_sub(1);
        onClosed();
    };
    connect(
        notifier, &QSocketNotifier::activated, this, [this, descriptor, received, giveUp, finish] {
            const ProxyHeader known = parseProxyHeader(*received);
            std::array<char, 512> bytes{};
            const auto wanted = static_cast<size_t>(
                std::min<qsizetype>(known.size - received->size(), bytes.size()));
            const ssize_t got = ::recv(static_cast<int>(descriptor), bytes.data(), wanted,
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            if (got <= 0) {
                giveUp(ServerText::tr("closed before its PROXY protocol v2 header"));
                return;
            }
            received->append(bytes.data(), got);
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

void Worker::take(qintptr descriptor, bool refuse, const QString& client) {
    auto* c = new Connection;
    c->id = ++m_lastId;
    c->fd = static_cast<int>(descriptor);
    c->counted = !refuse;
    c->openedMs = c->lastActivityMs = m_clock.elapsed();
    c->peer = client.isEmpty() ? peerOf(c->fd) : client;
    c->peerText = c->peer.toUtf8();
    {
        const std::lock_guard lock(m_shared->tlsLock);
        c->tlsConfiguration = m_shared->tls;
    }
    m_connections.insert(c->id, c);
    ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const quint64 id = c->id;
    c->reader = new QSocketNotifier(c->fd, QSocketNotifier::Read, this);
    connect(c->reader, &QSocketNotifier::activated, this, [this, id] {
        if (Connection* found = m_connections.value(id)) {
            readable(found);
        }
    });
    if (c->tlsConfiguration) {
        c->handshaking = true;
    } else {
        c->writer = new QSocketNotifier(c->fd, QSocketNotifier::Write, this);
        c->writer->setEnabled(false);
        connect(c->writer, &QSocketNotifier::activated, this, [this, id] {
            if (Connection* found = m_connections.value(id)) {
                pump(found);
            }
        });
    }
    if (refuse) {
        closeWith(c, protocol::errc::ApplicationError,
                  QCoreApplication::translate("server",
                                              "o servidor já atende o máximo de conexões (%1); "
                                              "tente de novo mais tarde")
                      .arg(m_shared->limits.maxConnections));
        if (c->tlsConfiguration) {
            startTls(c);  // the refusal goes inside TLS, as every answer does
        }
        pump(c);
        return;
    }
    if (m_draining) {
        c->drainLeft = waitingInput(c->fd);
        c->inputEnded = c->drainLeft == 0 && !c->handshaking;
    }
    pump(c);
}

// A TLS port whose client speaks plaintext: told so in plaintext (a JSON-RPC error line, which
// any client of this server reads), then closed. A TLS client's first byte starts a handshake.
void Worker::startTls(Connection* c) {
    delete c->reader;
    c->reader = nullptr;
    const int duplicate = ::fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(*c->tlsConfiguration);
    if (duplicate < 0 || !socket->setSocketDescriptor(c->fd)) {
        qCWarning(lcRequests).noquote()
            << c->peer << ServerText::tr("cannot start TLS: %1").arg(socket->errorString());
        if (duplicate >= 0) {
            ::close(duplicate);
        }
        delete socket;
        c->lost = true;
        return;
    }
    c->fd = duplicate;
    c->tls = socket;
    socket->setReadBufferSize(kReadChunk);
    const quint64 id = c->id;
    const auto withConnection = [this, id](auto action) {
        return [this, id, action] {
            if (Connection* found = m_connections.value(id)) {
                action(found);
            }
        };
    };
    connect(socket, &QSslSocket::readyRead, this,
            withConnection([this](Connection* found) { readable(found); }));
    connect(socket, &QSslSocket::bytesWritten, this,
            withConnection([this](Connection* found) { pump(found); }));
    connect(socket, &QSslSocket::encrypted, this, withConnection([this](Connection* found) {
                found->handshaking = false;
                pump(found);
            }));
    // Queued: the socket reports the peer gone from inside a read of ours too (a drain at the
    // stop reads what has arrived), and freeing the connection there left the reader with a
    // freed one.
    connect(socket, &QSslSocket::disconnected, this, withConnection([this](Connection* found) {
                found->lost = true;
                pump(found);
            }),
            Qt::QueuedConnection);
    connect(socket, &QSslSocket::sslErrors, this, [peer = c->peer](const QList<QSslError>& errors) {
        qCWarning(lcRequests).noquote()
            << peer
            << ServerText::tr("TLS handshake failed: %1")
                   .arg(errors.isEmpty() ? QString() : errors.constFirst().errorString());
    });
    connect(socket, &QSslSocket::errorOccurred, this, [peer = c->peer, socket] {
        if (!socket->isEncrypted()) {
            qCWarning(lcRequests).noquote()
                << peer << ServerText::tr("TLS handshake failed: %1").arg(socket->errorString());
        }
    });
    if (!c->out.isEmpty()) {
        socket->write(c->out);  // sent once the handshake is done
        c->out.clear();
    }
    socket->startServerEncryption();
}

void Worker::readable(Connection* c) {
    if (c->tls == nullptr && c->handshaking) {
        unsigned char first = 0;
        const ssize_t peeked = ::recv(c->fd, &first, 1, MSG_PEEK);
        if (peeked < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (peeked <= 0) {
            c->lost = true;
        } else if (first == kTlsHandshake) {
            startTls(c);
        } else {
            c->handshaking = false;
            c->writer = new QSocketNotifier(c->fd, QSocketNotifier::Write, this);
            const quint64 id = c->id;
            connect(c->writer, &QSocketNotifier::activated, this, [this, id] {
                if (Connection* found = m_connections.value(id)) {
                    pump(found);
                }
            });
            closeWith(c, protocol::errc::ApplicationError,
                      QCoreApplication::translate(
                          "server",
                          "o servidor só aceita conexões TLS, e o cliente falou sem TLS; "
                          "ligue [Link] Tls=true nas configurações do cliente"));
        }
        pump(c);
        return;
    }
    if (c->lingering) {
        std::array<char, 4096> dropped{};
        ssize_t got = 0;
        while ((got = ::read(c->fd, dropped.data(), dropped.size())) > 0) {
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            c->lost = true;
        }
        pump(c);
        return;
    }
    collect(c);
    takeInput(c);
    pump(c);
}

// Takes in what has arrived, unless enough waits already for the turn that is away; true when
// anything was taken.
bool Worker::takeInput(Connection* c) {
    bool took = false;
    for (int reads = 0; reads < 4 && !c->inputEnded && !c->lost; ++reads) {
        const qsizetype unread = c->buffer.size() - c->start;
        if ((unread > kReadChunk && c->inFlight()) || unread > protocol::MaxLineBytes) {
            break;  // enough waits for the turn that is away; the rest stays with the system
        }
        const qint64 room = c->drainLeft >= 0 ? std::min(kReadChunk, c->drainLeft) : kReadChunk;
        qint64 got = 0;
        if (c->tls != nullptr) {
            got = c->tls->read(m_scratch.data(), room);
            if (got == 0 && c->tls->bytesAvailable() == 0) {
                if (c->drainLeft >= 0) {
                    c->inputEnded = true;  // what has arrived while stopping is taken
                }
                break;
            }
        } else {
            got = ::read(c->fd, m_scratch.data(), static_cast<size_t>(room));
            if (got == 0) {
                c->peerEnded = true;
                c->inputEnded = true;
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                c->lost = true;
            }
        }
        if (got <= 0) {
            break;
        }
        c->buffer.append(m_scratch.data(), got);
        took = true;
        c->lastActivityMs = m_clock.elapsed();
        if (!c->greeted) {
            c->greeted = true;
            if (c->tls == nullptr &&
                static_cast<unsigned char>(c->buffer.front()) == kTlsHandshake) {
                // Nothing a TLS client could read can be said to it: its handshake fails on the
                // close.
                qCInfo(lcRequests).noquote()
                    << c->peer
                    << ServerText::tr("- a TLS handshake on the plaintext port, connection closed");
                c->buffer.clear();
                c->lost = true;
                break;
            }
        }
        if (c->drainLeft >= 0) {
            c->drainLeft -= got;
            c->inputEnded = c->drainLeft == 0;
        }
        if (got < room) {
            break;  // all there was; the notifier tells of more
        }
    }
    return took;
}

// Moves the connection on: hands its next turn of requests to the executors, writes what it
// owes, closes it when it is done, and frees it once it is gone.
void Worker::pump(Connection* c) {
    if (c->lost) {
        if (!c->inFlight()) {
            free(c);
        } else {
            await(c);  // freed as its turn comes back
        }
        return;
    }
    if (!c->inFlight() && !c->closing && !c->handshaking) {
        takeTurn(c);
    }
    if (!c->inFlight() && !c->closing && c->inputEnded &&
        c->buffer.indexOf('\n', std::max(c->scanned, c->start)) < 0) {
        c->closing = true;  // every request it sent is answered (the turn just run among them)
        c->buffer.clear();
    }
    flush(c);
    if (c->lost) {
        if (!c->inFlight()) {
            free(c);
        } else {
            await(c);  // freed as its turn comes back
        }
        return;
    }
    if (c->closing && !c->inFlight() && pendingOut(c) == 0 && !c->lingering) {
        endClose(c);
        if (c->lost) {
            free(c);
            return;
        }
    }
    if (!c->inFlight() && !c->closing && !c->turnQueued &&
        c->buffer.indexOf('\n', std::max(c->scanned, c->start)) >= 0) {
        // More requests wait after a turn run here: the next turn comes after the other events.
        c->turnQueued = true;
        const quint64 id = c->id;
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (Connection* queued = m_connections.value(id)) {
                    queued->turnQueued = false;
                    pump(queued);
                }
            },
            Qt::QueuedConnection);
    }
    if (c->reader != nullptr) {
        const qsizetype unread = c->buffer.size() - c->start;
        const bool waiting =
            (unread > kReadChunk && c->inFlight()) || unread > protocol::MaxLineBytes;
        const bool reading = c->lingering || (!c->inputEnded && !c->closing && !waiting &&
                                              pendingOut(c) < kMaxPendingAnswerBytes);
        c->reader->setEnabled(reading);
        c->readerOff = !reading;
    }
    account(c);
    if (c->inFlight()) {
        // Unless the next thing to do for it is reading its next request, the worker hears of the
        // turn's end at once.
        const bool quiet = c->reader != nullptr && !c->readerOff && !c->closing && !m_draining &&
                           c->buffer.indexOf('\n', std::max(c->scanned, c->start)) < 0;
        if (!quiet) {
            await(c);
        }
    }
}

// Hands the connection's next turn of requests (at most its share) to the executors.
void Worker::takeTurn(Connection* c) {
    if (pendingOut(c) >= kMaxPendingAnswerBytes || (pendingOut(c) > 0 && overBudget())) {
        return;  // not served until its peer takes its answers; writing them brings it back
    }
    if (c->buffer.size() - c->start < kReadChunk && (c->readerOff || c->tls != nullptr)) {
        takeInput(c);  // input that waited while the connection was not read
    }
    QList<QByteArray> lines;
    bool turnAlone = false;
    const int perTurn = m_shared->limits.requestsPerTurn;
    while (lines.size() < perTurn) {
        const qsizetype end = c->buffer.indexOf('\n', std::max(c->scanned, c->start));
        if (end < 0) {
            c->scanned = c->buffer.size();
            const qsizetype unfinished = c->buffer.size() - c->start;
            if (unfinished > protocol::MaxLineBytes) {
                closeWith(c, protocol::errc::InvalidRequest,
                          QCoreApplication::translate("server",
                                                      "uma linha de pedido tem no máximo %1 bytes")
                              .arg(protocol::MaxLineBytes));
            } else if (overBudget() && unfinished > kLineAllowance) {
                closeWith(c, protocol::errc::ApplicationError,
                          QCoreApplication::translate(
                              "server",
                              "o servidor está sem memória para pedidos incompletos; "
                              "a conexão foi fechada"));
            }
            break;
        }
        if (end - c->start > protocol::MaxLineBytes) {
            closeWith(
                c, protocol::errc::InvalidRequest,
                QCoreApplication::translate("server", "uma linha de pedido tem no máximo %1 bytes")
                    .arg(protocol::MaxLineBytes));
            break;
        }
        QByteArrayView line = QByteArrayView(c->buffer).sliced(c->start, end - c->start);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (!line.trimmed().isEmpty()) {
            // A turn is run here or by an executor as a whole: a line of the other kind waits
            // for the next turn.
            const bool alone = answeredAlone(line);
            if (!lines.isEmpty() && alone != turnAlone) {
                break;
            }
            turnAlone = alone;
            lines.append(line.toByteArray());
        }
        c->start = end + 1;
    }
    if (c->start > 0) {
        c->buffer.remove(0, c->start);
        c->scanned = std::max<qsizetype>(0, c->scanned - c->start);
        c->start = 0;
    }
    if (!lines.isEmpty() && turnAlone) {
        runHere(c, std::move(lines));
    } else if (!lines.isEmpty()) {
        submit(c, std::move(lines));
    } else if (c->inputEnded && !c->closing) {
        c->closing = true;  // every request it sent is answered
        c->buffer.clear();
    }
}

// A plain request that runs no statement (a refusal among them): nothing it does can wait.
bool Worker::answeredAlone(QByteArrayView line) const {
    if (!m_shared->alone) {
        return false;
    }
    const auto request = protocol::decodeSimpleRequest(line);
    return request &&
           (!request->paramsFault.isEmpty() || m_shared->alone(request->method, request->params));
}

void Worker::submit(Connection* c, QList<QByteArray> lines) {
    auto job = std::make_shared<Job>();
    job->lines = std::move(lines);
    job->peerText = c->peerText;
    job->descriptor = c->fd;
    job->tls = c->tls != nullptr;
    job->sendDirect = c->tls == nullptr && c->out.isEmpty();
    job->peerReads = c->peerReads;
    const quint64 id = c->id;
    job->done = [this, id](const std::shared_ptr<Job>& done) {
        // Answers still to write, or an end to the connection, need the worker now.
        const bool needed = !done->out.isEmpty() || done->close || done->tls;
        done->finished.store(true);
        if (needed || done->awaited.load()) {
            QMetaObject::invokeMethod(
                this, [this, done, id] { finished(done, id); }, Qt::QueuedConnection);
        }
    };
    c->job = job;
    m_executors.submit(std::move(job));
}

void Worker::runHere(Connection* c, QList<QByteArray> lines) {
    Job job;
    job.lines = std::move(lines);
    job.peerText = c->peerText;
    job.descriptor = c->fd;
    job.tls = c->tls != nullptr;
    job.sendDirect = c->tls == nullptr && c->out.isEmpty();
    job.peerReads = c->peerReads;
    Executors::runJob(*m_dispatcher, job, *m_shared);
    absorb(c, job);
}

void Worker::finished(const std::shared_ptr<Job>& job, quint64 id) {
    Connection* c = m_connections.value(id);
    if (c == nullptr || c->job != job) {
        return;  // taken in already, as the connection's next input came
    }
    collect(c);
    pump(c);
}

// Takes in the connection's turn if the executor is done with it; true when it did.
bool Worker::collect(Connection* c) {
    if (!c->inFlight() || !c->job->finished.load()) {
        return false;
    }
    const std::shared_ptr<Job> job = std::move(c->job);
    absorb(c, *job);
    return true;
}

// Asks to be told as the connection's turn ends; when it has ended already, its answers are taken
// in after the events waiting.
void Worker::await(Connection* c) {
    c->job->awaited.store(true);
    if (c->job->finished.load()) {
        const quint64 id = c->id;
        QMetaObject::invokeMethod(
            this, [this, job = c->job, id] { finished(job, id); }, Qt::QueuedConnection);
    }
}

// Takes a finished turn's answers in.
void Worker::absorb(Connection* c, const Job& job) {
    if (m_draining) {
        m_shared->answered.fetch_add(1, std::memory_order_relaxed);
    }
    c->peerReads = job.peerReads;
    c->lastActivityMs = m_clock.elapsed();
    if (!c->lost && !job.out.isEmpty()) {
        if (c->tls != nullptr) {
            c->tls->write(job.out);
        } else if (c->out.isEmpty()) {
            c->out = job.out;
        } else {
            c->out += job.out;
        }
    }
    if (job.close) {
        c->closing = true;
        c->inputEnded = true;
        c->buffer.clear();
    }
    account(c);
    if (!c->lost && overBudget() && pendingOut(c) > share()) {
        qCInfo(lcRequests).noquote()
            << c->peer
            << ServerText::tr(
                   "- %1 KiB of answers not taken, past its share of the memory budget "
                   "(%2 KiB): connection closed")
                   .arg(pendingOut(c) / 1024)
                   .arg(share() / 1024);
        c->out.clear();
        c->lost = true;
    }
}

void Worker::flush(Connection* c) {
    if (c->tls != nullptr || c->lost) {
        return;
    }
    while (!c->out.isEmpty()) {
        const ssize_t sent = ::send(c->fd, c->out.constData(), static_cast<size_t>(c->out.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            c->out.remove(0, sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN) {
            c->lost = true;  // reset, or closed by the peer
            c->out.clear();
        }
        break;
    }
    if (c->out.capacity() > kReadChunk && c->out.isEmpty()) {
        c->out = QByteArray();
    }
    if (c->writer != nullptr) {
        c->writer->setEnabled(!c->out.isEmpty() && !c->lost);
    }
}

void Worker::closeWith(Connection* c, int code, const QString& message) {
    c->closing = true;
    c->inputEnded = true;
    c->buffer.clear();
    const QByteArray line = protocol::encodeError(QJsonValue(QJsonValue::Null), code, message);
    if (c->tls != nullptr) {
        c->tls->write(line);
    } else {
        c->out += line;
    }
    qCInfo(lcRequests).noquote()
        << c->peer << ServerText::tr("- refused %1, connection closed: %2").arg(code).arg(message);
}

// Every answer is written: the peer gets the end of the stream after them. Input that still
// comes is read and dropped for a moment, so the close does not reset the answers on their way.
void Worker::endClose(Connection* c) {
    c->closingMs = m_clock.elapsed();
    if (c->tls != nullptr) {
        c->lingering = true;
        c->tls->disconnectFromHost();  // after what is written; then disconnected frees it
        return;
    }
    if (c->peerEnded) {
        c->lost = true;  // everything it sent is read: the close ends the stream cleanly
        return;
    }
    ::shutdown(c->fd, SHUT_WR);
    if (waitingInput(c->fd) == 0) {
        c->lost = true;
        return;
    }
    c->lingering = true;  // the reader drops what comes until the peer closes
}

void Worker::free(Connection* c) {
    delete c->reader;
    delete c->writer;
    c->reader = c->writer = nullptr;
    if (c->tls != nullptr) {
        QObject::disconnect(c->tls, nullptr, this, nullptr);
        c->tls->abort();
        c->tls->deleteLater();
    }
    if (c->fd >= 0) {
        ::close(c->fd);
    }
    m_shared->memory.fetch_sub(c->held);
    if (c->counted) {
        m_shared->connections.fetch_sub(1);
        onClosed();
    }
    m_connections.remove(c->id);
    delete c;
    checkDrained();
}

void Worker::sweep() {
    const qint64 now = m_clock.elapsed();
    const int idle = m_shared->limits.idleTimeoutMs;
    const auto all = m_connections;
    for (Connection* c : all) {
        if (collect(c)) {
            pump(c);  // a turn that ended with no wake-up: its idle time starts now
            continue;
        }
        if (c->handshaking && now - c->openedMs > kHandshakeMs) {
            qCInfo(lcRequests).noquote()
                << c->peer
                << ServerText::tr("- TLS handshake not finished within %1 s, connection closed")
                       .arg(kHandshakeMs / 1000);
            c->lost = true;
        } else if (c->lingering && now - c->closingMs > kLingerMs) {
            c->lost = true;
        } else if (idle > 0 && !c->inFlight() && !c->closing && pendingOut(c) == 0 &&
                   now - c->lastActivityMs > idle) {
            qCInfo(lcRequests).noquote() << c->peer << ServerText::tr("- idle, connection closed");
            c->closing = true;
            c->inputEnded = true;
        } else {
            continue;
        }
        pump(c);
    }
}

void Worker::drain() {
    m_draining = true;
    const QList<quint64> ids = m_connections.keys();
    for (const quint64 id : ids) {
        Connection* c = m_connections.value(id);
        if (c == nullptr || c->inputEnded || c->lost) {
            continue;  // freed meanwhile, or nothing more to read
        }
        // What the system holds for the connection now has arrived: it is answered, what comes
        // later is not.
        if (c->tls != nullptr) {
            c->drainLeft = std::numeric_limits<qint64>::max();
            takeInput(c);
            c->inputEnded = true;
        } else if (!c->handshaking) {
            c->drainLeft = waitingInput(c->fd);
            c->inputEnded = c->drainLeft == 0;
        } else {
            c->lost = true;
        }
        pump(c);
    }
    checkDrained();
}

bool Worker::overBudget() const {
    return m_shared->memory.load() > m_shared->limits.memoryBudget;
}

// What one connection may hold of the budget once it is spent.
qint64 Worker::share() const {
    return std::max(kMaxPendingAnswerBytes,
                    m_shared->limits.memoryBudget / std::max(1, m_shared->connections.load()));
}

void Worker::account(Connection* c) {
    if (c->buffer.isEmpty() && c->buffer.capacity() > kReadChunk) {
        c->buffer = QByteArray();
    }
    qint64 held = c->buffer.capacity() + c->out.capacity();
    if (c->tls != nullptr) {
        held += c->tls->bytesToWrite() + c->tls->bytesAvailable();
    }
    // The shared count moves by whole grains (and back to nothing): every worker writing it
    // for each small request would make its cache line the busiest memory of the server.
    if (held != c->held && (held == 0 || std::abs(held - c->held) >= kAccountGrain)) {
        m_shared->memory.fetch_add(held - c->held);
        c->held = held;
    }
}

void Worker::checkDrained() {
    if (m_draining && m_connections.isEmpty() && onDrained) {
        auto drained = std::move(onDrained);
        onDrained = nullptr;
        drained();
    }
}

}  // namespace server
