// The page in Debian's headless Chromium (tests/web/browser/page.test.mjs through node), over a
// site with the demo rows and an application server, on SQLite and PostgreSQL.
#include "webprocess.h"

#include "../e2e/sites.h"
#include "support/engines.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the browser test `script` (ORIGIN OPERATOR PASSWORD and `more` on its command line)
// against the service over a site with the demo rows and an application server on `engine`;
// `settings` edits the service's settings first.
void runInBrowser(const testsupport::TestEngine& engine, const QString& script,
                  const std::function<bool(const webtest::WebSite&)>& settings,
                  const QStringList& more, const char* passed) {
    const QString browserTests = QStringLiteral(PLA90100_TEST_SOURCE_DIR "/tests/web/browser");
    ASSERT_TRUE(QFileInfo::exists(browserTests + QStringLiteral("/node_modules/playwright-core")) &&
                QFileInfo::exists(browserTests + QStringLiteral("/node_modules/axe-core")))
        << "the browser tests' npm packages are missing: run scripts/bootstrap.sh (npm ci in "
        << browserTests.toStdString() << ")";
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        << "Debian's chromium is missing: run scripts/bootstrap.sh";
    std::unique_ptr<e2e::Site> site;
    // A skip raised inside a called function returns only from that function. It is therefore
    // looked for here, before the check on the pointer could report a skipped engine as a failure.
    ASSERT_NO_THROW(site = e2e::Site::onServer(engine));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    ASSERT_TRUE(site);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    webtest::WebSite web;
    ASSERT_TRUE(webtest::makeSiteFrom(site->configFile(), dir.path(), {}, &web));
    // The settings are edited before the service starts, so it starts with them in place. A
    // callback that returns false ends the test here.
    ASSERT_TRUE(settings(web));
    const QByteArray password = "senha-de-teste-longa";
    QString output;
    ASSERT_EQ(
        webtest::runCommand(
            web, {QStringLiteral("operator"), QStringLiteral("add"), QStringLiteral("planejador")},
            password + "\n", &output),
        0)
        << output.toStdString();
    // Locals are destroyed in reverse order, so the service object goes before the temporary
    // directory and the site it runs on.
    webtest::WebProcess service;
    ASSERT_TRUE(service.start(web)) << service.errors().toStdString();
    QProcess node;
    node.setWorkingDirectory(browserTests);
    // One merged channel keeps the script's output and its errors in the order they came, and a
    // single readAll() below gets both.
    node.setProcessChannelMode(QProcess::MergedChannels);
    // The script reads its arguments by position: origin, operator, password, then whatever `more`
    // adds, such as the screenshot directory.
    node.start(QStringLiteral(PLA90100_NODE),
               QStringList{browserTests + QLatin1Char('/') + script,
                           QStringLiteral("https://127.0.0.1:%1").arg(service.port()),
                           QStringLiteral("planejador"), QString::fromLatin1(password)} +
                   more);
    ASSERT_TRUE(node.waitForFinished(240000)) << "the browser test did not end";
    const QString said = QString::fromUtf8(node.readAll());
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(node.exitCode(), 0) << said.toStdString() << service.errors().toStdString();
    // Node also exits with 0 when a script simply runs out of work, for example on a promise that
    // never settles. The closing line proves that the script reached its end.
    EXPECT_TRUE(said.contains(QLatin1String(passed))) << said.toStdString();
}

class WebPage : public ::testing::TestWithParam<testsupport::TestEngine> {};

TEST_P(WebPage, PassesTheBrowserRoadAndTheAccessibilityCheck) {
    // This run needs no change to the settings, so the callback only reports success. The
    // screenshots go to a directory per engine, so that the SQLite and PostgreSQL runs do not
    // overwrite each other's pictures.
    runInBrowser(
        GetParam(), QStringLiteral("page.test.mjs"), [](const webtest::WebSite&) { return true; },
        {QStringLiteral(PLA90100_TEST_BINARY_DIR "/screenshots/web/") +
         QLatin1String(GetParam().name)},
        "page test passed");
}

// Single-branch mode (ModuFili=true, FiliProc=0001 in the settings), on SQLite.
TEST(WebPageSingleBranch, DisablesTheGroupAndBranchesAndRunsForTheUsersBranch) {
    // webtest::singleBranch is passed as the settings callback itself, and its result is checked
    // like any other. No extra arguments follow the password.
    runInBrowser(testsupport::engineNamed("SQLite"), QStringLiteral("single-branch.test.mjs"),
                 webtest::singleBranch, {}, "single-branch test passed");
}

INSTANTIATE_TEST_SUITE_P(Engines, WebPage,
                         ::testing::Values(testsupport::engineNamed("SQLite"),
                                           testsupport::engineNamed("PostgreSQL")),
                         testsupport::EngineName());

}  // namespace
