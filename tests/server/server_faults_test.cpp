// Database faults under the real pla90100-server: connections the database drops (as it does
// when it restarts) and locks held longer than a client waits for its answer.
#include "support/serverprocess.h"
#include "tablereservation.h"

#include "support/engines.h"
#include "support/qt_printers.h"
#include "support/test_databases.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

using servertest::RawClient;
using servertest::ServerProcess;
using testsupport::TestEngine;

// How each engine is made to fail under the server; an empty list: the fault does not exist there.
struct EngineFaults {
    sql::Engine engine;
    // Run on the test's own connection: ends every other connection to the database, as a
    // restart of the database server does.
    QStringList dropConnections;
    // Run on the test's own connection: holds the lock a new list needs until rolled back.
    QStringList holdListLock;
    // Or the table a transaction of the test's own reserves for protected write, which holds
    // the same lock on an engine with no statement for it.
    QString reserveTable;
    // Why the server cannot end the wait for that lock before the client's timeout; empty: it can.
    const char* unboundedWait;
    // Run on the test's own connection in a transaction of its own: locks the row of the list
    // whose number is bound; empty: the engine has no row lock (a file database).
    QString lockListRow;
    // Run on another connection: how many statements wait for a lock now.
    QString waitingForLocks;
};

const EngineFaults& faultsOf(sql::Engine engine) {
    static const EngineFaults rows[] = {
        {sql::Engine::SQLite, {}, {QStringLiteral("BEGIN IMMEDIATE")}, {}, "", {}, {}},
        {sql::Engine::PostgreSQL,
         {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid()")},
         {QStringLiteral("BEGIN"), QStringLiteral("LOCK TABLE SELLISTA IN EXCLUSIVE MODE")},
         {},
         "",
         QStringLiteral("UPDATE SELLISTA SET CDOPERADOR = CDOPERADOR WHERE NRLISTA = ?"),
         QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND wait_event_type = 'Lock'")},
        {sql::Engine::Firebird,
         {QStringLiteral("DELETE FROM MON$ATTACHMENTS "
                         "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")},
         {},
         QStringLiteral("SELLISTA"),
         // A cancel does not end a wait for a reserved table: the store closes the connection.
         "",
         QStringLiteral("UPDATE SELLISTA SET CDOPERADOR = CDOPERADOR WHERE NRLISTA = ?"),
         QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                        "AND MON$SQL_TEXT CONTAINING 'DELETE FROM SELLISTA '")},
    };
    for (const EngineFaults& row : rows) {
        if (row.engine == engine) {
            return row;
        }
    }
    throw std::logic_error("an engine without a row in the fault table");
}

// The client's call timeout when its settings name none ([Link] CallTimeoutMs).
constexpr qint64 kClientCallTimeoutMs = 5000;

const QStringList kNewList{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                           QString()};

class ServerFaults : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db_));
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(server_.start(db_.serverArguments(), db_.serverEnvironment()))
            << server_.errors().toStdString();
        started_ = true;
        ASSERT_TRUE(client_.connectTo(server_.port()));
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(server_.stop(), 0) << server_.errors().toStdString();
        }
    }

    void holdListLock() {
        const EngineFaults& faults = faultsOf(GetParam().engine);
        if (!faults.reserveTable.isEmpty()) {
            const QString why = reservation_.hold(db_.db(), faults.reserveTable);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            return;
        }
        ASSERT_NO_FATAL_FAILURE(runAll(faults.holdListLock));
    }
    void releaseListLock() {
        if (!faultsOf(GetParam().engine).reserveTable.isEmpty()) {
            ASSERT_TRUE(reservation_.release());
            return;
        }
        ASSERT_TRUE(db_.db().rollback()) << db_.db().lastError().text().toStdString();
    }
    void runAll(const QStringList& statements) {
        for (const QString& statement : statements) {
            QSqlQuery query(db_.db());
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
    }
    int lists() {
        QSqlQuery query(db_.db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")) && query.next())
            << query.lastError().text().toStdString();
        return query.value(0).toInt();
    }

    testsupport::EngineDatabase db_;
    ServerProcess server_;
    RawClient client_;
    bool started_ = false;
    TableReservation reservation_;
};

TEST_P(ServerFaults, TheFirstRequestAfterTheDatabaseDroppedTheConnectionSucceeds) {
    const EngineFaults& faults = faultsOf(GetParam().engine);
    if (faults.dropConnections.isEmpty()) {
        GTEST_SKIP() << "a file database has no connection to drop";
    }
    struct Step {
        QString method;
        QStringList params;
    };
    const Step steps[] = {
        {QStringLiteral("GetGrupFili"), {}},
        {QStringLiteral("getFilial"), {QStringLiteral("0000000001")}},
        {QStringLiteral("InsFiliServLista"), kNewList},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.method.toStdString());
        const auto before = client_.call(QStringLiteral("GetGrupFili"), {});
        ASSERT_TRUE(before && !before->isError);
        ASSERT_NO_FATAL_FAILURE(runAll(faults.dropConnections));
        const auto after = client_.call(step.method, step.params);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->isError) << after->errorMessage.toStdString();
    }
    EXPECT_EQ(lists(), 1);
}

