#pragma once

#include "dispatch.h"

#include <QByteArray>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

Q_DECLARE_LOGGING_CATEGORY(lcRequests)

namespace server {

class Listener;
class Worker;

// What one server holds back for all its connections together.
struct ServerLimits {
    int workers = 0;  // threads answering requests; 0 = one per core
    int maxConnections = 1000;
    int idleTimeoutMs = 300'000;        // 0 = never
    qint64 memoryBudget = 256LL << 20;  // unfinished lines and unsent answers, all connections
    int requestsPerTurn = 4;            // answered for one connection before the others get theirs
};

// JSON-RPC lines over TCP (or TLS). The listener (listener.h) hands the connections in turn to a
// pool of worker threads (worker.h), each with its own event loop and its own handler (and so
// its own database connection); a request is answered on the worker that holds its connection,
// its lines in order. This class is the pool (workerpool.cpp).
class RpcServer : public QObject {
    Q_OBJECT
public:
    using Handler = Dispatcher::Handler;
    // Called once on each worker's own thread; what the handler holds lives and dies there.
    using HandlerFactory = std::function<Handler(int worker)>;

    RpcServer(const HandlerFactory& factory, const QByteArray& secret,
              const ServerLimits& limits = {}, QObject* parent = nullptr);
    // One handler for every worker: it must be safe to call from several threads at once.
    RpcServer(const Handler& handler, const QByteArray& secret, const ServerLimits& limits = {},
              QObject* parent = nullptr);
    ~RpcServer() override;

    // Every connection then speaks TLS with this configuration (certificate and key set). May be
    // called again while serving: connections accepted afterwards get the new one.
    void setTls(const QSslConfiguration& configuration);
    // Connections from these addresses start with a PROXY protocol v2 header naming the client.
    void setProxyFrom(const QList<QHostAddress>& balancers);

    bool listen(const QHostAddress& address, quint16 port, QString* why);
    QHostAddress address() const;
    quint16 port() const;

    // Stops accepting, lets every connection write what it owes, then calls `done` (also after
    // `graceMs` when a peer does not take its answer).
    void shutdown(std::function<void()> done, int graceMs = 5000);

    // On a worker's thread, during a call: true once the client of that call has gone (closed or
    // dropped the connection). Work it would commit is then not wanted.
    static bool callerGone();
    // On a worker's thread, during a call: the client's address and port, as the log shows it.
    static QString callerPeer();

    // Shared by the workers.
    struct Shared {
        std::atomic<int> connections{0};
        std::atomic<qint64> memory{0};
        ServerLimits limits;
        QByteArray secret;
        std::mutex tlsLock;
        std::shared_ptr<const QSslConfiguration> tls;  // read and replaced under tlsLock
        QList<QHostAddress> proxyFrom;
        // Taken last by a worker as it is destroyed on its thread and by the server once the
        // thread is waited for: what the worker did is ordered before what the server frees
        // then, through a lock every tool sees (QThread::wait orders it inside QtCore).
        std::mutex workerEnded;
    };

private:
    void adopt(qintptr descriptor);
    void connectionClosed();
    void workerDrained();
    void finishShutdown();

    std::shared_ptr<Shared> m_shared;
    std::vector<QThread*> m_threads;
    std::vector<Worker*> m_workers;
    std::size_t m_nextWorker = 0;
    int m_drainingWorkers = 0;
    std::function<void()> m_whenDrained;
    QTimer m_graceTimer;
    Listener* m_listener = nullptr;
};

}  // namespace server
