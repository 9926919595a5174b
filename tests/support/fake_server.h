#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QTcpServer;
class QTcpSocket;

// A TCP server on a loopback port, run by a script on its own thread, so the client's blocking
// calls on the test's thread meet a real socket.
class FakeServer {
public:
    class Session {
    public:
        // Waits for the next client; false when none came.
        bool accept();
        // The next request line as an object; empty when the client closed or sent nothing.
        QJsonObject readRequest();
        void send(const QByteArray& bytes);
        // Answers a request with a result; `params` unset hands the arguments back unchanged.
        void answer(const QJsonObject& request, const QJsonValue& value,
                    const std::optional<QStringList>& params = std::nullopt);
        void sendAnswer(qint64 id, const QJsonValue& value, const QStringList& params);
        // Waits until the client closes the connection.
        void waitForClientClose();
        void close();

    private:
        friend class FakeServer;
        QTcpServer* m_server = nullptr;
        QTcpSocket* m_socket = nullptr;
    };
    using Script = std::function<void(Session&)>;

    explicit FakeServer(Script script);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    quint16 port() const { return m_port; }
    // Waits for the script to end; what it recorded may be read after.
    void join();

    // A loopback port on which nothing listens.
    static quint16 unusedPort();

private:
    quint16 m_port = 0;
    std::thread m_thread;
};
