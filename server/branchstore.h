#pragma once

#include "serveroptions.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace server {

// A failure of the database, with the engine's own text.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A choice of codes as the screen sends it: "T" for every one, else the codes joined and ended
// by "_" ("c1_c2_", "_c_") or one bare code.
struct CodeChoice {
    bool all = false;
    QStringList codes;  // sorted, without repeats; empty when `all`

    static CodeChoice parse(const QString& text);
};

struct ServiceRow {
    QString branch;      // CDFILIAL
    QString branchName;  // NMFILIAL
    QString key;         // CDFILISERV
    QString service;     // CDSERVFILI
    QString name;        // NMSERVICO
};

// Asked right before a write commits: false when its client is gone (disconnected, timed out),
// and the work is rolled back instead, so that nothing is stored that nobody will delete.
using StillWanted = std::function<bool()>;

// Draws a new list number; by default from the system's cryptographic source.
using NumberSource = std::function<qint64()>;

// How long a statement waits for a lock held by another connection: well below the client's
// call timeout (5 s by default), so that a client gets an answer instead of a timeout. On
// Firebird a write statement still running after this long is cancelled.
inline constexpr int kDefaultLockWaitMs = 2000;

// Branch groups, branches, services and selection lists on a connection of the store's own
// (one store per thread: a connection is never shared). Every value is bound; what differs
// between engines comes from the engine table (sql/engine.h). A connection the database dropped
// (a restart) is opened again, and the request that found it dropped is run once more on it.
class BranchStore {
public:
    // Opens the connection `connectionName` (unique per store) on `address`; the password comes
    // from PLA90100_SERVER_DB_PASSWORD. Throws StoreError naming the database and the engine's
    // reason; a missing SQLite file is refused unless the address says `create`.
    BranchStore(DatabaseAddress address, QString connectionName,
                int lockWaitMs = kDefaultLockWaitMs);
    ~BranchStore();
    BranchStore(const BranchStore&) = delete;
    BranchStore& operator=(const BranchStore&) = delete;

    // Creates the schema when its tables are missing and, with `demoRows`, the demo rows when
    // there are no branch groups yet.
    void prepare(bool demoRows);

    QList<QStringList> groups();                        // CDGRUPFILI, NMGRUPFILI by code
    QList<QStringList> branches(const QString& group);  // CDFILIAL, NMFILIAL by code
    // Services of the chosen branches ("all" = of the group, or of every branch without group),
    // by branch and service code.
    QList<ServiceRow> services(const CodeChoice& branches, const QString& group);

    // Stores one item per chosen branch and service; returns the new list's number: positive,
    // 63 bits, drawn at random (a number in use is drawn again). Throws StoreError when
    // `stillWanted` says no right before the commit, having rolled back.
    qint64 createList(const CodeChoice& branches, const CodeChoice& services,
                      const QString& operatorCode, const QString& group,
                      const StillWanted& stillWanted = {});
    // Deletes the list and logs it with the list's operator and `peer` (who asked). False when
    // there is no such list.
    bool deleteList(qint64 number, const QString& peer = {});
    // Deletes the lists created more than `hours` ago; returns how many.
    int deleteListsOlderThan(double hours);

    // Tests draw numbers of their own (a clash on purpose).
    void setNumberSource(NumberSource source) { numbers_ = std::move(source); }
    QSqlDatabase database() const { return db_; }
    // "PostgreSQL 'pratos' on host:port": how messages name the database.
    QString describe() const;

private:
    void open();
    bool alive();
    template <typename Work>
    auto onLiveConnection(Work work);
    void beginWrite();
    void bounded(QSqlQuery& query, const std::function<bool()>& step, const char* what);
    void prepareWrite(QSqlQuery& query, const QString& sql, const char* what);
    void execWrite(QSqlQuery& query, const char* what);
    QSqlQuery write(const QString& sql, const QVariantList& values, const char* what);
    void commit(const StillWanted& stillWanted);
    qint64 drawFreeNumber();

    DatabaseAddress address_;
    QString connectionName_;
    int lockWaitMs_;
    QSqlDatabase db_;
    NumberSource numbers_;
};

}  // namespace server
