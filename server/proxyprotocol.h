#pragma once

#include <QByteArrayView>
#include <QHostAddress>

namespace server {

// The header of the PROXY protocol version 2 that a load balancer (HAProxy's send-proxy-v2)
// puts before a connection's own bytes, naming the client it came from.
struct ProxyHeader {
    enum class State {
        Incomplete,  // more bytes are needed (`size` tells how many in all, once known)
        Invalid,     // not a version 2 header
        Done,
    };
    State state = State::Incomplete;
    qsizetype size = 16;  // bytes of the whole header
    // The client; null for a LOCAL header (the balancer's own health check) or an address
    // family other than IPv4 and IPv6.
    QHostAddress address;
    quint16 port = 0;
};

// Reads the header at the start of `bytes`.
ProxyHeader parseProxyHeader(QByteArrayView bytes);

}  // namespace server
