/*
 * Checks the client end of the JSON-RPC link: connecting, calling, copying results back and
 * reporting failures. Most tests pair a FakeServer, whose lambda plays the server's half of the
 * conversation, with a Client whose BeforeConnect handler supplies the address. The lambda runs
 * alongside the test body, so a test that reads what it recorded calls join() first, and a lambda
 * waiting for the client to close must be released by setConnected(false) before that join.
 * Failures are expected as RemoteCallError with the server's address in the text, and by-reference
 * arguments must then keep their values.
 */
#include "host/data/hostcontext.h"
#include "support/fake_server.h"

#include "host/data/checkresult.h"
#include "host/data/clientdataset.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/netconnection.h"
#include "protocol/datapacket.h"
#include "protocol/jsonrpc.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/recording_presenters.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Goes into ServerName and comes back on the wire as the prefix of the method, as in
// Pla90100.rdmTest.InsFiliLista.
const QString kModule = QStringLiteral("Pla90100.rdmTest");

QString server(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A connection whose BeforeConnect points it at the port and counts the connects.
struct Client {
    explicit Client(quint16 port) {
        conn.ServerName = kModule;
        // The handler captures this and compares the sender with the address of conn, so a Client
        // has to stay where it was built. Host and port are set only here, which means that a
        // connect works only if the event fires before the address is used.
        conn.BeforeConnect = [this, port](QObject* sender) {
            ++beforeConnects;
            EXPECT_EQ(sender, &conn);
            conn.setHost(QStringLiteral("127.0.0.1"));
            conn.setPort(port);
        };
        // Set explicitly, so the limits do not depend on the settings in force.
        conn.setConnectTimeoutMs(5000);
        conn.setCallTimeoutMs(5000);
    }
    TNetConnection conn;
    // Counts attempts, failed ones included.
    int beforeConnects = 0;
};

// Runs the call expecting a RemoteCallError; returns its message.
QString failureOf(const std::function<void()>& work) {
    // Only RemoteCallError is caught; any other exception passes through and fails the test.
    try {
        work();
    } catch (const RemoteCallError& e) {
        return e.message();
    }
    // Reached only when the work threw nothing. The empty text returned then fails the caller's
    // checks on the message too.
    ADD_FAILURE() << "no RemoteCallError";
    return {};
}

// The positional parameters of a request. toString() gives an empty string for a value that is not
// text, so a parameter sent as a number would show up as a mismatch.
QStringList texts(const QJsonObject& request) {
    QStringList result;
    for (const auto& v : request.value(QStringLiteral("params")).toArray()) {
        result.append(v.toString());
    }
    return result;
}

}  // namespace

TEST(NetConnection, ServerDownIsAClearErrorNamingMethodAndServer) {
    const quint16 port = FakeServer::unusedPort();
    Client client(port);
    const QString connectText = failureOf([&] { client.conn.setConnected(true); });
    EXPECT_TRUE(connectText.contains(server(port))) << connectText.toStdString();
    EXPECT_TRUE(connectText.contains(QStringLiteral("recusada"))) << connectText.toStdString();
    EXPECT_FALSE(client.conn.Connected());

    // Passed by reference to show that a call that fails before reaching a server leaves the
    // variable alone.
    QString branches = QStringLiteral("0001");
    // The link is still down after the failed connect, so the call tries to connect itself and
    // adds the method's name to the error.
    const QString callText = failureOf(
        [&] { client.conn.call(QStringLiteral("InsFiliLista"), {RemoteArg::byRef(branches)}); });
    EXPECT_TRUE(callText.contains(QStringLiteral("InsFiliLista"))) << callText.toStdString();
    EXPECT_TRUE(callText.contains(server(port))) << callText.toStdString();
    EXPECT_EQ(branches, QStringLiteral("0001"));
}

// Given what the call is for, a failure says that in the user's words with the server and the
// reason; the method goes to the link's log only.
TEST(NetConnection, AFailureSaysWhatCouldNotBeDoneAndLogsTheMethod) {
    const quint16 port = FakeServer::unusedPort();
    Client client(port);
    // Has to exist before the call, or the line logged during it would be missed.
    testsupport::LogCapture log;
    const QString text = failureOf([&] {
        client.conn.call(QStringLiteral("GetGrupFili"), {},
                         QStringLiteral("Os agrupamentos de filiais não puderam ser carregados"));
    });
    // The whole text is compared, which also proves that the method's name is absent from it.
    EXPECT_EQ(text, QStringLiteral("Os agrupamentos de filiais não puderam ser carregados "
                                   "(servidor de aplicação em %1): a conexão foi recusada (o "
                                   "servidor está em execução?).")
                        .arg(server(port)));
    const QStringList lines = log.linesOf("pla90100.link");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("GetGrupFili")) &&
                lines.first().contains(server(port)) &&
                lines.first().contains(QStringLiteral("recusada")))
        << lines.first().toStdString();
}

