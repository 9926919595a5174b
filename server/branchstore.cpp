#include "branchstore.h"

#include "sql/dbsetup.h"

#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace server {

CodeChoice CodeChoice::parse(const QString& text) {
    CodeChoice choice;
    if (text == QStringLiteral("T")) {
        choice.all = true;
        return choice;
    }
    QStringList codes = text.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    choice.codes = codes;
    return choice;
}

namespace {

[[noreturn]] void fail(const QSqlQuery& query, const char* what) {
    throw StoreError(
        QStringLiteral("%1: %2").arg(QLatin1String(what), query.lastError().text()).toStdString());
}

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

const QString kServiceColumns = QStringLiteral(
    "SELECT S.CDFILIAL, F.NMFILIAL, S.CDFILISERV, S.CDSERVFILI, S.NMSERVICO "
    "FROM FILISERV S JOIN FILIAL F ON F.CDFILIAL = S.CDFILIAL ");

void appendServices(QSqlQuery& query, QList<ServiceRow>* rows) {
    while (query.next()) {
        rows->append({query.value(0).toString(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString(),
                      query.value(4).toString()});
    }
}

}  // namespace

BranchStore::BranchStore(const QSqlDatabase& db) : db_(db) {}

bool BranchStore::isSQLite() const {
    return db_.driver()->dbmsType() == QSqlDriver::SQLite;
}

void BranchStore::begin(bool forWriting) {
    QSqlQuery query(db_);
    // IMMEDIATE takes SQLite's write lock at once, so two servers on one file queue up here.
    const QString sql =
        isSQLite() && forWriting ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
    if (!query.exec(sql)) {
        fail(query, "cannot start a transaction");
    }
}

void BranchStore::commit() {
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("COMMIT"))) {
        fail(query, "cannot commit");
    }
}

void BranchStore::rollback() {
    QSqlQuery query(db_);
    query.exec(QStringLiteral("ROLLBACK"));
}

void BranchStore::prepare(bool demoRows) {
    const bool postgres = !isSQLite();
    if (postgres) {
        // Two servers starting on one database would race on CREATE ... IF NOT EXISTS.
        run(db_, QStringLiteral("SELECT pg_advisory_lock(90100)"), {}, "cannot lock the schema");
    }
    try {
        sql::apply(db_, QStringLiteral("10-"), false);
        if (demoRows) {
            QSqlQuery count = run(db_, QStringLiteral("SELECT COUNT(*) FROM GRUPFILI"), {},
                                  "cannot count groups");
            if (count.next() && count.value(0).toLongLong() == 0) {
                count.finish();
                sql::apply(db_, QStringLiteral("10-"), true);  // the schema part is a no-op now
            }
        }
    } catch (const std::runtime_error& error) {
        if (postgres) {
            run(db_, QStringLiteral("SELECT pg_advisory_unlock(90100)"), {}, "cannot unlock");
        }
        throw StoreError(error.what());
    }
    if (postgres) {
        run(db_, QStringLiteral("SELECT pg_advisory_unlock(90100)"), {}, "cannot unlock");
    }
}

QList<QStringList> BranchStore::groups() {
    QSqlQuery query = run(db_,
                          QStringLiteral("SELECT CDGRUPFILI, NMGRUPFILI FROM GRUPFILI "
                                         "ORDER BY CDGRUPFILI"),
                          {}, "cannot read the branch groups");
    QList<QStringList> rows;
    while (query.next()) {
        rows.append({query.value(0).toString(), query.value(1).toString()});
    }
    return rows;
}

QList<QStringList> BranchStore::branches(const QString& group) {
    QSqlQuery query =
        group.isEmpty()
            ? run(db_, QStringLiteral("SELECT CDFILIAL, NMFILIAL FROM FILIAL ORDER BY CDFILIAL"),
                  {}, "cannot read the branches")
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
}

