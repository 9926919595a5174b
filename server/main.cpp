// pla90100-server: serves the module Pla90100.rdmRelListPraEquiSubsAut over TCP.
#include "branchstore.h"
#include "module.h"
#include "protocol/jsonrpc.h"
#include "requestlog.h"
#include "rpcserver.h"
#include "serveroptions.h"
#include "servertext.h"

#include "service/terminationsignal.h"
#include "service/tlsfiles.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTimer>

#include <sqlite3.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using server::ServerText;

// A line on stdout (the "listening on" line others read) or, led like every log line, on stderr:
// errors unless `type` says otherwise.
void say(FILE* stream, const QString& text, QtMsgType type = QtCriticalMsg) {
    const QByteArray lead = stream == stderr ? server::logLead(type) : QByteArray();
    std::fputs((lead + (text + QLatin1Char('\n')).toLocal8Bit()).constData(), stream);
    std::fflush(stream);
}

// Each worker's own store (its own database connection) and module, made and ended on its thread.
server::RpcServer::HandlerFactory workerHandler(const server::ServerOptions& options) {
    return [options](int worker) -> server::RpcServer::Handler {
        struct State {
            std::unique_ptr<server::BranchStore> store;
            std::unique_ptr<server::RelListPraEquiModule> module;
            QString failure;
        };
        auto state = std::make_shared<State>();
        try {
            state->store = std::make_unique<server::BranchStore>(
                options.database, QStringLiteral("pla90100-server-worker-%1").arg(worker),
                options.lockWaitMs);
            // A list whose client has gone before it commits is rolled back, not stored.
            state->module = std::make_unique<server::RelListPraEquiModule>(
                *state->store, [] { return !server::RpcServer::callerGone(); },
                [] { return server::RpcServer::callerPeer(); }, &server::RpcServer::answerMayGrow);
        } catch (const std::exception& error) {
            state->failure = QString::fromUtf8(error.what());
            qWarning().noquote() << "worker" << worker << state->failure;
        }
        return [state](const QString& method, const QStringList& params) {
            if (!state->module) {
                throw server::CallError(protocol::errc::ApplicationError, state->failure);
            }
            return state->module->call(method, params);
        };
    };
}

void purgeOldLists(server::BranchStore& store, double hours) {
    try {
        const int deleted = store.deleteListsOlderThan(hours);
        if (deleted > 0) {
            qInfo().noquote() << ServerText::tr("deleted %1 selection lists older than %2 hours")
                                     .arg(deleted)
                                     .arg(hours);
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << ServerText::tr("cannot delete old selection lists: %1")
                                    .arg(QString::fromUtf8(error.what()));
    }
}

// The shared secret (from its file, else the environment) and the database password (from its
// file, put where the store reads it). Nothing, with the message said, when one is wrong.
std::optional<QByteArray> readSecrets(const server::ServerOptions& options) {
    QString why;
    QByteArray secret = qgetenv("PLA90100_SERVER_SECRET");
    if (!options.secretFile.isEmpty()) {
        const auto fromFile = server::readSecretFile(options.secretFile, &why);
        if (!fromFile) {
            say(stderr, why);
            return std::nullopt;
        }
        secret = *fromFile;
    }
    if (!server::isLoopbackOnly(options.listenAddress) && secret.isEmpty()) {
        say(stderr, ServerText::tr("listening on %1 needs a shared secret: --secret-file or "
                                   "PLA90100_SERVER_SECRET")
                        .arg(options.listenAddress.toString()));
        return std::nullopt;
    }
    if (!options.databasePasswordFile.isEmpty()) {
        const auto password = server::readSecretFile(options.databasePasswordFile, &why);
        if (!password) {
            say(stderr, why);
            return std::nullopt;
        }
        // Where the store reads it; this process starts no other program that could inherit it.
        qputenv("PLA90100_SERVER_DB_PASSWORD", *password);
    }
    return secret;
}

int serve(const server::ServerOptions& options) {
    const std::optional<QByteArray> secret = readSecrets(options);
    if (!secret) {
        return 2;
    }
    QString why;
    std::unique_ptr<server::BranchStore> opened;
    try {
        opened = std::make_unique<server::BranchStore>(
            options.database, QStringLiteral("pla90100-server"), options.lockWaitMs);
    } catch (const std::exception& error) {
        say(stderr, QString::fromUtf8(error.what()));
        return 1;
    }
    server::BranchStore& store = *opened;
    try {
        store.prepare(options.demoData);
    } catch (const std::exception& error) {
        say(stderr,
            ServerText::tr("cannot prepare the database: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
    purgeOldLists(store, options.listMaxAgeHours);

    std::optional<QSslConfiguration> tls;
    if (!options.tlsCertificate.isEmpty()) {
        tls = service::serverTlsConfiguration(options.tlsCertificate, options.tlsKey, &why);
        if (!tls) {
            say(stderr, why);
            return 1;
        }
    }

    if (options.check) {
        say(stdout, ServerText::tr("the settings, the database %1 and the certificate are in order")
                        .arg(store.describe()));
        return 0;
    }

    server::RpcServer rpc(workerHandler(options), *secret, options.limits);
    if (tls) {
        rpc.setTls(*tls);
    }
    rpc.setProxyFrom(options.proxyFrom);
    rpc.setAnsweredAlone(&server::RelListPraEquiModule::answersWithoutStore);
    if (!rpc.listen(options.listenAddress, options.listenPort, &why)) {
        say(stderr, ServerText::tr("cannot listen on %1:%2: %3")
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

    service::TerminationSignal termination;
    // SIGHUP (systemctl reload): a renewed certificate and key, without a restart.
    QObject::connect(&termination, &service::TerminationSignal::reloadRequested, [&rpc, &options] {
        service::reloadServerTls(options.tlsCertificate, options.tlsKey,
                                 [&rpc](const QSslConfiguration& renewed) { rpc.setTls(renewed); });
    });
    QObject::connect(&termination, &service::TerminationSignal::received, [&rpc, &purge] {
        sd_notify(0, "STOPPING=1");
        purge.stop();
        rpc.shutdown([] { QCoreApplication::exit(0); });
    });

    const QHostAddress bound = rpc.address();
    const QString host = bound.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(bound.toString())
                             : bound.toString();
    say(stdout, QStringLiteral("listening on %1:%2").arg(host).arg(rpc.port()));
    // Under systemd (Type=notify): ready once the port is bound; nothing without NOTIFY_SOCKET.
    sd_notifyf(0, "READY=1\nSTATUS=listening on %s:%u", qPrintable(host), rpc.port());
    const int code = QCoreApplication::exec();
    // Through the log, after every line still waiting in it.
    qInfo().noquote() << ServerText::tr("stopped");
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A peer or a log pipe that closes is an error to handle, not the end of the server.
    std::signal(SIGPIPE, SIG_IGN);
    // SQLite counts every allocation under one lock of the whole process: the executors' SQLite
    // connections would take turns at it for each statement they parse. Before any connection.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Qt's own event loop on every thread: GLib's costs more for each wake-up of a worker.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pla90100-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLA90100_VERSION));
    server::installServerTranslations();
    QString why;
    const auto options = server::parseCommandLine(QCoreApplication::arguments(), &why);
    if (!options) {
        say(stderr, server::ServerText::tr("pla90100-server: %1 (see --help)").arg(why));
        return 2;
    }
    const server::AsyncLog log;
    return serve(*options);
}
