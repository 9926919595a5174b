#include "listener.h"
#include "rpcserver.h"
#include "worker.h"

#include <QThread>

#include <algorithm>

// The pool: the worker threads, the listener that hands them connections in turn, and the
// server's stop.
namespace server {

bool RpcServer::callerGone() {
    return Worker::callerGone();
}

RpcServer::RpcServer(const Handler& handler, const QByteArray& secret, const ServerLimits& limits,
                     QObject* parent)
    : RpcServer([handler](int) { return handler; }, secret, limits, parent) {}

RpcServer::RpcServer(const HandlerFactory& factory, const QByteArray& secret,
                     const ServerLimits& limits, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->limits = limits;
    shared_->secret = secret;
    const int count =
        limits.workers > 0 ? limits.workers : std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < count; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("rpc-worker-%1").arg(i));
        auto* worker = new Worker(i, factory, shared_);
        worker->moveToThread(thread);
        worker->onClosed = [this] {
            QMetaObject::invokeMethod(this, &RpcServer::connectionClosed, Qt::QueuedConnection);
        };
        thread->start();
        // Handlers are made before the first connection; a failing one stops the server here.
        QMetaObject::invokeMethod(
            worker, [worker] { worker->start(); }, Qt::BlockingQueuedConnection);
        threads_.push_back(thread);
        workers_.push_back(worker);
    }
    listener_ = new Listener([this](qintptr descriptor) { adopt(descriptor); }, this);
    graceTimer_.setSingleShot(true);
    connect(&graceTimer_, &QTimer::timeout, this, &RpcServer::finishShutdown);
}

RpcServer::~RpcServer() {
    listener_->close();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker* worker = workers_[i];
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
        threads_[i]->quit();
        threads_[i]->wait();
        delete worker;
        delete threads_[i];
    }
}

void RpcServer::setTls(const QSslConfiguration& configuration) {
    shared_->tls = std::make_shared<const QSslConfiguration>(configuration);
}

QHostAddress RpcServer::address() const {
    return listener_->address();
}

quint16 RpcServer::port() const {
    return listener_->port();
}

bool RpcServer::listen(const QHostAddress& address, quint16 port, QString* why) {
    return listener_->listen(address, port, why);
}

void RpcServer::adopt(qintptr descriptor) {
    bool refuse = false;
    if (shared_->connections.load() >= shared_->limits.maxConnections) {
        refuse = true;
    } else {
        shared_->connections.fetch_add(1);
    }
    Worker* worker = workers_[nextWorker_++ % workers_.size()];
    QMetaObject::invokeMethod(
        worker, [worker, descriptor, refuse] { worker->adopt(descriptor, refuse); },
        Qt::QueuedConnection);
}

void RpcServer::connectionClosed() {
    if (!whenDrained_) {
        listener_->resume();
    }
}

void RpcServer::shutdown(std::function<void()> done, int graceMs) {
    listener_->close();
    if (shared_->connections.load() == 0) {
        done();
        return;
    }
    whenDrained_ = std::move(done);
    drainingWorkers_ = static_cast<int>(workers_.size());
    for (Worker* worker : workers_) {
        worker->onDrained = [this] {
            // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
            QMetaObject::invokeMethod(this, &RpcServer::workerDrained, Qt::QueuedConnection);
        };
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
        QMetaObject::invokeMethod(
            worker, [worker] { worker->drain(); }, Qt::QueuedConnection);
    }
    graceTimer_.start(graceMs);
}

void RpcServer::workerDrained() {
    if (--drainingWorkers_ == 0) {
        finishShutdown();
    }
}

void RpcServer::finishShutdown() {
    graceTimer_.stop();
    if (whenDrained_) {
        auto done = std::move(whenDrained_);
        whenDrained_ = nullptr;
        done();
    }
}

}  // namespace server
