/*
 * Loads the scripts with their demo rows on each test engine and compares the result, table by
 * table, with a SQLite database filled the same way. The table list is read out of the SQLite
 * script files, so a table added there is compared without a change here. Counting queries then
 * look for rows that break the code conventions. A second test stores list numbers near the upper
 * end of 63 bits and finds them again through their text. Both tests build their own database and
 * return early when makeDatabase skipped.
 */
#include "sql/dbsetup.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <map>

using testsupport::TestEngine;

namespace {

// Every script of the engine with the demo rows makes the whole demo database: the tables of every
// part, the same rows on every engine, codes that refer to rows that exist.
class DemoDatabase : public ::testing::TestWithParam<TestEngine> {};

// The tables the SQLite scripts create, the reference every engine's scripts follow.
QStringList tablesOfTheScripts() {
    QStringList tables;
    const QDir folder(QDir(sql::dataDirectory()).filePath(QStringLiteral("db/sqlite")));
    // The optional group does not capture, so "CREATE TABLE X" and "create table if not exists X"
    // both give X as capture 1.
    const QRegularExpression create(QStringLiteral("CREATE TABLE (?:IF NOT EXISTS )?(\\w+)"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QString& name : folder.entryList({QStringLiteral("*.sql")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        for (const auto& match : create.globalMatch(QString::fromUtf8(file.readAll()))) {
            // Upper case matches the names the test looks for. A table created in two scripts
            // would be listed, and so compared, twice.
            tables << match.captured(1).toUpper();
        }
    }
    return tables;
}

// The rows of a table as sorted text lines, blanks at the end of values dropped (a CHAR column
// of Firebird pads them).
QStringList rowsOf(QSqlDatabase& db, const QString& table) {
    QSqlQuery query(db);
    // An identifier cannot be bound as a value, so the name is joined into the text. With SELECT *
    // the column order is compared as well.
    if (!query.exec(QStringLiteral("SELECT * FROM ") + table)) {
        ADD_FAILURE() << table.toStdString() << ": " << query.lastError().text().toStdString();
        // Two failed reads would compare equal as empty lists, so the failure has to be recorded
        // before this return.
        return {};
    }
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            const QVariant value = query.value(i);
            // A null gets its own mark, so it differs from an empty text. A row of "0001", null
            // and "AB  " becomes "0001|<null>|AB".
            values << (value.isNull()
                           ? QStringLiteral("<null>")
                           : value.toString().remove(QRegularExpression(QStringLiteral(" +$"))));
        }
        rows << values.join(QLatin1Char('|'));
    }
    // A SELECT without ORDER BY promises no order. Sorting makes two engines comparable and keeps
    // duplicates, so a row loaded twice still shows.
    rows.sort();
    return rows;
}

// Gives the first column of the first row. The -1 of a failed query is neither 0 nor above 0, so
// the callers' own checks fail with it.
int countOf(QSqlDatabase& db, const QString& select) {
    QSqlQuery query(db);
    if (!query.exec(select) || !query.next()) {
        ADD_FAILURE() << select.toStdString() << ": " << query.lastError().text().toStdString();
        return -1;
    }
    return query.value(0).toInt();
}

TEST_P(DemoDatabase, EveryScriptLoadsWithTheDemoRows) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db));
    // A skip is not a fatal failure, so the assertion above lets it pass. Without this return the
    // test would go on with a database that was not made.
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_THROW(sql::apply(db.module->database(), QString(), true));
    QSqlDatabase& engine = db.module->database();

    // The same tables and rows as the SQLite demo database.
    testsupport::EngineDatabase reference;
    // On the SQLite run this compares two separately built databases, which shows that loading
    // gives the same rows each time.
    ASSERT_NO_FATAL_FAILURE(
        testsupport::makeDatabase(testsupport::engineNamed("SQLite"), {}, {}, reference));
    ASSERT_NO_THROW(sql::apply(reference.module->database(), QString(), true));
    const QStringList tables = tablesOfTheScripts();
    // Guards the loop below: if the folder or the pattern yielded nothing, that loop would compare
    // no table and still pass.
    for (const char* table : {"GRUPFILI", "FILIAL", "GRUPFILIFILIAL", "FILISERV", "SELLISTA",
                              "SELLISTAITEM", "PRATO", "PRATOEQUI"}) {
        EXPECT_TRUE(tables.contains(QString::fromUtf8(table))) << table;
    }
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(rowsOf(engine, table), rowsOf(reference.module->database(), table));
    }

    // The code conventions of the demo data: each count is of the rows that break one.
    const std::map<const char*, const char*> faults = {
        {"branch not in exactly one group",
         "SELECT COUNT(*) FROM FILIAL F WHERE (SELECT COUNT(*) FROM GRUPFILIFILIAL G "
         "WHERE G.CDFILIAL = F.CDFILIAL) <> 1"},
        {"branch without its 8 services",
         "SELECT COUNT(*) FROM FILIAL F WHERE (SELECT COUNT(*) FROM FILISERV S "
         "WHERE S.CDFILIAL = F.CDFILIAL) <> 8"},
        {"group 0000000005 not empty",
         "SELECT COUNT(*) FROM GRUPFILIFILIAL WHERE CDGRUPFILI = '0000000005'"},
        {"service key not branch and service code",
         "SELECT COUNT(*) FROM FILISERV WHERE CDFILISERV <> CDFILIAL || CDSERVFILI"},
        {"equivalence of an unknown dish",
         "SELECT COUNT(*) FROM PRATOEQUI E WHERE NOT EXISTS (SELECT 1 FROM PRATO P "
         "WHERE P.CDPRATO = E.CDPRATO) OR NOT EXISTS (SELECT 1 FROM PRATO P "
         "WHERE P.CDPRATO = E.CDPRATOEQUI)"},
        {"equivalence of an unknown branch",
         "SELECT COUNT(*) FROM PRATOEQUI E WHERE E.CDFILIAL IS NOT NULL AND NOT EXISTS "
         "(SELECT 1 FROM FILIAL F WHERE F.CDFILIAL = E.CDFILIAL)"},
        {"equivalence of an unknown service",
         "SELECT COUNT(*) FROM PRATOEQUI E WHERE E.CDSERVFILI IS NOT NULL AND NOT EXISTS "
         "(SELECT 1 FROM FILISERV S WHERE S.CDFILIAL = E.CDFILIAL "
         "AND S.CDSERVFILI = E.CDSERVFILI)"},
    };
    // Each query counts offending rows, so 0 means the rule holds. A service key "0001001" passes
    // for branch "0001" and service "001". The map is ordered by pointer, so the order of the
    // checks is not fixed; they do not depend on each other.
    for (const auto& [what, select] : faults) {
        EXPECT_EQ(countOf(engine, QString::fromUtf8(select)), 0) << what;
    }
    // The counts above are also 0 for an empty PRATOEQUI, so at least one row of each of these
    // IDORIGEM values is required.
    for (const char* origin : {"P", "F", "S"}) {
        EXPECT_GT(countOf(engine, QStringLiteral("SELECT COUNT(*) FROM PRATOEQUI WHERE IDORIGEM = "
                                                 "'%1'")
                                      .arg(QString::fromUtf8(origin))),
                  0)
            << origin;
    }
}

