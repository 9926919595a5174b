/*
 * Keeps one named Qt database connection open for a DatabaseAddress and runs statements on it,
 * reporting failures as exceptions. The constructor registers and opens the connection, and
 * reopenAfter opens the same registration again after a loss. Reads go through run; write,
 * prepareWrite and execWrite pass through bounded, which limits the wait for a lock where the
 * engine does not. Transaction wraps the writes that belong together and rolls back unless its
 * commit succeeded. Qt ties a connection to its name and its thread, so each object needs a name
 * of its own and is used from the thread that created it.
 */
#include "storeconnection.h"
#include "servertext.h"

#include "lockwaitwatch.h"
#include "sql/engine.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>

#include <optional>

namespace server {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

void failed(const QSqlQuery& query, const char* what) {
    // Throws in every case, so callers need no return after it.
    throw StoreError(QStringLiteral("%1: %2")
                         .arg(QLatin1String(what), sql::reasonOf(query.lastError()))
                         .toStdString());
}

StoreConnection::StoreConnection(DatabaseAddress address, QString connectionName, int lockWaitMs)
    : m_address(std::move(address)),
      m_connectionName(std::move(connectionName)),
      m_lockWaitMs(lockWaitMs) {
    // Goes through m_address, since the `address` parameter has been moved from by now.
    const sql::EngineTraits& engine = this->engine();
    m_db = QSqlDatabase::addDatabase(QLatin1String(engine.driver), m_connectionName);
    if (!m_db.isValid()) {
        throw StoreError(ServerText::tr("the database driver %1 is not available")
                             .arg(QLatin1String(engine.driver))
                             .toStdString());
    }
    // Has to come before open(), because SQLite by itself creates a missing file and a mistyped
    // path would then give an empty database. A directory does not count as a file either.
    if (engine.defaultPort == 0 && !m_address.create && !QFileInfo(m_address.file).isFile()) {
        throw StoreError(ServerText::tr("the %1 file %2 does not exist (--create makes it)")
                             .arg(QLatin1String(engine.name), m_address.file)
                             .toStdString());
    }
    open();
}

// The order matters: Qt wants no handle left on a connection when it is removed, so m_db is closed
// and replaced by an empty one first. Queries handed out by run or write must be gone by then too.
StoreConnection::~StoreConnection() {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

const sql::EngineTraits& StoreConnection::engine() const {
    return sql::traits(m_address.engine);
}

QString StoreConnection::describe() const {
    const sql::EngineTraits& engine = this->engine();
    if (engine.defaultPort == 0) {
        return QStringLiteral("%1 '%2'").arg(QLatin1String(engine.name), m_address.file);
    }
    return QStringLiteral("%1 '%2' on %3:%4")
        .arg(QLatin1String(engine.name), m_address.name, m_address.host)
        .arg(m_address.port);
}

void StoreConnection::open() {
    const sql::EngineTraits& engine = this->engine();
    // Closing first lets the same method serve the first opening and a later reopening.
    m_db.close();
    if (engine.defaultPort == 0) {
        m_db.setDatabaseName(m_address.file);
    } else {
        m_db.setHostName(m_address.host);
        m_db.setPort(m_address.port);
        m_db.setUserName(m_address.user);
        m_db.setDatabaseName(m_address.name);
    }
    // Connect options take effect only when set before the connection is opened.
    m_db.setConnectOptions(sql::connectOptions(engine, m_address.options, m_lockWaitMs));
    // Read again at each opening, so the variable must stay set as long as a reopening may happen.
    const QString password = qEnvironmentVariable("PLA90100_SERVER_DB_PASSWORD");
    const bool opened = m_db.open(m_address.user, password);
    m_db.setPassword(QString());  // not kept once used
    // An empty `why` means success: the connection was opened and prepareConnection had nothing to
    // report.
    QString why =
        opened ? sql::prepareConnection(m_db, m_lockWaitMs, true) : sql::reasonOf(m_db.lastError());
    if (!why.isEmpty()) {
        m_db.close();
        // The driver's message may quote the password, so it is masked before it reaches the
        // exception. The test for empty is needed because replacing an empty string would insert
        // "***" around every character.
        if (!password.isEmpty()) {
            why.replace(password, QStringLiteral("***"));
        }
        throw StoreError(
            ServerText::tr("cannot open the database %1: %2").arg(describe(), why).toStdString());
    }
}

// isOpen() does not notice a server that went away, so a small statement is sent as well. A failed
// ping returns false and does not throw.
bool StoreConnection::alive() {
    if (!m_db.isOpen()) {
        return false;
    }
    QSqlQuery ping(m_db);
    return ping.exec(QLatin1String(engine().ping));
}

// Only restores the connection: the failed statement is not repeated, and open() throws again when
// the database is still out of reach.
void StoreConnection::reopenAfter(const StoreError& error) {
    qCWarning(lcStore).noquote() << ServerText::tr(
                                        "the database connection was lost: %1 - opening it again")
                                        .arg(QString::fromUtf8(error.what()));
    open();
}

// Values are bound by position, so their order must match the placeholders. The result can only be
// read forwards and starts before its first row. Unlike write, this does not go through bounded.
QSqlQuery StoreConnection::run(const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        failed(query, what);
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        failed(query, what);
    }
    return query;
}

void StoreConnection::beginWrite() {
    // An engine may bring its own statement for starting a write transaction; a null one means the
    // driver's transaction() is used.
    if (const char* begin = engine().beginWrite) {
        QSqlQuery query(m_db);
        if (!query.exec(QLatin1String(begin))) {
            failed(query, "cannot start a transaction");
        }
    } else if (!m_db.transaction()) {
        throw StoreError(
            ("cannot start a transaction: " + sql::reasonOf(m_db.lastError())).toStdString());
    }
}

// When beginWrite throws, the object was never built and its destructor does not run, so nothing
// is rolled back that was not started.
StoreConnection::Transaction::Transaction(StoreConnection& connection) : m_connection(connection) {
    m_connection.beginWrite();
}

StoreConnection::Transaction::~Transaction() {
    if (m_open) {
        m_connection.m_db.rollback();
    }
}

void StoreConnection::Transaction::commit(const StillWanted& stillWanted) {
    // Asked right before the commit, the last moment at which the work can still be dropped.
    // Throwing leaves m_open set, so the destructor rolls back. An empty function means commit
    // without asking.
    if (stillWanted && !stillWanted()) {
        throw StoreError("the client is gone; nothing was stored");
    }
    if (!m_connection.m_db.commit()) {
        throw StoreError(
            ("cannot commit: " + sql::reasonOf(m_connection.m_db.lastError())).toStdString());
    }
    // Reached only after a successful commit; a failed one leaves the rollback to the destructor.
    m_open = false;
}

// Runs one step of a write statement (its prepare or its execution: either may wait for a lock)
// and throws when it fails. Where the engine itself bounds no lock wait (Firebird), the step is
// cancelled once it has run for the lock-wait budget, and the failure says so.
void StoreConnection::bounded(QSqlQuery& query, const std::function<bool()>& step,
                              const char* what) {
    // Without a positive budget, on an engine that needs no cancelling, or when no attachment is
    // found, the step runs unwatched.
    const std::optional<unsigned> attachment = m_lockWaitMs > 0 && engine().lockWaitCancelled
                                                   ? LockWaitWatch::attachmentOf(m_db)
                                                   : std::nullopt;
    std::optional<LockWaitWatch::Armed> watch;
    if (attachment) {
        watch.emplace(*attachment, m_lockWaitMs);
    }
    const bool done = step();
    // Disarmed as soon as the step returns, so the watch covers nothing but this step.
    const LockWaitWatch::Outcome outcome = watch ? watch->disarm() : LockWaitWatch::Outcome::InTime;
    // A cancellation that arrives when the step has already succeeded is ignored, and the step
    // counts as done.
    if (outcome == LockWaitWatch::Outcome::Cancelled && !done) {
        throw LockWaitExpired(
            QStringLiteral("%1: no lock within %2 ms (another connection holds it): %3")
                .arg(QLatin1String(what))
                .arg(m_lockWaitMs)
                .arg(sql::reasonOf(query.lastError()))
                .toStdString());
    }
    // Throws even if the step reported success, because the connection it ran on has been closed.
    if (outcome == LockWaitWatch::Outcome::Closed) {
        throw LockWaitExpired(
            QStringLiteral("%1: no lock within %2 ms (another transaction holds it, or has "
                           "reserved the table): the wait was ended by closing the connection: %3")
                .arg(QLatin1String(what))
                .arg(m_lockWaitMs)
                .arg(sql::reasonOf(query.lastError()))
                .toStdString());
    }
    if (!done) {
        failed(query, what);
    }
}

// Preparing and executing each arm a watch of their own, so with 2000 ms a write may wait up to
// about 4000 ms in all.
void StoreConnection::prepareWrite(QSqlQuery& query, const QString& sql, const char* what) {
    query.setForwardOnly(true);
    bounded(
        query, [&] { return query.prepare(sql); }, what);
}

void StoreConnection::execWrite(QSqlQuery& query, const char* what) {
    bounded(
        query, [&] { return query.exec(); }, what);
}

QSqlQuery StoreConnection::write(const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(m_db);
    prepareWrite(query, sql, what);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    execWrite(query, what);
    return query;
}

}  // namespace server
