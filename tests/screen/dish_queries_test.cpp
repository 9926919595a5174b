/*
 * Checks the three dish queries first as definitions and then as running statements. The
 * definition tests fill queries that have no database and compare their SQL texts, dialect by
 * dialect, and the properties of their fields. The statement tests make a database for each engine
 * and dialect, insert six chosen rows, create the queries on that database and compare the dishes
 * they return for different parameter values. A last group loads the demo dishes on each engine
 * and checks their codes, owners and number. Where a fixture holds both queries and a database
 * module, the queries must be destroyed first.
 */
#include "screen/dish_queries.h"
#include "sql/dbsetup.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

using testsupport::TestEngine;

namespace {

// Builds the expected lists from UTF-8 literals, keeping their order, so accented text compares as
// characters and not as raw bytes.
QStringList L(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) {
        out.append(QString::fromUtf8(t));
    }
    return out;
}

// The three queries are default-constructed, so these tests look only at what setupDishQueries
// writes into them. GoogleTest makes a new fixture object for each test, so a changed query never
// reaches the next one.
class DishQueriesTest : public ::testing::Test {
protected:
    DishQueriesTest() { setupDishQueries(todos, pesq, prato); }
    TADOIBQuery todos;
    TADOIBQuery pesq;
    TADOIBQuery prato;
};

// Spaces and blank lines at the end of a text are part of what is compared: several expected lists
// below end in one or more " " lines, and trimming the stored text would fail the test.
TEST_F(DishQueriesTest, TextsAreStoredLineByLine) {
    // This statement has no parameter and no string function, so one text serves all four dialect
    // lists.
    const QStringList todosText = L({"SELECT DISTINCT", "   CDPRATO,", "   NMPRATO", "FROM",
                                     "   PRATO", "/**/", "ORDER BY", "   CDPRATO"});
    // Expected for the general list only. The dialect lists below differ from it in parentheses
    // and in the substring search: INSTR takes the branch text first and the owner second, while
    // CHARINDEX takes them the other way round.
    const QStringList pesqSql =
        L({"SELECT CDFILAUXPRAT, CDPRATO, NMPRATO", "  FROM PRATO",
           " WHERE (INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0 OR CDFILAUXPRAT = 'P')",
           " ORDER BY CDPRATO"});
    // Shared by the general, Oracle and MSSQL texts. The SQL_IB text cannot use it, because there
    // each parameter is read through a PARAM(...) source in the FROM clause and the condition
    // names that source's PARAM column.
    const QStringList pratoHead =
        L({"SELECT", "   CDFILAUXPRAT,", "   CDPRATO,", "   NMPRATO", "FROM", "   PRATO", "WHERE",
           "   (CDPRATO = :P_CDPRATO OR :P_TODOS = 'T') AND"});
    const struct {
        const char* what;
        QStringList actual;
        QStringList expected;
    } texts[] = {
        {"todos SQL", todos.SQL(), todosText},
        {"todos SQL_ORACLE", todos.SQL_ORACLE(), todosText},
        {"todos SQL_MSSQL", todos.SQL_MSSQL(), todosText},
        {"todos SQL_IB", todos.SQL_IB(), todosText},
        {"pesq SQL", pesq.SQL(), pesqSql},
        {"pesq SQL_ORACLE", pesq.SQL_ORACLE(),
         L({"SELECT CDFILAUXPRAT, CDPRATO, NMPRATO", "  FROM PRATO",
            " WHERE ((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0 OR CDFILAUXPRAT = 'P'))",
            " ORDER BY CDPRATO"})},
        {"pesq SQL_MSSQL", pesq.SQL_MSSQL(),
         L({"SELECT CDFILAUXPRAT, CDPRATO, NMPRATO", "  FROM PRATO",
            " WHERE ((CHARINDEX(CDFILAUXPRAT, :P_CDFILIAL) > 0) OR CDFILAUXPRAT = 'P')",
            " ORDER BY CDPRATO ", " ", " ", " ", " "})},
        {"pesq SQL_IB", pesq.SQL_IB(),
         L({"SELECT CDFILAUXPRAT, CDPRATO, NMPRATO", "  FROM PRATO, PARAM(:P_CDFILIAL) P_CDFILIAL",
            " WHERE (((INSTR(P_CDFILIAL.PARAM, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P'))",
            " ORDER BY CDPRATO"})},
        {"prato SQL", prato.SQL(),
         pratoHead + L({"   (((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR "
                        "(:P_CDFILIAL = 'T'))",
                        "ORDER BY", "   CDPRATO ", " "})},
        {"prato SQL_ORACLE", prato.SQL_ORACLE(),
         pratoHead + L({"   (((INSTR(:P_CDFILIAL, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR "
                        "(:P_CDFILIAL = 'T'))",
                        "ORDER BY", "   CDPRATO"})},
        {"prato SQL_MSSQL", prato.SQL_MSSQL(),
         pratoHead + L({"   (((CHARINDEX(CDFILAUXPRAT, :P_CDFILIAL) > 0) OR CDFILAUXPRAT = 'P') "
                        "OR (:P_CDFILIAL = 'T'))",
                        "ORDER BY", "   CDPRATO ", " "})},
        {"prato SQL_IB", prato.SQL_IB(),
         L({"SELECT", "   CDFILAUXPRAT,", "   CDPRATO,", "   NMPRATO", "FROM", "   PRATO,",
            "   PARAM(:P_CDPRATO) P_CDPRATO,", "   PARAM(:P_TODOS) P_TODOS,",
            "   PARAM(:P_CDFILIAL) P_CDFILIAL", "WHERE",
            "   (CDPRATO = P_CDPRATO.PARAM OR P_TODOS.PARAM = 'T') AND"}) +
             L({"   (((INSTR(P_CDFILIAL.PARAM, CDFILAUXPRAT) > 0) OR CDFILAUXPRAT = 'P') OR "
                "(P_CDFILIAL.PARAM = 'T'))",
                "ORDER BY", "   CDPRATO ", " "})},
    };
    // SCOPED_TRACE names the query and dialect in a failure. The sizes are asserted before the
    // loop because it indexes both lists with the same i.
    for (const auto& t : texts) {
        SCOPED_TRACE(t.what);
        ASSERT_EQ(t.actual.size(), t.expected.size()) << ::testing::PrintToString(t.actual);
        for (qsizetype i = 0; i < t.actual.size(); ++i) {
            EXPECT_EQ(t.actual[i], t.expected[i]) << "line " << i + 1;
        }
    }
}

