/*
 * Finds the test database servers through environment variables and creates uniquely named
 * databases on them. A server counts as present only when its host variable is set; otherwise the
 * lookup returns nothing and the caller decides what that means. PostgreSQL databases are made
 * over a short-lived administrative connection, Firebird ones by running isql. Both creators
 * return the name or path to connect to and throw std::runtime_error when creation fails.
 */
#include "support/test_databases.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace testsupport {

std::optional<PostgresServer> testPostgres() {
    const QString host = qEnvironmentVariable("PLA90100_TEST_PG_HOST");
    if (host.isEmpty()) {
        return std::nullopt;
    }
    return PostgresServer{
        host, qEnvironmentVariableIntValue("PLA90100_TEST_PG_PORT"),
        qEnvironmentVariable("PLA90100_TEST_PG_USER", QStringLiteral("postgres"))};
}

bool databasesRequired() {
    return qEnvironmentVariable("PLA90100_REQUIRE_DATABASES") == QStringLiteral("1");
}

QString createPostgresDatabase(const PostgresServer& server, const QString& prefix) {
    // The prefix is followed by 12 hexadecimal digits of a random UUID, so "dbtest" gives a
    // 19-character name and parallel runs do not collide. PostgreSQL folds unquoted names to lower
    // case, so the name is lowered here to match what the server stores.
    QString name =
        (prefix + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::Id128).left(12)).toLower();
    const QString connection = QStringLiteral("testsupport-admin-") + name;
    {
        // The inner scope destroys the query and the connection handle before removeDatabase(),
        // which requires that nothing still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setUserName(server.user);
        // A connection needs an existing database, so it goes to the standard maintenance one
        // while the new one is created.
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            throw std::runtime_error(
                ("cannot reach the test PostgreSQL: " + db.lastError().text()).toStdString());
        }
        QSqlQuery query(db);
        // The name is made here of letters, digits and "_" only.
        if (!query.exec(QStringLiteral("CREATE DATABASE ") + name)) {
            throw std::runtime_error(
                ("CREATE DATABASE failed: " + query.lastError().text()).toStdString());
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return name;
}

std::optional<FirebirdServer> testFirebird() {
    const QString host = qEnvironmentVariable("PLA90100_TEST_FB_HOST");
    if (host.isEmpty()) {
        return std::nullopt;
    }
    return FirebirdServer{host, qEnvironmentVariableIntValue("PLA90100_TEST_FB_PORT"),
                          qEnvironmentVariable("PLA90100_TEST_FB_USER", QStringLiteral("SYSDBA")),
                          QStringLiteral("PLA90100_TEST_FB_PASSWORD"),
                          qEnvironmentVariable("PLA90100_TEST_FB_DIR")};
}

QString createFirebirdDatabase(const FirebirdServer& server, const QString& prefix) {
    QString path =
        QDir(server.directory)
            .filePath(prefix + QLatin1Char('_') +
                      QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".fdb"));
    // Qt's driver cannot create a database; isql can. The password goes in on standard input.
    QProcess isql;
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
    if (!isql.waitForStarted()) {
        throw std::runtime_error("isql-fb cannot be started");
    }
    // An empty host creates the file here, without the server (embedded mode).
    const QString target =
        server.host.isEmpty()
            ? path
            : QStringLiteral("%1/%2:%3").arg(server.host).arg(server.port).arg(path);
    const QString script =
        QStringLiteral(
            "create database '%1' user '%2' password '%3' "
            "default character set UTF8;\n")
            .arg(target, server.user, qEnvironmentVariable(server.passwordVariable.toUtf8()));
    isql.write(script.toUtf8());
    // Ends isql's input, so it finishes after the one statement instead of waiting for more.
    isql.closeWriteChannel();
    // A zero exit code alone is not enough; the file must be there as well. The check looks at
    // this machine's file system, so with a server its directory must be visible under the same
    // path here.
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0 || !QFile::exists(path)) {
        throw std::runtime_error(("creating the Firebird database failed: " +
                                  QString::fromUtf8(isql.readAllStandardError()))
                                     .toStdString());
    }
    return path;
}

}  // namespace testsupport
