#pragma once

// What differs between the database engines, in one table keyed by the driver's DbmsType. Every
// piece of the product that talks to a database reads its engine's row here instead of asking
// "is this SQLite?".

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>

#include <span>

namespace sql {

enum class Engine { SQLite, PostgreSQL, Firebird };

struct EngineTraits {
    Engine engine;
    QSqlDriver::DbmsType dbms;
    const char* driver;   // Qt's driver name: "QSQLITE", "QPSQL", "QIBASE"
    const char* name;     // how messages name the engine
    const char* scheme;   // the server's --database address: "sqlite:", "postgresql://", ...
    const char* folder;   // db/<folder>/: the engine's scripts
    const char* dialect;  // the statement dialect the host runs by default: "SQL", "SQL_IB"
    int defaultPort;      // 0: a file database, addressed by its path
    // Connect options. The busy-timeout option is given the lock wait in milliseconds.
    const char* busyTimeoutOption;   // "QSQLITE_BUSY_TIMEOUT" or nullptr
    const char* characterSetOption;  // "ISC_DPB_LC_CTYPE=UTF8" or nullptr
    // Run once on a new connection with the lock wait in milliseconds as %1, or nullptr. An
    // engine with neither this nor a busy-timeout option waits for a lock as long as it is held.
    const char* lockWaitStatement;
    // The server bounds a write's wait for a lock by cancelling the statement through the
    // client library (server/lockwaitwatch.h): the engine's driver bounds none.
    bool lockWaitCancelled;
    // Run once on a server's connection: lets readers and the server's writers work side by side.
    const char* sharedAccessStatement;
    // How a write transaction begins; nullptr: QSqlDatabase::transaction().
    const char* beginWrite;
    const char* now;  // the database clock as the lists' creation time stores it
    // A condition "column older than ? seconds" with %1 for the column; the seconds are bound.
    const char* olderThan;
    // Held around the schema set-up so that servers starting together do not race; nullptr: the
    // set-up checks again after a failure (another server may have made the tables meanwhile).
    const char* schemaLock;
    const char* schemaUnlock;
    const char* ping;  // the cheapest statement that needs the connection alive
    // Adds the functions the product's texts call that the engine lacks; returns the reason on
    // failure. nullptr: nothing to add.
    QString (*addFunctions)(QSqlDatabase& db);
    // An unfinished result holds the connection (PostgreSQL: one open result per connection) or
    // a read snapshot (SQLite): it is read in before the connection runs another statement.
    bool readInPartlyReadResults;
    // A prepared statement whose result is finished can run again with new values. Not so with
    // Qt's Firebird driver: the statement keeps its transaction (and with it an old snapshot of
    // the rows) and its cursor open until it is deleted.
    bool rerunsPreparedStatements;
};

// Every engine the product runs on.
std::span<const EngineTraits> engines();
const EngineTraits& traits(Engine engine);
// nullptr for an engine the product does not know.
const EngineTraits* traitsFor(QSqlDriver::DbmsType dbms);
// The row of an open connection's engine. Throws std::runtime_error naming the driver when the
// product does not know it.
const EngineTraits& traitsOf(const QSqlDatabase& db);

// The connect options for `given` (the user's own, "A=1;B=2"), with the engine's busy timeout
// (`lockWaitMs`) and character set added where `given` does not set them.
QString connectOptions(const EngineTraits& engine, const QString& given, int lockWaitMs);

// Runs the statements a new connection needs (lock wait, shared access when `shared`, SQLite's
// helper functions). Returns the reason on failure, empty on success.
QString prepareConnection(QSqlDatabase& db, int lockWaitMs, bool shared);

// The engine's reason for the last failure of `error`, never empty.
QString reasonOf(const QSqlError& error);

}  // namespace sql
