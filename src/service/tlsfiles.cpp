/*
 * Builds a service's TLS configuration from its PEM files and renews it on request. The reload
 * goes through the same function as the first load, so both accept the same files. Each refusal
 * comes back as a text, which the reload logs as a warning.
 */
#include "tlsfiles.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace service {

std::optional<QSslConfiguration> serverTlsConfiguration(const QString& certificateFile,
                                                        const QString& keyFile, QString* why) {
    // Asked first, because without a backend the reads below would fail too and the message would
    // blame the files.
    if (!QSslSocket::supportsSsl()) {
        *why = TlsFiles::tr("TLS is not available: Qt has no TLS backend here");
        return std::nullopt;
    }
    // The list is empty both for a file that cannot be opened and for one without a PEM
    // certificate. The service's own certificate must come first in the file, followed by its
    // intermediates.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *why = TlsFiles::tr("cannot read a PEM certificate from %1").arg(certificateFile);
        return std::nullopt;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = TlsFiles::tr("cannot read the key %1: %2").arg(keyFile, file.errorString());
        return std::nullopt;
    }
    const QByteArray pem = file.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    // QSslKey must be told the algorithm, so the same bytes are tried as RSA and then as EC; only
    // when both fail is the key refused.
    if (key.isNull()) {
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    }
    if (key.isNull()) {
        *why = TlsFiles::tr("cannot read a PEM private key (RSA or EC, not encrypted) from %1")
                   .arg(keyFile);
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

void reloadServerTls(const QString& certificateFile, const QString& keyFile,
                     const std::function<void(const QSslConfiguration&)>& apply) {
    if (certificateFile.isEmpty()) {
        qInfo().noquote() << TlsFiles::tr("SIGHUP: no TLS certificate to read again");
        return;
    }
    QString reason;
    const std::optional<QSslConfiguration> renewed =
        serverTlsConfiguration(certificateFile, keyFile, &reason);
    // The new configuration is complete before apply is called, so a half-replaced pair of files
    // never reaches the listener.
    if (!renewed) {
        qWarning().noquote()
            << TlsFiles::tr("SIGHUP: kept the TLS certificate in use: %1").arg(reason);
        return;
    }
    apply(*renewed);
    const QSslCertificate certificate = renewed->localCertificate();
    // One arg call with four texts fills the markers in a single pass, so a "%2" inside a file
    // name stays as it is.
    qInfo().noquote() << TlsFiles::tr(
                             "SIGHUP: read the TLS certificate %1 (%2, valid until %3) and the "
                             "key %4 again")
                             .arg(certificateFile, certificate.subjectDisplayName(),
                                  certificate.expiryDate().toUTC().toString(Qt::ISODate), keyFile);
}

}  // namespace service
