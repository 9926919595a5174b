// The real pla90100-web over TLS on loopback, on every engine an application server runs on:
// operators kept by the command, sign-in, sessions shared by two processes, their timeouts, CSRF,
// the sign-in limits, API tokens and the trusted front's header.
#include "webprocess.h"

#include "support/engines.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testsupport::EngineDatabase;
using testsupport::TestEngine;
using webtest::HttpReply;
using webtest::HttpRequest;
using webtest::WebProcess;
using webtest::WebSite;

// The `__Host-` prefix makes browsers take the cookie only with Secure, with Path=/ and without a
// Domain. webtest::sessionCookie spells the same name again, so the two have to change together.
const QByteArray kCookie = "__Host-pla90100";
// At 22 characters it is above the ten-character minimum that `operator add` enforces. It has no
// quote or backslash, because signIn pastes it into JSON unescaped.
const QByteArray kPassword = "correta-cavalo-bateria";

// GoogleTest builds a new fixture for each test and engine, so a test starts with its own folder,
// its own process object and no state from the test before.
class WebService : public ::testing::TestWithParam<TestEngine> {
protected:
    // makeDatabase can fail or skip. The macro catches only fatal failures, so a skip is looked at
    // separately; after either one GoogleTest does not run the test body.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), QString(), QString(), db_));
        if (IsSkipped()) {
            return;
        }
    }

    // Settings with `webLines` in [Web], the operators `codes` added with kPassword, a service.
    void startService(const QStringList& webLines, const QStringList& codes) {
        // The settings file has to exist first: both the operator command and the service are
        // started with --config pointing to it.
        ASSERT_TRUE(webtest::makeSite(db_, dir_.path(), webLines, &site_));
        for (const QString& code : codes) {
            QString output;
            // The password goes in on standard input and ends with a newline, as if typed. The
            // command's output is shown only when the exit code is not 0.
            ASSERT_EQ(webtest::runCommand(site_,
                                          {QStringLiteral("operator"), QStringLiteral("add"), code},
                                          kPassword + "\n", &output),
                      0)
                << output.toStdString();
        }
        // A fatal assertion leaves only this helper, not the test that called it. That is why
        // callers wrap startService in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(web_.start(site_)) << web_.errors().toStdString();
    }

    // The port is known only after start() has read it from the process, so an origin asked for
    // earlier would carry the wrong one. Each process has its own origin, hence the parameter.
    QByteArray origin(const WebProcess& web) const {
        return "https://127.0.0.1:" + QByteArray::number(web.port());
    }

    // Code and password are joined into the JSON as they are, so they must hold nothing that needs
    // escaping. `from` is the loopback address the socket binds to, which lets one test machine
    // appear as several clients.
    HttpReply signIn(const WebProcess& web, const QByteArray& code, const QByteArray& password,
                     const QHostAddress& from = QHostAddress::LocalHost) const {
        HttpRequest request;
        request.method = "POST";
        request.path = "/api/session";
        request.headers = {{"Content-Type", "application/json"}, {"Origin", origin(web)}};
        request.body = R"({"operador":")" + code + R"(","senha":")" + password + R"("})";
        request.from = from;
        return web.send(request);
    }

    // A change with the session's cookie and `csrf` (none when empty).
    HttpReply change(const WebProcess& web, const QByteArray& method, const QByteArray& path,
                     const QByteArray& cookie, const QByteArray& csrf,
                     const QByteArray& body = {}) const {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.headers = {webtest::sessionCookie(cookie),
                           {"Origin", origin(web)},
                           {"Content-Type", "application/json"}};
        // An empty token leaves the header out altogether, so the caller tests a missing token and
        // not an empty one.
        if (!csrf.isEmpty()) {
            request.headers.emplaceBack("X-CSRF-Token", csrf);
        }
        request.body = body;
        return web.send(request);
    }

    // Gives the first column of the first row, or -1 when the statement fails or finds no row. A
    // real count of 0 can therefore be told from a query that did not work.
    qint64 rows(const QString& statement) {
        QSqlQuery query(db_.db());
        EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
        return query.next() ? query.value(0).toLongLong() : -1;
    }

    // Members are destroyed in reverse order: web_ goes first and its destructor stops the
    // process, then the database handle, and last the folder with the settings and certificate the
    // process was using. Keep dir_ at the top and web_ at the bottom.
    QTemporaryDir dir_;
    EngineDatabase db_;
    WebSite site_;
    WebProcess web_;
};

