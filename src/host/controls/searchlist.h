#pragma once

#include "pla90100host_export.h"

#include <QString>

#include <vector>

class QWidget;
class TDataSet;

namespace host {

// What a search list shows: the rows of a dataset, with the fields given, for picking one row.
struct PLA90100HOST_EXPORT SearchListRequest {
    TDataSet* dataSet = nullptr;
    QString title;
    std::vector<int> columns;  // field indexes shown, in order (labels and widths from the fields)
    int currentRow = -1;       // dataset row shown as current; -1: the dataset's current row
    QWidget* parent = nullptr;
};

// Shows a search list. The default is a Qt dialog (object name "searchListDialog", with the
// filter edit "searchListFilter" and the table "searchListView"): typing filters the rows,
// Enter or a double click picks, Escape cancels.
class PLA90100HOST_EXPORT SearchListPresenter {
public:
    virtual ~SearchListPresenter() = default;
    // The dataset row the user picked, or -1 when the list was cancelled.
    virtual int pick(const SearchListRequest& request) = 0;
};

// The presenter of the host context in force (installed there, host/core/hostcontext.h).
PLA90100HOST_EXPORT SearchListPresenter& searchListPresenter();

}  // namespace host
