#pragma once

#include <QSqlDatabase>
#include <QString>

// A Firebird transaction of the test's own on an open connection that reserves one table for
// protected write: every other connection's write to the table waits until it is released. Qt's
// driver cannot start such a transaction, so it is started through the client library on the
// connection's attachment.
class TableReservation {
public:
    TableReservation() = default;
    ~TableReservation() { release(); }
    TableReservation(const TableReservation&) = delete;
    TableReservation& operator=(const TableReservation&) = delete;

    // Empty when the table is reserved, else why not.
    QString hold(const QSqlDatabase& db, const QString& table);
    // Rolls the transaction back; true when there was one and it ended.
    bool release();

private:
    unsigned m_transaction = 0;
};
