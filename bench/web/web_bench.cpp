// A field check through pla90100-web (POST /api/tela, the group code left: the screen's model
// made, connected to the application server, GetGrupFili, the group fitted and named) against
// the application server's own call it makes (a connection, GetGrupFili into the client
// dataset). Both over the demo's database and server on loopback; the web request on one kept
// TLS connection, as a browser keeps it. Rounds interleave the two; medians and their ratio are
// printed.
#include "demo.h"
#include "host/data/clientdataset.h"
#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "host/data/netconnection.h"
#include "remote/remotecalls.h"
#include "webbenchservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using webbench::fail;
using webbench::median;

// One request on the kept connection; the answer's status.
int ask(QSslSocket& socket, quint16 port, const QByteArray& token, const QByteArray& body) {
    socket.write("POST /api/tela HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray received;
    for (int turn = 0; turn < 1000; ++turn) {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = received.toLower().indexOf("content-length:");
            const qsizetype length =
                received.mid(at + 15, received.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (received.size() >= end + 4 + length) {
                return received.mid(9, 3).toInt();
            }
        }
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState) {
            break;
        }
        received += socket.readAll();
    }
    fail(QStringLiteral("no answer from pla90100-web"));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 301;
    try {
        QTemporaryDir dir;
        qputenv("PLA90100_DEMO_DIR", dir.filePath(QStringLiteral("demo")).toLocal8Bit());
        demo::DemoSession demoSession;
        const webbench::WebService service(dir.path(), demoSession.configFile(), {},
                                           {QStringLiteral("bench")}, "senha-do-benchmark");
        const quint16 port = service.port();
        const QByteArray& token = service.token();

        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(service.certificate()));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(30000)) {
            fail(QStringLiteral("no TLS to pla90100-web: ") + socket.errorString());
        }
        const QByteArray check =
            R"({"acao":"grupo","anterior":"","escolha":{"grupFili":"1"},"estado":{}})";

        host::HostContext::current().setEnvironment(
            HostEnvironment::fromFile(demoSession.configFile()));
        const auto serverCall = [] {
            TNetConnection net;
            net.ServerName = remote::serverName();
            net.setHost(WebURL());
            net.setPort(WebPort());
            TClientDataSet groups;
            remote::declareGrupFiliFields(groups);
            net.setConnected(true);
            remote::loadGrupFili(net, groups);
            net.setConnected(false);
        };

        std::vector<double> webMs;
        std::vector<double> serverMs;
        for (int i = 0; i < 5; ++i) {  // warm both sides
            ask(socket, port, token, check);
            serverCall();
        }
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            clock.start();
            if (ask(socket, port, token, check) != 200) {
                fail(QStringLiteral("the field check was refused"));
            }
            webMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            serverCall();
            serverMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::printf(
            "rounds %d\nfield check through pla90100-web   median %.3f ms\n"
            "the server's own call (connect + GetGrupFili) median %.3f ms\n"
            "ratio %.2f (goal: at most 2)\n",
            rounds, median(webMs), median(serverMs), median(webMs) / median(serverMs));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