// The steps share one session: its cookie and CSRF token come from the single good sign-in and are
// used until the last row of `changes` ends it. Steps that need a live session have to stay above
// that row.
TEST_P(WebService, SignsInWithACookieSessionAndRefusesForgedCookiesAndChanges) {
    ASSERT_NO_FATAL_FAILURE(startService({}, {QStringLiteral("ana")}));

    // A wrong password and an unknown operator both give 401, and the failed attempt sets no
    // session cookie.
    const HttpReply wrong = signIn(web_, "ana", "errada-errada-errada");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json("erro"), QStringLiteral("Operador ou senha incorretos."));
    EXPECT_FALSE(wrong.cookie(kCookie).has_value());
    EXPECT_EQ(signIn(web_, "ninguem", kPassword).status, 401);

    const HttpReply ok = signIn(web_, "ana", kPassword);
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    const QByteArray cookie = ok.cookie(kCookie).value_or(QByteArray());
    // Being fatal, this also stops the test when value_or fell back to an empty value. The lines
    // below rely on a Set-Cookie header being there and on a value long enough to alter.
    ASSERT_GE(cookie.size(), 40);
    const QByteArray setCookie = ok.headersNamed("Set-Cookie").constFirst();
    for (const char* attribute : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict"}) {
        EXPECT_TRUE(setCookie.contains(attribute))
            << attribute << " in " << setCookie.toStdString();
    }
    // The CSRF token arrives in the reply's body, where the page's script can read it; the cookie
    // is HttpOnly and cannot be read that way.
    const QByteArray csrf = ok.json("csrf").toLatin1();
    ASSERT_FALSE(csrf.isEmpty());
    // Kept only by digest; the password only as an Argon2id hash.
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM SESSAOWEB WHERE CDSESSAO = '%1'")
                       .arg(QString::fromLatin1(cookie))),
              0);
    {
        // The braces end the query before the next requests, so the test's connection keeps no
        // result open meanwhile. Only ana was added, so the first row is hers.
        QSqlQuery hash(db_.db());
        ASSERT_TRUE(hash.exec(QStringLiteral("SELECT DSHASHSENHA FROM OPERADORWEB")));
        ASSERT_TRUE(hash.next());
        EXPECT_TRUE(hash.value(0).toString().startsWith(QStringLiteral("$argon2id$")));
        EXPECT_FALSE(hash.value(0).toString().contains(QString::fromLatin1(kPassword)));
    }

    // Asking for the session again returns the same CSRF token as the sign-in did, so a reloaded
    // page can go on making changes.
    const HttpReply session = web_.get("/api/session", {webtest::sessionCookie(cookie)});
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.json("operador"), QStringLiteral("ana"));
    EXPECT_EQ(session.json("csrf").toLatin1(), csrf);

    struct Forged {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // The altered cookie keeps its length and differs only in its first four characters, so it is
    // refused for its value and not for its shape. The last row is a fixed text of 64 letters.
    const std::vector<Forged> forged{
        {"no cookie", {}},
        {"another value", {webtest::sessionCookie(QByteArray(cookie).replace(0, 4, "AAAA"))}},
        {"the cookie's digest", {webtest::sessionCookie(QByteArray(64, 'a'))}},
    };
    for (const Forged& c : forged) {
        SCOPED_TRACE(c.name);
        const HttpReply refused = web_.get("/api/session", c.headers);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.json("erro"), QStringLiteral("Entre com o seu operador e a sua senha."));
    }

    struct Change {
        const char* name;
        QByteArray csrf;
        QByteArray origin;  // empty: the service's own
        int status;
    };
    // The order matters: the accepted row ends the session, so it comes last. The row from another
    // site carries the right token, which leaves the Origin as the reason for its 403.
    const std::vector<Change> changes{
        {"without the CSRF token", {}, {}, 403},
        {"with another CSRF token", QByteArray(csrf).replace(0, 3, "xyz"), {}, 403},
        {"from another site", csrf, "https://malicia.example", 403},
        {"from the page", csrf, {}, 204},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = "DELETE";
        request.path = "/api/session";
        request.headers = {webtest::sessionCookie(cookie),
                           {"Origin", c.origin.isEmpty() ? origin(web_) : c.origin}};
        if (!c.csrf.isEmpty()) {
            request.headers.emplaceBack("X-CSRF-Token", c.csrf);
        }
        const HttpReply reply = web_.send(request);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        // A refused change must also have had no effect, so the session is asked for again with
        // the same cookie and has to answer.
        if (c.status == 403) {
            EXPECT_EQ(web_.get("/api/session", {webtest::sessionCookie(cookie)}).status, 200);
        }
    }
    // The cookie's value is unchanged, so this 401 shows that the session ended on the server and
    // not just in the browser.
    EXPECT_EQ(web_.get("/api/session", {webtest::sessionCookie(cookie)}).status, 401);

    // A sign-in posted by another site's form is refused before any password is checked.
    HttpRequest form;
    // Each of the two requests has one wrong header. The first has the service's own origin but a
    // form's content type, giving 415; the second has the JSON type but a foreign origin, giving
    // 403.
    form.method = "POST";
    form.path = "/api/session";
    form.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                    {"Origin", origin(web_)}};
    form.body = "operador=ana&senha=" + kPassword;
    EXPECT_EQ(web_.send(form).status, 415);
    form.headers = {{"Content-Type", "application/json"}, {"Origin", "https://malicia.example"}};
    EXPECT_EQ(web_.send(form).status, 403);
}

