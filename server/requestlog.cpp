#include "requestlog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace server {

namespace {

// Far more than a burst writes between two passes of the writer; past it lines are dropped
// and counted rather than let the log hold up requests or grow without end.
constexpr qsizetype kMaxPending = 8 << 20;
// The writer runs this often, or sooner once this much is waiting.
constexpr std::chrono::milliseconds kWriteEvery{20};
constexpr qsizetype kWakeAt = qsizetype{64} * 1024;

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray pending;
    qint64 dropped = 0;
    bool stopping = false;
    std::thread writer;
};

State* state = nullptr;
QtMessageHandler previous = nullptr;
// The pattern is the AsyncLog's own, which logLine writes by itself.
bool ownPattern = false;
// stderr is the journal (systemd set JOURNAL_STREAM to its device and inode): lines carry a
// priority prefix instead of a time stamp, which the journal keeps itself.
bool toJournal = false;

bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat info {};
    if (colon <= 0 || ::fstat(STDERR_FILENO, &info) != 0) {
        return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == info.st_dev && inode == info.st_ino;
}

// syslog(3)'s priorities, as sd-daemon(3) prefixes want them.
char priorityOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return '7';
        case QtInfoMsg:
            return '6';
        case QtWarningMsg:
            return '4';
        case QtCriticalMsg:
            return '3';
        case QtFatalMsg:
            return '2';
    }
    return '6';
}

// Queues one finished line (its "\n" included), or counts it as dropped when too much waits.
void queue(QByteArrayView line) {
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->pending.size() + line.size() > kMaxPending) {
            ++state->dropped;
            return;
        }
        state->pending += line;
        // Below this the writer comes by itself soon; waking it costs the request a system call.
        wake = state->pending.size() >= kWakeAt;
    }
    if (wake) {
        state->wake.notify_one();
    }
}

// "yyyy-MM-ddThh:mm:ss.zzz+00:00 " in UTC, or "<N>" (the priority) for the journal; the part
// down to the second is kept per thread and made again only when the second changes.
void appendLead(QByteArray& out, QtMsgType type) {
    if (toJournal) {
        out.append('<');
        out.append(priorityOf(type));
        out.append('>');
        return;
    }
    thread_local time_t second = -1;
    thread_local char prefix[32];
    thread_local int prefixSize = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != second) {
        second = now.tv_sec;
        tm utc{};
        ::gmtime_r(&now.tv_sec, &utc);
        prefixSize =
            static_cast<int>(std::strftime(prefix, sizeof prefix, "%Y-%m-%dT%H:%M:%S.", &utc));
    }
    out.append(prefix, prefixSize);
    const auto ms = static_cast<int>(now.tv_nsec / 1'000'000);
    out.append(char('0' + ms / 100));
    out.append(char('0' + ms / 10 % 10));
    out.append(char('0' + ms % 10));
    out.append("+00:00 ");
}

void writeAll(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QByteArray line;
    if (ownPattern) {
        appendLead(line, type);
        line += message.toLocal8Bit();
    } else {
        line = qFormatLogMessage(type, context, message).toLocal8Bit();
    }
    line += '\n';
    if (type == QtFatalMsg) {
        // Qt ends the process once this returns: the lines still waiting go out first, since
        // they often tell what led to it.
        QByteArray waiting;
        {
            std::lock_guard lock(state->mutex);
            waiting.swap(state->pending);
        }
        writeAll(waiting);
        writeAll(line);
        return;
    }
    queue(line);
}

void run(State* s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->wake.wait_for(lock, kWriteEvery,
                         [s] { return s->stopping || s->pending.size() >= kWakeAt; });
        QByteArray batch;
        batch.swap(s->pending);
        const qint64 dropped = std::exchange(s->dropped, 0);
        const bool last = s->stopping;
        lock.unlock();
        writeAll(batch);
        if (dropped > 0) {
            writeAll(QByteArrayLiteral("log: ") + QByteArray::number(dropped) +
                     QByteArrayLiteral(" lines dropped, the log could not keep up\n"));
        }
        lock.lock();
        if (last && s->pending.isEmpty()) {
            return;
        }
    }
}

}  // namespace

AsyncLog::AsyncLog() {
    // Without TZ the C library looks at /etc/localtime again for every local time (Qt's own).
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", ":/etc/localtime");
    }
    toJournal = stderrIsJournal();
    ownPattern = qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    state = new State;
    state->writer = std::thread(run, state);
    previous = qInstallMessageHandler(handle);
}

AsyncLog::~AsyncLog() {
    qInstallMessageHandler(previous);
    ownPattern = false;
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_one();
    state->writer.join();
    delete state;
    state = nullptr;
}

QByteArray logLead(QtMsgType type) {
    if (state == nullptr) {
        toJournal = stderrIsJournal();
    }
    QByteArray lead;
    appendLead(lead, type);
    return lead;
}

void logLine(const QLoggingCategory& category, QByteArrayView text) {
    if (!category.isInfoEnabled()) {
        return;
    }
    if (state == nullptr || !ownPattern) {
        QMessageLogger().info(category).noquote() << QString::fromUtf8(text);
        return;
    }
    QByteArray line;
    line.reserve(text.size() + 32);
    appendLead(line, QtInfoMsg);
    line.append(text);
    line.append('\n');
    queue(line);
}

}  // namespace server