TEST_P(ServerFaults, ALockHeldPastTheClientsTimeoutGetsAnAnswerAndStoresNothing) {
    if (const char* why = faultsOf(GetParam().engine).unboundedWait; *why != '\0') {
        GTEST_SKIP() << why;
    }
    ASSERT_NO_FATAL_FAILURE(holdListLock());
    QElapsedTimer waited;
    waited.start();
    const auto answer = client_.call(QStringLiteral("InsFiliServLista"), kNewList);
    const qint64 elapsed = waited.elapsed();
    ASSERT_NO_FATAL_FAILURE(releaseListLock());
    ASSERT_TRUE(answer);
    EXPECT_LT(elapsed, kClientCallTimeoutMs);
    ASSERT_TRUE(answer->isError);
    // The engine's reason, not an empty one.
    EXPECT_TRUE(answer->errorMessage.contains(QStringLiteral("lock"), Qt::CaseInsensitive))
        << answer->errorMessage.toStdString();
    EXPECT_EQ(lists(), 0);

    const auto released = client_.call(QStringLiteral("InsFiliServLista"), kNewList);
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->isError) << released->errorMessage.toStdString();
    EXPECT_EQ(lists(), 1);
}

// A client that leaves while its new list waits for a lock another connection holds: once the
// lock is released the write goes on, and is rolled back instead of committed. The client that
// stays shows the same timing stores its list.
TEST_P(ServerFaults, AListWhoseClientLeftWhileItWaitedForALockIsNotStored) {
    const QByteArray request = protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("InsFiliServLista"), kNewList, {}});
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the client leaves" : "the client stays");
        const qsizetype logged = server_.errors().count(QStringLiteral("InsFiliServLista "));
        ASSERT_NO_FATAL_FAILURE(holdListLock());
        auto client = std::make_unique<RawClient>();
        ASSERT_TRUE(client->connectTo(server_.port()));
        client->sendAll(request);
        // Far less than the server's own wait for the lock: the write is still waiting.
        QThread::msleep(300);
        if (leaves) {
            // Closed on loopback, the client's end is in the server's socket at once.
            client.reset();
        }
        ASSERT_NO_FATAL_FAILURE(releaseListLock());
        if (!leaves) {
            const auto answer = client->readLine();
            ASSERT_TRUE(answer);
        }
        // The request's log line is written once the call has ended.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return server_.errors().count(QStringLiteral("InsFiliServLista ")) > logged; },
            20000));
        EXPECT_EQ(lists(), leaves ? 0 : 1) << server_.errors().toStdString();
    }
}

