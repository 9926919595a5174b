#pragma once

#include <QTableView>

class QLabel;
class QLineEdit;

namespace host {

class DataSetModel;

// Pieces shared by the search and lookup dialogs.
namespace listdialog {

// A row-wise table over the model; columns sized from the fields' display widths. Tab leaves
// the table for the next control instead of moving between its cells.
void setUpView(QTableView* view, DataSetModel* model);
// The keyboard between the filter edit and the table: Up or Down in the filter enters the table
// on the highlighted row (the first press does not move it), Page Up/Down enter it a page away;
// text typed in the table goes to the filter. `spaceInTable` false: Space typed in the table
// goes to the filter too (true: the table's owner handles it, as the lookup list marks a row).
void linkFilterAndView(QLineEdit* filter, QTableView* view, bool spaceInTable);
// A label that says when the list shows no row: `emptyText` when the dataset has none, else that
// no row holds the filter text. Kept up to date as the filter changes.
void showWhenEmpty(QLabel* label, DataSetModel* model, const QString& emptyText);
// The window title of a list, one form for all: "Pesquisa: <what>".
QString windowTitle(const QString& what);
// Makes the first row current when there is no current row.
void selectFirstRow(QTableView* view);

}  // namespace listdialog
}  // namespace host
