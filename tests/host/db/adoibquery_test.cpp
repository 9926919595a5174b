/*
 * Checks TADOIBQuery from the scanning of its parameters to the rows it delivers. The scanner is
 * tested alone on texts, the query's own rules on an in-memory SQLite database, and prepared
 * statements, open lookups and the text sent to the engine on real engines. Tests against engines
 * first build a database with makeDatabase and leave early if that marked the test as skipped. The
 * usual path is to store the text, set parameters by name, open, and then read rows through
 * Query().
 */
#include "host/data/adoibquery.h"
#include "host/data/errors.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// One text with what scanning it must give. The occurrences list names in the order of their
// markers and keeps repeats, since each marker needs its own bound value.
struct ScanCase {
    const char* what;
    const char* text;
    const char* positional;
    QStringList occurrences;
    bool star = false;  // a "*" that is not in a comment or a string
};

class ParameterScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ParameterScan, FindsNamesOutsideCommentsStringsAndCasts) {
    const ScanCase& c = GetParam();
    const ScannedStatement scanned = scanParameters(QString::fromUtf8(c.text));
    EXPECT_EQ(scanned.positionalText, QString::fromUtf8(c.positional));
    EXPECT_EQ(scanned.occurrences, c.occurrences);
    EXPECT_EQ(scanned.star, c.star);
    // Numbered markers take the same places, in order.
    QString numbered = QString::fromUtf8(c.positional);
    // The numbered form is derived from the "?" form one marker at a time. For "WHERE A = ? OR ?"
    // the first is found at 10 and becomes "$1", and the search goes on from 12, behind the text
    // just inserted.
    qsizetype at = 0;
    const ScannedStatement withNumbers =
        scanParameters(QString::fromUtf8(c.text), PlaceholderStyle::Numbered);
    for (qsizetype n = 1; n <= c.occurrences.size(); ++n) {
        // The first "?" that is a marker: scanning keeps every other "?" as text, and the
        // cases have none.
        at = numbered.indexOf(QLatin1Char('?'), at);
        ASSERT_GE(at, 0);
        const QString marker = QStringLiteral("$%1").arg(n);
        numbered.replace(at, 1, marker);
        at += marker.size();
    }
    EXPECT_EQ(withNumbers.positionalText, numbered);
}

// In comments a colon before a name becomes a blank, so the text keeps its length and no name is
// left there for a driver to take as a parameter. In strings and quoted names it stays as it is. A
// double colon is a cast, so "A::text" has no parameter while ":B::int" has just B.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParameterScan,
    ::testing::Values(
        ScanCase{"repeats",
                 "WHERE A = :P_A OR :P_B = 'T' AND :P_A > 0",
                 "WHERE A = ? OR ? = 'T' AND ? > 0",
                 {"P_A", "P_B", "P_A"}},
        ScanCase{
            "line comment", "SELECT :X -- not :Y\nFROM T", "SELECT ? -- not  Y\nFROM T", {"X"}},
        ScanCase{
            "block comment", "SELECT /* :Y\n:Z */ :X\n/**/", "SELECT /*  Y\n Z */ ?\n/**/", {"X"}},
        ScanCase{"quote inside a comment",
                 "SELECT :A -- it's\n, :B /* ' */",
                 "SELECT ? -- it's\n, ? /* ' */",
                 {"A", "B"}},
        ScanCase{"strings",
                 "SELECT ':Y', 'it''s :Z', \"a:b\" WHERE C = :C",
                 "SELECT ':Y', 'it''s :Z', \"a:b\" WHERE C = ?",
                 {"C"}},
        ScanCase{"casts", "SELECT A::text, :B::int", "SELECT A::text, ?::int", {"B"}},
        ScanCase{"times and digits",
                 "SELECT '10:30', 10:30, :P_1x",
                 "SELECT '10:30', 10:30, ?",
                 {"P_1x"}},
        ScanCase{"unclosed string", "SELECT ':A", "SELECT ':A", {}},
        ScanCase{"every column",
                 "SELECT T.* FROM T /* * */ WHERE '*' <> :A",
                 "SELECT T.* FROM T /* * */ WHERE '*' <> ?",
                 {"A"},
                 true}),
    [](const auto& param_info) {
        // GoogleTest accepts only letters, digits and underscores in test names, hence the
        // replacement of blanks. The descriptions must also differ from each other, as they become
        // the names.
        std::string name = param_info.param.what;
        for (char& ch : name) {
            if (ch == ' ') {
                ch = '_';
            }
        }
        return name;
    });

