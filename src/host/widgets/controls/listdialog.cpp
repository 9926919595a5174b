/*
 * Shared parts of a search dialog: a filter edit above all meant for typing, a table over a
 * DataSetModel, and a label for the empty case. setUpView attaches the model and sizes the
 * columns, linkFilterAndView passes key presses between edit and table so that the user can type
 * or move from either, and showWhenEmpty follows the model's signals. The model must already have
 * its columns when setUpView runs, as widths are set once.
 */
#include "host/widgets/controls/listdialog.h"

#include "host/data/dataset.h"
#include "host/widgets/controls/datasetmodel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace host::listdialog {

namespace {

// Routes keys between the two widgets. A forwarded event passes through this filter again for its
// new target, but doesn't bounce: page keys carry no printable text, and printable keys aren't
// among those the edit gives away.
class FilterViewLink final : public QObject {
public:
    // Being a child of the filter edit, the link is deleted with it. The view is held by plain
    // pointer and must exist as long as the edit receives keys.
    FilterViewLink(QLineEdit* filter, QTableView* view, bool spaceInTable)
        : QObject(filter), m_filter(filter), m_view(view), m_spaceInTable(spaceInTable) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_filter) {
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Down:
                    // Into the table on the row the filter highlighted, not the one after it.
                    selectFirstRow(m_view);
                    m_view->setFocus(Qt::OtherFocusReason);
                    return true;
                case Qt::Key_PageUp:
                case Qt::Key_PageDown:
                    m_view->setFocus(Qt::OtherFocusReason);
                    // Unlike the arrows, a page key also acts in the table, so one press both
                    // enters and scrolls it.
                    QApplication::sendEvent(m_view, event);
                    return true;
                default:
                    break;
            }
        } else if (watched == m_view) {
            const bool space = key->key() == Qt::Key_Space;
            // Ctrl and Alt combinations stay with the table, so its shortcuts keep working.
            const bool typed = !key->text().isEmpty() && key->text()[0].isPrint() &&
                               (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0;
            // With spaceInTable set, the table keeps the space bar for itself, while other
            // printable keys still go to the filter.
            if (typed && !(space && m_spaceInTable)) {
                m_filter->setFocus(Qt::OtherFocusReason);
                QApplication::sendEvent(m_filter, event);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* m_filter;
    QTableView* m_view;
    bool m_spaceInTable;
};

}  // namespace

void setUpView(QTableView* view, DataSetModel* model) {
    view->setModel(model);
    // Tab leaves the table instead of walking through its cells.
    view->setTabKeyNavigation(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Fixed row heights: nothing is measured per row, so a huge dataset opens at once.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    const int charWidth = view->fontMetrics().averageCharWidth();
    for (int column = 0; column < model->columnCount(); ++column) {
        const int field = model->fieldColumn(column);
        // A leading column has no field behind it, so it gets a width based on the font height.
        if (field < 0) {
            view->setColumnWidth(column, view->fontMetrics().height() + 12);
            continue;
        }
        const TField* f = model->dataSet()->fields()[field];
        // The wider of field width and label wins, with 4 as the minimum: width 10 and a label of
        // 15 characters give 15 average characters plus 12 pixels.
        const int chars =
            qMax(qMax(f->displayWidth(), static_cast<int>(f->displayLabel().size())), 4);
        view->setColumnWidth(column, chars * charWidth + 12);
    }
}

void linkFilterAndView(QLineEdit* filter, QTableView* view, bool spaceInTable) {
    auto* link = new FilterViewLink(filter, view, spaceInTable);
    filter->installEventFilter(link);
    view->installEventFilter(link);
}

void showWhenEmpty(QLabel* label, DataSetModel* model, const QString& emptyText) {
    auto update = [label, model, emptyText] {
        const bool none = model->rowCount() == 0;
        if (none) {
            // The filter is named as the cause only if the dataset itself has rows; an empty
            // dataset shows emptyText even while filtered.
            label->setText(
                model->isFiltered() && !model->dataSet()->IsEmpty()
                    ? QCoreApplication::translate("host", "Nenhum registro contém \u201c%1\u201d.")
                          .arg(model->filterText())
                    : emptyText);
        }
        label->setVisible(none && !label->text().isEmpty());
    };
    // The label is the context object, so the connection ends when it is destroyed.
    QObject::connect(model, &QAbstractItemModel::modelReset, label, update);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, label, update);
    // Sets the initial state, as no signal may come before the dialog is shown.
    update();
}

QString windowTitle(const QString& what) {
    return what.isEmpty() ? QCoreApplication::translate("host", "Pesquisa")
                          : QCoreApplication::translate("host", "Pesquisa: %1").arg(what);
}

// Keeps a current row if there is one, and does nothing on an empty model. The view must already
// have a model.
void selectFirstRow(QTableView* view) {
    if (!view->currentIndex().isValid() && view->model()->rowCount() > 0) {
        view->setCurrentIndex(view->model()->index(0, 0));
    }
}

}  // namespace host::listdialog
