// pla90100-server: serves the module Pla90100.rdmRelListPraEquiSubsAut over TCP.
#include "branchstore.h"
#include "module.h"
#include "rpcserver.h"
#include "serveroptions.h"
#include "terminationsignal.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void say(FILE* stream, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void purgeOldLists(server::BranchStore& store, double hours) {
    try {
        const int deleted = store.deleteListsOlderThan(hours);
        if (deleted > 0) {
            say(stderr, QStringLiteral("deleted %1 selection lists older than %2 hours")
                            .arg(deleted)
                            .arg(hours));
        }
    } catch (const std::exception& error) {
        say(stderr, QStringLiteral("cannot delete old selection lists: %1")
                        .arg(QString::fromUtf8(error.what())));
    }
}

int serve(const server::ServerOptions& options) {
    const QByteArray secret = qgetenv("PLA90100_SERVER_SECRET");
    if (!server::isLoopbackOnly(options.listenAddress) && secret.isEmpty()) {
        say(stderr,
            QStringLiteral("listening on %1 needs a shared secret in PLA90100_SERVER_SECRET")
                .arg(options.listenAddress.toString()));
        return 2;
    }
    QString why;
    std::unique_ptr<server::BranchStore> opened;
    try {
        opened = std::make_unique<server::BranchStore>(options.database,
                                                       QStringLiteral("pla90100-server"));
    } catch (const std::exception& error) {
        say(stderr, QString::fromUtf8(error.what()));
        return 1;
    }
    server::BranchStore& store = *opened;
    try {
        store.prepare(options.demoData);
    } catch (const std::exception& error) {
        say(stderr,
            QStringLiteral("cannot prepare the database: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
    purgeOldLists(store, options.listMaxAgeHours);

    server::RelListPraEquiModule module(store);
    server::RpcServer rpc(
        [&module](const QString& method, const QStringList& params) {
            return module.call(method, params);
        },
        secret);
    if (!rpc.listen(options.listenAddress, options.listenPort, &why)) {
        say(stderr, QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(options.listenAddress.toString())
                        .arg(options.listenPort)
                        .arg(why));
        return 1;
    }

    QTimer purge;
    // Often enough that no list outlives its age by much more than a quarter of it.
    const double intervalMs = std::clamp(options.listMaxAgeHours * 3600e3 / 4, 60e3, 3600e3);
    purge.setInterval(static_cast<int>(intervalMs));
    QObject::connect(&purge, &QTimer::timeout,
                     [&store, &options] { purgeOldLists(store, options.listMaxAgeHours); });
    purge.start();

    server::TerminationSignal termination;
    QObject::connect(&termination, &server::TerminationSignal::received, [&rpc, &purge] {
        purge.stop();
        rpc.shutdown([] { QCoreApplication::exit(0); });
    });

    const QHostAddress bound = rpc.address();
    const QString host = bound.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(bound.toString())
                             : bound.toString();
    say(stdout, QStringLiteral("listening on %1:%2").arg(host).arg(rpc.port()));
    const int code = QCoreApplication::exec();
    say(stderr, QStringLiteral("stopped"));
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pla90100-server"));
    QString why;
    const auto options = server::parseCommandLine(QCoreApplication::arguments(), &why);
    if (!options) {
        say(stderr, QStringLiteral("pla90100-server: %1 (see --help)").arg(why));
        return 2;
    }
    return serve(*options);
}
