/*
 * Reads branch groups, branches and services from an SQL database, and stores selection lists as
 * one SELLISTA row with its items in SELLISTAITEM. Queries and changes run inside
 * onLiveConnection(), which may run the same work a second time after a lost connection, so each
 * piece of work has to start from scratch. A change goes from beginWrite() through write() or
 * execWrite() to commit(), with a scope guard that rolls back on any earlier exit. All of it
 * shares the single named connection db_, and what differs between database engines comes from
 * sql::traits().
 */
#include "branchstore.h"

#include "lockwaitwatch.h"
#include "sql/dbsetup.h"
#include "sql/engine.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace server {

Q_LOGGING_CATEGORY(lcStore, "pla90100.store")

CodeChoice CodeChoice::parse(const QString& text) {
    // "T" alone selects all; other text is split at underscores. "02_01__02" becomes 01 and 02:
    // the empty part is skipped, the codes are sorted and the repeat is dropped. An empty text
    // yields no codes.
    CodeChoice choice;
    if (text == QStringLiteral("T")) {
        choice.all = true;
        return choice;
    }
    QStringList codes = text.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    std::sort(codes.begin(), codes.end());
    // std::unique() removes only neighbouring repeats, so it relies on the sort above.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    choice.codes = codes;
    return choice;
}

namespace {

[[noreturn]] void fail(const QSqlQuery& query, const char* what) {
    throw StoreError(QStringLiteral("%1: %2")
                         .arg(QLatin1String(what), sql::reasonOf(query.lastError()))
                         .toStdString());
}

// Values bind to the question marks in list order. The returned query stands before its first row,
// so callers need next() before reading. This path does not go through bounded(); statements that
// write use write() instead.
QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        fail(query, what);
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        fail(query, what);
    }
    return query;
}

bool hasTable(const QSqlDatabase& db, const QString& table) {
    // Engines fold unquoted names differently, PostgreSQL to lower case and Firebird to upper
    // case, so the comparison ignores case.
    return db.tables().contains(table, Qt::CaseInsensitive);
}

// Positive and 63 bits wide: a bigint on every engine, never 0.
qint64 drawSecureNumber() {
    qint64 number = 0;
    while (number == 0) {
        // The shift clears the top bit, which would be the sign. It can also turn a draw of 1 into
        // 0, hence the loop.
        number = static_cast<qint64>(QRandomGenerator::system()->generate64() >> 1);
    }
    return number;
}

// appendServices() reads these columns by position, so a change here needs the same change there.
// The trailing space is needed because callers append WHERE, JOIN or ORDER BY directly. A service
// whose branch has no FILIAL row is left out by the inner join.
const QString kServiceColumns = QStringLiteral(
    "SELECT S.CDFILIAL, F.NMFILIAL, S.CDFILISERV, S.CDSERVFILI, S.NMSERVICO "
    "FROM FILISERV S JOIN FILIAL F ON F.CDFILIAL = S.CDFILIAL ");

// Adds to the rows already there, which lets services() collect several branches into one list.
void appendServices(QSqlQuery& query, QList<ServiceRow>* rows) {
    while (query.next()) {
        rows->append({query.value(0).toString(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString(),
                      query.value(4).toString()});
    }
}

}  // namespace

BranchStore::BranchStore(DatabaseAddress address, QString connectionName, int lockWaitMs)
    : address_(std::move(address)),
      connectionName_(std::move(connectionName)),
      lockWaitMs_(lockWaitMs),
      numbers_(&drawSecureNumber) {
    const sql::EngineTraits& engine = sql::traits(address_.engine);
    db_ = QSqlDatabase::addDatabase(QLatin1String(engine.driver), connectionName_);
    if (!db_.isValid()) {
        throw StoreError(QStringLiteral("the database driver %1 is not available")
                             .arg(QLatin1String(engine.driver))
                             .toStdString());
    }
    // A default port of 0 marks an engine that works on a file. Some drivers, SQLite's among them,
    // create a missing file on opening, so a mistyped path would give a new, empty database
    // instead of an error.
    if (engine.defaultPort == 0 && !address_.create && !QFileInfo(address_.file).isFile()) {
        throw StoreError(QStringLiteral("the %1 file %2 does not exist (--create makes it)")
                             .arg(QLatin1String(engine.name), address_.file)
                             .toStdString());
    }
    open();
}

