#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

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

// Branch groups, branches, services and selection lists on one open connection. Every value is
// bound; the engine's differences stay in branchstore.cpp.
class BranchStore {
public:
    explicit BranchStore(const QSqlDatabase& db);

    // Creates what is missing of the schema and, with `demoRows`, the demo rows when there are
    // no branch groups yet.
    void prepare(bool demoRows);

    QList<QStringList> groups();                        // CDGRUPFILI, NMGRUPFILI by code
    QList<QStringList> branches(const QString& group);  // CDFILIAL, NMFILIAL by code
    // Services of the chosen branches ("all" = of the group, or of every branch without group),
    // by branch and service code.
    QList<ServiceRow> services(const CodeChoice& branches, const QString& group);

    // Stores one item per chosen branch and service; returns the new list's number.
    qint64 createList(const CodeChoice& branches, const CodeChoice& services,
                      const QString& operatorCode, const QString& group);
    void deleteList(qint64 number);
    // Deletes the lists created more than `hours` ago; returns how many.
    int deleteListsOlderThan(double hours);

    QSqlDatabase database() const { return db_; }

private:
    bool isSQLite() const;
    void begin(bool forWriting);
    void commit();
    void rollback();

    QSqlDatabase db_;
};

}  // namespace server
