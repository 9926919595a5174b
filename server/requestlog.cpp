#include "requestlog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <unistd.h>
#include <chrono>
#include <condition_variable>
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
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    line += '\n';
    if (type == QtFatalMsg) {
        writeAll(line);
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->pending.size() + line.size() > kMaxPending) {
            ++state->dropped;
            return;
        }
        state->pending += line;
        if (state->pending.size() < kWakeAt) {
            return;  // the writer comes by itself soon; waking it costs the request a system call
        }
    }
    state->wake.notify_one();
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
    // Without TZ the C library looks at /etc/localtime again for every time stamp.
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", ":/etc/localtime");
    }
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) {
        qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{message}"));
    }
    state = new State;
    state->writer = std::thread(run, state);
    previous = qInstallMessageHandler(handle);
}

AsyncLog::~AsyncLog() {
    qInstallMessageHandler(previous);
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_one();
    state->writer.join();
    delete state;
    state = nullptr;
}

}  // namespace server
