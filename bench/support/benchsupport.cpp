#include "benchsupport.h"

#include "sql/dbsetup.h"

#include <QFile>
#include <QSqlError>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace bench {

QSqlDatabase openDatabase(const QString& file, const QString& connection) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(file);
    if (!db.open()) {
        throw std::runtime_error(db.lastError().text().toStdString());
    }
    sql::apply(db, QStringLiteral("10-"), false);
    return db;
}

quint16 startServer(QProcess& server, const QStringList& arguments) {
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(
        QStringLiteral(PLA90100_SERVER_BINARY),
        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
    quint16 port = 0;
    // Each wait lasts up to 20 seconds; a server that exits or stays silent ends the loop with the
    // port still 0.
    while (port == 0 && server.waitForReadyRead(20000)) {
        const QString text = QString::fromUtf8(server.readLine()).trimmed();
        if (text.startsWith(QStringLiteral("listening on "))) {
            port = static_cast<quint16>(text.section(QLatin1Char(':'), -1).toUInt());
        }
    }
    return port;
}

double cpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = file.readAll();
    // After "pid (name) ": state is field 3, utime and stime fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 0 here is field 3, so fields 14 and 15 are at 11 and 12, and 13 entries are the fewest
    // that hold both.
    if (fields.size() < 13) {
        return 0;
    }
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // At 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

long statusKiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
        }
    }
    return -1;
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    // Without this, small lines could be held back to be merged with later ones, and that delay
    // would show up in the timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

LineClient::LineClient(quint16 port) : fd_(connectTo(port)) {}

LineClient::~LineClient() {
    ::close(fd_);
}

// The line must bring its own "\n": nothing is appended, and the echo would return a line without
// one that the receive loop waits on forever. The result refers to answer_, which the next call
// overwrites.
const std::string& LineClient::roundTrip(const QByteArray& line) {
    // One send may take only part of the line, so the rest is offered again from where it stopped.
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd_, line.constData() + sent, line.size() - sent, 0);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += n;
    }
    answer_.clear();
    char chunk[65536];
    while (answer_.empty() || answer_.back() != '\n') {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            throw std::runtime_error("connection closed");
        }
        answer_.append(chunk, static_cast<size_t>(n));
    }
    return answer_;
}

namespace {

std::mutex echoMutex;
EchoUse echoUse;

void echoConnection(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char chunk[65536];
    // recv gives 0 when the client closes and a negative value on error; both end the connection.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        ::send(fd, chunk, static_cast<size_t>(n), 0);
    }
    ::close(fd);
    // Read once, when the connection ends: nothing is added to the echo's round trips.
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    const std::lock_guard lock(echoMutex);
    // The thread served this one connection, so its clock is the connection's whole cost: 2 s and
    // 500000000 ns add 2.5.
    echoUse.cpuSeconds += double(used.tv_sec) + double(used.tv_nsec) / 1e9;
    ++echoUse.closed;
}

void runEcho(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::thread(echoConnection, fd).detach();
    }
}

}  // namespace

EchoUse echoUsed() {
    const std::lock_guard lock(echoMutex);
    return echoUse;
}

quint16 startEcho() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero so that the system picks one; getsockname then writes the real one
    // back into `address`.
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 256) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot start the echo");
    }
    std::thread(runEcho, listener).detach();
    return ntohs(address.sin_port);
}

}  // namespace bench