// A field's object name is the query's name followed by the column, for example qryPrato + CDPRATO
// = qryPratoCDPRATO, so renaming a query means renaming its fields too.
TEST_F(DishQueriesTest, FieldsCarryTheirNamesSizesAndLabels) {
    const struct {
        TADOIBQuery* query;
        const char* objectName;
        // The code field is 10 characters in qryPesqPratoTodos but 15 in the other two queries, so
        // the size is held per query and not as one shared constant.
        int codeSize;
        const char* codeLabel;
        int codeWidth;
    } cases[] = {
        {&todos, "qryPesqPratoTodos", 10, "Código", 15},
        {&pesq, "qryPesqPrato", 15, "Código", 15},
        {&prato, "qryPrato", 15, "Prato", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        const QString name = QString::fromUtf8(c.objectName);
        EXPECT_EQ(c.query->objectName(), name);
        EXPECT_FALSE(c.query->Active());
        const auto& fields = c.query->Query()->fields();
        // Two fields are expected even for qryPesqPrato and qryPrato, whose statements also select
        // CDFILAUXPRAT: the owner column gets no field of its own. The assertion also guards the
        // indexing below.
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0]->objectName(), name + QStringLiteral("CDPRATO"));
        EXPECT_EQ(fields[0]->fieldName(), QStringLiteral("CDPRATO"));
        EXPECT_EQ(fields[0]->size(), c.codeSize);
        EXPECT_EQ(fields[0]->displayLabel(), QString::fromUtf8(c.codeLabel));
        EXPECT_EQ(fields[0]->displayWidth(), c.codeWidth);
        EXPECT_EQ(fields[1]->objectName(), name + QStringLiteral("NMPRATO"));
        EXPECT_EQ(fields[1]->size(), 40);
        EXPECT_EQ(fields[1]->displayLabel(), QStringLiteral("Nome"));
    }
}

// Each engine and each dialect that can run on it, over one small fixture.
struct Run {
    TestEngine engine;
    // Empty means the engine's own dialect, which the test name shows as "_own".
    const char* dialect;
};

// Every engine in its own dialect, and the dialects of the engines the product reaches through
// PostgreSQL's helper functions.
std::vector<Run> dishRuns() {
    // The result holds one run per engine plus three more on PostgreSQL, one for each named
    // dialect.
    std::vector<Run> runs;
    for (const TestEngine& engine : testsupport::allEngines()) {
        runs.push_back({engine, ""});
    }
    for (const char* dialect : {"SQL_IB", "SQL_MSSQL", "SQL_ORACLE"}) {
        runs.push_back({testsupport::engineNamed("PostgreSQL"), dialect});
    }
    return runs;
}

