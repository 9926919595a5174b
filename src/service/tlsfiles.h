#pragma once

// The TLS side of a service (the application server, the browser service): its certificate and
// key read from PEM files, and read again on SIGHUP.

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

namespace service {

// The texts of this file, translated by a program's catalogue under the context "TlsFiles".
class TlsFiles {
    Q_DECLARE_TR_FUNCTIONS(TlsFiles)
};

// A listening side's configuration: the certificate chain of `certificateFile`, the private key
// (RSA or EC, not encrypted) of `keyFile`, TLS 1.2 or later, no client certificate asked for
// (clients prove themselves otherwise). Nothing, with `why` set, when a file cannot be read.
std::optional<QSslConfiguration> serverTlsConfiguration(const QString& certificateFile,
                                                        const QString& keyFile, QString* why);

// SIGHUP (systemctl reload): reads the files again and hands the new configuration to `apply`,
// for the connections that come next; when they cannot be read the one in use stays. Logs what
// it did (qInfo, qWarning). Nothing to do when `certificateFile` is empty.
void reloadServerTls(const QString& certificateFile, const QString& keyFile,
                     const std::function<void(const QSslConfiguration&)>& apply);

}  // namespace service
