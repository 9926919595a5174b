#include "engine_databases.h"
#include "sql/dbsetup.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <map>

using dbtest::Engine;

namespace {

// Every script of the engine with the demo rows makes the whole demo database: the tables of every
// part, the same rows on every engine, codes that refer to rows that exist.
class DemoDatabase : public ::testing::TestWithParam<Engine> {};

// The tables the SQLite scripts create, the reference every engine's scripts follow.
QStringList tablesOfTheScripts() {
    QStringList tables;
    const QDir folder(QDir(sql::dataDirectory()).filePath(QStringLiteral("db/sqlite")));
    const QRegularExpression create(QStringLiteral("CREATE TABLE (?:IF NOT EXISTS )?(\\w+)"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QString& name : folder.entryList({QStringLiteral("*.sql")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        for (const auto& match : create.globalMatch(QString::fromUtf8(file.readAll()))) {
            tables << match.captured(1).toUpper();
        }
    }
    return tables;
}

// The rows of a table as sorted text lines, blanks at the end of values dropped (a CHAR column
// of Firebird pads them).
QStringList rowsOf(QSqlDatabase& db, const QString& table) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT * FROM ") + table)) {
        ADD_FAILURE() << table.toStdString() << ": " << query.lastError().text().toStdString();
        return {};
    }
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            const QVariant value = query.value(i);
            values << (value.isNull()
                           ? QStringLiteral("<null>")
                           : value.toString().remove(QRegularExpression(QStringLiteral(" +$"))));
        }
        rows << values.join(QLatin1Char('|'));
    }
    rows.sort();
    return rows;
}

int countOf(QSqlDatabase& db, const QString& select) {
    QSqlQuery query(db);
    if (!query.exec(select) || !query.next()) {
        ADD_FAILURE() << select.toStdString() << ": " << query.lastError().text().toStdString();
        return -1;
    }
    return query.value(0).toInt();
}

TEST_P(DemoDatabase, EveryScriptLoadsWithTheDemoRows) {
    dbtest::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(dbtest::makeDatabase(GetParam(), {}, {}, db));
    if (IsSkipped()) {
        return;
    }
    ASSERT_NO_THROW(sql::apply(db.module->database(), QString(), true));
    QSqlDatabase& engine = db.module->database();

    // The same tables and rows as the SQLite demo database.
    dbtest::EngineDatabase reference;
    ASSERT_NO_FATAL_FAILURE(dbtest::makeDatabase(Engine::SQLite, {}, {}, reference));
    ASSERT_NO_THROW(sql::apply(reference.module->database(), QString(), true));
    const QStringList tables = tablesOfTheScripts();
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
    for (const auto& [what, select] : faults) {
        EXPECT_EQ(countOf(engine, QString::fromUtf8(select)), 0) << what;
    }
    for (const char* origin : {"P", "F", "S"}) {
        EXPECT_GT(countOf(engine, QStringLiteral("SELECT COUNT(*) FROM PRATOEQUI WHERE IDORIGEM = "
                                                 "'%1'")
                                      .arg(QString::fromUtf8(origin))),
                  0)
            << origin;
    }
}

TEST_P(DemoDatabase, SelectionListsAreNumberedByTheTable) {
    dbtest::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(
        dbtest::makeDatabase(GetParam(), {}, QStringLiteral("10-branches"), db));
    if (IsSkipped()) {
        return;
    }
    QSqlDatabase& engine = db.module->database();
    for (int i = 0; i < 2; ++i) {
        QSqlQuery insert(engine);
        ASSERT_TRUE(
            insert.exec(QStringLiteral("INSERT INTO SELLISTA (CDOPERADOR, CDGRUPFILI, DTCRIACAO) "
                                       "VALUES ('DEMO', '0000000001', CURRENT_TIMESTAMP)")))
            << insert.lastError().text().toStdString();
    }
    EXPECT_EQ(countOf(engine, QStringLiteral("SELECT COUNT(DISTINCT NRLISTA) FROM SELLISTA")), 2);

    // SQLite leaves foreign keys unchecked unless a connection asks for it.
    if (GetParam() != Engine::SQLite) {
        QSqlQuery orphan(engine);
        EXPECT_FALSE(orphan.exec(
            QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, CDFILISERV) "
                           "VALUES (999, '0001', '001', '0001001')")));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoDatabase,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL, Engine::Firebird,
                                           Engine::FirebirdEmbedded),
                         [](const auto& param_info) {
                             return std::string(dbtest::engineName(param_info.param));
                         });

}  // namespace
