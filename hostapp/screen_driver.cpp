/*
 * Works a screen's controls as a user would, has it save its report to a given path and returns
 * how that ended. Session installs presenters that stand in for the person: messages are recorded,
 * lookup lists are marked from the given codes, and the save dialog gets the output path. Driver
 * finds controls by object name and, after clicks and typing, looks at what the presenters
 * recorded, throwing Stop to end the run. Session::drive() orders the steps and turns a Stop into
 * an Outcome. The Session must exist before the screen is created, or messages from its creation
 * are not recorded.
 */
#include "screen_driver.h"

#include "host/data/dataset.h"
#include "host/data/hostcontext.h"
#include "host/data/messages.h"
#include "host/data/presenters.h"
#include "host/widgets/controls/pesqlista.h"
#include "host/widgets/report/reportpresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPrinter>
#include <QSet>

#include <csignal>

namespace batch {

QString screenObjectName() {
    return QStringLiteral("frmRelPratoEqui");
}

// Null while no such window is visible; drive() answers null with a Failed outcome.
QWidget* findScreen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == screenObjectName() && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

namespace {

// Keeps messages in the order shown. Nothing here clears the list, so one message is enough to
// stop the run at the next check().
class RecordingErrors final : public host::ErrorPresenter {
public:
    void showError(const QString& text) override { shown.append(text); }
    QStringList shown;
};

class QuietBusy final : public host::BusyPresenter {
public:
    void show(QWidget*, int, const QString&) override {}
    void hide() override {}
};

// The lookup lists: marks exactly the rows whose key is one of the codes given for that list.
class ScriptedLookups final : public host::LookupListPresenter {
public:
    bool choose(const host::LookupListRequest& request, host::LookupListModel& model) override {
        // A list keyed by any other field is taken for the service list.
        const bool branches = request.keyField == QLatin1String("CDFILIAL");
        const std::optional<QStringList>& wanted = branches ? branchCodes : serviceCodes;
        const QString what = branches ? QCoreApplication::translate("batch", "filiais")
                                      : QCoreApplication::translate("batch", "serviços");
        const QString what1 = branches ? QCoreApplication::translate("batch", "filial")
                                       : QCoreApplication::translate("batch", "serviço");
        // No value means "all", for which drive() does not open a list. An empty list of codes is
        // a different case: it goes on and leaves each row unmarked.
        if (!wanted) {
            refusal = QCoreApplication::translate(
                          "batch", "a lista de %1 foi aberta embora todos tenham sido escolhidos")
                          .arg(what);
            return false;
        }
        model.fetchAll();
        TDataSet* rows = model.dataSet();
        const int key = rows->fieldIndex(request.keyField);
        if (key < 0) {
            refusal = QCoreApplication::translate("batch", "a lista de %1 não tem o campo %2")
                          .arg(what, request.keyField);
            return false;
        }
        QSet<QString> offered;
        for (int r = 0; r < model.rowCount(); ++r) {
            // Marks go by the model's row, while the cell is read at the data set row that
            // dataSetRow() maps it to; the two numbers must not be mixed.
            const QString code = rows->cell(model.dataSetRow(r), key);
            offered.insert(code);
            model.setMarked(r, wanted->contains(code));
        }
        // With codes 1 and 7 wanted and rows 1, 2 and 3 offered, row 1 is marked and the list is
        // then refused, naming 7. Only the first missing code is named.
        for (const QString& code : *wanted) {
            if (!offered.contains(code)) {
                refusal = QCoreApplication::translate("batch", "%1 %2 não consta da lista de %3")
                              .arg(what1, code, what);
                return false;
            }
        }
        return true;
    }
    std::optional<QStringList> branchCodes;
    std::optional<QStringList> serviceCodes;
    // Carries the reason out of choose(), which runs inside the screen's own click handling;
    // check() throws it once that click has returned.
    QString refusal;
};

// Dish lookups are not part of a batch run: typed codes are checked on leaving the edits.
class NoSearchLists final : public host::SearchListPresenter {
public:
    int pick(const host::SearchListRequest&) override { return -1; }
};

// Written from a signal handler and polled by progress(), hence the type. Zero means that no stop
// was requested.
volatile std::sig_atomic_t g_stop = 0;

// The save dialog answers the output path; nothing is previewed or printed.
class SaveOnly final : public host::ReportPresenter {
public:
    void preview(QWidget*, const QString&, host::ReportPages&) override {}
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&) override {
        // Lets drive() tell a run that reached the save dialog from one that ended earlier, when a
        // file at the output path proves nothing.
        asked = true;
        return output;
    }
    void beginProgress(QWidget*, const QString&) override {}
    bool progress(int done, int total) override {
        // A known total counts rather than the rows done, and the highest figure is kept. Calls
        // with (200, 0) and then (50, 480) leave 480.
        rows = qMax(rows, total > 0 ? total : done);
        if (sink) {
            sink(done, total);
        }
        // False tells the caller to stop, so a stop request takes effect at the next progress call
        // and not before.
        return g_stop == 0;
    }
    void endProgress() override {}
    QString output;
    bool asked = false;
    int rows = 0;
    ProgressSink sink;
};

}  // namespace