// Runs the three statements against real rows. SetUp builds the database, the rows and then the
// queries, and TearDown takes them apart in the opposite order.
class DishStatements : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam().engine,
                                                          QString::fromLatin1(GetParam().dialect),
                                                          QStringLiteral("20-dishes"), db));
        // A skip raised inside makeDatabase does not leave this function by itself, so SetUp has
        // to return before it touches db.module.
        if (IsSkipped()) {
            return;
        }
        // Out of code order; one code/name pair twice (two owners); "0100" occurs inside the
        // branch text "00010023" without being one of its codes.
        const char* rows[][3] = {
            {"0505005", "Peixe Assado", "0002"},    {"0202002", "Salada Verde", "0023"},
            {"0202002", "Salada Verde", "0001"},    {"0101001", "Sopa de Legumes", "P"},
            {"0404004", "Frango Grelhado", "0100"}, {"0303003", "Carne Assada", "P"},
        };
        QSqlQuery insert(db.module->database());
        ASSERT_TRUE(insert.prepare(
            QStringLiteral("INSERT INTO PRATO (CDPRATO, NMPRATO, CDFILAUXPRAT) VALUES (?, ?, ?)")));
        for (const auto& row : rows) {
            for (int i = 0; i < 3; ++i) {
                insert.bindValue(i, QString::fromUtf8(row[i]));
            }
            ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
        }
        // The queries are created without an owner and then given to one QObject, so that a single
        // reset in TearDown deletes all three at a chosen moment.
        queries = createDishQueries(nullptr, db.module.get());
        owned = std::make_unique<QObject>();
        for (TADOIBQuery* q : {queries.qryPesqPratoTodos, queries.qryPesqPrato, queries.qryPrato}) {
            q->setParent(owned.get());
        }
    }
    void TearDown() override {
        // The queries refer to the module they were created with, so they have to go before it.
        owned.reset();
        db.module.reset();
    }
    // Code and name of every row, in the query's order.
    static QStringList rows(TADOIBQuery* query) {
        // The tests call this repeatedly on one query with changed parameters. Closing first makes
        // Open fetch rows for the present values instead of meeting a result that is still open.
        query->Close();
        query->Open();
        EXPECT_EQ(query->Query()->FindField(QStringLiteral("CDFILAUXPRAT")), nullptr);
        QStringList out;
        TDataSet* ds = query->Query();
        for (ds->First(); !ds->Eof(); ds->Next()) {
            out.append(ds->FieldByName(QStringLiteral("CDPRATO"))->AsString() + QLatin1Char(' ') +
                       ds->FieldByName(QStringLiteral("NMPRATO"))->AsString());
        }
        return out;
    }
    testsupport::EngineDatabase db;
    // Holds plain pointers. The objects belong to the owned parent below, so these pointers dangle
    // once it has been reset.
    DishQueries queries;
    std::unique_ptr<QObject> owned;
};