// Both limits are written out in the settings because the cases below lie just around them: 30
// minutes without use and 12 hours of life.
TEST_P(WebService, SessionsLiveInTheDatabaseForEveryProcessAndEndWhenIdleOrOld) {
    ASSERT_NO_FATAL_FAILURE(startService(
        {QStringLiteral("SessionIdleMinutes=30"), QStringLiteral("SessionMaxHours=12")},
        {QStringLiteral("ana")}));
    // The second process reads the same settings file and so the same database. Both can run at
    // once because the file asks for port 0 and each gets its own port.
    WebProcess other;
    ASSERT_TRUE(other.start(site_)) << other.errors().toStdString();

    const HttpReply ok = signIn(web_, "ana", kPassword);
    ASSERT_EQ(ok.status, 200);
    const QByteArray cookie = *ok.cookie(kCookie);
    // kill() gives the process no chance to write anything on its way out, so the session found by
    // the other process must already have been stored.
    web_.kill();
    const HttpReply elsewhere = other.get("/api/session", {webtest::sessionCookie(cookie)});
    EXPECT_EQ(elsewhere.status, 200) << "a session survives the loss of the process that made it";
    EXPECT_EQ(elsewhere.json("operador"), QStringLiteral("ana"));

    struct Aged {
        const char* name;
        const char* column;
        qint64 seconds;
        int status;
    };
    // In seconds, 29 minutes is 1740 and 31 minutes is 1860, on either side of the 1800 allowed.
    // The last row is 43260 against a limit of 43200; it leaves NRUSADA fresh, so only the
    // session's age can end it.
    const std::vector<Aged> ages{
        {"idle for less than 30 minutes", "NRUSADA", qint64{29} * 60, 200},
        {"idle for more than 30 minutes", "NRUSADA", qint64{31} * 60, 401},
        {"made more than 12 hours ago, used now", "NRCRIADA", 12 * 3600 + 60, 401},
    };
    for (const Aged& c : ages) {
        SCOPED_TRACE(c.name);
        // The sessions are aged by moving a stored time back instead of waiting. Each row signs in
        // anew, so a time moved for one case does not carry into the next.
        const HttpReply fresh = signIn(other, "ana", kPassword);
        ASSERT_EQ(fresh.status, 200);
        const QByteArray value = *fresh.cookie(kCookie);
        QSqlQuery age(db_.db());
        // The first arg() fills both places marked %1 with the column's name and the second fills
        // %2. There is no WHERE, so the statement ages all the sessions stored at that moment.
        ASSERT_TRUE(age.exec(QStringLiteral("UPDATE SESSAOWEB SET %1 = %1 - %2")
                                 .arg(QLatin1String(c.column))
                                 .arg(c.seconds)));
        EXPECT_EQ(other.get("/api/session", {webtest::sessionCookie(value)}).status, c.status);
        // Empties the table so that the next row's UPDATE meets only the session it has just made.
        QSqlQuery(db_.db()).exec(QStringLiteral("DELETE FROM SESSAOWEB"));
    }
}

