#pragma once

// The lookup, search-list and report presenters the tests answer from a script. Each installs
// itself into the host context in force for its lifetime.

#include "host/data/hostcontext.h"
#include "host/data/presenters.h"
#include "host/widgets/controls/pesqlista.h"
#include "host/widgets/report/reportpresenter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TDataSet;

namespace testsupport {

class RecordingBusyPresenter;

// Records every search list asked for and picks a scripted row.
class ScriptedSearchList final : public host::SearchListPresenter {
public:
    struct Shown {
        TDataSet* dataSet = nullptr;
        QString dataSetName;  // its object name
        QString title;
        QStringList labels;   // display labels of the columns shown
        QStringList codes;    // the first shown column of every row offered
        int currentRow = -1;  // the row the list opens on
    };
    ScriptedSearchList() = default;
    ScriptedSearchList(const ScriptedSearchList&) = delete;
    ScriptedSearchList& operator=(const ScriptedSearchList&) = delete;

    int pick(const host::SearchListRequest& request) override;
    QStringList dataSetNames() const;

    int answer = -1;                    // the row picked (-1: cancelled) when no code is given
    std::optional<QString> answerCode;  // the row offering this code; not offered: cancelled
    bool fetchAll = true;  // false: records only the rows fetched already, as a list opening does
    QList<Shown> shown;

private:
    host::ScopedPresenter<host::SearchListPresenter> m_install{*this};
};

// Acts as the user of every lookup list asked for and records what it was asked to show.
class ScriptedLookupList final : public host::LookupListPresenter {
public:
    struct Shown {
        QString dataSet;  // object name of the dataset shown
        QString caption;
        QString emptyText;
        QString keyField;
        bool flag = false;
        bool message = false;
        int rows = 0;
        QList<int> markedAtOpen;  // rows that came up marked from the list passed in
        bool busyVisible = false;
    };
    ScriptedLookupList() = default;
    ScriptedLookupList(const ScriptedLookupList&) = delete;
    ScriptedLookupList& operator=(const ScriptedLookupList&) = delete;

    bool choose(const host::LookupListRequest& request, host::LookupListModel& model) override;

    // Marks rows and says OK (true) or cancel; when unset, `mark` and `confirm` answer.
    std::function<bool(host::LookupListModel&)> script;
    std::optional<QList<int>> mark;  // exactly these rows marked; none: the marks as they came
    bool confirm = true;
    const RecordingBusyPresenter* busy = nullptr;  // whether a busy indicator showed meanwhile
    QList<Shown> shown;

private:
    host::ScopedPresenter<host::LookupListPresenter> m_install{*this};
};

// Answers the report windows from a script and records what was asked. A preview is painted
// into `previewPdf` when one is named (its pages grown to the end first); the printer chosen prints
// into `printPdf`.
class ScriptedReportPresenter final : public host::ReportPresenter {
public:
    ScriptedReportPresenter() = default;
    ScriptedReportPresenter(const ScriptedReportPresenter&) = delete;
    ScriptedReportPresenter& operator=(const ScriptedReportPresenter&) = delete;

    void preview(QWidget* parent, const QString& title, host::ReportPages& pages) override;
    bool choosePrinter(QWidget* parent, QPrinter& printer) override;
    QString chooseSaveFile(QWidget* parent, const QString& title,
                           const QString& suggestedName) override;
    void beginProgress(QWidget* parent, const QString& text) override;
    bool progress(int done, int total) override;
    void endProgress() override;

    QStringList calls;          // the windows asked for: preview, choosePrinter, chooseSaveFile
    QStringList progressCalls;  // begin and end of every progress
    QString previewPdf;
    QString printPdf;
    bool acceptPrinter = true;
    QString saveAs;  // empty: the save dialog is cancelled
    std::function<bool(int, int)> onProgress;
    // What the person does in the preview instead of looking at it to the end, when set.
    std::function<void(host::ReportPages&)> inPreview;

private:
    host::ScopedPresenter<host::ReportPresenter> m_install{*this};
};

}  // namespace testsupport