// Every row of the query's dataset, fields joined by "|".
QStringList rows(TADOIBQuery& query) {
    // Walking to Eof fetches all the rows, so a test that looks at partial fetching must take its
    // counts before or without this helper.
    QStringList out;
    TDataSet* ds = query.Query();
    for (ds->First(); !ds->Eof(); ds->Next()) {
        QStringList cells;
        for (TField* f : ds->fields()) {
            cells.append(f->AsString());
        }
        out.append(cells.join(QLatin1Char('|')));
    }
    return out;
}

// Each test gets a new fixture and so its own module on an in-memory SQLite database; nothing
// carries over between tests.
class MemoryQuery : public ::testing::Test {
protected:
    MemoryQuery() : module(memorySettings()) {}
    // Static, because it runs in the constructor's initializer list before the module exists.
    static DatabaseSettings memorySettings() {
        DatabaseSettings s;
        s.name = QStringLiteral(":memory:");
        return s;
    }
    // As a member of the fixture it outlives the queries declared in the test bodies, which hold a
    // pointer to it.
    dtmDBGeral module;
};

TEST_F(MemoryQuery, RepeatedNameTakesOneValueAndUnsetOrClearedIsNull) {
    TADOIBQuery query(nullptr, &module);
    query.SQL() = QStringList{
        QStringLiteral("SELECT :A || '-' || :A AS TWICE,"),
        QStringLiteral("  CASE WHEN :B IS NULL THEN 'null' ELSE 'set' END AS B -- :C"),
    };
    // Two names although :A has two markers: parameters are listed once per name, and the one
    // value is bound at both places. :C is in a comment, so asking for it throws.
    EXPECT_EQ(query.paramNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_THROW(query.ParamByName(QStringLiteral("C")), HostError);
    query.ParamByName(QStringLiteral("A"))->setAsString(QStringLiteral("x"));
    query.Open();
    // B was never given a value, so the engine receives NULL for it.
    EXPECT_EQ(rows(query), QStringList{QStringLiteral("x-x|null")});

    // Setting empty text, even from a null QString, is not the same as leaving the parameter
    // unset: the engine sees a value that is not NULL and answers 'set'.
    query.ParamByName(QStringLiteral("b"))->setAsString(QString());  // names ignore case
    query.Open();
    EXPECT_EQ(rows(query), QStringList{QStringLiteral("x-x|set")});

    // Clear brings back NULL, which is the way to undo setAsString.
    query.ParamByName(QStringLiteral("B"))->Clear();
    query.Close();
    query.Open();
    EXPECT_EQ(rows(query), QStringList{QStringLiteral("x-x|null")});
}

TEST_F(MemoryQuery, DeclaredFieldsTakeTheirColumnsByNameAndOthersAreLeftOut) {
    TADOIBQuery query(nullptr, &module);
    query.setObjectName(QStringLiteral("qryTest"));
    // The columns come in another order and case than the fields declared below, so a match by
    // position or by exact case would fail this test.
    query.SQL() = QStringList{QStringLiteral("SELECT 'x' AS extra, 'b' AS nm, NULL AS cd")};
    query.addField({QStringLiteral("CD"), 10}, QStringLiteral("qryTestCD"));
    query.addField({QStringLiteral("NM"), 40}, QStringLiteral("qryTestNM"));
    query.Open();
    TDataSet* ds = query.Query();
    ASSERT_EQ(ds->fields().size(), 2u);
    EXPECT_EQ(ds->FindField(QStringLiteral("EXTRA")), nullptr);
    EXPECT_EQ(ds->fields()[0]->objectName(), QStringLiteral("qryTestCD"));
    // CD comes first because the fields keep the order of their declaration, not that of the
    // columns.
    EXPECT_EQ(rows(query), QStringList{QStringLiteral("|b")});  // NULL reads as empty text

    // This text has no column for the declared CD. The open must fail naming that field, and the
    // query, open until now, must end up closed.
    query.SQL() = QStringList{QStringLiteral("SELECT 'b' AS NM")};
    try {
        query.Open();
        ADD_FAILURE() << "a declared field without a column must fail";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("CD"))) << e.what();
    }
    EXPECT_FALSE(query.Active());
}