// Called from a signal handler, so it does nothing but store the number.
void requestStop(int signal) {
    g_stop = signal;
}

int stopRequested() {
    return g_stop;
}

struct Session::Presenters {
    RecordingErrors errors;
    QuietBusy busy;
    ScriptedLookups lookups;
    NoSearchLists searches;
    SaveOnly reports;
    // Installed into the host context for the session, after the presenters they name.
    host::ScopedPresenter<RecordingErrors> installErrors{errors};
    // Members are destroyed in reverse order, so each installer goes before the presenter it
    // refers to. Keep the installers last.
    host::ScopedPresenter<QuietBusy> installBusy{busy};
    host::ScopedPresenter<ScriptedLookups> installLookups{lookups};
    host::ScopedPresenter<NoSearchLists> installSearches{searches};
    host::ScopedPresenter<SaveOnly> installReports{reports};
};

Session::Session(const Choices& choices, ProgressSink progress)
    : m_choices(choices), m_presenters(std::make_unique<Presenters>()) {
    m_presenters->reports.sink = std::move(progress);
    m_presenters->lookups.branchCodes = choices.branches;
    m_presenters->lookups.serviceCodes = choices.services;
    // Made absolute so that the screen's save and the file checks in drive() mean the same path
    // even if the working directory changes.
    m_presenters->reports.output = QFileInfo(choices.output).absoluteFilePath();
}

// Defaulted here because unique_ptr can only delete Presenters where that type is complete.
Session::~Session() = default;

QStringList Session::errors() const {
    return m_presenters->errors.shown;
}

namespace {

// A step that cannot go on: why, and whether the screen itself refused the choice.
struct Stop {
    // drive() returns this outcome unchanged, except for a failure during the save, which it first
    // compares with the file on disk.
    Outcome outcome;
};

class Driver {
public:
    Driver(QWidget& screen, Session::Presenters& presenters)
        : m_screen(screen), m_presenters(presenters) {
        // Recorded messages carry no key, so they are matched by their whole text. On a screen
        // without msgPadrao the set stays empty, and check() then counts each message as Failed,
        // not Refused.
        if (auto* catalogue = screen.findChild<TMessages*>(QStringLiteral("msgPadrao"))) {
            for (const QString& key : catalogue->keys()) {
                m_catalogue.insert(catalogue->Msg(key));
            }
        }
    }

    // Never returns null. A child with the right name but another type counts as missing.
    template <typename T>
    T* control(const char* name) {
        T* found = m_screen.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) {
            throw Stop{{Outcome::Failed,
                        QCoreApplication::translate("batch", "a tela não tem o controle %1")
                            .arg(QString::fromLatin1(name))}};
        }
        return found;
    }

    // After every step: a message shown or a list refused ends the run there.
    void check() {
        // Looked at first, so a refused list is reported with its own reason even if the screen
        // also showed a message.
        if (!m_presenters.lookups.refusal.isEmpty()) {
            throw Stop{{Outcome::Refused, m_presenters.lookups.refusal}};
        }
        if (!m_presenters.errors.shown.isEmpty()) {
            const QString text = m_presenters.errors.shown.first();
            // A catalogue text is the screen refusing a choice; anything else is a failure.
            const bool catalogue = m_catalogue.contains(text);
            throw Stop{{catalogue ? Outcome::Refused : Outcome::Failed, text, catalogue}};
        }
    }

    void click(const char* name) {
        auto* button = control<QAbstractButton>(name);
        // Qt ignores click() on a disabled button, so without this test the run would go on with
        // the choice not made.
        if (!button->isEnabled()) {
            throw Stop{{Outcome::Failed,
                        QCoreApplication::translate("batch", "%1 não pode ser usado nesta tela")
                            .arg(QString::fromLatin1(name))}};
        }
        // The screen's directly connected handlers run before click() returns, so what they
        // reported is there for check().
        button->click();
        check();
    }

    void setTicked(const char* name, bool ticked) {
        auto* box = control<QAbstractButton>(name);
        // A click toggles a check box, so clicking one that is already right would undo it.
        if (box->isChecked() != ticked) {
            click(name);
        }
    }

    // Types the code into the edit and leaves it with Tab, which runs its exit check. A code the
    // edit does not take as given (its mask or length drops characters) is refused: typed on,
    // it would be another code, or none.
    void typeAndLeave(const char* name, const QString& code, const QString& option,
                      const QString& kind) {
        auto* edit = control<QLineEdit>(name);
        edit->setFocus(Qt::TabFocusReason);
        // The old content goes first, so an empty code leaves the edit blank. insert() passes
        // through the mask and validator, and the comparison below sees what they dropped.
        edit->selectAll();
        edit->del();
        edit->insert(code);
        check();
        // An edit showing 12.34 for the code 1234 passes, since both reduce to 1234; one that kept
        // only 123 is refused.
        if (significant(edit->text()) != significant(code)) {
            throw Stop{{Outcome::Refused,
                        QCoreApplication::translate("batch", "%1 %2: não é um código de %3 válido")
                            .arg(option, code, kind)}};
        }
        // sendEvent() delivers the key at once, so the exit check has run before check() looks for
        // its message.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(edit, &tab);
        check();
    }

