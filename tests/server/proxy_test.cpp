// The PROXY protocol v2 header of a load balancer: read alone, and by the real server, which
// takes it only from the addresses it is told.
#include "proxyprotocol.h"
#include "support/engines.h"
#include "support/qt_printers.h"
#include "support/serverprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using server::ProxyHeader;
using servertest::RawClient;
using servertest::ServerProcess;

// The length is given because the fifth byte is a NUL: without it the array would end after four
// bytes.
const QByteArray kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: `command` 0x21 (PROXY) or 0x20 (LOCAL), `family` 0x11 (TCP over IPv4) or
// 0x21 (over IPv6), the source and destination, and `extra` bytes of TLVs after them.
QByteArray header(uchar command, uchar family, const QHostAddress& source, quint16 sourcePort,
                  const QByteArray& extra = {}) {
    // The part after the fixed 16 bytes is gathered first, because its size goes into the length
    // field.
    QByteArray addresses;
    // Two addresses of 4 bytes and two ports make 12, for a header of 28 bytes. With IPv6 it is 16
    // + 16 + 4 = 36, for a header of 52.
    if (family == 0x11) {
        uchar four[4];
        qToBigEndian(source.toIPv4Address(), four);
        addresses.append(reinterpret_cast<const char*>(four), 4);
        addresses.append("\x0a\x00\x00\x0a", 4);  // 10.0.0.10, the balancer's own
    } else if (family == 0x21) {
        const Q_IPV6ADDR six = source.toIPv6Address();
        addresses.append(reinterpret_cast<const char*>(six.c), 16);
        addresses.append(QByteArray(16, '\0'));
    }
    // Family 0x00 carries neither addresses nor ports, so such a header is just the 16 fixed bytes
    // with a length of 0.
    if (family != 0x00) {
        uchar ports[4];
        qToBigEndian(sourcePort, ports);
        qToBigEndian(quint16{9010}, ports + 2);
        addresses.append(reinterpret_cast<const char*>(ports), 4);
    }
    // The extra bytes count towards the length, which lets a reader step over TLVs it does not
    // use.
    addresses += extra;
    uchar length[2];
    qToBigEndian(static_cast<quint16>(addresses.size()), length);
    // The fixed part is 12 bytes of signature, one for version and command, one for the family and
    // two for the length, high byte first.
    return kSignature + char(command) + char(family) +
           QByteArray(reinterpret_cast<const char*>(length), 2) + addresses;
}

TEST(ProxyHeader, ReadsVersionTwoAndRefusesTheRest) {
    const QHostAddress client4(QStringLiteral("203.0.113.7"));
    const QHostAddress client6(QStringLiteral("2001:db8::7"));
    const QByteArray ipv4 = header(0x21, 0x11, client4, 4242);
    struct Case {
        const char* name;
        QByteArray bytes;
        ProxyHeader::State state;
        // For a complete header this is its own length, without the bytes after it. For an
        // incomplete one it is how many bytes are needed to go on: 16 until the fixed part is
        // there, then 16 plus the length it states, as in 28 for the first 20 bytes of an IPv4
        // header.
        qsizetype size;
        QHostAddress address;
        quint16 port;
    };
    // Seven bytes of the signature may still become a header, so they are incomplete, while "{" or
    // "PROXY" differs at the first byte and is refused at once. The altered headers replace the
    // first 14 bytes and keep the rest from mid(14), so only the version or the command is wrong.
    // The last one states 4 bytes of addresses where IPv4 needs 12.
    const Case cases[] = {
        {"IPv4", ipv4 + "{\"jsonrpc\"", ProxyHeader::State::Done, 28, client4, 4242},
        {"IPv6", header(0x21, 0x21, client6, 4243), ProxyHeader::State::Done, 52, client6, 4243},
        {"with TLVs", header(0x21, 0x11, client4, 4242, QByteArray("\x04\x00\x02on", 5)),
         ProxyHeader::State::Done, 33, client4, 4242},
        {"LOCAL (a health check)", header(0x20, 0x00, {}, 0), ProxyHeader::State::Done, 16, {}, 0},
        {"nothing yet", QByteArray(), ProxyHeader::State::Incomplete, 16, {}, 0},
        {"part of the signature", ipv4.left(7), ProxyHeader::State::Incomplete, 16, {}, 0},
        {"no addresses yet", ipv4.left(20), ProxyHeader::State::Incomplete, 28, {}, 0},
        {"a request line", "{\"jsonrpc\":\"2.0\"}\n", ProxyHeader::State::Invalid, 16, {}, 0},
        {"version 1",
         "PROXY TCP4 203.0.113.7 10.0.0.10 4242 9010\r\n",
         ProxyHeader::State::Invalid,
         16,
         {},
         0},
        {"version 3",
         kSignature + "\x31\x11" + ipv4.mid(14),
         ProxyHeader::State::Invalid,
         28,
         {},
         0},
        {"unknown command",
         kSignature + "\x22\x11" + ipv4.mid(14),
         ProxyHeader::State::Invalid,
         28,
         {},
         0},
        {"IPv4 too short",
         kSignature + QByteArray("\x21\x11\x00\x04....", 8),
         ProxyHeader::State::Invalid,
         20,
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyHeader read = server::parseProxyHeader(c.bytes);
        EXPECT_EQ(read.state, c.state);
        // The size of a refused header is not compared, so the numbers in those rows have no
        // effect.
        if (c.state != ProxyHeader::State::Invalid) {
            EXPECT_EQ(read.size, c.size);
        }
        if (c.state == ProxyHeader::State::Done) {
            EXPECT_EQ(read.address, c.address);
            EXPECT_EQ(read.port, c.port);
        }
    }
}

// Gives each test a SQLite database of its own. The server is started by the tests themselves,
// since the addresses it accepts headers from are given on its command line.
class ProxiedServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            testsupport::makeDatabase(testsupport::engineNamed("SQLite"), {}, {}, m_db));
    }

    // Encodes a request as raw bytes, so that a test can send it behind a header in one write, or
    // with no header at all.
    QByteArray request(int id, const QString& method, const QStringList& params) const {
        return protocol::encodeRequest({id, servertest::kModule + method, params, {}});
    }

    testsupport::EngineDatabase m_db;
};

