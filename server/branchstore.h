#pragma once

#include "storeconnection.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace server {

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

// Draws a new list number; by default from the system's cryptographic source.
using NumberSource = std::function<qint64()>;

// Branch groups, branches, services and selection lists: the store's statements, on a
// connection of its own (one store per thread: a connection is never shared), which opens again
// what the database dropped, bounds the waits for locks and commits (storeconnection.h). Every
// value is bound.
class BranchStore {
public:
    // Opens the connection `connectionName` (unique per store) on `address`; the password comes
    // from PLA90100_SERVER_DB_PASSWORD. Throws StoreError naming the database and the engine's
    // reason; a missing SQLite file is refused unless the address says `create`.
    BranchStore(DatabaseAddress address, QString connectionName,
                int lockWaitMs = kDefaultLockWaitMs);
    BranchStore(const BranchStore&) = delete;
    BranchStore& operator=(const BranchStore&) = delete;

    // Creates the schema when its tables are missing and, with `demoRows`, the demo rows when
    // there are no branch groups yet.
    void prepare(bool demoRows);

    // A read's rows one by one, as they come: `start` before the first (again when the read
    // starts over on a reopened connection), then `row` for each.
    using RowStart = std::function<void()>;
    using TextRow = std::function<void(const QString&, const QString&)>;

    // CDGRUPFILI, NMGRUPFILI by code.
    void groups(const RowStart& start, const TextRow& row);
    QList<QStringList> groups();
    // CDFILIAL, NMFILIAL by code.
    void branches(const QString& group, const RowStart& start, const TextRow& row);
    QList<QStringList> branches(const QString& group);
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
    void setNumberSource(NumberSource source) { m_numbers = std::move(source); }
    QSqlDatabase database() const { return m_connection.database(); }
    // "PostgreSQL 'pratos' on host:port": how messages name the database.
    QString describe() const { return m_connection.describe(); }

private:
    qint64 drawFreeNumber();

    StoreConnection m_connection;
    NumberSource m_numbers;
};

}  // namespace server
