#include "support/test_databases.h"

#include <QAtomicInt>
#include <QCoreApplication>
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
    return PostgresServer{host, qEnvironmentVariableIntValue("PLA90100_TEST_PG_PORT"),
                          qEnvironmentVariable("PLA90100_TEST_PG_USER", QStringLiteral("postgres"))};
}

bool databasesRequired() { return qEnvironmentVariable("PLA90100_REQUIRE_DATABASES") == QStringLiteral("1"); }

QString createPostgresDatabase(const PostgresServer& server, const QString& prefix) {
    const QString name = (prefix + QLatin1Char('_') +
                          QUuid::createUuid().toString(QUuid::Id128).left(12)).toLower();
    const QString connection = QStringLiteral("testsupport-admin-") + name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setUserName(server.user);
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            throw std::runtime_error(("cannot reach the test PostgreSQL: " + db.lastError().text()).toStdString());
        }
        QSqlQuery query(db);
        // The name is made here of letters, digits and "_" only.
        if (!query.exec(QStringLiteral("CREATE DATABASE ") + name)) {
            throw std::runtime_error(("CREATE DATABASE failed: " + query.lastError().text()).toStdString());
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return name;
}

}  // namespace testsupport
