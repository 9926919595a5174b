// What one client can do to the others, measured against the same server left alone in the same
// run:
//   six clients pipelining getFilial of a 1,000,000-branch group (about 59 MB an answer) and never
//   reading, under the default --memory-budget 256: the server's resident memory at its highest,
//   and another client's trivial calls meanwhile;
//   a call waiting 2 s for a lock another connection holds: another client's GetGrupFili
//   meanwhile.
#include "benchsupport.h"
#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kGroup = QStringLiteral("0000000001");

QByteArray request(int id, const QString& method, const QStringList& params) {
    return protocol::encodeRequest(
        {id, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.") + method, params, {}});
}

void fillDatabase(const QString& file, int branches) {
    QSqlDatabase db = bench::openDatabase(file, QStringLiteral("fill"));
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO GRUPFILI VALUES (?, ?)"));
    query.addBindValue(kGroup);
    query.addBindValue(QStringLiteral("Rede nacional"));
    query.exec();
    QSqlQuery branch(db);
    branch.prepare(QStringLiteral("INSERT INTO FILIAL VALUES (?, ?)"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO GRUPFILIFILIAL VALUES (?, ?)"));
    for (int i = 0; i < branches; ++i) {
        QString code;
        for (int n = i, digit = 0; digit < 4; ++digit, n /= 36) {
            const int d = n % 36;
            code.prepend(QChar(d < 10 ? u'0' + d : u'A' + d - 10));
        }
        branch.addBindValue(code);
        branch.addBindValue(QStringLiteral("Filial número %1 da rede nacional").arg(i));
        member.addBindValue(kGroup);
        member.addBindValue(code);
        if (!branch.exec() || !member.exec()) {
            throw std::runtime_error("cannot add the branches");
        }
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// The server's resident memory, in MiB.
double residentMiB(qint64 pid, const char* field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')[0]
                       .toDouble() /
                   1024.0;
        }
    }
    return 0;
}

// Trivial calls on one connection until `stop`; each time in milliseconds.
std::vector<double> trivialCalls(quint16 port, const std::atomic<bool>& stop, int atLeast) {
    bench::LineClient client(port);
    const QByteArray line = request(1, QStringLiteral("ProDelLista"), {QString()});
    std::vector<double> times;
    while (!stop || static_cast<int>(times.size()) < atLeast) {
        const auto start = Clock::now();
        client.roundTrip(line);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return times;
}

double percentile(std::vector<double> times, double p) {
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(p * double(times.size() - 1))];
}

int silentClient(quint16 port, const QByteArray& asked) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, asked.constData(), static_cast<size_t>(asked.size()), 0) != asked.size()) {
        throw std::runtime_error("a silent client could not send");
    }
    return fd;
}

void budget(const QString& file) {
    QProcess server;
    const quint16 port = bench::startServer(
        server, {QStringLiteral("--database"), QStringLiteral("sqlite:") + file});
    if (port == 0) {
        throw std::runtime_error("the server did not start");
    }
    const qint64 pid = server.processId();
    // The floor: the same client alone.
    std::atomic<bool> stop{true};
    const std::vector<double> alone = trivialCalls(port, stop, 300);
    const double idle = residentMiB(pid);

    stop = false;
    std::vector<double> beside;
    std::thread other([&] { beside = trivialCalls(port, stop, 0); });
    std::vector<int> silent;
    silent.reserve(6);
    for (int i = 0; i < 6; ++i) {
        silent.push_back(silentClient(port, request(i + 1, QStringLiteral("getFilial"), {kGroup})));
    }
    double peak = 0;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        peak = std::max(peak, residentMiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    other.join();
    const double highWater = residentMiB(pid, "VmHWM:");
    for (const int fd : silent) {
        ::close(fd);
    }
    server.terminate();
    server.waitForFinished(20000);
    std::printf(
        "six clients that never read 59 MB answers, --memory-budget 256: resident %.0f MiB "
        "at most (sampled), %.0f MiB high-water, idle %.0f MiB; goal: budget + 64 = 320\n",
        peak, highWater, idle);
    std::printf(
        "another client's trivial call beside them: worst %.2f ms, p99 %.2f ms over %zu "
        "calls (alone: worst %.2f ms, p99 %.2f ms); goal: worst under 50 ms\n",
        *std::max_element(beside.begin(), beside.end()), percentile(beside, 0.99), beside.size(),
        *std::max_element(alone.begin(), alone.end()), percentile(alone, 0.99));
}

void lockWait(const QString& file) {
    QProcess server;
    const quint16 port = bench::startServer(
        server, {QStringLiteral("--database"), QStringLiteral("sqlite:") + file});
    if (port == 0) {
        throw std::runtime_error("the server did not start");
    }
    std::atomic<bool> stop{true};
    const std::vector<double> alone = trivialCalls(port, stop, 300);
    // Another program holds the write lock; the server's writes wait 2 s for it.
    QSqlDatabase holder =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
    holder.setDatabaseName(file);
    holder.open();
    QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE"));
    std::vector<double> beside;
    std::thread blocked([port] {
        bench::LineClient client(port);
        for (int i = 0; i < 3; ++i) {  // each waits the lock-wait bound, then fails
            client.roundTrip(request(
                1, QStringLiteral("InsFiliServLista"),
                {QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("BENCH"), kGroup}));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bench::LineClient other(port);
    const QByteArray groups = request(2, QStringLiteral("GetGrupFili"), {});
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        const auto start = Clock::now();
        other.roundTrip(groups);
        beside.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    blocked.join();
    QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    server.terminate();
    server.waitForFinished(20000);
    std::printf(
        "GetGrupFili while another client's writes wait 2 s for a lock: p99 %.2f ms, worst "
        "%.2f ms over %zu calls (a trivial call alone: p99 %.2f ms); goal: p99 under 50 ms\n",
        percentile(beside, 0.99), *std::max_element(beside.begin(), beside.end()), beside.size(),
        percentile(alone, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("isolation.sqlite"));
    fillDatabase(file, 1'000'000);
    budget(file);
    lockWait(file);
    return 0;
}
