/*
 * Drives TEdit, TMaskEdit and TRadioButton along the two routes by which a value changes: setter
 * calls from code, and key or mouse events sent by QTest. Lambdas put in OnChange, OnExit and
 * OnClick record what they see or throw. A throw under a setter has to reach the setter's caller,
 * while one under an event has to end in the list of shown errors that PresenterScope records.
 */
#include "host/widgets/controls/edits.h"
#include "host/data/errors.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/core/widgetutilities.h"
#include "support/recording_presenters.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A window with two edits, shown and active, the first one focused.
struct EditWindow {
    // Both edits are children of the window, so it deletes them, and their creation order gives
    // the Tab order first, then second. The closing processEvents lets the show, activation and
    // focus events arrive before a test sends keys.
    EditWindow() {
        auto* layout = new QVBoxLayout(&window);
        first = new TMaskEdit(&window);
        first->setObjectName(QStringLiteral("first"));
        second = new TEdit(&window);
        second->setObjectName(QStringLiteral("second"));
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        window.activateWindow();
        first->setFocus();
        QCoreApplication::processEvents();
    }
    QWidget window;
    TMaskEdit* first;
    TEdit* second;
};

}  // namespace

TEST(TEdit, ChangeFiresOnlyWhenTheTextBecomesDifferent) {
    testsupport::PresenterScope presenters;
    EditWindow w;
    QStringList seen;
    w.first->OnChange = [&](QObject* sender) {
        EXPECT_EQ(sender, w.first);
        seen.append(w.first->Text());
    };

    // Seven steps give four calls: "12" from the first set, "123" from the typed digit, "12" from
    // Backspace and the empty text from the first clear().
    w.first->setText(QStringLiteral("12"));
    w.first->setText(QStringLiteral("12"));  // same value: no change
    QTest::keyClicks(w.first, QStringLiteral("3"));
    QTest::keyClick(w.first, Qt::Key_Backspace);
    w.first->setText(QStringLiteral("12"));  // back to what it holds: no change
    w.first->clear();
    w.first->clear();

    EXPECT_EQ(seen, (QStringList{QStringLiteral("12"), QStringLiteral("123"), QStringLiteral("12"),
                                 QString()}));
}

TEST(TEdit, ExceptionFromChangeReachesTheCallerOfSetText) {
    testsupport::PresenterScope presenters;
    TEdit edit;
    edit.OnChange = [](QObject*) { throw HostError(QStringLiteral("refused")); };
    EXPECT_THROW(edit.setText(QStringLiteral("a")), HostError);
    EXPECT_EQ(edit.Text(), QStringLiteral("a"));  // the text was set; the handler failed
    edit.OnChange = [](QObject*) { MensErro(QStringLiteral("abort"), true); };
    // MensErro with true both shows its text and throws EAbort, which goes on to the caller.
    EXPECT_THROW(edit.setText(QStringLiteral("b")), EAbort);
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("abort")});
    // Nothing was left pending: a good change afterwards does not throw.
    edit.OnChange = nullptr;
    EXPECT_NO_THROW(edit.setText(QStringLiteral("c")));
}

TEST(TEdit, ExceptionFromTypedChangeIsShownAndStopsThere) {
    testsupport::PresenterScope presenters;
    EditWindow w;
    w.first->OnChange = [](QObject*) { throw HostError(QStringLiteral("typed refused")); };
    // Here the handler runs inside Qt's event dispatch, which exceptions must not cross, so the
    // failure has no caller to go to and becomes a shown error. The typed character stays in the
    // edit.
    QTest::keyClicks(w.first, QStringLiteral("7"));
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("typed refused")});
    EXPECT_EQ(w.first->Text(), QStringLiteral("7"));
}

TEST(TEdit, HandlerSettingAnotherEditPassesItsFailureBack) {
    testsupport::PresenterScope presenters;
    TEdit code;
    TEdit name;
    name.OnChange = [](QObject*) { throw EAbort(); };
    code.OnChange = [&](QObject*) { name.setText(QStringLiteral("x")); };
    // The throw unwinds through two setters: code.setText runs code's handler, that calls
    // name.setText, and name's handler throws. Each setText has to hand it on to its own caller.
    EXPECT_THROW(code.setText(QStringLiteral("1")), EAbort);
}