    void chooseReport(const QString& name) {
        auto* reports = control<QComboBox>("cbbReportNames");
        // No name keeps the entry the screen has already selected.
        if (name.isEmpty()) {
            return;
        }
        for (int i = 0; i < reports->count(); ++i) {
            // Matches the title or the bare file name, exactly and with case: an item whose data
            // is /x/a.rpt is found by a.rpt. The first match wins.
            if (reports->itemText(i) == name ||
                QFileInfo(reports->itemData(i).toString()).fileName() == name) {
                reports->setCurrentIndex(i);
                return;
            }
        }
        throw Stop{
            {Outcome::Refused,
             QCoreApplication::translate("batch", "o relatório %1 não está na lista").arg(name)}};
    }

private:
    // The letters and digits of a code: a mask's literals and blanks aside.
    static QString significant(const QString& text) {
        QString kept;
        for (const QChar c : text) {
            if (c.isLetterOrNumber()) {
                kept.append(c);
            }
        }
        return kept;
    }

    QWidget& m_screen;
    Session::Presenters& m_presenters;
    QSet<QString> m_catalogue;
};

}  // namespace

// The choices all come before the save, so a Stop among them returns with no save started.
Outcome Session::drive(QWidget* screen) {
    if (screen == nullptr) {
        return {Outcome::Failed,
                QCoreApplication::translate("batch", "a tela do relatório não abriu")};
    }
    // setFocus() gives an edit the real focus only in an active window, and typeAndLeave() needs
    // the edit to have focus and lose it for the exit check to run.
    QApplication::setActiveWindow(screen);
    Driver driver(*screen, *m_presenters);
    try {
        driver.check();  // what creating the screen reported
        // Origins "PS" tick chbPadrao and chbPorServico and untick chbLocal; an empty string
        // unticks all three. The letters must be upper case, as runBatch() passes them.
        driver.setTicked("chbPadrao", m_choices.origins.contains(QLatin1Char('P')));
        driver.setTicked("chbLocal", m_choices.origins.contains(QLatin1Char('F')));
        driver.setTicked("chbPorServico", m_choices.origins.contains(QLatin1Char('S')));
        // In single-branch mode the branch controls are disabled: the user's branch is the choice.
        if (driver.control<QWidget>("medCdGrupFili")->isEnabled()) {
            driver.typeAndLeave("medCdGrupFili", m_choices.group, QStringLiteral("--group"),
                                QCoreApplication::translate("batch", "agrupamento de filiais"));
            if (m_choices.branches) {
                driver.click("rbtFilialLista");
                driver.click("btpFilial");
            } else {
                driver.click("rbtFilialTodas");
            }
        }
        if (m_choices.services) {
            driver.click("rbtListaServ");
            driver.click("btnPesqServ");
        } else {
            driver.click("rbtTodosServ");
        }
        const QString dish = QCoreApplication::translate("batch", "prato");
        // Empty codes go through the same steps, so the edits are cleared and their exit checks
        // still run.
        driver.typeAndLeave("medPratoIni", m_choices.from, QStringLiteral("--from"), dish);
        driver.typeAndLeave("medPratoFin", m_choices.to, QStringLiteral("--to"), dish);
        driver.chooseReport(m_choices.report);
    } catch (const Stop& stop) {
        return stop.outcome;
    }
    // A file of that name from an earlier run must not pass for this run's report.
    const QString& output = m_presenters->reports.output;
    const QFileInfo before(output);
    // Read before the click, as the save may replace the file. An invalid time stands for no
    // earlier file.
    const QDateTime earlier = before.exists() ? before.lastModified() : QDateTime();
    try {
        driver.click("sbtSalvarComo");
    } catch (const Stop& stop) {
        const QFileInfo after(output);
        // If the earlier file dates from 10:00, a file still at 10:00 is the old one and one at
        // 10:05 is new. With no earlier file, its existence is enough.
        const bool saved = m_presenters->reports.asked && after.exists() &&
                           (!earlier.isValid() || after.lastModified() != earlier);
        // A refusal is returned as it is, whatever is on disk; only a failure can become
        // SavedNotReleased.
        if (!saved || stop.outcome.kind != Outcome::Failed) {
            return stop.outcome;
        }
        // Saved whole (written aside and renamed): what failed came after, releasing the list.
        return {Outcome::SavedNotReleased, stop.outcome.message, false, m_presenters->reports.rows};
    }
    if (!m_presenters->reports.asked || !QFileInfo::exists(output)) {
        return {Outcome::Failed, QCoreApplication::translate("batch", "o relatório não foi salvo")};
    }
    // On success the message field holds the output path, and the rows are the highest figure
    // progress() was given.
    return {Outcome::Saved, output, false, m_presenters->reports.rows};
}

}  // namespace batch
