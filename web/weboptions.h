#pragma once

// The web front end's settings: the [Web] group of the settings file (docs/web.md), then the
// command line over it.

#include "accountstore.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace web {

struct SignInLimits {
    int perAccount = 5;   // failures of one operator's code within the window
    int perAddress = 20;  // failures from one client address within the window
    qint64 windowSeconds = qint64{15} * 60;
};

struct WebOptions {
    QString configFile;  // the settings file: [Database], [Environment], [Link], [Web]
    // The embedded demo instead of a settings file: its SQLite database, and an application
    // server started for the service; the file is the demo's, once it is made.
    bool demo = false;
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 listenPort = 9020;
    QString tlsCertificate;  // PEM files; both or neither
    QString tlsKey;
    bool plaintext =
        false;  // off loopback without TLS (behind a front that speaks TLS), on purpose
    SessionLimits sessions;
    int maxReports = 2;         // report runs at once; the others wait in order
    int previewPagesAhead = 3;  // pages a preview finds beyond the last one shown
    SignInLimits signIn;
    // Off when empty: the header a company's front sets to the operator it has authenticated,
    // believed only from `trustedProxies`.
    QByteArray trustedHeader;
    QList<QHostAddress> trustedProxies;
};

// Reads the [Web] group of `file` into `options` (paths relative to the file's folder).
bool readSettings(const QString& file, WebOptions* options, QString* why);

// The service's command line (after the program name); prints help and exits on --help.
std::optional<WebOptions> parseServeCommandLine(const QStringList& arguments, QString* why);

// The settings file named by --config, else $PLA90100_CONFIG; empty when neither.
QString configFileOf(const QString& given);

}  // namespace web
