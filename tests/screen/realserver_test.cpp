// The screen's real dialogs, offscreen, against the real pla90100-server over its demo rows.
#include "host/data/env.h"
#include "host/data/hostcontext.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/edits.h"
#include "screen/frmrelpratoequi.h"
#include "screen_controls.h"
#include "support/engines.h"
#include "support/recording_presenters.h"
#include "support/serverprocess.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs `drive` on the modal dialog named `name` once it is open, then makes sure it is closed,
// so that a failed check cannot leave the test waiting on it.
void whenDialogOpens(const QString& name, std::function<void(QDialog*)> drive, int tries = 500) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(10, [name, drive = std::move(drive), tries]() mutable {
        // Must be queued before the click that opens the dialog: that click returns only once the
        // dialog is closed, and this timer fires inside the dialog's own event loop.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != name) {
            // Polls again every 10 ms, so 500 tries give the dialog at least about five seconds
            // before the failure is recorded.
            if (tries > 0) {
                whenDialogOpens(name, std::move(drive), tries - 1);
            } else {
                ADD_FAILURE() << name.toStdString() << " did not open";
            }
            return;
        }
        drive(dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << name.toStdString() << " was left open";
            // Ends the modal loop, so the click that opened the dialog can return.
            dialog->reject();
        }
    });
}

// Clicks the rows of a lookup list to mark them, then OK.
void markRowsAndConfirm(QDialog* dialog, const QList<int>& rows) {
    // A failed ASSERT here leaves only this helper, with the dialog still open; whenDialogOpens
    // then reports and rejects it.
    auto* view = dialog->findChild<QTableView*>(QStringLiteral("lookupListView"));
    ASSERT_NE(view, nullptr);
    for (int row : rows) {
        // visualRect() answers in viewport coordinates, so the click has to go to the viewport and
        // not to the view itself.
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        ASSERT_TRUE(cell.isValid()) << row;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Runs each test once per database engine. Set-up goes from database to server to environment to
// screen, as each step needs the one before.
class RealServerScreen : public ::testing::TestWithParam<testsupport::TestEngine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, m_db));
        // A skip raised inside makeDatabase only returns from that function and is no fatal
        // failure, so it has to be asked for here.
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(m_server.start(m_db.serverArguments(), m_db.serverEnvironment()))
            << m_server.output().toStdString() << m_server.errors().toStdString();
        // TearDown runs even after a skipped or failed set-up; the flag keeps it from stopping a
        // server that never started.
        m_started = true;
        HostEnvironment env;
        env.webUrl = QStringLiteral("127.0.0.1");
        env.webPort = m_server.port();
        env.filiProc = QStringLiteral("0001");
        env.operador = QStringLiteral("DEMO");
        env.moduFili = false;
        env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                        {QStringLiteral("9999999;0; "), {7}}};
        // Has to precede create(), because the screen takes host and port from the environment
        // when it connects.
        m_context->setEnvironment(env);
        m_screen = std::make_unique<TfrmRelPratoEqui>(nullptr);
        frmRelPratoEqui = m_screen.get();
        m_screen->create();
        m_ui = std::make_unique<screentest::ScreenControls>(*m_screen);
        m_screen->show();
        QApplication::setActiveWindow(m_screen.get());
        // Drops what creation recorded, so the test can compare the complete lists.
        m_presenters.errors.shown.clear();
        m_presenters.busy.events.clear();
    }
    void TearDown() override {
        // The control lookup goes before the screen it refers to, and the screen goes before the
        // server is stopped.
        m_ui.reset();
        m_screen.reset();
        frmRelPratoEqui = nullptr;
        if (m_started) {
            EXPECT_EQ(m_server.stop(), 0) << m_server.errors().toStdString();
        }
    }

    host::ScopedHostContext m_context;  // first: the rest is installed into it
    testsupport::EngineDatabase m_db;
    bool m_started = false;
    servertest::ServerProcess m_server;
    testsupport::PresenterScope
        m_presenters;  // errors and busy recorded; the lists are the real ones
    std::unique_ptr<TfrmRelPratoEqui> m_screen;
    std::unique_ptr<screentest::ScreenControls> m_ui;  // the screen's controls, by name
};

}  // namespace

TEST_P(RealServerScreen, PickGroupThenTwoBranchesThenServices) {
    TfrmRelPratoEqui& s = *m_screen;

    whenDialogOpens(QStringLiteral("searchListDialog"), [](QDialog* dialog) {
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("searchListFilter"));
        ASSERT_NE(filter, nullptr);
        QTest::keyClicks(filter, QStringLiteral("Sudeste"));
        QTest::keyClick(filter, Qt::Key_Return);
    });
    QTest::mouseClick(m_ui->btpGrupFili, Qt::LeftButton);
    // The code arrives padded with zeros to the ten characters of the field.
    EXPECT_EQ(m_ui->medCdGrupFili->text(), QStringLiteral("0000000002"));
    EXPECT_EQ(m_ui->edtNmGrupFili->text(), QStringLiteral("Região Sudeste"));

    // Stays -1 if the dialog never opens, so the row count check fails too.
    int branchRows = -1;
    whenDialogOpens(QStringLiteral("lookupListDialog"), [&](QDialog* dialog) {
        branchRows =
            dialog->findChild<QTableView*>(QStringLiteral("lookupListView"))->model()->rowCount();
        markRowsAndConfirm(dialog, {0, 1});
    });
    QTest::mouseClick(m_ui->btpFilial, Qt::LeftButton);
    EXPECT_EQ(branchRows, 8);
    // Each marked code is followed by an underscore, the last one included.
    EXPECT_EQ(s.stFiliais, QStringLiteral("0009_0010_"));

    int serviceRows = -1;
    whenDialogOpens(QStringLiteral("lookupListDialog"), [&](QDialog* dialog) {
        serviceRows =
            dialog->findChild<QTableView*>(QStringLiteral("lookupListView"))->model()->rowCount();
        // Rows 0 to 7 belong to the first branch and 8 to 15 to the second, so row 9 is the second
        // service of branch 0010. Its entry joins branch and service: "0010" and "002" give
        // "0010002_".
        markRowsAndConfirm(dialog, {0, 9});
    });
    QTest::mouseClick(m_ui->btnPesqServ, Qt::LeftButton);
    EXPECT_EQ(serviceRows, 16);  // 8 services for each of the two branches
    EXPECT_EQ(s.stServicos, QStringLiteral("0009001_0010002_"));
    EXPECT_EQ(s.stFiliais, QStringLiteral("0009_0010_"));

    // The screen's own checks must accept the lists exactly as the dialogs left them.
    EXPECT_NO_THROW(s.Vd_Filial());
    EXPECT_NO_THROW(s.Vd_ListaServ(true));
    EXPECT_TRUE(m_presenters.errors.shown.isEmpty())
        << m_presenters.errors.texts().join(QLatin1Char(' ')).toStdString();
    // The whole sequence is compared: one show and hide pair each for branches and services, and
    // none for the group lookup.
    EXPECT_EQ(m_presenters.busy.events,
              (QStringList{QStringLiteral("show:6:Carregando dados das filiais..."),
                           QStringLiteral("hide"), QStringLiteral("show:6:Carregando serviços..."),
                           QStringLiteral("hide")}));
}

INSTANTIATE_TEST_SUITE_P(Engines, RealServerScreen,
                         ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());
