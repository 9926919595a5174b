/*
 * Checks the small text, message and widget helpers, mostly with tables of inputs and expected
 * results. Where a helper would show a message, a PresenterScope stands in and records it, so the
 * tests can compare which texts were shown and in what order.
 */
#include "host/data/utilities.h"
#include "host/data/dispatch.h"
#include "host/data/errors.h"
#include "host/data/messages.h"
#include "host/widgets/core/widgetutilities.h"
#include "support/recording_presenters.h"

#include <QGroupBox>
#include <QLineEdit>

#include <gtest/gtest.h>

TEST(Utilities, EmptyStringTreatsBlanksAndControlsAsEmpty) {
    struct Case {
        QString text;
        bool empty;
    };
    // Blanks, tabs and line ends alone count as empty, while one visible character, even an
    // underscore, makes the text non-empty.
    const Case cases[] = {{QString(), true},
                          {QStringLiteral("   "), true},
                          {QStringLiteral("\t\r\n"), true},
                          {QStringLiteral(" 1 "), false},
                          {QStringLiteral("_"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(EmptyString(c.text), c.empty);
    }
}

TEST(Utilities, AjustaPadsDigitCodesAndNeverCuts) {
    struct Case {
        QString text;
        int width;
        QString fitted;
    };
    // Surrounding blanks go first, then text made only of digits is filled with zeros on the left:
    // " 42 " becomes "0000000042". Text with a letter keeps its length, twelve digits stay twelve
    // at width 10, and blanks alone give empty text, not ten zeros.
    const Case cases[] = {
        {QStringLiteral("1"), 10, QStringLiteral("0000000001")},
        {QStringLiteral(" 42 "), 10, QStringLiteral("0000000042")},
        {QStringLiteral("0000000001"), 10, QStringLiteral("0000000001")},
        {QStringLiteral("AB1"), 10, QStringLiteral("AB1")},
        {QStringLiteral("123456789012"), 10, QStringLiteral("123456789012")},
        {QStringLiteral("   "), 10, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Ajusta(c.text, c.width), c.fitted);
    }
}

TEST(Utilities, ReplicateGivesEmptyTextForNoCount) {
    EXPECT_EQ(Replicate(QStringLiteral("z"), 3), QStringLiteral("zzz"));
    EXPECT_EQ(Replicate(QStringLiteral("ab"), 2), QStringLiteral("abab"));
    EXPECT_EQ(Replicate(QStringLiteral("z"), 0), QString());
    // A negative count is treated like zero.
    EXPECT_EQ(Replicate(QStringLiteral("z"), -2), QString());
}

TEST(Utilities, MensErroShowsThenAbortsAndGuardedSwallowsOnlyTheAbort) {
    testsupport::PresenterScope presenters;
    // With true the message is shown first and then EAbort is thrown; with false it is only shown
    // and the caller goes on.
    EXPECT_THROW(MensErro(QStringLiteral("Falhou."), true), EAbort);
    EXPECT_NO_THROW(MensErro(QStringLiteral("Aviso."), false));
    EXPECT_EQ(presenters.errors.texts(),
              (QStringList{QStringLiteral("Falhou."), QStringLiteral("Aviso.")}));

    // Cleared so that the checks below see only what guarded shows.
    presenters.errors.shown.clear();
    EXPECT_FALSE(host::guarded([] { throw EAbort(); }));
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    // Unlike EAbort, which ends the action silently, a HostError is shown to the user. Neither
    // leaves guarded; the false result tells the caller that the action did not finish.
    EXPECT_FALSE(host::guarded([] { throw HostError(QStringLiteral("Servidor fora do ar.")); }));
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Servidor fora do ar.")});
    EXPECT_TRUE(host::guarded([] {}));
}

TEST(Utilities, SetChildEnabledKeepsDisplayBoxesDisabled) {
    QGroupBox box;
    QLineEdit edit(&box);
    QLineEdit nameBox(&box);
    nameBox.setEnabled(false);
    // The mark is what keeps this box disabled when its parent's children are enabled again; edit
    // has no mark and follows both calls.
    nameBox.setProperty(kKeepDisabledProperty, true);
    SetChildEnabled(&box, false);
    EXPECT_FALSE(edit.isEnabled());
    SetChildEnabled(&box, true);
    EXPECT_TRUE(edit.isEnabled());
    EXPECT_FALSE(nameBox.isEnabled());
    EXPECT_TRUE(box.isEnabled());
}

TEST(Messages, LooksUpByExactKeyInOrder) {
    TMessages messages;
    // An item is split at its first bar only, so the third text keeps its own bar.
    messages.setItems({QStringLiteral("Serv_cad|Um"), QStringLiteral("Serv_Ncad|Dois"),
                       QStringLiteral("ProdIni>ProdFim|Tr\u00eas|com barra")});
    EXPECT_EQ(messages.Msg(QStringLiteral("Serv_Ncad")), QStringLiteral("Dois"));
    EXPECT_EQ(messages.Msg(QStringLiteral("ProdIni>ProdFim")),
              QStringLiteral("Tr\u00eas|com barra"));
    // A key that is not found, here because of its case, comes back as the text.
    EXPECT_EQ(messages.Msg(QStringLiteral("serv_ncad")), QStringLiteral("serv_ncad"));
    EXPECT_EQ(messages.keys(), (QStringList{QStringLiteral("Serv_cad"), QStringLiteral("Serv_Ncad"),
                                            QStringLiteral("ProdIni>ProdFim")}));
}
