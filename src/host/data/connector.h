#pragma once

#include "pla90100data_export.h"

#include "protocol/jsonrpc.h"

#include <QString>

#include <functional>
#include <memory>

// The transport under TNetConnection: one blocking request/answer exchange at a time.
// Every failure is thrown as RemoteError whose message is a short reason in lower case
// ("the connection was refused"); TNetConnection adds the method and the server to it.
class PLA90100DATA_EXPORT Connector {
public:
    virtual ~Connector() = default;

    virtual void open(const QString& host, int port, int connectTimeoutMs) = 0;
    virtual void close() = 0;
    // False once closed, by us or by the peer; may look at the transport to notice the peer's
    // close.
    virtual bool isOpen() = 0;
    // Sends the request and returns the answer carrying its id; answers to other ids are skipped.
    virtual protocol::Answer call(const protocol::Request& request, int callTimeoutMs) = 0;
    // True when a secret may go over the open link: inside TLS, or to this machine.
    virtual bool isPrivate() { return true; }

    // The longest answer line taken; a longer one is a failure, never cut.
    void setAnswerLimit(qsizetype bytes) { m_answerLimit = bytes; }
    qsizetype answerLimit() const { return m_answerLimit; }

private:
    qsizetype m_answerLimit = protocol::MaxAnswerBytes;
};

// How the socket connector protects the link ([Link] Tls and CaFile).
struct LinkSecurity {
    bool tls = false;
    QString caFile;  // PEM authorities; empty = the system's trust store
};

using ConnectorFactory = std::function<std::unique_ptr<Connector>()>;

// JSON-RPC lines over a QSslSocket (plain TCP unless `security.tls`), with blocking waits; with
// TLS the server's certificate and host name are verified.
PLA90100DATA_EXPORT std::unique_ptr<Connector> makeSocketConnector(const LinkSecurity& security);
