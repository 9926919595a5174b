/*
 * Turns the server's command line, and the settings file it may name, into one checked
 * ServerOptions value. parseCommandLine drives the work: it parses the arguments against
 * DeclaredOptions, has settingsFileArguments turn the file into more arguments, parses the merged
 * list again, then converts and checks the values, with parseDatabaseAddress handling the database
 * address. Failures share one shape: an empty optional, with the reason written through `why`,
 * which is not tested for null and so must point to a string. readSecretFile stands apart, since
 * parseCommandLine only records the paths of the secret files and does not open them.
 */
#include "serveroptions.h"

#include "protocol/contract.h"
#include "protocol/jsonrpc.h"

#include "servertext.h"

#include "service/listenaddress.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace server {

std::optional<DatabaseAddress> parseDatabaseAddress(const QString& text, QString* why) {
    DatabaseAddress address;
    const sql::EngineTraits* engine = nullptr;
    QStringList schemes;
    // The loop does not stop at a match: it also gathers every scheme for the error message below.
    for (const sql::EngineTraits& row : sql::engines()) {
        schemes << QLatin1String(row.scheme);
        if (text.startsWith(QLatin1String(row.scheme))) {
            engine = &row;
        }
    }
    if (engine == nullptr) {
        *why = ServerText::tr("the database address must start with %1")
                   .arg(schemes.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    address.engine = engine->engine;
    const QString rest = text.mid(QLatin1String(engine->scheme).size());
    // A default port of 0 marks an engine that works on a file. The rest of the text is then the
    // file name as it stands, without URL decoding, so a "?" or "%" in it belongs to the name.
    if (engine->defaultPort == 0) {  // a file
        address.file = rest;
        if (address.file.isEmpty()) {
            *why = ServerText::tr("the %1 address names no file").arg(QLatin1String(engine->name));
            return std::nullopt;
        }
        return address;
    }
    // Strict mode rejects a malformed address instead of repairing it. Validity is tested further
    // down, together with the parts.
    const QUrl url(text, QUrl::StrictMode);
    // Checked on the text as well: QUrl drops an empty password ("user:@host").
    const QString authority = rest.section(QLatin1Char('/'), 0, 0);
    // section(0, -2) keeps what stands before the last "@". From "user:pw@host:5432" that is
    // "user:pw", whose colon gives the password away; from "user@host:5432" it is "user", so the
    // colon before the port does no harm. Without an "@" it is empty.
    if (!url.password().isEmpty() ||
        authority.section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':'))) {
        *why = ServerText::tr(
            "the database address must not hold a password; give "
            "--database-password-file or set PLA90100_SERVER_DB_PASSWORD");
        return std::nullopt;
    }
    // Only a PostgreSQL address may carry options: on another engine the first one is refused,
    // whatever its name.
    if (url.hasQuery()) {
        // libpq's options that choose how to reach the server, never a secret or a file to run.
        static const QStringList allowed{
            QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
            QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
            QStringLiteral("sslcrl"),          QStringLiteral("connect_timeout"),
            QStringLiteral("application_name")};
        QStringList options;
        // Names and values are decoded before they are checked, so the pattern sees the characters
        // the driver would get: a "%3B" is tested as ";" and refused.
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            // The pairs are joined with ";" below, so a value must hold neither ";" nor "=".
            // Otherwise "require;host=other" as the value of sslmode would smuggle in a second
            // option past the list of allowed names. An empty value is refused too.
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@+-]+$"));
            if (address.engine != sql::Engine::PostgreSQL || !allowed.contains(key) ||
                !plain.match(value).hasMatch()) {
                *why = ServerText::tr(
                           "the database address may carry only %1, each with a plain "
                           "value; not %2")
                           .arg(allowed.join(QStringLiteral(", ")), key);
                return std::nullopt;
            }
            options << key + QLatin1Char('=') + value;
        }
        // "?sslmode=verify-full&connect_timeout=5" becomes
        // "sslmode=verify-full;connect_timeout=5".
        address.options = options.join(QLatin1Char(';'));
    }
    address.user = url.userName();
    address.host = url.host();
    // An address without a port gets the engine's default one.
    address.port = url.port(engine->defaultPort);
    // Dropping the first "/" turns "/db" into "db" and "//srv/pla.fdb" into the absolute path
    // "/srv/pla.fdb". An empty path stays empty and is refused below.
    address.name = url.path().mid(1);
    // A Firebird name may be a path on the server, so slashes are allowed there; on another server
    // engine a "/" in the name means a malformed address.
    const bool pathAllowed = address.engine == sql::Engine::Firebird;
    if (!url.isValid() || address.host.isEmpty() || address.name.isEmpty() ||
        (!pathAllowed && address.name.contains(QLatin1Char('/')))) {
        *why = ServerText::tr("the %1 address is not of the form %2user@host:port/%3")
                   .arg(QLatin1String(engine->name), QLatin1String(engine->scheme),
                        pathAllowed ? QStringLiteral("path") : QStringLiteral("db"));
        return std::nullopt;
    }
    return address;
}

