#include "host/data/translations.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

// Qt's own dialogs and buttons speak the application's language once the host installs it.
TEST(Translations, StandardButtonsSpeakPortuguese) {
    ASSERT_TRUE(host::installTranslations()) << "Qt's pt_BR catalogue (qt6-translations-l10n)";
    EXPECT_TRUE(host::installTranslations());  // a second call changes nothing
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Salvar"));
}
