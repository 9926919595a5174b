/*
 * Decodes a PROXY version 2 header from the bytes received so far, without keeping state between
 * calls: while the result is Incomplete, the caller passes the same bytes again with more
 * appended. Wrong bytes are refused as early as they can be recognised.
 */
#include "proxyprotocol.h"

#include <QtEndian>

#include <cstring>

namespace server {

namespace {
constexpr char kSignature[12] = {'\r', '\n', '\r', '\n', '\0', '\r',
                                 '\n', 'Q',  'U',  'I',  'T',  '\n'};
constexpr qsizetype kFixed = 16;
}  // namespace

ProxyHeader parseProxyHeader(QByteArrayView bytes) {
    ProxyHeader header;
    if (bytes.isEmpty()) {
        return header;
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    // Compares just what has arrived: 5 bytes are checked against the first 5 of the signature, so
    // a mismatch shows before all 12 are there.
    const qsizetype known = std::min<qsizetype>(bytes.size(), sizeof kSignature);
    if (std::memcmp(bytes.data(), kSignature, static_cast<size_t>(known)) != 0) {
        header.state = ProxyHeader::State::Invalid;
        return header;
    }
    if (bytes.size() < kFixed) {
        return header;
    }
    const uchar versionCommand = data[12];
    const uchar family = data[13];
    const auto length = qFromBigEndian<quint16>(data + 14);
    // The length excludes the fixed part: 12 bytes of IPv4 addresses make a header of 28.
    header.size = kFixed + length;
    const bool local = (versionCommand & 0x0f) == 0x0;
    if ((versionCommand & 0xf0) != 0x20 || (!local && (versionCommand & 0x0f) != 0x1)) {
        header.state = ProxyHeader::State::Invalid;
        return header;
    }
    if (bytes.size() < header.size) {
        return header;
    }
    const uchar* addresses = data + kFixed;
    // Source address, destination address, then the two ports: the source port sits at 4 + 4 = 8,
    // and for IPv6 at 16 + 16 = 32.
    if (!local && family == 0x11 && length >= 12) {  // TCP over IPv4
        header.address = QHostAddress(qFromBigEndian<quint32>(addresses));
        header.port = qFromBigEndian<quint16>(addresses + 8);
    } else if (!local && family == 0x21 && length >= 36) {  // TCP over IPv6
        header.address = QHostAddress(addresses);
        header.port = qFromBigEndian<quint16>(addresses + 32);
    } else if (!local && (family == 0x11 || family == 0x21)) {
        header.state = ProxyHeader::State::Invalid;  // too short for its addresses
        return header;
    }
    header.state = ProxyHeader::State::Done;
    return header;
}

}  // namespace server