bool isLoopbackOnly(const QHostAddress& address) {
    return address.isLoopback();
}

namespace {

// The options the server takes, with their help texts and defaults.
struct DeclaredOptions {
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the options below read their default values from it.
    ServerLimits defaults;
    // Has no default value of its own, so parseCommandLine asks isSet() before reading it and
    // otherwise keeps the loopback address and the protocol's port.
    QCommandLineOption listen{
        QStringLiteral("listen"),
        ServerText::tr("Address to listen on (default 127.0.0.1:%1). Any address other than "
                       "loopback needs PLA90100_SERVER_SECRET.")
            .arg(protocol::DefaultPort),
        QStringLiteral("HOST:PORT")};
    // With a default value here, parser.value() yields an address even when the option is absent,
    // and the default goes through the same parsing as a given one.
    QCommandLineOption database{
        QStringLiteral("database"),
        ServerText::tr("sqlite:FILE (default sqlite:pla90100.sqlite), "
                       "postgresql://user@host:port/db or firebird://user@host:port/path; the "
                       "password comes from PLA90100_SERVER_DB_PASSWORD."),
        QStringLiteral("ADDRESS"), QStringLiteral("sqlite:pla90100.sqlite")};
    // An option without a value name is a flag. parseCommandLine sorts the options by this when it
    // tells the settings file reader which ones take "true" or "false".
    QCommandLineOption demo{QStringLiteral("demo-data"),
                            ServerText::tr("Add the demo rows when the database is empty.")};
    QCommandLineOption maxAge{
        QStringLiteral("list-max-age"),
        ServerText::tr("Delete selection lists older than HOURS (default 24)."),
        QStringLiteral("HOURS"), QStringLiteral("24")};
    QCommandLineOption workers{
        QStringLiteral("workers"),
        ServerText::tr("Threads answering requests, each with its own database connection "
                       "(default 0: one per core)."),
        QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption maxConnections{
        QStringLiteral("max-connections"),
        ServerText::tr("Most connections at once (default %1); one more gets an error line and "
                       "is closed.")
            .arg(defaults.maxConnections),
        QStringLiteral("N"), QString::number(defaults.maxConnections)};
    // The limit is kept in milliseconds but given in seconds, hence the division here and the
    // multiplication in parseCommandLine.
    QCommandLineOption idle{
        QStringLiteral("idle-timeout"),
        ServerText::tr("Close a connection that sends nothing for SECONDS (default %1; 0 never).")
            .arg(defaults.idleTimeoutMs / 1000),
        QStringLiteral("SECONDS"), QString::number(defaults.idleTimeoutMs / 1000)};
    // The budget is kept in bytes and given in MiB; shifting right by 20 bits divides by 1048576,
    // and parseCommandLine shifts it back.
    QCommandLineOption memory{
        QStringLiteral("memory-budget"),
        ServerText::tr("MiB held for unfinished request lines and unsent answers of all "
                       "connections together (default %1).")
            .arg(defaults.memoryBudget >> 20),
        QStringLiteral("MIB"), QString::number(defaults.memoryBudget >> 20)};
    QCommandLineOption perTurn{
        QStringLiteral("requests-per-turn"),
        ServerText::tr("Requests answered for one connection before the others get a turn "
                       "(default %1).")
            .arg(defaults.requestsPerTurn),
        QStringLiteral("N"), QString::number(defaults.requestsPerTurn)};
    QCommandLineOption lockWait{
        QStringLiteral("lock-wait"),
        ServerText::tr("Milliseconds a statement waits for a lock another connection holds "
                       "before its call fails (default %1; keep it under the clients' call "
                       "timeout).")
            .arg(kDefaultLockWaitMs),
        QStringLiteral("MS"), QString::number(kDefaultLockWaitMs)};
    QCommandLineOption tlsCert{
        QStringLiteral("tls-cert"),
        ServerText::tr("PEM certificate (chain) of the server: every connection then speaks TLS "
                       "1.2 or later."),
        QStringLiteral("FILE")};
    QCommandLineOption tlsKey{QStringLiteral("tls-key"),
                              ServerText::tr("PEM private key of --tls-cert."),
                              QStringLiteral("FILE")};
    QCommandLineOption plaintext{
        QStringLiteral("plaintext"),
        ServerText::tr("Listen off loopback without TLS (the secret and the data then travel "
                       "in the clear).")};
    QCommandLineOption create{
        QStringLiteral("create"),
        ServerText::tr("Make the SQLite file when it does not exist (without it a missing file "
                       "is an error).")};
    QCommandLineOption config{
        QStringLiteral("config"),
        ServerText::tr("Settings file: lines \"option = value\" of the long options below (a flag "
                       "is \"option = true\"); the command line wins over it."),
        QStringLiteral("FILE")};
    QCommandLineOption secretFile{
        QStringLiteral("secret-file"),
        ServerText::tr("File holding the shared secret (else PLA90100_SERVER_SECRET); neither "
                       "its group nor others may read it."),
        QStringLiteral("FILE")};
    QCommandLineOption passwordFile{
        QStringLiteral("database-password-file"),
        ServerText::tr("File holding the database password (else PLA90100_SERVER_DB_PASSWORD); "
                       "neither its group nor others may read it."),
        QStringLiteral("FILE")};
    QCommandLineOption proxyFrom{
        QStringLiteral("proxy-from"),
        ServerText::tr("Comma-separated addresses of load balancers whose connections start "
                       "with a PROXY protocol v2 header naming the client."),
        QStringLiteral("ADDRESSES")};
    QCommandLineOption check{
        QStringLiteral("check"),
        ServerText::tr("Check the settings, the database (reached and its tables made) and the "
                       "certificate, say so and exit without serving.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            ServerText::tr("Show the options and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               ServerText::tr("Show the program's version and exit.")};

    // Both the parser and the settings file's list of known names are built from this list, so a
    // new option has to be added here as well as declared above.
    QList<QCommandLineOption> all() const {
        return {listen, database,   demo,         maxAge,    create,  workers, maxConnections,
                idle,   memory,     perTurn,      lockWait,  tlsCert, tlsKey,  plaintext,
                config, secretFile, passwordFile, proxyFrom, check,   help,    version};
    }
};

}  // namespace

// Works line by line and stops at the first wrong one. `options` holds the names that take a
// value, `flags` those that do not; a name in neither is an error, so a misspelt setting cannot
// pass unnoticed. Values are not judged here but by parseCommandLine, once they are parsed like
// typed ones.
std::optional<QStringList> settingsFileArguments(const QString& path, const QStringList& options,
                                                 const QStringList& flags, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *why = ServerText::tr("cannot read the settings file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QStringList arguments;
    int number = 0;
    while (!file.atEnd()) {
        // Blank lines and comments are counted as well, so the number in a message matches what an
        // editor shows.
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A "#" starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        if (equals < 0 || key.isEmpty()) {
            *why =
                ServerText::tr("%1:%2: not of the form \"option = value\"").arg(path).arg(number);
            return std::nullopt;
        }
        // "false" adds no argument, which equals leaving the line out; a word other than "true" or
        // "false" is an error.
        if (flags.contains(key)) {
            if (value == QLatin1String("true")) {
                arguments << QStringLiteral("--") + key;
            } else if (value != QLatin1String("false")) {
                *why =
                    ServerText::tr("%1:%2: %3 takes true or false").arg(path).arg(number).arg(key);
                return std::nullopt;
            }
        } else if (options.contains(key)) {
            // Name and value go in as two separate arguments, so a value with spaces needs no
            // quoting.
            arguments << QStringLiteral("--") + key << value;
        } else {
            *why = ServerText::tr("%1:%2: unknown setting %3").arg(path).arg(number).arg(key);
            return std::nullopt;
        }
    }
    return arguments;
}

std::optional<QByteArray> readSecretFile(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor from reaching programs the server might start, and O_NOCTTY
    // keeps a terminal named by the path from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = ServerText::tr("cannot read %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    // Closes the descriptor on every way out below, the error returns included.
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    // Asks about the open descriptor, not the path, so the type and mode checked belong to the
    // very file that is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = ServerText::tr("%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    // Any permission bit for group or others refuses the file, not only the read bits: 0640 leaves
    // 040 and fails, 0600 and 0400 leave 0 and pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *why = ServerText::tr(
                   "%1 may be read by its group or by others (mode %2); make it mode "
                   "0600 or 0400, owned by the server's user")
                   .arg(path)
                   .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return std::nullopt;
    }
    QByteArray text;
    char buffer[4096];
    // read() may return fewer bytes than asked for, so it is repeated until it returns 0 at the
    // end of the file. A call interrupted by a signal (EINTR) is simply made again.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *why = ServerText::tr("cannot read %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        // The size test bounds the memory used when the path names a huge file.
        if (got == 0 || text.size() > 65536) {
            break;
        }
        text.append(buffer, got);
    }
    // Removes all line ends at the end of the text, so "abc\r\n" becomes "abc". Spaces are kept as
    // part of the secret.
    while (text.endsWith('\n') || text.endsWith('\r')) {
        text.chop(1);
    }
    // A line feed still present here stands between two lines, so the file holds more than one.
    if (text.isEmpty() || text.contains('\n')) {
        *why = ServerText::tr("%1 must hold one line, the secret").arg(path);
        return std::nullopt;
    }
    return text;
}

