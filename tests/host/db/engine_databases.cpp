/*
 * Prepares an empty database on the chosen engine and opens it through a dtmDBGeral. A helper for
 * each kind of engine fills in the connection settings; makeDatabase then opens the module and
 * runs the scripts of the prefix, if one is given. A fatal assertion in a helper leaves that
 * helper alone, so makeDatabase looks at the test's state before it uses the settings.
 */
#include "engine_databases.h"

#include "sql/dbsetup.h"
#include "support/test_databases.h"

#include <QFile>

#include <gtest/gtest.h>

namespace dbtest {

const char* engineName(Engine engine) {
    switch (engine) {
        case Engine::PostgreSQL:
            return "PostgreSQL";
        case Engine::Firebird:
            return "Firebird";
        case Engine::FirebirdEmbedded:
            return "FirebirdEmbedded";
        case Engine::SQLite:
            // Leaves the switch for the return below, which also serves a value outside the enum.
            break;
    }
    return "SQLite";
}

namespace {

void sqliteSettings(EngineDatabase& out, DatabaseSettings& settings) {
    ASSERT_TRUE(out.dir.isValid());
    settings.driver = QStringLiteral("QSQLITE");
    settings.name = out.dir.filePath(QStringLiteral("test.sqlite"));
    QFile file(settings.name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // the module opens existing files only
}

void postgresSettings(DatabaseSettings& settings) {
    PLA90100_REQUIRE_POSTGRES(pg);
    settings.driver = QStringLiteral("QPSQL");
    settings.host = pg.host;
    settings.port = pg.port;
    settings.user = pg.user;
    settings.passwordVariable.clear();
    settings.name = testsupport::createPostgresDatabase(pg, QStringLiteral("dbtest"));
}

// Embedded mode uses the client configuration the test script exports (FIREBIRD, FIREBIRD_LOCK).
void firebirdSettings(EngineDatabase& out, DatabaseSettings& settings, bool embedded) {
    PLA90100_REQUIRE_FIREBIRD(server);
    testsupport::FirebirdServer fb = server;
    if (embedded) {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("FIREBIRD"));
        // Works on the copy, so the server's own description stays as it is. The database goes
        // into the temporary directory of `out` and is removed with it.
        fb.host.clear();
        fb.port = 0;
        fb.directory = out.dir.path();
    }
    settings.driver = QStringLiteral("QIBASE");
    settings.host = fb.host;
    settings.port = fb.port;
    settings.user = fb.user;
    settings.passwordVariable = fb.passwordVariable;
    settings.name = testsupport::createFirebirdDatabase(fb, QStringLiteral("dbtest"));
}

}  // namespace

void makeDatabase(Engine engine, const QString& dialect, const QString& schemaPrefix,
                  EngineDatabase& out) {
    DatabaseSettings settings;
    switch (engine) {
        case Engine::SQLite:
            sqliteSettings(out, settings);
            break;
        case Engine::PostgreSQL:
            postgresSettings(settings);
            break;
        case Engine::Firebird:
        case Engine::FirebirdEmbedded:
            firebirdSettings(out, settings, engine == Engine::FirebirdEmbedded);
            break;
    }
    // HasFatalFailure covers the whole running test, so a fatal failure from before this call
    // stops it here too.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    settings.dialect = dialect;
    out.module = std::make_unique<dtmDBGeral>(settings);
    if (!schemaPrefix.isEmpty()) {
        // Needs the open module, so it comes last; false leaves out the demo rows.
        sql::apply(out.module->database(), schemaPrefix, false);
    }
}

}  // namespace dbtest
