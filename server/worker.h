#pragma once

#include "rpcserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

class QTimer;

namespace server {

struct Connection;
struct Job;
class Executors;

// One thread's share of the connections: it reads their lines, hands each connection's turn of
// requests to the executors and writes the answers back, so that a statement that waits holds up
// only its own connection. Every member is used only on this thread.
class Worker : public QObject {
public:
    Worker(std::shared_ptr<RpcServer::Shared> shared, Executors& executors);
    ~Worker() override;

    std::function<void()> onClosed;   // called on this thread when a connection is gone
    std::function<void()> onDrained;  // called on this thread when draining has no connection

    // Starts the timers; on this thread.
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

private:
    void startTls(Connection* c);
    void readable(Connection* c);
    void pump(Connection* c);
    void takeTurn(Connection* c);
    bool takeInput(Connection* c);
    void submit(Connection* c, QList<QByteArray> lines);
    void finished(const std::shared_ptr<Job>& job, quint64 id);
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
    QHash<quint64, Connection*> m_connections;
    quint64 m_lastId = 0;
    QElapsedTimer m_clock;
    QTimer* m_sweep = nullptr;
    bool m_draining = false;
};

}  // namespace server