// A call that waits for a row lock holds up only itself: other clients' calls are answered while
// the lock is still held and the first call still waits, with two workers and as many clients
// beside the waiting one.
TEST_P(ServerFaults, ACallWaitingForARowLockHoldsUpNoOtherClient) {
    const EngineFaults& faults = faultsOf(GetParam().engine);
    if (faults.lockListRow.isEmpty()) {
        GTEST_SKIP() << "a file database has no row lock";
    }
    EXPECT_EQ(server_.stop(), 0);
    ServerProcess server;
    ASSERT_TRUE(
        server.start(db_.serverArguments({QStringLiteral("--workers"), QStringLiteral("2")}),
                     db_.serverEnvironment()))
        << server.errors().toStdString();
    RawClient maker;
    ASSERT_TRUE(maker.connectTo(server.port()));
    const auto made = maker.call(QStringLiteral("InsFiliServLista"), kNewList);
    ASSERT_TRUE(made && !made->isError);
    const QString number = made->value.toString();

    QSqlDatabase monitor = QSqlDatabase::cloneDatabase(db_.db(), QStringLiteral("lock-monitor"));
    // The password is not kept by the connection once used.
    ASSERT_TRUE(
        monitor.open(db_.db().userName(), qEnvironmentVariable("PLA90100_TEST_FB_PASSWORD")))
        << monitor.lastError().text().toStdString();
    const auto waiting = [&monitor, &faults] {
        QSqlQuery query(monitor);
        return query.exec(faults.waitingForLocks) && query.next() ? query.value(0).toInt() : -1;
    };
    ASSERT_TRUE(db_.db().transaction());
    QSqlQuery lock(db_.db());
    ASSERT_TRUE(lock.prepare(faults.lockListRow));
    lock.addBindValue(number.toLongLong());
    ASSERT_TRUE(lock.exec()) << lock.lastError().text().toStdString();

    RawClient blocked;
    ASSERT_TRUE(blocked.connectTo(server.port()));
    blocked.sendAll(protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("ProDelLista"), {number}, {}}));
    ASSERT_TRUE(QTest::qWaitFor([&waiting] { return waiting() >= 1; }, 10000))
        << "the call never waited for the lock";
    RawClient first;
    ASSERT_TRUE(first.connectTo(server.port()));
    RawClient other;
    ASSERT_TRUE(other.connectTo(server.port()));
    const auto firstAnswered = first.call(QStringLiteral("getFilial"), {QString()});
    ASSERT_TRUE(firstAnswered);
    EXPECT_FALSE(firstAnswered->isError);
    const auto answered = other.call(QStringLiteral("GetGrupFili"), {});
    const int stillWaiting = waiting();
    ASSERT_TRUE(db_.db().rollback());
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->isError) << answered->errorMessage.toStdString();
    EXPECT_GE(stillWaiting, 1) << "the first call no longer waited when the other was answered";
    EXPECT_TRUE(blocked.readLine());  // deleted, or refused for the lock: it is answered
    monitor.close();
    monitor = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lock-monitor"));
    EXPECT_EQ(server.stop(), 0) << server.errors().toStdString();
    started_ = false;
}

// A database server of the test's own, so that restarting it disturbs no other test.
class OwnDatabaseServer {
public:
    virtual ~OwnDatabaseServer() = default;
    // False when it could not be started (the engine not installed: the reason in `why`).
    virtual bool start(QString* why) = 0;
    virtual bool restart(QString* why) = 0;
    // The server's --database and the environment it needs to log in.
    virtual QString address() const = 0;
    virtual QProcessEnvironment environment() const {
        return QProcessEnvironment::systemEnvironment();
    }
};

