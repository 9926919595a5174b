/*
 * Checks how database settings are read from an ini file and how dtmDBGeral turns them into a
 * dialect and an open connection. Settings come either from a file in a temporary directory or
 * from fields filled in by hand, and go to a module that settles the dialect at construction but
 * reports an unopenable database only when database() is called. The tests for such databases
 * share expectUnopenable, which hands the password over through an environment variable.
 * PostgreSQL and Firebird cases need a test server; the SQLite ones use memory or a temporary
 * directory.
 */
#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "support/engines.h"
#include "support/qt_printers.h"
#include "support/test_databases.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns void because ASSERT_TRUE leaves the function without a value. WriteOnly truncates, so a
// second call on the same path replaces the whole text, and the file is flushed and closed on
// return, before a test reads it.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(DatabaseSettings, ReadsTheDatabaseGroupAndPlacesARelativeFileBesideTheSettings) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    // The ConnectOptions value has an equals sign of its own: only the first one ends the key, so
    // connect_timeout=3 must arrive whole.
    writeFile(
        ini,
        "[Database]\nDriver=QPSQL\nName=pratos\nHost=db.local\nPort=5433\nUser=leitor\n"
        "PasswordVariable=MY_DB_SECRET\nDialect=SQL_ORACLE\nConnectOptions=connect_timeout=3\n");
    const DatabaseSettings pg = DatabaseSettings::fromFile(ini);
    EXPECT_EQ(pg.driver, QStringLiteral("QPSQL"));
    // With a server driver the name stays as written; only the SQLite name further down is turned
    // into a path.
    EXPECT_EQ(pg.name, QStringLiteral("pratos"));
    EXPECT_EQ(pg.host, QStringLiteral("db.local"));
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.user, QStringLiteral("leitor"));
    EXPECT_EQ(pg.passwordVariable, QStringLiteral("MY_DB_SECRET"));
    EXPECT_EQ(pg.dialect, QStringLiteral("SQL_ORACLE"));
    EXPECT_EQ(pg.connectOptions, QStringLiteral("connect_timeout=3"));

    // The rewrite drops the other keys, so the driver and the password variable checked next are
    // defaults.
    writeFile(ini, "[Database]\nName=demo.sqlite\n");
    const DatabaseSettings lite = DatabaseSettings::fromFile(ini);
    EXPECT_EQ(lite.driver, QStringLiteral("QSQLITE"));
    // A relative name is resolved against the directory of the ini file, not the working
    // directory.
    EXPECT_EQ(lite.name, QDir(dir.path()).filePath(QStringLiteral("demo.sqlite")));
    EXPECT_EQ(lite.passwordVariable, QStringLiteral("PLA90100_DB_PASSWORD"));

    EXPECT_THROW(DatabaseSettings::fromFile(dir.filePath(QStringLiteral("none.ini"))), HostError);
}

TEST(DatabaseModule, TheModuleInForceComesFromTheHostSettingsFile) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("host.ini"));
    writeFile(ini, "[Environment]\nFiliProc=0001\n[Database]\nName=from-host.sqlite\n");
    host::ScopedHostContext context;
    // The environment has to be in place before instance() is asked for, since the settings
    // checked come from it.
    context->setEnvironment(HostEnvironment::fromFile(ini));
    EXPECT_EQ(dtmDBGeral::instance().settings().name,
              QDir(dir.path()).filePath(QStringLiteral("from-host.sqlite")));

    DatabaseSettings other;
    other.name = QStringLiteral(":memory:");
    dtmDBGeral replacement(other);
    context->setDatabase(&replacement);
    EXPECT_EQ(&dtmDBGeral::instance(), &replacement);
    // replacement was declared after context and so is destroyed first; clearing the pointer keeps
    // the context from holding a dead module.
    context->setDatabase(nullptr);
}

struct DialectCase {
    const char* driver;
    // Empty lets the driver decide.
    const char* forced;
    SqlDialect expected;
};

