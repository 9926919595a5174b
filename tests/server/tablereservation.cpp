/*
 * Starts a Firebird transaction on the attachment behind Qt's connection and keeps its handle from
 * hold() until release() rolls it back, so the connection must stay open in between.
 */
#include "tablereservation.h"

#include "lockwaitwatch.h"

#include <ibase.h>

#include <QByteArray>

#include <array>

namespace {

// Each fb_interpret call writes one message and moves the cursor on, until it returns 0; the
// messages are joined by blanks.
QString reasonOf(const ISC_STATUS* status) {
    QString text;
    std::array<char, 512> line{};
    const ISC_STATUS* cursor = status;
    while (fb_interpret(line.data(), line.size(), &cursor) > 0) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(line.data());
    }
    return text;
}

}  // namespace

QString TableReservation::hold(const QSqlDatabase& db, const QString& table) {
    const auto attachment = server::LockWaitWatch::attachmentOf(db);
    if (!attachment) {
        return QStringLiteral("not an open Firebird connection");
    }
    const QByteArray name = table.toLatin1();
    // With nowait, a conflicting lock makes the start fail at once instead of blocking. The table
    // name follows its length in one byte.
    QByteArray tpb;
    tpb.append(char(isc_tpb_version3))
        .append(char(isc_tpb_write))
        .append(char(isc_tpb_concurrency))
        .append(char(isc_tpb_nowait))
        .append(char(isc_tpb_lock_write))
        .append(char(name.size()))
        .append(name)
        .append(char(isc_tpb_protected));
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = *attachment;
    isc_tr_handle transaction = 0;
    if (isc_start_transaction(status, &transaction, 1, &handle, static_cast<unsigned>(tpb.size()),
                              tpb.constData()) != 0) {
        return reasonOf(status);
    }
    m_transaction = transaction;
    return {};
}

bool TableReservation::release() {
    if (m_transaction == 0) {
        return false;
    }
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = m_transaction;
    // Cleared before the rollback, so a later release(), the destructor's included, finds nothing
    // to end.
    m_transaction = 0;
    return isc_rollback_transaction(status, &transaction) == 0;
}
