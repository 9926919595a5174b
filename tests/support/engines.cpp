/*
 * Turns one row of the engine table into a new database that a test, and where possible an
 * application server, can reach. The work runs in a fixed order: the engine's own helper creates
 * the database and fills in the settings and server address, then a module is opened on those
 * settings, then the requested tables are applied. The helpers report trouble through the running
 * test's skip or failure state and not through a return value, so that state is checked before the
 * module is opened.
 */
#include "support/engines.h"

#include "sql/dbsetup.h"
#include "support/test_databases.h"

#include <QFile>

#include <cstring>

namespace testsupport {

// The table is built on the first call, so it can be used while other static objects are being set
// up, and the references handed out stay valid until the program ends.
const std::vector<TestEngine>& allEngines() {
    // The two Firebird rows share one engine value and differ only in `embedded`, so the name is
    // what tells rows apart.
    static const std::vector<TestEngine> rows{
        {"SQLite", sql::Engine::SQLite, false},
        {"PostgreSQL", sql::Engine::PostgreSQL, false},
        {"Firebird", sql::Engine::Firebird, false},
        {"FirebirdEmbedded", sql::Engine::Firebird, true},
    };
    return rows;
}

const std::vector<TestEngine>& serverEngines() {
    // Filtered once from the full table: of its four rows, the embedded one is dropped and three
    // remain. A new row that is not embedded joins by itself.
    static const std::vector<TestEngine> rows = [] {
        std::vector<TestEngine> served;
        for (const TestEngine& row : allEngines()) {
            if (!row.embedded) {
                served.push_back(row);
            }
        }
        return served;
    }();
    return rows;
}

const TestEngine& engineNamed(const char* name) {
    for (const TestEngine& row : allEngines()) {
        // Compares the text, since equal names may sit at different addresses.
        if (std::strcmp(row.name, name) == 0) {
            return row;
        }
    }
    throw std::logic_error(std::string("no test engine named ") + name);
}

QStringList EngineDatabase::serverArguments(const QStringList& extra) const {
    return QStringList{QStringLiteral("--database"), serverAddress, QStringLiteral("--demo-data")} +
           extra;
}

QProcessEnvironment EngineDatabase::serverEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The setting holds the name of a variable, not a password. Its value is copied under the
    // fixed name given to the server; with PostgreSQL the setting is empty and nothing is added.
    if (!settings.passwordVariable.isEmpty()) {
        environment.insert(QStringLiteral("PLA90100_SERVER_DB_PASSWORD"),
                           qEnvironmentVariable(settings.passwordVariable.toUtf8()));
    }
    return environment;
}

namespace {

void sqliteSettings(EngineDatabase& out) {
    // A failed ASSERT leaves only this helper, and the caller goes on; makeDatabase() therefore
    // looks at the test's state afterwards.
    ASSERT_TRUE(out.dir.isValid());
    out.settings.name = out.dir.filePath(QStringLiteral("test.sqlite"));
    QFile file(out.settings.name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // the module opens existing files only
    out.serverAddress = QStringLiteral("sqlite:") + out.settings.name;
}

void postgresSettings(EngineDatabase& out) {
    PLA90100_REQUIRE_POSTGRES(pg);
    out.settings.host = pg.host;
    out.settings.port = pg.port;
    out.settings.user = pg.user;
    out.settings.passwordVariable.clear();
    out.settings.name = createPostgresDatabase(pg, QStringLiteral("dbtest"));
    out.serverAddress = QStringLiteral("postgresql://%1@%2:%3/%4")
                            .arg(pg.user, pg.host)
                            .arg(pg.port)
                            .arg(out.settings.name);
}

// Embedded mode uses the client configuration the test script exports (FIREBIRD, FIREBIRD_LOCK).
void firebirdSettings(EngineDatabase& out) {
    PLA90100_REQUIRE_FIREBIRD(server);
    // A copy, so that the embedded case can change the host, port and directory.
    FirebirdServer fb = server;
    if (out.engine.embedded) {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("FIREBIRD"));
        // An empty host makes createFirebirdDatabase() create the file locally, and the temporary
        // directory removes it together with `out`. The user and password variable stay as they
        // were.
        fb.host.clear();
        fb.port = 0;
        fb.directory = out.dir.path();
    }
    out.settings.host = fb.host;
    out.settings.port = fb.port;
    out.settings.user = fb.user;
    out.settings.passwordVariable = fb.passwordVariable;
    out.settings.name = createFirebirdDatabase(fb, QStringLiteral("dbtest"));
    if (!out.engine.embedded) {
        // The path is absolute: a second "/" after the port.
        out.serverAddress = QStringLiteral("firebird://%1@%2:%3/%4")
                                .arg(fb.user, fb.host)
                                .arg(fb.port)
                                .arg(out.settings.name);
    }
}

}  // namespace

void makeDatabase(const TestEngine& engine, const QString& dialect, const QString& schemaPrefix,
                  EngineDatabase& out) {
    // Must come before the switch: the Firebird helper reads out.engine.embedded to choose between
    // a server and a local file.
    out.engine = engine;
    out.settings.driver = QLatin1String(sql::traits(engine.engine).driver);
    switch (engine.engine) {
        case sql::Engine::SQLite:
            sqliteSettings(out);
            break;
        case sql::Engine::PostgreSQL:
            postgresSettings(out);
            break;
        case sql::Engine::Firebird:
            firebirdSettings(out);
            break;
    }
    // Without this return, a module would be built on settings that a skipped or failed helper
    // left incomplete.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    // Set before the module is constructed, because the module is built from these settings.
    out.settings.dialect = dialect;
    out.module = std::make_unique<dtmDBGeral>(out.settings);
    if (!schemaPrefix.isEmpty()) {
        sql::apply(out.module->database(), schemaPrefix, false);
    }
}

}  // namespace testsupport
