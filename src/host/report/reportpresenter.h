#pragma once

#include "pla90100host_export.h"

#include <QString>
#include <QStringList>

#include <functional>

class QPrinter;
class QWidget;

namespace host {

// The windows of a report output: preview, printer choice, file choice and progress. The host
// framework installs Qt's dialogs by default; tests and batch front ends install their own.
class PLA90100HOST_EXPORT ReportPresenter {
public:
    virtual ~ReportPresenter() = default;
    // Shows the pages that `paint` draws onto the printer it is given; returns when closed.
    virtual void preview(QWidget* parent, const QString& title,
                         const std::function<void(QPrinter*)>& paint) = 0;
    // The preview with a way to save the report shown (`save` asks for the file and writes it);
    // by default the plain preview.
    virtual void preview(QWidget* parent, const QString& title,
                         const std::function<void(QPrinter*)>& paint,
                         const std::function<void()>& save) {
        (void)save;
        preview(parent, title, paint);
    }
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
