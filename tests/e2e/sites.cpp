#include "sites.h"

#include "demo.h"
#include "sql/dbsetup.h"
#include "support/test_databases.h"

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

const char* engineName(Engine engine) {
    return engine == Engine::PostgreSQL ? "PostgreSQL" : "SQLite";
}

Site::Site() : m_connection(QStringLiteral("e2e-") + QUuid::createUuid().toString()) {
    if (!m_dir.isValid()) {
        fail(QStringLiteral("cannot create a temporary folder"));
    }
}

Site::~Site() {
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
    qputenv("PLA90100_DEMO_DIR", site->m_dir.filePath(QStringLiteral("demo")).toLocal8Bit());
    site->m_demo = std::make_unique<demo::DemoSession>();
    site->m_configFile = site->m_demo->configFile();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), site->m_connection);
    db.setDatabaseName(site->m_demo->databaseFile());
    return site;
}

std::unique_ptr<Site> Site::postgres(const testsupport::PostgresServer& pg) {
    std::unique_ptr<Site> site(new Site());
    const QString name = testsupport::createPostgresDatabase(pg, QStringLiteral("e2e"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), site->m_connection);
    db.setHostName(pg.host);
    db.setPort(pg.port);
    db.setUserName(pg.user);
    db.setDatabaseName(name);
    if (!db.open()) {
        fail(QStringLiteral("cannot open %1: %2").arg(name, db.lastError().text()));
    }
    sql::apply(db, QString(), true);

    site->m_server = std::make_unique<QProcess>();
    const int port = demo::startServer(
        *site->m_server,
        QStringLiteral("postgresql://%1@%2:%3/%4").arg(pg.user, pg.host).arg(pg.port).arg(name),
        site->m_dir.filePath(QStringLiteral("server.log")));
    site->m_configFile = site->m_dir.filePath(QStringLiteral("pla90100.ini"));
    demo::writeSettings(site->m_configFile, port,
                        {QStringLiteral("QPSQL"), name, pg.host, pg.port, pg.user});
    return site;
}

QStringList Site::rows(const QString& sql) const {
    QStringList rows;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    EXPECT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            values << query.value(i).toString();
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace e2e
