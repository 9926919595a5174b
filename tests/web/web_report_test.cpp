// Report files through pla90100-web: the batch front end drives the screen for the signed-in
// operator, on a site with the demo rows and an application server, on every server engine.
#include "webprocess.h"

#include "../e2e/sites.h"
#include "reportqueue.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using webtest::HttpReply;
using webtest::WebProcess;
using webtest::WebSite;

// Shared by every operator these tests create. It is pasted unescaped into JSON request bodies
// below, so it must hold no quotation mark or backslash.
const QByteArray kPassword = "correta-cavalo-bateria";

class WebReports : public ::testing::TestWithParam<testsupport::TestEngine> {};

// The service over a site with the demo rows and an application server on an engine, and
// operator "ana" with a token, for the screen's actions and the report runs.
struct ScreenService {
    // `single`: single-branch mode, the demo's user's branch (0001); `webLines`: added to [Web].
    void start(const testsupport::TestEngine& engine, bool single,
               const QStringList& webLines = {}) {
        // The assertions here return only from start(), so each caller wraps the call in
        // ASSERT_NO_FATAL_FAILURE and then asks IsSkipped() itself. Without both checks a test
        // would go on with a null site or a service that is not running.
        ASSERT_NO_THROW(site = e2e::Site::onServer(engine));
        if (::testing::Test::IsSkipped()) {
            return;
        }
        ASSERT_TRUE(site);
        ASSERT_TRUE(dir.isValid());
        // The order matters: the settings file is made from the site's, then changed for
        // single-branch mode, then the operator is added through it, and the service starts last,
        // on the finished settings.
        ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(), webLines, &web));
        if (single) {
            ASSERT_TRUE(webtest::singleBranch(web));
        }
        QString output;
        ASSERT_TRUE(webtest::addOperatorWithToken(web, QStringLiteral("ana"), kPassword,
                                                  QStringLiteral("tela"), &token, &output))
            << output.toStdString();
        ASSERT_TRUE(service.start(web)) << service.errors().toStdString();
    }

    // Holds a usable header only after start() has filled in the token.
    QPair<QByteArray, QByteArray> bearer() const { return {"Authorization", "Bearer " + token}; }

    // POST /api/tela: the status and the answer.
    std::pair<int, QJsonObject> ask(const QJsonObject& request) const {
        webtest::HttpRequest post;
        post.method = "POST";
        post.path = "/api/tela";
        post.headers = {bearer(), {"Content-Type", "application/json"}};
        post.body = QJsonDocument(request).toJson(QJsonDocument::Compact);
        const HttpReply reply = service.send(post);
        // A body that is not a JSON object becomes an empty object, and its missing keys then read
        // as empty strings. The callers therefore check the status as well as the fields.
        return {reply.status, QJsonDocument::fromJson(reply.body).object()};
    }

    // Members are destroyed in reverse order: the service goes first, then the directory with its
    // settings, and the site with the database last.
    std::unique_ptr<e2e::Site> site;
    QTemporaryDir dir;
    WebSite web;
    QByteArray token;
    WebProcess service;
};

TEST_P(WebReports, AnOperatorsTokenFetchesEveryFormatAndGetsTheScreensRefusals) {
    ScreenService screen;
    ASSERT_NO_FATAL_FAILURE(screen.start(GetParam(), false, {QStringLiteral("MaxReports=2")}));
    if (IsSkipped()) {
        return;
    }
    const std::unique_ptr<e2e::Site>& site = screen.site;
    WebProcess& service = screen.service;
    const QPair<QByteArray, QByteArray> bearer = screen.bearer();
    // A complete choice that passes the rules. The format is appended per request, which also lets
    // the unknown format below be the only thing wrong with its query.
    const QByteArray choice =
        "/api/relatorio?grupo=1&filiais=0001,0002&servicos=all&de=0101001&ate=0201001&origens=PFS";

    struct Format {
        const char* format;
        const char* type;
        // The bytes the file must begin with. CSV and HTML have no fixed signature here, so for
        // them the check holds for any body.
        QByteArray starts;
    };
    const std::vector<Format> formats{
        {"pdf", "application/pdf", "%PDF-"},
        {"csv", "text/csv", {}},
        {"html", "text/html", {}},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK"},
    };
    for (const Format& c : formats) {
        SCOPED_TRACE(c.format);
        const HttpReply reply = service.get(choice + "&formato=" + c.format, {bearer});
        ASSERT_EQ(reply.status, 200)
            << reply.body.left(400).toStdString() << service.errors().toStdString();
        // Only the beginning is compared, so a parameter after the type, such as a charset, is
        // accepted.
        EXPECT_TRUE(reply.header("Content-Type").startsWith(c.type));
        EXPECT_EQ(reply.header("Content-Disposition"),
                  "attachment; filename=\"pratos-equivalentes." + QByteArray(c.format) + '"');
        EXPECT_TRUE(reply.body.startsWith(c.starts));
        // Of the four formats only the CSV is searched for content; the first dish's code in it
        // shows that rows were written and not just an empty file.
        if (QByteArray(c.format) == "csv") {
            EXPECT_TRUE(reply.body.contains("0101001")) << reply.body.left(400).toStdString();
        }
    }
    // Every run deleted its selection list again.
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});

    struct Refused {
        const char* name;
        QByteArray query;
        int status;
        QString message;
    };
    // Two kinds of refusal: 422 for a well-formed choice that breaks one of the screen's rules,
    // 400 for a request that cannot be read as a choice. In the last one %3Bx decodes to ;x, which
    // is refused for its characters before any lookup of a group.
    const std::vector<Refused> refusals{
        {"no origin", "/api/relatorio?grupo=1&de=0101001&ate=0201001&origens=&formato=csv", 422,
         QStringLiteral("Opção de origem deve ser informada.")},
        {"an unknown group", "/api/relatorio?grupo=777&de=0101001&ate=0201001&formato=csv", 422,
         QStringLiteral("Agrupamento de filiais não cadastrado.")},
        {"no first dish", "/api/relatorio?grupo=1&ate=0201001&formato=csv", 422,
         QStringLiteral("Prato deve ser informado.")},
        {"an unknown format", choice + "&formato=doc", 400,
         QStringLiteral("O formato é pdf, csv, html ou xlsx.")},
        {"a value no code has", "/api/relatorio?grupo=%3Bx&formato=csv", 400,
         QStringLiteral("O valor de grupo tem caracteres que nenhum código tem.")},
    };
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = service.get(c.query, {bearer});
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        EXPECT_EQ(reply.json("erro"), c.message);
    }
    // The same valid query without the Authorization header, so the missing identity is the only
    // cause of the refusal.
    EXPECT_EQ(service.get(choice + "&formato=csv").status, 401) << "a sign-in or a token";
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
}

