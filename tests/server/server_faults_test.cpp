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
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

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
    // Part of the reason a call that waited for that lock fails with: the engine's own, or the
    // server's where the engine gives none (a wait for a reserved table ends only when the server
    // closes the connection).
    QString lockReason;
    // Run on the test's own connection in a transaction of its own: locks the row of the list
    // whose number is bound; empty: the engine has no row lock (a file database).
    QString lockListRow;
    // Run on another connection: how many statements of other connections wait for a lock now,
    // those that start with the bound text where the engine shows the text the client sent; empty:
    // no other connection can see a wait (a file database).
    QString waitingForLocks;
};

const EngineFaults& faultsOf(sql::Engine engine) {
    static const EngineFaults rows[] = {
        {sql::Engine::SQLite,
         {},
         {QStringLiteral("BEGIN IMMEDIATE")},
         {},
         QStringLiteral("database is locked"),
         {},
         {}},
        {sql::Engine::PostgreSQL,
         {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid()")},
         {QStringLiteral("BEGIN"), QStringLiteral("LOCK TABLE SELLISTA IN EXCLUSIVE MODE")},
         {},
         QStringLiteral("lock timeout"),
         QStringLiteral("UPDATE SELLISTA SET CDOPERADOR = CDOPERADOR WHERE NRLISTA = ?"),
         // The driver runs prepared statements by name: the text is not the client's.
         QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND wait_event_type = 'Lock'")},
        {sql::Engine::Firebird,
         {QStringLiteral("DELETE FROM MON$ATTACHMENTS "
                         "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")},
         {},
         QStringLiteral("SELLISTA"),
         QStringLiteral("has reserved the table"),
         QStringLiteral("UPDATE SELLISTA SET CDOPERADOR = CDOPERADOR WHERE NRLISTA = ?"),
         QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                        "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                        "AND MON$SQL_TEXT STARTING WITH ?")},
    };
    for (const EngineFaults& row : rows) {
        if (row.engine == engine) {
            return row;
        }
    }
    throw std::logic_error("an engine without a row in the fault table");
}

const QStringList kNewList{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                           QString()};

// A lock wait no test outlasts: the wait ends when the test releases the lock, not by the clock.
const QStringList kWaitUntilReleased{QStringLiteral("--lock-wait"), QStringLiteral("600000")};

// A connection of the test's own, outside any transaction, that counts the statements waiting for
// a lock (each count a statement of its own, so the engine's monitoring is read afresh).
class LockMonitor {
public:
    LockMonitor(const QSqlDatabase& db, QString waitingForLocks)
        : m_query(std::move(waitingForLocks)),
          m_db(QSqlDatabase::cloneDatabase(db, QStringLiteral("lock-monitor"))) {
        // The password is not kept by the connection once used.
        m_opened = m_query.isEmpty() ||
                   m_db.open(db.userName(), qEnvironmentVariable("PLA90100_TEST_FB_PASSWORD"));
    }
    ~LockMonitor() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lock-monitor"));
    }
    LockMonitor(const LockMonitor&) = delete;
    LockMonitor& operator=(const LockMonitor&) = delete;

    bool opened() const { return m_opened; }
    QString error() const { return m_db.lastError().text(); }
    // False when the engine shows no waits to another connection.
    bool seesWaits() const { return !m_query.isEmpty(); }
    // How many statements starting with `statement` wait for a lock; -1 when it cannot tell.
    int waiting(const QString& statement) {
        QSqlQuery query(m_db);
        if (!query.prepare(m_query)) {
            return -1;
        }
        if (m_query.contains(QLatin1Char('?'))) {
            query.addBindValue(statement);
        }
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
    // Waits until a statement starting with `statement` waits for a lock.
    bool waitForWaiting(const QString& statement) {
        return QTest::qWaitFor([&] { return waiting(statement) >= 1; }, 20000);
    }

private:
    QString m_query;
    QSqlDatabase m_db;
    bool m_opened = false;
};

class ServerFaults : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, m_db));
        if (IsSkipped()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(startServer({}));
    }
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->stop(), 0) << m_server->errors().toStdString();
        }
    }

    // (Re)starts the server with `extra` arguments, and connects the client.
    void startServer(const QStringList& extra) {
        if (m_server) {
            EXPECT_EQ(m_server->stop(), 0) << m_server->errors().toStdString();
        }
        m_server = std::make_unique<ServerProcess>();
        ASSERT_TRUE(m_server->start(m_db.serverArguments(extra), m_db.serverEnvironment()))
            << m_server->errors().toStdString();
        m_client = std::make_unique<RawClient>();
        ASSERT_TRUE(m_client->connectTo(m_server->port()));
    }

    void holdListLock() {
        const EngineFaults& faults = faultsOf(GetParam().engine);
        if (!faults.reserveTable.isEmpty()) {
            const QString why = m_reservation.hold(m_db.db(), faults.reserveTable);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            return;
        }
        ASSERT_NO_FATAL_FAILURE(runAll(faults.holdListLock));
    }
    void releaseListLock() {
        if (!faultsOf(GetParam().engine).reserveTable.isEmpty()) {
            ASSERT_TRUE(m_reservation.release());
            return;
        }
        ASSERT_TRUE(m_db.db().rollback()) << m_db.db().lastError().text().toStdString();
    }
    void runAll(const QStringList& statements) {
        for (const QString& statement : statements) {
            QSqlQuery query(m_db.db());
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
    }
    int lists() {
        QSqlQuery query(m_db.db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")) && query.next())
            << query.lastError().text().toStdString();
        return query.value(0).toInt();
    }

    testsupport::EngineDatabase m_db;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<RawClient> m_client;
    TableReservation m_reservation;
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
        const auto before = m_client->call(QStringLiteral("GetGrupFili"), {});
        ASSERT_TRUE(before && !before->isError);
        ASSERT_NO_FATAL_FAILURE(runAll(faults.dropConnections));
        const auto after = m_client->call(step.method, step.params);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->isError) << after->errorMessage.toStdString();
    }
    EXPECT_EQ(lists(), 1);
}

