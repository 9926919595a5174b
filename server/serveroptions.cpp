#include "serveroptions.h"

#include "protocol/contract.h"
#include "protocol/jsonrpc.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QUrl>

namespace server {

std::optional<DatabaseAddress> parseDatabaseAddress(const QString& text, QString* why) {
    DatabaseAddress address;
    const sql::EngineTraits* engine = nullptr;
    QStringList schemes;
    for (const sql::EngineTraits& row : sql::engines()) {
        schemes << QLatin1String(row.scheme);
        if (text.startsWith(QLatin1String(row.scheme))) {
            engine = &row;
        }
    }
    if (engine == nullptr) {
        *why = QStringLiteral("the database address must start with %1")
                   .arg(schemes.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    address.engine = engine->engine;
    const QString rest = text.mid(QLatin1String(engine->scheme).size());
    if (engine->defaultPort == 0) {  // a file
        address.file = rest;
        if (address.file.isEmpty()) {
            *why = QStringLiteral("the %1 address names no file").arg(QLatin1String(engine->name));
            return std::nullopt;
        }
        return address;
    }
    const QUrl url(text, QUrl::StrictMode);
    // Checked on the text as well: QUrl drops an empty password ("user:@host").
    const QString authority = rest.section(QLatin1Char('/'), 0, 0);
    if (!url.password().isEmpty() ||
        authority.section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':'))) {
        *why = QStringLiteral(
            "the database address must not hold a password; set PLA90100_SERVER_DB_PASSWORD");
        return std::nullopt;
    }
    address.user = url.userName();
    address.host = url.host();
    address.port = url.port(engine->defaultPort);
    address.name = url.path().mid(1);
    const bool pathAllowed = address.engine == sql::Engine::Firebird;
    if (!url.isValid() || address.host.isEmpty() || address.name.isEmpty() ||
        (!pathAllowed && address.name.contains(QLatin1Char('/')))) {
        *why = QStringLiteral("the %1 address is not of the form %2user@host:port/%3")
                   .arg(QLatin1String(engine->name), QLatin1String(engine->scheme),
                        pathAllowed ? QStringLiteral("path") : QStringLiteral("db"));
        return std::nullopt;
    }
    return address;
}

bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* why) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        *why = QStringLiteral("the listen address must be HOST:PORT");
        return false;
    }
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535) {
        *why = QStringLiteral("the listen port must be a number from 0 to 65535");
        return false;
    }
    QHostAddress parsed(host);
    if (parsed.isNull()) {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            *why = QStringLiteral("cannot resolve the listen host %1").arg(host);
            return false;
        }
        parsed = info.addresses().constFirst();
    }
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

bool isLoopbackOnly(const QHostAddress& address) {
    return address.isLoopback();
}

std::optional<ServerOptions> parseCommandLine(const QStringList& arguments, QString* why) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Application server of the module %1.")
                                         .arg(protocol::contract::moduleName()));
    parser.addHelpOption();
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:%1). Any address other than "
                       "loopback needs PLA90100_SERVER_SECRET.")
            .arg(protocol::DefaultPort),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("sqlite:FILE (default sqlite:pla90100.sqlite), "
                       "postgresql://user@host:port/db or firebird://user@host:port/path; the "
                       "password comes from PLA90100_SERVER_DB_PASSWORD."),
        QStringLiteral("ADDRESS"), QStringLiteral("sqlite:pla90100.sqlite"));
    const QCommandLineOption demo(QStringLiteral("demo-data"),
                                  QStringLiteral("Add the demo rows when the database is empty."));
    const QCommandLineOption maxAge(
        QStringLiteral("list-max-age"),
        QStringLiteral("Delete selection lists older than HOURS (default 24)."),
        QStringLiteral("HOURS"), QStringLiteral("24"));
    const QCommandLineOption create(
        QStringLiteral("create"),
        QStringLiteral("Make the SQLite file when it does not exist (without it a missing file "
                       "is an error)."));
    parser.addOptions({listen, database, demo, maxAge, create});
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        *why = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    ServerOptions options;
    options.listenPort = protocol::DefaultPort;
    if (parser.isSet(listen) && !parseListenAddress(parser.value(listen), &options.listenAddress,
                                                    &options.listenPort, why)) {
        return std::nullopt;
    }
    const auto address = parseDatabaseAddress(parser.value(database), why);
    if (!address) {
        return std::nullopt;
    }
    options.database = *address;
    options.database.create = parser.isSet(create);
    options.demoData = parser.isSet(demo);
    bool ok = false;
    options.listMaxAgeHours = parser.value(maxAge).toDouble(&ok);
    if (!ok || options.listMaxAgeHours < 0) {
        *why = QStringLiteral("--list-max-age takes a number of hours, 0 or more");
        return std::nullopt;
    }
    return options;
}

}  // namespace server
