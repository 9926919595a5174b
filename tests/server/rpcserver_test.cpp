#include "rpcserver.h"

#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace {

using server::RpcServer;

// Runs the event loop until `ready` holds or a generous deadline passes.
bool waitFor(const std::function<bool()>& ready, int ms = 10000) {
    return QTest::qWaitFor(ready, ms);
}

// Answers every call with `answerBytes` characters of text.
std::unique_ptr<RpcServer> startServer(qsizetype answerBytes = 1) {
    auto rpc = std::make_unique<RpcServer>(
        [answerBytes](const QString&, const QStringList& params) {
            return server::CallResult{QString(answerBytes, QLatin1Char('x')), params};
        },
        QByteArray());
    QString why;
    EXPECT_TRUE(rpc->listen(QHostAddress::LocalHost, 0, &why)) << why.toStdString();
    return rpc;
}

TEST(RpcServerShutdown, FinishesAtOnceWithoutConnections) {
    auto rpc = startServer();
    int done = 0;
    rpc->shutdown([&done] { ++done; });
    EXPECT_EQ(done, 1);
}

TEST(RpcServerShutdown, FinishesOnceWhenTheLastConnectionCloses) {
    auto rpc = startServer();
    QTcpSocket client;
    client.connectToHost(rpc->address(), rpc->port());
    ASSERT_TRUE(client.waitForConnected(10000)) << client.errorString().toStdString();
    // One answered call shows the server has taken the connection in.
    client.write(protocol::encodeRequest({1, QStringLiteral("M.N.m"), {}, {}}));
    ASSERT_TRUE(waitFor([&client] { return client.canReadLine(); }));

    int done = 0;
    rpc->shutdown([&done] { ++done; }, 60000);
    ASSERT_TRUE(waitFor([&done] { return done > 0; }));
    EXPECT_TRUE(waitFor([&client] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(done, 1);
}

TEST(RpcServerShutdown, GivesUpOnAPeerThatDoesNotTakeItsAnswer) {
    // Far more than the system buffers hold, so the answer stays pending while nobody reads.
    auto rpc = startServer(16 << 20);
    QTcpSocket client;
    client.setReadBufferSize(1);
    client.connectToHost(rpc->address(), rpc->port());
    ASSERT_TRUE(client.waitForConnected(10000)) << client.errorString().toStdString();
    client.write(protocol::encodeRequest({1, QStringLiteral("M.N.m"), {}, {}}));
    ASSERT_TRUE(waitFor([&client] { return client.bytesAvailable() > 0; }));

    int done = 0;
    rpc->shutdown([&done] { ++done; }, 100);
    ASSERT_TRUE(waitFor([&done] { return done > 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState) << "the server closed it instead";
    // Destroying the server with the connection still open ends it without calling again.
    rpc.reset();
    EXPECT_EQ(done, 1);
}

// A connection with many requests waiting gets at most its share of a turn answered before a
// connection whose request arrived meanwhile; every line of the busy one sits in the server's read
// buffer at once, so only the per-turn share lets the other in.
TEST(RpcServerFairness, AConnectionWithManyRequestsLetsAnotherInAfterItsShare) {
    constexpr int kShare = 3;
    constexpr int kBusyRequests = 60;
    std::mutex mutex;
    QStringList calls;  // the caller of each call, in order
    std::atomic<bool> firstStarted{false};
    std::promise<void> otherSent;
    const std::shared_future<void> otherArrived = otherSent.get_future().share();
    server::ServerLimits limits;
    limits.workers = 1;  // both connections on one thread
    limits.requestsPerTurn = kShare;
    RpcServer rpc(
        [&](const QString&, const QStringList& params) {
            if (!firstStarted.exchange(true)) {
                // Holds the first call until the other connection's request has arrived.
                otherArrived.wait_for(std::chrono::seconds(30));
            }
            const std::lock_guard lock(mutex);
            calls.append(params.value(0));
            return server::CallResult{QStringLiteral("ok"), params};
        },
        QByteArray(), limits);
    QString why;
    ASSERT_TRUE(rpc.listen(QHostAddress::LocalHost, 0, &why)) << why.toStdString();
    QTcpSocket busy;
    QTcpSocket other;
    for (QTcpSocket* socket : {&busy, &other}) {
        socket->connectToHost(rpc.address(), rpc.port());
        ASSERT_TRUE(socket->waitForConnected(10000));
    }
    QByteArray lines;
    for (int i = 0; i < kBusyRequests; ++i) {
        lines +=
            protocol::encodeRequest({i + 1, QStringLiteral("M.N.m"), {QStringLiteral("busy")}, {}});
    }
    busy.write(lines);
    ASSERT_TRUE(busy.waitForBytesWritten(10000));
    ASSERT_TRUE(waitFor([&firstStarted] { return firstStarted.load(); }));
    other.write(
        protocol::encodeRequest({1, QStringLiteral("M.N.m"), {QStringLiteral("other")}, {}}));
    // Written on loopback, the request is in the server's socket once the system has taken it.
    ASSERT_TRUE(other.waitForBytesWritten(10000));
    otherSent.set_value();
    ASSERT_TRUE(other.waitForReadyRead(10000));
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard lock(mutex);
        return calls.size() == kBusyRequests + 1;
    }));
    const std::lock_guard lock(mutex);
    const qsizetype before = calls.indexOf(QStringLiteral("other"));
    // Without the share the other waits for all the busy requests. With it, a few turns at most:
    // the turn that held the first call, then, in whichever order the loop looks at the sockets,
    // a turn for busy data read meanwhile and one already queued (9 seen on a slow build).
    EXPECT_LE(before, 4 * kShare) << calls.join(QLatin1Char(' ')).toStdString();
}

// Calls said to run no statement are answered by the connection's own worker, the others by an
// executor, in the order each connection sent them; a call held on an executor holds up neither
// another connection's calls of either kind nor, on its own connection, anything but what follows.
TEST(RpcServerAlone, CallsThatRunNoStatementStayOnTheWorkerAndKeepTheirOrder) {
    std::mutex mutex;
    QHash<QString, QString> threadOf;  // each call's tag, and the thread that ran it
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    server::ServerLimits limits;
    limits.workers = 2;
    RpcServer rpc(
        [&](const QString&, const QStringList& params) {
            const QString tag = params.value(0);
            {
                const std::lock_guard lock(mutex);
                threadOf.insert(tag, QThread::currentThread()->objectName());
            }
            if (tag == QLatin1String("held")) {
                released.wait_for(std::chrono::seconds(30));
            }
            return server::CallResult{tag, params};
        },
        QByteArray(), limits);
    rpc.setAnsweredAlone(
        [](const QString& method, const QStringList&) { return method.endsWith(".alone"); });
    QString why;
    ASSERT_TRUE(rpc.listen(QHostAddress::LocalHost, 0, &why)) << why.toStdString();
    // Four connections, two on each worker.
    std::array<QTcpSocket, 4> sockets;
    for (QTcpSocket& socket : sockets) {
        socket.connectToHost(rpc.address(), rpc.port());
        ASSERT_TRUE(socket.waitForConnected(10000));
    }
    const auto send = [](QTcpSocket& socket, const QList<std::pair<QString, QString>>& calls) {
        QByteArray lines;
        int id = 0;
        for (const auto& [kind, tag] : calls) {
            lines += protocol::encodeRequest({++id, "M.N." + kind, {tag}, {}});
        }
        socket.write(lines);
    };
    // The answers' values in the order they came, once `count` have.
    const auto answers = [](QTcpSocket& socket, int count) {
        QStringList values;
        while (values.size() < count && waitFor([&socket] { return socket.canReadLine(); })) {
            const QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
            values.append(answer.value("result").toObject().value("value").toString());
        }
        return values;
    };
    QTcpSocket& waiting = sockets[0];
    QTcpSocket& other = sockets[1];
    send(waiting, {{"store", "held"}, {"alone", "after-held"}});
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard lock(mutex);
        return threadOf.contains("held");
    }));
    send(other,
         {{"alone", "a1"}, {"store", "s2"}, {"alone", "a3"}, {"alone", "a4"}, {"store", "s5"}});
    EXPECT_EQ(answers(other, 5), QStringList({"a1", "s2", "a3", "a4", "s5"}));
    EXPECT_FALSE(waiting.canReadLine()) << "answered before the held call";
    release.set_value();
    EXPECT_EQ(answers(waiting, 2), QStringList({"held", "after-held"}));
    const std::lock_guard lock(mutex);
    for (const char* tag : {"after-held", "a1", "a3", "a4"}) {
        EXPECT_TRUE(threadOf.value(tag).startsWith("rpc-worker-")) << tag;
    }
    for (const char* tag : {"held", "s2", "s5"}) {
        EXPECT_TRUE(threadOf.value(tag).startsWith("rpc-executor-")) << tag;
    }
}