TEST(TEdit, ExitFiresOnTabNotWhenAnotherWindowTakesActivation) {
    testsupport::PresenterScope presenters;
    EditWindow w;
    int exits = 0;
    w.first->OnExit = [&](QObject*) { ++exits; };

    // A message box takes the activation and gives it back.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(0, [] {
        // Runs inside the message box's own event loop, because information() below blocks until
        // the box closes.
        if (QWidget* box = QApplication::activeModalWidget()) {
            static_cast<QDialog*>(box)->reject();
        }
    });
    QMessageBox::information(&w.window, QStringLiteral("t"), QStringLiteral("message"));
    // Another top-level window.
    auto other = std::make_unique<QWidget>();
    other->show();
    other->activateWindow();
    QCoreApplication::processEvents();
    other.reset();
    w.window.activateWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(QApplication::focusWidget(), w.first);

    QTest::keyClick(w.first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.second);
    EXPECT_EQ(exits, 1);
}

TEST(TEdit, ExitHandlerFailureIsShownWithoutCrossingTheEventLoop) {
    testsupport::PresenterScope presenters;
    EditWindow w;
    w.first->OnExit = [&](QObject*) {
        // Focus goes back before the error is raised, so the recorder finds "first" focused at the
        // moment the message is shown.
        w.first->setFocus();
        MensErro(QStringLiteral("invalid"), true);
    };
    QTest::keyClick(w.first, Qt::Key_Tab);
    ASSERT_EQ(presenters.errors.shown.size(), 1);
    EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("first"));
}

TEST(TEdit, NameBoxStaysDisabledUnderSetChildEnabled) {
    QGroupBox box;
    auto* name = new TEdit(&box);
    auto* code = new TEdit(&box);
    name->setNameBox(true);
    // The off and on pair leaves an ordinary child such as code enabled; the name box has to come
    // out still disabled.
    SetChildEnabled(&box, false);
    SetChildEnabled(&box, true);
    EXPECT_FALSE(name->isEnabled());
    EXPECT_TRUE(code->isEnabled());
    EXPECT_TRUE(name->isNameBox());
    EXPECT_NE(name->palette().color(QPalette::Disabled, QPalette::Text),
              code->palette().color(QPalette::Disabled, QPalette::Text));
}

