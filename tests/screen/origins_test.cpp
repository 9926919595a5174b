/*
 * Sets the three origin boxes to each of their eight states, calls Verifica_IdEquiPrato and
 * compares the letters it leaves in the screen's fields. With no box checked it must abort after
 * one message that points at chbPadrao.
 */
#include "host/data/errors.h"
#include "screen_fixture.h"

// Every combination of the three origin boxes.
TEST_F(ScreenFixture, OriginBoxesBecomeOriginLetters) {
    struct Case {
        bool padrao, local, porServico;
        const char *idPadrao, *idLocal, *idPorServico;
        bool passes;
    };
    // The letters are not one per box: "Local" alone yields both "F" and "S", while "Padrão" alone
    // yields only "P".
    const Case cases[] = {
        {false, false, false, "", "", "", false}, {false, false, true, "", "", "S", true},
        {false, true, false, "", "F", "S", true}, {false, true, true, "", "F", "S", true},
        {true, false, false, "P", "", "", true},  {true, false, true, "P", "", "S", true},
        {true, true, false, "P", "F", "S", true}, {true, true, true, "P", "F", "S", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.padrao << c.local << c.porServico);
        presenters.errors.shown.clear();
        // The marker shows that all three fields are written on each call, even the one that
        // throws, which must leave them empty.
        screen->stIdPadrao = screen->stIdLocal = screen->stIdPorServico = QStringLiteral("?");
        // Starts with the focus away from the origin boxes.
        ui->medPratoIni->setFocus();
        ui->chbPadrao->setChecked(c.padrao);
        ui->chbLocal->setChecked(c.local);
        ui->chbPorServico->setChecked(c.porServico);
        if (c.passes) {
            EXPECT_NO_THROW(screen->Verifica_IdEquiPrato());
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        } else {
            EXPECT_THROW(screen->Verifica_IdEquiPrato(), EAbort);
            ASSERT_EQ(presenters.errors.shown.size(), 1);
            EXPECT_EQ(presenters.errors.shown[0].text,
                      QStringLiteral("Opção de origem deve ser informada."));
            EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("chbPadrao"));
        }
        EXPECT_EQ(screen->stIdPadrao, QLatin1String(c.idPadrao));
        EXPECT_EQ(screen->stIdLocal, QLatin1String(c.idLocal));
        EXPECT_EQ(screen->stIdPorServico, QLatin1String(c.idPorServico));
    }
}