TEST(NetConnection, AnUnknownHostIsAClearError) {
    TNetConnection conn;
    conn.ServerName = kModule;
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails wherever
    // the test runs.
    conn.setHost(QStringLiteral("nonexistent.invalid"));
    conn.setPort(9010);
    conn.setConnectTimeoutMs(2000);
    const QString text = failureOf([&] { conn.call(QStringLiteral("GetGrupFili"), {}); });
    EXPECT_TRUE(text.contains(QStringLiteral("nonexistent.invalid:9010"))) << text.toStdString();
    EXPECT_FALSE(conn.Connected());
}

TEST(NetConnection, WithoutThrowExceptionAFailedConnectIsSilentAndTheNextCallReports) {
    const quint16 port = FakeServer::unusedPort();
    Client client(port);
    // Silences setConnected only: the call further down still throws.
    client.conn.ThrowException = false;
    EXPECT_NO_THROW(client.conn.setConnected(true));
    EXPECT_FALSE(client.conn.Connected());
    const QString text = failureOf([&] { client.conn.call(QStringLiteral("GetGrupFili"), {}); });
    EXPECT_TRUE(text.contains(QStringLiteral("GetGrupFili")) && text.contains(server(port)))
        << text.toStdString();
    EXPECT_EQ(client.beforeConnects, 2);  // the call tried again
}

TEST(NetConnection, ABeforeConnectFailureReachesTheCaller) {
    TNetConnection conn;
    conn.ServerName = kModule;
    conn.ThrowException = false;
    // ThrowException = false covers failures of the connection, not those of the handler, whose
    // HostError arrives unchanged. No host or port is needed, as the handler throws first.
    conn.BeforeConnect = [](QObject*) { throw HostError(QStringLiteral("no settings")); };
    EXPECT_THROW(conn.setConnected(true), HostError);
}

