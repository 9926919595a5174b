// The server's store in the test process, on every engine: what the transport relies on.
#include "branchstore.h"
#include "lockwaitwatch.h"

#include "support/engines.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using server::BranchStore;
using server::CodeChoice;
using server::StoreError;
using testsupport::TestEngine;

// Runs each test once per engine, on a database made for that test. The store under test writes
// through its own connection, while count() looks through the one of m_db, so a test sees what the
// store really left in the tables and not what it reports about itself.
class StoreOnEngine : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, m_db));
        // A skip raised inside makeDatabase ends only that helper and is no failure, so the
        // assertion above lets it through. Without this return SetUp would go on with a database
        // that was never made.
        if (IsSkipped()) {
            return;
        }
        QString why;
        const auto address = server::parseDatabaseAddress(m_db.serverAddress, &why);
        ASSERT_TRUE(address) << why.toStdString();
        const QProcessEnvironment environment = m_db.serverEnvironment();
        // The store runs in the test process, so the password that a server process would find in
        // its environment is put into this one's, before the store is built.
        qputenv("PLA90100_SERVER_DB_PASSWORD",
                environment.value(QStringLiteral("PLA90100_SERVER_DB_PASSWORD")).toUtf8());
        m_store = std::make_unique<BranchStore>(*address, QStringLiteral("store-test"));
        m_store->prepare(true);
    }
    // The variable belongs to the whole process; removing it keeps one engine's password from the
    // tests that follow. This also runs after a skip, when there may be nothing to remove.
    void TearDown() override { qunsetenv("PLA90100_SERVER_DB_PASSWORD"); }

    // A failed query is reported here and then reads as 0, so a test that expects 0 rows cannot
    // pass on a broken statement.
    qint64 count(const QString& sql) {
        QSqlQuery query(m_db.db());
        EXPECT_TRUE(query.exec(sql) && query.next());
        return query.value(0).toLongLong();
    }
    // Stores the same choice each time, a list of 8 items, so tests differ only in the number
    // source and in `stillWanted`. Left out, that function is empty and the list is stored without
    // a question.
    qint64 create(const server::StillWanted& stillWanted = {}) {
        return m_store->createList(CodeChoice::parse(QStringLiteral("_0003_")),
                                   CodeChoice::parse(QStringLiteral("T")), QStringLiteral("ANA"),
                                   QString(), stillWanted);
    }

    // Declared before the store so that it is destroyed after it: the store's connection goes
    // before the database it uses.
    testsupport::EngineDatabase m_db;
    std::unique_ptr<BranchStore> m_store;
};