// The two limits differ, 3 for an account and 6 for an address, so that each can be reached
// without the other. The numbers in the loops below are chosen for these values.
TEST_P(WebService, LimitsFailedSignInsPerAccountAndPerAddress) {
    ASSERT_NO_FATAL_FAILURE(startService({QStringLiteral("SignInFailuresPerAccount=3"),
                                          QStringLiteral("SignInFailuresPerAddress=6")},
                                         {QStringLiteral("ana"), QStringLiteral("bia")}));
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    const QHostAddress third(QStringLiteral("127.0.0.3"));

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(signIn(web_, "ana", "tentativa-errada", i == 0 ? second : QHostAddress::LocalHost)
                      .status,
                  401);
    }
    // The account is closed from every address, even for its right password.
    const HttpReply closed = signIn(web_, "ana", kPassword, third);
    EXPECT_EQ(closed.status, 429);
    EXPECT_EQ(closed.json("erro"),
              QStringLiteral(
                  "Muitas tentativas de entrada sem sucesso. Tente de novo em alguns minutos."));
    // Only the header's presence is checked, as the seconds left depend on how fast the test runs.
    EXPECT_FALSE(closed.header("Retry-After").isEmpty());

    // Two of those came from 127.0.0.1; four more there on other accounts close that address for
    // every account.
    for (const QByteArray code : {"x1", "x2", "x3", "x4"}) {
        // These codes were not added as operators and each fails once, far from the account limit.
        // They still count for the address: 2 + 4 = 6, its limit.
        EXPECT_EQ(signIn(web_, code, "tentativa-errada").status, 401);
    }
    EXPECT_EQ(signIn(web_, "bia", kPassword).status, 429);
    EXPECT_EQ(signIn(web_, "bia", kPassword, third).status, 200);
    // Three failures on ana and four on unknown codes make 7; the two attempts answered with 429
    // are not counted. The newline in the text keeps 7 from matching 70 and the like.
    EXPECT_NE(web_.get("/metrics").body.indexOf("pla90100_web_sign_in_failures_total 7\n"), -1);
}

