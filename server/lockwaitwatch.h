#pragma once

#include <QSqlDatabase>

#include <optional>

namespace server {

// Bounds how long a statement on Firebird waits for a lock another connection holds. Qt's driver
// starts every transaction in wait mode without a lock timeout, so one watchdog thread for the
// process cancels a statement that is still running when its budget has run out
// (fb_cancel_operation with fb_cancel_raise: the running operation fails with "operation was
// cancelled" and the connection stays usable). A wait the cancel does not end (for a table
// another transaction has reserved) is ended a moment later by closing the connection
// (fb_cancel_abort); its owner opens it again.
class LockWaitWatch {
public:
    enum class Outcome {
        InTime,     // the statement ended within its budget
        Cancelled,  // cancelled when the budget ran out
        Closed,     // the cancel did not end it: the connection was closed
    };

    // The attachment handle of an open connection through Firebird's client library (the handle
    // its driver hands out); nothing for any other connection.
    static std::optional<unsigned> attachmentOf(const QSqlDatabase& db);

    // Watches one statement on `attachment` for `budgetMs` from now; once it is destroyed, no
    // cancel for it is in flight and none is left pending on the connection.
    class Armed {
    public:
        Armed(unsigned attachment, int budgetMs);
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;
        // Ends the watch; how the statement ended, as far as the watch knows.
        Outcome disarm();
        // Whether the budget has run out and the cancel been sent, so far.
        bool fired() const;

    private:
        quint64 m_token;
        Outcome m_outcome = Outcome::InTime;
        bool m_disarmed = false;
    };
};

}  // namespace server
