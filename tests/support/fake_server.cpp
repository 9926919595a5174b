/*
 * Runs a test's script on a second thread against a real loopback socket. The constructor returns
 * once that thread has reported its port, so a client can connect straight away. The script then
 * serves one client at a time through its Session, which owns the current socket, reads requests
 * as lines of JSON and writes encoded results. Destruction joins the thread, so the script has to
 * come to an end by itself.
 */
#include "support/fake_server.h"

#include "protocol/jsonrpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace {
constexpr int kWaitMs = 10000;  // bounds every wait of a script, so a broken test cannot hang
}

bool FakeServer::Session::accept() {
    if (m_socket != nullptr) {
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    if (!m_server->hasPendingConnections() && !m_server->waitForNewConnection(kWaitMs)) {
        return false;
    }
    m_socket = m_server->nextPendingConnection();
    // Taken from the server's ownership, because the session deletes the socket itself.
    m_socket->setParent(nullptr);
    return m_socket != nullptr;
}

QJsonObject FakeServer::Session::readRequest() {
    // A request may arrive in pieces, so this waits for a whole line. The limit applies to each
    // wait, not to the request.
    while (m_socket != nullptr && !m_socket->canReadLine()) {
        if (!m_socket->waitForReadyRead(kWaitMs)) {
            return {};
        }
    }
    return m_socket == nullptr ? QJsonObject()
                               : QJsonDocument::fromJson(m_socket->readLine()).object();
}

void FakeServer::Session::send(const QByteArray& bytes) {
    m_socket->write(bytes);
    m_socket->waitForBytesWritten(kWaitMs);
}

void FakeServer::Session::answer(const QJsonObject& request, const QJsonValue& value,
                                 const std::optional<QStringList>& params) {
    QStringList texts;
    for (const auto& p : request.value(QStringLiteral("params")).toArray()) {
        texts.append(p.toString());
    }
    sendAnswer(request.value(QStringLiteral("id")).toInteger(), value, params.value_or(texts));
}

void FakeServer::Session::sendAnswer(qint64 id, const QJsonValue& value,
                                     const QStringList& params) {
    send(protocol::encodeResult(id, value, params));
}

void FakeServer::Session::waitForClientClose() {
    while (m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState) {
        // The wait also returns false when the client disconnects; only a timeout gives up here,
        // and the loop condition notices the disconnect.
        if (!m_socket->waitForReadyRead(kWaitMs) &&
            m_socket->error() == QAbstractSocket::SocketTimeoutError) {
            return;
        }
        m_socket->readAll();
    }
}

void FakeServer::Session::close() {
    if (m_socket != nullptr) {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_socket->waitForDisconnected(kWaitMs);
        }
    }
}

FakeServer::FakeServer(Script script) {
    // The future is taken before the promise moves into the thread's lambda, which is mutable so
    // that it can set the value.
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread =
        std::thread([script = std::move(script), listening = std::move(listening)]() mutable {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            listening.set_value(server.serverPort());
            Session session;
            session.m_server = &server;
            script(session);
            // The socket is deleted on the thread that used it, while the server still exists.
            if (session.m_socket != nullptr) {
                session.m_socket->abort();
                delete session.m_socket;
            }
        });
    m_port = port.get();
}

FakeServer::~FakeServer() {
    join();
}

void FakeServer::join() {
    // A test may join early to read its results; the destructor's second join then does nothing.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

quint16 FakeServer::unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