// The commands run as separate processes while the service is up, so each check after them also
// shows that the running service takes up the change without a restart.
TEST_P(WebService, OperatorCommandDisablesAndResetsAndNeverTakesAPasswordFromArguments) {
    ASSERT_NO_FATAL_FAILURE(startService({}, {QStringLiteral("ana")}));
    const QByteArray cookie = *signIn(web_, "ana", kPassword).cookie(kCookie);

    QString output;
    EXPECT_NE(webtest::runCommand(
                  site_, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("ana")},
                  kPassword + "\n", &output),
              0)
        << "an operator is added once";
    // "curta" has 5 characters, under the minimum of 10. The message is looked for in `output`,
    // which holds both standard output and standard error.
    EXPECT_NE(
        webtest::runCommand(
            site_, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("curta")},
            "curta\n", &output),
        0);
    EXPECT_TRUE(output.contains(QStringLiteral("at least 10 characters"))) << output.toStdString();

    ASSERT_EQ(
        webtest::runCommand(
            site_, {QStringLiteral("operator"), QStringLiteral("disable"), QStringLiteral("ana")},
            {}, &output),
        0)
        << output.toStdString();
    // The session made before the disabling is refused on its next request, and a new sign-in
    // fails too although the password is right.
    EXPECT_EQ(web_.get("/api/session", {webtest::sessionCookie(cookie)}).status, 401);
    EXPECT_EQ(signIn(web_, "ana", kPassword).status, 401);
    ASSERT_EQ(
        webtest::runCommand(
            site_, {QStringLiteral("operator"), QStringLiteral("enable"), QStringLiteral("ana")},
            {}),
        0);
    // The reset needs a live session to act on, so a new one is made after the operator is enabled
    // again.
    const QByteArray again = *signIn(web_, "ana", kPassword).cookie(kCookie);

    QFile file(dir_.filePath(QStringLiteral("nova-senha")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("outra-senha-comprida\n");
    // Closing writes out what is buffered, so the command finds the whole password. The file ends
    // in a newline, yet the sign-in below succeeds without it, so the newline is not part of the
    // password.
    file.close();
    ASSERT_EQ(webtest::runCommand(
                  site_,
                  {QStringLiteral("operator"), QStringLiteral("reset"), QStringLiteral("ana"),
                   QStringLiteral("--password-file"), file.fileName()},
                  {}, &output),
              0)
        << output.toStdString();
    // A reset ends the sessions made with the old password as well as the password itself.
    EXPECT_EQ(web_.get("/api/session", {webtest::sessionCookie(again)}).status, 401);
    EXPECT_EQ(signIn(web_, "ana", kPassword).status, 401);
    EXPECT_EQ(signIn(web_, "ana", "outra-senha-comprida").status, 200);
}

TEST_P(WebService, ApiTokensAreMadeInASessionStoredByDigestAndRevocable) {
    ASSERT_NO_FATAL_FAILURE(startService({}, {QStringLiteral("ana")}));
    const HttpReply ok = signIn(web_, "ana", kPassword);
    const QByteArray cookie = *ok.cookie(kCookie);
    const QByteArray csrf = ok.json("csrf").toLatin1();

    // The same request is sent twice and differs only in the CSRF token, so the token accounts for
    // the 403 here and the 201 after it.
    EXPECT_EQ(change(web_, "POST", "/api/tokens", cookie, {}, R"({"nome":"cron"})").status, 403);
    const HttpReply made = change(web_, "POST", "/api/tokens", cookie, csrf, R"({"nome":"cron"})");
    ASSERT_EQ(made.status, 201) << made.body.toStdString();
    const QByteArray token = made.json("token").toLatin1();
    const QByteArray id = made.json("id").toLatin1();
    // The token's text is looked for in both the hash column and the key column, and must be in
    // neither. The reply to its creation is where the test gets it from.
    EXPECT_EQ(rows(QStringLiteral(
                       "SELECT COUNT(*) FROM TOKENWEB WHERE DSHASHTOKEN = '%1' OR CDTOKEN = '%1'")
                       .arg(QString::fromLatin1(token))),
              0);

    const auto bearer = [](const QByteArray& text) {
        return QPair<QByteArray, QByteArray>{"Authorization", "Bearer " + text};
    };
    // "via" tells how the request was recognised. No cookie is sent here, so the operator can come
    // only from the token.
    const HttpReply byToken = web_.get("/api/session", {bearer(token)});
    EXPECT_EQ(byToken.status, 200);
    EXPECT_EQ(byToken.json("via"), QStringLiteral("token"));
    EXPECT_EQ(byToken.json("operador"), QStringLiteral("ana"));
    // A token makes no tokens, and a wrong one is refused with its reason.
    HttpRequest more;
    more.method = "POST";
    more.path = "/api/tokens";
    more.headers = {bearer(token)};
    more.body = R"({"nome":"outro"})";
    EXPECT_EQ(web_.send(more).status, 403);
    // Three characters in the middle are replaced, so length and beginning stay those of a real
    // token and only the value is wrong.
    const HttpReply wrong =
        web_.get("/api/session", {bearer(QByteArray(token).replace(10, 3, "zzz"))});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.header("WWW-Authenticate"), "Bearer");

    // The command's tokens work alike; a disabled operator's tokens stop.
    QString output;
    QByteArray commandToken;
    // addToken takes the token from the first line the command prints; the whole output is kept
    // for the failure message.
    ASSERT_TRUE(webtest::addToken(site_, QStringLiteral("ana"), QStringLiteral("timer semanal"),
                                  &commandToken, &output))
        << output.toStdString();
    EXPECT_EQ(web_.get("/api/session", {bearer(commandToken)}).status, 200);
    ASSERT_EQ(
        webtest::runCommand(
            site_, {QStringLiteral("operator"), QStringLiteral("disable"), QStringLiteral("ana")},
            {}),
        0);
    EXPECT_EQ(web_.get("/api/session", {bearer(commandToken)}).status, 401);
    ASSERT_EQ(
        webtest::runCommand(
            site_, {QStringLiteral("operator"), QStringLiteral("enable"), QStringLiteral("ana")},
            {}),
        0);
    // The very same token works again once ana is enabled: disabling suspends an operator's tokens
    // and does not delete them.
    EXPECT_EQ(web_.get("/api/session", {bearer(commandToken)}).status, 200);

    // Revoking is a change and needs a live session with its CSRF token. ana was disabled in
    // between, so the test signs in again instead of using the first cookie.
    const HttpReply fresh = signIn(web_, "ana", kPassword);
    EXPECT_EQ(change(web_, "DELETE", "/api/tokens/" + id, *fresh.cookie(kCookie),
                     fresh.json("csrf").toLatin1())
                  .status,
              204);
    // Revoking is by id and touches one token: the one made in the session stops, the one made by
    // the command goes on working.
    EXPECT_EQ(web_.get("/api/session", {bearer(token)}).status, 401);
    EXPECT_EQ(web_.get("/api/session", {bearer(commandToken)}).status, 200);
}

