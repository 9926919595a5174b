#pragma once

#include <QTableView>

class QLineEdit;

namespace host {

class DataSetModel;

// Pieces shared by the search and lookup dialogs.
namespace listdialog {

// A row-wise table over the model; columns sized from the fields' display widths.
void setUpView(QTableView* view, DataSetModel* model);
// Up, Down, Page Up/Down typed into the filter edit move the view's current row.
void forwardNavigation(QLineEdit* filter, QTableView* view);
// Makes the first row current when there is no current row.
void selectFirstRow(QTableView* view);

}  // namespace listdialog
}  // namespace host
