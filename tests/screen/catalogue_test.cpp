#include "screen_fixture.h"

#include <QSet>

// Each entry is "key|text": a key the screen looks up once, and a text to show.
TEST(Catalogue, EveryEntryIsAKeyAndATextAndNoKeyRepeats) {
    const QStringList entries = relPratoEquiCatalogue();
    ASSERT_EQ(entries.size(), 21);
    QSet<QString> keys;
    for (const QString& entry : entries) {
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        ASSERT_GT(bar, 0) << qPrintable(entry);
        EXPECT_LT(bar + 1, entry.size()) << qPrintable(entry);
        const QString key = entry.left(bar);
        EXPECT_FALSE(keys.contains(key)) << "repeated key " << qPrintable(entry);
        keys.insert(key);
    }
    // The report-file message is filled with the code and the folder, in that order.
    const QString& missingReport = entries.first();
    EXPECT_TRUE(missingReport.startsWith(QStringLiteral("Arq_Rel_Err|")));
    EXPECT_EQ(missingReport.count(QStringLiteral("%s")), 2);
}

TEST_F(ScreenFixture, CatalogueIsTheScreensMessageComponent) {
    EXPECT_EQ(screen->msgPadrao->items(), relPratoEquiCatalogue());
    EXPECT_EQ(screen->msgPadrao->Msg(QStringLiteral("Serv_Ncad")),
              QStringLiteral("Não há serviço cadastrado."));
    EXPECT_EQ(screen->msgPadrao->Msg(QStringLiteral("SERVICO")), QStringLiteral("Serviço"));
    EXPECT_EQ(screen->msgPadrao->Msg(QStringLiteral("ProdIni>ProdFim")),
              QStringLiteral("Produto Inicial deve ser menor ou igual ao Produto Final."));
}