std::optional<ServerOptions> parseCommandLine(const QStringList& arguments, QString* why) {
    QCommandLineParser parser;
    parser.setApplicationDescription(ServerText::tr("Application server of the module %1.")
                                         .arg(protocol::contract::moduleName()));
    // The help texts are translated while this object is built, so installServerTranslations must
    // have run before for them to appear in the operator's language.
    const DeclaredOptions o;
    parser.addOptions(o.all());
    // parse() reports an error to this function, whereas process() would print it and end the
    // program itself. For the same reason --help and --version are handled by hand below.
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return std::nullopt;
    }
    // Answered before the settings file is read and the values are checked, so help is available
    // even when those are wrong.
    if (parser.isSet(o.help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::exit(0);
    }
    if (parser.isSet(o.version)) {
        std::printf("pla90100-server %s\n", qPrintable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        *why = ServerText::tr("unexpected argument %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    if (parser.isSet(o.config)) {
        QStringList valued;
        QStringList flags;
        // The options --config, --check, --help and --version are skipped, which makes them
        // unknown settings inside the file: a settings file cannot name another one or make the
        // server exit.
        for (const QCommandLineOption& option : o.all()) {
            if (option.names().contains(o.config.names().constFirst()) ||
                option.names().contains(o.check.names().constFirst()) ||
                option.names().contains(QStringLiteral("help")) ||
                option.names().contains(QStringLiteral("version"))) {
                continue;
            }
            (option.valueName().isEmpty() ? flags : valued) << option.names().constLast();
        }
        const auto fromFile = settingsFileArguments(parser.value(o.config), valued, flags, why);
        if (!fromFile) {
            return std::nullopt;
        }
        // The file's first, so the command line's values come last and win.
        QStringList merged{arguments.value(0)};
        // Element 0 is the program's name, which the parser skips, so it has to stay in front.
        // With "workers = 4" in the file and "--workers 8" typed, the list ends in "--workers 4
        // --workers 8", and value() returns the last one, 8.
        merged << *fromFile << arguments.mid(1);
        if (!parser.parse(merged)) {
            *why = parser.errorText();
            return std::nullopt;
        }
    }
    ServerOptions options;
    // ServerOptions starts with port 0, so the protocol's port is filled in first and --listen may
    // then replace it.
    options.listenPort = protocol::DefaultPort;
    if (parser.isSet(o.listen) &&
        !service::parseListenAddress(parser.value(o.listen), &options.listenAddress,
                                     &options.listenPort, why)) {
        return std::nullopt;
    }
    const auto address = parseDatabaseAddress(parser.value(o.database), why);
    if (!address) {
        return std::nullopt;
    }
    options.database = *address;
    // Set after the assignment above, which replaces the whole structure and would reset the flag.
    options.database.create = parser.isSet(o.create);
    options.demoData = parser.isSet(o.demo);
    bool ok = false;
    // Fractions are accepted: "1.5" is an hour and a half. "-1" and "abc" are refused.
    options.listMaxAgeHours = parser.value(o.maxAge).toDouble(&ok);
    if (!ok || options.listMaxAgeHours < 0) {
        *why = ServerText::tr("--list-max-age takes a number of hours, 0 or more");
        return std::nullopt;
    }
    // Shared check of the whole-number options. toInt() also fails on a number too large for an
    // int, such as 3000000000, and `out` is written only when the value is accepted.
    const auto number = [&parser](const QCommandLineOption& option, int least, int* out,
                                  QString* reason) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        if (!valid || value < least) {
            *reason = ServerText::tr("--%1 takes a whole number, %2 or more")
                          .arg(option.names().constFirst())
                          .arg(least);
            return false;
        }
        *out = value;
        return true;
    };
    int idleSeconds = 0;
    int memoryMiB = 0;
    // The checks run from left to right and stop at the first failure, so `why` names the first
    // wrong option in this order.
    if (!number(o.workers, 0, &options.limits.workers, why) ||
        !number(o.maxConnections, 1, &options.limits.maxConnections, why) ||
        !number(o.idle, 0, &idleSeconds, why) || !number(o.memory, 1, &memoryMiB, why) ||
        !number(o.perTurn, 1, &options.limits.requestsPerTurn, why) ||
        !number(o.lockWait, 1, &options.lockWaitMs, why)) {
        return std::nullopt;
    }
    // Seconds above 2000000 are capped, because the product is computed as an int: 2000000 * 1000
    // still fits below 2147483647, while 3000000 * 1000 would overflow.
    options.limits.idleTimeoutMs = idleSeconds > 2'000'000 ? 2'000'000'000 : idleSeconds * 1000;
    // Widened to 64 bits before the shift: 4096 MiB are 4294967296 bytes, more than a 32-bit int
    // can hold.
    options.limits.memoryBudget = qint64(memoryMiB) << 20;
    options.tlsCertificate = parser.value(o.tlsCert);
    options.tlsKey = parser.value(o.tlsKey);
    // The two differ in emptiness exactly when one is given without the other.
    if (options.tlsCertificate.isEmpty() != options.tlsKey.isEmpty()) {
        *why = ServerText::tr("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    options.plaintext = parser.isSet(o.plaintext);
    options.check = parser.isSet(o.check);
    options.secretFile = parser.value(o.secretFile);
    options.databasePasswordFile = parser.value(o.passwordFile);
    // The last list given: the command line's replaces the settings file's.
    for (const QString& text :
         parser.value(o.proxyFrom).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Takes numeric addresses only: a host name is not looked up but gives a null address and
        // is refused. Spaces around the commas are allowed.
        const QHostAddress balancer(text.trimmed());
        if (balancer.isNull()) {
            *why = ServerText::tr("--proxy-from takes IP addresses separated by commas, not %1")
                       .arg(text.trimmed());
            return std::nullopt;
        }
        options.proxyFrom << balancer;
    }
    if (!isLoopbackOnly(options.listenAddress) && options.tlsCertificate.isEmpty() &&
        !options.plaintext) {
        *why = ServerText::tr(
                   "listening on %1 needs --tls-cert and --tls-key (or --plaintext on purpose)")
                   .arg(options.listenAddress.toString());
        return std::nullopt;
    }
    return options;
}

}  // namespace server
