#include "executor.h"

#include "requestlog.h"
#include "rpcserver.h"
#include "threadstate.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace server {

namespace {

thread_local Job* currentJob = nullptr;

// What an answer may always grow to, over the budget or not.
constexpr qint64 kMinShare = qint64{4} << 20;

// How long a half-closed peer is given to answer a byte with a reset when it has gone.
constexpr int kProbeWaitMs = 50;

// The client's method text goes into the log: kept on one line and short.
void appendPrintable(QByteArray& out, const QString& text) {
    const QStringView shown = QStringView(text).left(120);
    bool ascii = true;
    for (const QChar c : shown) {
        ascii = ascii && c.unicode() < 0x80;
    }
    if (!ascii) {
        QString copy = shown.toString();
        for (QChar& c : copy) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                c = QLatin1Char('?');
            }
        }
        out.append(copy.toUtf8());
        return;
    }
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        out.append(u < 0x20 || u == 0x7f ? '?' : char(u));
    }
}

short pollFor(int descriptor, short events, int waitMs) {
    pollfd fd{descriptor, events, 0};
    return ::poll(&fd, 1, waitMs) > 0 ? fd.revents : short(0);
}

}  // namespace

Executors::Executors(int count, const HandlerFactory& factory,
                     std::shared_ptr<RpcServer::Shared> shared)
    : m_shared(std::move(shared)) {
    for (int i = 0; i < count; ++i) {
        QThread* thread = QThread::create([this, i, factory] { run(i, factory); });
        thread->setObjectName(QStringLiteral("rpc-executor-%1").arg(i));
        thread->start();
        m_threads.push_back(thread);
    }
    // Handlers are made before the first connection; a failing one stops the server here.
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this, count] { return m_started == count; });
}

Executors::~Executors() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

void Executors::submit(std::shared_ptr<Job> job) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        // An executor that spins takes it without a wake-up; one that sleeps needs one.
        wake = static_cast<int>(m_queue.size()) > m_spinning && m_sleeping > 0;
    }
    if (wake) {
        m_wake.notify_one();
    }
}

// Waits for the next job.
std::shared_ptr<Job> Executors::next() {
    std::unique_lock lock(m_mutex);
    --m_spinning;
    if (m_queue.empty() && !m_stopping) {
        ++m_sleeping;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_sleeping;
    }
    if (m_stopping) {
        return nullptr;
    }
    std::shared_ptr<Job> job = std::move(m_queue.front());
    m_queue.pop_front();
    return job;
}

void Executors::runJob(Dispatcher& dispatcher, Job& job, RpcServer::Shared& shared) {
    currentJob = &job;
    job.shared = &shared;
    const QByteArray& peer = job.peerText;
    const auto log = [&peer](const QString& method, qint64 elapsedNs, const QString& result) {
        if (lcRequests().isInfoEnabled()) {
            QByteArray text;
            text.reserve(peer.size() + method.size() + result.size() + 32);
            text.append(peer);
            text.append(' ');
            appendPrintable(text, method);
            text.append(' ');
            text.append(QByteArray::number(elapsedNs / 1000));
            text.append(" us ");
            text.append(result.toUtf8());
            logLine(lcRequests(), text);
        }
    };
    for (const QByteArray& line : std::as_const(job.lines)) {
        Dispatcher::Outcome outcome = dispatcher.handle(line, log);
        if (job.out.isEmpty()) {
            job.out = std::move(outcome.reply);
        } else {
            job.out += outcome.reply;
        }
        if (outcome.close) {
            job.close = true;
            break;
        }
    }
    currentJob = nullptr;
    shared.memory.fetch_sub(std::exchange(job.charged, 0));  // the worker counts it now
    if (job.sendDirect && !job.out.isEmpty()) {
        const ssize_t sent =
            ::send(job.descriptor, job.out.constData(), static_cast<size_t>(job.out.size()),
                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            job.out.remove(0, sent);
        }
    }
}

void Executors::run(int index, const HandlerFactory& factory) {
    // The handler, and what it holds, lives and ends on this thread.
    auto dispatcher = std::make_unique<Dispatcher>(factory(index), m_shared->secret);
    {
        const std::lock_guard lock(m_mutex);
        ++m_started;
    }
    m_ready.notify_all();
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            ++m_spinning;
        }
        std::shared_ptr<Job> job = next();
        if (!job) {
            break;
        }
        runJob(*dispatcher, *job, *m_shared);
        job->done(job);
    }
    dispatcher.reset();
    releaseThreadState();
}

QString Executors::callerPeer() {
    return currentJob != nullptr ? QString::fromUtf8(currentJob->peerText) : QString();
}

bool Executors::answerMayGrow(qint64 bytes) {
    Job* job = currentJob;
    if (job == nullptr || job->shared == nullptr) {
        return true;
    }
    RpcServer::Shared& shared = *job->shared;
    shared.memory.fetch_add(bytes - job->charged);
    job->charged = bytes;
    const qint64 budget = shared.limits.memoryBudget;
    const qint64 share = std::max(kMinShare, budget / std::max(1, shared.connections.load()));
    return shared.memory.load() <= budget || bytes <= share;
}

bool Executors::callerGone() {
    Job* job = currentJob;
    if (job == nullptr || job->descriptor < 0) {
        return false;
    }
    const short seen = pollFor(job->descriptor, POLLRDHUP, 0);
    if ((seen & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    if ((seen & POLLRDHUP) == 0) {
        return false;
    }
    // The peer sends no more: it has gone, or it has half-closed and still reads its answers.
    // Only a write tells them apart (a closed socket answers it with a reset), and only a
    // plaintext connection with nothing waiting before this call's answer can take one: a space,
    // which JSON allows before the answer.
    if (job->tls) {
        return true;
    }
    if (!job->sendDirect) {
        return false;
    }
    if (job->peerReads) {
        return false;
    }
    if (::send(job->descriptor, " ", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
        (errno == EPIPE || errno == ECONNRESET)) {
        return true;
    }
    // Waits for a reset only (no event asked for: errors and hang-ups are always told).
    if ((pollFor(job->descriptor, 0, kProbeWaitMs) & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    job->peerReads = true;
    return false;
}

}  // namespace server