TEST_P(WebService, BelievesTheTrustedHeaderOnlyFromTheFrontsAddresses) {
    ASSERT_NO_FATAL_FAILURE(startService(
        {QStringLiteral("TrustedHeader=X-Remote-User"), QStringLiteral("TrustedProxies=127.0.0.2")},
        {QStringLiteral("ana")}));
    const QHostAddress front(QStringLiteral("127.0.0.2"));
    const auto fromAddress = [&](const QHostAddress& from, const QByteArray& user) {
        HttpRequest request;
        request.path = "/api/session";
        request.headers = {{"X-Remote-User", user}};
        request.from = from;
        return web_.send(request);
    };
    // From another address the header counts for nothing and the request is simply not signed in,
    // hence 401. From the front the name is believed, and one that is no operator's gives 403.
    EXPECT_EQ(fromAddress(QHostAddress::LocalHost, "ana").status, 401);
    EXPECT_EQ(fromAddress(front, "ninguem").status, 403);
    const HttpReply signedIn = fromAddress(front, "ana");
    ASSERT_EQ(signedIn.status, 200);
    EXPECT_EQ(signedIn.json("operador"), QStringLiteral("ana"));
    // The session it makes still guards changes with its CSRF token.
    const QByteArray cookie = *signedIn.cookie(kCookie);
    // The request carries the front's header and the session's cookie but no Origin. It is sent
    // twice and only the added CSRF token turns 403 into 204.
    HttpRequest unguarded;
    unguarded.method = "DELETE";
    unguarded.path = "/api/session";
    unguarded.headers = {{"X-Remote-User", "ana"}, webtest::sessionCookie(cookie)};
    unguarded.from = front;
    EXPECT_EQ(web_.send(unguarded).status, 403);
    unguarded.headers.emplaceBack("X-CSRF-Token", signedIn.json("csrf").toLatin1());
    EXPECT_EQ(web_.send(unguarded).status, 204);
}

