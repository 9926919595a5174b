/*
 * Runs the report's equivalence query on each test engine and compares the rows it returns, in
 * order, with lists written out by hand. A case goes from a full parameter set built by with()
 * through expectRows to runQuery, which binds the parameters, opens the query and turns each row
 * into text. On PostgreSQL the SQL Server and Oracle texts take the same path. One suite uses a
 * small fixture, the other the demo rows, with selection lists stored first. A test has to pass
 * its skip check before it touches the database module.
 */
#include "host/report/reportdefinition.h"
#include "host/widgets/report/reportreader.h"
#include "support/qt_printers.h"
#include "support/report_fixture.h"
#include "support/test_databases.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>

namespace {

// The equivalence report's query, run on each engine over the fixture.
class EquivalenceQuery : public ::testing::TestWithParam<testsupport::TestEngine> {};

// `what` names the case in a failure's trace. `params` must hold a value for each parameter the
// query names, so cases build it with with() instead of giving just the differences. `rows` is
// compared as a list: the right rows in the wrong order fail too.
struct Case {
    const char* what;
    std::map<QString, QString> params;
    QStringList rows;  // "main>equivalent:origin"
};

// Starts from the run that returns the whole fixture and lays `changes` on top; a name given there
// replaces the default, a new name is added. Changing just P_CDPRATOFIN to 01zzzzz keeps the three
// origins and P_TODOS as they are.
std::map<QString, QString> with(const std::map<QString, QString>& changes) {
    std::map<QString, QString> params = {{"P_NRLISTA", ""},          {"P_IDPADRAO", "P"},
                                         {"P_IDLOCAL", "F"},         {"P_IDPORSERVICO", "S"},
                                         {"P_TODOS", "T"},           {"P_CDPRATOINI", "0101001"},
                                         {"P_CDPRATOFIN", "0201001"}};
    for (const auto& [name, value] : changes) {
        params[name] = value;
    }
    return params;
}

// Each engine runs its own text of the query by default.
SqlDialect dialectOf(const testsupport::TestEngine& engine) {
    // An engine whose traits do not name SQL_IB falls to SQL, so a new engine gets that text
    // without a change here.
    return QLatin1String(sql::traits(engine.engine).dialect) == QLatin1String("SQL_IB")
               ? SqlDialect::SQL_IB
               : SqlDialect::SQL;
}

// Reads the definition from the source tree at each call, so the tests run the statements of
// reports/Pla901.json itself and not a copy of them.
TReportDefinition pla901() {
    return readReportDefinition(
        QDir(reporttest::sourceDir()).filePath(QStringLiteral("reports/Pla901.json")));
}

// Runs the report's query with `params` and returns its rows as "main>equivalent:origin"; `check`
// sees every row too.
// `text` is the dialect whose text of the report runs (the engine's own by default).
QStringList runQuery(dtmDBGeral* database, const testsupport::TestEngine& engine,
                     const std::map<QString, QString>& params,
                     const std::function<void(TDataSet*)>& check = {},
                     std::optional<SqlDialect> text = std::nullopt) {
    TADOIBQuery query(nullptr, database);
    // The slot filled is that of the engine's own dialect even when `text` picks another
    // statement: with SQL_ORACLE on PostgreSQL, the Oracle statement goes into PostgreSQL's slot.
    query.text(dialectOf(engine)) = pla901().statement(text.value_or(dialectOf(engine)));
    for (const QString& name : query.paramNames()) {
        // The names come from the query, so an entry it does not use is ignored, while a parameter
        // lacking in `params` makes at() throw and the caller's ASSERT_NO_THROW fail.
        query.ParamByName(name)->setAsString(params.at(name));
    }
    query.Open();
    TDataSet* rows = query.Query();
    QStringList seen;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        // The origin's name exactly, no blanks of a fixed-width text after it.
        const std::map<QString, QString> names = {
            {"P", "Padrão"}, {"F", "Local"}, {"S", "Por Serviço"}};
        // The code is trimmed for the lookup but the name is compared as it comes. A code other
        // than P, F or S makes at() throw.
        EXPECT_EQ(rows->FieldByName("NMORIGEM")->AsString(),
                  names.at(rows->FieldByName("IDORIGEM")->AsString().trimmed()));
        // The callback gets the cursor on the current row and must leave it there: the lines below
        // read the same row, and Next() moves on from it.
        if (check) {
            check(rows);
        }
        // The dish codes go in untrimmed, so padding in them shows as a mismatch; just the
        // origin's code is trimmed.
        seen << rows->FieldByName("CDPRATO")->AsString() + ">" +
                    rows->FieldByName("CDPRATOEQUI")->AsString() + ":" +
                    rows->FieldByName("IDORIGEM")->AsString().trimmed();
    }
    return seen;
}