// Another program holds the lock a new list needs: the server ends the wait itself (the answer
// comes while the lock is still held), with the engine's reason, and stores nothing; once the
// lock is gone the same call stores its list.
TEST_P(ServerFaults, ALockHeldByAnotherProgramEndsTheCallWithTheEnginesReason) {
    ASSERT_NO_FATAL_FAILURE(holdListLock());
    const auto answer = m_client->call(QStringLiteral("InsFiliServLista"), kNewList);
    ASSERT_NO_FATAL_FAILURE(releaseListLock());
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->isError);
    EXPECT_TRUE(
        answer->errorMessage.contains(faultsOf(GetParam().engine).lockReason, Qt::CaseInsensitive))
        << answer->errorMessage.toStdString();
    EXPECT_EQ(lists(), 0);

    const auto released = m_client->call(QStringLiteral("InsFiliServLista"), kNewList);
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->isError) << released->errorMessage.toStdString();
    EXPECT_EQ(lists(), 1);
}

// A client that leaves while its new list waits for a lock another connection holds: once the
// lock is released the write goes on, and is rolled back instead of committed. The client that
// stays, with the same steps, stores its list.
TEST_P(ServerFaults, AListWhoseClientLeftWhileItWaitedForALockIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(startServer(kWaitUntilReleased));
    LockMonitor monitor(m_db.db(), faultsOf(GetParam().engine).waitingForLocks);
    ASSERT_TRUE(monitor.opened()) << monitor.error().toStdString();
    const QByteArray request = protocol::encodeRequest(
        {1, servertest::kModule + QStringLiteral("InsFiliServLista"), kNewList, {}});
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the client leaves" : "the client stays");
        const qsizetype logged = m_server->errors().count(QStringLiteral("InsFiliServLista "));
        ASSERT_NO_FATAL_FAILURE(holdListLock());
        auto client = std::make_unique<RawClient>();
        ASSERT_TRUE(client->connectTo(m_server->port()));
        client->sendAll(request);
        // Where another connection sees the wait, the client leaves only once the write waits;
        // on SQLite it may leave before, which must end the same way.
        if (monitor.seesWaits()) {
            ASSERT_TRUE(monitor.waitForWaiting(QStringLiteral("INSERT INTO SELLISTA ")))
                << "the write never waited for the lock";
        }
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
            [&] { return m_server->errors().count(QStringLiteral("InsFiliServLista ")) > logged; },
            20000));
        EXPECT_EQ(lists(), leaves ? 0 : 1) << m_server->errors().toStdString();
    }
}

