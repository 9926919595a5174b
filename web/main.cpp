// pla90100-web: the "Relatório de Pratos Equivalentes" screen in a browser, and the commands
// that keep its operators and API tokens.
#include "accountstore.h"
#include "reportqueue.h"
#include "screenapi.h"
#include "weboptions.h"
#include "webservice.h"

#include "demo.h"

#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "service/terminationsignal.h"
#include "service/tlsfiles.h"
#include "sql/engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <termios.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

namespace {

// Appends the line end, converts to the locale's 8-bit encoding and flushes at once, so a message
// reaches a pipe or log file even while the process goes on running.
void say(FILE* stream, const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// One line from standard input (or `file`), without its line end; echo off on a terminal.
std::optional<QByteArray> readPassword(const QString& file, QString* why) {
    // A null result comes from this branch alone, with the reason in `why`, when the file cannot
    // be opened. An empty line or an empty input gives an empty password, not a failure.
    if (!file.isEmpty()) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1: %2").arg(file, in.errorString());
            return std::nullopt;
        }
        QByteArray line = in.readLine(4096);
        // Takes off any run of line-end bytes, so "segredo\r\n" and "segredo\n" both give
        // "segredo". Blanks at either end stay part of the password.
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        return line;
    }
    termios saved{};
    // Both calls must succeed: `saved` then holds real settings to put back later. Piped input
    // gets no prompt and no change of settings.
    const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // The prompt goes to stderr, which leaves stdout to the command's result.
        std::fputs("Senha: ", stderr);
        termios quiet = saved;
        // Clears the echo bit alone; the terminal still edits by line, so backspace works while
        // typing.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QByteArray line;
    // An int, not a char: EOF must stay distinct from the byte 0xFF, which a password in an 8-bit
    // encoding may contain.
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n' && line.size() < 4096) {
        line.append(static_cast<char>(c));
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
        // line.
        std::fputs("\n", stderr);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

const char* kUsage =
    "usage: pla90100-web [--config FILE] [--listen HOST:PORT] [--tls-cert F --tls-key F]\n"
    "       pla90100-web [--config FILE] operator add CODE [--password-file F | --no-password]\n"
    "       pla90100-web [--config FILE] operator reset CODE [--password-file F]\n"
    "       pla90100-web [--config FILE] operator disable|enable CODE\n"
    "       pla90100-web [--config FILE] token add CODE NAME | list CODE | revoke CODE ID\n"
    "The password is read from the file or standard input, never from the command line.\n";

// The operator and token commands: `words` without --config.
int manage(const QStringList& words, const QString& configFile) {
    // Exit codes of the commands: 2 for a call that is wrong in form, 1 for one that failed, 0 for
    // success.
    if (configFile.isEmpty()) {
        say(stderr, QStringLiteral("no settings file: give --config FILE or set PLA90100_CONFIG"));
        return 2;
    }
    // value() gives an empty string past the end of the list, so a command with too few words
    // reaches the usage text instead of an index out of range.
    const QString kind = words.value(0);
    const QString action = words.value(1);
    const QString code = words.value(2);
    if (code.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Everything that touches the settings or the database runs inside this block: an exception
    // from any step becomes one line on stderr and exit code 1.
    try {
        dtmDBGeral module(HostEnvironment::fromFile(configFile).database);
        web::AccountStore accounts(module.database());
        accounts.prepare();
        QString passwordFile;
        bool noPassword = false;
        // Options start at the fourth word, after kind, action and code. The ++i consumes the
        // file's name, so a file called --no-password is not taken for the option.
        for (int i = 3; i < words.size(); ++i) {
            if (words[i] == QStringLiteral("--password-file") && i + 1 < words.size()) {
                passwordFile = words[++i];
            } else if (words[i] == QStringLiteral("--no-password")) {
                noPassword = true;
            }
        }
        QString why;
        if (kind == QStringLiteral("operator") &&
            (action == QStringLiteral("add") || action == QStringLiteral("reset"))) {
            // Returns before readPassword, so nothing is prompted for and standard input stays
            // unread.
            if (noPassword && action == QStringLiteral("add")) {
                accounts.addOperatorWithoutPassword(code);
                say(stdout,
                    QStringLiteral("operator %1 added (signs in through the trusted front only)")
                        .arg(code));
                return 0;
            }
            const auto password = readPassword(passwordFile, &why);
            if (!password) {
                say(stderr, why);
                return 1;
            }
            if (action == QStringLiteral("add")) {
                accounts.addOperator(code, *password);
                say(stdout, QStringLiteral("operator %1 added").arg(code));
            } else {
                accounts.resetPassword(code, *password);
                say(stdout, QStringLiteral("password of %1 changed; its sessions ended").arg(code));
            }
            return 0;
        }
        if (kind == QStringLiteral("operator") &&
            (action == QStringLiteral("disable") || action == QStringLiteral("enable"))) {
            accounts.setActive(code, action == QStringLiteral("enable"));
            // The final "d" completes the action's word: "enable" prints as "enabled" and
            // "disable" as "disabled".
            say(stdout, QStringLiteral("operator %1 %2d").arg(code, action));
            return 0;
        }
        if (kind == QStringLiteral("token") && action == QStringLiteral("add") &&
            words.size() >= 4) {
            // Words from the fourth on form one label, so `token add 7 cozinha central` needs no
            // quotes and makes a token labelled "cozinha central".
            const web::NewToken made = accounts.createToken(
                code, words.mid(3).join(QLatin1Char(' ')), QDateTime::currentSecsSinceEpoch());
            // The only time the token is shown: stdout, for the caller to keep.
            say(stdout, QString::fromLatin1(made.text));
            // The id goes to stderr so that stdout carries the token alone and can be redirected
            // straight into a file.
            say(stderr, QStringLiteral("token %1 of %2 made").arg(made.id, code));
            return 0;
        }
        if (kind == QStringLiteral("token") && action == QStringLiteral("list")) {
            for (const web::TokenInfo& token : accounts.tokensOf(code)) {
                // One token a line with tabs between id, creation time in UTC, state and label.
                // The label comes last, since it is free text and may contain blanks.
                say(stdout,
                    QStringLiteral("%1\t%2\t%3\t%4")
                        .arg(token.id,
                             QDateTime::fromSecsSinceEpoch(token.created, Qt::UTC)
                                 .toString(Qt::ISODate),
                             token.revoked ? QStringLiteral("revoked") : QStringLiteral("active"),
                             token.label));
            }
            return 0;
        }
        // Exactly four words: a missing or an extra one falls through to the usage text rather
        // than revoking on a guess.
        if (kind == QStringLiteral("token") && action == QStringLiteral("revoke") &&
            words.size() == 4) {
            if (!accounts.revokeToken(code, words[3])) {
                say(stderr, QStringLiteral("%1 has no token %2").arg(code, words[3]));
                return 1;
            }
            say(stdout, QStringLiteral("token %1 revoked").arg(words[3]));
            return 0;
        }
    } catch (const std::exception& error) {
        say(stderr, QStringLiteral("pla90100-web: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
    // Reached by an unknown kind or action, or a wrong number of words, such as `token add 7`
    // without a name. The database has been opened and prepared by then.
    std::fputs(kUsage, stderr);
    return 2;
}

// Builds the service from the database outwards, then runs the event loop until a stop signal. The
// order of the locals matters: later ones hold references to earlier ones and are destroyed first,
// so reports and screen go before http, and http before accounts and module.
int serve(const web::WebOptions& options) {
    QString why;
    // Pointers, because the objects are made inside the try block but must live until serve
    // returns.
    std::unique_ptr<dtmDBGeral> module;
    std::unique_ptr<web::AccountStore> accounts;
    try {
        module =
            std::make_unique<dtmDBGeral>(HostEnvironment::fromFile(options.configFile).database);
        accounts = std::make_unique<web::AccountStore>(module->database());
        accounts->prepare();
    } catch (const std::exception& error) {
        say(stderr,
            QStringLiteral("cannot prepare the database: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
    try {
        // The host's environment of the settings file: where the report definitions are.
        host::HostContext::current().setEnvironment(HostEnvironment::fromFile(options.configFile));
    } catch (const std::exception& error) {
        say(stderr, QString::fromUtf8(error.what()));
        return 1;
    }
    // Tells whether the database still answers, by running the small statement that its engine's
    // traits name for this. It asks for module->database() on each call instead of keeping a
    // connection object.
    const auto alive = [&module] {
        QSqlQuery ping(module->database());
        return ping.exec(QLatin1String(sql::traitsOf(module->database()).ping));
    };
    web::WebService http(options, *accounts, alive);
    // The report runs, in this process, through the same database module.
    web::ReportQueue reports(module->settings(), {options.maxReports, options.previewPagesAhead},
                             http.metrics());
    // The queue could not be passed to the constructor of http: it needs the metrics that http
    // owns, so http comes first and learns of the queue here.
    http.setReports(&reports);
    // The screen's rules, over the service's database module and the application server of the
    // settings.
    web::ScreenRules screen(*module);
    http.setScreen([&screen](const QJsonObject& request) { return screen.act(request); });
    // Without a certificate the service speaks plain HTTP. With one, the configuration is set
    // before listen(), so the first connection already finds it, and a bad certificate or key
    // stops the start with exit code 1.
    if (!options.tlsCertificate.isEmpty()) {
        const auto tls =
            service::serverTlsConfiguration(options.tlsCertificate, options.tlsKey, &why);
        if (!tls) {
            say(stderr, why);
            return 1;
        }
        http.setTlsConfiguration(*tls);
    }
    // Zero means the address could not be bound. The returned port, not the option's, is the one
    // announced below.
    const quint16 port = http.listen(options.listenAddress, options.listenPort);
    if (port == 0) {
        say(stderr, QStringLiteral("cannot listen on %1:%2")
                        .arg(options.listenAddress.toString())
                        .arg(options.listenPort));
        return 1;
    }

    QTimer sweep;
    // Ten minutes, 600000 ms; the first sweep comes that long after the start, not at once.
    sweep.setInterval(10 * 60 * 1000);
    QObject::connect(&sweep, &QTimer::timeout, [&accounts, &options] {
        // An exception must not leave a slot called from Qt's event loop. A failed sweep is
        // logged, and the next timeout tries again.
        try {
            accounts->deleteExpiredSessions(QDateTime::currentSecsSinceEpoch(), options.sessions);
        } catch (const std::exception& error) {
            say(stderr, QStringLiteral("cannot delete expired sessions: %1")
                            .arg(QString::fromUtf8(error.what())));
        }
    });
    sweep.start();

    service::TerminationSignal termination;
    // SIGHUP (systemctl reload): a renewed certificate and key for the connections that come next.
    QObject::connect(&termination, &service::TerminationSignal::reloadRequested, [&http, &options] {
        service::reloadServerTls(
            options.tlsCertificate, options.tlsKey,
            [&http](const QSslConfiguration& tls) { http.setTlsConfiguration(tls); });
    });
    // Tells systemd first, then asks the event loop to end. exec() returns the 0 given here and
    // serve goes on to its last lines, so the locals are destroyed in order.
    QObject::connect(&termination, &service::TerminationSignal::received, [] {
        sd_notify(0, "STOPPING=1");
        QCoreApplication::exit(0);
    });

    const QHostAddress bound = options.listenAddress;
    const QString host = bound.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(bound.toString())
                             : bound.toString();
    say(stdout, QStringLiteral("listening on %1://%2:%3")
                    .arg(options.tlsCertificate.isEmpty() ? QStringLiteral("http")
                                                          : QStringLiteral("https"),
                         host)
                    .arg(port));
    // Under systemd (Type=notify): ready once the port is bound; nothing without NOTIFY_SOCKET.
    sd_notifyf(0, "READY=1\nSTATUS=listening on %s:%u", qPrintable(host), port);
    // Blocks here for the life of the service; requests, report slices, the sweep and signals are
    // all handled inside this call.
    const int code = QCoreApplication::exec();
    say(stderr, QStringLiteral("stopped"));
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A browser that goes or a log pipe that closes is an error to handle, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt's own event loop: GLib's costs more for each request's wake-ups.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        // Must come before the application object, which creates the event dispatcher. A value
        // already in the environment is kept.
        qputenv("QT_NO_GLIB", "1");
    }
    // The operator and token commands, with an optional --config FILE before them, need no
    // painting; serving paints the report's pages (fonts, images) without a display.
    const int first = argc > 2 && std::strcmp(argv[1], "--config") == 0 ? 3 : 1;
    // Looks at the raw arguments because the kind of application object depends on the answer. For
    // `--config F operator add 7`, first is 3 and argv[3] is "operator"; without --config it is
    // argv[1].
    const bool command = argc > first && (std::strcmp(argv[first], "operator") == 0 ||
                                          std::strcmp(argv[first], "token") == 0);
    // QGuiApplication reads the platform's name when it is built, so this too has to be set
    // earlier. A platform chosen in the environment wins.
    if (!command && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::unique_ptr<QCoreApplication> app = command ? std::make_unique<QCoreApplication>(argc, argv)
                                                    : std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pla90100-web"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLA90100_VERSION));
    const QStringList words = QCoreApplication::arguments().mid(1);
    if (command) {
        // words lacks the program's name, so its indexes are one below argv's: with first at 3,
        // mid(2) starts at "operator" and words[1] is the settings file.
        return manage(words.mid(first - 1), web::configFileOf(first == 3 ? words[1] : QString()));
    }
    QString why;
    const auto options = web::parseServeCommandLine(words, &why);
    if (!options) {
        say(stderr, QStringLiteral("pla90100-web: %1 (see --help)").arg(why));
        return 2;
    }
    if (!options->demo) {
        return serve(*options);
    }
    // Before serving: the service's own stop signals then take over from the demo's.
    std::unique_ptr<demo::DemoSession> session;
    try {
        // The session belongs to main, so it outlives serve() and everything there that uses its
        // settings file, and it ends while the application object still exists.
        session = std::make_unique<demo::DemoSession>();
    } catch (const std::exception& error) {
        say(stderr,
            QStringLiteral("cannot start the demo: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
    // A copy, since the parsed options are const; the demo's settings file replaces whatever
    // --config named, and the other options stay as given.
    web::WebOptions demoOptions = *options;
    demoOptions.configFile = session->configFile();
    say(stderr, QStringLiteral("demo settings: %1; an operator to sign in with: "
                               "pla90100-web --config %1 operator add CODE")
                    .arg(session->configFile()));
    return serve(demoOptions);
}
