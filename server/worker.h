#pragma once

#include "rpcserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace server {

struct Connection;

// One thread's share of the connections; every member is used only on that thread.
class Worker : public QObject {
public:
    Worker(int index, RpcServer::HandlerFactory factory, std::shared_ptr<RpcServer::Shared> shared);
    ~Worker() override;

    std::function<void()> onClosed;   // called on this thread when a connection is gone
    std::function<void()> onDrained;  // called on this thread when draining has no connection

    // Makes the handler; on this thread.
    void start();
    // Drops every connection and ends the handler; on this thread.
    void stop();
    // Takes the accepted `descriptor`; a `refuse`d one is told the server is full and closed.
    void adopt(qintptr descriptor, bool refuse);
    // Answers what has arrived, closes every connection and calls onDrained once none is left.
    void drain();

    // During a call on this thread: true once its client has closed or dropped the connection.
    static bool callerGone();
    // During a call on this thread: its client's address and port (behind a balancer, the one
    // its PROXY header named).
    static QString callerPeer();

private:
    bool fromProxy(qintptr descriptor) const;
    void awaitProxyHeader(qintptr descriptor);
    static QString peerOf(qintptr descriptor);
    // `client` is the peer to log when a PROXY header named it; empty for the socket's own.
    void take(qintptr descriptor, bool refuse, const QString& client);
    void queueTurn(Connection* c);
    void turn(Connection* c, int budget = -1);
    void answer(Connection* c, const QByteArray& line);
    void deliver(Connection* c);
    void closeWith(Connection* c, int code, const QString& message);
    void closeIdle();
    bool overBudget() const;
    void account(Connection* c);
    void release(Connection* c);
    void gone(Connection* c);
    void checkDrained();

    int m_index;
    RpcServer::HandlerFactory m_factory;
    std::shared_ptr<RpcServer::Shared> m_shared;
    std::unique_ptr<Dispatcher> m_dispatcher;
    QHash<QTcpSocket*, Connection*> m_connections;
    QSet<Connection*> m_counted;
    QHash<QSocketNotifier*, qintptr> m_awaitingProxy;  // connections still owing their header
    QElapsedTimer m_clock;
    QTimer* m_sweep = nullptr;
    bool m_draining = false;
};

}  // namespace server
