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

class Executors;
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

// JSON-RPC lines over TCP (or TLS). The listener (listener.h) hands the connections in turn to
// worker threads (worker.h), each with its own event loop, which read their lines and write their
// answers; the requests are run by executor threads (executor.h), each with its own handler (and
// so its own database connection), whichever is free: a statement that waits holds up only its own
// connection. A connection's requests are answered in order. This class is the pool
// (workerpool.cpp).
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
    // Requests for which `alone` is true run no statement and so cannot wait: the connection's
    // worker answers them itself, without the hand-over to an executor and back. Before listen().
    using Alone = std::function<bool(const QString& method, const QStringList& params)>;
    void setAnsweredAlone(Alone alone);

    bool listen(const QHostAddress& address, quint16 port, QString* why);
    QHostAddress address() const;
    quint16 port() const;

    // Stops accepting, answers every request that has arrived, closes each connection once its
    // answers are written, then calls `done`. When `graceMs` pass without a new answer (peers
    // that do not take theirs), the connections left are closed and `done` is called then.
    void shutdown(std::function<void()> done, int graceMs = 5000);

    // During a call: true once the client of that call has gone (closed or dropped the
    // connection; a client that has only shut down its sending side and still reads is there).
    // Work it would commit is then not wanted.
    static bool callerGone();
    // During a call: the answer being made has grown to `bytes`. False when the server is over
    // its memory budget and this answer holds more than its share: the call is then refused.
    static bool answerMayGrow(qint64 bytes);
    // During a call: the client's address and port, as the log shows it.
    static QString callerPeer();

    // Shared by the workers.
    struct Shared {
        std::atomic<int> connections{0};
        std::atomic<qint64> memory{0};
        std::atomic<int> answered{0};  // turns answered, so that a stop sees it is still going
        ServerLimits limits;
        QByteArray secret;
        std::mutex tlsLock;
        std::shared_ptr<const QSslConfiguration> tls;  // read and replaced under tlsLock
        QList<QHostAddress> proxyFrom;
        Alone alone;
        // Taken last by a worker as it is destroyed on its thread and by the server once the
        // thread is waited for: what the worker did is ordered before what the server frees
        // then, through a lock every tool sees (QThread::wait orders it inside QtCore).
        std::mutex workerEnded;
    };

private:
    void adopt(qintptr descriptor);
    void connectionClosed();
    // On a worker's thread: a connection has gone; connectionClosed() follows on this object's.
    void noteClosed();
    void workerDrained();
    void finishShutdown();

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Executors> m_executors;
    std::vector<QThread*> m_threads;
    std::vector<Worker*> m_workers;
    std::size_t m_nextWorker = 0;
    int m_drainingWorkers = 0;
    std::function<void()> m_whenDrained;
    QTimer m_graceTimer;
    int m_answeredAtGrace = 0;
    Listener* m_listener = nullptr;
};

}  // namespace server
