#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Drives the "Relatório de Pratos Equivalentes" screen the way a person would, by the object
// names of its controls: types and leaves the codes, clicks the options, answers the lookup lists
// with the given codes and saves the report through the save-as button. Every validation and
// remote call of the screen runs on the way.
namespace batch {

struct Choices {
    QString group;                        // empty: no group
    std::optional<QStringList> branches;  // branch codes; none: all ("Todas")
    std::optional<QStringList> services;  // branch-service keys (CDFILISERV); none: all ("Todos")
    QString from;
    QString to;
    QString origins = QStringLiteral("PFS");  // any of P, F, S
    QString report;                           // title or file name; empty: the first listed
    QString output;                           // .pdf, .csv or .html
};

struct Outcome {
    // SavedNotReleased: the report file is complete, but deleting the selection list on the
    // application server afterwards failed.
    enum Kind { Saved, Refused, Failed, SavedNotReleased };
    Kind kind = Failed;
    // Refused: what the screen showed (a catalogue text) or which code a list did not offer.
    QString message;
    bool shownByScreen = false;  // the message is the screen's own text
    int rows = 0;                // rows of the saved report, as its progress counted them
};

// Progress of the run as the report engine reports it: rows read, then rows written.
using ProgressSink = std::function<void(int done, int total)>;

// Installs presenters that open no window for as long as it lives: errors are recorded, lookup
// lists are answered from the choices, the save dialog answers the output path.
class Session {
public:
    explicit Session(const Choices& choices, ProgressSink progress = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Drives a shown screen to the saved report.
    Outcome drive(QWidget* screen);
    // Errors shown so far (before the screen could be driven, for instance).
    QStringList errors() const;

    struct Presenters;

private:
    Choices m_choices;
    std::unique_ptr<Presenters> m_presenters;
};

// Asks the run under way to stop at its next progress report, as a person's cancel would: the
// output is abandoned and the screen deletes its selection list. Safe from a signal handler.
void requestStop(int signal);
// The signal that asked for the stop; 0 when none did.
int stopRequested();

// The screen's object name, by which a host finds it among the top-level windows.
QString screenObjectName();
// The shown screen among the top-level windows; null when it is not showing.
QWidget* findScreen();

}  // namespace batch