// The screen's actions through its rules: each answers the state the rules leave, or the
// screen's refusal with the field it blames, in the order of a report run.
TEST_P(WebReports, TheScreensActionsAnswerWithTheRulesStateOrTheirRefusal) {
    ScreenService screen;
    ASSERT_NO_FATAL_FAILURE(screen.start(GetParam(), false));
    if (IsSkipped()) {
        return;
    }
    const auto ask = [&screen](const QJsonObject& request) { return screen.ask(request); };
    // The base choice for the cases below. It leaves out padrao, local and porServico, and the
    // last verificar of this test still passes with it, so an origin that is not mentioned does
    // not count as switched off. filialTodas is false, so a branch list is needed as well.
    const QJsonObject group{{"grupFili", "0000000001"},
                            {"filialTodas", false},
                            {"servTodos", true},
                            {"pratoIni", "0101001"},
                            {"pratoFin", "0201001"}};
    // Takes the object by value, so `group` itself stays as it is. Inserting an existing key
    // replaces its value, and the calls can be nested to change several fields.
    const auto with = [](QJsonObject object, const QString& key, const QJsonValue& value) {
        object.insert(key, value);
        return object;
    };

    struct Case {
        const char* name;
        QJsonObject request;
        int status;
        QString error;  // the refusal's message; empty when answered
        QString field;  // the field it blames
    };
    // The run without an origin also lacks a branch list, since no estado is sent, yet the origin
    // is blamed: the case pins which check comes first. The unknown dish gets filialTodas set to
    // true, so that the missing list cannot be what is refused. The limite key names the dish
    // field being checked.
    const std::vector<Case> cases{
        {"an unknown group",
         {{"acao", "grupo"}, {"escolha", QJsonObject{{"grupFili", "777"}}}},
         422,
         QStringLiteral("Agrupamento de filiais não cadastrado."),
         QStringLiteral("grupFili")},
        {"a run without an origin",
         {{"acao", "verificar"},
          {"escolha",
           with(with(with(group, "padrao", false), "local", false), "porServico", false)}},
         422,
         QStringLiteral("Opção de origem deve ser informada."),
         QStringLiteral("origem")},
        {"a run with an empty branch list",
         {{"acao", "verificar"}, {"escolha", group}},
         422,
         QStringLiteral("Filial deve ser informada."),
         QStringLiteral("filial")},
        {"an unknown dish",
         {{"acao", "prato"},
          {"limite", "pratoFin"},
          {"escolha", with(with(group, "filialTodas", true), "pratoFin", "9999999")}},
         422,
         QStringLiteral("Prato não cadastrado."),
         QStringLiteral("pratoFin")},
        {"an unknown action",
         {{"acao", "apagar"}},
         400,
         QStringLiteral("Ação desconhecida: apagar."),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, body] = ask(c.request);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body.value("erro").toString(), c.error);
        // A missing campo reads as an empty string, which compares equal to QString(). That is how
        // the unknown action, which blames no field, passes here.
        EXPECT_EQ(body.value("campo").toString(), c.field);
    }

    // A typed group is fitted and named; a change of it throws the branch list away.
    const auto [fitted, named] = ask({{"acao", "grupo"},
                                      {"anterior", "2"},
                                      {"escolha", QJsonObject{{"grupFili", "1"}}},
                                      {"estado", QJsonObject{{"stFiliais", "0001_"}}}});
    EXPECT_EQ(fitted, 200);
    // The typed 1 comes back filled up with zeros to ten digits.
    EXPECT_EQ(named["escolha"]["grupFili"].toString(), QStringLiteral("0000000001"));
    EXPECT_FALSE(named["escolha"]["nmGrupFili"].toString().isEmpty());
    // The request says the group was 2 before and is 1 now, so the 0001_ it carried belongs to the
    // former group and has to be dropped.
    EXPECT_EQ(named["estado"]["stFiliais"].toString(), QString());

    // The group's branches for the lookup, and the marks kept in the lookup list's form.
    const auto [listed, branches] = ask({{"acao", "filiais"}, {"escolha", group}});
    EXPECT_EQ(listed, 200);
    QStringList keys;
    // Only the two branches that later steps rely on are looked for, so the demo rows may hold
    // further branches in any order.
    for (const auto& row : branches["lista"]["linhas"].toArray()) {
        keys << row.toObject().value(QStringLiteral("chave")).toString();
    }
    EXPECT_TRUE(keys.contains(QStringLiteral("0001")) && keys.contains(QStringLiteral("0002")))
        << keys.join(QLatin1Char(',')).toStdString();
    // The marks are sent as 0002, 0001 and come back as 0001_0002_, sorted and with an underscore
    // after each code. The next requests carry this form in their state.
    const auto [marked, chosen] = ask(
        {{"acao", "marcarFiliais"}, {"escolha", group}, {"marcados", QJsonArray{"0002", "0001"}}});
    EXPECT_EQ(marked, 200);
    EXPECT_EQ(chosen["estado"]["stFiliais"].toString(), QStringLiteral("0001_0002_"));

    // With the branches chosen, their services, and a run that passes every check.
    const QJsonObject state{{"stFiliais", "0001_0002_"}};
    const auto [served, services] =
        ask({{"acao", "servicos"}, {"escolha", group}, {"estado", state}});
    EXPECT_EQ(served, 200);
    EXPECT_FALSE(services["lista"]["linhas"].toArray().isEmpty());
    const auto [checked, passed] =
        ask({{"acao", "verificar"}, {"escolha", group}, {"estado", state}});
    EXPECT_EQ(checked, 200) << QJsonDocument(passed).toJson().toStdString();
    // The choice was sent without dish names, so a name here shows that the check looked up the
    // first dish and filled it in.
    EXPECT_EQ(passed["escolha"]["nmPratoIni"].toString().isEmpty(), false);
    const auto [dishes, list] =
        ask({{"acao", "pratos"}, {"limite", "pratoIni"}, {"escolha", group}, {"estado", state}});
    EXPECT_EQ(dishes, 200);
    EXPECT_FALSE(list["lista"]["linhas"].toArray().isEmpty());
    // None of the screen's actions, not even a run check that passes, may leave a selection list
    // behind.
    EXPECT_EQ(screen.site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
}