BranchStore::~BranchStore() {
    db_.close();
    // The member handle must let go before removeDatabase(), or Qt warns that the connection is
    // still in use.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

QString BranchStore::describe() const {
    const sql::EngineTraits& engine = sql::traits(address_.engine);
    if (engine.defaultPort == 0) {
        return QStringLiteral("%1 '%2'").arg(QLatin1String(engine.name), address_.file);
    }
    return QStringLiteral("%1 '%2' on %3:%4")
        .arg(QLatin1String(engine.name), address_.name, address_.host)
        .arg(address_.port);
}

// Serves the first opening and each reopening, so it closes whatever is left and sets everything
// again. The settings take effect only when made before db_.open().
void BranchStore::open() {
    const sql::EngineTraits& engine = sql::traits(address_.engine);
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
    // Read again at each opening, because the copy in the connection is cleared below and a
    // reopening needs it once more.
    const QString password = qEnvironmentVariable("PLA90100_SERVER_DB_PASSWORD");
    const bool opened = db_.open(address_.user, password);
    db_.setPassword(QString());  // not kept once used
    // An empty text means success. Preparing the connection is part of opening it: if that fails,
    // the connection is closed again and the caller gets an error.
    QString why =
        opened ? sql::prepareConnection(db_, lockWaitMs_, true) : sql::reasonOf(db_.lastError());
    if (!why.isEmpty()) {
        db_.close();
        // Drivers may quote connection details in their messages. The test for an empty password
        // matters, as replacing an empty string would put the stars around every character: "no"
        // would become "***n***o***".
        if (!password.isEmpty()) {
            why.replace(password, QStringLiteral("***"));
        }
        throw StoreError(
            QStringLiteral("cannot open the database %1: %2").arg(describe(), why).toStdString());
    }
}

bool BranchStore::alive() {
    // isOpen() reports only the local state and can stay true after the server has gone, so a real
    // statement has to make the round trip.
    if (!db_.isOpen()) {
        return false;
    }
    QSqlQuery ping(db_);
    return ping.exec(QLatin1String(sql::traits(address_.engine).ping));
}

// Runs `work`; when it fails because the database dropped the connection (a restart), opens the
// connection again and runs it once more, so the first request after the database is back
// succeeds. Any other failure is the request's answer.
template <typename Work>
auto BranchStore::onLiveConnection(Work work) {
    // A reopening that failed during an earlier request leaves the connection closed; this request
    // then tries again. An error from this open() goes straight to the caller.
    if (!db_.isOpen()) {
        open();
    }
    try {
        return work();
    } catch (const StoreError& error) {
        // By now the work's scope guard has rolled back, as unwinding comes before the handler.
        // That matters to the ping: PostgreSQL refuses statements in a transaction that has
        // already failed, and a live connection would look dead.
        if (alive()) {
            throw;
        }
        qCWarning(lcStore) << "the database connection was lost:" << error.what()
                           << "- opening it again";
        open();
        // Outside the try block, so a second failure reaches the caller and there is no third run.
        return work();
    }
}

void BranchStore::beginWrite() {
    // An engine may bring its own statement for starting a write; a null entry means Qt's
    // transaction() is used.
    if (const char* begin = sql::traits(address_.engine).beginWrite) {
        QSqlQuery query(db_);
        if (!query.exec(QLatin1String(begin))) {
            fail(query, "cannot start a transaction");
        }
    } else if (!db_.transaction()) {
        throw StoreError(
            ("cannot start a transaction: " + sql::reasonOf(db_.lastError())).toStdString());
    }
}

// Runs one step of a write statement (its prepare or its execution: either may wait for a lock)
// and throws when it fails. Where the engine itself bounds no lock wait (Firebird), the step is
// cancelled once it has run for the lock-wait budget, and the failure says so.
void BranchStore::bounded(QSqlQuery& query, const std::function<bool()>& step, const char* what) {
    // The step runs unwatched when the budget is zero or negative, or when attachmentOf() gives no
    // value.
    const std::optional<unsigned> attachment =
        lockWaitMs_ > 0 ? LockWaitWatch::attachmentOf(db_) : std::nullopt;
    std::optional<LockWaitWatch::Armed> watch;
    if (attachment) {
        watch.emplace(*attachment, lockWaitMs_);
    }
    const bool done = step();
    // disarm() comes first in the test so that it is called even when the step succeeded; the
    // watch must not reach a later statement. A step that finished still counts as done, whatever
    // disarm() returned.
    if (watch && watch->disarm() && !done) {
        throw StoreError(
            QStringLiteral("%1: no lock within %2 ms (another connection holds it): %3")
                .arg(QLatin1String(what))
                .arg(lockWaitMs_)
                .arg(sql::reasonOf(query.lastError()))
                .toStdString());
    }
    if (!done) {
        fail(query, what);
    }
}

void BranchStore::prepareWrite(QSqlQuery& query, const QString& sql, const char* what) {
    query.setForwardOnly(true);
    bounded(
        query, [&] { return query.prepare(sql); }, what);
}

void BranchStore::execWrite(QSqlQuery& query, const char* what) {
    bounded(
        query, [&] { return query.exec(); }, what);
}

// Prepares, binds, then executes, with both waiting steps bounded separately. The query is
// returned so callers can read numRowsAffected(), and they finish it before committing.
QSqlQuery BranchStore::write(const QString& sql, const QVariantList& values, const char* what) {
    QSqlQuery query(db_);
    prepareWrite(query, sql, what);
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    execWrite(query, what);
    return query;
}

void BranchStore::commit(const StillWanted& stillWanted) {
    // Asked at the last moment before the data becomes permanent. An empty function skips the
    // question. The throw leaves the transaction open for the caller's guard to roll back, and
    // with the connection alive onLiveConnection() passes it on without a second run.
    if (stillWanted && !stillWanted()) {
        throw StoreError("the client is gone; nothing was stored");
    }
    if (!db_.commit()) {
        throw StoreError(("cannot commit: " + sql::reasonOf(db_.lastError())).toStdString());
    }
}

void BranchStore::prepare(bool demoRows) {
    const sql::EngineTraits& engine = sql::traits(address_.engine);
    onLiveConnection([&] {
        if (engine.schemaLock != nullptr) {
            run(db_, QLatin1String(engine.schemaLock), {}, "cannot lock the schema");
        }
        // Created after the lock was taken, so a failed lock is not followed by an unlock. From
        // here the schema is unlocked on every way out, exceptions included.
        auto unlock = qScopeGuard([&] {
            if (engine.schemaUnlock != nullptr) {
                QSqlQuery(db_).exec(QLatin1String(engine.schemaUnlock));
            }
        });
        const auto groupsStored = [this] {
            QSqlQuery count = run(db_, QStringLiteral("SELECT COUNT(*) FROM GRUPFILI"), {},
                                  "cannot count groups");
            return count.next() && count.value(0).toLongLong() > 0;
        };
        // Without a schema lock another server may make the same tables or rows meanwhile; its
        // work is as good as ours.
        try {
            // This one table stands for the whole schema: when it exists, nothing is applied.
            if (!hasTable(db_, QStringLiteral("SELLISTAITEM"))) {
                sql::apply(db_, QStringLiteral("10-"), false);
            }
        } catch (const std::runtime_error& error) {
            if (!hasTable(db_, QStringLiteral("SELLISTAITEM"))) {
                // Thrown anew as StoreError because that is the type onLiveConnection() catches;
                // the connection check and second run depend on it.
                throw StoreError(error.what());
            }
        }
        // Demo rows go only into a database without groups, so a later start does not add them
        // again.
        if (demoRows && !groupsStored()) {
            try {
                sql::applyDemoRows(db_, QStringLiteral("10-"));
            } catch (const std::runtime_error& error) {
                if (!groupsStored()) {
                    throw StoreError(error.what());
                }
            }
        }
    });
}

QList<QStringList> BranchStore::groups() {
    return onLiveConnection([this] {
        QSqlQuery query = run(db_,
                              QStringLiteral("SELECT CDGRUPFILI, NMGRUPFILI FROM GRUPFILI "
                                             "ORDER BY CDGRUPFILI"),
                              {}, "cannot read the branch groups");
        // Local to the work, so a second run after a lost connection starts with an empty list and
        // no row appears twice.
        QList<QStringList> rows;
        while (query.next()) {
            rows.append({query.value(0).toString(), query.value(1).toString()});
        }
        return rows;
    });
}

QList<QStringList> BranchStore::branches(const QString& group) {
    return onLiveConnection([&] {
        // An empty group means all branches, while an unknown group gives an empty result, not an
        // error. Both statements return the same two columns in the same order, as the loop below
        // reads them by position.
        QSqlQuery query =
            group.isEmpty()
                ? run(db_,
                      QStringLiteral("SELECT CDFILIAL, NMFILIAL FROM FILIAL ORDER BY CDFILIAL"), {},
                      "cannot read the branches")
                : run(db_,
                      QStringLiteral("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F "
                                     "JOIN GRUPFILIFILIAL G ON G.CDFILIAL = F.CDFILIAL "
                                     "WHERE G.CDGRUPFILI = ? ORDER BY F.CDFILIAL"),
                      {group}, "cannot read the branches of the group");
        QList<QStringList> rows;
        while (query.next()) {
            rows.append({query.value(0).toString(), query.value(1).toString()});
        }
        return rows;
    });
}

QList<ServiceRow> BranchStore::services(const CodeChoice& branches, const QString& group) {
    return onLiveConnection([&] {
        QList<ServiceRow> rows;
        // The group narrows the result only when all branches are wanted; explicitly chosen codes
        // are looked up without regard to it.
        if (branches.all) {
            QSqlQuery query =
                group.isEmpty()
                    ? run(db_,
                          kServiceColumns + QStringLiteral("ORDER BY S.CDFILIAL, S.CDSERVFILI"), {},
                          "cannot read the services")
                    : run(db_,
                          kServiceColumns +
                              QStringLiteral("JOIN GRUPFILIFILIAL G ON G.CDFILIAL = S.CDFILIAL "
                                             "WHERE G.CDGRUPFILI = ? "
                                             "ORDER BY S.CDFILIAL, S.CDSERVFILI"),
                          {group}, "cannot read the services of the group");
            appendServices(query, &rows);
            return rows;
        }
        // Prepared once and executed per branch. Codes 01 and 03 give the services of 01 and then
        // those of 03, each set ordered by CDSERVFILI; an unknown code adds nothing.
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        if (!query.prepare(kServiceColumns +
                           QStringLiteral("WHERE S.CDFILIAL = ? ORDER BY S.CDSERVFILI"))) {
            fail(query, "cannot read the services of a branch");
        }
        for (const QString& branch : branches.codes) {  // sorted, so rows come by branch code
            query.addBindValue(branch);
            if (!query.exec()) {
                fail(query, "cannot read the services of a branch");
            }
            appendServices(query, &rows);
        }
        return rows;
    });
}

qint64 BranchStore::drawFreeNumber() {
    // A clash among 2^63 numbers is all but impossible; it is drawn again all the same, and the
    // primary key stops the one left (two servers drawing the same number at the same moment).
    for (int attempt = 0; attempt < 8; ++attempt) {
        const qint64 number = numbers_();
        // An unusable draw uses up an attempt too. If the draws are 0, then 7 which is taken, then
        // 9, the third attempt returns 9.
        if (number <= 0) {
            continue;
        }
        QSqlQuery used = run(db_, QStringLiteral("SELECT COUNT(*) FROM SELLISTA WHERE NRLISTA = ?"),
                             {number}, "cannot check a list number");
        if (used.next() && used.value(0).toLongLong() == 0) {
            return number;
        }
    }
    throw StoreError("no free list number was drawn");
}

qint64 BranchStore::createList(const CodeChoice& branches, const CodeChoice& services,
                               const QString& operatorCode, const QString& group,
                               const StillWanted& stillWanted) {
    // Read before the write transaction begins, which keeps that transaction short. The this-> is
    // needed because the parameter named services hides the method.
    QList<ServiceRow> items = this->services(branches, group);
    if (!services.all) {
        // Services are chosen by row.key. With K1 and K9 chosen and K1 and K2 found, only K1 is
        // stored; K9 is dropped without an error. If nothing remains, the list is still created,
        // without items.
        const QSet<QString> chosen(services.codes.begin(), services.codes.end());
        items.removeIf([&chosen](const ServiceRow& row) { return !chosen.contains(row.key); });
    }
    const sql::EngineTraits& engine = sql::traits(address_.engine);
    return onLiveConnection([&] {
        beginWrite();
        auto rollback = qScopeGuard([this] { db_.rollback(); });
        const qint64 number = drawFreeNumber();
        // The creation time is the database's own, written through engine.now, since
        // deleteListsOlderThan() later compares it with the same clock.
        write(QStringLiteral("INSERT INTO SELLISTA (NRLISTA, CDOPERADOR, CDGRUPFILI, DTCRIACAO) "
                             "VALUES (?, ?, ?, %1)")
                  .arg(QLatin1String(engine.now)),
              // A null text would be bound as NULL; the columns hold "" for "no group".
              {number, operatorCode.isNull() ? QStringLiteral("") : operatorCode,
               group.isNull() ? QStringLiteral("") : group},
              "cannot create the list");
        QSqlQuery item(db_);
        prepareWrite(item,
                     QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, "
                                    "CDFILISERV) VALUES (?, ?, ?, ?)"),
                     "cannot store the list items");
        for (const ServiceRow& row : items) {
            // Bound by position, so the order must follow the column list above. The same prepared
            // statement serves all items.
            item.addBindValue(number);
            item.addBindValue(row.branch);
            item.addBindValue(row.service);
            item.addBindValue(row.key);
            execWrite(item, "cannot store the list items");
        }
        item.finish();
        commit(stillWanted);
        // Dismissed only after the commit has succeeded; a failed commit still rolls back.
        rollback.dismiss();
        return number;
    });
}

