// What one client can do to the others, measured against the same server left alone in the same
// run:
//   six clients pipelining getFilial of a 1,000,000-branch group (about 59 MB an answer) and never
//   reading, under the default --memory-budget 256: the server's resident memory at its highest,
//   and another client's trivial calls meanwhile;
//   calls waiting 2 s for a lock another program holds (SQLite's write lock; on PostgreSQL and
//   Firebird, when tests/support/with-test-databases.sh started them, a list's row lock and then
//   the table locked or reserved): another client's GetGrupFili meanwhile, and how long the
//   blocked calls took to fail, and why.
#include "benchsupport.h"
#include "protocol/jsonrpc.h"
#include "server/tablereservation.h"
#include "support/test_databases.h"

#include <QCoreApplication>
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

// The server's resident memory (or another size of its status), in MiB; 0 when it cannot be read.
double residentMiB(qint64 pid, const char* field = "VmRSS:") {
    return static_cast<double>(std::max(0L, bench::statusKiB(pid, field))) / 1024.0;
}

// Trivial calls on one connection until `stop`; each time in milliseconds.
std::vector<double> trivialCalls(quint16 port, const std::atomic<bool>& stop, int atLeast,
                                 const QByteArray& line = request(1, QStringLiteral("ProDelLista"),
                                                                  {QString()})) {
    bench::LineClient client(port);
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

// A database the server runs on for the lock-wait part, and another program's connection to it.
struct LockTarget {
    const char* engine;
    QStringList serverArguments;
    QSqlDatabase holder;  // the other program's connection
    // The holder's statements that take the lock a new list needs, rolled back to release it;
    // none on Firebird, where no statement does: the table is reserved through the client library.
    QStringList holdTable;
    bool rowLocks = false;  // a list's row can be locked (UPDATE in an open transaction)
    QStringList newList;    // InsFiliServLista's params on this database
};

QString answerError(const std::string& line) {
    QString why;
    const auto answer = protocol::decodeAnswer(QByteArray::fromStdString(line), &why);
    return !answer ? why : answer->isError ? answer->errorMessage : QString();
}

// Three calls of `blocked` in turn on one client, each waiting for the lock until the server's
// bound ends it, while another client calls GetGrupFili: that client's times, and the blocked
// calls' times and the first one's error.
void measureBeside(quint16 port, const QByteArray& blocked, const char* what) {
    std::vector<double> waits;
    QString failure;
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        bench::LineClient client(port);
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const std::string& line = client.roundTrip(blocked);
            waits.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (failure.isEmpty()) {
                failure = answerError(line);
            }
        }
        done = true;
    });
    bench::LineClient other(port);
    const QByteArray groups = request(2, QStringLiteral("GetGrupFili"), {});
    std::vector<double> beside;
    while (!done) {
        const auto start = Clock::now();
        other.roundTrip(groups);
        beside.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiting.join();
    std::printf(
        "  %s: GetGrupFili beside it p99 %.2f ms, worst %.2f ms over %zu calls; the blocked calls "
        "ended after %.2f / %.2f / %.2f s (bound 2 s): %s\n",
        what, percentile(beside, 0.99), *std::max_element(beside.begin(), beside.end()),
        beside.size(), waits[0], waits[1], waits[2],
        failure.isEmpty() ? "answered without an error" : qUtf8Printable(failure));
}

bool exec(QSqlDatabase& db, const QString& statement, const QVariantList& values = {}) {
    QSqlQuery query(db);
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(statement);  // BEGIN and the like cannot be prepared everywhere
    } else {
        query.prepare(statement);
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        done = query.exec();
    }
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(statement),
                     qUtf8Printable(query.lastError().text()));
        return false;
    }
    return true;
}

