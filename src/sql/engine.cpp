/*
 * Holds what differs between the three database engines in one table and applies it to
 * connections. A row is found by engine, by driver type or from a connection. connectOptions
 * builds the text the driver needs before opening; prepareConnection then runs the session's
 * statements on the open connection. Both skip a step whose entry in the row is null, so they need
 * no branch on the engine's name.
 */
#include "sql/engine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <sqlite3.h>

#include <array>
#include <stdexcept>

namespace sql {

namespace {

// CHARINDEX(part, text): where part starts inside text, 1-based; 0 when it does not occur.
void sqliteCharIndex(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // A NULL argument gives NULL, not 0, so "unknown" stays distinct from "does not occur".
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* part = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // Searching in QString counts UTF-16 units instead of UTF-8 bytes: "b" in "çb" is found at 2,
    // where a byte count would give 3.
    const QString whole = QString::fromUtf8(text);
    const qsizetype at = whole.indexOf(QString::fromUtf8(part));
    // indexOf counts from 0 and gives -1 for no match: "b" in "abc" is 1 and becomes 2, while -1
    // becomes 0.
    sqlite3_result_int64(context, at < 0 ? 0 : at + 1);
}

// Returns an empty text on success, else the reason. SQLite keeps such functions per connection,
// so every newly opened connection needs this call again.
QString addSqliteFunctions(QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    // The type name is compared before the cast below, which would otherwise read some other
    // driver's handle as a SQLite pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        return QStringLiteral("the SQLite driver gives no handle");
    }
    // constData points at the pointer stored in the variant, hence the extra dereference.
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    if (connection == nullptr ||
        sqlite3_create_function_v2(connection, "CHARINDEX", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, &sqliteCharIndex, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        return QStringLiteral("CHARINDEX cannot be registered");
    }
    return {};
}

// The lookups compare fields, so the order of the rows is free, but the members within a row must
// follow their declaration order. In olderThan the bound value is an age in seconds: 90 becomes
// '-90 seconds' for SQLite, and Firebird turns 1.5 into -1500 milliseconds, which keeps the
// fraction.
const std::array<EngineTraits, 3> kEngines{{
    {
        .engine = Engine::SQLite,
        .dbms = QSqlDriver::SQLite,
        .driver = "QSQLITE",
        .name = "SQLite",
        .scheme = "sqlite:",
        .folder = "sqlite",
        .dialect = "SQL",
        .defaultPort = 0,
        .busyTimeoutOption = "QSQLITE_BUSY_TIMEOUT",
        .characterSetOption = nullptr,
        .lockWaitStatement = nullptr,
        .lockWaitCancelled = false,
        // Write-ahead logging: hosts keep lookups open on the same file, and readers must not
        // keep the server from storing selection lists.
        .sharedAccessStatement = "PRAGMA journal_mode=WAL",
        // IMMEDIATE takes the write lock at once, so two servers on one file queue up here
        // instead of failing when a read lock turns into a write lock.
        .beginWrite = "BEGIN IMMEDIATE",
        .now = "CURRENT_TIMESTAMP",
        .olderThan = "%1 < datetime('now', '-' || ? || ' seconds')",
        .schemaLock = nullptr,  // the busy timeout queues the scripts' transactions
        .schemaUnlock = nullptr,
        .ping = "SELECT 1",
        .addFunctions = &addSqliteFunctions,
        .readInPartlyReadResults = true,
        .rerunsPreparedStatements = true,
    },
    {
        .engine = Engine::PostgreSQL,
        .dbms = QSqlDriver::PostgreSQL,
        .driver = "QPSQL",
        .name = "PostgreSQL",
        .scheme = "postgresql://",
        .folder = "postgresql",
        .dialect = "SQL",
        .defaultPort = 5432,
        .busyTimeoutOption = nullptr,
        .characterSetOption = nullptr,
        .lockWaitStatement = "SET lock_timeout = %1",
        .lockWaitCancelled = false,
        .sharedAccessStatement = nullptr,
        .beginWrite = nullptr,
        .now = "LOCALTIMESTAMP",
        .olderThan = "%1 < LOCALTIMESTAMP - CAST(? AS double precision) * INTERVAL '1 second'",
        .schemaLock = "SELECT pg_advisory_lock(90100)",
        .schemaUnlock = "SELECT pg_advisory_unlock(90100)",
        .ping = "SELECT 1",
        .addFunctions = nullptr,
        .readInPartlyReadResults = true,
        .rerunsPreparedStatements = true,
    },
    {
        .engine = Engine::Firebird,
        .dbms = QSqlDriver::Interbase,
        .driver = "QIBASE",
        .name = "Firebird",
        .scheme = "firebird://",
        .folder = "firebird",
        .dialect = "SQL_IB",
        .defaultPort = 3050,
        .busyTimeoutOption = nullptr,
        .characterSetOption = "ISC_DPB_LC_CTYPE=UTF8",
        // Qt's driver starts every transaction in wait mode without a timeout.
        .lockWaitStatement = nullptr,
        .lockWaitCancelled = true,
        .sharedAccessStatement = nullptr,
        .beginWrite = nullptr,
        .now = "LOCALTIMESTAMP",
        .olderThan = "%1 < DATEADD(CAST(-1000 * CAST(? AS DOUBLE PRECISION) AS BIGINT) "
                     "MILLISECOND TO LOCALTIMESTAMP)",
        .schemaLock = nullptr,
        .schemaUnlock = nullptr,
        .ping = "SELECT 1 FROM RDB$DATABASE",
        .addFunctions = nullptr,
        .readInPartlyReadResults = false,
        .rerunsPreparedStatements = false,
    },
}};

// Compares only the part before "=", ignoring case. With "ISC_DPB_LC_CTYPE=UTF8" as option, a
// given "isc_dpb_lc_ctype=WIN1252" counts as set, so the caller's value wins over the table's.
bool setsOption(const QString& options, const char* option) {
    const QString key = QString::fromLatin1(option).section(QLatin1Char('='), 0, 0);
    const QStringList parts = options.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.section(QLatin1Char('='), 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::span<const EngineTraits> engines() {
    return kEngines;
}

const EngineTraits& traits(Engine engine) {
    for (const EngineTraits& row : kEngines) {
        if (row.engine == engine) {
            return row;
        }
    }
    // A missing row here is a programming error, so it throws; traitsFor returns null instead,
    // since a driver type may well be one the table does not list.
    throw std::logic_error("an engine without a row in the engine table");
}

const EngineTraits* traitsFor(QSqlDriver::DbmsType dbms) {
    for (const EngineTraits& row : kEngines) {
        if (row.dbms == dbms) {
            return &row;
        }
    }
    return nullptr;
}

const EngineTraits& traitsOf(const QSqlDatabase& db) {
    const QSqlDriver* driver = db.driver();
    // A missing driver is treated as an unknown type, which has no row and so ends in the
    // exception below.
    const EngineTraits* row =
        traitsFor(driver != nullptr ? driver->dbmsType() : QSqlDriver::UnknownDbms);
    if (row == nullptr) {
        throw std::runtime_error(
            ("the database driver " + db.driverName() + " is not one this product runs on")
                .toStdString());
    }
    return *row;
}

// The caller's options come first and the table's are added only where absent: for SQLite,
// "QSQLITE_OPEN_READONLY" with 5000 gives "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000". A
// wait of zero or less adds no timeout and leaves the driver's own default.
QString connectOptions(const EngineTraits& engine, const QString& given, int lockWaitMs) {
    QStringList options;
    if (!given.trimmed().isEmpty()) {
        options << given.trimmed();
    }
    if (engine.busyTimeoutOption != nullptr && lockWaitMs > 0 &&
        !setsOption(given, engine.busyTimeoutOption)) {
        options
            << QStringLiteral("%1=%2").arg(QLatin1String(engine.busyTimeoutOption)).arg(lockWaitMs);
    }
    if (engine.characterSetOption != nullptr && !setsOption(given, engine.characterSetOption)) {
        options << QLatin1String(engine.characterSetOption);
    }
    return options.join(QLatin1Char(';'));
}

// Needs an open connection. Returns an empty text on success or the reason of the first step that
// fails, skipping the rest; an unsupported driver throws from traitsOf instead.
QString prepareConnection(QSqlDatabase& db, int lockWaitMs, bool shared) {
    const EngineTraits& engine = traitsOf(db);
    const auto run = [&db](const QString& statement) -> QString {
        QSqlQuery query(db);
        return query.exec(statement) ? QString() : reasonOf(query.lastError());
    };
    // The limit belongs to the session, so a reopened connection must be prepared again. For
    // PostgreSQL, 5000 gives "SET lock_timeout = 5000", in milliseconds.
    if (engine.lockWaitStatement != nullptr && lockWaitMs > 0) {
        if (QString why = run(QString::fromLatin1(engine.lockWaitStatement).arg(lockWaitMs));
            !why.isEmpty()) {
            return why;
        }
    }
    if (shared && engine.sharedAccessStatement != nullptr) {
        if (QString why = run(QLatin1String(engine.sharedAccessStatement)); !why.isEmpty()) {
            return why;
        }
    }
    return engine.addFunctions != nullptr ? engine.addFunctions(db) : QString();
}

// Joins the database's text, the driver's text and the native code, leaving out empty or repeated
// parts.
QString reasonOf(const QSqlError& error) {
    QStringList parts;
    for (const QString& part : {error.databaseText().trimmed(), error.driverText().trimmed()}) {
        if (!part.isEmpty() && !parts.contains(part)) {
            parts << part;
        }
    }
    if (!error.nativeErrorCode().isEmpty()) {
        parts << QStringLiteral("(code %1)").arg(error.nativeErrorCode());
    }
    // The result must never be empty: prepareConnection hands it on as its failure text, and an
    // empty one there means success.
    return parts.isEmpty() ? QStringLiteral("the engine gave no reason")
                           : parts.join(QLatin1Char(' '));
}

}  // namespace sql
