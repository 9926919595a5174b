/*
 * Checks how the server turns text into settings: database and listen addresses, settings files,
 * the command line and secret files. Each parser is handed a `why` string, and a refusal is judged
 * by that message as well as by the missing result. Input that may hold a password must not be
 * repeated there. The tests of files go through writeFile, which puts real files with a chosen
 * mode into a temporary directory.
 */
#include "serveroptions.h"

#include "service/listenaddress.h"

#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using server::DatabaseAddress;

TEST(DatabaseAddress, ReadsEveryEngine) {
    QString why;
    // Everything after `sqlite:` is the path as it stands, so the space needs no escaping.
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

    // No port is given, so 3050, Firebird's usual one, is filled in. The first slash after the
    // host ends it and the second belongs to the name, which keeps the path absolute.
    const auto fb = server::parseDatabaseAddress(
        QStringLiteral("firebird://SYSDBA@fb.local//srv/data/vendas.fdb"), &why);
    ASSERT_TRUE(fb) << why.toStdString();
    EXPECT_EQ(fb->engine, sql::Engine::Firebird);
    EXPECT_EQ(fb->user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(fb->host, QStringLiteral("fb.local"));
    EXPECT_EQ(fb->port, 3050);
    EXPECT_EQ(fb->name, QStringLiteral("/srv/data/vendas.fdb"));
}

TEST(DatabaseAddress, TakesLibpqsTlsOptionsFromThePostgresqlQueryOnly) {
    QString why;
    // The `&` between options comes out as `;`, the separator that QSqlDatabase's connect options
    // use, and the query is cut off the name.
    const auto pg = server::parseDatabaseAddress(
        QStringLiteral("postgresql://pla90100@db.example.com/pla90100?sslmode=verify-full&"
                       "sslrootcert=/etc/pla90100/db-ca.pem"),
        &why);
    ASSERT_TRUE(pg) << why.toStdString();
    EXPECT_EQ(pg->name, QStringLiteral("pla90100"));
    EXPECT_EQ(pg->options,
              QStringLiteral("sslmode=verify-full;sslrootcert=/etc/pla90100/db-ca.pem"));
}

TEST(DatabaseAddress, RefusesWrongFormsWithoutEchoingThem) {
    // Refused are an option such as `password`, a `;` that would start a second option in the
    // joined string, a query on a Firebird address, a password after the user, even an empty one,
    // a missing host or name, and an engine other than the three above.
    const QString cases[] = {
        QStringLiteral("postgresql://ana@db:5432/vendas?password=s3cr3tpw"),
        QStringLiteral("postgresql://ana@db:5432/vendas?sslmode=require;password=s3cr3tpw"),
        QStringLiteral("postgresql://ana@db:5432/vendas?sslrootcert=a%20b&x=s3cr3tpw"),
        QStringLiteral("firebird://SYSDBA@fb:3050//srv/vendas.fdb?sslmode=s3cr3tpw"),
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
        // The marker stands in the user part or in an option's value, so a message that quoted
        // either would fail here.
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
        // Starts at 1, which no row expects, so the `localhost:0` row proves that 0 was written.
        quint16 port = 1;
        QString why;
        ASSERT_EQ(service::parseListenAddress(c.text, &address, &port, &why), c.ok)
            << why.toStdString();
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(server::isLoopbackOnly(address), c.loopback);
        }
    }
}