QList<ServiceRow> BranchStore::services(const CodeChoice& branches, const QString& group) {
    QList<ServiceRow> rows;
    if (branches.all) {
        QSqlQuery query =
            group.isEmpty()
                ? run(db_, kServiceColumns + QStringLiteral("ORDER BY S.CDFILIAL, S.CDSERVFILI"),
                      {}, "cannot read the services")
                : run(db_,
                      kServiceColumns +
                          QStringLiteral("JOIN GRUPFILIFILIAL G ON G.CDFILIAL = S.CDFILIAL "
                                         "WHERE G.CDGRUPFILI = ? "
                                         "ORDER BY S.CDFILIAL, S.CDSERVFILI"),
                      {group}, "cannot read the services of the group");
        appendServices(query, &rows);
        return rows;
    }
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
}

qint64 BranchStore::createList(const CodeChoice& branches, const CodeChoice& services,
                               const QString& operatorCode, const QString& group) {
    QList<ServiceRow> items = this->services(branches, group);
    if (!services.all) {
        const QSet<QString> chosen(services.codes.begin(), services.codes.end());
        items.removeIf([&chosen](const ServiceRow& row) { return !chosen.contains(row.key); });
    }
    begin(true);
    try {
        qint64 number = 0;
        if (isSQLite()) {
            QSqlQuery insert = run(db_,
                                   QStringLiteral("INSERT INTO SELLISTA (CDOPERADOR, CDGRUPFILI, "
                                                  "DTCRIACAO) VALUES (?, ?, CURRENT_TIMESTAMP)"),
                                   {operatorCode, group}, "cannot create the list");
            number = insert.lastInsertId().toLongLong();
        } else {
            QSqlQuery insert = run(db_,
                                   QStringLiteral("INSERT INTO SELLISTA (CDOPERADOR, CDGRUPFILI, "
                                                  "DTCRIACAO) VALUES (?, ?, LOCALTIMESTAMP) "
                                                  "RETURNING NRLISTA"),
                                   {operatorCode, group}, "cannot create the list");
            if (!insert.next()) {
                fail(insert, "cannot read the new list number");
            }
            number = insert.value(0).toLongLong();
        }
        if (number <= 0) {
            throw StoreError("the database gave no list number");
        }
        QSqlQuery item(db_);
        if (!item.prepare(QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, "
                                         "CDFILISERV) VALUES (?, ?, ?, ?)"))) {
            fail(item, "cannot store the list items");
        }
        for (const ServiceRow& row : items) {
            item.addBindValue(number);
            item.addBindValue(row.branch);
            item.addBindValue(row.service);
            item.addBindValue(row.key);
            if (!item.exec()) {
                fail(item, "cannot store the list items");
            }
        }
        commit();
        return number;
    } catch (...) {
        rollback();
        throw;
    }
}

void BranchStore::deleteList(qint64 number) {
    begin(true);
    try {
        run(db_, QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA = ?"), {number},
            "cannot delete the list items");
        run(db_, QStringLiteral("DELETE FROM SELLISTA WHERE NRLISTA = ?"), {number},
            "cannot delete the list");
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

int BranchStore::deleteListsOlderThan(double hours) {
    const double seconds = hours * 3600.0;
    // Both sides of the comparison come from the database's clock, in the form it stores.
    const QString cutoff = isSQLite() ? QStringLiteral("datetime('now', '-' || ? || ' seconds')")
                                      : QStringLiteral(
                                            "LOCALTIMESTAMP - CAST(? AS double precision) * "
                                            "INTERVAL '1 second'");
    begin(true);
    try {
        run(db_,
            QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA IN "
                           "(SELECT NRLISTA FROM SELLISTA WHERE DTCRIACAO < %1)")
                .arg(cutoff),
            {seconds}, "cannot delete old list items");
        QSqlQuery lists =
            run(db_, QStringLiteral("DELETE FROM SELLISTA WHERE DTCRIACAO < %1").arg(cutoff),
                {seconds}, "cannot delete old lists");
        const int deleted = lists.numRowsAffected();
        commit();
        return deleted;
    } catch (...) {
        rollback();
        throw;
    }
}

}  // namespace server
