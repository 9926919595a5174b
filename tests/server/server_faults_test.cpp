// Database faults under the real pla90100-server: connections the database drops (as it does
// when it restarts) and locks held longer than a client waits for its answer.
#include "serverprocess.h"

#include "support/engines.h"
#include "support/qt_printers.h"
#include "support/test_databases.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>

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
};

const EngineFaults& faultsOf(sql::Engine engine) {
    static const EngineFaults rows[] = {
        {sql::Engine::SQLite, {}, {QStringLiteral("BEGIN IMMEDIATE")}},
        {sql::Engine::PostgreSQL,
         {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid()")},
         {QStringLiteral("BEGIN"), QStringLiteral("LOCK TABLE SELLISTA IN EXCLUSIVE MODE")}},
        // Qt's Firebird driver waits for a lock as long as it is held: no bounded wait to test.
        {sql::Engine::Firebird,
         {QStringLiteral("DELETE FROM MON$ATTACHMENTS "
                         "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")},
         {}},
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
        ASSERT_TRUE(server_.start(
            {QStringLiteral("--database"), db_.serverAddress, QStringLiteral("--demo-data")},
            db_.serverEnvironment()))
            << server_.errors().toStdString();
        started_ = true;
        ASSERT_TRUE(client_.connectTo(server_.port()));
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(server_.stop(), 0) << server_.errors().toStdString();
        }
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
    const EngineFaults& faults = faultsOf(GetParam().engine);
    if (faults.holdListLock.isEmpty()) {
        GTEST_SKIP() << "the engine's driver gives no bounded lock wait";
    }
    ASSERT_NO_FATAL_FAILURE(runAll(faults.holdListLock));
    QElapsedTimer waited;
    waited.start();
    const auto answer = client_.call(QStringLiteral("InsFiliServLista"), kNewList);
    const qint64 elapsed = waited.elapsed();
    ASSERT_TRUE(db_.db().rollback()) << db_.db().lastError().text().toStdString();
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
    const EngineFaults& faults = faultsOf(GetParam().engine);
    if (faults.holdListLock.isEmpty()) {
        GTEST_SKIP() << "the engine's driver gives no bounded lock wait";
    }
    const QByteArray request = protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("InsFiliServLista"), kNewList, {}});
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the client leaves" : "the client stays");
        const qsizetype logged = server_.errors().count(QStringLiteral("InsFiliServLista "));
        ASSERT_NO_FATAL_FAILURE(runAll(faults.holdListLock));
        auto client = std::make_unique<RawClient>();
        ASSERT_TRUE(client->connectTo(server_.port()));
        client->sendAll(request);
        // Far less than the server's own wait for the lock: the write is still waiting.
        QThread::msleep(300);
        if (leaves) {
            client.reset();
            QThread::msleep(100);
        }
        ASSERT_TRUE(db_.db().rollback()) << db_.db().lastError().text().toStdString();
        if (!leaves) {
            const auto answer = client->readLine();
            ASSERT_TRUE(answer);
        }
        // The request's log line is written once the call has ended.
        QElapsedTimer waited;
        waited.start();
        while (server_.errors().count(QStringLiteral("InsFiliServLista ")) == logged &&
               waited.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        EXPECT_EQ(lists(), leaves ? 0 : 1) << server_.errors().toStdString();
    }
}

// A PostgreSQL server of the test's own, so that restarting it disturbs no other test.
class OwnPostgres {
public:
    // Empty when it could not be started (no PostgreSQL installed: the reason in `why`).
    bool start(QString* why) {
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
    bool restart(QString* why) { return control(QStringLiteral("restart"), why); }
    ~OwnPostgres() {
        QString ignored;
        if (port_ != 0 && QFile::exists(data() + QStringLiteral("/postmaster.pid"))) {
            run(bin_ + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")},
                &ignored);
        }
    }
    QString address() const {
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

// The database server itself restarted under a running application server: requests while it is
// down are answered with its reason, and the first one after it is back succeeds.
TEST(ServerFaults, PostgreSQLRestartedUnderTheServer) {
    OwnPostgres postgres;
    QString why;
    if (!postgres.start(&why)) {
        if (testsupport::databasesRequired()) {
            FAIL() << why.toStdString();
        }
        GTEST_SKIP() << why.toStdString();
    }
    ServerProcess server;
    ASSERT_TRUE(server.start(
        {QStringLiteral("--database"), postgres.address(), QStringLiteral("--demo-data")}))
        << server.errors().toStdString();
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    const auto before = client.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(before && !before->isError);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(postgres.restart(&why)) << why.toStdString();
        const auto after = client.call(
            restart == 0 ? QStringLiteral("GetGrupFili") : QStringLiteral("InsFiliServLista"),
            restart == 0 ? QStringList{} : kNewList);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->isError) << after->errorMessage.toStdString();
    }
    EXPECT_EQ(server.stop(), 0) << server.errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerFaults, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

}  // namespace
