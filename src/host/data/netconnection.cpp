/*
 * Makes blocking calls to methods of an application server module, connecting whenever the link is
 * down. call() wraps invoke(), which checks the module name, connects through connectNow(), sends
 * the request and copies by-reference results back last. Connector and server errors are turned by
 * failure() into a logged RemoteCallError, so callers meet one error type for them. ServerName
 * must be set before a call; host and port may be left to BeforeConnect, which runs ahead of the
 * address check.
 */
#include "host/data/netconnection.h"

#include "host/data/env.h"

#include <QCoreApplication>

Q_LOGGING_CATEGORY(lcLink, "pla90100.link")

namespace {

ConnectorFactory& defaultFactory() {
    static ConnectorFactory factory;
    return factory;
}

// A reason without a final full stop gets one: "timeout" becomes "timeout.".
QString sentence(const QString& reason) {
    return reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
}

}  // namespace

TNetConnection::TNetConnection(QObject* parent) : QObject(parent) {}

TNetConnection::~TNetConnection() = default;

void TNetConnection::setDefaultConnectorFactory(ConnectorFactory factory) {
    defaultFactory() = std::move(factory);
}

int TNetConnection::connectTimeoutMs() const {
    // Looked up at each use, so a changed environment counts from the next connect: 0 takes the
    // setting, 5000 stays 5000.
    return m_connectTimeoutMs > 0 ? m_connectTimeoutMs : hostEnvironment().connectTimeoutMs;
}

int TNetConnection::callTimeoutMs() const {
    return m_callTimeoutMs > 0 ? m_callTimeoutMs : hostEnvironment().callTimeoutMs;
}

