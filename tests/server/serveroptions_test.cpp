/*
 * Checks how text options become a database address or a listen address. Each test hands a parser
 * literal text and a `why` string, then compares the parsed parts; refused database text must also
 * leave a reason that does not repeat the password. Accepted listen addresses go on to
 * isLoopbackOnly, so the two functions are checked together.
 */
#include "serveroptions.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

using server::DatabaseAddress;

// ASSERT_TRUE comes before each dereference: on a refusal the test ends there and prints `why`
// instead of reading an empty optional.
TEST(DatabaseAddress, ReadsEveryEngine) {
    QString why;
    const auto sqlite =
        server::parseDatabaseAddress(QStringLiteral("sqlite:/tmp/a b.sqlite"), &why);
    ASSERT_TRUE(sqlite) << why.toStdString();
    EXPECT_EQ(sqlite->engine, sql::Engine::SQLite);
    EXPECT_EQ(sqlite->file, QStringLiteral("/tmp/a b.sqlite"));

    const auto pg =
        server::parseDatabaseAddress(QStringLiteral("postgresql://ana@db.local:5433/vendas"), &why);
    ASSERT_TRUE(pg) << why.toStdString();
    EXPECT_EQ(pg->engine, sql::Engine::PostgreSQL);
    EXPECT_EQ(pg->user, QStringLiteral("ana"));
    EXPECT_EQ(pg->host, QStringLiteral("db.local"));
    EXPECT_EQ(pg->port, 5433);
    EXPECT_EQ(pg->name, QStringLiteral("vendas"));

    // Without a port the Firebird form yields 3050. The first slash after the host only separates,
    // so `//srv/data/vendas.fdb` gives the absolute path `/srv/data/vendas.fdb`.
    const auto fb = server::parseDatabaseAddress(
        QStringLiteral("firebird://SYSDBA@fb.local//srv/data/vendas.fdb"), &why);
    ASSERT_TRUE(fb) << why.toStdString();
    EXPECT_EQ(fb->engine, sql::Engine::Firebird);
    EXPECT_EQ(fb->user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(fb->host, QStringLiteral("fb.local"));
    EXPECT_EQ(fb->port, 3050);
    EXPECT_EQ(fb->name, QStringLiteral("/srv/data/vendas.fdb"));
}

TEST(DatabaseAddress, RefusesWrongFormsWithoutEchoingThem) {
    // Refused are a password, even an empty one as in `ana:@`, a missing database name, host or
    // file, and the mysql scheme.
    const QString cases[] = {
        QStringLiteral("postgresql://ana:s3cr3tpw@db:5432/vendas"),
        QStringLiteral("postgresql://ana:@db:5432/vendas"),
        QStringLiteral("postgresql://ana@db:5432/"),
        QStringLiteral("postgresql://ana@:5432/vendas"),
        QStringLiteral("sqlite:"),
        QStringLiteral("firebird://SYSDBA:s3cr3tpw@fb:3050//srv/vendas.fdb"),
        QStringLiteral("firebird://SYSDBA@fb:3050"),
        QStringLiteral("mysql://ana@db/vendas"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        QString why;
        EXPECT_FALSE(server::parseDatabaseAddress(text, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(why.contains(QStringLiteral("s3cr3tpw")));
    }
}

TEST(ListenAddress, ReadsHostAndPort) {
    struct Case {
        QString text;
        bool ok;
        QHostAddress address;
        quint16 port;
        bool loopback;
    };
    const Case cases[] = {
        {QStringLiteral("127.0.0.1:9010"), true, QHostAddress(QStringLiteral("127.0.0.1")), 9010,
         true},
        {QStringLiteral("localhost:0"), true, QHostAddress(QStringLiteral("127.0.0.1")), 0, true},
        {QStringLiteral("[::1]:7"), true, QHostAddress(QStringLiteral("::1")), 7, true},
        {QStringLiteral("0.0.0.0:9010"), true, QHostAddress(QStringLiteral("0.0.0.0")), 9010,
         false},
        {QStringLiteral("127.0.0.1:65536"), false, {}, 0, false},
        {QStringLiteral("127.0.0.1"), false, {}, 0, false},
        {QStringLiteral(":9010"), false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QHostAddress address;
        // Starts at 1 so that `localhost:0` proves the parser wrote the 0.
        quint16 port = 1;
        QString why;
        ASSERT_EQ(server::parseListenAddress(c.text, &address, &port, &why), c.ok)
            << why.toStdString();
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(server::isLoopbackOnly(address), c.loopback);
        }
    }
}

}  // namespace
