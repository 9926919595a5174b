/*
 * Splits the text at its last colon, takes the host as a literal address or looks it up, and
 * writes address and port only when both are valid, so a refused text leaves them untouched.
 */
#include "listenaddress.h"

#include <QHostInfo>

namespace service {

bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* why) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Position 0 is refused like a missing colon: ":80" names no host.
    if (colon <= 0) {
        *why = ListenAddress::tr("the listen address must be HOST:PORT");
        return false;
    }
    QString host = text.left(colon);
    // QHostAddress reads IPv6 without brackets: "[::1]:8080" goes on as "::1" and 8080.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535) {
        *why = ListenAddress::tr("the listen port must be a number from 0 to 65535");
        return false;
    }
    QHostAddress parsed(host);
    if (parsed.isNull()) {
        // The lookup blocks the calling thread until it ends.
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            *why = ListenAddress::tr("cannot resolve the listen host %1").arg(host);
            return false;
        }
        parsed = info.addresses().constFirst();
    }
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

}  // namespace service