TEST_P(StoreOnEngine, AWriteWhoseClientIsGoneIsRolledBack) {
    int asked = 0;
    EXPECT_THROW(create([&asked] {
                     ++asked;
                     return false;
                 }),
                 StoreError);
    // The store asks once and takes the first "no" as final, with no second attempt.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM")), 0);
    // The same store writes straight afterwards, so the rollback left its connection usable. The 8
    // items counted below are the whole table, with none left from the first attempt.
    const qint64 number = create([] { return true; });
    EXPECT_GT(number, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SELLISTAITEM")), 8);
}

TEST_P(StoreOnEngine, ANumberInUseIsDrawnAgain) {
    // The first number is 2^62 + 1, which a double would round to 2^62, and the last is the
    // largest qint64. Comparing them exactly also shows that no digit is lost on the way.
    QList<qint64> draws{Q_INT64_C(4611686018427387905), Q_INT64_C(4611686018427387905), 0,
                        Q_INT64_C(9223372036854775807)};
    m_store->setNumberSource([&draws] { return draws.takeFirst(); });
    EXPECT_EQ(create(), Q_INT64_C(4611686018427387905));
    // The used number is drawn again, then a 0 (never a list number), then a free one.
    EXPECT_EQ(create(), Q_INT64_C(9223372036854775807));
    // The first list took one draw and the second took three, so the source is used up.
    EXPECT_TRUE(draws.isEmpty());
    EXPECT_TRUE(m_store->deleteList(Q_INT64_C(9223372036854775807), QStringLiteral("peer")));
    // Deleting the same number again finds nothing and says so with false instead of an error. The
    // count below shows that the other list stayed.
    EXPECT_FALSE(m_store->deleteList(Q_INT64_C(9223372036854775807), QStringLiteral("peer")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), 1);
}

// Instantiates the whole suite, including the TEST_P that is defined further down.
INSTANTIATE_TEST_SUITE_P(Engines, StoreOnEngine, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

// Another connection's uncommitted list with the number the store draws: the store's insert
// waits for that transaction, at most for its lock-wait budget (Firebird's driver bounds no
// wait: the store cancels the statement), fails with the engine's reason and stores nothing; the
// same store writes once the lock is gone.
TEST_P(StoreOnEngine, AWriteWaitingForALockPastItsBudgetFailsAndStoresNothing) {
    const auto number = Q_INT64_C(4611686018427387905);
    // The source gives the same number on every draw, so drawing again cannot lead the store
    // around the held row.
    m_store->setNumberSource([number] { return number; });
    QSqlDatabase mine = m_db.db();
    // The explicit transaction keeps the row uncommitted; with automatic commit the insert would
    // hold no lock by the time the store writes.
    ASSERT_TRUE(mine.transaction()) << mine.lastError().text().toStdString();
    QSqlQuery held(mine);
    ASSERT_TRUE(
        held.prepare(QStringLiteral("INSERT INTO SELLISTA (NRLISTA, CDOPERADOR, "
                                    "CDGRUPFILI, DTCRIACAO) VALUES (?, 'X', '', ?)")));
    held.addBindValue(number);
    held.addBindValue(QDateTime::currentDateTime());
    ASSERT_TRUE(held.exec()) << held.lastError().text().toStdString();
    try {
        create();
        ADD_FAILURE() << "a list was stored while another connection held its lock";
    } catch (const StoreError& error) {
        // Looks for the part of the reason that the engines have in common, as in SQLite's
        // "database is locked".
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("lock")))
            << error.what();
    }
    // The statement is ended before its transaction, because a database may refuse to finish one
    // that still has an active statement.
    held.finish();
    ASSERT_TRUE(mine.rollback()) << mine.lastError().text().toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), 0);
    // The number is free once the other insert is rolled back, so the very same draw now succeeds.
    EXPECT_EQ(create(), number);
}

// A cancel that reaches a Firebird connection after its statement ended (the watch ran out just
// as the statement finished) must not fail the connection's next call.
TEST(StoreOnFirebird, ACancelThatCameTooLateLeavesTheConnectionUsable) {
    testsupport::EngineDatabase db;
    ASSERT_NO_FATAL_FAILURE(
        testsupport::makeDatabase(testsupport::engineNamed("Firebird"), {}, {}, db));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    const auto attachment = server::LockWaitWatch::attachmentOf(db.db());
    ASSERT_TRUE(attachment);
    // The late cancel is tried in both states in which a connection can sit idle, since an open
    // transaction must survive it as well and still commit.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "between transactions");
        if (inTransaction) {
            ASSERT_TRUE(db.db().transaction());
        }
        // A budget of 0 runs out at once, while no statement is running: the late cancel is
        // produced on purpose instead of being left to timing.
        server::LockWaitWatch::Armed watch(*attachment, 0);
        // The watchdog sends the cancel to the idle connection.
        EXPECT_TRUE(QTest::qWaitFor([&watch] { return watch.fired(); }, 10000));
        EXPECT_EQ(watch.disarm(), server::LockWaitWatch::Outcome::Cancelled);
        // This is the connection's first statement after the cancel, the one that a leftover
        // cancel would hit. RDB$DATABASE is Firebird's system table with a single row.
        QSqlQuery query(db.db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT 1 FROM RDB$DATABASE")) && query.next())
            << query.lastError().text().toStdString();
        query.finish();
        if (inTransaction) {
            EXPECT_TRUE(db.db().commit()) << db.db().lastError().text().toStdString();
        }
    }
}

TEST(Store, AMissingSQLiteFileIsRefusedByItsPathUnlessCreated) {
    QTemporaryDir dir;
    server::DatabaseAddress address;
    address.file = dir.filePath(QStringLiteral("mistyped.sqlite"));
    try {
        BranchStore store(address, QStringLiteral("store-missing"));
        ADD_FAILURE() << "a missing file was opened";
    } catch (const StoreError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(address.file)) << error.what();
    }
    // SQLite itself creates a missing file on opening, so the refusal must also leave no empty
    // file behind under the mistyped name.
    EXPECT_FALSE(QFile::exists(address.file));
    address.create = true;
    BranchStore store(address, QStringLiteral("store-created"));
    store.prepare(true);
    EXPECT_EQ(store.groups().size(), 5);
}

}  // namespace
