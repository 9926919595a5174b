/*
 * Keeps branch groups, branches, services and selection lists in an SQL database. Text from the
 * screen is first parsed into code choices, which services() turns into rows and createList()
 * filters and stores under a random number. The statements run in lambdas handed to onLive, which
 * may start over on a reopened connection, so each lambda must be repeatable from its first line.
 * Writes to the lists are grouped in transactions that end with an explicit commit. prepare() has
 * to have made the tables before the other methods find them.
 */
#include "branchstore.h"
#include "servertext.h"

#include "sql/dbsetup.h"
#include "sql/engine.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace server {

Q_LOGGING_CATEGORY(lcStore, "pla90100.store")

CodeChoice CodeChoice::parse(const QString& text) {
    // Example: "b_a_b_" splits to b, a, b and ends as a, b. An empty text gives no codes with
    // `all` false, which chooses nothing rather than everything. Just the bare "T" means all; "T_"
    // would be a code named T.
    CodeChoice choice;
    if (text == QStringLiteral("T")) {
        choice.all = true;
        return choice;
    }
    QStringList codes = text.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // unique() drops only neighbouring repeats, so the sort must come first. services() also
    // relies on this order to return rows by branch code.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    choice.codes = codes;
    return choice;
}

namespace {

bool hasTable(const QSqlDatabase& db, const QString& table) {
    return db.tables().contains(table, Qt::CaseInsensitive);
}

// Positive and 63 bits wide: a bigint on every engine, never 0.
qint64 drawSecureNumber() {
    qint64 number = 0;
    while (number == 0) {
        // The shift clears the top bit, so the cast to a signed number cannot turn negative.
        number = static_cast<qint64>(QRandomGenerator::system()->generate64() >> 1);
    }
    return number;
}

// The column order is a contract with appendServices(), which reads by position. The text ends in
// a space because callers append their own JOIN, WHERE or ORDER BY.
const QString kServiceColumns = QStringLiteral(
    "SELECT S.CDFILIAL, F.NMFILIAL, S.CDFILISERV, S.CDSERVFILI, S.NMSERVICO "
    "FROM FILISERV S JOIN FILIAL F ON F.CDFILIAL = S.CDFILIAL ");

// Adds to the rows already there instead of replacing them, so that services() can call it once
// per branch on the same list.
void appendServices(QSqlQuery& query, QList<ServiceRow>* rows) {
    while (query.next()) {
        rows->append({query.value(0).toString(), query.value(1).toString(),
                      query.value(2).toString(), query.value(3).toString(),
                      query.value(4).toString()});
    }
}

}  // namespace

BranchStore::BranchStore(DatabaseAddress address, QString connectionName, int lockWaitMs)
    : m_connection(std::move(address), std::move(connectionName), lockWaitMs),
      m_numbers(&drawSecureNumber) {}

// Can be run at each start: tables and demo rows that are already there are left alone. The
// engine's schema lock, where it has one, is held over both the checks and the changes.
void BranchStore::prepare(bool demoRows) {
    const sql::EngineTraits& engine = m_connection.engine();
    m_connection.onLive([&] {
        if (engine.schemaLock != nullptr) {
            m_connection.run(QLatin1String(engine.schemaLock), {}, "cannot lock the schema");
        }
        // Made after the lock is taken, so a failed lock is not followed by an unlock. The plain
        // exec() reports failure by its return value, which keeps the guard from throwing while
        // another exception may be passing through.
        auto unlock = qScopeGuard([&] {
            if (engine.schemaUnlock != nullptr) {
                QSqlQuery(m_connection.database()).exec(QLatin1String(engine.schemaUnlock));
            }
        });
        const auto groupsStored = [this] {
            QSqlQuery count = m_connection.run(QStringLiteral("SELECT COUNT(*) FROM GRUPFILI"), {},
                                               "cannot count groups");
            return count.next() && count.value(0).toLongLong() > 0;
        };
        // Without a schema lock another server may make the same tables or rows meanwhile; its
        // work is as good as ours.
        try {
            // The presence of this one table stands for the whole schema.
            if (!hasTable(m_connection.database(), QStringLiteral("SELLISTAITEM"))) {
                sql::apply(m_connection.database(), QStringLiteral("10-"), false);
            }
        } catch (const std::runtime_error& error) {
            // Checked again after a failure: if the table exists by now, another server made it
            // and the error is dropped. Otherwise the error goes to the caller as a StoreError.
            if (!hasTable(m_connection.database(), QStringLiteral("SELLISTAITEM"))) {
                throw StoreError(error.what());
            }
        }
        if (demoRows && !groupsStored()) {
            try {
                sql::applyDemoRows(m_connection.database(), QStringLiteral("10-"));
            } catch (const std::runtime_error& error) {
                // As with the tables, groups that appeared meanwhile turn the failure into a
                // success.
                if (!groupsStored()) {
                    throw StoreError(error.what());
                }
            }
        }
    });
}

