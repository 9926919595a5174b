#pragma once

#include "dispatch.h"
#include "module.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace server {

// JSON-RPC lines over TCP. Every connection is read as it comes (never waited on), its lines
// answered in order; a line above protocol::MaxLineBytes closes that connection only.
class RpcServer : public QObject {
    Q_OBJECT
public:
    using Handler = Dispatcher::Handler;

    // A non-empty `secret` must come in every request's "secret" member.
    RpcServer(Handler handler, const QByteArray& secret, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* why);
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }

    // Stops accepting, lets every connection write what it owes, then calls `done` (also after
    // `graceMs` when a peer does not take its answer).
    void shutdown(std::function<void()> done, int graceMs = 5000);

private:
    struct Connection;

    void accept();
    void readFrom(Connection* connection);
    void refuse(Connection* connection, int code, const QString& message);
    void log(const Connection* connection, const QString& method, qint64 elapsedNs,
             const QString& outcome) const;
    void connectionGone();
    void finishShutdown();

    Dispatcher dispatcher_;
    int connections_ = 0;
    std::function<void()> whenDrained_;
    QTimer graceTimer_;
    // Last, so destroyed first: its sockets may still report a disconnection as they go.
    QTcpServer server_;
};

}  // namespace server
