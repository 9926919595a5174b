#include "host/data/busy.h"
#include "host/data/errors.h"
#include "host/data/utilities.h"
#include "support/qt_printers.h"
#include "support/recording_presenters.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

namespace {
QFrame* overlayOf(QWidget& form) {
    return form.findChild<QFrame*>(QStringLiteral("busyOverlay"));
}
}  // namespace

// The default presenter: an overlay with the text over the form, gone again afterwards.
TEST(BusyIndicator, ShowsOverTheFormOrTheActiveWindowAndGoesOnFailureToo) {
    QDialog form;
    form.resize(400, 300);
    form.show();
    QApplication::setActiveWindow(&form);

    ActiveShowAvi(&form, 6, QStringLiteral("Carregando dados das filiais..."));
    QFrame* overlay = overlayOf(form);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("busyText"))->text(),
              QStringLiteral("Carregando dados das filiais..."));
    DeactiveShowAvi();
    EXPECT_EQ(overlayOf(form), nullptr);

    ActiveShowAvi(nullptr, 6, QStringLiteral("Carregando serviços..."));
    EXPECT_NE(overlayOf(form), nullptr);
    EXPECT_THROW(WithShowAvi(&form, 6, QStringLiteral("x"),
                             [] { throw HostError(QStringLiteral("falhou")); }),
                 HostError);
    EXPECT_EQ(overlayOf(form), nullptr);
    DeactiveShowAvi();  // harmless when none is shown

    // Work done while a form is created, before it shows: nothing to draw over.
    QDialog hidden;
    ActiveShowAvi(&hidden, 6, QStringLiteral("Carregando..."));
    EXPECT_EQ(overlayOf(hidden), nullptr);
    DeactiveShowAvi();
}

// A message is never under a busy indicator: the indicator goes before the message shows and
// none comes up while it waits.
TEST(BusyIndicator, NeverOverAWaitingMessage) {
    QDialog form;
    form.show();
    testsupport::PresenterScope presenters;
    bool busyWhileShown = true;
    presenters.errors.onShow = [&] {
        busyWhileShown = presenters.busy.visible;
        EXPECT_TRUE(host::messageWaiting());
        ActiveShowAvi(&form, 6, QStringLiteral("Carregando..."));  // something tries meanwhile
        busyWhileShown = busyWhileShown || presenters.busy.visible;
    };
    EXPECT_THROW(WithShowAvi(&form, 6, QStringLiteral("Carregando..."),
                             [] { MensErro(QStringLiteral("Filial deve ser informada."), true); }),
                 EAbort);
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Filial deve ser informada.")});
    EXPECT_FALSE(busyWhileShown);
    EXPECT_FALSE(host::messageWaiting());
    EXPECT_EQ(presenters.busy.events,
              (QStringList{QStringLiteral("show:6:Carregando..."), QStringLiteral("hide")}));
}