// The SQL Server and Oracle texts of the report, run on PostgreSQL, give `rows` too.
void expectForeignTextsGive(dtmDBGeral* database, const testsupport::TestEngine& engine,
                            const Case& c) {
    for (SqlDialect text : {SqlDialect::SQL_MSSQL, SqlDialect::SQL_ORACLE}) {
        SCOPED_TRACE(text == SqlDialect::SQL_MSSQL ? "SQL_MSSQL" : "SQL_ORACLE");
        QStringList foreign;
        // A throw ends this helper alone: the other text is not tried for this case, but
        // expectRows goes on to its next case.
        ASSERT_NO_THROW(foreign = runQuery(database, engine, c.params, {}, text));
        EXPECT_EQ(foreign, c.rows);
    }
}

// Each case's rows on the engine, with every text of the report that runs there.
void expectRows(dtmDBGeral* database, const testsupport::TestEngine& engine,
                std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        // A throw here ends the whole loop and the later cases do not run; a mere difference in
        // rows is recorded and the loop goes on.
        ASSERT_NO_THROW(seen = runQuery(database, engine, c.params));
        EXPECT_EQ(seen, c.rows);
        if (engine.engine == sql::Engine::PostgreSQL) {
            expectForeignTextsGive(database, engine, c);
        }
    }
}

TEST_P(EquivalenceQuery, HonoursOriginsRangeAndSelectionList) {
    const testsupport::TestEngine& engine = GetParam();
    testsupport::EngineDatabase db;
    // A skip inside the helper returns from the helper alone and is no fatal failure, so the test
    // has to ask IsSkipped() itself before it reads db.module.
    ASSERT_NO_FATAL_FAILURE(reporttest::createFixture(engine, db));
    if (IsSkipped()) {
        return;
    }
    // Borrowed from `db`, which therefore has to outlive the last query.
    dtmDBGeral* database = db.module.get();

    // Rows go by main dish, then by origin in the order P, F, S, and not by equivalent dish:
    // 0102001>0102002:F comes before 0102001>0101001:S.
    const QStringList all = {"0101001>0101002:P", "0101001>0101003:F", "0101001>0102001:S",
                             "0101001>0102002:S", "0102001>0102002:F", "0102001>0101001:S",
                             "0201001>0201002:P"};
    // Dish bounds compare as text: 01zzzzz takes in 0102001 but leaves out 0201001, the seventh
    // row, hence all.mid(0, 6). A selection list narrows the branch and service rows and leaves
    // the P rows alone. List 7 holds branch 0001 with service 001: it keeps 0101001>0102001:S,
    // drops 0101001>0102002:S of service 002 and drops both rows of branch 0002. List 99 has no
    // items, so just the P rows are left.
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
    expectRows(database, engine, cases);
}

// gtest applies this to every TEST_P of the suite, the reader test below included.
INSTANTIATE_TEST_SUITE_P(Engines, EquivalenceQuery, ::testing::ValuesIn(testsupport::allEngines()),
                         testsupport::EngineName());