// A call that waits for a lock holds up only itself: other clients' calls are answered while
// the lock is still held and the first call still waits, with two workers and as many clients
// beside the waiting one. The lock is a row's, or the whole table's.
TEST_P(ServerFaults, ACallWaitingForALockHoldsUpNoOtherClient) {
    const EngineFaults& faults = faultsOf(GetParam().engine);
    if (faults.waitingForLocks.isEmpty()) {
        GTEST_SKIP() << "a file database shows no other connection's wait";
    }
    ASSERT_NO_FATAL_FAILURE(startServer(
        kWaitUntilReleased + QStringList{QStringLiteral("--workers"), QStringLiteral("2")}));
    LockMonitor monitor(m_db.db(), faults.waitingForLocks);
    ASSERT_TRUE(monitor.opened()) << monitor.error().toStdString();
    for (const bool wholeTable : {false, true}) {
        SCOPED_TRACE(wholeTable ? "a table" : "a row");
        const auto made = m_client->call(QStringLiteral("InsFiliServLista"), kNewList);
        ASSERT_TRUE(made && !made->isError);
        const QString number = made->value.toString();
        QString waits;
        QByteArray request;
        if (wholeTable) {
            ASSERT_NO_FATAL_FAILURE(holdListLock());
            waits = QStringLiteral("INSERT INTO SELLISTA ");
            request = protocol::encodeRequest(
                {1, servertest::kModule + QStringLiteral("InsFiliServLista"), kNewList, {}});
        } else {
            ASSERT_TRUE(m_db.db().transaction());
            QSqlQuery lock(m_db.db());
            ASSERT_TRUE(lock.prepare(faults.lockListRow));
            lock.addBindValue(number.toLongLong());
            ASSERT_TRUE(lock.exec()) << lock.lastError().text().toStdString();
            waits = QStringLiteral("DELETE FROM SELLISTA ");
            request = protocol::encodeRequest(
                {1, servertest::kModule + QStringLiteral("ProDelLista"), {number}, {}});
        }
        RawClient blocked;
        ASSERT_TRUE(blocked.connectTo(m_server->port()));
        blocked.sendAll(request);
        ASSERT_TRUE(monitor.waitForWaiting(waits)) << "the call never waited for the lock";
        RawClient first;
        ASSERT_TRUE(first.connectTo(m_server->port()));
        RawClient other;
        ASSERT_TRUE(other.connectTo(m_server->port()));
        const auto firstAnswered = first.call(QStringLiteral("getFilial"), {QString()});
        const auto answered = other.call(QStringLiteral("GetGrupFili"), {});
        // Nothing but the release ends the wait: it still waits.
        const int stillWaiting = monitor.waiting(waits);
        if (wholeTable) {
            ASSERT_NO_FATAL_FAILURE(releaseListLock());
        } else {
            ASSERT_TRUE(m_db.db().rollback());
        }
        ASSERT_TRUE(firstAnswered);
        EXPECT_FALSE(firstAnswered->isError) << firstAnswered->errorMessage.toStdString();
        ASSERT_TRUE(answered);
        EXPECT_FALSE(answered->isError) << answered->errorMessage.toStdString();
        EXPECT_EQ(stillWaiting, 1);
        // Once the lock is gone the waiting call goes on: the list deleted, or a new one made.
        const auto line = blocked.readLine();
        ASSERT_TRUE(line);
        QString why;
        const auto done = protocol::decodeAnswer(*line, &why);
        ASSERT_TRUE(done) << why.toStdString();
        EXPECT_FALSE(done->isError) << done->errorMessage.toStdString();
    }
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
        if (bins.isEmpty() || !m_dir.isValid()) {
            *why = QStringLiteral("no PostgreSQL installed");
            return false;
        }
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(bins.last());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        if (::geteuid() == 0 &&
            !run(QStringLiteral("chown"), {QStringLiteral("postgres"), m_dir.path()}, why, false)) {
            return false;
        }
        return run(m_bin + QStringLiteral("initdb"),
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
        if (m_port != 0 && QFile::exists(data() + QStringLiteral("/postmaster.pid"))) {
            run(m_bin + QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                 QStringLiteral("-w"), QStringLiteral("stop")},
                &ignored);
        }
    }
    QString address() const override {
        return QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(m_port);
    }

private:
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }
    bool control(const QString& action, QString* why) {
        return run(m_bin + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                    m_dir.filePath(QStringLiteral("log")), QStringLiteral("-w"),
                    QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-o"),
                    QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                        .arg(m_port)
                        .arg(m_dir.path()),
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

    QTemporaryDir m_dir;
    QString m_bin;
    quint16 m_port = 0;
};

// A Firebird server of the test's own, through the script the test run starts its own with.
class OwnFirebird : public OwnDatabaseServer {
public:
    bool start(QString* why) override {
        if (!m_dir.isValid()) {
            *why = QStringLiteral("cannot create a temporary folder");
            return false;
        }
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther);
        if (!control(QStringLiteral("start"), why)) {
            return false;
        }
        m_started = true;
        const auto read = [this](const char* name) {
            QFile file(m_dir.filePath(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                                  : QString();
        };
        m_password = read("password");
        const int port = read("port").toInt();
        qputenv(kPasswordVariable, m_password.toUtf8());
        const QString file = testsupport::createFirebirdDatabase(
            {QStringLiteral("127.0.0.1"), port, QStringLiteral("SYSDBA"),
             QString::fromLatin1(kPasswordVariable), m_dir.filePath(QStringLiteral("data"))},
            QStringLiteral("restart"));
        m_address = QStringLiteral("firebird://SYSDBA@127.0.0.1:%1/%2").arg(port).arg(file);
        return true;
    }
    bool restart(QString* why) override {
        return control(QStringLiteral("stop"), why) && control(QStringLiteral("start"), why);
    }
    ~OwnFirebird() override {
        QString ignored;
        if (m_started) {
            control(QStringLiteral("stop"), &ignored);
        }
    }
    QString address() const override { return m_address; }
    QProcessEnvironment environment() const override {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLA90100_SERVER_DB_PASSWORD"), m_password);
        return environment;
    }

private:
    static constexpr const char* kPasswordVariable = "PLA90100_OWN_FIREBIRD_PASSWORD";

    bool control(const QString& action, QString* why) const {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/support/firebird-server.sh"),
                     {action, m_dir.path()});
        if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit ||
            script.exitCode() != 0) {
            *why = script.exitCode() == 3 ? QStringLiteral("no Firebird installed")
                                          : QStringLiteral("firebird-server.sh %1: %2")
                                                .arg(action, QString::fromUtf8(script.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_password;
    QString m_address;
    bool m_started = false;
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
