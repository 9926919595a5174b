#pragma once

#include "pla90100data_export.h"

#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;
class QPrinter;
class QWidget;
class TDataSet;

// Everything that would open a window besides a screen goes through a presenter. The host
// framework installs Qt presenters by default; tests and the batch front end install their own.
// They are installed into the host context (host/data/hostcontext.h).
namespace host {

class PLA90100DATA_EXPORT ErrorPresenter {
public:
    virtual ~ErrorPresenter() = default;
    // An error message for a person; returns when it was acknowledged.
    virtual void showError(const QString& text) = 0;
};

class PLA90100DATA_EXPORT BusyPresenter {
public:
    virtual ~BusyPresenter() = default;
    // Shows a busy indicator of `kind` with the text over `form` (the active window if null).
    virtual void show(QWidget* form, int kind, const QString& text) = 0;
    virtual void hide() = 0;
};

// What a search list shows: the rows of a dataset, with the fields given, for picking one row.
struct PLA90100DATA_EXPORT SearchListRequest {
    TDataSet* dataSet = nullptr;
    QString title;
    std::vector<int> columns;  // field indexes shown, in order (labels and widths from the fields)
    int currentRow = -1;       // dataset row shown as current; -1: the dataset's current row
    QWidget* parent = nullptr;
};

// Shows a search list. The default is a Qt dialog (object name "searchListDialog", with the
// filter edit "searchListFilter" and the table "searchListView"): typing filters the rows,
// Enter or a double click picks, Escape cancels.
class PLA90100DATA_EXPORT SearchListPresenter {
public:
    virtual ~SearchListPresenter() = default;
    // The dataset row the user picked, or -1 when the list was cancelled.
    virtual int pick(const SearchListRequest& request) = 0;
};

class LookupListModel;

// What a lookup list shows.
struct PLA90100DATA_EXPORT LookupListRequest {
    TDataSet* dataSet = nullptr;
    QString caption;
    QString emptyText;  // shown in the list when the dataset has no rows
    QString keyField;
    bool flag = false;     // the caller's Boolean argument, passed on as given
    bool message = false;  // called as PesquisaListaMsg
    QWidget* parent = nullptr;
};

// Shows a lookup list. The default is a Qt dialog ("lookupListDialog", with "lookupListFilter",
// "lookupListView", "lookupListMarkAll", "lookupListMarkNone", "lookupListOk", "lookupListCancel",
// "lookupListEmptyText"): a click on a row or Space in the table toggles its mark, typing filters,
// Down enters the table on the highlighted row, Tab goes on to the buttons, OK keeps the marks,
// Escape cancels.
class PLA90100DATA_EXPORT LookupListPresenter {
public:
    virtual ~LookupListPresenter() = default;
    // Lets the user mark rows of `model`; true when the choice was confirmed (OK).
    virtual bool choose(const LookupListRequest& request, LookupListModel& model) = 0;
};

// The pages a preview shows. They may still be growing when the preview opens: `grow` does a
// short slice of the work left (reading rows, finding pages), so the preview shows the first
// pages while the rest is read and laid out.
class PLA90100DATA_EXPORT ReportPages {
public:
    virtual ~ReportPages() = default;
    // A slice of the work left, short enough to run between two events; false once the last
    // page is known. Throws on a failure (the preview then ends).
    virtual bool grow() = 0;
    virtual bool complete() const = 0;
    // The pages found so far; the report's page count once complete.
    virtual int pageCount() const = 0;
    // What is being done while the pages grow, in words ("Lendo os registros... 12000").
    virtual QString status() const = 0;
    // The page's size in page coordinates, and the page painted with the painter in them. A
    // page painted before the count is known has no "Página n de m" yet.
    virtual QSizeF pageSize() const = 0;
    virtual void paint(QPainter& painter, int page) const = 0;
    // Every page onto `printer`, the rest read and laid out first under progress (over
    // `window`); false when cancelled.
    virtual bool print(QWidget* window, QPrinter& printer) = 0;
    // Asks for a file and saves the report there (every row, read first under progress), the
    // windows over `window`.
    virtual void save(QWidget* window) = 0;
};

// The windows of a report output: preview, printer choice, file choice and progress. The host
// framework installs Qt's dialogs by default; tests and batch front ends install their own.
class PLA90100DATA_EXPORT ReportPresenter {
public:
    virtual ~ReportPresenter() = default;
    // Shows the pages, growing them as it shows them, with ways to print and save; returns when
    // closed (the pages may then still be incomplete).
    virtual void preview(QWidget* parent, const QString& title, ReportPages& pages) = 0;
    // Lets the person choose and set up the printer; false when cancelled.
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer) = 0;
    // The file to save the report to; empty when cancelled. `suggestedName` is a bare file name
    // ending in ".pdf"; the chosen type adds its ending when the name has none.
    virtual QString chooseSaveFile(QWidget* parent, const QString& title,
                                   const QString& suggestedName) = 0;
    // Progress of a long output; shown only once it lasts longer than a moment.
    virtual void beginProgress(QWidget* parent, const QString& text) = 0;
    // `total` 0 when unknown. Returns false when the person asked to cancel.
    virtual bool progress(int done, int total) = 0;
    // Names the stage the output is in (reading, laying out, writing).
    virtual void progressText(const QString& /*text*/) {}
    virtual void endProgress() = 0;
};

// The presenters of the host context in force.
PLA90100DATA_EXPORT ErrorPresenter& errorPresenter();
PLA90100DATA_EXPORT BusyPresenter& busyPresenter();
PLA90100DATA_EXPORT SearchListPresenter& searchListPresenter();
PLA90100DATA_EXPORT LookupListPresenter& lookupListPresenter();
PLA90100DATA_EXPORT ReportPresenter& reportPresenter();

}  // namespace host