QString TNetConnection::serverText() const {
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

bool TNetConnection::Connected() const {
    return m_connector && m_connector->isOpen();
}

void TNetConnection::setConnected(bool connected) {
    if (!connected) {
        if (m_connector) {
            m_connector->close();
            m_connector.reset();
        }
        return;
    }
    if (Connected()) {
        return;
    }
    // Empty texts pick the wording for an unreachable server. Only RemoteCallError can be
    // silenced; any other exception from BeforeConnect passes, whatever ThrowException says.
    try {
        connectNow({}, {});
    } catch (const RemoteCallError&) {
        if (ThrowException) {
            throw;
        }
    }
}

// Builds and logs the error but does not throw it, so each caller writes the throw itself.
RemoteCallError TNetConnection::failure(const QString& method, const QString& failed,
                                        const QString& reason, int code) const {
    const QString server = serverText();
    QString text;
    if (!failed.isEmpty()) {
        // The three-argument arg() replaces all places in one pass, so a %1 inside a reason stays
        // as text.
        text = QCoreApplication::translate("host", "%1 (servidor de aplicação em %2): %3")
                   .arg(failed, server, sentence(reason));
    } else if (method.isEmpty()) {
        text = QCoreApplication::translate(
                   "host", "O servidor de aplicação em %1 não pôde ser alcançado: %2")
                   .arg(server, sentence(reason));
    } else {
        text = QCoreApplication::translate("host",
                                           "O servidor de aplicação em %1 não pôde executar %2: %3")
                   .arg(server, method, sentence(reason));
    }
    qCWarning(lcLink).noquote() << QStringLiteral("%1 %2 em %3 falhou (código %4): %5")
                                       .arg(ServerName,
                                            method.isEmpty() ? QStringLiteral("conexão") : method,
                                            server)
                                       .arg(code)
                                       .arg(reason);
    return {text, code, method, server};
}

void TNetConnection::connectNow(const QString& method, const QString& failed) {
    // The old link goes first and the new one is stored only after open() succeeds, so any failure
    // on the way leaves the object disconnected and the next call tries again.
    m_connector.reset();
    // A handler's own failure goes to the caller unchanged.
    if (BeforeConnect) {
        BeforeConnect(this);
    }
    const ConnectorFactory& factory = m_factory ? m_factory : defaultFactory();
    std::unique_ptr<Connector> connector =
        factory ? factory()
                : makeSocketConnector({hostEnvironment().linkTls, hostEnvironment().linkCaFile});
    try {
        // BeforeConnect has had its chance to set the address by now; ports 1 to 65535 pass, and
        // the unset port 0 fails.
        if (m_host.isEmpty() || m_port <= 0 || m_port > 65535) {
            throw RemoteError(QCoreApplication::translate(
                "host", "nenhum endereço e porta válidos foram definidos"));
        }
        if (m_maxAnswerBytes > 0) {
            connector->setAnswerLimit(m_maxAnswerBytes);
        }
        connector->open(m_host, m_port, connectTimeoutMs());
    } catch (const RemoteError& e) {
        throw failure(method, failed, e.message(), e.code());
    }
    m_connector = std::move(connector);
}

QJsonValue TNetConnection::call(const QString& method, std::initializer_list<RemoteArg> args,
                                const QString& failed) {
    RemoteValue result = invoke(method, args, failed);
    // A set packet means value holds nothing, so the packet is tested first.
    return result.packet ? QJsonValue(protocol::toJson(*result.packet)) : result.value;
}

RemoteValue TNetConnection::invoke(const QString& methodName, std::initializer_list<RemoteArg> args,
                                   const QString& failedText) {
    // Owned: a failure's text must not point into the caller's image (a package's literal).
    const QString method(methodName.constData(), methodName.size());
    const QString failed(failedText.constData(), failedText.size());
    auto failure = [&](const QString& reason, int code) {
        return this->failure(method, failed, reason, code);
    };
    // Checked before connecting, so BeforeConnect is too late a place to set ServerName.
    if (ServerName.isEmpty()) {
        throw failure(QCoreApplication::translate("host", "nenhum módulo do servidor foi indicado"),
                      0);
    }
    // The server object is asked for anew at every call: reconnect whenever the link is down.
    if (!Connected()) {
        connectNow(method, failed);
    }
    protocol::Request request;
    request.id = ++m_lastId;
    request.method = ServerName + QLatin1Char('.') + method;
    for (const RemoteArg& arg : args) {
        request.params.append(arg.text());
    }
    request.secret = qEnvironmentVariable("PLA90100_SERVER_SECRET");
    // Tested before any of the request is sent, and the link stays open. With no secret set, the
    // channel need not be private.
    if (!request.secret.isEmpty() && !m_connector->isPrivate()) {
        throw failure(QCoreApplication::translate("host",
                                                  "o segredo compartilhado só segue por TLS ou "
                                                  "para esta máquina; ative [Link] Tls"),
                      0);
    }

    protocol::Answer answer;
    try {
        answer = m_connector->call(request, callTimeoutMs());
    } catch (const RemoteError& e) {
        throw failure(e.message(), e.code());
    }
    if (answer.isError) {
        throw failure(answer.errorMessage.isEmpty()
                          ? QCoreApplication::translate("host", "o servidor informou o erro %1")
                                .arg(answer.errorCode)
                          : answer.errorMessage,
                      answer.errorCode);
    }
    bool anyByRef = false;
    for (const RemoteArg& arg : args) {
        anyByRef = anyByRef || arg.target() != nullptr;
    }
    // Compared before any variable is written, so a mismatch leaves all of them untouched. Calls
    // with by-value arguments alone accept any count.
    if (anyByRef && answer.params.size() != static_cast<qsizetype>(args.size())) {
        throw failure(
            QCoreApplication::translate("host", "a resposta devolve %1 argumentos para %2")
                .arg(answer.params.size())
                .arg(args.size()),
            protocol::errc::InvalidParams);
    }
    qsizetype i = 0;
    for (const RemoteArg& arg : args) {
        if (arg.target() != nullptr) {
            *arg.target() = answer.params[i];
        }
        // Counts by-value arguments too, as answers are positional: with the second of three by
        // reference, it receives params[1].
        ++i;
    }
    return {std::move(answer.value), std::move(answer.packet)};
}