TEST_F(MemoryQuery, WithoutDeclaredFieldsEveryColumnOfEachResultIsAField) {
    TADOIBQuery query(nullptr, &module);
    query.SQL() = QStringList{QStringLiteral("SELECT 1 AS A, 'two' AS B")};
    query.Open();
    EXPECT_EQ(rows(query), QStringList{QStringLiteral("1|two")});
    // Without declared fields the list is rebuilt for each result, so A and B are gone and only C
    // remains.
    query.SQL() = QStringList{QStringLiteral("SELECT 'c' AS C")};
    query.Open();
    ASSERT_EQ(query.Query()->fields().size(), 1u);
    EXPECT_EQ(query.Query()->fields()[0]->fieldName(), QStringLiteral("C"));
}

TEST_F(MemoryQuery, EngineErrorsLeaveTheQueryClosed) {
    TADOIBQuery query(nullptr, &module);
    query.setObjectName(QStringLiteral("qryBroken"));
    query.SQL() = QStringList{QStringLiteral("SELECT * FROM NO_SUCH_TABLE")};
    try {
        query.Open();
        ADD_FAILURE() << "expected a DatabaseError";
    } catch (const DatabaseError& e) {
        // The message must hold both the query's object name and the engine's own text, so that a
        // failure can be traced to one query on a screen.
        EXPECT_TRUE(e.message().contains(QStringLiteral("qryBroken"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("NO_SUCH_TABLE"))) << e.what();
    }
    EXPECT_FALSE(query.Active());
    // A closed query can still be asked whether it is empty, and answers true.
    EXPECT_TRUE(query.IsEmpty());

    query.SQL() = QStringList{QStringLiteral("SELECT 1")};
    DatabaseSettings forced;
    forced.name = QStringLiteral(":memory:");
    // The dialect is forced to SQL_IB while only the SQL text is filled in. The query must report
    // the missing text and not quietly run that of another dialect.
    forced.dialect = QStringLiteral("SQL_IB");
    dtmDBGeral ib(forced);
    TADOIBQuery noText(nullptr, &ib);
    noText.SQL() = query.SQL();
    try {
        noText.Open();
        ADD_FAILURE() << "a dialect without text must fail";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("SQL_IB"))) << e.what();
    }
}

TEST_F(MemoryQuery, RowsAreReadOnDemand) {
    TADOIBQuery query(nullptr, &module);
    // The engine generates a million rows as they are asked for, so reading them all at open would
    // show in the fetched count.
    query.SQL() = QStringList{
        QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N"),
        QStringLiteral("  WHERE I < 1000000) SELECT I FROM N"),
    };
    query.Open();
    TDataSet* ds = query.Query();
    EXPECT_FALSE(query.IsEmpty());
    EXPECT_LT(ds->fetchedRowCount(), 1000);
    EXPECT_TRUE(ds->canFetchMore());
    EXPECT_EQ(ds->fields()[0]->AsString(), QStringLiteral("1"));
    // Record numbers start at 0, so 4999 is the 5000th row, which holds 5000. The rows up to there
    // are fetched, with some slack allowed for slices.
    ds->setRecNo(4999);
    EXPECT_EQ(ds->fields()[0]->AsString(), QStringLiteral("5000"));
    EXPECT_LT(ds->fetchedRowCount(), 100000);
    query.Close();
    // Closing drops the rows already fetched as well.
    EXPECT_EQ(ds->fetchedRowCount(), 0);
}

