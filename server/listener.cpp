/*
 * Opens a non-blocking listening socket and hands each accepted descriptor to a callback, which
 * then owns it. A socket notifier drives accepting from the event loop. When descriptors or socket
 * memory run short, the notifier is switched off, and either a retry timer or an outside call to
 * resume switches it on again. Closing drops notifier, timer and socket together, and the accept
 * loops check the descriptor on each pass because the callback runs in between.
 */
#include "listener.h"
#include "servertext.h"

#include "rpcserver.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server {

namespace {

// Descriptors kept free of connections, for the database (a reopened connection, SQLite's
// journal), the log and the system's own needs.
constexpr int kSpareDescriptors = 16;

// Descriptors above this are left for the database, the log and TLS: connections stop there.
int ceiling() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    // The cap of 1 << 30 keeps a huge limit within int. With a limit of 1024 the result is 1008.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30)) - kSpareDescriptors;
}

}  // namespace

Listener::Listener(std::function<void(qintptr)> onAccepted, QObject* parent)
    : QObject(parent), m_onAccepted(std::move(onAccepted)) {}

Listener::~Listener() {
    close();
}

bool Listener::listen(const QHostAddress& address, quint16 port, QString* why) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Any address that is not IPv6 takes the IPv4 branch.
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
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(m_fd, SOMAXCONN) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        // The error text is taken first, since closing the socket may overwrite errno.
        close();
        return false;
    }
    // Read back from the socket, because port 0 lets the system choose one.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    QHostAddress boundAddress;
    boundAddress.setAddress(reinterpret_cast<sockaddr*>(&bound));
    m_address = boundAddress;
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptAll(); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(500);
    connect(&m_retry, &QTimer::timeout, this, [this] { resume(); });
    return true;
}

void Listener::close() {
    // The notifier goes before the descriptor it watches: once closed, that number can be reused
    // for something else.
    delete m_notifier;
    m_notifier = nullptr;
    m_retry.stop();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Listener::resume() {
    // Does nothing unless accepting is paused, so it can be called whenever a descriptor may have
    // freed.
    if (m_paused && m_notifier != nullptr) {
        m_paused = false;
        m_retry.stop();
        m_notifier->setEnabled(true);
        acceptAll();
    }
}

void Listener::acceptAll() {
    // At most 64 a turn, so other events get theirs; the notifier fires again while connections
    // still wait.
    for (int i = 0; i < 64 && m_fd >= 0; ++i) {
        const int descriptor = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            m_onAccepted(descriptor);
            // Descriptors get the lowest free number, so a high one means few are left. This
            // connection is already handed over and stays; only later ones wait.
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

void Listener::acceptWaiting() {
    // Bounded: a client that keeps connecting cannot hold the stop up.
    for (int i = 0; i < 1'000'000 && m_fd >= 0; ++i) {
        // No ceiling check and no pause here: the first failed accept of whatever kind ends the
        // loop.
        const int descriptor = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            return;
        }
        m_onAccepted(descriptor);
    }
}

void Listener::pause(const char* why) {
    if (!m_paused) {
        qCWarning(lcRequests).noquote()
            << ServerText::tr(
                   "cannot accept more connections: %1 - accepting paused until a "
                   "connection closes")
                   .arg(why);
    }
    // Repeated pauses log nothing more until a resume clears this flag.
    m_paused = true;
    m_notifier->setEnabled(false);
    m_retry.start();  // other descriptors of the process may free too
}

}  // namespace server
