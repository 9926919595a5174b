/*
 * Stands in for the user at search lists, lookup lists and report windows. Each double first
 * records what it was asked to show, then answers from the public fields the test has set, so
 * those must be set before the code under test opens the window. Reports go to PDF files, and no
 * window is opened.
 */
#include "support/presenter_doubles.h"

#include "host/data/dataset.h"
#include "support/recording_presenters.h"

#include <QPrinter>

namespace testsupport {

int ScriptedSearchList::pick(const host::SearchListRequest& request) {
    TDataSet* rows = request.dataSet;
    Shown s;
    s.dataSet = rows;
    s.dataSetName = rows->objectName();
    s.title = request.title;
    for (const int column : request.columns) {
        s.labels.append(rows->fields()[column]->displayLabel());
    }
    s.currentRow = request.currentRow;
    // Fetching comes before the codes are collected, since the loop below sees only fetched rows.
    if (fetchAll) {
        rows->fetchAll();
    }
    if (!request.columns.empty()) {
        for (int row = 0; row < rows->fetchedRowCount(); ++row) {
            s.codes.append(rows->cell(row, request.columns.front()));
        }
    }
    shown.append(s);
    // Codes are collected from row 0 up, so an index in them is the row number: with codes A, B, C
    // and answer code B the result is 1. A code not found gives -1, and of duplicates the first
    // wins.
    return answerCode ? static_cast<int>(s.codes.indexOf(*answerCode)) : answer;
}

QStringList ScriptedSearchList::dataSetNames() const {
    QStringList names;
    for (const Shown& s : shown) {
        names.append(s.dataSetName);
    }
    return names;
}

bool ScriptedLookupList::choose(const host::LookupListRequest& request,
                                host::LookupListModel& model) {
    Shown s;
    s.dataSet = request.dataSet->objectName();
    s.caption = request.caption;
    s.emptyText = request.emptyText;
    s.keyField = request.keyField;
    s.flag = request.flag;
    s.message = request.message;
    // Rows and marks are recorded before the script or the mark list changes the model.
    s.rows = model.rowCount();
    for (int row = 0; row < s.rows; ++row) {
        if (model.isMarked(row)) {
            s.markedAtOpen.append(row);
        }
    }
    s.busyVisible = busy != nullptr && busy->visible;
    shown.append(s);
    if (script) {
        return script(model);
    }
    if (!confirm) {
        return false;
    }
    if (mark) {
        // Clearing first makes the list exact: with row 1 marked at opening and a mark list of 0
        // and 2, only 0 and 2 remain.
        model.markAll(false);
        for (int row : *mark) {
            model.setMarked(row, true);
        }
    }
    return true;
}

void ScriptedReportPresenter::preview(QWidget*, const QString&, host::ReportPages& pages) {
    calls << QStringLiteral("preview");
    // Takes precedence over the PDF, which is not written even when it has a name.
    if (inPreview) {
        inPreview(pages);
        return;
    }
    if (previewPdf.isEmpty()) {
        return;
    }
    // Grown as the preview grows them, then printed as its print button does.
    while (pages.grow()) {
    }
    QPrinter printer;
    printer.setResolution(300);  // as the saved PDF, so both give the same golden text
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(previewPdf);
    pages.print(nullptr, printer);
}

bool ScriptedReportPresenter::choosePrinter(QWidget*, QPrinter& printer) {
    calls << QStringLiteral("choosePrinter");
    printer.setResolution(300);
    printer.setOutputFormat(QPrinter::PdfFormat);  // never a real printer
    printer.setOutputFileName(printPdf);
    return acceptPrinter;
}

QString ScriptedReportPresenter::chooseSaveFile(QWidget*, const QString&, const QString&) {
    calls << QStringLiteral("chooseSaveFile");
    return saveAs;
}

void ScriptedReportPresenter::beginProgress(QWidget*, const QString&) {
    progressCalls << QStringLiteral("begin");
}

bool ScriptedReportPresenter::progress(int done, int total) {
    return onProgress ? onProgress(done, total) : true;
}

void ScriptedReportPresenter::endProgress() {
    progressCalls << QStringLiteral("end");
}

}  // namespace testsupport