TEST(DatabaseModule, DialectFollowsTheDriverUnlessForced) {
    // The fourth row shows that the forced name may be in lower case, the last that forcing also
    // overrides the QIBASE default.
    const DialectCase cases[] = {
        {"QSQLITE", "", SqlDialect::SQL},
        {"QPSQL", "", SqlDialect::SQL},
        {"QIBASE", "", SqlDialect::SQL_IB},
        {"QSQLITE", "sql_ib", SqlDialect::SQL_IB},
        {"QPSQL", "SQL_MSSQL", SqlDialect::SQL_MSSQL},
        {"QPSQL", "SQL_ORACLE", SqlDialect::SQL_ORACLE},
        {"QIBASE", "SQL", SqlDialect::SQL},
    };
    for (const DialectCase& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " / " + c.forced);
        DatabaseSettings s;
        s.driver = QString::fromLatin1(c.driver);
        s.dialect = QString::fromLatin1(c.forced);
        // Only the dialect is asked for and database() is not called, so the QPSQL and QIBASE rows
        // need no server.
        EXPECT_EQ(dtmDBGeral(s).dialect(), c.expected);
    }
    DatabaseSettings wrong;
    wrong.dialect = QStringLiteral("SQL_DB2");
    // The braces matter: with parentheses the statement would declare a new variable called wrong
    // instead of building a module from the settings.
    EXPECT_THROW(dtmDBGeral{wrong}, DatabaseError);
}

// The message names the database and the reason; the password never shows.
void expectUnopenable(DatabaseSettings settings, const QString& password,
                      const QStringList& mustName) {
    // settings is a copy, so the caller's passwordVariable stays as it was.
    settings.passwordVariable = QStringLiteral("PLA90100_TEST_WRONG_PASSWORD");
    qputenv("PLA90100_TEST_WRONG_PASSWORD", password.toUtf8());
    dtmDBGeral module(settings);
    try {
        module.database();
        // ADD_FAILURE records the failure without returning, so the variable is still removed
        // below.
        ADD_FAILURE() << "the database should not open";
    } catch (const DatabaseError& e) {
        for (const QString& part : mustName) {
            EXPECT_TRUE(e.message().contains(part)) << e.what() << " lacks " << part.toStdString();
        }
        EXPECT_FALSE(e.message().contains(password)) << e.what();
    }
    qunsetenv("PLA90100_TEST_WRONG_PASSWORD");
}

TEST(DatabaseModule, AMissingSQLiteFileIsNotCreated) {
    QTemporaryDir dir;
    DatabaseSettings s;
    s.name = dir.filePath(QStringLiteral("missing.sqlite"));
    expectUnopenable(s, QStringLiteral("Segredo-123"), {s.name, QStringLiteral("não existe")});
    // SQLite by itself creates a missing file on opening, hence the check on the disk as well as
    // on the message.
    EXPECT_FALSE(QFile::exists(s.name));
}

TEST(DatabaseModule, AnUnknownPostgresDatabaseIsNamedWithoutThePassword) {
    PLA90100_REQUIRE_POSTGRES(pg);
    DatabaseSettings s;
    s.driver = QStringLiteral("QPSQL");
    s.host = pg.host;
    s.port = pg.port;
    s.user = pg.user;
    s.name = QStringLiteral("no_such_database_here");
    expectUnopenable(s, QStringLiteral("Segredo-123"), {s.name, QStringLiteral("does not exist")});
}

TEST(DatabaseModule, AWrongFirebirdPasswordIsNotShown) {
    PLA90100_REQUIRE_FIREBIRD(fb);
    DatabaseSettings s;
    s.driver = QStringLiteral("QIBASE");
    s.host = fb.host;
    s.port = fb.port;
    s.user = fb.user;
    // The database really is created, which leaves the wrong password as the reason for the
    // refusal.
    s.name = testsupport::createFirebirdDatabase(fb, QStringLiteral("wrongpw"));
    expectUnopenable(s, QStringLiteral("Segredo-123"), {s.name});
}

TEST(DatabaseModule, SQLiteCarriesCharIndexBesideInstr) {
    DatabaseSettings s;
    s.name = QStringLiteral(":memory:");
    dtmDBGeral module(s);
    QSqlQuery query(module.database());
    // CHARINDEX takes the sought text first, INSTR takes it second. Positions count from 1: '12'
    // starts at 3 in '0012', and an absent '9' gives 0. A NULL argument gives NULL, so IS NULL
    // yields 1.
    ASSERT_TRUE(query.exec(QStringLiteral(
        "SELECT CHARINDEX('12', '0012'), CHARINDEX('9', '0012'), INSTR('0012', '12'), "
        "CHARINDEX(NULL, '1') IS NULL, CHARINDEX('ção', 'Refeição')")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 3);
    EXPECT_EQ(query.value(1).toInt(), 0);
    EXPECT_EQ(query.value(2).toInt(), 3);
    EXPECT_EQ(query.value(3).toInt(), 1);
    EXPECT_EQ(query.value(4).toInt(), 6);  // counted in characters, not bytes
}

}  // namespace