// The server draws list numbers from all 63 bits; the report finds a list by its number as text.
TEST_P(DemoDatabase, SelectionListsHoldSixtyThreeBitNumbersOnce) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(
        testsupport::makeDatabase(GetParam(), {}, QStringLiteral("10-branches"), db));
    if (IsSkipped()) {
        return;
    }
    QSqlDatabase& engine = db.module->database();
    // Reports a refused insert through its result and not as a test failure, because the last call
    // below expects a refusal.
    const auto store = [&engine](qint64 number) {
        QSqlQuery insert(engine);
        insert.prepare(
            QStringLiteral("INSERT INTO SELLISTA (NRLISTA, CDOPERADOR, CDGRUPFILI, "
                           "DTCRIACAO) VALUES (?, 'DEMO', '0000000001', "
                           "CURRENT_TIMESTAMP)"));
        insert.addBindValue(number);
        return insert.exec();
    };
    // Beyond a double's 53 bits, and the largest.
    for (const qint64 number : {Q_INT64_C(9007199254740993), Q_INT64_C(9223372036854775807)}) {
        // 2^53 is 9007199254740992. The first number is one more, which a double would round back
        // to that value; the second is 2^63 - 1.
        ASSERT_TRUE(store(number)) << number;
        // The item refers to the list just stored, so the list has to go in first on engines that
        // check foreign keys.
        QSqlQuery item(engine);
        item.prepare(
            QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, CDFILISERV) "
                           "VALUES (?, '0001', '001', '0001001')"));
        item.addBindValue(number);
        ASSERT_TRUE(item.exec()) << item.lastError().text().toStdString();
        // Both sides are cast to the same text type, so digits are compared and not numbers. The
        // largest number has 19 digits and fits the 20. The count is 1 when one list and one item
        // match.
        QSqlQuery asText(engine);
        asText.prepare(
            QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM I JOIN SELLISTA L ON "
                           "L.NRLISTA = I.NRLISTA WHERE CAST(L.NRLISTA AS VARCHAR(20)) "
                           "= CAST(? AS VARCHAR(20))"));
        asText.addBindValue(QString::number(number));
        ASSERT_TRUE(asText.exec() && asText.next()) << asText.lastError().text().toStdString();
        EXPECT_EQ(asText.value(0).toInt(), 1) << number;
    }
    // The loop has stored this number already, and the insert is otherwise as valid as before, so
    // the repeated number is the reason to refuse it.
    EXPECT_FALSE(store(Q_INT64_C(9007199254740993))) << "a number is stored once";

    // SQLite leaves foreign keys unchecked unless a connection asks for it.
    if (GetParam().engine != sql::Engine::SQLite) {
        // No list 999 was stored here. The other values are those of the items accepted above,
        // which leaves the list number to object to.
        QSqlQuery orphan(engine);
        EXPECT_FALSE(orphan.exec(
            QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, CDFILISERV) "
                           "VALUES (999, '0001', '001', '0001001')")));
    }
}

// Runs the tests of the fixture once for each engine, with the engine's name as part of the test
// name.
INSTANTIATE_TEST_SUITE_P(Engines, DemoDatabase, ::testing::ValuesIn(testsupport::allEngines()),
                         testsupport::EngineName());

}  // namespace
