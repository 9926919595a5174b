#include "host/report/reportdefinition.h"
#include "report_fixture.h"
#include "support/qt_printers.h"
#include "support/test_databases.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// The equivalence report's query, run on each engine over the fixture.
class EquivalenceQuery : public ::testing::TestWithParam<const char*> {};

struct Case {
    const char* what;
    std::map<QString, QString> params;
    QStringList rows;  // "main>equivalent:origin"
};

std::map<QString, QString> with(std::map<QString, QString> changes) {
    std::map<QString, QString> params = {{"P_NRLISTA", ""},          {"P_IDPADRAO", "P"},
                                         {"P_IDLOCAL", "F"},         {"P_IDPORSERVICO", "S"},
                                         {"P_TODOS", "T"},           {"P_CDPRATOINI", "0101001"},
                                         {"P_CDPRATOFIN", "0201001"}};
    for (const auto& [name, value] : changes) {
        params[name] = value;
    }
    return params;
}

TEST_P(EquivalenceQuery, HonoursOriginsRangeAndSelectionList) {
    const QString engine = QString::fromUtf8(GetParam());
    if (engine == QLatin1String("postgresql") && !testsupport::testPostgres()) {
        if (testsupport::databasesRequired()) {
            FAIL() << "PostgreSQL is required";
        }
        GTEST_SKIP() << "no PostgreSQL server for the tests";
    }
    if (engine == QLatin1String("firebird") && !testsupport::testFirebird()) {
        if (testsupport::databasesRequired()) {
            FAIL() << "Firebird is required";
        }
        GTEST_SKIP() << "no Firebird server for the tests";
    }
    // Firebird runs its own text of the query; the others share the standard one.
    const SqlDialect dialect =
        engine == QLatin1String("firebird") ? SqlDialect::SQL_IB : SqlDialect::SQL;
    QTemporaryDir dir;
    auto database = reporttest::createFixture(engine, QDir(dir.path()).filePath("db.sqlite"));
    ASSERT_NE(database, nullptr);
    const TReportDefinition definition = readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));

    const QStringList all = {"0101001>0101002:P", "0101001>0101003:F", "0101001>0102001:S",
                             "0101001>0102002:S", "0102001>0102002:F", "0102001>0101001:S",
                             "0201001>0201002:P"};
    const Case cases[] = {
        {"everything", with({}), all},
        {"standard only",
         with({{"P_IDLOCAL", ""}, {"P_IDPORSERVICO", ""}}),
         {"0101001>0101002:P", "0201001>0201002:P"}},
        {"per branch only",
         with({{"P_IDPADRAO", ""}, {"P_IDPORSERVICO", ""}}),
         {"0101001>0101003:F", "0102001>0102002:F"}},
        {"per service only",
         with({{"P_IDPADRAO", ""}, {"P_IDLOCAL", ""}}),
         {"0101001>0102001:S", "0101001>0102002:S", "0102001>0101001:S"}},
        {"no origin", with({{"P_IDPADRAO", ""}, {"P_IDLOCAL", ""}, {"P_IDPORSERVICO", ""}}), {}},
        {"upper bound of the first level", with({{"P_CDPRATOFIN", "01zzzzz"}}), all.mid(0, 6)},
        {"one sub-category",
         with({{"P_CDPRATOINI", "0102"}, {"P_CDPRATOFIN", "0102zzz"}}),
         {"0102001>0102002:F", "0102001>0101001:S"}},
        {"single dish",
         with({{"P_CDPRATOINI", "0201001"}, {"P_CDPRATOFIN", "0201001"}}),
         {"0201001>0201002:P"}},
        {"list of branch 0001 service 001",
         with({{"P_TODOS", ""}, {"P_NRLISTA", "7"}}),
         {"0101001>0101002:P", "0101001>0101003:F", "0101001>0102001:S", "0201001>0201002:P"}},
        {"list of branch 0002 service 001",
         with({{"P_TODOS", ""}, {"P_NRLISTA", "8"}}),
         {"0101001>0101002:P", "0102001>0102002:F", "0102001>0101001:S", "0201001>0201002:P"}},
        {"unknown list",
         with({{"P_TODOS", ""}, {"P_NRLISTA", "99"}}),
         {"0101001>0101002:P", "0201001>0201002:P"}},
        {"empty list number without T",
         with({{"P_TODOS", ""}}),
         {"0101001>0101002:P", "0201001>0201002:P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TADOIBQuery query(nullptr, database.get());
        query.text(dialect) = definition.statement(dialect);
        for (const QString& name : query.paramNames()) {
            query.ParamByName(name)->setAsString(c.params.at(name));
        }
        ASSERT_NO_THROW(query.Open());
        TDataSet* rows = query.Query();
        QStringList seen;
        for (rows->First(); !rows->Eof(); rows->Next()) {
            // The origin's name exactly, no blanks of a fixed-width text after it.
            const std::map<QString, QString> names = {
                {"P", "Padrão"}, {"F", "Local"}, {"S", "Por Serviço"}};
            EXPECT_EQ(rows->FieldByName("NMORIGEM")->AsString(),
                      names.at(rows->FieldByName("IDORIGEM")->AsString().trimmed()));
            seen << rows->FieldByName("CDPRATO")->AsString() + ">" +
                        rows->FieldByName("CDPRATOEQUI")->AsString() + ":" +
                        rows->FieldByName("IDORIGEM")->AsString().trimmed();
        }
        EXPECT_EQ(seen, c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EquivalenceQuery,
                         ::testing::Values("sqlite", "postgresql", "firebird"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param);
                         });

}  // namespace
