/*
 * Builds a test site in one of two ways, from a demo session on SQLite or from a database on an
 * engine's server with an application server started over it. Both ways record the settings file
 * for the caller. Queries go through the engine's database when there is one and otherwise through
 * a Qt connection named for this site. The destructor closes that connection and stops the server
 * before the members are destroyed.
 */
#include "sites.h"

#include "demo.h"
#include "sql/dbsetup.h"
#include "support/engines.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

namespace e2e {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

}  // namespace

// Qt keeps connections by name for the whole process, so the UUID keeps two sites from replacing
// each other's.
Site::Site() : m_connection(QStringLiteral("e2e-") + QUuid::createUuid().toString()) {
    if (!m_dir.isValid()) {
        fail(QStringLiteral("cannot create a temporary folder"));
    }
}

Site::~Site() {
    // The handle is a temporary that is gone before removeDatabase, which requires that no handle
    // remains. A server site never added the name, and both calls then do nothing.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
}

std::unique_ptr<Site> Site::demo() {
    std::unique_ptr<Site> site(new Site());
    // The session takes no folder argument, so the variable is set before it is built.
    qputenv("PLA90100_DEMO_DIR", site->m_dir.filePath(QStringLiteral("demo")).toLocal8Bit());
    site->m_demo = std::make_unique<demo::DemoSession>();
    site->m_configFile = site->m_demo->configFile();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), site->m_connection);
    db.setDatabaseName(site->m_demo->databaseFile());
    return site;
}

std::unique_ptr<Site> Site::onServer(const testsupport::TestEngine& engine) {
    std::unique_ptr<Site> site(new Site());
    site->m_database = std::make_unique<testsupport::EngineDatabase>();
    testsupport::EngineDatabase& database = *site->m_database;
    testsupport::makeDatabase(engine, {}, {}, database);
    // A skip or fatal failure inside makeDatabase returns from that function alone, so the test's
    // state is checked here before the database is used.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return nullptr;
    }
    sql::apply(database.db(), QString(), true);

    site->m_server = std::make_unique<QProcess>();
    site->m_server->setProcessEnvironment(database.serverEnvironment());
    const int port = demo::startServer(*site->m_server, database.serverAddress,
                                       site->m_dir.filePath(QStringLiteral("server.log")));
    site->m_configFile = site->m_dir.filePath(QStringLiteral("pla90100.ini"));
    const DatabaseSettings& s = database.settings;
    demo::writeSettings(site->m_configFile, port,
                        {s.driver, s.name, s.host, s.port, s.user, s.passwordVariable});
    return site;
}

QStringList Site::rows(const QString& sql) const {
    QStringList rows;
    // The demo connection was added without being opened; this lookup opens it on first use.
    QSqlDatabase db = m_database ? m_database->db() : QSqlDatabase::database(m_connection);
    EXPECT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            // NULL becomes an empty string: SELECT 1, NULL, 'a' gives "1||a".
            values << query.value(i).toString();
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace e2e
