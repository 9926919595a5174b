/*
 * Follows the lists kept on the server through preview, print and save, and checks which
 * ProDelLista calls come after each output and which number they name. Tests set the controls,
 * empty server.calls, click an output button and compare listCalls(), a filtered view of the call
 * log. The number travels in the screen's stNrLista: a restricted run overwrites it and an
 * unrestricted one leaves it, so the order of outputs inside a test matters. Outputs that fail
 * must delete nothing.
 */
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "report_run_fixture.h"

#include <QFileInfo>
#include <QToolButton>

namespace {

using reportrun::ReportRunFixture;

class ListRelease : public ReportRunFixture {
protected:
    void restrictedChoice() {
        ui->medCdGrupFili->setText(QStringLiteral("0000000001"));
        ui->rbtFilialTodas->click();
        ui->rbtTodosServ->click();
        ui->medPratoIni->setText(QStringLiteral("1"));
        ui->medPratoFin->setText(QStringLiteral("2"));
    }
    void unrestrictedChoice() {
        ui->medCdGrupFili->setText(QString());
        ui->rbtFilialTodas->click();
        ui->rbtTodosServ->click();
        ui->medPratoIni->setText(QStringLiteral("1"));
        ui->medPratoFin->setText(QStringLiteral("2"));
    }
    // The list calls only, leaving out the lookups the validations make.
    QStringList listCalls() const {
        // Order and repeats are kept, so two deletions of the same list show up as two entries.
        QStringList out;
        for (const QString& call : recorded()) {
            if (call.startsWith(QStringLiteral("InsFiliServLista")) ||
                call.startsWith(QStringLiteral("ProDelLista"))) {
                out << call;
            }
        }
        return out;
    }
};

TEST_F(ListRelease, EveryOutputButtonDeletesAfterTheBaseHandling) {
    struct Case {
        const char* button;
        QStringList calls;
    };
    // The rows share one screen and one server, and each output makes a new list, hence 41, 42 and
    // 43. Moving a row changes the numbers expected, and also the order of reports.calls checked
    // after the loop.
    const Case cases[] = {
        // The dialog's after-preview event and the button handler both delete.
        {"sbtPreview",
         {QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)"),
          QStringLiteral("ProDelLista(41)"), QStringLiteral("ProDelLista(41)")}},
        {"sbtPrint",
         {QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)"),
          QStringLiteral("ProDelLista(42)"), QStringLiteral("ProDelLista(42)")}},
        // Saving raises no dialog event.
        {"sbtSalvarComo",
         {QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)"),
          QStringLiteral("ProDelLista(43)")}},
    };
    useDefinition();
    reports.saveAs = dir.filePath(QStringLiteral("pratos.csv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        restrictedChoice();
        server.calls.clear();
        auto* button = screen->findChild<QToolButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        EXPECT_EQ(presenters.errors.texts(), QStringList());
        EXPECT_EQ(listCalls(), c.calls);
    }
    // reports.calls is not emptied inside the loop, so it holds one entry per button in the order
    // of the table.
    EXPECT_EQ(reports.calls,
              (QStringList{QStringLiteral("preview"), QStringLiteral("choosePrinter"),
                           QStringLiteral("chooseSaveFile")}));
    EXPECT_TRUE(QFileInfo::exists(reports.saveAs));
}

TEST_F(ListRelease, DeletionsNameWhatTheLastRestrictedRunLeft) {
    useDefinition();
    // First output after creation, unrestricted: empty text is sent, from both handlers.
    unrestrictedChoice();
    server.calls.clear();
    screen->sbtPreview->click();
    EXPECT_EQ(listCalls(),
              (QStringList{QStringLiteral("ProDelLista()"), QStringLiteral("ProDelLista()")}));

    // This run stores 41 in stNrLista, which the unrestricted run further down must then find
    // unchanged.
    restrictedChoice();
    server.calls.clear();
    screen->sbtPreview->click();
    EXPECT_EQ(listCalls(),
              (QStringList{QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)"),
                           QStringLiteral("ProDelLista(41)"), QStringLiteral("ProDelLista(41)")}));

    // An unrestricted run leaves the number, so the earlier list is named again.
    unrestrictedChoice();
    server.calls.clear();
    screen->sbtPreview->click();
    EXPECT_EQ(listCalls(),
              (QStringList{QStringLiteral("ProDelLista(41)"), QStringLiteral("ProDelLista(41)")}));
    EXPECT_EQ(presenters.errors.texts(), QStringList());

    // The text the server hands back becomes the field's value.
    server.answer(QStringLiteral("ProDelLista"), [](const QStringList&) {
        // The reply has a null result and one handed-back text, which is empty.
        return testsupport::ScriptedServer::Reply{QJsonValue(), QStringList{QString()}};
    });
    // Calling the handler directly gives one deletion without a report run. stNrLista still held
    // 41 before it, as the calls just compared show, so the empty value can only come from the
    // reply.
    screen->rpddPadraoQRPAfterPreview(nullptr);
    EXPECT_EQ(screen->stNrLista, QString());
}

// Covers a failure on either side of the list's creation. Neither may lead to a ProDelLista call,
// and each shows exactly one message.
TEST_F(ListRelease, NoDeletionWhenTheBaseHandlingFails) {
    struct Case {
        const char* name;
        QString table;  // read by the report's query
        QString firstDish;
        QStringList calls;
    };
    const Case cases[] = {
        // The query fails after the list was made: it stays on the server.
        {"query fails",
         QStringLiteral("NAO_EXISTE"),
         QStringLiteral("1"),
         {QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)")}},
        // A refused choice ends the output before any list.
        {"validation fails", QStringLiteral("PRATO"), QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDefinition(c.table);
        restrictedChoice();
        // Must follow restrictedChoice(), which writes "1" into this box and would undo the empty
        // first dish of the second case.
        ui->medPratoIni->setText(c.firstDish);
        presenters.errors.shown.clear();
        server.calls.clear();
        screen->sbtPrint->click();
        EXPECT_EQ(presenters.errors.shown.size(), 1);
        EXPECT_EQ(listCalls(), c.calls);
    }
}

}  // namespace
