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
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != name) {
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
            dialog->reject();
        }
    });
}

// Clicks the rows of a lookup list to mark them, then OK.
void markRowsAndConfirm(QDialog* dialog, const QList<int>& rows) {
    auto* view = dialog->findChild<QTableView*>(QStringLiteral("lookupListView"));
    ASSERT_NE(view, nullptr);
    for (int row : rows) {
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        ASSERT_TRUE(cell.isValid()) << row;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

class RealServerScreen : public ::testing::TestWithParam<testsupport::TestEngine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testsupport::makeDatabase(GetParam(), {}, {}, db_));
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(server_.start(db_.serverArguments(), db_.serverEnvironment()))
            << server_.output().toStdString() << server_.errors().toStdString();
        started_ = true;
        HostEnvironment env;
        env.webUrl = QStringLiteral("127.0.0.1");
        env.webPort = server_.port();
        env.filiProc = QStringLiteral("0001");
        env.operador = QStringLiteral("DEMO");
        env.moduFili = false;
        env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                        {QStringLiteral("9999999;0; "), {7}}};
        context_->setEnvironment(env);
        screen_ = std::make_unique<TfrmRelPratoEqui>(nullptr);
        frmRelPratoEqui = screen_.get();
        screen_->create();
        ui_ = std::make_unique<screentest::ScreenControls>(*screen_);
        screen_->show();
        QApplication::setActiveWindow(screen_.get());
        presenters_.errors.shown.clear();
        presenters_.busy.events.clear();
    }
    void TearDown() override {
        ui_.reset();
        screen_.reset();
        frmRelPratoEqui = nullptr;
        if (started_) {
            EXPECT_EQ(server_.stop(), 0) << server_.errors().toStdString();
        }
    }

    host::ScopedHostContext context_;  // first: the rest is installed into it
    testsupport::EngineDatabase db_;
    bool started_ = false;
    servertest::ServerProcess server_;
    testsupport::PresenterScope
        presenters_;  // errors and busy recorded; the lists are the real ones
    std::unique_ptr<TfrmRelPratoEqui> screen_;
    std::unique_ptr<screentest::ScreenControls> ui_;  // the screen's controls, by name
};

}  // namespace

TEST_P(RealServerScreen, PickGroupThenTwoBranchesThenServices) {
    TfrmRelPratoEqui& s = *screen_;

    whenDialogOpens(QStringLiteral("searchListDialog"), [](QDialog* dialog) {
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("searchListFilter"));
        ASSERT_NE(filter, nullptr);
        QTest::keyClicks(filter, QStringLiteral("Sudeste"));
        QTest::keyClick(filter, Qt::Key_Return);
    });
    QTest::mouseClick(ui_->btpGrupFili, Qt::LeftButton);
    EXPECT_EQ(ui_->medCdGrupFili->text(), QStringLiteral("0000000002"));
    EXPECT_EQ(ui_->edtNmGrupFili->text(), QStringLiteral("Região Sudeste"));

    int branchRows = -1;
    whenDialogOpens(QStringLiteral("lookupListDialog"), [&](QDialog* dialog) {
        branchRows =
            dialog->findChild<QTableView*>(QStringLiteral("lookupListView"))->model()->rowCount();
        markRowsAndConfirm(dialog, {0, 1});
    });
    QTest::mouseClick(ui_->btpFilial, Qt::LeftButton);
    EXPECT_EQ(branchRows, 8);
    EXPECT_EQ(s.stFiliais, QStringLiteral("0009_0010_"));

    int serviceRows = -1;
    whenDialogOpens(QStringLiteral("lookupListDialog"), [&](QDialog* dialog) {
        serviceRows =
            dialog->findChild<QTableView*>(QStringLiteral("lookupListView"))->model()->rowCount();
        markRowsAndConfirm(dialog, {0, 9});
    });
    QTest::mouseClick(ui_->btnPesqServ, Qt::LeftButton);
    EXPECT_EQ(serviceRows, 16);  // 8 services for each of the two branches
    EXPECT_EQ(s.stServicos, QStringLiteral("0009001_0010002_"));
    EXPECT_EQ(s.stFiliais, QStringLiteral("0009_0010_"));

    EXPECT_NO_THROW(s.Vd_Filial());
    EXPECT_NO_THROW(s.Vd_ListaServ(true));
    EXPECT_TRUE(presenters_.errors.shown.isEmpty())
        << presenters_.errors.texts().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(presenters_.busy.events,
              (QStringList{QStringLiteral("show:6:Carregando dados das filiais..."),
                           QStringLiteral("hide"), QStringLiteral("show:6:Carregando serviços..."),
                           QStringLiteral("hide")}));
}

INSTANTIATE_TEST_SUITE_P(Engines, RealServerScreen,
                         ::testing::ValuesIn(testsupport::serverEngines()),
                         testsupport::EngineName());
