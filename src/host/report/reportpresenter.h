#pragma once

#include "pla90100host_export.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;
class QPrinter;
class QWidget;

namespace host {

// The pages a preview shows. They may still be growing when the preview opens: `grow` does a
// short slice of the work left (reading rows, finding pages), so the preview shows the first
// pages while the rest is read and laid out.
class PLA90100HOST_EXPORT ReportPages {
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
class PLA90100HOST_EXPORT ReportPresenter {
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

// The save dialog's four types, PDF first, and the ending a name gets from the type chosen
// (a name that has an ending keeps it).
PLA90100HOST_EXPORT QStringList saveFilters();
PLA90100HOST_EXPORT QString suffixOf(const QString& filter);
PLA90100HOST_EXPORT QString withEnding(const QString& path, const QString& filter);

// The presenter of the host context in force (installed there, host/core/hostcontext.h).
PLA90100HOST_EXPORT ReportPresenter& reportPresenter();

}  // namespace host
