// Several servers over one PostgreSQL database behind HAProxy, on one loopback address.
#include "support/serverprocess.h"

#include "protocol/jsonrpc.h"
#include "support/test_databases.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

#include <memory>
#include <vector>

namespace {

using servertest::RawClient;
using servertest::ServerProcess;

// Every InsFiliServLista call gets these same arguments, so differing answers cannot come from
// differing input.
const QStringList kListParams{QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                              QString()};

// Port 0 lets the system pick a port, and the probe lets go of it on return so that HAProxy can
// bind it. Nothing reserves it after that, so ask for it shortly before use.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TEST(ScaleOut, ServersBehindHaproxyShareOneAddress) {
    // With directories given, findExecutable looks only there and not in PATH, which for ordinary
    // users often lacks /usr/sbin.
    const QString haproxy = QStandardPaths::findExecutable(
        QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (haproxy.isEmpty()) {
        if (testsupport::databasesRequired()) {
            FAIL() << "haproxy is not installed (scripts/bootstrap.sh installs it)";
        }
        GTEST_SKIP() << "no haproxy";
    }
    PLA90100_REQUIRE_POSTGRES(pg);
    const QString name = testsupport::createPostgresDatabase(pg, QStringLiteral("scaleout"));
    const QString address =
        QStringLiteral("postgresql://%1@%2:%3/%4").arg(pg.user, pg.host).arg(pg.port).arg(name);

    constexpr int kServers = 3;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<ServerProcess>());
        // HAProxy names each client in a PROXY protocol v2 header, as the deployment guide sets it.
        ASSERT_TRUE(servers.back()->start(
            {QStringLiteral("--database"), address, QStringLiteral("--demo-data"),
             QStringLiteral("--proxy-from"), QStringLiteral("127.0.0.1")}))
            << servers.back()->errors().toStdString();
    }

    // Declared before the proxy process, so it is destroyed after it and the configuration file
    // outlives its reader.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const quint16 front = freePort();
    // In tcp mode HAProxy balances connections, not requests, so only a new connection can reach
    // another server. The redispatch option lets a retried connection go to a different server
    // when the chosen one does not answer.
    QString config = QStringLiteral(
                         "global\n    maxconn 1000\n"
                         "defaults\n    mode tcp\n    timeout connect 2s\n"
                         "    timeout client 60s\n    timeout server 60s\n"
                         "    retries 3\n    option redispatch\n"
                         "frontend rpc\n    bind 127.0.0.1:%1\n    default_backend servers\n"
                         "backend servers\n    balance roundrobin\n")
                         .arg(front);
    for (int i = 0; i < kServers; ++i) {
        // One failed check, 200 ms apart, takes a server out and two good ones bring it back. The
        // servers are told to expect the PROXY header from this address, so the health checks send
        // it too.
        config += QStringLiteral(
                      "    server s%1 127.0.0.1:%2 check inter 200ms fall 1 rise 2 "
                      "send-proxy-v2 check-send-proxy\n")
                      .arg(i)
                      .arg(servers[i]->port());
    }
    const QString configFile = dir.filePath(QStringLiteral("haproxy.cfg"));
    {
        // The inner scope closes the file, which flushes it before HAProxy reads it.
        QFile file(configFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
    }
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::MergedChannels);
    // The -db option keeps HAProxy in the foreground, so the process started here is the one that
    // terminate() reaches later.
    proxy.start(haproxy, {QStringLiteral("-db"), QStringLiteral("-f"), configFile});
    ASSERT_TRUE(proxy.waitForStarted(10000));
    // Opens a connection for each call, which is what moves the round robin on. A failed
    // connection gives an empty optional, so callers test the answer before reading it.
    const auto callThroughProxy = [front](const QString& method, const QStringList& params) {
        RawClient client;
        if (!client.connectTo(front)) {
            return std::optional<protocol::Answer>();
        }
        return client.call(method, params);
    };
    // The proxy answers once it has bound its port and found a server up.
    const bool up = QTest::qWaitFor(
        [&] {
            const auto answer = callThroughProxy(QStringLiteral("GetGrupFili"), {});
            return answer && !answer->isError;
        },
        20000);
    ASSERT_TRUE(up) << proxy.readAll().toStdString();

    // Each connection goes to the next server: lists made through all, each deleted through
    // the server after the one that made it.
    QStringList numbers;
    // Nine calls on nine connections: with all three servers in rotation, each makes three lists.
    for (int i = 0; i < 3 * kServers; ++i) {
        const auto made = callThroughProxy(QStringLiteral("InsFiliServLista"), kListParams);
        ASSERT_TRUE(made && !made->isError) << (made ? made->errorMessage.toStdString() : "");
        numbers.append(made->value.toString());
    }
    // The set drops duplicates, so equal sizes mean that no two servers handed out the same
    // number.
    EXPECT_EQ(QSet<QString>(numbers.begin(), numbers.end()).size(), numbers.size());
    for (const QString& number : numbers) {
        const auto deleted = callThroughProxy(QStringLiteral("ProDelLista"), {number});
        ASSERT_TRUE(deleted && !deleted->isError);
    }
    {
        const QString connection = QUuid::createUuid().toString();
        {
            // The database and query objects must be gone before removeDatabase, which otherwise
            // finds the connection still in use; hence the inner scope. The random connection name
            // keeps it from replacing another connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(pg.host);
            db.setPort(pg.port);
            db.setUserName(pg.user);
            db.setDatabaseName(name);
            ASSERT_TRUE(db.open());
            QSqlQuery left(db);
            // Asks the database directly, past the servers: zero rows show that the deletes took
            // effect in the one store they share.
            ASSERT_TRUE(left.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")) && left.next());
            EXPECT_EQ(left.value(0).toInt(), 0);
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // One server dies mid-run: a client that held a connection to it calls again on a new one,
    // and another server answers.
    RawClient held;
    ASSERT_TRUE(held.connectTo(front));
    ASSERT_TRUE(held.call(QStringLiteral("GetGrupFili"), {}));
    ::kill(static_cast<pid_t>(servers[0]->processId()), SIGKILL);
    // SIGKILL cannot be handled, so this server gets no orderly end: -1 here, against the 0
    // expected of the survivors below.
    EXPECT_EQ(servers[0]->stop(), -1);
    // The calls start at once, perhaps before a health check has noticed the loss, and none of the
    // six may fail.
    for (int i = 0; i < 2 * kServers; ++i) {
        SCOPED_TRACE(i);
        const auto answer = callThroughProxy(QStringLiteral("InsFiliServLista"), kListParams);
        ASSERT_TRUE(answer && !answer->isError);
        // The earlier lists are deleted by now, so this also checks that their numbers are not
        // given out again.
        EXPECT_FALSE(numbers.contains(answer->value.toString()));
    }

    // The servers' log names the client, not HAProxy's side of the connection.
    RawClient traced;
    ASSERT_TRUE(traced.connectTo(front));
    // Read while the connection is open; this is the port the servers should have learnt from the
    // PROXY header.
    const quint16 tracedPort = traced.localPort();
    ASSERT_TRUE(traced.call(QStringLiteral("GetGrupFili"), {}));

    proxy.terminate();
    proxy.waitForFinished(10000);
    int answeringServers = 0;
    int namingTheClient = 0;
    // Starts at 1 because server 0 was killed. Each log is read after stop(), once the server has
    // finished writing it.
    for (int i = 1; i < kServers; ++i) {
        EXPECT_EQ(servers[i]->stop(), 0);
        answeringServers +=
            servers[i]->errors().contains(QStringLiteral("InsFiliServLista")) ? 1 : 0;
        namingTheClient +=
            servers[i]->errors().contains(QStringLiteral("127.0.0.1:%1 ").arg(tracedPort) +
                                          servertest::kModule + QStringLiteral("GetGrupFili"))
                ? 1
                : 0;
    }
    // Exactly one, since the traced connection went to a single server.
    EXPECT_EQ(namingTheClient, 1) << "no server logged the client's own address and port";
    EXPECT_EQ(answeringServers, kServers - 1) << "the proxy did not spread the connections";
}

}  // namespace
