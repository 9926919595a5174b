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
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using webbench::fail;
using webbench::median;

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

        webbench::Client client(service.port(), service.certificate());
        const QByteArray bearer = "Authorization: Bearer " + service.token() + "\r\n";
        const QByteArray check =
            R"({"acao":"grupo","anterior":"","escolha":{"grupFili":"1"},"estado":{}})";
        // One request on the kept connection; the answer's status.
        const auto ask = [&] { return client.ask("POST", "/api/tela", bearer, check).status; };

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
            ask();
            serverCall();
        }
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            clock.start();
            if (ask() != 200) {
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