// Another program holds a list's row lock, then the table a new list needs, while a client's
// calls wait for them: another client's GetGrupFili meanwhile, against the same call alone.
void lockWait(LockTarget& target) {
    QProcess server;
    const quint16 port = bench::startServer(server, target.serverArguments);
    if (port == 0) {
        throw std::runtime_error("the server did not start");
    }
    std::printf("%s, the server's default workers:\n", target.engine);
    std::atomic<bool> stop{true};
    const std::vector<double> alone =
        trivialCalls(port, stop, 1000, request(2, QStringLiteral("GetGrupFili"), {}));
    std::printf("  GetGrupFili alone: p99 %.2f ms, worst %.2f ms over %zu calls\n",
                percentile(alone, 0.99), *std::max_element(alone.begin(), alone.end()),
                alone.size());
    const QByteArray newList = request(1, QStringLiteral("InsFiliServLista"), target.newList);
    if (target.rowLocks) {
        bench::LineClient maker(port);
        QString why;
        const auto made =
            protocol::decodeAnswer(QByteArray::fromStdString(maker.roundTrip(newList)), &why);
        if (!made || made->isError) {
            throw std::runtime_error("cannot make a list");
        }
        const qint64 number = made->value.toString().toLongLong();
        if (!target.holder.transaction() ||
            !exec(target.holder,
                  QStringLiteral("UPDATE SELLISTA SET CDOPERADOR = CDOPERADOR WHERE NRLISTA = ?"),
                  {number})) {
            throw std::runtime_error("cannot lock the list's row");
        }
        measureBeside(port, request(1, QStringLiteral("ProDelLista"), {QString::number(number)}),
                      "ProDelLista waiting for the list's row lock");
        target.holder.rollback();
    }
    TableReservation reservation;
    const bool reserveTable = target.holdTable.isEmpty();
    if (reserveTable) {
        const QString why = reservation.hold(target.holder, QStringLiteral("SELLISTA"));
        if (!why.isEmpty()) {
            throw std::runtime_error(("cannot reserve SELLISTA: " + why).toStdString());
        }
    } else {
        for (const QString& statement : target.holdTable) {
            if (!exec(target.holder, statement)) {
                throw std::runtime_error("cannot lock SELLISTA");
            }
        }
    }
    measureBeside(port, newList,
                  reserveTable ? "InsFiliServLista waiting for SELLISTA reserved"
                               : "InsFiliServLista waiting for the table lock");
    if (reserveTable) {
        reservation.release();
    } else {
        exec(target.holder, QStringLiteral("ROLLBACK"));
    }
    server.terminate();
    server.waitForFinished(20000);
}

// The other program's connection; throws when it cannot open.
QSqlDatabase openHolder(const char* driver, const QString& name, const QString& host, int port,
                        const QString& user, const QString& password) {
    QSqlDatabase db =
        QSqlDatabase::addDatabase(QLatin1String(driver), QStringLiteral("on-") + name);
    db.setDatabaseName(name);
    db.setHostName(host);
    if (port != 0) {
        db.setPort(port);
    }
    if (!db.open(user, password)) {
        throw std::runtime_error(
            ("cannot open " + name + ": " + db.lastError().text()).toStdString());
    }
    return db;
}

const QStringList kDemoList{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("BENCH"),
                            QString()};

// PostgreSQL and Firebird from tests/support/with-test-databases.sh, when it started them.
std::vector<LockTarget> serverEngines() {
    std::vector<LockTarget> targets;
    if (const auto postgres = testsupport::testPostgres()) {
        const QString name =
            testsupport::createPostgresDatabase(*postgres, QStringLiteral("isolation"));
        LockTarget pg{
            "PostgreSQL",
            {QStringLiteral("--database"),
             QStringLiteral("postgresql://%1@%2:%3/%4")
                 .arg(postgres->user, postgres->host)
                 .arg(postgres->port)
                 .arg(name),
             QStringLiteral("--demo-data")},
            {},
            {QStringLiteral("BEGIN"), QStringLiteral("LOCK TABLE SELLISTA IN EXCLUSIVE MODE")},
            true,
            kDemoList};
        pg.holder =
            openHolder("QPSQL", name, postgres->host, postgres->port, postgres->user, QString());
        targets.push_back(pg);
    }
    if (const auto firebird = testsupport::testFirebird()) {
        const QString path =
            testsupport::createFirebirdDatabase(*firebird, QStringLiteral("isolation"));
        const QString password = qEnvironmentVariable(firebird->passwordVariable.toUtf8());
        qputenv("PLA90100_SERVER_DB_PASSWORD", password.toUtf8());
        LockTarget fb{"Firebird",
                      {QStringLiteral("--database"),
                       QStringLiteral("firebird://%1@%2:%3/%4")
                           .arg(firebird->user, firebird->host)
                           .arg(firebird->port)
                           .arg(path),
                       QStringLiteral("--demo-data")},
                      {},
                      {},
                      true,
                      kDemoList};
        fb.holder =
            openHolder("QIBASE", path, firebird->host, firebird->port, firebird->user, password);
        targets.push_back(fb);
    }
    return targets;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("isolation.sqlite"));
    fillDatabase(file, 1'000'000);
    budget(file);
    // Another program's connection to the SQLite file holds its write lock (there is no row
    // lock); the list is of one branch of the file's group, so the call's time is its wait.
    LockTarget sqlite{
        "SQLite",
        {QStringLiteral("--database"), QStringLiteral("sqlite:") + file},
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock")),
        {QStringLiteral("BEGIN IMMEDIATE")},
        false,
        {QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("BENCH"), kGroup}};
    sqlite.holder.setDatabaseName(file);
    sqlite.holder.open();
    lockWait(sqlite);
    for (LockTarget& target : serverEngines()) {
        lockWait(target);
    }
    return 0;
}