void BranchStore::groups(const RowStart& start, const TextRow& row) {
    m_connection.onLive([&] {
        QSqlQuery query =
            m_connection.run(QStringLiteral("SELECT CDGRUPFILI, NMGRUPFILI FROM GRUPFILI "
                                            "ORDER BY CDGRUPFILI"),
                             {}, "cannot read the branch groups");
        // Called once the query has succeeded, even if it has no rows, so a caller can tell an
        // empty answer from a failed one.
        start();
        while (query.next()) {
            row(query.value(0).toString(), query.value(1).toString());
        }
    });
}

QList<QStringList> BranchStore::groups() {
    QList<QStringList> rows;
    // Clearing at the start drops rows collected by a pass that broke off; without it a repeated
    // read would list them twice.
    groups([&rows] { rows.clear(); },
           [&rows](const QString& code, const QString& name) {
               rows.append({code, name});
           });
    return rows;
}

void BranchStore::branches(const QString& group, const RowStart& start, const TextRow& row) {
    m_connection.onLive([&] {
        // An empty group lists all branches. A group without members, or an unknown one, gives no
        // rows through the join.
        QSqlQuery query =
            group.isEmpty()
                ? m_connection.run(
                      QStringLiteral("SELECT CDFILIAL, NMFILIAL FROM FILIAL ORDER BY CDFILIAL"), {},
                      "cannot read the branches")
                : m_connection.run(
                      QStringLiteral("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F "
                                     "JOIN GRUPFILIFILIAL G ON G.CDFILIAL = F.CDFILIAL "
                                     "WHERE G.CDGRUPFILI = ? ORDER BY F.CDFILIAL"),
                      {group}, "cannot read the branches of the group");
        start();
        while (query.next()) {
            row(query.value(0).toString(), query.value(1).toString());
        }
    });
}

QList<QStringList> BranchStore::branches(const QString& group) {
    QList<QStringList> rows;
    branches(
        group, [&rows] { rows.clear(); },
        [&rows](const QString& code, const QString& name) {
            rows.append({code, name});
        });
    return rows;
}

// The group narrows the result only when all branches are chosen; with explicit branch codes it is
// not looked at.
QList<ServiceRow> BranchStore::services(const CodeChoice& branches, const QString& group) {
    return m_connection.onLive([&] {
        // Declared inside the lambda so that a repeated run begins with an empty list.
        QList<ServiceRow> rows;
        if (branches.all) {
            QSqlQuery query =
                group.isEmpty()
                    ? m_connection.run(
                          kServiceColumns + QStringLiteral("ORDER BY S.CDFILIAL, S.CDSERVFILI"), {},
                          "cannot read the services")
                    : m_connection.run(
                          kServiceColumns +
                              QStringLiteral("JOIN GRUPFILIFILIAL G ON G.CDFILIAL = S.CDFILIAL "
                                             "WHERE G.CDGRUPFILI = ? "
                                             "ORDER BY S.CDFILIAL, S.CDSERVFILI"),
                          {group}, "cannot read the services of the group");
            appendServices(query, &rows);
            return rows;
        }
        QSqlQuery query(m_connection.database());
        // Rows are read once from first to last, so the driver need not keep them for moving back.
        // The mode has to be set before the statement is prepared.
        query.setForwardOnly(true);
        if (!query.prepare(kServiceColumns +
                           QStringLiteral("WHERE S.CDFILIAL = ? ORDER BY S.CDSERVFILI"))) {
            failed(query, "cannot read the services of a branch");
        }
        for (const QString& branch : branches.codes) {  // sorted, so rows come by branch code
            // The statement is prepared once and run per branch; after each exec() binding begins
            // again at the first placeholder.
            query.addBindValue(branch);
            if (!query.exec()) {
                failed(query, "cannot read the services of a branch");
            }
            appendServices(query, &rows);
        }
        return rows;
    });
}

