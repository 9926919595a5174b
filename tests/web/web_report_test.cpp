// Report files through pla90100-web: the batch front end drives the screen for the signed-in
// operator, on a site with the demo rows and an application server, on every server engine.
#include "webprocess.h"

#include "../e2e/sites.h"
#include "reportqueue.h"
#include "support/engines.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using webtest::HttpReply;
using webtest::WebProcess;
using webtest::WebSite;

const QByteArray kPassword = "correta-cavalo-bateria";

class WebReports : public ::testing::TestWithParam<testsupport::TestEngine> {};

TEST_P(WebReports, AnOperatorsTokenFetchesEveryFormatAndGetsTheScreensRefusals) {
    std::unique_ptr<e2e::Site> site;
    ASSERT_NO_THROW(site = e2e::Site::onServer(GetParam()));
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(site);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WebSite web;
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(),
                                      {QStringLiteral("MaxReports=2")}, &web));
    QString output;
    ASSERT_EQ(webtest::runCommand(
                  web, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("ana")},
                  kPassword + "\n", &output),
              0)
        << output.toStdString();
    ASSERT_EQ(webtest::runCommand(web,
                                  {QStringLiteral("token"), QStringLiteral("add"),
                                   QStringLiteral("ana"), QStringLiteral("cron")},
                                  {}, &output),
              0)
        << output.toStdString();
    const QByteArray token = output.split(QLatin1Char('\n')).constFirst().toLatin1();
    WebProcess service;
    ASSERT_TRUE(service.start(web)) << service.errors().toStdString();
    const QPair<QByteArray, QByteArray> bearer{"Authorization", "Bearer " + token};
    const QByteArray choice =
        "/api/relatorio?grupo=1&filiais=0001,0002&servicos=all&de=0101001&ate=0201001&origens=PFS";

    struct Format {
        const char* format;
        const char* type;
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
        EXPECT_TRUE(reply.header("Content-Type").startsWith(c.type));
        EXPECT_EQ(reply.header("Content-Disposition"),
                  "attachment; filename=\"pratos-equivalentes." + QByteArray(c.format) + '"');
        EXPECT_TRUE(reply.body.startsWith(c.starts));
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
    EXPECT_EQ(service.get(choice + "&formato=csv").status, 401) << "a sign-in or a token";
    EXPECT_EQ(site->rows(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")), QStringList{"0"});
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
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(),
                                      {QStringLiteral("MaxReports=2")}, &web));
    constexpr int kSessions = 50;
    constexpr int kReports = 10;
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

    struct Outcome {
        int signIn = 0;
        int session = 0;
        int report = 0;
        QByteArray body;
    };
    std::vector<Outcome> outcomes(kSessions);
    std::vector<std::thread> clients;
    clients.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        clients.emplace_back([&, i] {
            Outcome& out = outcomes[static_cast<size_t>(i)];
            webtest::HttpRequest request;
            request.method = "POST";
            request.path = "/api/session";
            request.headers = {{"Content-Type", "application/json"}};
            request.body = R"({"operador":"op)" + QByteArray::number(i) + R"(","senha":")" +
                           kPassword + R"("})";
            const HttpReply signedIn = service.send(request);
            out.signIn = signedIn.status;
            const auto cookie = signedIn.cookie("__Host-pla90100");
            if (!cookie) {
                return;
            }
            const HttpReply who = service.get("/api/session", {webtest::sessionCookie(*cookie)});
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
    EXPECT_NE(metrics.body.indexOf("pla90100_web_reports_running 0\n"), -1);
    EXPECT_NE(metrics.body.indexOf("pla90100_web_reports_queued 0\n"), -1);
    EXPECT_NE(metrics.body.indexOf("route=\"/api/relatorio\",method=\"GET\",status=\"200\"} 10\n"),
              -1)
        << metrics.body.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, WebReports, ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());

TEST(WebReportSettings, NameTheOperatorAndKeepRelativePathsPointingWhereTheyPointed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("web.ini"));
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[Environment]\nWebURL=127.0.0.1\nOperador=DEMO\n"
        "[CodePicture0]\nEditMask=\"9999999;0; \"\nLevels=2,2,3\n"
        "[Database]\nDriver=QSQLITE\nName=demo.sqlite\n"
        "[Link]\nCaFile=ca.pem\n[Reports]\nDirectory=/srv/reports\n");
    ini.close();
    QString why;
    const auto settings = web::settingsForRun(file, QStringLiteral("ana"), &why);
    ASSERT_TRUE(settings) << why.toStdString();
    const QString text = QString::fromUtf8(*settings);
    EXPECT_TRUE(text.contains(QStringLiteral("[Environment]\nOperador=ana\nWebURL=127.0.0.1\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("DEMO")));
    EXPECT_TRUE(text.contains(QStringLiteral("EditMask=\"9999999;0; \"\nLevels=2,2,3\n")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("Name=") + dir.filePath(QStringLiteral("demo.sqlite"))));
    EXPECT_TRUE(text.contains(QStringLiteral("CaFile=") + dir.filePath(QStringLiteral("ca.pem"))));
    EXPECT_TRUE(text.contains(QStringLiteral("Directory=/srv/reports\n")));

    // A database on a server is a name, not a path; a file without [Environment] gets one.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Database]\nDriver=QPSQL\nName=pratos\nHost=10.0.0.5\n");
    ini.close();
    const auto onServer = web::settingsForRun(file, QStringLiteral("bia"), &why);
    ASSERT_TRUE(onServer);
    EXPECT_TRUE(onServer->contains("Name=pratos\n"));
    EXPECT_TRUE(onServer->endsWith("[Environment]\nOperador=bia\n"));
}

}  // namespace
