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

}  // namespace testsupport

// Skips the test (or fails it when databases are required) when no PostgreSQL server is there.
#define PLA90100_REQUIRE_POSTGRES(var)                                                      \
    const auto var##_opt = ::testsupport::testPostgres();                                   \
    if (!var##_opt) {                                                                       \
        if (::testsupport::databasesRequired()) {                                           \
            FAIL() << "PostgreSQL is required: run through tests/support/with-test-databases.sh"; \
        }                                                                                   \
        GTEST_SKIP() << "no PostgreSQL server for the tests";                               \
    }                                                                                       \
    const ::testsupport::PostgresServer& var = *var##_opt