TEST(TMaskEdit, MasksTranslateAndReportTheTypedValue) {
    struct Case {
        const char* mask;
        const char* inputMask;  // Qt syntax
        const char* typed;
        const char* value;
        const char* shown;
    };
    // In the mask, 9 is an optional digit and 0 a required one, while Qt's input masks use them
    // the other way round, hence "9999" becoming "0000". The field after the first semicolon
    // decides whether literals belong to the value: typing 1234 into "99/99" reads "1234" with 0
    // and "12/34" with 1. The last field is the blank shown in unfilled places. Without these
    // fields the mask acts as with ";1;_", so "12" reads "12/".
    const Case cases[] = {
        {"9999;0; ", "0000; ", "12", "12", "12  "},
        {"9999;0; ", "0000; ", "12345", "1234", "1234"},
        {"0000;0;_", "9999;_", "7", "7", "7___"},
        {"99/99;0;_", "00\\/00;_", "1234", "1234", "12/34"},
        {"99/99;1;_", "00\\/00;_", "1234", "12/34", "12/34"},
        {"99/99", "00\\/00;_", "12", "12/", "12/__"},
        {">LL-000;0; ", ">AA\\-999; ", "ab123", "AB123", "AB-123"},
        {"<>Cc\\9;0; ", "!Xx\\9; ", "zz", "zz", "zz9"},
        {"aA;0;*", "nN;*", "x", "x", "x*"},
        {"_99;0;_", "\\ 00;_", "5", "5", " 5_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EditWindow w;
        w.first->setEditMask(QString::fromUtf8(c.mask));
        EXPECT_EQ(w.first->mask().inputMask, QString::fromUtf8(c.inputMask));
        EXPECT_EQ(w.first->editMask(), QString::fromUtf8(c.mask));
        w.first->setCursorPosition(0);
        QTest::keyClicks(w.first, QString::fromUtf8(c.typed));
        EXPECT_EQ(w.first->Text(), QString::fromUtf8(c.value));
        EXPECT_EQ(w.first->text(), QString::fromUtf8(c.value));
        EXPECT_EQ(w.first->displayText(), QString::fromUtf8(c.shown));
    }
}

TEST(TMaskEdit, EmptyMaskGivesMaxLengthTheSayAndKeepsTheValue) {
    testsupport::PresenterScope presenters;
    TMaskEdit edit;
    edit.setMaxLength(10);
    edit.setEditMask(QStringLiteral("9999;0; "));
    // The mask's four places override the 10 set before; the qualified call reads the length Qt
    // itself holds.
    EXPECT_EQ(edit.QLineEdit::maxLength(), 4);
    edit.setText(QStringLiteral("12"));
    int changes = 0;
    // Attached after the text is set, so the counter sees only what removing the mask does.
    edit.OnChange = [&](QObject*) { ++changes; };
    edit.setEditMask(QString());
    EXPECT_TRUE(edit.inputMask().isEmpty());
    EXPECT_EQ(edit.Text(), QStringLiteral("12"));
    EXPECT_EQ(changes, 0);
    // Eleven characters against the limit of 10, which applies again now that the mask is gone:
    // the last one is cut.
    edit.setText(QStringLiteral("12345678901"));
    EXPECT_EQ(edit.Text(), QStringLiteral("1234567890"));
    // An untouched masked edit reads empty, also with literals saved.
    edit.setEditMask(QStringLiteral("99/99;1;_"));
    edit.clear();
    EXPECT_TRUE(edit.Text().isEmpty());
}

// A click anywhere in a masked edit lets the person type: past the typed value the cursor
// comes back to its end, not into the blank fill.
TEST(TMaskEdit, ClickPastTheValueLetsThePersonType) {
    testsupport::PresenterScope presenters;
    QWidget window;
    auto* edit = new TMaskEdit(&window);
    edit->setGeometry(0, 0, 120, 21);
    edit->setEditMask(QStringLiteral("9999999;0; "));
    window.show();
    QApplication::setActiveWindow(&window);
    const std::pair<const char*, const char*> cases[] = {{"", "0101001"}, {"01", "0101001"}};
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        edit->setText(QString::fromLatin1(before));
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 4, edit->height() / 2));
        // Types only what is still lacking: all seven digits for the empty edit, and "01001" after
        // "01".
        QTest::keyClicks(edit, QString::fromLatin1(after).mid(static_cast<int>(qstrlen(before))));
        EXPECT_EQ(edit->Text(), QString::fromLatin1(after));
    }
}

TEST(TRadioButton, ClickRunsWhenTheOptionBecomesSelected) {
    testsupport::PresenterScope presenters;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* all = new TRadioButton(QStringLiteral("Todas"), &window);
    auto* list = new TRadioButton(QStringLiteral("Lista"), &window);
    layout->addWidget(all);
    layout->addWidget(list);
    // Selected before the handlers are assigned, so this first selection is not recorded.
    list->setChecked(true);
    window.show();
    QStringList clicks;
    all->OnClick = [&](QObject*) { clicks.append(QStringLiteral("all")); };
    list->OnClick = [&](QObject*) { clicks.append(QStringLiteral("list")); };

    QTest::mouseClick(all, Qt::LeftButton);
    QTest::mouseClick(all, Qt::LeftButton);  // already selected: no new selection
    // Selecting from code runs OnClick just as the mouse does, and the button that loses the
    // selection does not run its own.
    list->setChecked(true);
    EXPECT_EQ(clicks, (QStringList{QStringLiteral("all"), QStringLiteral("list")}));

    all->OnClick = [](QObject*) { throw EAbort(); };
    EXPECT_THROW(all->setChecked(true), EAbort);
    list->OnClick = [](QObject*) { throw HostError(QStringLiteral("from click")); };
    // The setChecked above selected "all" although its handler threw, so this click is a new
    // selection and runs the handler.
    QTest::mouseClick(list, Qt::LeftButton);
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("from click")});
    EXPECT_TRUE(list->Checked());
}