// Single-branch mode (the settings' ModuFili): the page is told the user's branch, the branch list
// is that branch whatever a request says, the group and branch controls take no action, and the
// other checks refuse as on the screen.
TEST_P(WebReports, SingleBranchModeWorksForTheUsersBranchOnly) {
    ScreenService screen;
    // The mode is written into the settings before the service starts, so each request of this
    // test meets it.
    ASSERT_NO_FATAL_FAILURE(screen.start(GetParam(), true));
    if (IsSkipped()) {
        return;
    }
    const auto ask = [&screen](const QJsonObject& request) { return screen.ask(request); };
    const HttpReply session = screen.service.get("/api/session", {screen.bearer()});
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.json("filialUnica"), QStringLiteral("0001"));

    // An empty group and no branches: outside this mode such a choice could not pass the checks,
    // so a 200 means that the branch came from the mode.
    const QJsonObject choice{{"grupFili", ""},
                             {"filialTodas", false},
                             {"servTodos", true},
                             {"pratoIni", "0101001"},
                             {"pratoFin", "0201001"}};
    struct Case {
        const char* name;
        QJsonObject request;
        int status;
        QString error;  // the refusal's message; empty when answered
        QString field;  // the field it blames
    };
    // Contradicts the mode in the choice, with an unknown group and all branches; the case below
    // adds branch 0002 in the state. The answer must show these overruled, not refused.
    QJsonObject otherGroup = choice;
    otherGroup.insert("grupFili", "777");
    otherGroup.insert("filialTodas", true);
    QJsonObject noOrigin = choice;
    // Each origin has to be switched off explicitly, because `choice` passes the check without
    // mentioning any of them.
    noOrigin.insert("padrao", false);
    noOrigin.insert("local", false);
    noOrigin.insert("porServico", false);
    QJsonObject unknownDish = choice;
    unknownDish.insert("pratoFin", "9999999");
    const std::vector<Case> cases{
        // Outside this mode: "Filial deve ser informada."
        {"a run with no branch chosen: the user's",
         {{"acao", "verificar"}, {"escolha", choice}, {"estado", QJsonObject{{"stFiliais", ""}}}},
         200,
         QString(),
         QString()},
        // Outside this mode: "Agrupamento de filiais não cadastrado."
        {"a request naming another group and every branch",
         {{"acao", "verificar"},
          {"escolha", otherGroup},
          {"estado", QJsonObject{{"stFiliais", "0002_"}}}},
         200,
         QString(),
         QString()},
        {"a run without an origin",
         {{"acao", "verificar"}, {"escolha", noOrigin}},
         422,
         QStringLiteral("Opção de origem deve ser informada."),
         QStringLiteral("origem")},
        {"an unknown dish",
         {{"acao", "prato"}, {"limite", "pratoFin"}, {"escolha", unknownDish}},
         422,
         QStringLiteral("Prato não cadastrado."),
         QStringLiteral("pratoFin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, body] = ask(c.request);
        EXPECT_EQ(status, c.status) << QJsonDocument(body).toJson().toStdString();
        EXPECT_EQ(body.value("erro").toString(), c.error);
        EXPECT_EQ(body.value("campo").toString(), c.field);
        // The answer carries the state after the mode was applied: the user's branch as plain
        // 0001, without the underscore that a marked list puts after each code, and with the group
        // and filialTodas reset. Refused requests are checked only for their message and field.
        if (status == 200) {
            EXPECT_EQ(body["estado"]["stFiliais"].toString(), QStringLiteral("0001"));
            EXPECT_EQ(body["escolha"]["grupFili"].toString(), QString());
            EXPECT_FALSE(body["escolha"]["filialTodas"].toBool());
        }
    }
    // These actions belong to controls the mode disables. They answer 409 rather than 422, because
    // the mode rules them out whatever the choice holds, and the message names the fixed branch.
    for (const char* action : {"grupos", "grupo", "filialTodas", "filiais", "marcarFiliais"}) {
        SCOPED_TRACE(action);
        const auto [status, body] = ask({{"acao", action}, {"escolha", choice}});
        EXPECT_EQ(status, 409);
        EXPECT_TRUE(body.value("erro").toString().contains(QStringLiteral("filial é 0001")));
    }
    // The dish lookup lists the dishes of the user's branch.
    const auto [dishes, list] =
        ask({{"acao", "pratos"}, {"limite", "pratoIni"}, {"escolha", choice}});
    // No estado was sent, so the list can be filled only if the service supplies the branch
    // itself.
    EXPECT_EQ(dishes, 200);
    EXPECT_FALSE(list["lista"]["linhas"].toArray().isEmpty());
}

// Fifty sessions at once, each signing in and asking who it is, ten of them fetching the report
// while at most two runs go at once: no error, and no selection list left.
TEST_P(WebReports, FiftySessionsAtOnceWithReportsQueued) {
    std::unique_ptr<e2e::Site> site;
    ASSERT_NO_THROW(site = e2e::Site::onServer(GetParam()));
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(site);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WebSite web;
    // With ten reports and two places, up to eight runs have to wait, so the queue is used as well
    // as the sessions.
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(),
                                      {QStringLiteral("MaxReports=2")}, &web));
    constexpr int kSessions = 50;
    constexpr int kReports = 10;
    // The operators are added one after another before the service starts, so only the sessions
    // compete later. Each client gets its own operator, which makes a mixed-up session visible.
    for (int i = 0; i < kSessions; ++i) {
        QString output;
        ASSERT_EQ(webtest::runCommand(web,
                                      {QStringLiteral("operator"), QStringLiteral("add"),
                                       QStringLiteral("op%1").arg(i)},
                                      kPassword + "\n", &output),
                  0)
            << output.toStdString();
    }
    WebProcess service;
    ASSERT_TRUE(service.start(web)) << service.errors().toStdString();

    // A field left at 0 means that the client never got as far as that request.
    struct Outcome {
        int signIn = 0;
        int session = 0;
        int report = 0;
        QByteArray body;
    };
    // Sized in full before any thread starts. Each client writes only its own element and the
    // vector does not grow, so the references stay valid and no lock is needed.
    std::vector<Outcome> outcomes(kSessions);
    std::vector<std::thread> clients;
    clients.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        // The index is captured by value, since the loop changes it while earlier threads are
        // running. The clients only record their results; the checks follow after the joins, in
        // the main thread, where SCOPED_TRACE names the client.
        clients.emplace_back([&, i] {
            Outcome& out = outcomes[static_cast<size_t>(i)];
            webtest::HttpRequest request;
            request.method = "POST";
            request.path = "/api/session";
            request.headers = {{"Content-Type", "application/json"}};
            // For client 7 the body begins with {"operador":"op7" and the shared password follows
            // under senha.
            request.body = R"({"operador":"op)" + QByteArray::number(i) + R"(","senha":")" +
                           kPassword + R"("})";
            const HttpReply signedIn = service.send(request);
            out.signIn = signedIn.status;
            // Without a cookie there is no session to go on with. The later fields stay 0 and fail
            // their checks after the join.
            const auto cookie = signedIn.cookie("__Host-pla90100");
            if (!cookie) {
                return;
            }
            const HttpReply who = service.get("/api/session", {webtest::sessionCookie(*cookie)});
            // A 200 that names another operator is recorded as -1, so a session handed to the
            // wrong client fails like an error would.
            out.session = who.json("operador") == QStringLiteral("op%1").arg(i) ? who.status : -1;
            if (i < kReports) {
                const HttpReply file = service.get(
                    "/api/relatorio?grupo=1&filiais=0001&servicos=all&de=0101001&ate=0201001"
                    "&formato=csv",
                    {webtest::sessionCookie(*cookie)});
                out.report = file.status;
                out.body = file.body;
            }
        });
    }
    // Joining comes before any reading of the outcomes; it also keeps the service and the vector
    // alive for as long as a thread uses them.
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        const Outcome& out = outcomes[static_cast<size_t>(i)];
        EXPECT_EQ(out.signIn, 200);
        EXPECT_EQ(out.session, 200);
        if (i < kReports) {
            EXPECT_EQ(out.report, 200) << out.body.left(300).toStdString();
            EXPECT_TRUE(out.body.contains("0101001"));
        }
    }
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
    const HttpReply metrics = service.get("/metrics");
    // The line end is part of the text searched for, so the value must be exactly 0. Both gauges
    // back at 0 show that each run gave up its place.
    EXPECT_NE(metrics.body.indexOf("pla90100_web_reports_running 0\n"), -1);
    EXPECT_NE(metrics.body.indexOf("pla90100_web_reports_queued 0\n"), -1);
    // The 10 is kReports written out and has to change with it. The line end again keeps a larger
    // number, such as 100, from matching.
    EXPECT_NE(metrics.body.indexOf("route=\"/api/relatorio\",method=\"GET\",status=\"200\"} 10\n"),
              -1)
        << metrics.body.toStdString();
}