TEST(PostgresQuery, KeepsCharBlanksAndARowStreamSurvivesAnotherStatement) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(
        testsupport::makeDatabase(testsupport::engineNamed("PostgreSQL"), {}, {}, db));
    // A skip raised inside makeDatabase returns only from that function, and
    // ASSERT_NO_FATAL_FAILURE does not react to it, so the test has to leave by itself before
    // using db.
    if (IsSkipped()) {
        return;
    }
    TADOIBQuery series(nullptr, db.module.get());
    series.SQL() =
        QStringList{QStringLiteral("SELECT I::text AS I FROM generate_series(1, 3000) I")};
    series.Open();
    // The rest of the series must still be unread here, otherwise the statement opened next would
    // not put the stream to the test.
    EXPECT_LT(series.Query()->fetchedRowCount(), 3000);

    TADOIBQuery other(nullptr, db.module.get());
    other.SQL() = QStringList{QStringLiteral("SELECT CAST(:V AS CHAR(5)) AS C")};
    other.ParamByName(QStringLiteral("V"))->setAsString(QStringLiteral("ab"));
    other.Open();
    // CHAR(5) fills "ab" up with three blanks, and they must reach the field untrimmed.
    EXPECT_EQ(other.Query()->FieldByName(QStringLiteral("C"))->AsString(), QStringLiteral("ab   "));

    // Counting reads the series to its end, after the other statement has run on the same module.
    EXPECT_EQ(series.Query()->RecordCount(), 3000);
    series.Query()->setRecNo(2999);
    EXPECT_EQ(series.Query()->fields()[0]->AsString(), QStringLiteral("3000"));
}

// A query opened again with the same text runs the statement it prepared before: each run must
// answer for its own values, its own text and the rows as they are now.
class KeptStatement : public ::testing::TestWithParam<testsupport::TestEngine> {
protected:
    // The assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test too.
    static void run(QSqlDatabase& connection, const QString& statement) {
        QSqlQuery query(connection);
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }
    // Closes, sets the new value, opens again and reads everything, which is the path on which a
    // kept statement would be reused.
    static QStringList openWith(TADOIBQuery& query, const QString& from) {
        query.Close();
        query.ParamByName(QStringLiteral("DE"))->setAsString(from);
        query.Open();
        return rows(query);
    }
};