// Ways a call fails after the request reached the server.
TEST(NetConnection, FailedCallsNameMethodAndServerAndChangeNothing) {
    struct Case {
        const char* name;
        // Runs once the client is accepted and its request read, so each case scripts only what
        // follows the request.
        std::function<void(FakeServer::Session&, const QJsonObject& request)> serve;
        QString reason;
        int callTimeoutMs = 5000;  // short only where the timeout is the point
    };
    const std::vector<Case> cases = {
        {"closed mid-answer",
         [](FakeServer::Session& s, const QJsonObject& request) {
             // Only the first 20 bytes of the encoded answer go out before the close, which leaves
             // the client with the beginning of a message that will not be completed.
             s.send(protocol::encodeResult(request.value(QStringLiteral("id")).toInteger(),
                                           QStringLiteral("1"), {})
                        .left(20));
             s.close();
         },
         QStringLiteral("fechou a conexão")},
        {"closed without a word", [](FakeServer::Session& s, const QJsonObject&) { s.close(); },
         QStringLiteral("fechou a conexão")},
        {"not JSON", [](FakeServer::Session& s, const QJsonObject&) { s.send("<html>\n"); },
         QStringLiteral("não é JSON")},
        {"error answer",
         [](FakeServer::Session& s, const QJsonObject& request) {
             // The error carries the id of the request, so the client can match it to its call;
             // its text must then appear in the exception.
             s.send(protocol::encodeError(request.value(QStringLiteral("id")),
                                          protocol::errc::ApplicationError,
                                          QStringLiteral("Group 0000000009 does not exist.")));
         },
         QStringLiteral("Group 0000000009 does not exist.")},
        {"no answer in time",
         [](FakeServer::Session& s, const QJsonObject&) { s.waitForClientClose(); },
         QStringLiteral("nenhuma resposta em 300 ms"), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference, which holds because the table outlives the fake made in each
        // round.
        FakeServer fake([&c](FakeServer::Session& s) {
            if (s.accept()) {
                c.serve(s, s.readRequest());
            }
        });
        Client client(fake.port());
        // Only the last case lowers this, to the 300 ms its message quotes. Its server keeps the
        // connection open and stays silent, so the timeout and not a close ends the call.
        client.conn.setCallTimeoutMs(c.callTimeoutMs);
        QString branches = QStringLiteral("0001");
        const QString text = failureOf([&] {
            client.conn.call(QStringLiteral("InsFiliLista"),
                             {RemoteArg::byRef(branches), RemoteArg::byVal(QString())});
        });
        EXPECT_TRUE(text.contains(QStringLiteral("InsFiliLista"))) << text.toStdString();
        EXPECT_TRUE(text.contains(server(fake.port()))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        // By-reference arguments are written back only from a successful answer.
        EXPECT_EQ(branches, QStringLiteral("0001"));
        // Lets the silent case's server leave waitForClientClose before the fake is destroyed at
        // the end of the round.
        client.conn.setConnected(false);
    }
}

TEST(NetConnection, ErrorAnswerKeepsTheServersCode) {
    FakeServer fake([](FakeServer::Session& s) {
        if (s.accept()) {
            const QJsonObject request = s.readRequest();
            s.send(protocol::encodeError(request.value(QStringLiteral("id")),
                                         protocol::errc::MethodNotFound,
                                         QStringLiteral("Unknown method.")));
        }
    });
    Client client(fake.port());
    // Caught here rather than through failureOf, which returns the message alone, while code,
    // method and server are wanted.
    try {
        client.conn.call(QStringLiteral("Nope"), {});
        ADD_FAILURE() << "no error";
    } catch (const RemoteCallError& e) {
        EXPECT_EQ(e.code(), protocol::errc::MethodNotFound);
        // The bare name as the caller gave it, without the module prefix used on the wire.
        EXPECT_EQ(e.method(), QStringLiteral("Nope"));
        EXPECT_EQ(e.server(), server(fake.port()));
    }
}

// Both answers go out after the second request, the outdated one first. The client has to tell
// them apart by id: it discards "late" and returns "fresh".
TEST(NetConnection, ALateAnswerIsNeverTakenForANewerRequest) {
    qint64 firstId = 0;
    qint64 secondId = 0;
    FakeServer fake([&](FakeServer::Session& s) {
        if (!s.accept()) {
            return;
        }
        const QJsonObject first = s.readRequest();  // left unanswered: the client gives up
        const QJsonObject second = s.readRequest();
        firstId = first.value(QStringLiteral("id")).toInteger();
        secondId = second.value(QStringLiteral("id")).toInteger();
        s.answer(first, QStringLiteral("late"));
        s.answer(second, QStringLiteral("fresh"));
        s.waitForClientClose();
    });
    Client client(fake.port());
    // Short, so that the first call gives up soon; it is raised again below to give the second
    // call time to pass over the late answer.
    client.conn.setCallTimeoutMs(300);
    EXPECT_THROW(client.conn.call(QStringLiteral("GetGrupFili"), {}), RemoteCallError);
    client.conn.setCallTimeoutMs(5000);
    EXPECT_EQ(client.conn.call(QStringLiteral("GetGrupFili"), {}).toString(),
              QStringLiteral("fresh"));
    // The server is waiting for this close; without it join() would have nothing to wake it.
    client.conn.setConnected(false);
    fake.join();
    EXPECT_NE(firstId, secondId);
    // A timeout does not drop the connection: the second call went over the same one.
    EXPECT_EQ(client.beforeConnects, 1);
}

TEST(NetConnection, CallsArePositionalTextAndCopyBackByReference) {
    QJsonObject seen;
    FakeServer fake([&](FakeServer::Session& s) {
        if (s.accept()) {
            seen = s.readRequest();
            // The list holds one value for each argument, in order. The first is copied into
            // branches, while "changed" belongs to an argument passed by value and is ignored.
            s.answer(seen, QStringLiteral("12"),
                     QStringList{QStringLiteral("0001,0002"), QStringLiteral("changed")});
        }
    });
    Client client(fake.port());
    QString branches = QStringLiteral("0001");
    const QString group = QStringLiteral("0000000001");
    // Removes any value set outside the test, so that the check for an absent secret below means
    // something.
    qunsetenv("PLA90100_SERVER_SECRET");
    const QJsonValue value = client.conn.call(
        QStringLiteral("InsFiliLista"), {RemoteArg::byRef(branches), RemoteArg::byVal(group)});
    fake.join();
    EXPECT_EQ(value.toString(), QStringLiteral("12"));
    EXPECT_EQ(branches, QStringLiteral("0001,0002"));
    EXPECT_EQ(group, QStringLiteral("0000000001"));
    EXPECT_EQ(seen.value(QStringLiteral("method")).toString(),
              kModule + QStringLiteral(".InsFiliLista"));
    EXPECT_EQ(texts(seen), (QStringList{QStringLiteral("0001"), QStringLiteral("0000000001")}));
    // Without the variable the member is left out of the request, not sent empty.
    EXPECT_FALSE(seen.contains(QStringLiteral("secret")));
}

TEST(NetConnection, SendsTheSharedSecretFromTheEnvironment) {
    QJsonObject seen;
    FakeServer fake([&](FakeServer::Session& s) {
        if (s.accept()) {
            seen = s.readRequest();
            // A null result is a valid answer for a method that returns nothing.
            s.answer(seen, QJsonValue());
        }
    });
    Client client(fake.port());
    // The connection object already exists here, so the variable is read after its construction,
    // not during it.
    qputenv("PLA90100_SERVER_SECRET", "s3cret");
    client.conn.call(QStringLiteral("ProDelLista"), {});
    // Taken away again so that later tests in the process do not send it.
    qunsetenv("PLA90100_SERVER_SECRET");
    fake.join();
    EXPECT_EQ(seen.value(QStringLiteral("secret")).toString(), QStringLiteral("s3cret"));
}

TEST(NetConnection, ReconnectsOnDemandAfterAClose) {
    QStringList methods;
    FakeServer fake([&](FakeServer::Session& s) {
        // Serves two connections with one request each. Waiting for the client's close keeps the
        // server on the first until the test drops it.
        for (int connection = 0; connection < 2 && s.accept(); ++connection) {
            const QJsonObject request = s.readRequest();
            methods.append(request.value(QStringLiteral("method")).toString());
            s.answer(request, QJsonValue());
            s.waitForClientClose();
        }
    });
    Client client(fake.port());
    client.conn.setConnected(true);
    EXPECT_TRUE(client.conn.Connected());
    client.conn.setConnected(true);  // already open: no second connect
    client.conn.call(QStringLiteral("GetGrupFili"), {});
    client.conn.setConnected(false);
    EXPECT_FALSE(client.conn.Connected());
    // The connection was closed on purpose; the call opens it again by itself.
    client.conn.call(QStringLiteral("getFilial"), {RemoteArg::byVal(QString())});
    EXPECT_TRUE(client.conn.Connected());
    client.conn.setConnected(false);
    fake.join();
    // One connect from the first setConnected(true), one from the getFilial call.
    EXPECT_EQ(client.beforeConnects, 2);
    EXPECT_EQ(methods, (QStringList{kModule + QStringLiteral(".GetGrupFili"),
                                    kModule + QStringLiteral(".getFilial")}));
}

TEST(NetConnection, AnAnswerThatIsNotAPacketIsRefusedAndTheDatasetKept) {
    FakeServer fake([](FakeServer::Session& s) {
        if (s.accept()) {
            // A well-formed answer whose result is plain text: the call itself succeeds, and
            // CheckResultServ is what refuses it.
            s.answer(s.readRequest(), QStringLiteral("not a packet"));
        }
    });
    Client client(fake.port());
    testsupport::PresenterScope presenters;
    TClientDataSet cds;
    cds.addField({QStringLiteral("CDGRUPFILI"), 10});
    cds.setRows({{QStringLiteral("0000000001")}});
    // The argument is evaluated first, so EAbort leaves before loadPacket is entered and the row
    // is untouched.
    EXPECT_THROW(cds.loadPacket(
                     CheckResultServ(client.conn.call(QStringLiteral("GetGrupFili"), {}), true, 0)),
                 EAbort);
    ASSERT_EQ(presenters.errors.shown.size(), 1);
    EXPECT_TRUE(
        presenters.errors.texts().first().contains(QStringLiteral("não é um pacote de dados")));
    ASSERT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.cell(0, 0), QStringLiteral("0000000001"));
}

TEST(NetConnection, TimeoutsComeFromTheSettingsUnlessSet) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("host.ini"));
    {
        // The inner block closes the file, which flushes the text before fromFile reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Link]\nConnectTimeoutMs=1500\nCallTimeoutMs=0\n");
    }
    host::ScopedHostContext context;
    context->setEnvironment(HostEnvironment::fromFile(path));
    TNetConnection conn;
    EXPECT_EQ(conn.connectTimeoutMs(), 1500);
    EXPECT_EQ(conn.callTimeoutMs(), HostEnvironment{}.callTimeoutMs);  // 0 keeps the default
    // A value set on the connection wins over the settings.
    conn.setCallTimeoutMs(250);
    EXPECT_EQ(conn.callTimeoutMs(), 250);
}
