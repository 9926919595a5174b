#pragma once

#include "rpcserver.h"
#include "sql/engine.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

// Where the selection data lives: a SQLite file, or a database on a PostgreSQL or Firebird
// server.
struct DatabaseAddress {
    sql::Engine engine = sql::Engine::SQLite;
    QString file;  // SQLite
    QString user;  // a database server's
    QString host;
    int port = 0;
    QString name;  // PostgreSQL: the database; Firebird: its path or alias on the server
    // PostgreSQL: libpq's connection options from the address's query ("sslmode=verify-full;
    // sslrootcert=/etc/pla90100/db-ca.pem"), for the driver's connect options.
    QString options;
    // A SQLite file that does not exist is made only when asked for: a mistyped path is an error.
    bool create = false;
};

// How long a statement waits for a lock held by another connection: well below the client's
// call timeout (5 s by default), so that a client gets an answer instead of a timeout. On
// Firebird a write statement still running after this long is cancelled.
inline constexpr int kDefaultLockWaitMs = 2000;

struct ServerOptions {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 0;
    DatabaseAddress database;
    bool demoData = false;
    double listMaxAgeHours = 24;
    ServerLimits limits;
    int lockWaitMs = kDefaultLockWaitMs;  // --lock-wait
    QString tlsCertificate;               // PEM files; both or neither
    QString tlsKey;
    bool plaintext = false;  // off loopback without TLS, on purpose
    bool check = false;      // check the settings, the database and the certificate, then exit
    // Files holding the shared secret and the database password (else the environment).
    QString secretFile;
    QString databasePasswordFile;
    // Load balancers whose connections start with a PROXY protocol v2 header.
    QList<QHostAddress> proxyFrom;
};

// "sqlite:FILE", "postgresql://user@host:port/db" or "firebird://user@host:port/path" (an
// absolute path after a second "/": firebird://u@h:3050//srv/pla.fdb). A PostgreSQL address may
// end in "?sslmode=verify-full&sslrootcert=FILE" (libpq's TLS and time-out options only). An
// address holding a password is refused: the password comes only from a file or
// PLA90100_SERVER_DB_PASSWORD.
std::optional<DatabaseAddress> parseDatabaseAddress(const QString& text, QString* why);

// True when only this machine can reach the address.
bool isLoopbackOnly(const QHostAddress& address);

// Reads the command line, and the settings file that --config names ("option = value" lines of
// the long options; the command line wins); prints help or the version and exits on --help or
// --version, returns nothing with `why` set on a wrong option.
std::optional<ServerOptions> parseCommandLine(const QStringList& arguments, QString* why);

// The settings file's lines as the command-line arguments they stand for ("--workers", "8"; a flag
// set to true as the flag alone). Nothing, with `why` naming the file and line, on an error.
std::optional<QStringList> settingsFileArguments(const QString& path, const QStringList& options,
                                                 const QStringList& flags, QString* why);

// The text of a secret file: one line, its line end dropped. Refused (nothing, `why` set) when
// the file is not a regular file, is empty, or may be read by its group or by others.
std::optional<QByteArray> readSecretFile(const QString& path, QString* why);

}  // namespace server