bool BranchStore::deleteList(qint64 number, const QString& peer) {
    const auto [deleted, owner] = onLiveConnection([&] {
        beginWrite();
        auto rollback = qScopeGuard([this] { db_.rollback(); });
        QSqlQuery who =
            run(db_, QStringLiteral("SELECT CDOPERADOR FROM SELLISTA WHERE NRLISTA = ?"), {number},
                "cannot read the list");
        // Has to be read before the deletes, as the log line below needs it and the row is gone
        // afterwards.
        const QString operatorCode = who.next() ? who.value(0).toString() : QString();
        who.finish();
        // Items go before their list, the order a foreign key between the two tables would demand.
        write(QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA = ?"), {number},
              "cannot delete the list items");
        QSqlQuery list = write(QStringLiteral("DELETE FROM SELLISTA WHERE NRLISTA = ?"), {number},
                               "cannot delete the list");
        // An unknown number is no error: both deletes touch nothing, the empty transaction commits
        // and the method returns false.
        const bool found = list.numRowsAffected() > 0;
        list.finish();
        commit({});
        rollback.dismiss();
        return std::pair{found, operatorCode};
    });
    // Logged outside the repeatable work, so a deletion that had to be run twice is reported once,
    // and only after its commit.
    if (deleted) {
        qCInfo(lcStore).noquote() << QStringLiteral(
                                         "deleted selection list %1 of operator '%2' for %3")
                                         .arg(number)
                                         .arg(owner, peer.isEmpty() ? QStringLiteral("?") : peer);
    }
    return deleted;
}

int BranchStore::deleteListsOlderThan(double hours) {
    // Fractions of an hour count: 0.5 becomes 1800 seconds.
    const double seconds = hours * 3600.0;
    // Both sides of the comparison come from the database's clock, in the form it stores.
    const QString older = QString::fromLatin1(sql::traits(address_.engine).olderThan)
                              .arg(QStringLiteral("DTCRIACAO"));
    return onLiveConnection([&] {
        beginWrite();
        auto rollback = qScopeGuard([this] { db_.rollback(); });
        // The items have to go first, because the subquery finds them through the SELLISTA rows
        // that the next statement removes.
        write(QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA IN "
                             "(SELECT NRLISTA FROM SELLISTA WHERE %1)")
                  .arg(older),
              {seconds}, "cannot delete old list items");
        QSqlQuery lists = write(QStringLiteral("DELETE FROM SELLISTA WHERE %1").arg(older),
                                {seconds}, "cannot delete old lists");
        // Counts lists, not the items deleted with them.
        const int deleted = lists.numRowsAffected();
        lists.finish();
        commit({});
        rollback.dismiss();
        return deleted;
    });
}

}  // namespace server
