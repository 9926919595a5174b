/*
 * Shows the rows of a dataset in a modal, filterable list and returns the dataset row the user
 * picks, or -1. Each call of the presenter builds a new dialog, runs it and asks it for the row.
 * Row numbers are mapped at both ends, from dataset to model for the row the list opens on and
 * from model to dataset for the pick, so they stay right while a filter hides rows. OK, Enter and
 * a double click all end in accept().
 */
#include "host/data/presenters.h"

#include "host/data/hostcontext.h"
#include "host/widgets/core/qtpresenters.h"

#include "host/data/dataset.h"
#include "host/widgets/controls/datasetmodel.h"
#include "host/widgets/controls/listdialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace host {

namespace {

// What a list without a title shows: the label of its first shown field that is not a code
// ("Agrupamento de Filiais").
QString namedBy(const SearchListRequest& request) {
    // The columns are indexes into the dataset's fields. With CDFILIAL and NMFILIAL shown, the
    // label of NMFILIAL is taken; the prefix test ignores case. When every shown field is a code,
    // the result is empty.
    for (const int column : request.columns) {
        const TField* field = request.dataSet->fields()[column];
        if (!field->fieldName().startsWith(QLatin1String("CD"), Qt::CaseInsensitive)) {
            return field->displayLabel();
        }
    }
    return {};
}

class SearchListDialog final : public QDialog {
public:
    SearchListDialog(const SearchListRequest& request, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("searchListDialog"));
        setWindowTitle(
            listdialog::windowTitle(request.title.isEmpty() ? namedBy(request) : request.title));
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QCoreApplication::translate("host", "Procurar:"), this);
        m_filter = new QLineEdit(this);
        m_filter->setObjectName(QStringLiteral("searchListFilter"));
        label->setBuddy(m_filter);
        m_view = new QTableView(this);
        m_view->setObjectName(QStringLiteral("searchListView"));
        m_model = new DataSetModel(request.dataSet, request.columns, this);
        // Reads back the title set above, so the title has to be set first.
        m_view->setAccessibleName(windowTitle());
        listdialog::setUpView(m_view, m_model);
        listdialog::linkFilterAndView(m_filter, m_view, false);
        auto* empty = new QLabel(this);
        empty->setObjectName(QStringLiteral("searchListEmptyText"));
        listdialog::showWhenEmpty(
            empty, m_model, QCoreApplication::translate("host", "Não há registro cadastrado."));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(label);
        layout->addWidget(m_filter);
        layout->addWidget(m_view);
        layout->addWidget(empty);
        layout->addWidget(buttons);
        resize(560, 420);

        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(m_view, &QAbstractItemView::doubleClicked, this, &QDialog::accept);
        connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
            // The filter is applied first: selectFirstRow() acts only when no row is current, and
            // that is settled only once the rows have changed.
            m_model->setFilterText(text);
            listdialog::selectFirstRow(m_view);
        });

        // A negative currentRow in the request means the dataset's own position: 7 opens on
        // dataset row 7, -1 on recNo(). If the model does not show that row, the list opens on its
        // first one.
        const int current = m_model->modelRow(request.currentRow >= 0 ? request.currentRow
                                                                      : request.dataSet->recNo());
        if (current >= 0) {
            m_view->setCurrentIndex(m_model->index(current, 0));
        } else {
            listdialog::selectFirstRow(m_view);
        }
        m_filter->setFocus();
    }

    // The dataset row of the current row; -1 when nothing is shown.
    int pickedRow() const { return m_model->dataSetRow(m_view->currentIndex().row()); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Enter picks from the filter edit as well as from the table.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    QLineEdit* m_filter;
    QTableView* m_view;
    DataSetModel* m_model;
};

class QtSearchListPresenter final : public SearchListPresenter {
public:
    int pick(const SearchListRequest& request) override {
        QWidget* parent =
            request.parent != nullptr ? request.parent->window() : QApplication::activeWindow();
        SearchListDialog dialog(request, parent);
        if (dialog.exec() != QDialog::Accepted) {
            // Accepting an empty list gives -1 as well, so a caller cannot tell that case from a
            // cancel.
            return -1;
        }
        // Read while the dialog is still alive, because the view and the model it asks are
        // destroyed with it.
        return dialog.pickedRow();
    }
};

}  // namespace

std::unique_ptr<SearchListPresenter> makeQtSearchListPresenter() {
    return std::make_unique<QtSearchListPresenter>();
}

}  // namespace host
