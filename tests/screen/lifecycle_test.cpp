// Creation and close of the screen around its application-server connection.

#include "host/data/hostcontext.h"
#include "host/data/netconnection.h"
#include "screen_fixture.h"
#include "support/scripted_server.h"

#include "protocol/datapacket.h"

#include <QComboBox>

namespace {

// Connects through the scripted server and notes, at each connect, how many report definitions
// the screen being created had listed by then.
class ConnectionWatch {
public:
    ConnectionWatch() {
        TNetConnection::setDefaultConnectorFactory([this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* screen = qobject_cast<TfrmRelPratoEqui*>(w)) {
                    reportsListedAtConnect.append(screen->cbbReportNames->count());
                }
            }
            return server.factory()();
        });
    }
    ~ConnectionWatch() { TNetConnection::setDefaultConnectorFactory({}); }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    testsupport::ScriptedServer server;
    QList<int> reportsListedAtConnect;
};

}  // namespace

TEST(ScreenLifecycle, BaseSetUpRunsBeforeTheConnectionOpensAndCloseClosesIt) {
    host::ScopedHostContext context;
    testsupport::PresenterScope presenters;
    ConnectionWatch watch;
    HostEnvironment env;
    env.webUrl = QStringLiteral("srv.example");
    env.webPort = 9123;
    env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                    {QStringLiteral("9999999;0; "), {7}}};
    context->setEnvironment(env);
    {
        TfrmRelPratoEqui screen(nullptr);
        screen.create();
        const screentest::ScreenControls ui(screen);
        // The base screen listed the report definitions before the screen opened its connection,
        // whose BeforeConnect took host and port from the environment.
        ASSERT_EQ(watch.reportsListedAtConnect.size(), 1);
        EXPECT_GT(watch.reportsListedAtConnect[0], 0);
        EXPECT_EQ(watch.server.connects, QStringList{QStringLiteral("srv.example:9123")});
        EXPECT_TRUE(ui.netRelListPraEquiSubsAut->Connected());

        screen.show();
        screen.reject();
        EXPECT_FALSE(ui.netRelListPraEquiSubsAut->Connected());

        // Shown again: the first remote call connects anew, with host and port read again.
        env.webPort = 9124;
        context->setEnvironment(env);
        const protocol::DataPacket groups{
            {{QStringLiteral("CDGRUPFILI"), 10}, {QStringLiteral("NMGRUPFILI"), 40}}, {}};
        watch.server.answer(QStringLiteral("GetGrupFili"), protocol::toJson(groups));
        bool flag = true;
        screen.btpGrupFiliBeforePesq(&screen, flag);
        EXPECT_EQ(watch.server.connects.last(), QStringLiteral("srv.example:9124"));
    }
}

// The screen runs the base screen's close handling with the close action it was given and never
// changes it; the connection closes every time.
TEST(ScreenLifecycle, FormCloseHandsTheCloseActionOnUnchanged) {
    host::ScopedHostContext context;
    testsupport::PresenterScope presenters;
    ConnectionWatch watch;
    HostEnvironment env;
    env.webUrl = QStringLiteral("srv.example");
    env.webPort = 9123;
    env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                    {QStringLiteral("9999999;0; "), {7}}};
    context->setEnvironment(env);
    TfrmRelPratoEqui screen(nullptr);
    screen.create();
    const screentest::ScreenControls ui(screen);
    for (const TCloseAction given : {TCloseAction::caNone, TCloseAction::caHide,
                                     TCloseAction::caFree, TCloseAction::caMinimize}) {
        SCOPED_TRACE(static_cast<int>(given));
        ui.netRelListPraEquiSubsAut->setConnected(true);
        ASSERT_TRUE(ui.netRelListPraEquiSubsAut->Connected());
        TCloseAction action = given;
        screen.FormClose(&screen, action);
        EXPECT_EQ(action, given);
        EXPECT_FALSE(ui.netRelListPraEquiSubsAut->Connected());
    }
}
