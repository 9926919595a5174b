#pragma once

// The HTTP side: routes, sign-in, sessions, CSRF, tokens, the trusted header, health and
// metrics. Runs on the thread that made it; the database is reached only from there.

#include "accountstore.h"
#include "metrics.h"
#include "reportqueue.h"
#include "screenapi.h"
#include "weboptions.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>

#include <functional>
#include <optional>

class QElapsedTimer;
class QJsonObject;
class QHttpServerRequest;
class QTcpSocket;

namespace web {

struct Reply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Who is asking, once the request has been authenticated.
struct Caller {
    enum class Way { Session, Token };
    QString operatorCode;
    Way way = Way::Session;
    QByteArray csrf;   // the session's; empty for a token
    QByteArray owner;  // whose report runs these are: the session's cookie hash, or the token's
};

class WebService : public QAbstractHttpServer {
    Q_OBJECT
public:
    WebService(WebOptions options, AccountStore& accounts, std::function<bool()> databaseAlive,
               QObject* parent = nullptr);

    Metrics& metrics() { return m_metrics; }
    // Serves HTTPS with `configuration`: before listen(), and again for the connections that come
    // next (a renewed certificate).
    void setTlsConfiguration(const QSslConfiguration& configuration);
    // Where report files come from; none: the report endpoint answers 503.
    void setReports(ReportQueue* reports) { m_reports = reports; }
    // What answers the screen's actions (POST /api/tela); none: 503.
    using Screen = std::function<ScreenAnswer(const QJsonObject& request)>;
    void setScreen(Screen screen) { m_screen = std::move(screen); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // Writes `reply` with the headers every answer carries, and counts it.
    void answer(QHttpServerResponder& responder, Reply reply, const QByteArray& route,
                const QByteArray& method, const QElapsedTimer& timer);
    // The report file of the choice in the query: answered when the run ends (false: answered
    // at once, in `reply`).
    bool report(const QHttpServerRequest& request, QTcpSocket* socket, Reply* reply);
    // /api/execucoes: a run started, followed (an answer held until it changes), a preview's
    // pages, the file, the end of a run. False: answered at once, in `reply`.
    bool runs(const QHttpServerRequest& request, QTcpSocket* socket, Reply* reply);
    // Answers `request` once run `id` has changed past `version` (or ended), or after a while;
    // the client gone first ends the run when `endsWithClient`.
    void follow(const QHttpServerRequest& request, QTcpSocket* socket, quint64 id, quint64 version,
                bool endsWithClient);
    // POST /api/execucoes: the choice checked by the screen's rules, the run queued.
    Reply startRun(const QHttpServerRequest& request, const Caller& caller);
    // A preview's page `number` ("3" for its text, "3.png" for its picture).
    Reply page(const QHttpServerRequest& request, quint64 id, QString number);
    QJsonObject runJson(quint64 id) const;
    void endRunsOf(const QByteArray& owner);
    Reply dispatch(const QHttpServerRequest& request, QByteArray* route);
    // The shape of every authenticated route: the caller (or the refusal), a change's CSRF and
    // origin check, then `work`; a session made on the way adds its cookie to the answer.
    Reply asCaller(const QHttpServerRequest& request,
                   const std::function<Reply(const Caller&)>& work);
    Reply asset(const QString& name) const;
    Reply health();
    Reply sessionGet(const QHttpServerRequest& request);
    Reply signIn(const QHttpServerRequest& request);
    Reply signOut(const QHttpServerRequest& request);
    Reply tokens(const QHttpServerRequest& request, const QString& id);
    Reply definitions(const QHttpServerRequest& request);
    Reply screen(const QHttpServerRequest& request);

    // The caller of `request`, or the refusal to answer with. A session made on the way (the
    // trusted header) adds its cookie to `issued`.
    std::optional<Caller> authenticate(const QHttpServerRequest& request, Reply* refusal,
                                       QList<QPair<QByteArray, QByteArray>>* issued);
    // A change (POST, PUT, PATCH, DELETE) made with the session's cookie must carry the
    // session's CSRF token and come from this site.
    bool changeAllowed(const QHttpServerRequest& request, const Caller& caller,
                       Reply* refusal) const;
    bool sameSite(const QHttpServerRequest& request) const;
    QHostAddress clientAddress(const QHttpServerRequest& request) const;
    bool fromTrustedProxy(const QHttpServerRequest& request) const;
    QByteArray sessionCookie(const QByteArray& value, qint64 maxAge) const;

    WebOptions m_options;
    AccountStore& m_accounts;
    std::function<bool()> m_databaseAlive;
    Metrics m_metrics;
    bool m_tls = false;
    ReportQueue* m_reports = nullptr;
    QHash<quint64, int> m_followers;  // requests held open on each run
    Screen m_screen;
};

// The value of header `name` (case-blind), empty when absent.
QByteArray headerOf(const QHttpServerRequest& request, const QByteArray& name);

// The name of the session cookie: "__Host-" keeps it to this host, path "/" and HTTPS.
inline constexpr const char* kSessionCookie = "__Host-pla90100";

}  // namespace web
