// Printing and saving check the choice before the printer or the file is asked for: the same
// checks, order, messages and focus as the run, and no list.

#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "report_run_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

using reportrun::ReportRunFixture;

// Each test starts from a fixture that has a usable report definition and a file name ready for
// the save dialog, so whatever stops an output comes from the choice on the screen.
class ChecksBeforeAsking : public ReportRunFixture {
protected:
    // The base SetUp() has to run first, because the lines after it work on objects the base
    // fixture provides.
    void SetUp() override {
        ReportRunFixture::SetUp();
        useDefinition();
        reports.saveAs = dir.filePath(QStringLiteral("pratos.csv"));
    }
    // Sets all the controls that the refusal cases spoil, so calling it again repairs the previous
    // case. The origin boxes are included because the "no origin" case clears all three.
    void choosePassing() {
        for (TCheckBox* origin : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
            origin->setChecked(true);
        }
        ui->medCdGrupFili->setText(QStringLiteral("0000000001"));
        ui->rbtFilialTodas->click();
        ui->rbtTodosServ->click();
        ui->medPratoIni->setText(QStringLiteral("1"));
        ui->medPratoFin->setText(QStringLiteral("2"));
    }
    // Presses the output's key where the focus is and waits until its handler has run.
    void press(QToolButton* button, const QKeySequence& key) {
        // The spy is made before the key is sent. A click handled at once is then already counted,
        // and wait() is reached only while the count is still 0.
        QSignalSpy pressed(button, &QToolButton::clicked);
        // The key goes to the focused widget, so callers must give some widget the focus first.
        QTest::keySequence(QApplication::focusWidget(), key);
        ASSERT_TRUE(pressed.count() == 1 || pressed.wait(10000));
    }
};

TEST_F(ChecksBeforeAsking, ARefusedChoiceIsRefusedBeforeThePrinterOrTheFileIsAskedFor) {
    struct Refusable {
        const char* name;
        // Runs after choosePassing() and breaks one thing only, so the message that appears can be
        // tied to a single check.
        std::function<void(const screentest::ScreenControls&)> spoil;
        const char* message;
        const char* focus;
    };
    const Refusable choices[] = {
        {"no origin",
         [](const screentest::ScreenControls& s) {
             for (TCheckBox* origin : {s.chbPadrao, s.chbLocal, s.chbPorServico}) {
                 origin->setChecked(false);
             }
         },
         "Opção de origem deve ser informada.", "chbPadrao"},
        {"no branch in the list",
         [](const screentest::ScreenControls& s) { s.rbtFilialLista->click(); },
         "Filial deve ser informada.", "rbtFilialLista"},
        {"no service in the list",
         [](const screentest::ScreenControls& s) { s.rbtListaServ->click(); },
         "Serviço deve ser informado.", "rbtListaServ"},
        {"no last dish",
         [](const screentest::ScreenControls& s) { s.medPratoFin->setText(QString()); },
         "Prato deve ser informado.", "medPratoFin"},
    };
    const std::pair<QToolButton*, QKeySequence> outputs[] = {
        {screen->sbtPrint, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {screen->sbtSalvarComo, QKeySequence(Qt::CTRL | Qt::Key_S)},
    };
    // Two outputs times four spoiled choices gives eight runs on one screen. Nothing may carry
    // over from one run to the next.
    for (const auto& [button, key] : outputs) {
        for (const Refusable& c : choices) {
            SCOPED_TRACE(key.toString().toStdString() + " " + c.name);
            choosePassing();
            c.spoil(*ui);
            // The focus starts on a control that no case expects, so finding it on the case's
            // control proves that the refusal moved it.
            screen->cbbReportNames->setFocus();
            presenters.errors.shown.clear();
            reports.calls.clear();
            server.calls.clear();
            press(button, key);
            EXPECT_EQ(presenters.errors.texts(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.focus));
            EXPECT_EQ(reports.calls, QStringList());  // neither printer nor file was asked for
            EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
            EXPECT_FALSE(server.methods().contains(QStringLiteral("ProDelLista")));
        }
    }
}

// A choice that passes is asked for its file, and the run checks it again before the list.
TEST_F(ChecksBeforeAsking, APassingChoiceIsCheckedAgainByTheRun) {
    choosePassing();
    screen->cbbReportNames->setFocus();
    server.calls.clear();
    press(screen->sbtSalvarComo, QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(presenters.errors.texts(), QStringList());
    EXPECT_EQ(reports.calls, QStringList{QStringLiteral("chooseSaveFile")});
    // GetGrupFili() appears twice, once for the check before the file is asked for and once for
    // the run's own check, while getFilial is called only once. The list then made gets number 41
    // and is deleted after the save.
    EXPECT_EQ(recorded(),
              (QStringList{QStringLiteral("GetGrupFili()"), QStringLiteral("getFilial(0000000001)"),
                           QStringLiteral("GetGrupFili()"),
                           QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)"),
                           QStringLiteral("ProDelLista(41)")}));

    // A cancelled file dialog after the checks leaves no list behind.
    reports.saveAs.clear();
    reports.calls.clear();
    // Without this, the InsFiliServLista call of the first save would still be in the log and fail
    // the last expectation.
    server.calls.clear();
    press(screen->sbtSalvarComo, QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(reports.calls, QStringList{QStringLiteral("chooseSaveFile")});
    EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
}

}  // namespace
