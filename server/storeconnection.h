#pragma once

#include "serveroptions.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>
#include <stdexcept>

namespace sql {
struct EngineTraits;
}

namespace server {

// A failure of the database, with the engine's own text.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement that waited for a lock past the bound and was ended: the answer, never run again.
class LockWaitExpired : public StoreError {
public:
    using StoreError::StoreError;
};

// Asked right before a write commits: false when its client is gone (disconnected, timed out),
// and the work is rolled back instead, so that nothing is stored that nobody will delete.
using StillWanted = std::function<bool()>;

// Throws StoreError: `what`, then the engine's reason for the failure of `query`.
[[noreturn]] void failed(const QSqlQuery& query, const char* what);

// The store's own database connection (never shared between threads). It opens the connection,
// opens it again when the database dropped it, bounds every write statement's wait for a lock and
// begins and commits the write transactions; what differs between engines comes from the engine
// table (sql/engine.h).
class StoreConnection {
public:
    // Opens the connection `connectionName` (unique per connection) on `address`; the password
    // comes from PLA90100_SERVER_DB_PASSWORD. Throws StoreError naming the database and the
    // engine's reason; a missing SQLite file is refused unless the address says `create`.
    StoreConnection(DatabaseAddress address, QString connectionName, int lockWaitMs);
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    const sql::EngineTraits& engine() const;
    QSqlDatabase& database() { return m_db; }
    const QSqlDatabase& database() const { return m_db; }
    // "PostgreSQL 'pratos' on host:port": how messages name the database.
    QString describe() const;

    // Runs `work`; when it fails because the database dropped the connection (a restart), opens
    // the connection again and runs it once more, so the first request after the database is
    // back succeeds. Any other failure is the request's answer; a wait for a lock ended at its
    // bound is never run again.
    template <typename Work>
    auto onLive(Work work) {
        if (!m_db.isOpen()) {
            open();
        }
        try {
            return work();
        } catch (const LockWaitExpired& error) {
            if (!alive()) {
                reopenAfter(error);  // for the next request; this one has its answer
            }
            throw;
        } catch (const StoreError& error) {
            if (alive()) {
                throw;
            }
            reopenAfter(error);
            return work();
        }
    }

    // A reading statement, forward only, its values bound in order.
    QSqlQuery run(const QString& sql, const QVariantList& values, const char* what);

    // One write transaction: rolled back when it ends without commit().
    class Transaction {
    public:
        explicit Transaction(StoreConnection& connection);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // Throws StoreError when `stillWanted` says no (the transaction is then rolled back) or
        // the commit fails.
        void commit(const StillWanted& stillWanted = {});

    private:
        StoreConnection& m_connection;
        bool m_open = true;
    };

    // A writing statement, its wait for a lock bounded (see bounded()).
    QSqlQuery write(const QString& sql, const QVariantList& values, const char* what);
    void prepareWrite(QSqlQuery& query, const QString& sql, const char* what);
    void execWrite(QSqlQuery& query, const char* what);

private:
    void open();
    bool alive();
    void reopenAfter(const StoreError& error);
    void beginWrite();
    void bounded(QSqlQuery& query, const std::function<bool()>& step, const char* what);

    DatabaseAddress m_address;
    QString m_connectionName;
    int m_lockWaitMs;
    QSqlDatabase m_db;
};

}  // namespace server
