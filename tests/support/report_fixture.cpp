/*
 * Prepares what the report tests run on: databases filled with known rows, the equivalence
 * report's definition, and report data built in memory without a database. The two database
 * functions have the engine helper create an empty database, then add tables and rows through its
 * connection. Paths start from the source directory set at build time. A failed statement or an
 * unreadable script ends in an exception, while an engine that is not there leaves the calling
 * test skipped.
 */
#include "support/report_fixture.h"

#include "host/report/reportdefinition.h"
#include "host/report/reportlayout.h"
#include "sql/dbsetup.h"
#include "support/test_databases.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace reporttest {

QString sourceDir() {
    return QStringLiteral(PLA90100_TEST_SOURCE_DIR);
}

QString goldenPath(const QString& name) {
    return QDir(sourceDir()).filePath(QStringLiteral("tests/host/report/golden/") + name);
}

namespace {

// Throws on failure with the statement in front of the driver's message, so a broken row in the
// fixture can be found from the test output.
void exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
    }
}

// Executed from top to bottom, so tables come before their rows, and the null entry must stay
// ahead of the PRATOEQUI inserts that need its table. Dish 0101003 appears twice, which the
// two-column key permits. The equivalences cover three kinds: P without a branch, F with a branch,
// and S with a branch and a service.
const char* const kFixture[] = {
    R"(CREATE TABLE PRATO (CDPRATO VARCHAR(15) NOT NULL, NMPRATO VARCHAR(40) NOT NULL,
        CDFILAUXPRAT VARCHAR(4) NOT NULL, PRIMARY KEY (CDPRATO, CDFILAUXPRAT)))",
    "CREATE TABLE FILIAL (CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY, NMFILIAL VARCHAR(50) NOT NULL)",
    R"(CREATE TABLE FILISERV (CDFILISERV VARCHAR(9) NOT NULL PRIMARY KEY,
        CDFILIAL VARCHAR(4) NOT NULL, CDSERVFILI VARCHAR(3) NOT NULL, NMSERVICO VARCHAR(40) NOT NULL))",
    R"(CREATE TABLE SELLISTAITEM (NRLISTA INTEGER NOT NULL, CDFILIAL VARCHAR(4) NOT NULL,
        CDSERVFILI VARCHAR(3) NOT NULL, CDFILISERV VARCHAR(9) NOT NULL))",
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

void createDemoDatabase(const testsupport::TestEngine& engine, testsupport::EngineDatabase& out) {
    testsupport::makeDatabase(engine, {}, {}, out);
    // A skip or fatal failure inside the helper returns only from the helper, so it has to be
    // asked for here before the connection is used.
    if (!::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure()) {
        sql::apply(out.db(), QString(), true);
    }
}

void createFixture(const testsupport::TestEngine& engine, testsupport::EngineDatabase& out) {
    testsupport::makeDatabase(engine, {}, {}, out);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    QSqlDatabase& db = out.db();
    for (const char* statement : kFixture) {
        if (statement != nullptr) {
            // The literals hold accented names, so they are decoded as UTF-8 and not as Latin-1.
            exec(db, QString::fromUtf8(statement));
            continue;
        }
        // The folder comes from the engine's traits, so each engine gets the table from its own
        // script.
        QFile script(QDir(sourceDir())
                         .filePath(QStringLiteral("db/%1/30-equivalences.sql")
                                       .arg(QLatin1String(sql::traits(engine.engine).folder))));
        if (!script.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(script.errorString().toStdString());
        }
        // The script is split and executed one statement at a time, so an error names the
        // statement that failed.
        for (const QString& part : sql::splitStatements(QString::fromUtf8(script.readAll()))) {
            exec(db, part);
        }
    }
}

TReportDefinition equivalenceReport() {
    return readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));
}

// Main dishes whose groups have 1 to 23 equivalents; every seventh name is long enough to wrap
// in its column, so rows differ in height and groups fall across page feet in every position.
report::ReportData wrappingFixture(const TReportDefinition& definition, int groups) {
    report::ReportData data;
    // Only the address is kept: the definition passed in must outlive the returned data.
    data.definition = &definition;
    // A fixed time, so the same arguments give the same data on every run.
    data.when = QDateTime(QDate(2024, 3, 5), QTime(14, 30));
    data.fields = definition.layoutFields();
    data.choice = {{QStringLiteral("Pratos"), QStringLiteral("0100000 a 0999999")},
                   {QStringLiteral("Origens"), QStringLiteral("Padrão, Local, Por Serviço")}};
    // Finds the column by field name, so the values do not depend on the order of the layout's
    // fields. The row must already have its full size, because assigning by index does not extend
    // a list.
    auto set = [&](QStringList& row, const char* field, const QString& value) {
        row[data.fieldIndex(QString::fromLatin1(field))] = value;
    };
    // Runs on across groups, so every equivalent gets a code of its own. Group 0 has only serial
    // 0, group 1 has 1 to 6, and group 2 starts at 7. Serials 0, 7 and 14 get the long name.
    int serial = 0;
    for (int g = 0; g < groups; ++g) {
        // Groups 0 to 5 get 1, 6, 11, 16, 21 and 3 equivalents: for group 5, 25 modulo 23 is 2,
        // plus 1. As 5 and 23 share no factor, any 23 consecutive groups have each size from 1 to
        // 23 once.
        const int equivalents = 1 + (g * 5) % 23;
        for (int e = 0; e < equivalents; ++e, ++serial) {
            // Creates one empty text per layout field; fields not set below stay empty.
            QStringList row(data.fields.size());
            set(row, "CDPRATO", QStringLiteral("01%1").arg(g, 5, 10, QLatin1Char('0')));
            set(row, "NMPRATO", QStringLiteral("Prato principal número %1").arg(g));
            set(row, "NMORIGEM", QStringLiteral("Por Serviço"));
            set(row, "CDPRATOEQUI", QStringLiteral("02%1").arg(serial, 5, 10, QLatin1Char('0')));
            set(row, "NMPRATOEQUI",
                serial % 7 == 0
                    ? QStringLiteral("Bacalhau à Gomes de Sá com batatas ao murro e azeitonas "
                                     "pretas número %1")
                          .arg(serial)
                    : QStringLiteral("Salada %1").arg(serial));
            set(row, "CDFILIAL", QStringLiteral("0001"));
            set(row, "NMFILIAL", QStringLiteral("Filial Centro"));
            set(row, "CDSERVFILI", QStringLiteral("002"));
            set(row, "NMSERVICO", QStringLiteral("Almoço"));
            data.rows.push_back(row);
        }
    }
    return data;
}

}  // namespace reporttest
