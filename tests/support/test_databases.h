#pragma once

#include <QString>

#include <optional>

namespace testsupport {

// A throwaway PostgreSQL server started by tests/support/with-test-databases.sh.
struct PostgresServer {
    QString host;
    int port = 0;
    QString user;
};

// The server of this test run; nothing when none was started (the caller then skips, or fails
// when PLA90100_REQUIRE_DATABASES=1 says every database must be there).
std::optional<PostgresServer> testPostgres();

// Creates a fresh, empty database with a unique name on the test server and returns its name.
QString createPostgresDatabase(const PostgresServer& server, const QString& prefix);

bool databasesRequired();

// A throwaway Firebird 3 server started by tests/support/with-test-databases.sh.
struct FirebirdServer {
    QString host;
    int port = 0;
    QString user;
    QString passwordVariable;  // the environment variable that holds the password
    QString directory;         // where the server may create databases
};

std::optional<FirebirdServer> testFirebird();

// Creates a fresh, empty UTF8 database on the test server (with an empty host, a local file in
// embedded mode); returns its file path.
QString createFirebirdDatabase(const FirebirdServer& server, const QString& prefix);

}  // namespace testsupport

// Skips the calling test when `present` is false, or fails it when databases are required
// (PLA90100_REQUIRE_DATABASES=1); `engine` names the missing server.
#define PLA90100_SKIP_WITHOUT_SERVER(present, engine)                                          \
    if (!(present)) {                                                                          \
        if (::testsupport::databasesRequired()) {                                              \
            FAIL() << engine " is required: run through tests/support/with-test-databases.sh"; \
        }                                                                                      \
        GTEST_SKIP() << "no " engine " server for the tests";                                  \
    }

// The test's PostgreSQL server as `var`; skips or fails the test when there is none.
#define PLA90100_REQUIRE_POSTGRES(var)                                \
    const auto var##_opt = ::testsupport::testPostgres();             \
    PLA90100_SKIP_WITHOUT_SERVER(var##_opt.has_value(), "PostgreSQL") \
    const ::testsupport::PostgresServer& var = *var##_opt  // NOLINT(bugprone-macro-parentheses)

// The test's Firebird server as `var`; skips or fails the test when there is none.
#define PLA90100_REQUIRE_FIREBIRD(var)                              \
    const auto var##_opt = ::testsupport::testFirebird();           \
    PLA90100_SKIP_WITHOUT_SERVER(var##_opt.has_value(), "Firebird") \
    const ::testsupport::FirebirdServer& var = *var##_opt  // NOLINT(bugprone-macro-parentheses)