// A connection alone on its worker does not run its calls there either: a client that connects
// while such calls wait is answered. Two workers, each with one connection whose call waits, then
// a third client with a call that runs no statement.
TEST(RpcServerAlone, ALoneConnectionsWaitingCallHoldsUpNoClientThatComesLater) {
    std::atomic<int> holding{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    server::ServerLimits limits;
    limits.workers = 2;
    RpcServer rpc(
        [&](const QString&, const QStringList& params) {
            if (params.value(0) == QLatin1String("held")) {
                ++holding;
                released.wait_for(std::chrono::seconds(30));
            }
            return server::CallResult{params.value(0), params};
        },
        QByteArray(), limits);
    rpc.setAnsweredAlone(
        [](const QString& method, const QStringList&) { return method.endsWith(".alone"); });
    QString why;
    ASSERT_TRUE(rpc.listen(QHostAddress::LocalHost, 0, &why)) << why.toStdString();
    std::array<QTcpSocket, 3> sockets;
    const auto call = [&](QTcpSocket& socket, const char* kind, const char* tag) {
        socket.connectToHost(rpc.address(), rpc.port());
        ASSERT_TRUE(socket.waitForConnected(10000));
        socket.write(protocol::encodeRequest(
            {1, QStringLiteral("M.N.") + QLatin1String(kind), {QLatin1String(tag)}, {}}));
    };
    ASSERT_NO_FATAL_FAILURE(call(sockets[0], "store", "held"));
    ASSERT_TRUE(waitFor([&] { return holding.load() == 1; }));
    ASSERT_NO_FATAL_FAILURE(call(sockets[1], "store", "held"));
    ASSERT_TRUE(waitFor([&] { return holding.load() == 2; }));
    QTcpSocket& later = sockets[2];
    ASSERT_NO_FATAL_FAILURE(call(later, "alone", "later"));
    const bool answered = waitFor([&later] { return later.canReadLine(); });
    release.set_value();
    ASSERT_TRUE(answered) << "the later client waited for the held calls";
    EXPECT_EQ(QJsonDocument::fromJson(later.readLine())
                  .object()
                  .value("result")
                  .toObject()
                  .value("value")
                  .toString(),
              QStringLiteral("later"));
}

}  // namespace