// Must run inside the caller's transaction lambda. With a source giving 0, then 5 (in use), then
// 7, the third attempt returns 7.
qint64 BranchStore::drawFreeNumber() {
    // A clash among 2^63 numbers is all but impossible; it is drawn again all the same, and the
    // primary key stops the one left (two servers drawing the same number at the same moment).
    for (int attempt = 0; attempt < 8; ++attempt) {
        const qint64 number = m_numbers();
        // A replaced number source may give zero or less; such a draw uses up one of the eight
        // attempts.
        if (number <= 0) {
            continue;
        }
        QSqlQuery used =
            m_connection.run(QStringLiteral("SELECT COUNT(*) FROM SELLISTA WHERE NRLISTA = ?"),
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
    // Read before the transaction opens, which keeps the transaction short. The `this->` is needed
    // because the parameter hides the method of the same name.
    QList<ServiceRow> items = this->services(branches, group);
    if (!services.all) {
        const QSet<QString> chosen(services.codes.begin(), services.codes.end());
        // Keys are matched within the chosen branches, so a chosen service of another branch
        // silently falls away. If nothing is left, the list is still created, without items.
        items.removeIf([&chosen](const ServiceRow& row) { return !chosen.contains(row.key); });
    }
    const sql::EngineTraits& engine = m_connection.engine();
    return m_connection.onLive([&] {
        // The list row and its items are stored together: an exception before the commit leaves
        // neither behind.
        StoreConnection::Transaction transaction(m_connection);
        // Drawn inside the lambda, so a repeated run checks and uses a fresh number.
        const qint64 number = drawFreeNumber();
        // The engine's expression for the current time is SQL and has to be part of the text; the
        // other values are bound.
        m_connection.write(
            QStringLiteral("INSERT INTO SELLISTA (NRLISTA, CDOPERADOR, CDGRUPFILI, DTCRIACAO) "
                           "VALUES (?, ?, ?, %1)")
                .arg(QLatin1String(engine.now)),
            // A null text would be bound as NULL; the columns hold "" for "no group".
            {number, operatorCode.isNull() ? QStringLiteral("") : operatorCode,
             group.isNull() ? QStringLiteral("") : group},
            "cannot create the list");
        QSqlQuery item(m_connection.database());
        m_connection.prepareWrite(
            item,
            QStringLiteral("INSERT INTO SELLISTAITEM (NRLISTA, CDFILIAL, CDSERVFILI, "
                           "CDFILISERV) VALUES (?, ?, ?, ?)"),
            "cannot store the list items");
        for (const ServiceRow& row : items) {
            // The binding order must follow the column list of the INSERT above.
            item.addBindValue(number);
            item.addBindValue(row.branch);
            item.addBindValue(row.service);
            item.addBindValue(row.key);
            m_connection.execWrite(item, "cannot store the list items");
        }
        item.finish();
        transaction.commit(stillWanted);
        return number;
    });
}

bool BranchStore::deleteList(qint64 number, const QString& peer) {
    const auto [deleted, owner] = m_connection.onLive([&] {
        StoreConnection::Transaction transaction(m_connection);
        // The operator is needed for the log and must be read before its row is deleted. For an
        // unknown number it stays empty.
        QSqlQuery who =
            m_connection.run(QStringLiteral("SELECT CDOPERADOR FROM SELLISTA WHERE NRLISTA = ?"),
                             {number}, "cannot read the list");
        const QString operatorCode = who.next() ? who.value(0).toString() : QString();
        who.finish();
        // Items go first, the order a foreign key to the list row would require.
        m_connection.write(QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA = ?"), {number},
                           "cannot delete the list items");
        QSqlQuery list =
            m_connection.write(QStringLiteral("DELETE FROM SELLISTA WHERE NRLISTA = ?"), {number},
                               "cannot delete the list");
        // Counted on the list row, not on its items. It must be read before finish(), after which
        // the query is inactive and reports -1.
        const bool found = list.numRowsAffected() > 0;
        list.finish();
        transaction.commit();
        return std::pair{found, operatorCode};
    });
    // Logged after the commit, so the log does not tell of a deletion that was rolled back.
    if (deleted) {
        qCInfo(lcStore).noquote() << ServerText::tr(
                                         "deleted selection list %1 of operator '%2' for %3")
                                         .arg(number)
                                         .arg(owner, peer.isEmpty() ? QStringLiteral("?") : peer);
    }
    return deleted;
}

int BranchStore::deleteListsOlderThan(double hours) {
    // The engine's condition takes seconds: 1.5 hours are bound as 5400.
    const double seconds = hours * 3600.0;
    // Both sides of the comparison come from the database's clock, in the form it stores.
    const QString older =
        QString::fromLatin1(m_connection.engine().olderThan).arg(QStringLiteral("DTCRIACAO"));
    return m_connection.onLive([&] {
        StoreConnection::Transaction transaction(m_connection);
        // The subquery finds the items through their list rows, so deleting the lists first would
        // leave the items behind with nothing to find them by.
        m_connection.write(QStringLiteral("DELETE FROM SELLISTAITEM WHERE NRLISTA IN "
                                          "(SELECT NRLISTA FROM SELLISTA WHERE %1)")
                               .arg(older),
                           {seconds}, "cannot delete old list items");
        QSqlQuery lists =
            m_connection.write(QStringLiteral("DELETE FROM SELLISTA WHERE %1").arg(older),
                               {seconds}, "cannot delete old lists");
        // Counts lists, not items, and is read while the query is still active.
        const int deleted = lists.numRowsAffected();
        lists.finish();
        transaction.commit();
        return deleted;
    });
}

}  // namespace server