class OwnPostgres : public OwnDatabaseServer {
public:
    bool start(QString* why) override {
        const QStringList bins = QDir(QStringLiteral("/usr/lib/postgresql"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (bins.isEmpty() || !dir_.isValid()) {
            *why = QStringLiteral("no PostgreSQL installed");
            return false;
        }
        bin_ = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(bins.last());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        if (::geteuid() == 0 &&
            !run(QStringLiteral("chown"), {QStringLiteral("postgres"), dir_.path()}, why, false)) {
            return false;
        }
        return run(bin_ + QStringLiteral("initdb"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("postgres"),
                    QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                    QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                    QStringLiteral("-N")},
                   why) &&
               control(QStringLiteral("start"), why);
    }
    bool restart(QString* why) override { return control(QStringLiteral("restart"), why); }
    ~OwnPostgres() override {
        QString ignored;
        if (port_ != 0 && QFile::exists(data() + QStringLiteral("/postmaster.pid"))) {
            run(bin_ + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")},
                &ignored);
        }
    }
    QString address() const override {
        return QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(port_);
    }

private:
    QString data() const { return dir_.filePath(QStringLiteral("data")); }
    bool control(const QString& action, QString* why) {
        return run(bin_ + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                    dir_.filePath(QStringLiteral("log")), QStringLiteral("-w"),
                    QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-o"),
                    QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                        .arg(port_)
                        .arg(dir_.path()),
                    action},
                   why);
    }
    // As the postgres user when run as root: PostgreSQL refuses to run as root.
    bool run(const QString& program, const QStringList& arguments, QString* why,
             bool asPostgres = true) {
        QProcess process;
        if (asPostgres && ::geteuid() == 0) {
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                      QStringLiteral("--"), program} +
                              arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            *why =
                program + QStringLiteral(": ") +
                QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput());
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    QString bin_;
    quint16 port_ = 0;
};

// A Firebird server of the test's own, through the script the test run starts its own with.
class OwnFirebird : public OwnDatabaseServer {
public:
    bool start(QString* why) override {
        if (!dir_.isValid()) {
            *why = QStringLiteral("cannot create a temporary folder");
            return false;
        }
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
        if (!control(QStringLiteral("start"), why)) {
            return false;
        }
        started_ = true;
        const auto read = [this](const char* name) {
            QFile file(dir_.filePath(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                                  : QString();
        };
        password_ = read("password");
        const int port = read("port").toInt();
        qputenv(kPasswordVariable, password_.toUtf8());
        const QString file = testsupport::createFirebirdDatabase(
            {QStringLiteral("127.0.0.1"), port, QStringLiteral("SYSDBA"),
             QString::fromLatin1(kPasswordVariable), dir_.filePath(QStringLiteral("data"))},
            QStringLiteral("restart"));
        address_ = QStringLiteral("firebird://SYSDBA@127.0.0.1:%1/%2").arg(port).arg(file);
        return true;
    }
    bool restart(QString* why) override {
        return control(QStringLiteral("stop"), why) && control(QStringLiteral("start"), why);
    }
    ~OwnFirebird() override {
        QString ignored;
        if (started_) {
            control(QStringLiteral("stop"), &ignored);
        }
    }
    QString address() const override { return address_; }
    QProcessEnvironment environment() const override {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLA90100_SERVER_DB_PASSWORD"), password_);
        return environment;
    }

private:
    static constexpr const char* kPasswordVariable = "PLA90100_OWN_FIREBIRD_PASSWORD";

    bool control(const QString& action, QString* why) const {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/support/firebird-server.sh"),
                     {action, dir_.path()});
        if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit ||
            script.exitCode() != 0) {
            *why = script.exitCode() == 3 ? QStringLiteral("no Firebird installed")
                                          : QStringLiteral("firebird-server.sh %1: %2")
                                                .arg(action, QString::fromUtf8(script.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    QString password_;
    QString address_;
    bool started_ = false;
    TableReservation reservation_;
};

// The database server itself restarted under a running application server: the first request
// after it is back succeeds.
TEST(ServerFaults, DatabaseServerRestartedUnderTheServer) {
    struct Case {
        const char* engine;
        std::function<std::unique_ptr<OwnDatabaseServer>()> make;
    };
    const Case cases[] = {
        {"PostgreSQL", [] { return std::make_unique<OwnPostgres>(); }},
        {"Firebird", [] { return std::make_unique<OwnFirebird>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        const std::unique_ptr<OwnDatabaseServer> database = c.make();
        QString why;
        if (!database->start(&why)) {
            if (testsupport::databasesRequired()) {
                ADD_FAILURE() << why.toStdString();
            }
            continue;
        }
        ServerProcess server;
        ASSERT_TRUE(server.start(
            {QStringLiteral("--database"), database->address(), QStringLiteral("--demo-data")},
            database->environment()))
            << server.errors().toStdString();
        RawClient client;
        ASSERT_TRUE(client.connectTo(server.port()));
        const auto before = client.call(QStringLiteral("GetGrupFili"), {});
        ASSERT_TRUE(before && !before->isError);
        for (int restart = 0; restart < 2; ++restart) {
            SCOPED_TRACE(restart);
            ASSERT_TRUE(database->restart(&why)) << why.toStdString();
            const auto after = client.call(
                restart == 0 ? QStringLiteral("GetGrupFili") : QStringLiteral("InsFiliServLista"),
                restart == 0 ? QStringList{} : kNewList);
            ASSERT_TRUE(after);
            EXPECT_FALSE(after->isError) << after->errorMessage.toStdString();
        }
        EXPECT_EQ(server.stop(), 0) << server.errors().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerFaults, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

}  // namespace