TEST_P(DishStatements, ListAndCheckDishes) {
    if (IsSkipped()) {
        return;
    }
    // Six rows give five lines: DISTINCT over code and name merges the two "0202002 Salada Verde"
    // rows, which differ only in their owner.
    EXPECT_EQ(rows(queries.qryPesqPratoTodos),
              L({"0101001 Sopa de Legumes", "0202002 Salada Verde", "0303003 Carne Assada",
                 "0404004 Frango Grelhado", "0505005 Peixe Assado"}));

    TADOIBQuery* pesq = queries.qryPesqPrato;
    // The condition is a plain substring search. "00010023" contains 0001, 0023 and also 0100 from
    // its third character, so Frango Grelhado is listed, while 0002 does not occur and Peixe
    // Assado stays out. Salada Verde comes twice because this statement has no DISTINCT.
    pesq->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(QStringLiteral("00010023"));
    EXPECT_EQ(rows(pesq),
              L({"0101001 Sopa de Legumes", "0202002 Salada Verde", "0202002 Salada Verde",
                 "0303003 Carne Assada", "0404004 Frango Grelhado"}));
    pesq->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(QString());
    EXPECT_EQ(rows(pesq), L({"0101001 Sopa de Legumes", "0303003 Carne Assada"}));

    // Both halves of the condition must hold: the code matches or P_TODOS is 'T', and the owner
    // matches or P_CDFILIAL is 'T'. Dish 0505005 has owner 0002, so "00010023" rejects it and "T"
    // lets it through.
    const struct {
        const char* code;
        const char* todos;  // nullptr: cleared
        const char* branches;
        QStringList expected;
    } checks[] = {
        {"0404004", nullptr, "00010023", L({"0404004 Frango Grelhado"})},
        {"0505005", nullptr, "00010023", {}},
        {"0505005", nullptr, "T", L({"0505005 Peixe Assado"})},
        {"0101001", nullptr, "", L({"0101001 Sopa de Legumes"})},
        {"0202002", nullptr, "", {}},
        {"0202002", nullptr, "0023", L({"0202002 Salada Verde"})},
        {"", "T", "0001",
         L({"0101001 Sopa de Legumes", "0202002 Salada Verde", "0303003 Carne Assada"})},
    };
    TADOIBQuery* prato = queries.qryPrato;
    for (const auto& c : checks) {
        SCOPED_TRACE(std::string(c.code) + " / " + (c.todos ? c.todos : "null") + " / " +
                     c.branches);
        prato->ParamByName(QStringLiteral("P_CDFILIAL"))
            ->setAsString(QString::fromUtf8(c.branches));
        prato->ParamByName(QStringLiteral("P_CDPRATO"))->setAsString(QString::fromUtf8(c.code));
        if (c.todos != nullptr) {
            prato->ParamByName(QStringLiteral("P_TODOS"))->setAsString(QString::fromUtf8(c.todos));
        } else {
            // The query object is reused, so the switch has to be cleared or a 'T' from another
            // case would stay bound. With null the comparison to 'T' is not true in SQL, which
            // leaves the decision to the code.
            prato->ParamByName(QStringLiteral("P_TODOS"))->Clear();
        }
        EXPECT_EQ(rows(prato), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DishStatements, ::testing::ValuesIn(dishRuns()),
                         [](const auto& param_info) {
                             // Instance names must be unique within the suite. The dialect suffix
                             // keeps the PostgreSQL runs apart.
                             return std::string(param_info.param.engine.name) +
                                    (*param_info.param.dialect
                                         ? std::string("_") + param_info.param.dialect
                                         : std::string("_own"));
                         });

}  // namespace

namespace {

// The demo dishes load on every engine and follow the code conventions of the demo data.
class DemoDishes : public ::testing::TestWithParam<TestEngine> {};

// The test inserts no rows itself, so the patterns and counts below describe the data that set-up
// loads. New demo dishes have to keep to them.
TEST_P(DemoDishes, LoadWithSevenDigitCodesAndKnownOwners) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db));
    if (IsSkipped()) {
        return;
    }
    sql::apply(db.module->database(), QStringLiteral("20-dishes"), true);
    TADOIBQuery query(nullptr, db.module.get());
    query.SQL() = QStringList{QStringLiteral("SELECT CDPRATO, NMPRATO, CDFILAUXPRAT FROM PRATO")};
    query.SQL_IB() = query.SQL();
    query.Open();
    const QRegularExpression code(QStringLiteral("^[0-9]{7}$"));
    // Accepts P or 0001 to 0030. For example 0009, 0019 and 0030 match, while 0000 and 0031 do
    // not.
    const QRegularExpression owner(QStringLiteral("^(P|00(0[1-9]|[12][0-9]|30))$"));
    int rows = 0;
    int common = 0;
    TDataSet* ds = query.Query();
    // rows advances together with the data set, so the number printed by a failing check is the
    // zero-based position of the row. The field indexes follow the column order of the SELECT
    // above.
    for (ds->First(); !ds->Eof(); ds->Next(), ++rows) {
        EXPECT_TRUE(code.match(ds->fields()[0]->AsString()).hasMatch()) << rows;
        EXPECT_FALSE(ds->fields()[1]->AsString().isEmpty()) << rows;
        EXPECT_TRUE(owner.match(ds->fields()[2]->AsString()).hasMatch()) << rows;
        common += ds->fields()[2]->AsString() == QStringLiteral("P") ? 1 : 0;
    }
    EXPECT_GE(rows, 200);
    // More than half of the dishes, but not all, must be "P" dishes. The division is whole-number:
    // with 201 rows the limit is 100, so 101 to 200 common dishes pass.
    EXPECT_GT(common, rows / 2);
    EXPECT_LT(common, rows);
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoDishes, ::testing::ValuesIn(testsupport::allEngines()),
                         testsupport::EngineName());

}  // namespace
