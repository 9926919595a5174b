// pla90100-web --demo: the embedded demo served over plain HTTP on loopback, with the application
// server it starts for itself.
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A plain HTTP GET on loopback; the status, or 0 when nothing answered.
int plainGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(30000)) {
        return 0;
    }
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The status line may arrive in pieces, so reading goes on until its line end is there. The
    // loop also ends when the server closes or stays silent for 30 seconds.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(30000)) {
        answer += socket.readAll();
    }
    // "HTTP/1.1 200 OK" splits into three words and the second gives 200. An answer with fewer
    // than two words counts as 0, like no answer.
    const QList<QByteArray> words = answer.left(answer.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

TEST(WebDemo, ServesTheEmbeddedDemoWithItsOwnApplicationServerAndEndsItOnStop) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PLA90100_DEMO_DIR"), dir.path());
    // An inherited PLA90100_CONFIG must not reach either child process, or the outcome would
    // depend on the shell that runs the tests.
    environment.remove(QStringLiteral("PLA90100_CONFIG"));

    QProcess both;
    both.setProcessEnvironment(environment);
    both.start(QStringLiteral(PLA90100_WEB_BINARY),
               {QStringLiteral("--demo"), QStringLiteral("--config"), dir.filePath("x.ini")});
    ASSERT_TRUE(both.waitForFinished(60000));
    EXPECT_EQ(both.exitCode(), 2);
    EXPECT_TRUE(
        both.readAllStandardError().contains("--config and --demo cannot be used together"));

    QProcess web;
    web.setProcessEnvironment(environment);
    // Port 0 lets the system choose a free port, so the test learns the real one from the line the
    // service prints.
    web.start(
        QStringLiteral(PLA90100_WEB_BINARY),
        {QStringLiteral("--demo"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray line;
    while (!line.contains('\n') && web.waitForReadyRead(60000)) {
        line += web.readAllStandardOutput();
    }
    ASSERT_TRUE(line.startsWith("listening on http://127.0.0.1:"))
        << line.toStdString() << web.readAllStandardError().toStdString();
    const auto port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).trimmed().toUInt());
    EXPECT_EQ(plainGet(port, "/health"), 200) << "the demo's database answers";

    // The demo's settings name the application server it started.
    const QString settings = dir.filePath(QStringLiteral("pla90100-demo.ini"));
    // A missing file or key reads as 0, which the assertion below turns into a failure before any
    // connection is tried.
    const quint16 serverPort = QSettings(settings, QSettings::IniFormat)
                                   .value(QStringLiteral("Environment/WebPort"))
                                   .toUInt();
    ASSERT_NE(serverPort, 0);
    QTcpSocket server;
    server.connectToHost(QHostAddress::LocalHost, serverPort);
    EXPECT_TRUE(server.waitForConnected(30000)) << "the demo's application server listens";
    // Closes the connection at once, so the same socket object can try again after the service has
    // stopped.
    server.abort();

    ::kill(static_cast<pid_t>(web.processId()), SIGTERM);
    // NormalExit with code 0 shows that the service handled SIGTERM and ended by itself; a process
    // killed by the signal would report CrashExit.
    ASSERT_TRUE(web.waitForFinished(60000));
    EXPECT_EQ(web.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(web.exitCode(), 0);
    server.connectToHost(QHostAddress::LocalHost, serverPort);
    EXPECT_FALSE(server.waitForConnected(30000)) << "the application server ended with the service";
}

}  // namespace
