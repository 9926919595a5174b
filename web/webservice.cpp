/*
 * Answers the web front end's HTTP requests, from static assets and sign-in to API tokens and
 * report runs. handleRequest passes report and run paths to report and runs, which may keep the
 * socket and answer when the queue signals a change; other paths go through dispatch and are
 * answered at once. Replies end in answer, which adds the common headers and records the metrics.
 * authenticate finds the caller from a token, a trusted front's header or the session cookie, and
 * changeAllowed then guards changes made by a session. Runs are tied to an owner key, so that
 * ending a session can cancel its runs.
 */
#include "webservice.h"

#include "secrets.h"

#include "host/data/env.h"
#include "host/report/reportdefinition.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace web {

namespace {

const QString kNeedSignIn = QStringLiteral("Entre com o seu operador e a sua senha.");
const QString kWrongPassword = QStringLiteral("Operador ou senha incorretos.");
const QString kTooMany =
    QStringLiteral("Muitas tentativas de entrada sem sucesso. Tente de novo em alguns minutos.");
const QString kForged = QStringLiteral(
    "Pedido recusado: não veio desta página (proteção contra falsificação de pedidos).");
const QString kBadToken = QStringLiteral(
    "O token de API não vale: é desconhecido, foi revogado ou o seu operador foi desativado.");
const QString kInternal = QStringLiteral("Erro interno do serviço; tente de novo.");

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// The braces fill Reply in its field order: status, content type, body, extra headers.
// Content-Type and Content-Length are not put among the extra headers, because answer writes both
// from the other fields.
Reply json(int status, const QJsonObject& object) {
    return {status,
            "application/json; charset=utf-8",
            QJsonDocument(object).toJson(QJsonDocument::Compact),
            {}};
}

// The text goes under `erro`, the same key that runJson uses for a run that failed.
Reply refusal(int status, const QString& message) {
    return json(status, {{QStringLiteral("erro"), message}});
}

// What a session's answer says: who, its CSRF token, how it came, and in single-branch mode the
// user's branch (the page then disables the group and branch controls, as the screen does).
QJsonObject sessionOf(const QString& code, const QByteArray& csrf, Caller::Way way) {
    // For a token caller `csrf` is empty, since authenticate gives it none and changeAllowed does
    // not ask it for one.
    QJsonObject body{{QStringLiteral("operador"), code},
                     {QStringLiteral("csrf"), QString::fromLatin1(csrf)},
                     {QStringLiteral("via"), way == Caller::Way::Token ? QStringLiteral("token")
                                                                       : QStringLiteral("sessao")}};
    if (ModuFili()) {
        body.insert(QStringLiteral("filialUnica"), FiliProc());
    }
    return body;
}

// `allowed` becomes the Allow header that goes with a 405, so it has to list the methods the
// calling route really handles.
Reply methodNotAllowed(const QByteArray& allowed) {
    Reply reply = refusal(405, QStringLiteral("Método não permitido neste endereço."));
    reply.headers.emplaceBack("Allow", allowed);
    return reply;
}

// The name is used as a metrics label. Unlisted methods share "OTHER", so a client that invents
// methods cannot add new label values.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        default:
            return "OTHER";
    }
}

// Decides which requests changeAllowed checks. A handler that changes something under a method not
// listed here would skip the forgery check for sessions.
bool isChange(QHttpServerRequest::Method method) {
    return method == QHttpServerRequest::Method::Post ||
           method == QHttpServerRequest::Method::Put ||
           method == QHttpServerRequest::Method::Patch ||
           method == QHttpServerRequest::Method::Delete;
}

// A socket that listens on IPv6 may report an IPv4 client in the IPv4-mapped IPv6 form. Turning it
// back into IPv4 lets one client compare equal to its entry in the proxy list and keep a single
// failure count, whichever form it arrives in.
QHostAddress plain(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

// Looks through each Cookie header and its `;` parts, and returns the first value found. The test
// includes the `=`, so a cookie whose name merely begins with `name` does not match, and a value
// may itself contain `=`. A missing cookie and an empty one both give an empty result.
QByteArray cookieOf(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& part : value.split(';')) {
            const QByteArray item = part.trimmed();
            if (item.startsWith(name + '=')) {
                return item.mid(name.size() + 1);
            }
        }
    }
    return {};
}

// A session's runs are known by its cookie's digest, as the database knows the session.
QByteArray ownerOf(const QByteArray& cookie) {
    // The queue is given this value at submit, so endRunsOf and the owner check in runs need the
    // same digest; the raw cookie would match no run.
    return digestOf(cookie).toLatin1();
}

// A report file, offered for saving under the report's name.
Reply fileReply(const QString& format, QByteArray bytes) {
    Reply reply{200, mimeTypeOfFormat(format), std::move(bytes), {}};
    reply.headers.emplaceBack("Content-Disposition", "attachment; filename=\"pratos-equivalentes." +
                                                         format.toLatin1() + '"');
    return reply;
}

