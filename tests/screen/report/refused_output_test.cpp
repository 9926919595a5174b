// A refused output as a person meets it, with Qt's own message box, file and print dialogs: one
// message, no progress dialog to cover it while it waits, and Return closes it.

#include "host/data/presenters.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "report_run_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <set>

namespace {

using reportrun::ReportRunFixture;

// Answers whatever Qt opens: the save and print dialogs go on; the message box is looked over
// (is a progress dialog there at all, shown or waiting to show itself?) and closed with Return.
class Person {
public:
    explicit Person(QString savePath) : m_savePath(std::move(savePath)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }

    int boxesSeen() const { return static_cast<int>(m_boxes.size()); }
    QStringList texts;
    bool progressWhileWaiting = false;
    bool closedByReturn = false;

private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
                modal = box;
            }
        }
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(m_savePath);
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* print = qobject_cast<QPrintDialog*>(modal)) {
            print->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (m_boxes.insert(box).second) {
                texts << box->text();
            }
            // A progress dialog made while the message waits shows itself over it sooner or
            // later, from its own timer: none may exist, shown or not.
            for (QWidget* widget : QApplication::allWidgets()) {
                if (qobject_cast<QProgressDialog*>(widget) != nullptr) {
                    progressWhileWaiting = true;
                }
            }
            QTest::keyClick(box, Qt::Key_Return);
            closedByReturn = !box->isVisible();
            if (!closedByReturn) {
                box->done(0);  // so the test ends either way
            }
        }
    }

    QString m_savePath;
    QTimer m_timer;
    std::set<QWidget*> m_boxes;
};

class RefusedOutput : public ReportRunFixture {
protected:
    void SetUp() override {
        ReportRunFixture::SetUp();
        useDefinition();
        // Qt's own windows for the message and the outputs; the busy indicator stays recorded.
        previousErrors = context->install(static_cast<host::ErrorPresenter*>(nullptr));
        previousReports = context->install(static_cast<host::ReportPresenter*>(nullptr));
    }
    void TearDown() override {
        context->install(previousErrors);
        context->install(previousReports);
        ReportRunFixture::TearDown();
    }
    host::ErrorPresenter* previousErrors = nullptr;
    host::ReportPresenter* previousReports = nullptr;
};

TEST_F(RefusedOutput, OneMessageNothingOverItAndReturnClosesIt) {
    const std::pair<const char*, QToolButton * TfrmDadosGerRel::*> outputs[] = {
        {"preview", &TfrmDadosGerRel::sbtPreview},
        {"print", &TfrmDadosGerRel::sbtPrint},
        {"save as", &TfrmDadosGerRel::sbtSalvarComo},
    };
    for (const auto& [name, button] : outputs) {
        SCOPED_TRACE(name);
        ui->rbtTodosServ->click();
        ui->medPratoIni->setText(QStringLiteral("1"));
        ui->medPratoFin->setText(QStringLiteral("2"));
        ui->rbtFilialLista->click();  // and no branch marked: refused
        Person person(dir.filePath(QStringLiteral("refused.pdf")));
        presenters.busy.events.clear();
        ((*screen).*button)->click();
        EXPECT_EQ(person.texts, QStringList{QStringLiteral("Filial deve ser informada.")});
        EXPECT_EQ(person.boxesSeen(), 1);
        EXPECT_FALSE(person.progressWhileWaiting);
        EXPECT_TRUE(person.closedByReturn);
        EXPECT_TRUE(presenters.busy.events.isEmpty())
            << presenters.busy.events.join(' ').toStdString();
        EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
    }
}

}  // namespace
