/*
 * Builds the databases the report tests query and gives the paths of the source tree and the
 * golden files. Both public builders get a new, empty database from createDatabase and fill it,
 * one through sql::apply, the other with the statements of kFixture and the project's own
 * equivalence script. They return null when the engine's test server was not started, and a
 * fixture statement that fails throws. The caller owns the module returned.
 */
#include "report_fixture.h"

#include "sql/dbsetup.h"
#include "support/test_databases.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace reporttest {

QString sourceDir() {
    // The path is fixed when the tests are compiled.
    return QStringLiteral(PLA90100_TEST_SOURCE_DIR);
}

// Just joins the path; whether the file exists is for the caller to find out.
QString goldenPath(const QString& name) {
    return QDir(sourceDir()).filePath(QStringLiteral("tests/host/report/golden/") + name);
}

namespace {

void exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        // Carries the statement along with the driver's message, as the fixture runs many in a
        // row. The throw also keeps a half-built fixture from reaching the caller.
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
    }
}

// Run from top to bottom, since PRATOEQUI must exist before rows go into it. The null entry is a
// marker and not an end: the loop goes on after it. P rows have neither branch nor service, F rows
// name a branch, S rows a branch and a service. The query tests spell out the rows this data
// gives, so a change here has to be carried over there.
const char* const kFixture[] = {
    "CREATE TABLE PRATO (CDPRATO VARCHAR(15) NOT NULL, NMPRATO VARCHAR(40) NOT NULL, "
    "CDFILAUXPRAT VARCHAR(4) NOT NULL, PRIMARY KEY (CDPRATO, CDFILAUXPRAT))",
    "CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY, NMFILIAL VARCHAR(50) NOT NULL)",
    "CREATE TABLE FILISERV (CDFILISERV VARCHAR(9) NOT NULL PRIMARY KEY, CDFILIAL VARCHAR(4) NOT "
    "NULL, CDSERVFILI VARCHAR(3) NOT NULL, NMSERVICO VARCHAR(40) NOT NULL)",
    "CREATE TABLE SELLISTAITEM (NRLISTA INTEGER NOT NULL, CDFILIAL VARCHAR(4) NOT NULL, "
    "CDSERVFILI VARCHAR(3) NOT NULL, CDFILISERV VARCHAR(9) NOT NULL)",
    nullptr,  // here the equivalence table is created from its script
    "INSERT INTO PRATO VALUES ('0101001', 'Sopa <Legumes> & \"Cia\"', 'P')",
    "INSERT INTO PRATO VALUES ('0101002', 'Sopa de Feijão', 'P')",
    "INSERT INTO PRATO VALUES ('0101003', 'Creme de Abóbora', 'P')",
    "INSERT INTO PRATO VALUES ('0101003', 'Creme da Filial', '0002')",
    "INSERT INTO PRATO VALUES ('0102001', 'Arroz, Feijão', 'P')",
    "INSERT INTO PRATO VALUES ('0102002', 'Feijoada', 'P')",
    "INSERT INTO PRATO VALUES ('0201001', 'Bife', 'P')",
    "INSERT INTO PRATO VALUES ('0201002', 'Frango', 'P')",
    "INSERT INTO FILIAL VALUES ('0001', 'Centro')",
    "INSERT INTO FILIAL VALUES ('0002', 'Norte')",
    "INSERT INTO FILISERV VALUES ('0001001', '0001', '001', 'Almoço')",
    "INSERT INTO FILISERV VALUES ('0001002', '0001', '002', 'Jantar')",
    "INSERT INTO FILISERV VALUES ('0002001', '0002', '001', 'Almoço')",
    "INSERT INTO PRATOEQUI VALUES ('0101001', '0101002', 'P', NULL, NULL)",
    "INSERT INTO PRATOEQUI VALUES ('0101001', '0101003', 'F', '0001', NULL)",
    "INSERT INTO PRATOEQUI VALUES ('0101001', '0102001', 'S', '0001', '001')",
    "INSERT INTO PRATOEQUI VALUES ('0101001', '0102002', 'S', '0001', '002')",
    "INSERT INTO PRATOEQUI VALUES ('0102001', '0102002', 'F', '0002', NULL)",
    "INSERT INTO PRATOEQUI VALUES ('0102001', '0101001', 'S', '0002', '001')",
    "INSERT INTO PRATOEQUI VALUES ('0201001', '0201002', 'P', NULL, NULL)",
    "INSERT INTO SELLISTAITEM VALUES (7, '0001', '001', '0001001')",
    "INSERT INTO SELLISTAITEM VALUES (8, '0002', '001', '0002001')",
};

}  // namespace

namespace {

// A fresh, empty database on the engine; null when its test server was not started.
std::unique_ptr<dtmDBGeral> createDatabase(const QString& engine, const QString& where) {
    DatabaseSettings settings;
    if (engine == QLatin1String("firebird")) {
        const auto fb = testsupport::testFirebird();
        // A server that was not started gives null and not an exception, so the callers below have
        // to test for it.
        if (!fb) {
            return nullptr;
        }
        settings.driver = QStringLiteral("QIBASE");
        settings.host = fb->host;
        settings.port = fb->port;
        settings.user = fb->user;
        settings.passwordVariable = fb->passwordVariable;
        // Created on the server now, because the module built at the end opens the database by
        // this name.
        settings.name = testsupport::createFirebirdDatabase(*fb, QStringLiteral("report"));
    } else if (engine == QLatin1String("postgresql")) {
        const auto pg = testsupport::testPostgres();
        if (!pg) {
            return nullptr;
        }
        settings.driver = QStringLiteral("QPSQL");
        settings.host = pg->host;
        settings.port = pg->port;
        settings.user = pg->user;
        settings.name = testsupport::createPostgresDatabase(*pg, QStringLiteral("report"));
    } else {
        // Any engine name other than the two above ends up here; `where` is used in this branch
        // alone.
        settings.driver = QStringLiteral("QSQLITE");
        settings.name = where;
        QFile file(where);  // the database module opens existing files only
        // WriteOnly also empties a file that is already there. The end of the block closes it
        // before the module opens the same path.
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
    }
    return std::make_unique<dtmDBGeral>(settings);
}

}  // namespace

std::unique_ptr<dtmDBGeral> createDemoDatabase(const QString& engine, const QString& where) {
    auto module = createDatabase(engine, where);
    // Null is passed on as it is.
    if (module != nullptr) {
        sql::apply(module->database(), QString(), true);
    }
    return module;
}

std::unique_ptr<dtmDBGeral> createFixture(const QString& engine, const QString& where) {
    auto module = createDatabase(engine, where);
    if (module == nullptr) {
        return nullptr;
    }
    // A reference into the module, usable as long as the module lives.
    QSqlDatabase& db = module->database();
    for (const char* statement : kFixture) {
        if (statement != nullptr) {
            // The literals hold accented names in UTF-8, so they are decoded as such.
            exec(db, QString::fromUtf8(statement));
            continue;
        }
        // The engine's name is also the folder's name: firebird reads
        // db/firebird/30-equivalences.sql. The table thus comes from the project's script, and the
        // rows inserted after it have to fit its columns.
        QFile script(
            QDir(sourceDir()).filePath(QStringLiteral("db/%1/30-equivalences.sql").arg(engine)));
        if (!script.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(script.errorString().toStdString());
        }
        // The script is split because each exec() call is given one statement.
        for (const QString& part : sql::splitStatements(QString::fromUtf8(script.readAll()))) {
            exec(db, part);
        }
    }
    return module;
}

}  // namespace reporttest
