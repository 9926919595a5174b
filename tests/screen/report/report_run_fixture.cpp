#include "report_run_fixture.h"
#include "host/data/hostcontext.h"

#include "protocol/datapacket.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace reportrun {

// Used both as the default declaration in runParams and as the parameter list written by
// useDefinition, so the two agree.
QStringList allParameters() {
    return {QStringLiteral("P_NRLISTA"),   QStringLiteral("P_IDPADRAO"),
            QStringLiteral("P_IDLOCAL"),   QStringLiteral("P_IDPORSERVICO"),
            QStringLiteral("P_TODOS"),     QStringLiteral("P_CDPRATOINI"),
            QStringLiteral("P_CDPRATOFIN")};
}

namespace {

using testsupport::packetOf;

HostEnvironment environment(bool singleBranch, const QVector<int>& dishLevels) {
    HostEnvironment env;
    env.webUrl = QStringLiteral("appserver");
    env.webPort = 9010;
    env.filiProc = QStringLiteral("0001");
    env.operador = QStringLiteral("DEMO");
    env.moduFili = singleBranch;
    // Only the first entry takes the caller's levels; the second stays at one level of seven
    // characters whatever a test passes.
    env.pictures = {{QStringLiteral("9999999;0; "), dishLevels},
                    {QStringLiteral("9999999;0; "), {7}}};
    return env;
}

}  // namespace

