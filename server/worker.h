#pragma once

#include "rpcserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace server {

struct Connection;
struct Job;
class Executors;

// One thread's share of the connections: it reads their lines, hands each connection's turn of
// requests to the executors and writes the answers back, so that a statement that waits holds up
// only its own connection, however many connections the worker has (one that comes while a
// statement runs is answered at once). A turn of requests that run no statement
// (RpcServer::setAnsweredAlone) is run by the worker itself, which saves the hand-over. Every
// member is used only on this thread.
class Worker : public QObject {
public:
    // `handler` is made on the worker's thread, for the turns it runs itself.
    Worker(std::shared_ptr<RpcServer::Shared> shared, Executors& executors,
           std::function<RpcServer::Handler()> handler);
    ~Worker() override;

    std::function<void()> onClosed;   // called on this thread when a connection is gone
    std::function<void()> onDrained;  // called on this thread when draining has no connection

    // Makes the handler and starts the timers; on this thread.
    void start();
    // Drops every connection; on this thread.
    void stop();
    // Takes the accepted `descriptor`; a `refuse`d one is told the server is full and closed.
    void adopt(qintptr descriptor, bool refuse);
    // Answers every request that has arrived (what the system holds for each connection now),
    // closes every connection once its answers are written, and calls onDrained when none is
    // left.
    void drain();
    // How many connections are still open (logged when a stop gives up on them).
    int open() const { return static_cast<int>(m_connections.size()); }
    // From any thread: true while the worker runs a turn itself (new connections go elsewhere).

private:
    bool fromProxy(qintptr descriptor) const;
    void awaitProxyHeader(qintptr descriptor);
    // `client` is the peer to log when a PROXY header named it; empty for the socket's own.
    void take(qintptr descriptor, bool refuse, const QString& client);
    void startTls(Connection* c);
    void readable(Connection* c);
    void pump(Connection* c);
    void takeTurn(Connection* c);
    bool takeInput(Connection* c);
    bool answeredAlone(QByteArrayView line) const;
    void submit(Connection* c, QList<QByteArray> lines);
    void runHere(Connection* c, QList<QByteArray> lines);
    void finished(const std::shared_ptr<Job>& job, quint64 id);
    bool collect(Connection* c);
    void await(Connection* c);
    void absorb(Connection* c, const Job& job);
    void flush(Connection* c);
    void closeWith(Connection* c, int code, const QString& message);
    void beginClose(Connection* c);
    void endClose(Connection* c);
    void lost(Connection* c);
    void free(Connection* c);
    void sweep();
    bool overBudget() const;
    qint64 share() const;
    void account(Connection* c);
    void checkDrained();

    std::shared_ptr<RpcServer::Shared> m_shared;
    Executors& m_executors;
    std::function<RpcServer::Handler()> m_handler;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::vector<char> m_scratch =
        std::vector<char>(std::size_t{64} * 1024);  // what a read takes in
    QHash<quint64, Connection*> m_connections;
    QHash<QSocketNotifier*, qintptr> m_awaitingProxy;  // connections still owing their header
    quint64 m_lastId = 0;
    QElapsedTimer m_clock;
    QTimer* m_sweep = nullptr;
    bool m_draining = false;
};

}  // namespace server
