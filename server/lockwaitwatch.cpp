#include "lockwaitwatch.h"

#include <ibase.h>

#include <QLoggingCategory>
#include <QSqlDriver>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace server {

Q_LOGGING_CATEGORY(lcLockWait, "pla90100.lockwait")

namespace {

using Clock = std::chrono::steady_clock;

// A statement a cancel did not end by then (a wait for a table another transaction reserved,
// which Firebird does not let a cancel end) has its connection closed instead.
constexpr auto kAbortAfter = std::chrono::milliseconds(250);

struct Watched {
    isc_db_handle attachment;
    Clock::time_point deadline;
    LockWaitWatch::Outcome outcome = LockWaitWatch::Outcome::InTime;
    bool settled = false;  // nothing more will be sent for it
};

// One thread for the process: it sleeps until the earliest deadline and cancels what is still
// watched then. The cancel is sent under the lock that ending a watch takes, so a statement whose
// watch has ended is never cancelled afterwards.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    quint64 arm(unsigned attachment, int budgetMs) {
        const std::lock_guard lock(m_mutex);
        const quint64 token = ++m_lastToken;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
        m_watched.emplace(token, Watched{static_cast<isc_db_handle>(attachment), deadline});
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { loop(); });
        }
        // A statement a row: the thread is woken only when it would sleep past this deadline
        // (budgets are alike, so mostly when it had nothing to watch).
        if (deadline < m_sleepingUntil) {
            m_wake.notify_one();
        }
        return token;
    }

    LockWaitWatch::Outcome disarm(quint64 token) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_watched.find(token);
        if (found == m_watched.end()) {
            return LockWaitWatch::Outcome::InTime;
        }
        const LockWaitWatch::Outcome outcome = found->second.outcome;
        m_watched.erase(found);
        return outcome;
    }

    bool fired(quint64 token) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_watched.find(token);
        return found != m_watched.end() && found->second.outcome != LockWaitWatch::Outcome::InTime;
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    Watchdog() = default;
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // A cancel that reaches a connection whose statement has just ended finds nothing to cancel
    // and is dropped by the client library: nothing stays pending for the connection's next call.
    // False when nothing was running on the connection.
    static bool cancel(isc_db_handle attachment, unsigned short how) {
        ISC_STATUS_ARRAY status{};
        if (fb_cancel_operation(status, &attachment, how) == 0) {
            return true;
        }
        if (status[1] != isc_nothing_to_cancel) {
            qCWarning(lcLockWait) << "cannot cancel a statement waiting for a lock, error"
                                  << status[1];
        }
        return false;
    }

    // Cancels what has run out of time; returns when to look at it next.
    static Clock::time_point advance(Watched& watched, Clock::time_point now) {
        if (watched.deadline > now) {
            return watched.deadline;
        }
        if (watched.outcome == LockWaitWatch::Outcome::InTime) {
            watched.outcome = LockWaitWatch::Outcome::Cancelled;
            // Nothing running: the statement has just ended, nothing to escalate.
            watched.settled = !cancel(watched.attachment, fb_cancel_raise);
            watched.deadline = now + kAbortAfter;
            return watched.settled ? Clock::time_point::max() : watched.deadline;
        }
        watched.settled = true;
        watched.outcome = LockWaitWatch::Outcome::Closed;
        cancel(watched.attachment, fb_cancel_abort);
        return Clock::time_point::max();
    }

    void loop() {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
            for (auto& [token, watched] : m_watched) {
                if (!watched.settled) {
                    next = std::min(next, advance(watched, now));
                }
            }
            m_sleepingUntil = next;
            if (next == Clock::time_point::max()) {
                m_wake.wait(lock);
            } else {
                m_wake.wait_until(lock, next);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Watched> m_watched;
    quint64 m_lastToken = 0;
    // Until when the waiting thread sleeps (it holds the lock whenever it is not waiting).
    Clock::time_point m_sleepingUntil = Clock::time_point::max();
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace

std::optional<unsigned> LockWaitWatch::attachmentOf(const QSqlDatabase& db) {
    if (!db.isOpen() || db.driver() == nullptr) {
        return std::nullopt;
    }
    const QVariant handle = db.driver()->handle();
    // Qt gives the handle as the type the client headers name it by (an unsigned int on
    // Firebird 3), registered under that type's own name.
    const bool isHandle = handle.metaType() == QMetaType::fromType<isc_db_handle>() ||
                          qstrcmp(handle.typeName(), "isc_db_handle") == 0;
    if (!isHandle || handle.metaType().sizeOf() != static_cast<qsizetype>(sizeof(isc_db_handle))) {
        return std::nullopt;
    }
    const isc_db_handle attachment = *static_cast<const isc_db_handle*>(handle.constData());
    if (attachment == 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(attachment);
}

LockWaitWatch::Armed::Armed(unsigned attachment, int budgetMs)
    : m_token(Watchdog::instance().arm(attachment, budgetMs)) {}

LockWaitWatch::Armed::~Armed() {
    disarm();
}

bool LockWaitWatch::Armed::fired() const {
    return m_disarmed ? m_outcome != Outcome::InTime : Watchdog::instance().fired(m_token);
}

LockWaitWatch::Outcome LockWaitWatch::Armed::disarm() {
    if (!m_disarmed) {
        m_disarmed = true;
        m_outcome = Watchdog::instance().disarm(m_token);
    }
    return m_outcome;
}

}  // namespace server
