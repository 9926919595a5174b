/*
 * Builds the server's options from the command line and an INI settings file. The command line is
 * parsed first, but its values are laid over the file's afterwards, so an option given there wins.
 * The rules that join several options, such as TLS or plain HTTP off loopback, run last, on the
 * merged result. A failure comes back as false or an empty optional with its reason in `why`,
 * while help and version print and end the process.
 */
#include "weboptions.h"

#include "service/listenaddress.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdio>

namespace web {

// The environment counts only when no file was given. The result is empty when neither names one,
// and the caller has to handle that.
QString configFileOf(const QString& given) {
    return given.isEmpty() ? qEnvironmentVariable("PLA90100_CONFIG") : given;
}

namespace {
// An absent key is a success that leaves `out` as it was, so the caller's default stands. `scale`
// turns the key's unit into the stored one: SessionIdleMinutes=30 with scale 60 stores 1800
// seconds.
bool readPositive(const QSettings& ini, const char* key, qint64 scale, qint64* out, QString* why) {
    const QVariant value = ini.value(QLatin1String(key));
    if (!value.isValid()) {
        return true;
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number <= 0) {
        *why = QStringLiteral("[Web] %1 takes a whole number above 0").arg(QLatin1String(key));
        return false;
    }
    *out = number * scale;
    return true;
}
}  // namespace

// Fills `options` as it reads, so after a false return they may be partly changed and should be
// dropped, as parseServeCommandLine does.
bool readSettings(const QString& file, WebOptions* options, QString* why) {
    const QFileInfo info(file);
    // QSettings reads a missing file as an empty one; without this check a mistyped path would
    // quietly run on defaults.
    if (!info.isFile() || !info.isReadable()) {
        *why = QStringLiteral("cannot read the settings file '%1'").arg(file);
        return false;
    }
    const QDir folder = info.absoluteDir();
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Web"));
    if (const QString listen = ini.value(QStringLiteral("Listen")).toString(); !listen.isEmpty()) {
        if (!service::parseListenAddress(listen, &options->listenAddress, &options->listenPort,
                                         why)) {
            return false;
        }
    }
    // Relative paths count from the settings file's folder, not the working directory: "cert.pem"
    // in /etc/web/web.ini is /etc/web/cert.pem. An empty value must stay empty, since resolving it
    // would give the folder itself and the later TLS checks would take it as set.
    const auto path = [&](const char* key) {
        const QString value = ini.value(QLatin1String(key)).toString();
        return value.isEmpty() ? value : folder.absoluteFilePath(value);
    };
    options->tlsCertificate = path("TlsCertificate");
    options->tlsKey = path("TlsKey");
    options->plaintext = ini.value(QStringLiteral("Plaintext"), false).toBool();
    // readPositive writes a qint64, so these go through copies. They start at the present values,
    // which keeps the defaults for absent keys.
    qint64 accountLimit = options->signIn.perAccount;
    qint64 addressLimit = options->signIn.perAddress;
    qint64 maxReports = options->maxReports;
    qint64 pagesAhead = options->previewPagesAhead;
    // Stops at the first bad key, so `why` names that one.
    if (!readPositive(ini, "SessionIdleMinutes", 60, &options->sessions.idleSeconds, why) ||
        !readPositive(ini, "SessionMaxHours", 3600, &options->sessions.absoluteSeconds, why) ||
        !readPositive(ini, "SignInFailuresPerAccount", 1, &accountLimit, why) ||
        !readPositive(ini, "SignInFailuresPerAddress", 1, &addressLimit, why) ||
        !readPositive(ini, "SignInWindowMinutes", 60, &options->signIn.windowSeconds, why) ||
        !readPositive(ini, "MaxReports", 1, &maxReports, why) ||
        !readPositive(ini, "PreviewPagesAhead", 1, &pagesAhead, why)) {
        return false;
    }
    options->signIn.perAccount = static_cast<int>(accountLimit);
    options->signIn.perAddress = static_cast<int>(addressLimit);
    // Too large a number is lowered, not refused: MaxReports=200 gives 64.
    options->maxReports = static_cast<int>(std::min<qint64>(maxReports, 64));
    options->previewPagesAhead = static_cast<int>(std::min<qint64>(pagesAhead, 1000));
    options->trustedHeader =
        ini.value(QStringLiteral("TrustedHeader")).toString().trimmed().toLatin1();
    // QSettings splits a value at commas.
    for (const QString& text : ini.value(QStringLiteral("TrustedProxies")).toStringList()) {
        // An empty value or a trailing comma leaves a blank entry, which is no error.
        if (text.trimmed().isEmpty()) {
            continue;
        }
        const QHostAddress address(text.trimmed());
        if (address.isNull()) {
            *why =
                QStringLiteral("[Web] TrustedProxies: '%1' is no IP address").arg(text.trimmed());
            return false;
        }
        options->trustedProxies.append(address);
    }
    // Proxies without a header are accepted; only a header with nobody to believe it from is
    // refused.
    if (!options->trustedHeader.isEmpty() && options->trustedProxies.isEmpty()) {
        *why = QStringLiteral(
            "[Web] TrustedHeader needs TrustedProxies: the addresses of the front "
            "whose header is believed");
        return false;
    }
    return true;
}

std::optional<WebOptions> parseServeCommandLine(const QStringList& arguments, QString* why) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The 'Relatório de Pratos Equivalentes' screen in a browser.\n"
        "Other commands: pla90100-web operator add|reset|disable|enable CODE,\n"
        "pla90100-web token add CODE NAME | list CODE | revoke CODE ID (see docs/web.md)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config{QStringLiteral("config"),
                                    QStringLiteral("The settings file (else $PLA90100_CONFIG)."),
                                    QStringLiteral("FILE")};
    const QCommandLineOption listen{QStringLiteral("listen"),
                                    QStringLiteral("Where to listen (default 127.0.0.1:9020)."),
                                    QStringLiteral("HOST:PORT")};
    const QCommandLineOption tlsCert{QStringLiteral("tls-cert"),
                                     QStringLiteral("PEM certificate chain: serve HTTPS."),
                                     QStringLiteral("FILE")};
    const QCommandLineOption tlsKey{QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of the certificate."),
                                    QStringLiteral("FILE")};
    const QCommandLineOption plaintext{
        QStringLiteral("plaintext"),
        QStringLiteral("Serve plain HTTP off loopback (behind a front that speaks TLS).")};
    const QCommandLineOption demo{
        QStringLiteral("demo"),
        QStringLiteral("Serve the embedded demo: its SQLite database, with an application server "
                       "started for it (in $PLA90100_DEMO_DIR, else the user's data folder).")};
    parser.addOptions({config, listen, tlsCert, tlsKey, plaintext, demo});
    QStringList withProgram = arguments;
    // The parser skips its first item as the program's name, so `arguments` must come without one;
    // otherwise the first real option would be lost.
    withProgram.prepend(QStringLiteral("pla90100-web"));
    // Unlike process(), parse() hands errors back instead of ending the program, but it also
    // leaves help and version to be handled here.
    if (!parser.parse(withProgram)) {
        *why = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::exit(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", "pla90100-web", qPrintable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        *why =
            QStringLiteral("unknown command '%1'").arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }
    WebOptions options;
    options.demo = parser.isSet(demo);
    if (options.demo && parser.isSet(config)) {
        *why = QStringLiteral("--config and --demo cannot be used together");
        return std::nullopt;
    }
    // The demo reads no settings file, not even one named by PLA90100_CONFIG; it runs on the
    // defaults and the command line.
    if (!options.demo) {
        options.configFile = configFileOf(parser.value(config));
        if (options.configFile.isEmpty()) {
            *why = QStringLiteral(
                "no settings file: give --config FILE or set PLA90100_CONFIG (or --demo)");
            return std::nullopt;
        }
        if (!readSettings(options.configFile, &options, why)) {
            return std::nullopt;
        }
    }
    if (parser.isSet(listen) &&
        !service::parseListenAddress(parser.value(listen), &options.listenAddress,
                                     &options.listenPort, why)) {
        return std::nullopt;
    }
    // A path given here is kept as typed, so a relative one counts from the working directory,
    // unlike those in the settings file.
    if (parser.isSet(tlsCert)) {
        options.tlsCertificate = parser.value(tlsCert);
    }
    if (parser.isSet(tlsKey)) {
        options.tlsKey = parser.value(tlsKey);
    }
    // The switch can only turn plain HTTP on; it cannot undo Plaintext=true in the file.
    options.plaintext = options.plaintext || parser.isSet(plaintext);
    // True when exactly one of the two is set. As the sources are merged by now, a certificate
    // from the file may pair with a key from the command line.
    if (options.tlsCertificate.isEmpty() != options.tlsKey.isEmpty()) {
        *why = QStringLiteral("TLS needs both a certificate and its key");
        return std::nullopt;
    }
    if (options.tlsCertificate.isEmpty() && !options.plaintext &&
        !options.listenAddress.isLoopback()) {
        *why = QStringLiteral(
            "off loopback the service speaks TLS (--tls-cert, --tls-key), or "
            "plain HTTP behind a front only with --plaintext");
        return std::nullopt;
    }
    return options;
}

}  // namespace web
