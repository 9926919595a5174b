#pragma once

// Where a service (pla90100-server, pla90100-web) listens, as its settings and command line give
// it.

#include <QCoreApplication>
#include <QHostAddress>
#include <QString>

namespace service {

// The texts of this file, translated by a program's catalogue under the context "ListenAddress".
class ListenAddress {
    Q_DECLARE_TR_FUNCTIONS(ListenAddress)
};

// "HOST:PORT", "[IPv6]:PORT"; a host name is resolved. False, with `why` set, on a wrong text.
bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* why);

}  // namespace service
