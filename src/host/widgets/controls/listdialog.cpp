#include "host/widgets/controls/listdialog.h"

#include "host/data/dataset.h"
#include "host/widgets/controls/datasetmodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

namespace host::listdialog {

namespace {

class NavigationForwarder final : public QObject {
public:
    NavigationForwarder(QLineEdit* filter, QTableView* view) : QObject(filter), m_view(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Down:
                case Qt::Key_PageUp:
                case Qt::Key_PageDown:
                    QApplication::sendEvent(m_view, event);
                    return true;
                default:
                    break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* m_view;
};

}  // namespace

void setUpView(QTableView* view, DataSetModel* model) {
    view->setModel(model);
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
        if (field < 0) {
            view->setColumnWidth(column, view->fontMetrics().height() + 12);
            continue;
        }
        const TField* f = model->dataSet()->fields()[field];
        const int chars =
            qMax(qMax(f->displayWidth(), static_cast<int>(f->displayLabel().size())), 4);
        view->setColumnWidth(column, chars * charWidth + 12);
    }
}

void forwardNavigation(QLineEdit* filter, QTableView* view) {
    filter->installEventFilter(new NavigationForwarder(filter, view));
}

void selectFirstRow(QTableView* view) {
    if (!view->currentIndex().isValid() && view->model()->rowCount() > 0) {
        view->setCurrentIndex(view->model()->index(0, 0));
    }
}

}  // namespace host::listdialog