TEST_P(WebService, ServesHealthMetricsAndItsOwnAssets) {
    // No operators are added, so all the replies below are given without anyone signed in.
    ASSERT_NO_FATAL_FAILURE(startService({}, {}));
    const HttpReply health = web_.get("/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json("estado"), QStringLiteral("ok"));

    struct Asset {
        const char* path;
        int status;
        const char* type;
    };
    // The path with ".." reaches the service as written, because WebProcess builds the request
    // line itself and no client library shortens the path first. Errors come back as JSON, even
    // under /assets.
    const std::vector<Asset> assets{
        {"/", 200, "text/html"},
        {"/assets/app.js", 200, "text/javascript"},
        {"/assets/app.css", 200, "text/css"},
        {"/assets/../web.qrc", 404, "application/json"},
        {"/assets/nada.js", 404, "application/json"},
    };
    for (const Asset& c : assets) {
        SCOPED_TRACE(c.path);
        const HttpReply reply = web_.get(c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.header("Content-Type").startsWith(c.type))
            << reply.header("Content-Type").toStdString();
        // These headers are checked on the 404 replies as well as on the assets.
        EXPECT_TRUE(reply.header("Content-Security-Policy").contains("default-src 'self'"));
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_TRUE(web_.get("/").body.contains("<html lang=\"pt-BR\">"));

    const HttpReply metrics = web_.get("/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    // The counts follow from the requests above: two missing assets, one /health, and two of "/",
    // one in the loop and one after it. Paths under /assets share one route label. Adding a
    // request above changes these numbers.
    for (const char* line :
         {"pla90100_web_requests_total{route=\"/assets\",method=\"GET\",status=\"404\"} 2\n",
          "pla90100_web_requests_total{route=\"/health\",method=\"GET\",status=\"200\"} 1\n",
          "pla90100_web_request_duration_seconds_count{route=\"/\"} 2\n",
          "pla90100_web_reports_running 0\n", "pla90100_web_reports_queued 0\n"}) {
        EXPECT_NE(metrics.body.indexOf(line), -1) << line << "\n" << metrics.body.toStdString();
    }
}

TEST_P(WebService, SighupTakesARenewedCertificateAndKeepsTheOldOneWhenTheNewCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(startService({}, {}));
    // Kept to compare serial numbers later; a null certificate would mean that no TLS connection
    // was made.
    const QSslCertificate first = web_.presentedCertificate();
    ASSERT_FALSE(first.isNull());

    ASSERT_TRUE(webtest::makeCertificate(site_));  // renewed: a new key and serial number
    ::kill(static_cast<pid_t>(web_.processId()), SIGHUP);
    // The signal is handled some time after kill() returns. Waiting for the logged line makes sure
    // that the next connection comes after the certificate was read.
    ASSERT_TRUE(web_.waitForErrors(QStringLiteral("SIGHUP: read the TLS certificate")))
        << web_.errors().toStdString();
    const QSslCertificate renewed = web_.presentedCertificate();
    ASSERT_FALSE(renewed.isNull());
    EXPECT_NE(renewed.serialNumber(), first.serialNumber());
    // The client trusts just the certificate file as it is now on disk, so this request works only
    // if the service presents the renewed one.
    EXPECT_EQ(web_.get("/health").status, 200) << "the renewed certificate is trusted";

    {
        // The braces close the file, and so write it out, before the signal is sent. The
        // certificate stays readable; only its key is spoilt.
        QFile key(site_.key);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("not a key\n");
    }
    ::kill(static_cast<pid_t>(web_.processId()), SIGHUP);
    // waitForErrors searches all the text since the start, so this message has to differ from the
    // first one, or the wait would end at once on the old line.
    ASSERT_TRUE(web_.waitForErrors(QStringLiteral("SIGHUP: kept the TLS certificate in use")))
        << web_.errors().toStdString();
    EXPECT_EQ(web_.presentedCertificate().serialNumber(), renewed.serialNumber());
}

// Runs each test above once for each engine in serverEngines(), with EngineName giving the
// readable part of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, WebService, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

}  // namespace