// A signed-in browser's session: its cookie and CSRF token.
struct Browser {
    QByteArray cookie;
    QByteArray csrf;
};

// Gives a session only when the status is 200 and a cookie came with it; callers assert on the
// result before they use it. The cookie comes from the reply's headers, the CSRF token from its
// JSON body.
std::optional<Browser> signIn(const WebProcess& service, const QByteArray& code) {
    webtest::HttpRequest request;
    request.method = "POST";
    request.path = "/api/session";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"operador":")" + code + R"(","senha":")" + kPassword + R"("})";
    const HttpReply reply = service.send(request);
    const auto cookie = reply.cookie("__Host-pla90100");
    if (reply.status != 200 || !cookie) {
        return std::nullopt;
    }
    return Browser{*cookie, reply.json("csrf").toLatin1()};
}

// Sends the session cookie and the CSRF token with each method, GET included, so callers need not
// know which ones require the token. The content type is added only when there is a body.
HttpReply ask(const WebProcess& service, const Browser& browser, const QByteArray& method,
              const QByteArray& path, const QJsonObject& body = {}) {
    webtest::HttpRequest request;
    request.method = method;
    request.path = path;
    request.headers = {webtest::sessionCookie(browser.cookie), {"X-CSRF-Token", browser.csrf}};
    if (!body.isEmpty()) {
        request.headers.emplaceBack("Content-Type", "application/json");
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    return service.send(request);
}

// Anything that is not a JSON object gives an empty object, so an id taken from a failed answer is
// an empty string.
QJsonObject objectOf(const HttpReply& reply) {
    return QJsonDocument::fromJson(reply.body).object();
}

// Follows run `id` until `done` holds for its state (each answer is held by the service until
// the run changes); the last state seen.
QJsonObject followUntil(const WebProcess& service, const Browser& browser, const QByteArray& id,
                        const std::function<bool(const QJsonObject&)>& done) {
    // Starting from version 0, each turn sends back the version it saw last. The service then
    // answers when there is something newer, so the loop waits in the service instead of asking at
    // full speed.
    QJsonObject state{{"versao", "0"}};
    for (int turn = 0; turn < 200; ++turn) {
        const HttpReply reply =
            ask(service, browser, "GET",
                "/api/execucoes/" + id + "?versao=" + state.value("versao").toString().toLatin1());
        // A run that is gone or refused is reported as an object with only a status. It has no
        // estado, so callers can tell it from a run's state and can test for 404.
        if (reply.status != 200) {
            return {{"status", reply.status}};
        }
        state = objectOf(reply);
        if (done(state)) {
            return state;
        }
    }
    // Reached when 200 answers did not satisfy `done`. Nothing is reported here, so the caller's
    // own checks on the state have to catch it.
    return state;
}

// Every way a preview ends deletes its selection list on the application server: its rows all
// read, the person's cancel, the page closed, the session signed out or expired, the service
// stopped. A preview finds one page beyond the one shown, so it holds its list until then; with
// one run at a time a download waits behind it, its place shown.
TEST_P(WebReports, APreviewShowsItsPagesAndEveryEndDeletesItsList) {
    ScreenService screen;
    ASSERT_NO_FATAL_FAILURE(
        screen.start(GetParam(), false,
                     {QStringLiteral("MaxReports=1"), QStringLiteral("PreviewPagesAhead=1")}));
    if (IsSkipped()) {
        return;
    }
    const std::unique_ptr<e2e::Site>& site = screen.site;
    WebProcess& service = screen.service;
    // The count as text, read straight from the site's database and not through the service, so it
    // can still be taken after the service has stopped.
    const auto lists = [&site] {
        return site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")).value(0);
    };
    // The last dish lies further on than the 0201001 of the other tests. The report then has more
    // than two pages, and a preview that looks one page ahead is still unfinished when its list is
    // counted.
    const QString choice = QStringLiteral(
        "grupo=1&filiais=all&servicos=all&de=0101001&ate=0804010&origens=PFS&formato=pdf");
    // Starts a preview and follows it until its first page is found; its id.
    const auto preview = [&](const Browser& browser) -> QByteArray {
        // The checks in this lambda are EXPECTs, because an ASSERT returns without a value and
        // cannot stand in a function that returns one. The first caller asserts that the id is not
        // empty.
        const HttpReply started = ask(service, browser, "POST", "/api/execucoes",
                                      {{"consulta", choice}, {"tipo", "previa"}});
        EXPECT_EQ(started.status, 201) << started.body.toStdString();
        QByteArray id = objectOf(started).value("id").toString().toLatin1();
        // Also stops when the run leaves the state executando, so a run that failed early is
        // reported at once by the next check instead of being waited for.
        const QJsonObject found = followUntil(service, browser, id, [](const QJsonObject& s) {
            return s.value("paginas").toInt() > 0 || s.value("estado") != "executando";
        });
        EXPECT_EQ(found.value("estado").toString(), QStringLiteral("executando"));
        return id;
    };

    auto browser = signIn(service, "ana");
    ASSERT_TRUE(browser);
    const QByteArray id = preview(*browser);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(lists(), QStringLiteral("1")) << "a preview holds its list while it grows";
    // Pages are numbered from 1. With .png the service answers the page as a picture, without it
    // the page's text, in which the first dish can be looked for.
    const HttpReply picture =
        ask(service, *browser, "GET", "/api/execucoes/" + id + "/paginas/1.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_TRUE(picture.body.startsWith("\x89PNG")) << picture.body.left(200).toStdString();
    EXPECT_EQ(picture.header("Content-Type"), "image/png");
    const HttpReply text = ask(service, *browser, "GET", "/api/execucoes/" + id + "/paginas/1");
    EXPECT_EQ(text.status, 200);
    EXPECT_TRUE(text.body.contains("0101001")) << text.body.left(400).toStdString();

    // A download waits behind the preview, its place shown, and runs once the preview ends.
    const HttpReply queued = ask(service, *browser, "POST", "/api/execucoes",
                                 {{"consulta", choice}, {"tipo", "arquivo"}});
    ASSERT_EQ(queued.status, 201) << queued.body.toStdString();
    EXPECT_EQ(objectOf(queued).value("estado").toString(), QStringLiteral("fila"));
    // Only waiting runs are counted: the preview holds the single place, so the download is first
    // in the queue and not second.
    EXPECT_EQ(objectOf(queued).value("posicao").toInt(), 1);
    const QByteArray file = objectOf(queued).value("id").toString().toLatin1();
    // Asks for the remaining pages. Without this the preview would stay one page ahead, keep its
    // list and its place, and the download would not start.
    EXPECT_EQ(ask(service, *browser, "POST", "/api/execucoes/" + id + "/todas").status, 204);
    const QJsonObject whole = followUntil(service, *browser, id, [](const QJsonObject& s) {
        return s.value("estado") != "executando";
    });
    EXPECT_EQ(whole.value("estado").toString(), QStringLiteral("pronto"));
    EXPECT_TRUE(whole.value("completo").toBool());
    // The number of pages is taken from the finished run and used to test the border: the last
    // page exists, the one after it is a 404.
    const int pages = whole.value("paginas").toInt();
    EXPECT_GT(pages, 2);
    EXPECT_EQ(ask(service, *browser, "GET",
                  "/api/execucoes/" + id + "/paginas/" + QByteArray::number(pages) + ".png")
                  .status,
              200);
    EXPECT_EQ(ask(service, *browser, "GET",
                  "/api/execucoes/" + id + "/paginas/" + QByteArray::number(pages + 1) + ".png")
                  .status,
              404);
    // Both fila and executando count as unfinished, since the download may still be waiting when
    // it is first asked about.
    const QJsonObject saved = followUntil(service, *browser, file, [](const QJsonObject& s) {
        return s.value("estado") != "executando" && s.value("estado") != "fila";
    });
    EXPECT_EQ(saved.value("estado").toString(), QStringLiteral("pronto"));
    const HttpReply pdf = ask(service, *browser, "GET", "/api/execucoes/" + file + "/arquivo");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_TRUE(pdf.body.startsWith("%PDF-"));
    // (the download starts, and makes its list, the moment the preview has read every row)
    EXPECT_EQ(lists(), QStringLiteral("0")) << "every row read: done";

    // Cancelled.
    const QByteArray cancelled = preview(*browser);
    EXPECT_EQ(lists(), QStringLiteral("1"));
    EXPECT_EQ(ask(service, *browser, "DELETE", "/api/execucoes/" + cancelled).status, 204);
    // Counted right after the answer, without waiting: the 204 may be sent only once the list is
    // deleted. The sign-out below is held to the same order.
    EXPECT_EQ(lists(), QStringLiteral("0")) << "cancelled";
    EXPECT_EQ(ask(service, *browser, "GET", "/api/execucoes/" + cancelled).status, 404);

    // The page closed while it followed its run.
    const QByteArray closed = preview(*browser);
    webtest::HttpRequest follow;
    // The version is far ahead of the run's, so the service holds the request as it would for a
    // page with nothing new to show.
    follow.path = "/api/execucoes/" + closed + "?versao=999999";
    follow.headers = {webtest::sessionCookie(browser->cookie)};
    // Sends the request and hands back the open connection without reading an answer, so the test
    // can drop it while the service still holds the request.
    std::unique_ptr<QSslSocket> page = service.sendOnly(follow);
    ASSERT_TRUE(page);
    // Waits until the service has counted a follower. Closing the connection earlier could come
    // before the service has taken the request in, and the test would prove nothing.
    const QJsonObject followed = followUntil(service, *browser, closed, [](const QJsonObject& s) {
        return s.value("seguidores").toInt() > 0;
    });
    // (followUntil itself follows: the state it stops at counts the held page and itself)
    EXPECT_GE(followed.value("seguidores").toInt(), 1);
    EXPECT_EQ(lists(), QStringLiteral("1"));
    page->abort();
    page.reset();
    // The wait ends in one of two ways: the state cancelado is seen, or the run is already gone
    // and followUntil returns its status. The check below expects the second.
    const QJsonObject ended = followUntil(service, *browser, closed, [](const QJsonObject& s) {
        return s.value("estado") == "cancelado";
    });
    EXPECT_EQ(ended.value("status").toInt(), 404) << "the run is gone with its page";
    EXPECT_EQ(lists(), QStringLiteral("0")) << "page closed";

    // Signed out.
    preview(*browser);
    EXPECT_EQ(lists(), QStringLiteral("1"));
    EXPECT_EQ(ask(service, *browser, "DELETE", "/api/session").status, 204);
    EXPECT_EQ(lists(), QStringLiteral("0")) << "signed out";

    // The session expired: its next request ends its runs.
    browser = signIn(service, "ana");
    ASSERT_TRUE(browser);
    const QByteArray expired = preview(*browser);
    EXPECT_EQ(lists(), QStringLiteral("1"));
    // Moves the sessions' NRUSADA back in the database itself, so the next request finds the
    // session expired without the test waiting for it.
    site->rows(QStringLiteral("UPDATE SESSAOWEB SET NRUSADA = NRUSADA - 7200"));
    // This request does two jobs: it must be refused, and it sets off the clean-up that the
    // following count looks for.
    EXPECT_EQ(ask(service, *browser, "GET", "/api/execucoes/" + expired).status, 401);
    EXPECT_EQ(lists(), QStringLiteral("0")) << "session expired";

    // The service stopped (SIGTERM).
    browser = signIn(service, "ana");
    ASSERT_TRUE(browser);
    preview(*browser);
    EXPECT_EQ(lists(), QStringLiteral("1"));
    service.stop();
    // The site and its database are still up, since only the web service was stopped, so a list
    // left behind by the stop would be seen.
    EXPECT_EQ(lists(), QStringLiteral("0")) << "service stopped";
}

// A request that follows a run counts while it is held, and stops counting when its client goes,
// also where the client's going does not end the run (a token's).
TEST_P(WebReports, AFollowerThatLeavesIsNoLongerCounted) {
    ScreenService screen;
    ASSERT_NO_FATAL_FAILURE(
        screen.start(GetParam(), false, {QStringLiteral("PreviewPagesAhead=1")}));
    if (IsSkipped()) {
        return;
    }
    // Built by hand because ask() identifies itself with a browser's cookie and CSRF token, while
    // this run has to belong to a token.
    webtest::HttpRequest start;
    start.method = "POST";
    start.path = "/api/execucoes";
    start.headers = {screen.bearer(), {"Content-Type", "application/json"}};
    start.body = QJsonDocument(QJsonObject{{"consulta",
                                            "grupo=1&filiais=all&servicos=all&de=0101001&"
                                            "ate=0804010&origens=PFS&formato=pdf"},
                                           {"tipo", "previa"}})
                     .toJson(QJsonDocument::Compact);
    const HttpReply started = screen.service.send(start);
    ASSERT_EQ(started.status, 201) << started.body.toStdString();
    const QByteArray run = "/api/execucoes/" + objectOf(started).value("id").toString().toLatin1();
    // The state now (a request without a version is answered at once, itself not counted).
    const auto followers = [&] {
        // An answer without seguidores, such as an error, gives -1 and so cannot pass for a count
        // of 0.
        return objectOf(screen.service.get(run, {screen.bearer()})).value("seguidores").toInt(-1);
    };
    // Waits (a bounded number of requests) until the count is `wanted`; the last count seen.
    const auto until = [&](int wanted) {
        int seen = followers();
        for (int turn = 0; turn < 2000 && seen != wanted; ++turn) {
            seen = followers();
        }
        return seen;
    };
    webtest::HttpRequest follow;
    follow.path = run + "?versao=999999";
    follow.headers = {screen.bearer()};
    std::unique_ptr<QSslSocket> page = screen.service.sendOnly(follow);
    ASSERT_TRUE(page);
    // The held request must be counted before it is dropped; otherwise the 0 expected afterwards
    // could simply be the count from before it arrived.
    EXPECT_EQ(until(1), 1) << "the held request counts";
    page->abort();
    page.reset();
    EXPECT_EQ(until(0), 0) << "the client gone, its request no longer counts";
    // The run is still there, so the count fell because the client left and not because the run
    // was deleted.
    EXPECT_EQ(screen.service.get(run, {screen.bearer()}).status, 200) << "a token's run goes on";
}

// A scheduler's request gets the screen's own refusal, checked by the rules before any run:
// the message, its catalogue key and the field it blames, as POST /api/tela answers.
TEST_P(WebReports, ARefusedChoiceAnswersTheScreensRefusalBeforeAnyRun) {
    ScreenService screen;
    ASSERT_NO_FATAL_FAILURE(screen.start(GetParam(), false));
    if (IsSkipped()) {
        return;
    }
    const std::unique_ptr<e2e::Site>& site = screen.site;
    WebProcess& service = screen.service;
    const QByteArray& token = screen.token;

    struct Case {
        const char* name;
        QByteArray query;
        QString message;
        QString field;
    };
    // Each query breaks one rule, and the field names the control to blame: pratoIni for a missing
    // first dish, pratoFin for an unknown last one. A branch that is not in the group and an empty
    // branch list both blame filial, with different messages.
    const std::vector<Case> cases{
        {"no origin: blamed on the origins, before the branch list",
         "grupo=1&filiais=0001&servicos=all&de=0101001&ate=0201001&origens=",
         QStringLiteral("Opção de origem deve ser informada."), QStringLiteral("origem")},
        {"an unknown group", "grupo=777&de=0101001&ate=0201001",
         QStringLiteral("Agrupamento de filiais não cadastrado."), QStringLiteral("grupFili")},
        {"a branch the group does not hold", "grupo=1&filiais=9999&de=0101001&ate=0201001",
         QStringLiteral("Filial não cadastrada."), QStringLiteral("filial")},
        {"an empty branch list", "grupo=1&filiais=&de=0101001&ate=0201001",
         QStringLiteral("Filial deve ser informada."), QStringLiteral("filial")},
        {"an unknown last dish", "grupo=1&filiais=all&de=0101001&ate=9999999",
         QStringLiteral("Prato não cadastrado."), QStringLiteral("pratoFin")},
        {"no first dish", "grupo=1&filiais=all&ate=0201001",
         QStringLiteral("Prato deve ser informado."), QStringLiteral("pratoIni")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = service.get("/api/relatorio?" + c.query + "&formato=csv",
                                            {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(reply.status, 422) << reply.body.toStdString();
        const QJsonObject body = objectOf(reply);
        EXPECT_EQ(body.value("erro").toString(), c.message);
        EXPECT_EQ(body.value("campo").toString(), c.field);
        // Here the key only has to be present in the answer; that it is filled in is checked once,
        // for the unknown group below.
        EXPECT_TRUE(body.contains("chave"));
    }
    const HttpReply keyed = service.get("/api/relatorio?grupo=777&de=0101001&ate=0201001",
                                        {{"Authorization", "Bearer " + token}});
    EXPECT_FALSE(objectOf(keyed).value("chave").toString().isEmpty())
        << "a catalogue message names its key";
    // No list in the database and no running report afterwards: the refusals came from the rules
    // and left no run behind.
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
    const HttpReply metrics = service.get("/metrics");
    EXPECT_NE(metrics.body.indexOf("pla90100_web_reports_running 0\n"), -1);
}

// Repeats each test of the suite on each engine the support code lists, with the engine's name as
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, WebReports, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

}  // namespace
