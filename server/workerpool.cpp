#include "executor.h"
#include "listener.h"
#include "rpcserver.h"
#include "servertext.h"
#include "threadstate.h"
#include "worker.h"

#include <QThread>

#include <algorithm>

// The pool: the worker threads, the listener that hands them connections in turn, and the
// server's stop.
namespace server {

bool RpcServer::callerGone() {
    return Executors::callerGone();
}

bool RpcServer::answerMayGrow(qint64 bytes) {
    return Executors::answerMayGrow(bytes);
}

QString RpcServer::callerPeer() {
    return Executors::callerPeer();
}

RpcServer::RpcServer(const Handler& handler, const QByteArray& secret, const ServerLimits& limits,
                     QObject* parent)
    : RpcServer([handler](int) { return handler; }, secret, limits, parent) {}

RpcServer::RpcServer(const HandlerFactory& factory, const QByteArray& secret,
                     const ServerLimits& limits, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->limits = limits;
    m_shared->secret = secret;
    const int cores = std::max(1, QThread::idealThreadCount());
    const int count = limits.workers > 0 ? limits.workers : cores;
    m_executors = std::make_unique<Executors>(count, factory, m_shared);
    // Threads that only read and write: more than the cores would only take turns.
    for (int i = 0; i < std::min(count, cores); ++i) {
        auto* thread = new EventLoopThread;
        thread->setObjectName(QStringLiteral("rpc-worker-%1").arg(i));
        const int index = count + i;
        auto* worker =
            new Worker(m_shared, *m_executors, [factory, index] { return factory(index); });
        worker->moveToThread(thread);
        // The worker, its sockets and timers end on their own thread, as it finishes.
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        worker->onClosed = [this] { noteClosed(); };
        thread->start();
        QMetaObject::invokeMethod(
            worker, [worker] { worker->start(); }, Qt::BlockingQueuedConnection);
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
    m_listener = new Listener([this](qintptr descriptor) { adopt(descriptor); }, this);
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        // The bound runs from the last answer made: a stop that is still answering goes on.
        const int answered = m_shared->answered.load();
        if (answered != m_answeredAtGrace) {
            m_answeredAtGrace = answered;
            m_graceTimer.start();
            return;
        }
        int open = 0;
        for (Worker* worker : m_workers) {
            QMetaObject::invokeMethod(
                worker, [worker, &open] { open += worker->open(); }, Qt::BlockingQueuedConnection);
        }
        qCWarning(lcRequests).noquote()
            << ServerText::tr(
                   "stopping: %1 connections had answered nothing more for the grace "
                   "time (answers their clients did not take); closed")
                   .arg(open);
        finishShutdown();
    });
}

RpcServer::~RpcServer() {
    m_listener->close();
    // No job comes back once the executors are gone; then each worker drops its connections.
    m_executors.reset();
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        Worker* worker = m_workers[i];
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
        m_threads[i]->quit();
        m_threads[i]->wait();
        { const std::lock_guard ended(m_shared->workerEnded); }
        delete m_threads[i];
    }
}

void RpcServer::setTls(const QSslConfiguration& configuration) {
    auto replacement = std::make_shared<const QSslConfiguration>(configuration);
    const std::lock_guard lock(m_shared->tlsLock);
    m_shared->tls = std::move(replacement);
}

void RpcServer::setProxyFrom(const QList<QHostAddress>& balancers) {
    m_shared->proxyFrom = balancers;
}

void RpcServer::setAnsweredAlone(Alone alone) {
    m_shared->alone = std::move(alone);
}

QHostAddress RpcServer::address() const {
    return m_listener->address();
}

quint16 RpcServer::port() const {
    return m_listener->port();
}

bool RpcServer::listen(const QHostAddress& address, quint16 port, QString* why) {
    return m_listener->listen(address, port, why);
}

void RpcServer::adopt(qintptr descriptor) {
    bool refuse = false;
    if (m_shared->connections.load() >= m_shared->limits.maxConnections) {
        refuse = true;
    } else {
        m_shared->connections.fetch_add(1);
    }
    Worker* worker = m_workers[m_nextWorker++ % m_workers.size()];  // in turn
    QMetaObject::invokeMethod(
        worker, [worker, descriptor, refuse] { worker->adopt(descriptor, refuse); },
        Qt::QueuedConnection);
}

void RpcServer::noteClosed() {
    QMetaObject::invokeMethod(this, &RpcServer::connectionClosed, Qt::QueuedConnection);
}

void RpcServer::connectionClosed() {
    if (!m_whenDrained) {
        m_listener->resume();
    }
}

void RpcServer::shutdown(std::function<void()> done, int graceMs) {
    // Clients whose connections the system has completed have connected before the stop: they
    // are served like the others.
    m_listener->acceptWaiting();
    m_listener->close();
    const int open = m_shared->connections.load();
    qCInfo(lcRequests).noquote()
        << ServerText::tr("stopping: no new connections; answering what %1 connections have sent")
               .arg(open);
    if (open == 0) {
        done();
        return;
    }
    m_whenDrained = std::move(done);
    m_drainingWorkers = static_cast<int>(m_workers.size());
    for (Worker* worker : m_workers) {
        worker->onDrained = [this] {
            // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
            QMetaObject::invokeMethod(this, &RpcServer::workerDrained, Qt::QueuedConnection);
        };
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
        QMetaObject::invokeMethod(
            worker, [worker] { worker->drain(); }, Qt::QueuedConnection);
    }
    m_answeredAtGrace = m_shared->answered.load();
    m_graceTimer.start(graceMs);
}

void RpcServer::workerDrained() {
    if (--m_drainingWorkers == 0) {
        finishShutdown();
    }
}

void RpcServer::finishShutdown() {
    m_graceTimer.stop();
    if (m_whenDrained) {
        auto done = std::move(m_whenDrained);
        m_whenDrained = nullptr;
        done();
    }
}

}  // namespace server
