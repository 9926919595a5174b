// The real server behind TLS with a throwaway authority made by openssl, against the host's
// socket connector and a plaintext client.
#include "support/serverprocess.h"

#include "host/data/connector.h"
#include "host/data/errors.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace {

using servertest::RawClient;
using servertest::ServerProcess;

// Runs one openssl command inside the folder, so the bare file names in the arguments are read and
// written there. True only when the program finished within 30 seconds, was not killed, and exited
// with 0; a program that cannot be started also gives false.
bool openssl(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// An authority `name`.pem/.key, self-signed.
bool makeAuthority(const QString& folder, const QString& name) {
    // With -x509 the request becomes a self-signed certificate in one step, and -nodes leaves the
    // key unencrypted, so no passphrase is asked for and the command cannot stall on a prompt.
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    name + QStringLiteral(".key"), QStringLiteral("-out"),
                    name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
                   folder);
}

// server.pem/.key for the host name "localhost", signed by the authority "ca".
bool makeServerCertificate(const QString& folder) {
    // Two commands: a new key with a signing request, then the authority's signature on it. The
    // second reads ca.pem, ca.key and san.ext, so all three must be in the folder beforehand. The
    // host name clients check comes from san.ext. A second call overwrites server.key and
    // server.pem in place, with another key and another serial number.
    return openssl(
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost")},
               folder) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), QStringLiteral("san.ext")},
                   folder);
}

// One TLS server stays up through the whole test and meets four connector cases, a plaintext
// client, both kinds of mismatch and two stalled handshakes. Its messages are examined only at the
// end, so each connection added to the test can change what the last checks see.
TEST(TlsServer, ServesVerifiedClientsAndRefusesTheOthers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    {
        // The inner block closes the file, which writes its buffered text to disk before openssl
        // reads it.
        QFile ext(dir.filePath(QStringLiteral("san.ext")));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost\n");
    }
    ASSERT_TRUE(makeAuthority(folder, QStringLiteral("ca")));
    // This authority signs nothing. It is a well-formed root that a client may trust and that
    // still must not vouch for the server.
    ASSERT_TRUE(makeAuthority(folder, QStringLiteral("otherca")));
    ASSERT_TRUE(makeServerCertificate(folder));

    ServerProcess server;
    // The database file is created here by --create; the plaintext server further down opens the
    // same file without that option.
    ASSERT_TRUE(
        server.start({QStringLiteral("--database"),
                      QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("s.sqlite")),
                      QStringLiteral("--create"), QStringLiteral("--demo-data"),
                      QStringLiteral("--tls-cert"), dir.filePath(QStringLiteral("server.pem")),
                      QStringLiteral("--tls-key"), dir.filePath(QStringLiteral("server.key"))}))
        << server.errors().toStdString();

    // The failure text also selects the expected outcome: a case with one must end in a
    // RemoteError whose message contains it, whatever the letter case.
    struct Case {
        const char* name;
        QString host;
        QString caFile;
        QString failure;  // empty: the call is answered
    };
    const Case cases[] = {
        {"the right authority and host name",
         QStringLiteral("localhost"),
         dir.filePath(QStringLiteral("ca.pem")),
         {}},
        {"another authority", QStringLiteral("localhost"),
         dir.filePath(QStringLiteral("otherca.pem")), QStringLiteral("a negociação TLS falhou")},
        {"a host name the certificate does not name", QStringLiteral("127.0.0.1"),
         dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("host name")},
        {"the system's authorities, which do not know this one", QStringLiteral("localhost"),
         QString(), QStringLiteral("a negociação TLS falhou")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connector = makeSocketConnector({true, c.caFile});
        // Opening and calling share the try block, so a refusal counts whichever of the two raises
        // it.
        try {
            connector->open(c.host, server.port(), 10000);
            const protocol::Answer answer = connector->call(
                {7, servertest::kModule + QStringLiteral("getFilial"), {QStringLiteral("x")}, {}},
                10000);
            // Reached only when the call returned. For a case that should be refused, that is the
            // failure this line reports.
            EXPECT_TRUE(c.failure.isEmpty()) << "answered over an unverified link";
            EXPECT_FALSE(answer.isError) << answer.errorMessage.toStdString();
            // The argument comes back unchanged in the answer's parameters, which shows that the
            // request went through the link and not merely that it opened.
            EXPECT_EQ(answer.params, QStringList{QStringLiteral("x")});
            EXPECT_TRUE(connector->isPrivate());
        } catch (const RemoteError& e) {
            EXPECT_FALSE(c.failure.isEmpty()) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.failure, Qt::CaseInsensitive))
                << e.message().toStdString();
        }
    }

    // A plaintext client is told in plaintext that the server speaks TLS, and closed.
    RawClient plain;
    ASSERT_TRUE(plain.connectTo(server.port()));
    const auto told = plain.call(QStringLiteral("GetGrupFili"), {});
    // The answer is dereferenced below, so the test has to stop here when none came.
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->isError);
    EXPECT_TRUE(told->errorMessage.contains(QStringLiteral("[Link] Tls=true")))
        << told->errorMessage.toStdString();
    EXPECT_TRUE(plain.closedByServer());

    // Each side of a mismatch hears of it in the host's own words.
    ServerProcess plaintextServer;
    // Started without a certificate or key, so this server speaks plaintext. Both servers run at
    // once, because the mismatches need a port of each kind.
    ASSERT_TRUE(plaintextServer.start(
        {QStringLiteral("--database"),
         QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("s.sqlite"))}))
        << plaintextServer.errors().toStdString();
    struct Mismatch {
        const char* name;
        bool tls;
        quint16 port;
        QString told;
    };
    const Mismatch mismatches[] = {
        {"a plaintext client on the TLS port", false, server.port(),
         QStringLiteral("ligue [Link] Tls=true")},
        {"a TLS client on the plaintext port", true, plaintextServer.port(),
         QStringLiteral("sem negociar TLS")},
    };
    // A mismatch may arrive as an error answer or as an exception from the connector. Both
    // branches look for the same text, so either route passes, but an ordinary answer does not.
    for (const Mismatch& m : mismatches) {
        SCOPED_TRACE(m.name);
        auto connector = makeSocketConnector({m.tls, dir.filePath(QStringLiteral("ca.pem"))});
        try {
            connector->open(QStringLiteral("localhost"), m.port, 10000);
            const protocol::Answer answer = connector->call(
                {7, servertest::kModule + QStringLiteral("GetGrupFili"), {}, {}}, 10000);
            EXPECT_TRUE(answer.isError);
            EXPECT_TRUE(answer.errorMessage.contains(m.told)) << answer.errorMessage.toStdString();
        } catch (const RemoteError& e) {
            EXPECT_TRUE(e.message().contains(m.told)) << e.message().toStdString();
        }
    }
    // Handshakes that do not finish are given up: a client that sends nothing, and one that
    // stops after the first byte of its handshake.
    RawClient silent;
    RawClient halfway;
    // Both clients connect before either is waited for, so their time limits run side by side and
    // not one after the other.
    ASSERT_TRUE(silent.connectTo(server.port()));
    ASSERT_TRUE(halfway.connectTo(server.port()));
    // This single byte opens a TLS handshake record, so the server has the start of a handshake
    // and must wait for the rest. The explicit length keeps the array at exactly one byte.
    halfway.send(QByteArray("\x16", 1));
    // Both closings are awaited before the server is stopped; stopping earlier could end the
    // connections before the time limit was logged.
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(halfway.closedByServer());
    EXPECT_EQ(plaintextServer.stop(), 0);
    EXPECT_TRUE(plaintextServer.errors().contains(QStringLiteral("TLS handshake on the plaintext")))
        << plaintextServer.errors().toStdString();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(server.errors().contains(QStringLiteral("só aceita conexões TLS")))
        << server.errors().toStdString();
    // Exactly two: the silent and the halfway client. The count also fails if a refused
    // certificate or a plaintext client were logged as an unfinished handshake.
    EXPECT_EQ(server.errors().count(QStringLiteral("TLS handshake not finished within 5 s")), 2)
        << server.errors().toStdString();
}

