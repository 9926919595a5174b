/*
 * Turns the argument list of the server into a checked ServerOptions or an error text.
 * parseCommandLine declares the options through DeclaredOptions, hands the two address texts to
 * parseListenAddress and parseDatabaseAddress, checks the numbers against their lower bounds, and
 * last weighs the listen address against the TLS settings. The first error found ends the work:
 * its message goes to `why` and the function returns nothing or false. `why` is written without a
 * null check, so callers must pass a valid pointer.
 */
#include "serveroptions.h"

#include "protocol/contract.h"
#include "protocol/jsonrpc.h"

#include <QCommandLineParser>
#include <QHostInfo>
#include <QUrl>

namespace server {

// The scheme picks a row of sql::engines(), and the default port of that row picks the syntax: 0
// means the rest of the text is a file path, any other value a URL with user, host, port and
// database. `create` keeps its default here; parseCommandLine fills it in.
std::optional<DatabaseAddress> parseDatabaseAddress(const QString& text, QString* why) {
    DatabaseAddress address;
    const sql::EngineTraits* engine = nullptr;
    QStringList schemes;
    // Runs on after a match, since the error message below lists every scheme. If two schemes fit
    // the text, the later row wins.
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
    // For "user:@host:5432" the URL reports no password, but the part before the last "@" is
    // "user:", and its colon gets the address refused. The colon before the port comes after the
    // "@" and so does not count.
    if (!url.password().isEmpty() ||
        authority.section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':'))) {
        *why = QStringLiteral(
            "the database address must not hold a password; set PLA90100_SERVER_DB_PASSWORD");
        return std::nullopt;
    }
    address.user = url.userName();
    address.host = url.host();
    address.port = url.port(engine->defaultPort);
    // Drops exactly one slash: a path of "/db" gives "db", while "//srv/pla.fdb" gives
    // "/srv/pla.fdb" and stays absolute. An empty path gives an empty name, which the next check
    // refuses.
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

// `address` and `port` are written only on success, so a failed call leaves the caller's values as
// they were.
bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* why) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080", and the brackets are then removed. A text without a colon
    // (-1) or without a host (0) is refused.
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
    // Checked before the cast to quint16 below, which would turn 65536 into 0.
    if (!ok || number > 65535) {
        *why = QStringLiteral("the listen port must be a number from 0 to 65535");
        return false;
    }
    QHostAddress parsed(host);
    if (parsed.isNull()) {
        // Reached only when the host is not a literal IP address. The lookup blocks the calling
        // thread, and of several addresses the first is taken.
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

// The options the server takes, with their help texts and defaults.
struct DeclaredOptions {
    // Must stay the first member: the initializers below read it, and members are initialized in
    // declaration order. Help texts and default values both come from it, converted to the units
    // of the options: 300000 ms shows as 300 seconds, 256 << 20 bytes as 256 MiB.
    ServerLimits defaults;
    QCommandLineOption listen{
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:%1). Any address other than "
                       "loopback needs PLA90100_SERVER_SECRET.")
            .arg(protocol::DefaultPort),
        QStringLiteral("HOST:PORT")};
    QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("sqlite:FILE (default sqlite:pla90100.sqlite), "
                       "postgresql://user@host:port/db or firebird://user@host:port/path; the "
                       "password comes from PLA90100_SERVER_DB_PASSWORD."),
        QStringLiteral("ADDRESS"), QStringLiteral("sqlite:pla90100.sqlite")};
    QCommandLineOption demo{QStringLiteral("demo-data"),
                            QStringLiteral("Add the demo rows when the database is empty.")};
    QCommandLineOption maxAge{
        QStringLiteral("list-max-age"),
        QStringLiteral("Delete selection lists older than HOURS (default 24)."),
        QStringLiteral("HOURS"), QStringLiteral("24")};
    QCommandLineOption workers{
        QStringLiteral("workers"),
        QStringLiteral("Threads answering requests, each with its own database connection "
                       "(default 0: one per core)."),
        QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption maxConnections{
        QStringLiteral("max-connections"),
        QStringLiteral("Most connections at once (default %1); one more gets an error line and "
                       "is closed.")
            .arg(defaults.maxConnections),
        QStringLiteral("N"), QString::number(defaults.maxConnections)};
    QCommandLineOption idle{
        QStringLiteral("idle-timeout"),
        QStringLiteral("Close a connection that sends nothing for SECONDS (default %1; 0 never).")
            .arg(defaults.idleTimeoutMs / 1000),
        QStringLiteral("SECONDS"), QString::number(defaults.idleTimeoutMs / 1000)};
    QCommandLineOption memory{
        QStringLiteral("memory-budget"),
        QStringLiteral("MiB held for unfinished request lines and unsent answers of all "
                       "connections together (default %1).")
            .arg(defaults.memoryBudget >> 20),
        QStringLiteral("MIB"), QString::number(defaults.memoryBudget >> 20)};
    QCommandLineOption perTurn{
        QStringLiteral("requests-per-turn"),
        QStringLiteral("Requests answered for one connection before the others get a turn "
                       "(default %1).")
            .arg(defaults.requestsPerTurn),
        QStringLiteral("N"), QString::number(defaults.requestsPerTurn)};
    QCommandLineOption tlsCert{
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate (chain) of the server: every connection then speaks TLS "
                       "1.2 or later."),
        QStringLiteral("FILE")};
    QCommandLineOption tlsKey{QStringLiteral("tls-key"),
                              QStringLiteral("PEM private key of --tls-cert."),
                              QStringLiteral("FILE")};
    QCommandLineOption plaintext{
        QStringLiteral("plaintext"),
        QStringLiteral("Listen off loopback without TLS (the secret and the data then travel "
                       "in the clear).")};
    QCommandLineOption create{
        QStringLiteral("create"),
        QStringLiteral("Make the SQLite file when it does not exist (without it a missing file "
                       "is an error).")};
};