// Matches by ending, case-sensitively. answer sends `nosniff`, so browsers hold to the type given
// here: a new kind of script or style file needs an entry, or it goes out as
// application/octet-stream and is not applied.
QByteArray mimeTypeOf(const QString& name) {
    static const QList<QPair<QString, QByteArray>> kTypes{
        {QStringLiteral(".html"), "text/html; charset=utf-8"},
        {QStringLiteral(".css"), "text/css; charset=utf-8"},
        {QStringLiteral(".js"), "text/javascript; charset=utf-8"},
        {QStringLiteral(".svg"), "image/svg+xml"},
        {QStringLiteral(".png"), "image/png"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (name.endsWith(ending)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

// Names are compared without regard to case, and only the first header of that name is seen. An
// absent header and an empty one look the same to the callers, which test with isEmpty.
QByteArray headerOf(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value.trimmed();
        }
    }
    return {};
}

// The report queue and the screen handler are not passed in here. While they are unset, the report
// and run routes and /api/tela answer 503, and the other routes work as usual.
WebService::WebService(WebOptions options, AccountStore& accounts,
                       std::function<bool()> databaseAlive, QObject* parent)
    : QAbstractHttpServer(parent),
      m_options(std::move(options)),
      m_accounts(accounts),
      m_databaseAlive(std::move(databaseAlive)) {}

// Servers that are already listening are updated one by one, so a configuration can be changed
// without opening the ports again. Plain TCP servers fail the cast and stay as they are. Setting
// m_tls makes answer send Strict-Transport-Security from then on.
void WebService::setTlsConfiguration(const QSslConfiguration& configuration) {
    sslSetup(configuration);
    for (QTcpServer* listening : servers()) {
        if (auto* secure = qobject_cast<QSslServer*>(listening)) {
            secure->setSslConfiguration(configuration);
        }
    }
    m_tls = true;
}

// Returns true on every path, which tells the HTTP server that the request is taken care of. An
// exception derived from std::exception becomes a 500 with a general text, while its own words go
// only to the log.
bool WebService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QElapsedTimer timer;
    timer.start();
    // The route is a label from a small fixed set and not the path itself. Unknown paths stay
    // under "other", so they cannot make the metrics grow, and answer also picks the cache rule by
    // it.
    QByteArray route = "other";
    Reply reply;
    try {
        const QString path = request.url().path();
        if (path == QStringLiteral("/api/relatorio")) {
            route = "/api/relatorio";
            // True means that report has taken the socket with a responder of its own and will
            // answer later. Going on would make a second responder and answer the same request
            // twice. False means that `reply` is filled and is sent below; runs follows the same
            // rule.
            if (report(request, socket, &reply)) {
                return true;
            }
        } else if (path == QStringLiteral("/api/execucoes") ||
                   path.startsWith(QStringLiteral("/api/execucoes/"))) {
            route = "/api/execucoes";
            if (runs(request, socket, &reply)) {
                return true;
            }
        } else {
            reply = dispatch(request, &route);
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << route << "failed:" << error.what();
        reply = refusal(500, kInternal);
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    answer(responder, std::move(reply), route, methodName(request.method()), timer);
    return true;
}

// The one place where a Reply is written out, for immediate and delayed answers alike. The order
// is fixed by HTTP: status line, then headers, then body. Because the common headers are added
// here, a handler must not add them again, or they would be sent twice.
void WebService::answer(QHttpServerResponder& responder, Reply reply, const QByteArray& route,
                        const QByteArray& method, const QElapsedTimer& timer) {
    reply.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    reply.headers.emplaceBack("Referrer-Policy", "no-referrer");
    reply.headers.emplaceBack("X-Frame-Options", "DENY");
    reply.headers.emplaceBack(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
        "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    // "no-cache" lets the browser keep the page and its assets but makes it ask again before using
    // them, so a new build shows up. Other answers may hold session data or reports and are not to
    // be stored at all.
    reply.headers.emplaceBack("Cache-Control",
                              route == "/assets" || route == "/" ? "no-cache" : "no-store");
    if (m_tls) {
        // 31536000 seconds are 365 days of 86400 seconds. The header is sent only once this
        // service has a TLS configuration.
        reply.headers.emplaceBack("Strict-Transport-Security", "max-age=31536000");
    }
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers) {
        responder.writeHeader(name, value);
    }
    if (!reply.contentType.isEmpty()) {
        responder.writeHeader("Content-Type", reply.contentType);
    }
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    // `timer` was started when the request came in, so for a report or a followed run the time
    // recorded includes the wait. Nanoseconds divided by 1e9 give seconds.
    m_metrics.recordRequest(route, method, reply.status,
                            static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

namespace {

QString stateName(RunView::State state) {
    // There is no default case, so the compiler can warn when a new state is added without a name.
    // Cancelled leaves the switch and takes the final return.
    switch (state) {
        case RunView::State::Waiting:
            return QStringLiteral("fila");
        case RunView::State::Running:
            return QStringLiteral("executando");
        case RunView::State::Done:
            return QStringLiteral("pronto");
        case RunView::State::Failed:
            return QStringLiteral("falhou");
        case RunView::State::Cancelled:
            break;
    }
    return QStringLiteral("cancelado");
}

// How long a followed run's answer is held when nothing changes.
constexpr int kFollowMs = 25000;

}  // namespace

// A run the queue no longer knows is told as `cancelado`, so a follower whose run vanished gets an
// ordinary final state and not an error. `id` and `versao` are 64-bit and go as strings, because a
// JSON number read as a double is exact only up to 2^53.
QJsonObject WebService::runJson(quint64 id) const {
    const auto view = m_reports->view(id);
    if (!view) {
        return {{QStringLiteral("id"), QString::number(id)},
                {QStringLiteral("estado"), QStringLiteral("cancelado")}};
    }
    QJsonObject body{{QStringLiteral("id"), QString::number(id)},
                     {QStringLiteral("estado"), stateName(view->state)},
                     {QStringLiteral("posicao"), view->position},
                     {QStringLiteral("linhas"), view->rows},
                     {QStringLiteral("paginas"), view->pages},
                     {QStringLiteral("completo"), view->complete},
                     {QStringLiteral("versao"), QString::number(view->version)},
                     {QStringLiteral("tipo"), m_reports->kindOf(id) == RunKind::Preview
                                                  ? QStringLiteral("previa")
                                                  : QStringLiteral("arquivo")},
                     {QStringLiteral("formato"), m_reports->formatOf(id)},
                     {QStringLiteral("seguidores"), m_followers.value(id)}};
    if (!view->message.isEmpty()) {
        body.insert(QStringLiteral("erro"),
                    QStringLiteral("O relatório não pôde ser gerado: %1").arg(view->message));
    }
    return body;
}

// Gives the whole report in one request: it submits a File run and holds the connection until the
// run ends. False means that `reply` holds a refusal to send now; true means that the waiter set
// up here will answer.
bool WebService::report(const QHttpServerRequest& request, QTcpSocket* socket, Reply* reply) {
    if (request.method() != QHttpServerRequest::Method::Get) {
        *reply = methodNotAllowed("GET");
        return false;
    }
    QList<QPair<QByteArray, QByteArray>> issued;
    const auto caller = authenticate(request, reply, &issued);
    if (!caller) {
        return false;
    }
    if (m_reports == nullptr) {
        *reply = refusal(503, QStringLiteral("Este serviço não gera relatórios."));
        return false;
    }
    QString why;
    const auto choice = choiceFromQuery(request.query(), &why);
    if (!choice) {
        *reply = refusal(400, why);
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    RunRefused refused;
    std::optional<quint64> submitted;
    try {
        submitted = m_reports->submit(*choice, RunKind::File, caller->operatorCode, caller->owner,
                                      &refused);
    } catch (const std::exception& error) {
        *reply = refusal(502, QString::fromUtf8(error.what()));
        return false;
    }
    // No id and no exception means that the queue turned the run down, and `refused` then holds
    // the status and body to send.
    if (!submitted) {
        *reply = json(refused.status, refused.body);
        reply->headers.append(issued);
        return false;
    }
    const quint64 id = *submitted;
    // Shared, because the lambda below is copied into the signal connection and a responder can
    // only be moved. The copies must also write through the same one.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QString format = choice->format;
    const QByteArray method = methodName(request.method());
    // Lives until the answer is written or the client is gone.
    auto* waiter = new QObject(this);
    // Shared by the copies of `finish` and by the disconnect handler. A bool captured by value
    // would leave each copy with its own flag, and the request could be answered twice.
    auto answered = std::make_shared<bool>(false);
    const auto finish = [this, id, waiter, answered, responder, format, method, timer, issued] {
        if (*answered) {
            return;
        }
        // Changes are also signalled while the run waits or makes progress; those leave the waiter
        // in place. A run that has vanished gives no view and goes on to the failure answer below,
        // logged with state -1.
        const auto view = m_reports->view(id);
        if (view &&
            (view->state == RunView::State::Waiting || view->state == RunView::State::Running)) {
            return;
        }
        *answered = true;
        // The waiter is the context object of the connection this code may be running from.
        // deleteLater puts its end off until control is back in the event loop; deleting it here
        // would pull the connection away under the running slot.
        waiter->deleteLater();
        Reply done;
        // The file decides the outcome, not the state: a run that ended without one is answered as
        // a failure, whatever its state says.
        if (const auto file = m_reports->takeFile(id)) {
            done = fileReply(format, *file);
        } else {
            const QString message = view ? view->message : QString();
            qWarning().noquote() << "report run" << id << "failed:" << message
                                 << (view ? static_cast<int>(view->state) : -1);
            done = refusal(500, QStringLiteral("O relatório não pôde ser gerado: %1").arg(message));
            m_reports->cancel(id);
        }
        // A cookie made while authenticating would otherwise be lost, since this answer is sent
        // long after report has returned.
        done.headers.append(issued);
        answer(*responder, std::move(done), "/api/relatorio", method, timer);
    };
    connect(m_reports, &ReportQueue::changed, waiter, [id, finish](quint64 changed) {
        if (changed == id) {
            finish();
        }
    });
    // A client gone ends its run (waiting or running) and gives its place up.
    connect(socket, &QTcpSocket::disconnected, waiter, [this, id, waiter, answered] {
        // Once the answer is written, a closing connection is the normal end and must not cancel
        // anything. Before that, setting the flag first also keeps `finish` from writing to the
        // closed socket if the cancel signals a change.
        if (!*answered) {
            *answered = true;
            waiter->deleteLater();
            m_reports->cancel(id);
        }
    });
    finish();  // a run may have ended already (a failure at its start)
    return true;
}

// Holds the request until the run changes, kFollowMs passes or the client leaves, so a page learns
// of progress without asking over and over. `version` is the last one the client has seen. After a
// timeout the client gets the unchanged state with its `versao` and can ask again with it.
void WebService::follow(const QHttpServerRequest& request, QTcpSocket* socket, quint64 id,
                        quint64 version, bool endsWithClient) {
    QElapsedTimer timer;
    timer.start();
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    auto* waiter = new QObject(this);
    auto answered = std::make_shared<bool>(false);
    ++m_followers[id];
    // Must run exactly once for the increment above. The `answered` flag sees to that, as both the
    // answer and the disconnect handler test it first. The entry is removed at zero so that ended
    // runs do not pile up in the map.
    const auto unfollow = [this, id] {
        if (--m_followers[id] <= 0) {
            m_followers.remove(id);
        }
    };
    const auto reply = [this, id, waiter, answered, responder, timer, unfollow] {
        if (*answered) {
            return;
        }
        *answered = true;
        // Runs before runJson, so `seguidores` does not count the follower being answered. With
        // two followers on a run, the first one answered is told 1 and the second 0, unless
        // another has joined meanwhile.
        unfollow();
        waiter->deleteLater();
        answer(*responder, json(200, runJson(id)), "/api/execucoes", "GET", timer);
    };
    connect(m_reports, &ReportQueue::changed, waiter, [id, reply](quint64 changed) {
        if (changed == id) {
            reply();
        }
    });
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(kFollowMs, waiter, reply);
    // A follower that leaves gives up its place in the count. The run itself is cancelled only
    // when `endsWithClient` is set, which runs does for session callers; a script that uses a
    // token may drop the connection and come back.
    connect(socket, &QTcpSocket::disconnected, waiter,
            [this, id, waiter, answered, endsWithClient, unfollow] {
                if (*answered) {
                    return;
                }
                *answered = true;
                unfollow();
                waiter->deleteLater();
                if (endsWithClient) {
                    qInfo().noquote() << "run" << id << "ended: its page is gone";
                    m_reports->cancel(id);
                }
            });
    // Answers at once when the client is already behind or the run can change no more. A client
    // that sends version 7 while the run is at 8 gets its answer here; at 7 it waits for the
    // signal. The signal is connected before this check, so a change has no gap to slip through.
    const auto view = m_reports->view(id);
    if (!view || view->version > version || view->state == RunView::State::Failed ||
        view->state == RunView::State::Cancelled) {
        reply();
    }
}

// The choice comes as a query string inside the JSON body, under `consulta`, so choiceFromQuery
// serves this route and /api/relatorio alike. A body that is not JSON reads as an empty object and
// thus as an empty query.
Reply WebService::startRun(const QHttpServerRequest& request, const Caller& caller) {
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    QString why;
    const auto choice =
        choiceFromQuery(QUrlQuery(body.value(QStringLiteral("consulta")).toString()), &why);
    if (!choice) {
        return refusal(400, why);
    }
    // Anything but `previa`, a missing `tipo` included, asks for a file.
    const RunKind kind = body.value(QStringLiteral("tipo")).toString() == QStringLiteral("previa")
                             ? RunKind::Preview
                             : RunKind::File;
    RunRefused refused;
    std::optional<quint64> id;
    try {
        id = m_reports->submit(*choice, kind, caller.operatorCode, caller.owner, &refused);
    } catch (const std::exception& error) {
        return refusal(502, QString::fromUtf8(error.what()));
    }
    // 201 carries the run's first state, including the `id` and `versao` the client needs to
    // follow it.
    return id ? json(201, runJson(*id)) : json(refused.status, refused.body);
}

// `number` counts from 1 and may end in ".png": "3.png" gives the picture of page index 2, and "3"
// the text of the same page. "0" and anything that is not a number get 404.
Reply WebService::page(const QHttpServerRequest& request, quint64 id, QString number) {
    const bool picture = number.endsWith(QStringLiteral(".png"));
    if (picture) {
        number.chop(4);
    }
    bool valid = false;
    const int index = number.toInt(&valid) - 1;
    if (!valid || index < 0) {
        return refusal(404, QStringLiteral("Endereço não encontrado."));
    }
    if (picture) {
        // A missing or unreadable `largura` converts to 0 and so becomes 200; 5000 becomes 2400.
        // The upper bound limits how large a picture one request can make the service draw.
        const int width = std::clamp(
            request.query().queryItemValue(QStringLiteral("largura")).toInt(), 200, 2400);
        const auto png = m_reports->pagePng(id, index, width);
        if (!png) {
            return refusal(404, QStringLiteral("Esta página ainda não existe."));
        }
        return {200, "image/png", *png, {}};
    }
    const auto lines = m_reports->pageText(id, index);
    if (!lines) {
        return refusal(404, QStringLiteral("Esta página ainda não existe."));
    }
    // The text comes together with the run's current state, so the page can refresh its page count
    // and progress from the same answer.
    QJsonObject body = runJson(id);
    body.insert(QStringLiteral("pagina"), index + 1);
    body.insert(QStringLiteral("texto"), QJsonArray::fromStringList(*lines));
    return json(200, body);
}

// Uses the same return rule as report: only a followed run returns true. The order of the checks
// matters: the caller is known first, then the forgery check runs, and only then is the run looked
// up or touched.
bool WebService::runs(const QHttpServerRequest& request, QTcpSocket* socket, Reply* reply) {
    QList<QPair<QByteArray, QByteArray>> issued;
    const auto caller = authenticate(request, reply, &issued);
    if (!caller) {
        return false;
    }
    // This route does not go through asCaller, so it has to make the forgery check itself. It
    // covers POST and DELETE below.
    if (!changeAllowed(request, *caller, reply)) {
        return false;
    }
    if (m_reports == nullptr) {
        *reply = refusal(503, QStringLiteral("Este serviço não gera relatórios."));
        return false;
    }
    // /api/execucoes, /api/execucoes/ID, /api/execucoes/ID/arquivo, /api/execucoes/ID/todas,
    // /api/execucoes/ID/paginas/N, /api/execucoes/ID/paginas/N.png
    const QStringList parts = request.url().path().mid(15).split(QLatin1Char('/'));
    const QHttpServerRequest::Method method = request.method();
    if (parts.value(0).isEmpty()) {
        *reply = method == QHttpServerRequest::Method::Post ? startRun(request, *caller)
                                                            : methodNotAllowed("POST");
        reply->headers.append(issued);
        return false;
    }
    bool numeric = false;
    const quint64 id = parts.value(0).toULongLong(&numeric);
    // Someone else's run gets the same 404 as one that does not exist, so the answer does not tell
    // whether an id is in use. Runs of another session of the same operator count as foreign too,
    // because the owner is the session and not the operator.
    if (!numeric || !m_reports->exists(id) || m_reports->ownerOf(id) != caller->owner) {
        *reply =
            refusal(404, QStringLiteral("Esta execução do relatório não existe (ou já terminou)."));
        return false;
    }
    const QString what = parts.value(1);
    if (what.isEmpty()) {
        if (method == QHttpServerRequest::Method::Delete) {
            m_reports->cancel(id);
            *reply = Reply{204, {}, {}, {}};
            return false;
        }
        if (method != QHttpServerRequest::Method::Get) {
            *reply = methodNotAllowed("GET, DELETE");
            return false;
        }
        const QUrlQuery query = request.query();
        // Without `versao` the state is given at once and nothing is tied to the connection. With
        // it the request is held by follow, where a value that is not a number counts as version
        // 0.
        if (!query.hasQueryItem(QStringLiteral("versao"))) {
            *reply = json(200, runJson(id));
            return false;
        }
        // A page that follows its run: closing it ends the run.
        follow(request, socket, id, query.queryItemValue(QStringLiteral("versao")).toULongLong(),
               caller->way == Caller::Way::Session);
        return true;
    }
    if (what == QStringLiteral("todas") && method == QHttpServerRequest::Method::Post) {
        m_reports->wantAllPages(id);
        *reply = Reply{204, {}, {}, {}};
        return false;
    }
    // From here on only GET is left. This comes before the name is looked at, so another method on
    // an unknown name gets 405 and not 404.
    if (method != QHttpServerRequest::Method::Get) {
        *reply = methodNotAllowed("GET");
        return false;
    }
    if (what == QStringLiteral("arquivo")) {
        // Read before the file is taken, so that naming the format does not depend on what the
        // queue keeps of the run afterwards.
        const QString format = m_reports->formatOf(id);
        const auto file = m_reports->takeFile(id);
        if (!file) {
            *reply = refusal(409, QStringLiteral("O arquivo ainda não está pronto."));
            return false;
        }
        *reply = fileReply(format, *file);
        return false;
    }
    // Exactly three parts: a longer path below a page falls through to the 404.
    if (what == QStringLiteral("paginas") && parts.size() == 3) {
        *reply = page(request, id, parts[2]);
        return false;
    }
    *reply = refusal(404, QStringLiteral("Endereço não encontrado."));
    return false;
}

// QAbstractHttpServer calls this for requests that handleRequest declines. As handleRequest
// returns true throughout, this only fills the interface's requirement and adds none of the
// headers of answer.
void WebService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(QHttpServerResponder::StatusCode::NotFound);
}

// Cancels all runs of one owner key. It does nothing when the service has no report queue or the
// key is empty, so callers need not test for the queue.
void WebService::endRunsOf(const QByteArray& owner) {
    if (m_reports != nullptr && !owner.isEmpty()) {
        m_reports->cancelOwnedBy(owner);
    }
}

// Sets `route` as soon as a path is recognised, so a 405 is also counted under its route. Assets,
// health and metrics are served without a caller; the handlers below them authenticate through
// asCaller, except signIn, which has no caller yet.
Reply WebService::dispatch(const QHttpServerRequest& request, QByteArray* route) {
    const QString path = request.url().path();
    const QHttpServerRequest::Method method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get;
    if (path == QStringLiteral("/") || path == QStringLiteral("/index.html")) {
        *route = "/";
        return get ? asset(QStringLiteral("index.html")) : methodNotAllowed("GET");
    }
    if (path.startsWith(QStringLiteral("/assets/"))) {
        *route = "/assets";
        // "/assets/" has 8 characters, so "/assets/app.js" asks for "app.js".
        return get ? asset(path.mid(8)) : methodNotAllowed("GET");
    }
    if (path == QStringLiteral("/health")) {
        *route = "/health";
        return get ? health() : methodNotAllowed("GET");
    }
    if (path == QStringLiteral("/metrics")) {
        *route = "/metrics";
        return get ? Reply{200, "text/plain; version=0.0.4; charset=utf-8", m_metrics.text(), {}}
                   : methodNotAllowed("GET");
    }
    if (path == QStringLiteral("/api/session")) {
        *route = "/api/session";
        switch (method) {
            case QHttpServerRequest::Method::Get:
                return sessionGet(request);
            case QHttpServerRequest::Method::Post:
                return signIn(request);
            case QHttpServerRequest::Method::Delete:
                return signOut(request);
            default:
                return methodNotAllowed("GET, POST, DELETE");
        }
    }
    if (path == QStringLiteral("/api/tela")) {
        *route = "/api/tela";
        return method == QHttpServerRequest::Method::Post ? screen(request)
                                                          : methodNotAllowed("POST");
    }
    if (path == QStringLiteral("/api/definicoes")) {
        *route = "/api/definicoes";
        return get ? definitions(request) : methodNotAllowed("GET");
    }
    if (path == QStringLiteral("/api/tokens") || path.startsWith(QStringLiteral("/api/tokens/"))) {
        *route = "/api/tokens";
        // "/api/tokens" has 11 characters, and mid(12) drops the following slash as well:
        // "/api/tokens/7" gives the id "7". With or without a final slash, the bare path gives an
        // empty id, the list itself.
        return tokens(request, path.mid(12));
    }
    return refusal(404, QStringLiteral("Endereço não encontrado."));
}

Reply WebService::asset(const QString& name) const {
    // Allows one name and one ending in lower case, with no slash, so a request cannot climb out
    // of the ":/web/" resource folder. A name with two dots, such as "app.min.js", does not match
    // and would get 404 even if it were in the resources.
    static const QRegularExpression kName(QStringLiteral("^[a-z0-9-]+\\.[a-z0-9]+$"));
    if (!kName.match(name).hasMatch()) {
        return refusal(404, QStringLiteral("Endereço não encontrado."));
    }
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return refusal(404, QStringLiteral("Endereço não encontrado."));
    }
    return {200, mimeTypeOf(name), file.readAll(), {}};
}

// A check that throws counts as a database that does not answer, so a monitor gets 503 and not the
// general 500. The cause goes to the log only.
Reply WebService::health() {
    bool alive = false;
    try {
        alive = m_databaseAlive();
    } catch (const std::exception& error) {
        qWarning().noquote() << "health: the database does not answer:" << error.what();
    }
    return alive ? json(200, {{QStringLiteral("estado"), QStringLiteral("ok")}})
                 : json(503, {{QStringLiteral("estado"),
                               QStringLiteral("o banco de dados não responde")}});
}

// The address under which failed sign-ins are counted. X-Forwarded-For is read only when the
// connection comes from a listed proxy, as any client can write that header. If its last entry is
// empty or does not parse, the address of the connection itself is used.
QHostAddress WebService::clientAddress(const QHttpServerRequest& request) const {
    if (fromTrustedProxy(request)) {
        const QByteArray forwarded = headerOf(request, "X-Forwarded-For");
        if (!forwarded.isEmpty()) {
            // The front appends the address it saw; what comes before is the client's word.
            const QHostAddress address(QString::fromLatin1(forwarded.split(',').last().trimmed()));
            if (!address.isNull()) {
                return plain(address);
            }
        }
    }
    return plain(request.remoteAddress());
}

bool WebService::fromTrustedProxy(const QHttpServerRequest& request) const {
    // Compares in plain form, so the entries of the list have to be in plain form too: an IPv4
    // proxy listed as a mapped IPv6 address would not match.
    return m_options.trustedProxies.contains(plain(request.remoteAddress()));
}

// Tells whether a browser request comes from the service's own page. Sec-Fetch-Site, where sent,
// must be "same-origin", or "none" for something the user opened directly. Then Origin, where
// sent, must name the same host and port as Host, so a front has to pass the browser's Host on
// unchanged.
bool WebService::sameSite(const QHttpServerRequest& request) const {
    const QByteArray fetchSite = headerOf(request, "Sec-Fetch-Site");
    if (!fetchSite.isEmpty() && fetchSite != "same-origin" && fetchSite != "none") {
        return false;
    }
    const QByteArray origin = headerOf(request, "Origin");
    if (origin.isEmpty()) {
        return true;  // not a browser's cross-site request: those carry an Origin
    }
    const QUrl url(QString::fromLatin1(origin));
    // A port that is not written gives -1, and only the host is then compared, as browsers leave
    // the default port out of both headers. An Origin of "null" yields an empty host and does not
    // match a filled Host.
    const QString authority =
        url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
    return authority.compare(QString::fromLatin1(headerOf(request, "Host")), Qt::CaseInsensitive) ==
           0;
}

// Also used to remove the cookie, with an empty value and a Max-Age of 0. The browser replaces a
// cookie only under the same name and path, so both uses have to share these attributes.
QByteArray WebService::sessionCookie(const QByteArray& value, qint64 maxAge) const {
    return QByteArray(kSessionCookie) + '=' + value +
           "; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=" + QByteArray::number(maxAge);
}

// On success it returns the caller and may add a Set-Cookie to `issued`, which has to be put on
// the reply or the browser never learns of its new session. On failure it fills `refused` and
// returns nothing. The sources are tried in order: Authorization, the trusted header, the session
// cookie.
std::optional<Caller> WebService::authenticate(const QHttpServerRequest& request, Reply* refused,
                                               QList<QPair<QByteArray, QByteArray>>* issued) {
    const QByteArray authorization = headerOf(request, "Authorization");
    // Once an Authorization header is present, it alone decides: a bad token gets 401 even if a
    // valid session cookie came along. A scheme other than "Bearer " is looked up as an empty
    // token.
    if (!authorization.isEmpty()) {
        const QByteArray token =
            authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
        if (const auto code = m_accounts.operatorOfToken(token)) {
            // The owner is built from the operator and not from the token, so all tokens of one
            // operator share their runs, apart from the runs of that operator's sessions.
            return Caller{*code, Caller::Way::Token, {}, "token:" + code->toUtf8()};
        }
        *refused = refusal(401, kBadToken);
        refused->headers.emplaceBack("WWW-Authenticate", "Bearer");
        return std::nullopt;
    }
    const QByteArray cookie = cookieOf(request, kSessionCookie);
    std::optional<Session> session = m_accounts.findSession(cookie, now(), m_options.sessions);
    if (!m_options.trustedHeader.isEmpty() && fromTrustedProxy(request)) {
        const QString named = QString::fromUtf8(headerOf(request, m_options.trustedHeader));
        if (!named.isEmpty()) {
            if (!m_accounts.isActive(named)) {
                *refused = refusal(
                    403, QStringLiteral("O operador %1 não está ativo neste serviço.").arg(named));
                return std::nullopt;
            }
            // The front names the operator on each request, so a matching session is used again.
            // Without this, each request would open a new session and end the runs of the one
            // before.
            if (session && session->operatorCode == named) {
                return Caller{named, Caller::Way::Session, session->csrf, ownerOf(cookie)};
            }
            // The front says who it is: a session of the service's own keeps the CSRF check.
            if (session) {
                endRunsOf(ownerOf(cookie));
                // The cookie belongs to another operator than the one the front names now. Its
                // session and runs are ended before a new session is made, so that nothing of the
                // first operator passes to the second.
                m_accounts.deleteSession(cookie);
            }
            const NewSession made = m_accounts.createSession(named, now());
            issued->emplaceBack("Set-Cookie",
                                sessionCookie(made.cookie, m_options.sessions.absoluteSeconds));
            return Caller{named, Caller::Way::Session, made.session.csrf, ownerOf(made.cookie)};
        }
    }
    if (session) {
        return Caller{session->operatorCode, Caller::Way::Session, session->csrf, ownerOf(cookie)};
    }
    *refused = refusal(401, kNeedSignIn);
    // The cookie names no session that still holds. The empty replacement makes the browser drop
    // it, so it is not sent again with each request.
    if (!cookie.isEmpty()) {
        // An ended session's runs end with it.
        endRunsOf(ownerOf(cookie));
        refused->headers.emplaceBack("Set-Cookie", sessionCookie({}, 0));
    }
    return std::nullopt;
}

bool WebService::changeAllowed(const QHttpServerRequest& request, const Caller& caller,
                               Reply* refused) const {
    // A browser does not add a bearer token to a request by itself, so another site cannot make it
    // send one. The session cookie is sent by itself, hence the checks below.
    if (caller.way == Caller::Way::Token || !isChange(request.method())) {
        return true;
    }
    // Both proofs are needed: the request's origin and the session's CSRF token. The test for an
    // empty token keeps a session without one from being matched by a request that sends no
    // header.
    if (sameSite(request) && !caller.csrf.isEmpty() &&
        sameSecret(headerOf(request, "X-CSRF-Token"), caller.csrf)) {
        return true;
    }
    *refused = refusal(403, kForged);
    return false;
}

// Wraps the handlers that need a caller: `work` runs only after authentication and the forgery
// check have passed, and the cookies issued are added to its reply. It runs before this returns,
// so the handlers may capture `request` and other arguments by reference.
Reply WebService::asCaller(const QHttpServerRequest& request,
                           const std::function<Reply(const Caller&)>& work) {
    Reply refused;
    QList<QPair<QByteArray, QByteArray>> issued;
    const auto caller = authenticate(request, &refused, &issued);
    if (!caller || !changeAllowed(request, *caller, &refused)) {
        return refused;
    }
    Reply reply = work(*caller);
    reply.headers.append(issued);
    return reply;
}

// A page that was reloaded gets its CSRF token back from here, as it cannot read the HttpOnly
// cookie.
Reply WebService::sessionGet(const QHttpServerRequest& request) {
    return asCaller(request, [](const Caller& caller) {
        return json(200, sessionOf(caller.operatorCode, caller.csrf, caller.way));
    });
}

// Runs outside asCaller, because there is no session yet to take a CSRF token from; the checks of
// origin and content type stand in for it.
Reply WebService::signIn(const QHttpServerRequest& request) {
    // A form of another site cannot send JSON without asking first, and its Origin differs.
    if (!sameSite(request)) {
        return refusal(403, kForged);
    }
    if (!headerOf(request, "Content-Type").startsWith("application/json")) {
        return refusal(415, QStringLiteral("A entrada se pede em JSON."));
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    // The code is trimmed but the password is used exactly as typed. Broken JSON gives an empty
    // document and so an empty code, and gets the same 400 as a missing field.
    const QString code = document.object().value(QStringLiteral("operador")).toString().trimmed();
    const QByteArray password =
        document.object().value(QStringLiteral("senha")).toString().toUtf8();
    if (parseError.error != QJsonParseError::NoError || code.isEmpty() || password.isEmpty()) {
        return refusal(400, QStringLiteral("Informe o operador e a senha."));
    }
    const qint64 at = now();
    const qint64 since = at - m_options.signIn.windowSeconds;
    // The prefixes keep the two kinds of key apart, so an operator code that looks like an address
    // cannot share its count.
    const QString accountKey = QStringLiteral("conta:") + code;
    const QString addressKey = QStringLiteral("endereco:") + clientAddress(request).toString();
    // Comes before the password check, so at the limit even the right password is refused. With
    // the default of 5 per account, the sixth try within 900 seconds gets 429. Refused tries are
    // not recorded, so they do not make the wait longer.
    if (m_accounts.failuresSince(addressKey, since) >= m_options.signIn.perAddress ||
        m_accounts.failuresSince(accountKey, since) >= m_options.signIn.perAccount) {
        Reply reply = refusal(429, kTooMany);
        // The whole window is the longest wait needed; older failures may drop out of it sooner.
        reply.headers.emplaceBack("Retry-After",
                                  QByteArray::number(m_options.signIn.windowSeconds));
        return reply;
    }
    if (!m_accounts.checkPassword(code, password)) {
        // Counts against both keys, also when no such operator exists, and the answer does not say
        // which of the two values was wrong.
        m_accounts.recordFailure({accountKey, addressKey}, at, m_options.signIn.windowSeconds);
        m_metrics.recordSignInFailure();
        return refusal(401, kWrongPassword);
    }
    // Only the account's count is cleared. If the address's count were cleared too, a client with
    // one good account could sign in now and then and go on guessing others without reaching the
    // address limit.
    m_accounts.clearFailures(accountKey);
    // A session cookie the browser still holds is replaced, never taken over.
    if (const QByteArray old = cookieOf(request, kSessionCookie); !old.isEmpty()) {
        endRunsOf(ownerOf(old));
        m_accounts.deleteSession(old);
    }
    const NewSession made = m_accounts.createSession(code, at);
    Reply reply = json(200, sessionOf(code, made.session.csrf, Caller::Way::Session));
    reply.headers.append(
        {"Set-Cookie", sessionCookie(made.cookie, m_options.sessions.absoluteSeconds)});
    return reply;
}

Reply WebService::signOut(const QHttpServerRequest& request) {
    return asCaller(request, [this, &request](const Caller& caller) {
        if (caller.way == Caller::Way::Token) {
            return refusal(400, QStringLiteral("Um token de API não tem sessão a encerrar."));
        }
        // Uses the owner that authenticate worked out, so the runs of this session end while the
        // operator's other sessions keep theirs.
        endRunsOf(caller.owner);
        m_accounts.deleteSession(cookieOf(request, kSessionCookie));
        Reply reply{204, {}, {}, {}};
        reply.headers.emplaceBack("Set-Cookie", sessionCookie({}, 0));
        return reply;
    });
}

Reply WebService::definitions(const QHttpServerRequest& request) {
    return asCaller(request, [](const Caller& /*caller*/) {
        // The screen's report code; the directory is the host's ([Reports] Directory).
        const ReportListing listing =
            listReportDefinitions(defaultReportDirectory(), QStringLiteral("Pla901"));
        QJsonArray list;
        for (const auto& definition : listing.definitions) {
            // Only the bare file name is sent, so the directories of the server stay out of the
            // answer.
            list.append(
                QJsonObject{{QStringLiteral("arquivo"), QFileInfo(definition->fileName).fileName()},
                            {QStringLiteral("titulo"), definition->title}});
        }
        // Definitions that could not be listed properly do not fail the request: their problems go
        // out beside the ones that were found.
        return json(200,
                    {{QStringLiteral("definicoes"), list},
                     {QStringLiteral("problemas"), QJsonArray::fromStringList(listing.problems)}});
    });
}

Reply WebService::screen(const QHttpServerRequest& request) {
    return asCaller(request, [this, &request](const Caller& /*caller*/) {
        if (!m_screen) {
            return refusal(503, QStringLiteral("Este serviço não atende a tela."));
        }
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
        // The handler takes an object, so valid JSON of another kind, such as a list, is refused
        // here as well.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return refusal(400, QStringLiteral("O pedido não traz um objeto JSON."));
        }
        ScreenAnswer answer;
        // Caught here so that the caller gets a 502 with the cause; further out, handleRequest
        // would turn it into the general 500.
        try {
            answer = m_screen(document.object());
        } catch (const std::exception& error) {
            // The application server or the database failed: its own words, as the screen
            // shows them.
            return refusal(502, QString::fromUtf8(error.what()));
        }
        return json(answer.status, answer.body);
    });
}

// An empty `id` means the operator's list of tokens (GET, POST), a filled one a single token
// (DELETE). Each call to the store carries the caller's operator code, so nobody lists or revokes
// another operator's tokens here.
Reply WebService::tokens(const QHttpServerRequest& request, const QString& id) {
    return asCaller(request, [this, &request, &id](const Caller& caller) {
        // A token cannot make or end tokens: a leaked one must not outlive its revocation.
        if (caller.way == Caller::Way::Token) {
            return refusal(403, QStringLiteral("Os tokens de API se gerem numa sessão do "
                                               "navegador ou com o comando pla90100-web token."));
        }
        const QHttpServerRequest::Method method = request.method();
        if (id.isEmpty() && method == QHttpServerRequest::Method::Get) {
            QJsonArray list;
            for (const TokenInfo& token : m_accounts.tokensOf(caller.operatorCode)) {
                list.append(QJsonObject{
                    {QStringLiteral("id"), token.id},
                    {QStringLiteral("nome"), token.label},
                    {QStringLiteral("criado"),
                     QDateTime::fromSecsSinceEpoch(token.created, Qt::UTC).toString(Qt::ISODate)},
                    {QStringLiteral("revogado"), token.revoked}});
            }
            return json(200, {{QStringLiteral("tokens"), list}});
        }
        if (id.isEmpty() && method == QHttpServerRequest::Method::Post) {
            const QString name = QJsonDocument::fromJson(request.body())
                                     .object()
                                     .value(QStringLiteral("nome"))
                                     .toString()
                                     .trimmed();
            if (name.isEmpty()) {
                return refusal(400, QStringLiteral("Dê um nome ao token."));
            }
            const NewToken made = m_accounts.createToken(caller.operatorCode, name, now());
            // The token's text is given only in this answer. The list above shows its id, name,
            // date and state, so a client that loses the text has to make a new token.
            return json(201, {{QStringLiteral("id"), made.id},
                              {QStringLiteral("token"), QString::fromLatin1(made.text)}});
        }
        if (!id.isEmpty() && method == QHttpServerRequest::Method::Delete) {
            if (!m_accounts.revokeToken(caller.operatorCode, id)) {
                return refusal(404, QStringLiteral("Não há token %1 deste operador.").arg(id));
            }
            return Reply{204, {}, {}, {}};
        }
        // The Allow list depends on which of the two addresses was asked, as they take different
        // methods.
        return methodNotAllowed(id.isEmpty() ? "GET, POST" : "DELETE");
    });
}

}  // namespace web