// The certificate the server shows a new connection; null when the handshake fails.
QSslCertificate presented(quint16 port) {
    // Each call makes a connection of its own, so it sees the certificate in use at that moment
    // and not one from an earlier handshake.
    QSslSocket socket;
    // The throwaway authority is unknown to this socket, so with verification on the handshake
    // would fail and there would be no certificate to compare.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("localhost"), port);
    if (!socket.waitForEncrypted(10000)) {
        return QSslCertificate();
    }
    return socket.peerCertificate();
}

// The signal is handled in another process at its own pace. After each SIGHUP the test therefore
// waits for the server's message before it connects again; without that wait it could still be
// shown the previous certificate.
TEST(TlsServer, SighupTakesARenewedCertificateAndKeepsTheOldOneWhenTheNewCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    {
        QFile ext(dir.filePath(QStringLiteral("san.ext")));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost\n");
    }
    ASSERT_TRUE(makeAuthority(folder, QStringLiteral("ca")));
    ASSERT_TRUE(makeServerCertificate(folder));
    ServerProcess server;
    ASSERT_TRUE(
        server.start({QStringLiteral("--database"),
                      QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("s.sqlite")),
                      QStringLiteral("--create"), QStringLiteral("--tls-cert"),
                      dir.filePath(QStringLiteral("server.pem")), QStringLiteral("--tls-key"),
                      dir.filePath(QStringLiteral("server.key"))}))
        << server.errors().toStdString();
    const QSslCertificate first = presented(server.port());
    ASSERT_FALSE(first.isNull());

    // Overwrites the files under the paths the server was started with, while it still serves the
    // pair it read before.
    ASSERT_TRUE(makeServerCertificate(folder));  // renewed: a new key and serial number
    ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
    ASSERT_TRUE(server.waitForErrors(QStringLiteral("SIGHUP: read the TLS certificate")))
        << server.errors().toStdString();
    const QSslCertificate renewed = presented(server.port());
    // A null certificate has an empty serial number, which would differ from the first one and let
    // the next check pass without a handshake.
    ASSERT_FALSE(renewed.isNull());
    EXPECT_NE(renewed.serialNumber(), first.serialNumber());

    {
        QFile key(dir.filePath(QStringLiteral("server.key")));
        // Only the key is spoiled; server.pem stays the renewed certificate. The block closes the
        // file before the signal is sent, so the server reads the finished text.
        ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("not a key\n");
    }
    ::kill(static_cast<pid_t>(server.processId()), SIGHUP);
    // The wording differs from the message of the successful reload, so that earlier line cannot
    // satisfy this wait.
    ASSERT_TRUE(server.waitForErrors(QStringLiteral("SIGHUP: kept the TLS certificate in use")))
        << server.errors().toStdString();
    // Compared with the renewed certificate, not the first: the failed reload must leave the
    // latest good one in use. A failed handshake would give an empty serial number and fail here
    // too.
    EXPECT_EQ(presented(server.port()).serialNumber(), renewed.serialNumber());
    EXPECT_EQ(server.stop(), 0) << server.errors().toStdString();
}

}  // namespace