TEST_P(KeptStatement, RunsAgainWithNewValuesNewTextAndTheRowsOfNow) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db));
    if (IsSkipped()) {
        return;
    }
    QSqlDatabase& connection = db.db();
    ASSERT_NO_FATAL_FAILURE(run(connection, QStringLiteral("CREATE TABLE KEPT (CD VARCHAR(5), "
                                                           "NM VARCHAR(10))")));
    for (const char* row : {"'1', 'um'", "'2', 'dois'", "'3', 'tres'"}) {
        ASSERT_NO_FATAL_FAILURE(
            run(connection, QStringLiteral("INSERT INTO KEPT (CD, NM) VALUES (%1)").arg(row)));
    }
    const QStringList fromCode{QStringLiteral("SELECT CD, NM FROM KEPT"),
                               QStringLiteral(" WHERE CD >= :DE ORDER BY CD")};
    TADOIBQuery query(nullptr, db.module.get());
    // Both dialect texts are set, so the same test runs whichever of them the engine's dialect
    // selects.
    query.SQL() = fromCode;
    query.SQL_IB() = fromCode;
    EXPECT_EQ(openWith(query, QStringLiteral("2")),
              (QStringList{QStringLiteral("2|dois"), QStringLiteral("3|tres")}));
    EXPECT_EQ(openWith(query, QStringLiteral("3")), QStringList{QStringLiteral("3|tres")});
    EXPECT_EQ(openWith(query, QStringLiteral("9")), QStringList{});
    // The bound values are those of the latest run only, with nothing left from the runs with "2"
    // and "3".
    EXPECT_EQ(query.boundValues(), QVariantList{QStringLiteral("9")});

    // Left partly read, then run again from the start with other values.
    query.ParamByName(QStringLiteral("DE"))->setAsString(QStringLiteral("1"));
    query.Open();
    // Only the current row is read here, so the next open has to restart a statement whose result
    // was not walked to its end.
    EXPECT_EQ(query.Query()->fields()[1]->AsString(), QStringLiteral("um"));
    EXPECT_EQ(openWith(query, QStringLiteral("2")),
              (QStringList{QStringLiteral("2|dois"), QStringLiteral("3|tres")}));

    // Rows written by another statement in between are read as they are now.
    ASSERT_NO_FATAL_FAILURE(
        run(connection, QStringLiteral("UPDATE KEPT SET NM = 'DOIS' WHERE CD = '2'")));
    EXPECT_EQ(openWith(query, QStringLiteral("2")),
              (QStringList{QStringLiteral("2|DOIS"), QStringLiteral("3|tres")}));

    // Another text runs itself, and the first text stored again runs as the first did.
    const QStringList byCode{QStringLiteral("SELECT NM, CD FROM KEPT WHERE CD = :DE")};
    query.SQL() = byCode;
    query.SQL_IB() = byCode;
    EXPECT_EQ(openWith(query, QStringLiteral("3")), QStringList{QStringLiteral("tres|3")});
    // A new list with equal contents, so the text has to be recognised by what it says, not by
    // being the same object.
    query.SQL() = QStringList{fromCode[0], fromCode[1]};
    query.SQL_IB() = query.SQL();
    EXPECT_EQ(openWith(query, QStringLiteral("3")), QStringList{QStringLiteral("3|tres")});

    // A connection closed and opened again: the statement is prepared on the new one.
    connection.close();
    EXPECT_EQ(
        openWith(query, QStringLiteral("1")),
        (QStringList{QStringLiteral("1|um"), QStringLiteral("2|DOIS"), QStringLiteral("3|tres")}));

    // The table changed under a statement that lists its columns and under one whose fields
    // follow the table's.
    TADOIBQuery listed(nullptr, db.module.get());
    listed.SQL() = fromCode;
    listed.SQL_IB() = fromCode;
    // Run once before the table changes, so that a prepared statement exists which the ALTER TABLE
    // below can make out of date. It is then closed, as is the other query, so neither has a
    // result open on the table.
    EXPECT_EQ(openWith(listed, QStringLiteral("3")), QStringList{QStringLiteral("3|tres")});
    listed.Close();
    const QStringList everyColumn{QStringLiteral("SELECT * FROM KEPT WHERE CD = :DE")};
    query.SQL() = everyColumn;
    query.SQL_IB() = everyColumn;
    EXPECT_EQ(openWith(query, QStringLiteral("1")), QStringList{QStringLiteral("1|um")});
    query.Close();
    // Firebird's ALTER TABLE takes ADD without the word COLUMN. That branch also gives no default,
    // so the update after it sets EX to 7 to bring all engines to the same rows.
    ASSERT_NO_FATAL_FAILURE(run(connection, GetParam().engine == sql::Engine::Firebird
                                                ? QStringLiteral("ALTER TABLE KEPT ADD EX INTEGER")
                                                : QStringLiteral("ALTER TABLE KEPT ADD COLUMN EX "
                                                                 "INTEGER DEFAULT 7")));
    ASSERT_NO_FATAL_FAILURE(run(connection, QStringLiteral("UPDATE KEPT SET EX = 7")));
    // "SELECT *" must show the new column, so the fields from the earlier run cannot be reused,
    // while the query that lists its columns still gives two.
    EXPECT_EQ(openWith(query, QStringLiteral("1")), QStringList{QStringLiteral("1|um|7")});
    EXPECT_EQ(openWith(listed, QStringLiteral("3")), QStringList{QStringLiteral("3|tres")});
}

INSTANTIATE_TEST_SUITE_P(Engines, KeptStatement, ::testing::ValuesIn(testsupport::allEngines()),
                         testsupport::EngineName());