// A call can ask whether its client is still there: work for a client that has gone is not
// committed.
TEST(RpcServerCall, KnowsWhenItsClientHasGone) {
    struct Case {
        const char* name;
        bool clientLeaves;
    };
    for (const Case& c : {Case{"the client closes while the call runs", true},
                          Case{"the client waits for its answer", false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> seen{-1};
        std::atomic<bool> started{false};
        std::promise<void> closed;
        const std::shared_future<void> clientClosed = closed.get_future().share();
        const bool leaves = c.clientLeaves;
        RpcServer rpc(
            [&seen, &started, clientClosed, leaves](const QString&, const QStringList& params) {
                started = true;
                if (leaves) {
                    // Closed on loopback, the client's end is in the server's socket at once.
                    clientClosed.wait_for(std::chrono::seconds(30));
                }
                seen = RpcServer::callerGone() ? 1 : 0;
                return server::CallResult{QStringLiteral("done"), params};
            },
            QByteArray());
        QString why;
        ASSERT_TRUE(rpc.listen(QHostAddress::LocalHost, 0, &why)) << why.toStdString();
        QTcpSocket client;
        client.connectToHost(rpc.address(), rpc.port());
        ASSERT_TRUE(client.waitForConnected(10000));
        client.write(protocol::encodeRequest({1, QStringLiteral("M.N.m"), {}, {}}));
        ASSERT_TRUE(client.waitForBytesWritten(10000));
        if (c.clientLeaves) {
            ASSERT_TRUE(waitFor([&started] { return started.load(); }));
            client.disconnectFromHost();
            ASSERT_TRUE(client.state() == QAbstractSocket::UnconnectedState ||
                        client.waitForDisconnected(10000));
            closed.set_value();
        } else {
            ASSERT_TRUE(waitFor([&client] { return client.canReadLine(); }));
        }
        ASSERT_TRUE(waitFor([&seen] { return seen.load() >= 0; }));
        EXPECT_EQ(seen.load(), c.clientLeaves ? 1 : 0);
        // Outside a call there is no client to ask about.
        EXPECT_FALSE(RpcServer::callerGone());
    }
}
