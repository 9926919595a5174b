#include "storeconnection.h"

#include "lockwaitwatch.h"
#include "sql/engine.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>

#include <optional>

namespace server {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

void failed(const QSqlQuery& query, const char* what) {
    throw StoreError(QStringLiteral("%1: %2")
                         .arg(QLatin1String(what), sql::reasonOf(query.lastError()))
                         .toStdString());
}

StoreConnection::StoreConnection(DatabaseAddress address, QString connectionName, int lockWaitMs)
    : address_(std::move(address)),
      connectionName_(std::move(connectionName)),
      lockWaitMs_(lockWaitMs) {
    const sql::EngineTraits& engine = this->engine();
    db_ = QSqlDatabase::addDatabase(QLatin1String(engine.driver), connectionName_);
    if (!db_.isValid()) {
        throw StoreError(QStringLiteral("the database driver %1 is not available")
                             .arg(QLatin1String(engine.driver))
                             .toStdString());
    }
    if (engine.defaultPort == 0 && !address_.create && !QFileInfo(address_.file).isFile()) {
        throw StoreError(QStringLiteral("the %1 file %2 does not exist (--create makes it)")
                             .arg(QLatin1String(engine.name), address_.file)
                             .toStdString());
    }
    open();
}

StoreConnection::~StoreConnection() {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

const sql::EngineTraits& StoreConnection::engine() const {
    return sql::traits(address_.engine);
}

QString StoreConnection::describe() const {
    const sql::EngineTraits& engine = this->engine();
    if (engine.defaultPort == 0) {
        return QStringLiteral("%1 '%2'").arg(QLatin1String(engine.name), address_.file);
    }
    return QStringLiteral("%1 '%2' on %3:%4")
        .arg(QLatin1String(engine.name), address_.name, address_.host)
        .arg(address_.port);
}

void StoreConnection::open() {
    const sql::EngineTraits& engine = this->engine();
    db_.close();
    if (engine.defaultPort == 0) {
        db_.setDatabaseName(address_.file);
    } else {
        db_.setHostName(address_.host);
        db_.setPort(address_.port);
        db_.setUserName(address_.user);
        db_.setDatabaseName(address_.name);
    }
    db_.setConnectOptions(sql::connectOptions(engine, QString(), lockWaitMs_));
    const QString password = qEnvironmentVariable("PLA90100_SERVER_DB_PASSWORD");
    const bool opened = db_.open(address_.user, password);
    db_.setPassword(QString());  // not kept once used
    QString why =
        opened ? sql::prepareConnection(db_, lockWaitMs_, true) : sql::reasonOf(db_.lastError());
    if (!why.isEmpty()) {
        db_.close();
        if (!password.isEmpty()) {
            why.replace(password, QStringLiteral("***"));
        }
        throw StoreError(
            QStringLiteral("cannot open the database %1: %2").arg(describe(), why).toStdString());
    }
}

bool StoreConnection::alive() {
    if (!db_.isOpen()) {
        return false;
    }
    QSqlQuery ping(db_);
    return ping.exec(QLatin1String(engine().ping));
}

void StoreConnection::reopenAfter(const StoreError& error) {
    qCWarning(lcStore) << "the database connection was lost:" << error.what()
                       << "- opening it again";
    open();
}

QSqlQuery StoreConnection::run(const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(db_);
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
    if (const char* begin = engine().beginWrite) {
        QSqlQuery query(db_);
        if (!query.exec(QLatin1String(begin))) {
            failed(query, "cannot start a transaction");
        }
    } else if (!db_.transaction()) {
        throw StoreError(
            ("cannot start a transaction: " + sql::reasonOf(db_.lastError())).toStdString());
    }
}

StoreConnection::Transaction::Transaction(StoreConnection& connection) : connection_(connection) {
    connection_.beginWrite();
}

StoreConnection::Transaction::~Transaction() {
    if (open_) {
        connection_.db_.rollback();
    }
}

void StoreConnection::Transaction::commit(const StillWanted& stillWanted) {
    if (stillWanted && !stillWanted()) {
        throw StoreError("the client is gone; nothing was stored");
    }
    if (!connection_.db_.commit()) {
        throw StoreError(
            ("cannot commit: " + sql::reasonOf(connection_.db_.lastError())).toStdString());
    }
    open_ = false;
}

// Runs one step of a write statement (its prepare or its execution: either may wait for a lock)
// and throws when it fails. Where the engine itself bounds no lock wait (Firebird), the step is
// cancelled once it has run for the lock-wait budget, and the failure says so.
void StoreConnection::bounded(QSqlQuery& query, const std::function<bool()>& step,
                              const char* what) {
    const std::optional<unsigned> attachment =
        lockWaitMs_ > 0 ? LockWaitWatch::attachmentOf(db_) : std::nullopt;
    std::optional<LockWaitWatch::Armed> watch;
    if (attachment) {
        watch.emplace(*attachment, lockWaitMs_);
    }
    const bool done = step();
    if (watch && watch->disarm() && !done) {
        throw StoreError(
            QStringLiteral("%1: no lock within %2 ms (another connection holds it): %3")
                .arg(QLatin1String(what))
                .arg(lockWaitMs_)
                .arg(sql::reasonOf(query.lastError()))
                .toStdString());
    }
    if (!done) {
        failed(query, what);
    }
}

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
    QSqlQuery query(db_);
    prepareWrite(query, sql, what);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    execWrite(query, what);
    return query;
}

}  // namespace server