// A failed ASSERT ends SetUp early. GoogleTest then skips the test body but still calls TearDown,
// whose resets do nothing on pointers that were not filled yet.
void ReportRunFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    reports.printPdf = dir.filePath(QStringLiteral("printed.pdf"));
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.name = dir.filePath(QStringLiteral("dishes.sqlite"));
    {
        // The block ends the life of the QFile, and so closes it, before the database module is
        // given the path.
        QFile empty(
            settings.name);  // the module opens only an existing file; SQLite takes an empty one
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    database = std::make_unique<dtmDBGeral>(settings);
    QSqlQuery sql(database->database());
    ASSERT_TRUE(sql.exec(QStringLiteral(
        "CREATE TABLE PRATO (CDFILAUXPRAT VARCHAR(4), CDPRATO VARCHAR(7), NMPRATO VARCHAR(40))")))
        << sql.lastError().text().toStdString();
    // The codes share prefixes, differ in length and partly start with zeros. The column is text,
    // so bounds compare character by character: from '1' to '2' takes 1, 12, 123 and 2, but
    // neither 25 nor 01.
    for (const char* code : {"1", "12", "123", "2", "25", "256", "2561", "01", "0102003"}) {
        sql.prepare(QStringLiteral("INSERT INTO PRATO VALUES ('P', ?, ?)"));
        sql.addBindValue(QString::fromLatin1(code));
        sql.addBindValue(QStringLiteral("Prato ") + QString::fromLatin1(code));
        ASSERT_TRUE(sql.exec()) << sql.lastError().text().toStdString();
    }
    context->setDatabase(database.get());

    server.answer(
        QStringLiteral("GetGrupFili"),
        protocol::toJson(packetOf({QStringLiteral("CDGRUPFILI"), QStringLiteral("NMGRUPFILI")},
                                  {{QStringLiteral("0000000001"), QStringLiteral("Sul")}})));
    server.answer(
        QStringLiteral("getFilial"),
        protocol::toJson(packetOf(
            {QStringLiteral("IDMARCADO"), QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL")},
            {{QString(), QStringLiteral("0001"), QStringLiteral("Centro")},
             {QString(), QStringLiteral("0002"), QStringLiteral("Norte")}})));
    // The server numbers the lists and scribbles over the by-reference arguments, which the
    // screen must drop.
    server.answer(QStringLiteral("InsFiliServLista"), [this](const QStringList& params) {
        // The call must bring at least two arguments, as both are overwritten by index. The first
        // list gets number 41, the next 42.
        QStringList back = params;
        back[0] = QStringLiteral("changed");
        back[1] = QStringLiteral("changed");
        return testsupport::ScriptedServer::Reply{QJsonValue(nextList++), back};
    });
    server.answer(QStringLiteral("ProDelLista"), QJsonValue());
    // The connection is one of the screen's own components, so there is no object to configure
    // yet; the factory goes in as the process-wide default, which TearDown empties again.
    TNetConnection::setDefaultConnectorFactory(server.factory());

    // singleBranch is virtual and is called from SetUp, not from a constructor, so a derived
    // fixture's override takes effect. The level widths add up: {1, 1, 1} means codes of 1, 2 and
    // 3 characters.
    context->setEnvironment(environment(singleBranch(), {1, 1, 1}));
    screen = std::make_unique<TfrmRelPratoEqui>(nullptr);
    screen->setReportDirectory(dir.filePath(QStringLiteral("none")));
    screen->create();
    // Comes after create, because the lookup throws on the first object it cannot find.
    ui = std::make_unique<screentest::ScreenControls>(*screen);
    screen->show();
    QApplication::setActiveWindow(screen.get());
    presenters.errors.shown.clear();  // no report definitions: not under test
    // Drops whatever creation called, so recorded starts with the test's own calls.
    server.calls.clear();
}

// ui holds plain pointers to the screen's children, so it goes before the screen.
void ReportRunFixture::TearDown() {
    ui.reset();
    screen.reset();
    TNetConnection::setDefaultConnectorFactory({});
    // The context holds a plain pointer while the fixture owns the database; clearing it first
    // keeps it from dangling after the reset.
    context->setDatabase(nullptr);
    database.reset();
}

// Replaces the whole environment on a screen that already exists; everything but the levels comes
// out as in SetUp.
void ReportRunFixture::setDishLevels(const QVector<int>& levels) {
    context->setEnvironment(environment(singleBranch(), levels));
}

TReportParams ReportRunFixture::runParams(const QStringList& declared) {
    TReportParams params(declared);
    bool flag = true;
    screen->rpddPadraoBeforeGetQueryParams(params, flag);
    EXPECT_TRUE(flag);  // handed back as the dialog passed it
    return params;
}

// Needs the screen, so it can run only after ReportRunFixture::SetUp. A failed ASSERT leaves just
// this function; a test body that called it goes on.
void ReportRunFixture::useDefinition(const QString& table) {
    const QString folder = dir.filePath(QStringLiteral("reports"));
    QDir().mkpath(folder);
    QJsonObject definition{
        {QStringLiteral("code"), QStringLiteral("Pla901")},
        {QStringLiteral("title"), QStringLiteral("Pratos")},
        {QStringLiteral("parameters"), QJsonArray::fromStringList(allParameters())},
        {QStringLiteral("sql"),
         QJsonObject{{QStringLiteral("SQL"),
                      QStringLiteral("SELECT CDPRATO, NMPRATO FROM %1 WHERE CDPRATO >= "
                                     ":P_CDPRATOINI AND CDPRATO <= :P_CDPRATOFIN")
                          .arg(table)}}},
        {QStringLiteral("layout"),
         QJsonObject{{QStringLiteral("columns"),
                      QJsonArray{QJsonObject{{QStringLiteral("field"), QStringLiteral("CDPRATO")},
                                             {QStringLiteral("label"), QStringLiteral("Código")},
                                             {QStringLiteral("width"), 1}},
                                 QJsonObject{{QStringLiteral("field"), QStringLiteral("NMPRATO")},
                                             {QStringLiteral("label"), QStringLiteral("Nome")},
                                             {QStringLiteral("width"), 3}}}}}}};
    QFile file(folder + QStringLiteral("/Pla901.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(definition).toJson());
    // Closed before the screen reads the folder, so that no buffered text is still missing from
    // the file.
    file.close();
    screen->setReportDirectory(folder);
    screen->loadReportNames();
    ASSERT_EQ(screen->cbbReportNames->count(), 1)
        << presenters.errors.texts().join(QLatin1Char('\n')).toStdString();
}

// An argument's own commas are not escaped, and a call without arguments gives "Method()".
QStringList ReportRunFixture::recorded() const {
    QStringList out;
    for (const auto& call : server.calls) {
        out << call.method + QLatin1Char('(') + call.params.join(QLatin1Char(',')) +
                   QLatin1Char(')');
    }
    return out;
}

}  // namespace reportrun
