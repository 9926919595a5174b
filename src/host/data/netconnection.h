#pragma once

#include "pla90100data_export.h"

#include "host/data/connector.h"
#include "host/data/errors.h"

#include <QJsonValue>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// The link's log ("pla90100.link"): every failed call with its method, server and reason, and
// answers the caller let pass although they were odd. Where it goes is the host's choice (Qt's
// message handler; stderr by default).
// (What Q_DECLARE_LOGGING_CATEGORY declares, with the export.)
PLA90100DATA_EXPORT const QLoggingCategory& lcLink();

// One positional text argument of a remote call. By reference, the variable gets the text the
// server hands back for it once the call has succeeded.
class PLA90100DATA_EXPORT RemoteArg {
public:
    static RemoteArg byVal(const QString& text) { return {text, nullptr}; }
    static RemoteArg byRef(QString& variable) { return {variable, &variable}; }

    const QString& text() const { return m_text; }
    QString* target() const { return m_target; }

private:
    RemoteArg(QString text, QString* target) : m_text(std::move(text)), m_target(target) {}
    QString m_text;
    QString* m_target;
};

// A failed remote call or connect. The message says in the user's words what could not be done
// and why, and names the server; the method is kept here and in the link's log.
class PLA90100DATA_EXPORT RemoteCallError : public RemoteError {
public:
    RemoteCallError(const QString& message, int code, QString method, QString server)
        : RemoteError(message, code), m_method(std::move(method)), m_server(std::move(server)) {}
    const QString& method() const { return m_method; }  // empty for a connect
    const QString& server() const { return m_server; }  // "host:port"

private:
    QString m_method;
    QString m_server;
};

// What a remote method returned: a data packet read straight from the answer, or any other value.
struct RemoteValue {
    QJsonValue value;
    std::optional<protocol::DataPacket> packet;  // when set, `value` is undefined
};

// A connection to a module of the application server. It connects on demand: a call made while
// disconnected connects first, so a screen shown again after a close works. BeforeConnect runs
// before every connect (the place to set host and port). Calls block, bounded by the connect and
// call timeouts of the settings ([Link] ConnectTimeoutMs, CallTimeoutMs).
class PLA90100DATA_EXPORT TNetConnection : public QObject {
    Q_OBJECT
public:
    explicit TNetConnection(QObject* parent = nullptr);
    ~TNetConnection() override;

    // The remote module named in every request, e.g. "Pla90100.rdmRelListPraEquiSubsAut".
    QString ServerName;
    // When false, a failed setConnected(true) leaves the connection closed without a word; the
    // next call tries again and reports the failure.
    bool ThrowException = true;
    std::function<void(QObject*)> BeforeConnect;

    void setHost(const QString& host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    QString host() const { return m_host; }
    int port() const { return m_port; }

    void setConnected(bool connected);
    bool Connected() const;

    // Calls a method of the module and returns its value (a data packet, text or null). Throws
    // RemoteCallError on any failure; by-reference variables change only on success. `failed`
    // says in the user's words what could not be done ("Os agrupamentos de filiais não puderam
    // ser carregados"); a failure's message is that, the server and the reason. Without it the
    // message names the method.
    QJsonValue call(const QString& method, std::initializer_list<RemoteArg> args,
                    const QString& failed = {});
    // The same, a data packet kept as the answer's reader decoded it (no JSON value is built).
    RemoteValue invoke(const QString& method, std::initializer_list<RemoteArg> args,
                       const QString& failed = {});

    // 0 or less: the value of the settings.
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setCallTimeoutMs(int ms) { m_callTimeoutMs = ms; }
    int connectTimeoutMs() const;
    int callTimeoutMs() const;

    // The longest answer taken (protocol::MaxAnswerBytes unless set; 0 or less: that).
    void setMaxAnswerBytes(qsizetype bytes) { m_maxAnswerBytes = bytes; }

    // The transport this connection makes at each connect; empty: the default one.
    void setConnectorFactory(ConnectorFactory factory) { m_factory = std::move(factory); }
    // The transport of every connection without a factory of its own; empty: a TCP socket.
    static void setDefaultConnectorFactory(ConnectorFactory factory);

private:
    QString serverText() const;
    // Connects (running BeforeConnect); throws RemoteCallError for `method` on failure.
    void connectNow(const QString& method, const QString& failed);
    // The failure of `method`, logged with it; `failed` as for call().
    RemoteCallError failure(const QString& method, const QString& failed, const QString& reason,
                            int code) const;

    QString m_host;
    int m_port = 0;
    int m_connectTimeoutMs = 0;
    int m_callTimeoutMs = 0;
    qsizetype m_maxAnswerBytes = 0;
    qint64 m_lastId = 0;  // never reused, so a late answer cannot match a newer request
    ConnectorFactory m_factory;
    std::unique_ptr<Connector> m_connector;
};