// The report's one reader hands every row once, in order, whether it reads straight on or
// another statement made the database module read the rest of the result in meanwhile.
TEST_P(EquivalenceQuery, TheReportReaderHandsEveryRowOnceWhateverRunsBetweenItsReads) {
    const testsupport::TestEngine& engine = GetParam();
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(reporttest::createFixture(engine, db));
    if (IsSkipped()) {
        return;
    }
    dtmDBGeral* database = db.module.get();
    const TReportDefinition definition = pla901();
    TReportParams params(definition.parameters);
    // The same defaults as the "everything" case, so the reader is expected to give all seven rows
    // of the fixture.
    for (const auto& [name, value] : with({})) {
        params.setValue(name, value);
    }
    // The rows the reader keeps in its data, as "main>equivalent". Columns are looked up by name,
    // so the order of the fields does not matter.
    const auto keys = [](const report::ReportData& data) {
        QStringList seen;
        for (size_t r = 0; r < data.rows.size(); ++r) {
            seen << data.rows[r][data.fieldIndex(QStringLiteral("CDPRATO"))] + ">" +
                        data.rows[r][data.fieldIndex(QStringLiteral("CDPRATOEQUI"))];
        }
        return seen;
    };
    const QStringList expected = {"0101001>0101002", "0101001>0101003", "0101001>0102001",
                                  "0101001>0102002", "0102001>0102002", "0102001>0101001",
                                  "0201001>0201002"};
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "another statement between two reads" : "straight on");
        // Built inside the loop so that both passes start at the first row.
        host::ReportReader reader(params, definition, *database, QDateTime(), nullptr);
        // Asks for fewer than the seven rows, so that the statement below falls before the reading
        // has ended.
        ASSERT_TRUE(reader.readSome(2));
        if (interrupted) {
            // It has to run on the reader's own connection; on another one it would not disturb
            // the result being read.
            QSqlQuery other(database->database());  // reads the rest in where the engine must
            ASSERT_TRUE(other.exec(QStringLiteral("SELECT COUNT(*) FROM PRATO")))
                << other.lastError().text().toStdString();
        }
        QStringList handed;
        // `values` is one row, indexed by field like the kept rows; its texts go into `handed`
        // during the call.
        reader.readAll(nullptr, [&](const QString* values) {
            handed << values[reader.data.fieldIndex(QStringLiteral("CDPRATO"))] + ">" +
                          values[reader.data.fieldIndex(QStringLiteral("CDPRATOEQUI"))];
        });
        EXPECT_TRUE(reader.done());
        // Kept and handed rows are joined in the order they were read: with two kept, five must be
        // handed. A row both kept and handed would show twice, and a row lost between the reads
        // would be missing.
        EXPECT_EQ(keys(reader.data) + handed, expected);
        EXPECT_EQ(reader.rowsRead(), static_cast<size_t>(expected.size()));
    }
}

// The same query over every table of the engine's scripts with the demo rows, as an installation
// has them: a run for every branch and runs restricted to two selection lists numbered as the
// application server numbers them (63 bits).
class EquivalenceQueryOnDemoData : public ::testing::TestWithParam<testsupport::TestEngine> {};

// Stores a selection list of (branch, service) pairs under a new large number and returns it.
QString storeList(QSqlDatabase& db, const QList<std::pair<QString, QString>>& items) {
    // The counter lasts as long as the process, so each call gets another number, across engines
    // too. A double cannot hold numbers of this size exactly: its neighbouring values are 1024
    // apart here, so a path through one would turn a test's two lists into the same number.
    static auto next = Q_INT64_C(7205759403792793601);
    const qint64 value = next++;
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO SELLISTA (NRLISTA, CDOPERADOR, CDGRUPFILI, "
                       "DTCRIACAO) VALUES (?, 'DEMO', '0000000001', CURRENT_TIMESTAMP)"));
    insert.addBindValue(value);
    if (!insert.exec()) {
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the empty result makes the caller stop.
        ADD_FAILURE() << insert.lastError().text().toStdString();
        return {};
    }
    // Text, because that is the form in which runQuery binds P_NRLISTA.
    QString number = QString::number(value);
    for (const auto& [branch, service] : items) {
        QSqlQuery item(db);
        item.prepare(
            QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, "
                           "CDFILISERV) VALUES (?, ?, ?, ?)"));
        item.addBindValue(value);
        item.addBindValue(branch);
        item.addBindValue(service);
        // The joint key is branch and service run together: 0001 and 004 give 0001004.
        item.addBindValue(branch + service);
        // A refused item is recorded as a failure and the remaining items are still tried.
        EXPECT_TRUE(item.exec()) << item.lastError().text().toStdString();
    }
    return number;
}

