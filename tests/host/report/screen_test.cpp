/*
 * Drives a TestScreen from outside, with a PresenterScope made first so that the errors shown can
 * be read back. The checks cover the place and parent of named widgets, then the close handling,
 * where the screen's events list tells how often FormClose ran. The last test derives a screen
 * whose print handler throws, clicks the button as a user would, and finds the failure in the
 * recorder.
 */
#include "support/recording_presenters.h"
#include "support/report_screen.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(BaseReportScreen, ControlsCarryTheirNamesAndPlaces) {
    testsupport::PresenterScope presenters;
    reporttest::TestScreen screen(QStringLiteral("/nonexistent"));
    struct Expected {
        const char* name;
        QWidget* parent;
        QRect geometry;
    };
    // Each geometry is relative to the widget's own parent: bvlSeparator at y 40 inside
    // grbDadosRel, itself at y 27, lies at y 67 of the screen.
    const Expected expected[] = {
        {"panMenu", &screen, QRect(0, 0, 533, 27)},
        {"grbDadosRel", &screen, QRect(0, 27, 533, 303)},
        {"panRelat", screen.grbDadosRel, QRect(2, 8, 529, 30)},
        {"bvlSeparator", screen.grbDadosRel, QRect(2, 40, 529, 2)},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        auto* widget = screen.findChild<QWidget*>(QString::fromUtf8(e.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), e.parent);
        EXPECT_EQ(widget->geometry(), e.geometry);
    }
    EXPECT_EQ(screen.cbbReportNames->parentWidget(), screen.panRelat);
    for (QWidget* w :
         {static_cast<QWidget*>(screen.lblCodRel), static_cast<QWidget*>(screen.sbtPreview),
          static_cast<QWidget*>(screen.sbtPrint), static_cast<QWidget*>(screen.sbtSalvarComo)}) {
        EXPECT_EQ(w->parentWidget(), screen.panMenu) << w->objectName().toStdString();
    }
    EXPECT_EQ(screen.lblCodTela->text(), QStringLiteral("PLA90100"));
    EXPECT_EQ(screen.lblCodRel->text(), QStringLiteral("Pla901"));
    EXPECT_EQ(screen.msgPadrao->objectName(), QStringLiteral("msgPadrao"));
    EXPECT_EQ(screen.rpddPadrao->objectName(), QStringLiteral("rpddPadrao"));
}

TEST(BaseReportScreen, FormCloseRunsOncePerCloseAndCanRefuseIt) {
    testsupport::PresenterScope presenters;
    reporttest::TestScreen screen(QStringLiteral("/nonexistent"));
    screen.show();
    screen.close();
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(screen.events.count(QStringLiteral("FormClose")), 1);

    // The events list is not cleared between closes, so the count grows by one per attempt: this
    // refused close makes it 2 and the accepted one below 3.
    screen.show();
    screen.refuseClose = true;
    screen.reject();
    EXPECT_TRUE(screen.isVisible());
    EXPECT_EQ(screen.events.count(QStringLiteral("FormClose")), 2);

    screen.refuseClose = false;
    screen.accept();
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(screen.events.count(QStringLiteral("FormClose")), 3);
}

// A handler's failure on a click is shown and never crosses Qt's event loop.
class FailingScreen : public reporttest::TestScreen {
public:
    using TestScreen::TestScreen;
    void sbtPrintClick(QObject* sender) override {
        TfrmDadosGerRel::sbtPrintClick(sender);
        throw HostError(QStringLiteral("falha na impressão"));
    }
};

TEST(BaseReportScreen, AClickRunsItsHandlerThroughTheGuard) {
    QTemporaryDir dir;
    testsupport::PresenterScope presenters;
    FailingScreen screen(dir.path());
    // QAbstractButton ignores click() while disabled, so without this the handler would not run
    // and no error would be recorded.
    screen.sbtPrint->setEnabled(true);  // no definition: the base part does nothing
    screen.sbtPrint->click();
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("falha na impressão")});
}

}  // namespace