std::optional<ServerOptions> parseCommandLine(const QStringList& arguments, QString* why) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Application server of the module %1.")
                                         .arg(protocol::contract::moduleName()));
    parser.addHelpOption();
    const DeclaredOptions o;
    parser.addOptions({o.listen, o.database, o.demo, o.maxAge, o.create, o.workers,
                       o.maxConnections, o.idle, o.memory, o.perTurn, o.tlsCert, o.tlsKey,
                       o.plaintext});
    // parse() reports a wrong option by returning false, where process() would print the error and
    // exit, so the caller gets to handle it.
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
    // --listen declares no default value; when it is not given, this port and the loopback address
    // set in ServerOptions stand.
    options.listenPort = protocol::DefaultPort;
    if (parser.isSet(o.listen) &&
        !parseListenAddress(parser.value(o.listen), &options.listenAddress, &options.listenPort,
                            why)) {
        return std::nullopt;
    }
    const auto address = parseDatabaseAddress(parser.value(o.database), why);
    if (!address) {
        return std::nullopt;
    }
    options.database = *address;
    options.database.create = parser.isSet(o.create);
    options.demoData = parser.isSet(o.demo);
    bool ok = false;
    options.listMaxAgeHours = parser.value(o.maxAge).toDouble(&ok);
    if (!ok || options.listMaxAgeHours < 0) {
        *why = QStringLiteral("--list-max-age takes a number of hours, 0 or more");
        return std::nullopt;
    }
    // Reads one whole-number option and writes `out` only when the value is at least `least`.
    // Options left out pass through here too, with their declared defaults.
    const auto number = [&parser](const QCommandLineOption& option, int least, int* out,
                                  QString* reason) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        if (!valid || value < least) {
            *reason = QStringLiteral("--%1 takes a whole number, %2 or more")
                          .arg(option.names().constFirst())
                          .arg(least);
            return false;
        }
        *out = value;
        return true;
    };
    int idleSeconds = 0;
    int memoryMiB = 0;
    // The chain stops at the first bad value, so `why` names that option. Workers and idle accept
    // 0, which has a meaning of its own in ServerLimits; the others start at 1.
    if (!number(o.workers, 0, &options.limits.workers, why) ||
        !number(o.maxConnections, 1, &options.limits.maxConnections, why) ||
        !number(o.idle, 0, &idleSeconds, why) || !number(o.memory, 1, &memoryMiB, why) ||
        !number(o.perTurn, 1, &options.limits.requestsPerTurn, why)) {
        return std::nullopt;
    }
    // Capped so that the milliseconds fit an int: 3000000 seconds would be 3000000000 ms, above
    // the int maximum of 2147483647, and becomes 2000000000 ms, about 23 days. 0 stays 0.
    options.limits.idleTimeoutMs = idleSeconds > 2'000'000 ? 2'000'000'000 : idleSeconds * 1000;
    // Widened before the shift, since 2048 MiB is already 2^31 bytes and would overflow an int.
    options.limits.memoryBudget = qint64(memoryMiB) << 20;
    options.tlsCertificate = parser.value(o.tlsCert);
    options.tlsKey = parser.value(o.tlsKey);
    // True when exactly one of the two is empty; an option given with an empty value counts as not
    // given.
    if (options.tlsCertificate.isEmpty() != options.tlsKey.isEmpty()) {
        *why = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    options.plaintext = parser.isSet(o.plaintext);
    if (!isLoopbackOnly(options.listenAddress) && options.tlsCertificate.isEmpty() &&
        !options.plaintext) {
        *why = QStringLiteral(
                   "listening on %1 needs --tls-cert and --tls-key (or --plaintext on purpose)")
                   .arg(options.listenAddress.toString());
        return std::nullopt;
    }
    return options;
}

}  // namespace server
