// The page in Debian's headless Chromium (tests/web/browser/page.test.mjs through node), over a
// site with the demo rows and an application server, on SQLite and PostgreSQL.
#include "webprocess.h"

#include "../e2e/sites.h"
#include "support/engines.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WebPage : public ::testing::TestWithParam<testsupport::TestEngine> {};

TEST_P(WebPage, PassesTheBrowserRoadAndTheAccessibilityCheck) {
    const QString browserTests = QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/web/browser");
    ASSERT_TRUE(QFileInfo::exists(browserTests + QStringLiteral("/node_modules/playwright-core")) &&
                QFileInfo::exists(browserTests + QStringLiteral("/node_modules/axe-core")))
        << "the browser tests' npm packages are missing: run scripts/bootstrap.sh (npm ci in "
        << browserTests.toStdString() << ")";
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        << "Debian's chromium is missing: run scripts/bootstrap.sh";

    std::unique_ptr<e2e::Site> site;
    ASSERT_NO_THROW(site = e2e::Site::onServer(GetParam()));
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(site);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    webtest::WebSite web;
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(), {}, &web));
    const QByteArray password = "senha-de-teste-longa";
    QString output;
    ASSERT_EQ(
        webtest::runCommand(
            web, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("planejador")},
            password + "\n", &output),
        0)
        << output.toStdString();
    webtest::WebProcess service;
    ASSERT_TRUE(service.start(web)) << service.errors().toStdString();

    QProcess node;
    node.setWorkingDirectory(browserTests);
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral(PLA90100_NODE),
               {browserTests + QStringLiteral("/page.test.mjs"),
                QStringLiteral("https://127.0.0.1:%1").arg(service.port()),
                QStringLiteral("planejador"), QString::fromLatin1(password),
                QStringLiteral(PLA90100_TEST_BINARY_DIR "/screenshots/web/") +
                    QLatin1String(GetParam().name)});
    ASSERT_TRUE(node.waitForFinished(240000)) << "the browser test did not end";
    const QString said = QString::fromUtf8(node.readAll());
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(node.exitCode(), 0) << said.toStdString() << service.errors().toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("page test passed"))) << said.toStdString();
}

// Single-branch mode (ModuFili=true, FiliProc=0001 in the settings), on SQLite.
TEST(WebPageSingleBranch, DisablesTheGroupAndBranchesAndRunsForTheUsersBranch) {
    const QString browserTests = QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/web/browser");
    ASSERT_TRUE(QFileInfo::exists(browserTests + QStringLiteral("/node_modules/playwright-core")))
        << "the browser tests' npm packages are missing: run scripts/bootstrap.sh";
    std::unique_ptr<e2e::Site> site;
    ASSERT_NO_THROW(site = e2e::Site::onServer(testsupport::engineNamed("SQLite")));
    ASSERT_TRUE(site);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    webtest::WebSite web;
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(), {}, &web));
    {
        QFile file(web.settingsFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        ASSERT_TRUE(text.contains("ModuFili=false") && text.contains("FiliProc=0001"));
        text.replace("ModuFili=false", "ModuFili=true");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    const QByteArray password = "senha-de-teste-longa";
    QString output;
    ASSERT_EQ(
        webtest::runCommand(
            web, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("planejador")},
            password + "\n", &output),
        0)
        << output.toStdString();
    webtest::WebProcess service;
    ASSERT_TRUE(service.start(web)) << service.errors().toStdString();
    QProcess node;
    node.setWorkingDirectory(browserTests);
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral(PLA90100_NODE),
               {browserTests + QStringLiteral("/single-branch.test.mjs"),
                QStringLiteral("https://127.0.0.1:%1").arg(service.port()),
                QStringLiteral("planejador"), QString::fromLatin1(password)});
    ASSERT_TRUE(node.waitForFinished(240000)) << "the browser test did not end";
    const QString said = QString::fromUtf8(node.readAll());
    EXPECT_EQ(node.exitCode(), 0) << said.toStdString() << service.errors().toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("single-branch test passed"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, WebPage,
                         ::testing::Values(testsupport::engineNamed("SQLite"),
                                           testsupport::engineNamed("PostgreSQL")),
                         testsupport::EngineName());

}  // namespace