// A settings file of `text` in `dir`, its path returned.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text,
                  mode_t mode = 0600) {
    QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT and not ASSERT, since gtest's fatal checks return no value and this function returns
    // a string.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

TEST(SettingsFile, StandsForTheLongOptionsItNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList options{QStringLiteral("workers"), QStringLiteral("database")};
    const QStringList flags{QStringLiteral("create")};
    struct Case {
        QByteArray text;
        // nullopt means the file is refused; an empty list means it is accepted but adds no
        // arguments, as with `create = false`.
        std::optional<QStringList> arguments;
        QString said;  // a part of the refusal
    };
    // Comments and blank lines yield nothing; blanks around `=` are dropped, those inside a value
    // stay. A flag set to true becomes a bare `--create`. The number in a refusal is the line in
    // the file: `colour` stands on the second, hence `:2:`.
    const Case cases[] = {
        {"# comment\n\nworkers = 8\ndatabase=sqlite:/var/lib/a b.sqlite\ncreate = true\n",
         QStringList{QStringLiteral("--workers"), QStringLiteral("8"), QStringLiteral("--database"),
                     QStringLiteral("sqlite:/var/lib/a b.sqlite"), QStringLiteral("--create")},
         {}},
        {"create = false\n", QStringList{}, {}},
        {"workers = 8\ncolour = blue\n", std::nullopt,
         QStringLiteral(":2: unknown setting colour")},
        {"create = yes\n", std::nullopt, QStringLiteral(":1: create takes true or false")},
        {"workers 8\n", std::nullopt, QStringLiteral(":1: not of the form")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString path = writeFile(dir, QStringLiteral("server.conf"), c.text);
        QString why;
        const auto arguments = server::settingsFileArguments(path, options, flags, &why);
        // Fatal, because `arguments` is dereferenced below when a list is expected.
        ASSERT_EQ(arguments.has_value(), c.arguments.has_value()) << why.toStdString();
        if (c.arguments) {
            EXPECT_EQ(*arguments, *c.arguments);
        } else {
            EXPECT_TRUE(why.startsWith(path) && why.contains(c.said)) << why.toStdString();
        }
    }
}

TEST(SettingsFile, TheCommandLineWinsOverIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeFile(dir, QStringLiteral("server.conf"),
                                   "workers = 8\nidle-timeout = 5\nproxy-from = 127.0.0.1, ::1\n"
                                   "secret-file = /etc/pla90100/secret\n");
    QString why;
    // The file asks for 8 workers and the command line for 3; 3 stands although `--config` comes
    // later. Settings found only in the file still apply, with idle-timeout in seconds: 5 becomes
    // 5000 ms.
    const auto options =
        server::parseCommandLine({QStringLiteral("pla90100-server"), QStringLiteral("--workers"),
                                  QStringLiteral("3"), QStringLiteral("--config"), path},
                                 &why);
    ASSERT_TRUE(options) << why.toStdString();
    EXPECT_EQ(options->limits.workers, 3);
    EXPECT_EQ(options->limits.idleTimeoutMs, 5000);
    EXPECT_EQ(options->secretFile, QStringLiteral("/etc/pla90100/secret"));
    // Fatal, so that index 1 exists below.
    ASSERT_EQ(options->proxyFrom.size(), 2);
    EXPECT_EQ(options->proxyFrom[1], QHostAddress(QStringLiteral("::1")));

    // The command line's list replaces the file's, here by none.
    const auto direct =
        server::parseCommandLine({QStringLiteral("pla90100-server"), QStringLiteral("--config"),
                                  path, QStringLiteral("--proxy-from=")},
                                 &why);
    ASSERT_TRUE(direct) << why.toStdString();
    EXPECT_TRUE(direct->proxyFrom.isEmpty());

    // Entries must be IP addresses, so the name `lb1` is refused, and the message must quote it.
    EXPECT_FALSE(server::parseCommandLine(
        {QStringLiteral("pla90100-server"), QStringLiteral("--proxy-from"), QStringLiteral("lb1")},
        &why));
    EXPECT_TRUE(why.contains(QStringLiteral("lb1"))) << why.toStdString();
}

TEST(SecretFile, IsReadOnlyWhenNeitherGroupNorOthersMayReadIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray text;
        mode_t mode;
        std::optional<QByteArray> value;
    };
    // One line end, LF or CRLF, is cut from the value. Mode 0620 shows that group write alone is
    // enough for a refusal. A file of just a line end holds no secret, and a line break inside one
    // is refused.
    const Case cases[] = {
        {"Trevo-Azul-2231\n", 0600, QByteArray("Trevo-Azul-2231")},
        {"Trevo-Azul-2231\r\n", 0400, QByteArray("Trevo-Azul-2231")},
        {"Trevo-Azul-2231", 0640, std::nullopt},
        {"Trevo-Azul-2231", 0604, std::nullopt},
        {"Trevo-Azul-2231", 0620, std::nullopt},
        {"\n", 0600, std::nullopt},
        {"two\nlines\n", 0600, std::nullopt},
    };
    for (const Case& c : cases) {
        // The mode is printed in decimal: 0600 shows as 384.
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.mode));
        const QString path = writeFile(dir, QStringLiteral("secret"), c.text, c.mode);
        QString why;
        const auto value = server::readSecretFile(path, &why);
        EXPECT_EQ(value, c.value) << why.toStdString();
        if (!c.value) {
            // The refusal names the file but nothing of its content.
            EXPECT_TRUE(why.contains(path)) << why.toStdString();
            EXPECT_FALSE(why.contains(QStringLiteral("Trevo"))) << why.toStdString();
        }
    }
    QString why;
    // A directory is refused just as a missing file is.
    EXPECT_FALSE(server::readSecretFile(dir.path(), &why));
    EXPECT_FALSE(server::readSecretFile(dir.filePath(QStringLiteral("missing")), &why));
}

}  // namespace
