#include "sites.h"

#include "dbsetup/dbsetup.h"
#include "demo.h"
#include "support/test_databases.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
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

// Starts pla90100-server on a free loopback port over `database`; returns the port it reports.
int startServer(QProcess& process, const QString& database, const QString& errorFile) {
    process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/pla90100-server"));
    process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--database"), database});
    process.setStandardErrorFile(errorFile);
    process.start();
    if (!process.waitForStarted(10000)) {
        fail(QStringLiteral("the application server did not start: ") + process.errorString());
    }
    static const QRegularExpression listening(QStringLiteral("listening on [^\\s:]+:(\\d+)"));
    QByteArray output;
    while (process.waitForReadyRead(10000)) {
        output += process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    process.kill();
    process.waitForFinished(2000);
    QFile errors(errorFile);
    errors.open(QIODevice::ReadOnly);
    fail(QStringLiteral("the application server did not report its address: ") +
         QString::fromUtf8(errors.readAll()));
}

// The demo's environment and code pictures (docs/demo-data.md) with the given database.
void writeSettings(const QString& file, int serverPort, const testsupport::PostgresServer& pg,
                   const QString& database) {
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Environment"));
    ini.setValue(QStringLiteral("WebURL"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("WebPort"), serverPort);
    ini.setValue(QStringLiteral("FiliProc"), QStringLiteral("0001"));
    ini.setValue(QStringLiteral("ModuFili"), false);
    ini.setValue(QStringLiteral("Operador"), QStringLiteral("DEMO"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("CodePicture0"));
    ini.setValue(QStringLiteral("EditMask"), QStringLiteral("9999999;0; "));
    ini.setValue(QStringLiteral("Levels"), QStringLiteral("2,2,3"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("CodePicture1"));
    ini.setValue(QStringLiteral("EditMask"), QStringLiteral("9999999;0; "));
    ini.setValue(QStringLiteral("Levels"), QStringLiteral("7"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Database"));
    ini.setValue(QStringLiteral("Driver"), QStringLiteral("QPSQL"));
    ini.setValue(QStringLiteral("Name"), database);
    ini.setValue(QStringLiteral("Host"), pg.host);
    ini.setValue(QStringLiteral("Port"), pg.port);
    ini.setValue(QStringLiteral("User"), pg.user);
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Reports"));
    ini.setValue(QStringLiteral("Directory"),
                 dbsetup::dataDirectory() + QStringLiteral("/reports"));
    ini.endGroup();
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        fail(QStringLiteral("cannot write the settings ") + file);
    }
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
    dbsetup::apply(db, QString(), true);

    site->m_server = std::make_unique<QProcess>();
    const int port = startServer(
        *site->m_server,
        QStringLiteral("postgresql://%1@%2:%3/%4").arg(pg.user, pg.host).arg(pg.port).arg(name),
        site->m_dir.filePath(QStringLiteral("server.log")));
    site->m_configFile = site->m_dir.filePath(QStringLiteral("pla90100.ini"));
    writeSettings(site->m_configFile, port, pg, name);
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