TEST_P(EquivalenceQueryOnDemoData, RunsForEveryBranchAndForASelectionList) {
    const testsupport::TestEngine& engine = GetParam();
    testsupport::EngineDatabase demoDatabase;
    ASSERT_NO_THROW(reporttest::createDemoDatabase(engine, demoDatabase));
    // ASSERT_NO_THROW stops at an exception but not at a fatal failure reported inside the helper,
    // so that is checked here along with the skip, before the module is used.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    dtmDBGeral* database = demoDatabase.module.get();
    QSqlDatabase& db = database->database();
    // Both lists go in under one transaction, committed before the first query runs.
    ASSERT_TRUE(db.transaction());
    // Branch 0001 with its service 004 only, branch 0009 service 001, branch 0014 service 002.
    const QString first = storeList(db, {{"0001", "004"}, {"0009", "001"}, {"0014", "002"}});
    const QString second = storeList(db, {{"0002", "001"}, {"0017", "002"}});
    ASSERT_TRUE(db.commit());
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);

    // emplace leaves a name already in `changes` alone, so a case may bring its own range. The
    // upper bound becomes 02zzzzz, because the fixture's default of 0201001 would cut off dishes
    // such as 0202003 and 0204001.
    const auto demo = [](std::map<QString, QString> changes) {
        changes.emplace("P_CDPRATOINI", "0101001");
        changes.emplace("P_CDPRATOFIN", "02zzzzz");
        return with(changes);
    };
    // The nine P rows. Every case below contains them, whatever the list.
    const QStringList standard = {"0101001>0101002:P", "0101001>0101004:P", "0101003>0101005:P",
                                  "0102001>0101001:P", "0103002>0103003:P", "0104005>0104006:P",
                                  "0201001>0201002:P", "0201001>0201003:P", "0203007>0203008:P"};
    // The first list adds six rows to the nine standard ones, the second just two:
    // 0101003>0101007:F and 0103002>0103004:S. Without a restriction the run gives 24.
    const Case cases[] = {
        {"every branch",
         demo({}),
         {"0101001>0101002:P", "0101001>0101004:P", "0101001>0101009:F", "0101001>0101010:S",
          "0101001>0101006:S", "0101003>0101005:P", "0101003>0101007:F", "0101003>0101008:F",
          "0102001>0101001:P", "0102004>0101004:F", "0102004>0102005:S", "0103002>0103003:P",
          "0103002>0103004:S", "0104005>0104006:P", "0104005>0104007:F", "0201001>0201002:P",
          "0201001>0201003:P", "0201001>0201004:F", "0201001>0201005:S", "0202003>0202005:F",
          "0202003>0202004:S", "0203007>0203008:P", "0204001>0204002:F", "0204001>0204003:S"}},
        // A branch row shows for a listed branch whatever its service; a service row needs its
        // very pair (0001 002 and 0014 003 are left out).
        {"first list",
         demo({{"P_TODOS", ""}, {"P_NRLISTA", first}}),
         {"0101001>0101002:P", "0101001>0101004:P", "0101001>0101009:F", "0101003>0101005:P",
          "0102001>0101001:P", "0102004>0101004:F", "0102004>0102005:S", "0103002>0103003:P",
          "0104005>0104006:P", "0201001>0201002:P", "0201001>0201003:P", "0201001>0201004:F",
          "0201001>0201005:S", "0202003>0202005:F", "0203007>0203008:P"}},
        {"second list",
         demo({{"P_TODOS", ""}, {"P_NRLISTA", second}}),
         {"0101001>0101002:P", "0101001>0101004:P", "0101003>0101005:P", "0101003>0101007:F",
          "0102001>0101001:P", "0103002>0103003:P", "0103002>0103004:S", "0104005>0104006:P",
          "0201001>0201002:P", "0201001>0201003:P", "0203007>0203008:P"}},
        {"no list", demo({{"P_TODOS", ""}}), standard},
    };
    expectRows(database, engine, cases);

    // The names come from the demo dishes, branches and services, accents intact.
    int checked = 0;
    // Looks at the row whose equivalent dish is 0101010 and passes over the others; the count
    // shows afterwards that it was met.
    const auto names = [&checked](TDataSet* row) {
        if (row->FieldByName("CDPRATOEQUI")->AsString() != QLatin1String("0101010")) {
            return;
        }
        ++checked;
        EXPECT_EQ(row->FieldByName("NMPRATO")->AsString(), QStringLiteral("Sopa de Legumes"));
        EXPECT_EQ(row->FieldByName("NMPRATOEQUI")->AsString(), QStringLiteral("Sopa de Lentilha"));
        EXPECT_EQ(row->FieldByName("CDFILIAL")->AsString(), QStringLiteral("0001"));
        EXPECT_EQ(row->FieldByName("NMFILIAL")->AsString(), QStringLiteral("Porto Alegre Centro"));
        EXPECT_EQ(row->FieldByName("CDSERVFILI")->AsString(), QStringLiteral("002"));
        EXPECT_EQ(row->FieldByName("NMSERVICO")->AsString(), QStringLiteral("Almoço"));
    };
    ASSERT_NO_THROW(runQuery(database, engine, demo({}), names));
    // If that row did not come, the name checks would not run and nothing else in this run would
    // fail; a count of 2 would mean it came twice.
    EXPECT_EQ(checked, 1);
}

// The demo suite needs its own registration, as the one above covers the fixture suite alone.
INSTANTIATE_TEST_SUITE_P(Engines, EquivalenceQueryOnDemoData,
                         ::testing::ValuesIn(testsupport::allEngines()), testsupport::EngineName());

}  // namespace