TEST_F(ProxiedServer, TakesTheClientFromTheHeaderOfAGivenBalancerOnly) {
    ServerProcess server;
    ASSERT_TRUE(server.start(m_db.serverArguments({QStringLiteral("--proxy-from"),
                                                   QStringLiteral("192.0.2.1, 127.0.0.1")}),
                             m_db.serverEnvironment()))
        << server.errors().toStdString();

    // Through the balancer: its header, then the requests in the same packet.
    RawClient proxied;
    ASSERT_TRUE(proxied.connectTo(server.port()));
    proxied.send(header(0x21, 0x11, QHostAddress(QStringLiteral("203.0.113.7")), 4242) +
                 request(1, QStringLiteral("InsFiliServLista"),
                         {QStringLiteral("0001_"), QStringLiteral("T"), QStringLiteral("DEMO"),
                          QStringLiteral("0000000001")}));
    const auto made = proxied.readLine();
    ASSERT_TRUE(made);
    const QString number = QJsonDocument::fromJson(*made)["result"]["value"].toString();
    ASSERT_FALSE(number.isEmpty()) << made->toStdString();
    // Sent without a header: the one at the start holds for the whole connection, and the log line
    // checked below must name the same client for this call.
    proxied.send(request(2, QStringLiteral("ProDelLista"), {number}));
    ASSERT_TRUE(proxied.readLine());

    // The balancer's own health check names no client.
    RawClient check;
    ASSERT_TRUE(check.connectTo(server.port()));
    // The port is noted while the socket is connected, because it is needed to find this
    // connection in the log after the server has stopped.
    const quint16 checkPort = check.localPort();
    check.send(header(0x20, 0x00, {}, 0));
    const auto groups = check.call(QStringLiteral("GetGrupFili"), {});
    ASSERT_TRUE(groups);
    EXPECT_FALSE(groups->isError);

    // From a balancer's address, a connection without the header is not served.
    RawClient bare;
    ASSERT_TRUE(bare.connectTo(server.port()));
    const quint16 barePort = bare.localPort();
    bare.send(request(3, QStringLiteral("GetGrupFili"), {}));
    EXPECT_FALSE(bare.readLine(5000));
    // Tells a refused connection from a server that merely stayed silent for the 5 seconds.
    EXPECT_TRUE(bare.closedByServer());

    // The log is read after the server has ended, so that the lines of all three connections are
    // in it. The exit code 0 shows that it stopped in an orderly way.
    EXPECT_EQ(server.stop(), 0);
    const QString log = server.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("203.0.113.7:4242 ") + servertest::kModule +
                             QStringLiteral("InsFiliServLista")))
        << log.toStdString();
    // The address from the header must reach the store's own message too, not just the line about
    // the call.
    EXPECT_TRUE(log.contains(QStringLiteral("deleted selection list %1 of operator 'DEMO' for "
                                            "203.0.113.7:4242")
                                 .arg(number)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("127.0.0.1:%1 ").arg(checkPort) + servertest::kModule +
                             QStringLiteral("GetGrupFili")))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("127.0.0.1:%1 - no PROXY protocol v2 header").arg(barePort)))
        << log.toStdString();
}

TEST_F(ProxiedServer, AHeaderFromAnyOtherAddressIsNotBelieved) {
    ServerProcess server;
    ASSERT_TRUE(server.start(
        m_db.serverArguments({QStringLiteral("--proxy-from"), QStringLiteral("192.0.2.1")}),
        m_db.serverEnvironment()));
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    // The header's bytes make garbage of the request line they lead; a later line is answered.
    client.send(header(0x21, 0x11, QHostAddress(QStringLiteral("203.0.113.7")), 4242) +
                request(1, QStringLiteral("GetGrupFili"), {}) +
                request(9, QStringLiteral("GetGrupFili"), {}));
    QList<QJsonObject> answers;
    // The signature contains newlines, so the garbage can fall into several lines and the number
    // of error answers is not fixed. Reading goes on until the answer to request 9; a missing line
    // ends the test instead of looping for ever.
    while (answers.isEmpty() || answers.constLast()[QStringLiteral("id")].toInt() != 9) {
        const auto line = client.readLine();
        ASSERT_TRUE(line);
        answers << QJsonDocument::fromJson(*line).object();
    }
    // Everything before the last answer must be an error, and none may carry id 1: the request
    // glued to the header was not answered as a call.
    for (const QJsonObject& answer : answers.mid(0, answers.size() - 1)) {
        EXPECT_TRUE(answer.contains(QStringLiteral("error")));
        EXPECT_NE(answer[QStringLiteral("id")].toInt(), 1);
    }
    EXPECT_EQ(server.stop(), 0);
    // The address claimed in the header must appear nowhere in the log, not even in a message
    // about the garbage.
    EXPECT_FALSE(server.errors().contains(QStringLiteral("203.0.113.7")))
        << server.errors().toStdString();
}

}  // namespace