// A lookup left open while the screen runs another statement on the module (a dish check while
// the dish list is still shown): the other statement is answered at once, the lookup's rest is
// not read for it, and both give their rows of now, the lookup going on where it stood.
class LookupLeftOpen : public KeptStatement {};

TEST_P(LookupLeftOpen, AnotherStatementDoesNotReadTheRestOfTheLookup) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db));
    if (IsSkipped()) {
        return;
    }
    QSqlDatabase& connection = db.db();
    ASSERT_NO_FATAL_FAILURE(run(connection, QStringLiteral("CREATE TABLE MANY (CD VARCHAR(6))")));
    // One transaction around all the inserts avoids a commit for each of the 20000 rows.
    ASSERT_TRUE(connection.transaction());
    QSqlQuery insert(connection);
    ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO MANY (CD) VALUES (?)")));
    constexpr int kRows = 20000;
    for (int i = 0; i < kRows; ++i) {
        // Filled with zeros to six digits, 7 becomes "000007", so sorting by text gives the
        // numeric order and row n holds code n.
        insert.bindValue(0, QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    }
    ASSERT_TRUE(connection.commit());
    insert.finish();

    const QStringList all{QStringLiteral("SELECT CD FROM MANY ORDER BY CD")};
    TADOIBQuery lookup(nullptr, db.module.get());
    lookup.SQL() = all;
    lookup.SQL_IB() = all;
    lookup.Open();
    TDataSet* listed = lookup.Query();
    listed->setRecNo(19);  // the first screenful
    const int fetched = listed->fetchedRowCount();
    // If the lookup had already read everything, the checks below would pass without proving
    // anything.
    ASSERT_LT(fetched, kRows);

    const QStringList one{QStringLiteral("SELECT CD FROM MANY WHERE CD = :CD")};
    TADOIBQuery check(nullptr, db.module.get());
    check.SQL() = one;
    check.SQL_IB() = one;
    // The second code is also among the twenty rows the lookup has shown, so both queries read the
    // same row without disturbing each other.
    for (const QString& code : {QStringLiteral("012345"), QStringLiteral("000007")}) {
        check.Close();
        check.ParamByName(QStringLiteral("CD"))->setAsString(code);
        check.Open();
        EXPECT_EQ(rows(check), QStringList{code});
    }
    // The same count as before the checks shows that no row was read on the lookup's behalf, and
    // its position has not moved either.
    EXPECT_EQ(listed->fetchedRowCount(), fetched) << "the lookup's rest was read";
    EXPECT_EQ(listed->recNo(), 19);

    // With both connections held, another statement still runs (the main one's lookup is read
    // in then), and the lookup reads on to its end.
    TADOIBQuery third(nullptr, db.module.get());
    third.SQL() = QStringList{QStringLiteral("SELECT COUNT(*) AS N FROM MANY")};
    third.SQL_IB() = third.SQL();
    // The check query is opened once more and not read, so that two results are pending when the
    // third statement starts.
    check.Close();
    check.ParamByName(QStringLiteral("CD"))->setAsString(QStringLiteral("000001"));
    check.Open();  // left open, unread
    third.Open();
    EXPECT_EQ(third.Query()->fields()[0]->AsString(), QString::number(kRows));
    // The lookup must still deliver all its rows, without loss or repeats, after the other
    // statements have run.
    EXPECT_EQ(listed->RecordCount(), kRows);
    listed->setRecNo(kRows - 1);
    EXPECT_EQ(listed->fields()[0]->AsString(), QStringLiteral("019999"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LookupLeftOpen, ::testing::ValuesIn(testsupport::allEngines()),
                         testsupport::EngineName());

// The text the engine was given, as it prepared it: on SQLite from the statement handle, on
// PostgreSQL from its prepared statements (the text after "PREPARE name AS ").
class EngineText : public ::testing::TestWithParam<testsupport::TestEngine> {};

// Callback for sqlite3_trace_v2. For a statement event the third argument is the statement handle,
// and sqlite3_sql gives its text as prepared, with markers and not the bound values. The context
// is the list to append to, which must live as long as the trace is set.
int rememberStatement(unsigned /*type*/, void* context, void* statement, void* /*text*/) {
    static_cast<QStringList*>(context)->append(
        QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
    return 0;
}

// More names in the comments than markers outside them: Qt counted the comments' names too.
TEST_P(EngineText, CommentsReachTheEngineAsStoredAndParametersOutsideThemAreBound) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db));
    if (IsSkipped()) {
        return;
    }
    // The apostrophe in the first comment would open a string for a scanner that did not recognise
    // comments, and the markers after it would be missed. A appears twice outside the comments, so
    // it is listed once but takes $1 and $2.
    const QStringList stored{
        QStringLiteral("SELECT CAST(:A AS VARCHAR(5)) AS A, -- the code's :B :D is not bound"),
        QStringLiteral("/**/"),
        QStringLiteral("  'x' AS B /* :C :E */ WHERE :A = 'ab'"),
    };
    // SQLite and PostgreSQL take numbered markers; a comment's colons go as blanks.
    const QString expected = stored.join(QLatin1Char('\n'))
                                 .replace(QStringLiteral("CAST(:A"), QStringLiteral("CAST($1"))
                                 .replace(QStringLiteral("WHERE :A"), QStringLiteral("WHERE $2"))
                                 .replace(QStringLiteral(":B :D"), QStringLiteral(" B  D"))
                                 .replace(QStringLiteral(":C :E"), QStringLiteral(" C  E"));
    QStringList prepared;
    QSqlDatabase& connection = db.module->database();
    if (GetParam().engine == sql::Engine::SQLite) {
        // The variant holds a sqlite3 pointer, so constData gives the address of that pointer, and
        // it has to be dereferenced once more to reach the connection.
        const QVariant handle = connection.driver()->handle();
        sqlite3* sqlite = *static_cast<sqlite3* const*>(handle.constData());
        sqlite3_trace_v2(sqlite, SQLITE_TRACE_STMT, &rememberStatement, &prepared);
    }
    TADOIBQuery query(nullptr, db.module.get());
    query.SQL() = stored;
    EXPECT_EQ(query.paramNames(), QStringList{QStringLiteral("A")});
    query.ParamByName(QStringLiteral("A"))->setAsString(QStringLiteral("ab"));
    query.Open();
    EXPECT_EQ(query.Query()->FieldByName(QStringLiteral("A"))->AsString(), QStringLiteral("ab"));
    EXPECT_EQ(query.Query()->FieldByName(QStringLiteral("B"))->AsString(), QStringLiteral("x"));
    if (GetParam().engine == sql::Engine::SQLite) {
        // The trace is turned off before the function ends because the database was declared
        // earlier than the list and outlives it; a later statement would append to a destroyed
        // list.
        sqlite3_trace_v2(*static_cast<sqlite3* const*>(connection.driver()->handle().constData()),
                         0, nullptr, nullptr);
    } else {
        // Must run on the query's own connection, as PostgreSQL lists only the prepared statements
        // of the current session.
        QSqlQuery statements(connection);
        ASSERT_TRUE(
            statements.exec(QStringLiteral("SELECT statement FROM pg_prepared_statements "
                                           "WHERE statement LIKE '%the code''s%'")));
        while (statements.next()) {
            QString text = statements.value(0).toString();
            // Cuts up to and including the first " AS ", four characters long, which ends the
            // PREPARE header. Later ones belong to the statement and stay.
            text.remove(0, text.indexOf(QStringLiteral(" AS ")) + 4);
            prepared.append(text);
        }
    }
    // Other statements may have been recorded too, so one exact match in the list is enough; on
    // failure the whole list is printed.
    EXPECT_TRUE(prepared.contains(expected))
        << prepared.join(QStringLiteral("\n----\n")).toStdString();
}

// Only these two engines, because the test knows how to read back the prepared text just for them.
INSTANTIATE_TEST_SUITE_P(Engines, EngineText,
                         ::testing::Values(testsupport::engineNamed("SQLite"),
                                           testsupport::engineNamed("PostgreSQL")),
                         testsupport::EngineName());

}  // namespace
