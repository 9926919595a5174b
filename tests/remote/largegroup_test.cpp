// A group of a million branches, from a generated SQLite file through the real server into the
// client dataset.
#include "remote/remotecalls.h"
#include "sql/dbsetup.h"
#include "support/qt_printers.h"
#include "support/serverprocess.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kGroup = QStringLiteral("0000000001");
constexpr int kBranches = 1000000;

// Four-character codes in base 36: "0000" to "LFLR" for a million branches.
void generate(const QString& file) {
    {
        // The file name doubles as the connection name. The handle and the query live in an inner
        // block because removeDatabase, called with that name afterwards, needs both gone;
        // otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), file);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        sql::apply(db, QStringLiteral("10-"), false);
        QSqlQuery query(db);
        // Picks four base-36 digits of i, highest first (46656 is 36 cubed, 1296 is 36 squared);
        // substr counts from 1, hence the + 1. For i = 999999 the digits are 21, 15, 21 and 27,
        // giving LFLR.
        const QString code = QStringLiteral(
            "substr(A, i / 46656 % 36 + 1, 1) || substr(A, i / 1296 % 36 + 1, 1) || "
            "substr(A, i / 36 % 36 + 1, 1) || substr(A, i % 36 + 1, 1)");
        // N yields 0 to 999999: the step runs while i < 999999, so the last row is 999999 and
        // there are a million. D is a single row holding the digits, so joining it adds no rows.
        const QString numbers =
            QStringLiteral(
                "WITH RECURSIVE N(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM N WHERE i < %1), "
                "D(A) AS (SELECT '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ') ")
                .arg(kBranches - 1);
        for (const QString& statement :
             {QStringLiteral("INSERT INTO GRUPFILI VALUES ('%1', 'Rede nacional')").arg(kGroup),
              numbers + QStringLiteral("INSERT INTO FILIAL SELECT %1, 'Filial número ' || i || "
                                       "' da rede de restaurantes' FROM N, D")
                            .arg(code),
              numbers + QStringLiteral("INSERT INTO GRUPFILIFILIAL SELECT '%1', %2 FROM N, D")
                            .arg(kGroup, code)}) {
            ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(file);
}

TEST(LargeGroup, AMillionBranchesLoadIntoTheClientDataset) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.sqlite"));
    // The assertions in generate return only from generate; this wrapper ends the test when one
    // has failed.
    ASSERT_NO_FATAL_FAILURE(generate(file));
    servertest::ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("--database"), QStringLiteral("sqlite:") + file}))
        << server.errors().toStdString();

    TNetConnection conn;
    conn.ServerName = remote::serverName();
    conn.setHost(QStringLiteral("127.0.0.1"));
    conn.setPort(server.port());
    conn.setCallTimeoutMs(240000);  // generous for sanitizer builds
    TClientDataSet branches;
    remote::declareFilialFields(branches);
    remote::loadFilial(conn, branches, kGroup);
    ASSERT_EQ(branches.RecordCount(), kBranches);
    EXPECT_EQ(branches.cell(0, 1), QStringLiteral("0000"));
    // Together with the first row, this shows that the load is neither cut short nor shifted.
    EXPECT_EQ(branches.cell(kBranches - 1, 1), QStringLiteral("LFLR"));
    EXPECT_EQ(branches.cell(kBranches - 1, 2),
              QStringLiteral("Filial número 999999 da rede de restaurantes"));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
