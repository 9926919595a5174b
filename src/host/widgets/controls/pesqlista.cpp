/*
 * Lets the user mark rows of a dataset in a filterable modal list and hands the marked keys back
 * as one string. The two entry points at the end differ in one flag; both build a request and a
 * model, pass them to the presenter, and rewrite the caller's string only when the presenter
 * reports acceptance. The marks live in the model and are indexed by dataset row, not by shown
 * row, so a filter hides rows without losing their marks. The dialog only edits these marks; the
 * model outlives it and turns them into the key string afterwards.
 */
#include "host/widgets/controls/pesqlista.h"

#include "host/data/dataset.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/widgets/controls/listdialog.h"
#include "host/widgets/core/qtpresenters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace host {

LookupListModel::LookupListModel(TDataSet* dataSet, const QString& keyField, const QString& chosen,
                                 QObject* parent)
    : DataSetModel(dataSet, shownColumns(dataSet, true), parent, 1),
      m_keyColumn(dataSet->FieldByName(keyField)->index()) {
    // "10_30_" gives the items "10" and "30". Skipping empty parts drops the piece after the last
    // "_", which would otherwise mark rows whose key is empty. The format relies on keys that hold
    // no "_" themselves.
    const QStringList items = chosen.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    m_initial = QSet<QString>(items.begin(), items.end());
    // The base knew its first rows before this class was built, so it could not report them.
    if (knownRows() > 0) {
        // knownRows() is a count while markArrived() takes an inclusive last row: 50 known rows
        // give the range 0 to 49.
        markArrived(0, knownRows() - 1);
    }
}

void LookupListModel::rowsArrived(int first, int last) {
    markArrived(first, last);
}

void LookupListModel::markArrived(int first, int last) {
    // A batch starting at row 0 replaces the content, so old marks must not carry over to rows
    // that now hold other keys. A later batch, say 50 to 99, leaves marks 0 to 49 as the user set
    // them.
    if (first == 0) {
        m_marks.clear();  // a new content
    }
    m_marks.resize(last + 1, 0);
    for (int row = first; row <= last; ++row) {
        // Marks are seeded from the list passed in, so a reload from row 0 goes back to that
        // choice and drops what the user toggled since.
        m_marks[row] = m_initial.contains(dataSet()->cell(row, m_keyColumn)) ? 1 : 0;
    }
}

QVariant LookupListModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && index.column() == 0) {
        if (role == Qt::CheckStateRole) {
            return isMarked(index.row()) ? Qt::Checked : Qt::Unchecked;
        }
        if (role == Qt::AccessibleTextRole) {
            return isMarked(index.row()) ? QCoreApplication::translate("host", "marcada")
                                         : QCoreApplication::translate("host", "não marcada");
        }
        // No field stands behind column 0, so the remaining roles get an empty value here instead
        // of being passed on to the base class.
        return {};
    }
    return DataSetModel::data(index, role);
}

QVariant LookupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The mark column has no caption to draw; a screen reader still names it.
    if (section == 0 && orientation == Qt::Horizontal &&
        (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)) {
        return QCoreApplication::translate("host", "Marca");
    }
    return DataSetModel::headerData(section, orientation, role);
}

Qt::ItemFlags LookupListModel::flags(const QModelIndex& index) const {
    // Not user-checkable: the list toggles on a click anywhere in the row, once.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Translates the shown row to its dataset row first: with a filter showing only dataset rows 4 and
// 9, model row 1 reads m_marks[9]. A row without an entry in m_marks counts as unmarked.
bool LookupListModel::isMarked(int modelRow) const {
    const int row = dataSetRow(modelRow);
    return row >= 0 && row < static_cast<int>(m_marks.size()) && m_marks[row] != 0;
}

void LookupListModel::setMarked(int modelRow, bool marked) {
    const int row = dataSetRow(modelRow);
    if (row < 0 || row >= static_cast<int>(m_marks.size())) {
        return;
    }
    m_marks[row] = marked ? 1 : 0;
    const QModelIndex cell = index(modelRow, 0);
    // Only the check cell is announced, since a mark changes nothing in the field columns.
    Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
}

void LookupListModel::markAll(bool marked) {
    if (!isFiltered()) {
        // Fetching comes before the fill: rows that arrived afterwards would be marked from the
        // initial choice instead of from `marked`.
        fetchAll();
        std::fill(m_marks.begin(), m_marks.end(), marked ? 1 : 0);
    } else {
        // Only the shown rows change. With 3 of 100 rows passing the filter, the other 97 keep
        // their marks.
        for (int i = 0; i < rowCount(); ++i) {
            m_marks[dataSetRow(i)] = marked ? 1 : 0;
        }
    }
    // With no rows the lower corner would be row -1, which is no valid index to announce.
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }
}

QString LookupListModel::chosenKeys() {
    fetchAll();  // rows never drawn keep the marks they came up with
    QString keys;
    // Runs over dataset rows, so marked rows hidden by the filter are included and the order of
    // marking plays no part. Rows 0 and 2 marked with keys 10 and 30 give "10_30_". An item passed
    // in that matches no row drops out.
    for (int row = 0; row < static_cast<int>(m_marks.size()); ++row) {
        if (m_marks[row] != 0) {
            keys += dataSet()->cell(row, m_keyColumn);
            keys += QLatin1Char('_');
        }
    }
    return keys;
}

namespace {

// Edits a model that it borrows by reference and that must outlive it. Each toggle reaches the
// model at once, so Cancel does not undo marks there; the choice is dropped because the caller
// then does not read the keys.
class LookupListDialog final : public QDialog {
public:
    LookupListDialog(const LookupListRequest& request, LookupListModel& model, QWidget* parent)
        : QDialog(parent), m_model(model) {
        setObjectName(QStringLiteral("lookupListDialog"));
        setWindowTitle(listdialog::windowTitle(request.caption));
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QCoreApplication::translate("host", "Procurar:"), this);
        m_filter = new QLineEdit(this);
        m_filter->setObjectName(QStringLiteral("lookupListFilter"));
        m_filter->setAccessibleName(QCoreApplication::translate("host", "Procurar na lista"));
        label->setBuddy(m_filter);
        m_view = new QTableView(this);
        m_view->setObjectName(QStringLiteral("lookupListView"));
        m_view->setAccessibleName(listdialog::windowTitle(request.caption));
        m_view->setAccessibleDescription(QCoreApplication::translate(
            "host", "Espaço marca ou desmarca a linha; Enter confirma a lista."));
        listdialog::setUpView(m_view, &m_model);
        listdialog::linkFilterAndView(m_filter, m_view, true);
        // Qt runs the filter installed last first, so installing this one after
        // linkFilterAndView() lets the dialog see Space before any filter set up there.
        m_view->installEventFilter(this);
        auto* empty = new QLabel(this);
        empty->setObjectName(QStringLiteral("lookupListEmptyText"));
        listdialog::showWhenEmpty(empty, &m_model, request.emptyText);

        auto* markAll = new QPushButton(QCoreApplication::translate("host", "Marcar todos"), this);
        markAll->setObjectName(QStringLiteral("lookupListMarkAll"));
        // Push buttons in a dialog are auto-default and would take Enter while focused. With this
        // off, Enter goes on to keyPressEvent(), which confirms the list.
        markAll->setAutoDefault(false);
        auto* markNone =
            new QPushButton(QCoreApplication::translate("host", "Desmarcar todos"), this);
        markNone->setObjectName(QStringLiteral("lookupListMarkNone"));
        markNone->setAutoDefault(false);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("lookupListOk"));
        buttons->button(QDialogButtonBox::Cancel)
            ->setObjectName(QStringLiteral("lookupListCancel"));
        auto* row = new QHBoxLayout;
        row->addWidget(markAll);
        row->addWidget(markNone);
        row->addStretch();
        row->addWidget(buttons);

        layout->addWidget(label);
        layout->addWidget(m_filter);
        layout->addWidget(m_view);
        layout->addWidget(empty);
        layout->addLayout(row);
        resize(560, 420);

        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(markAll, &QPushButton::clicked, this, [this] { m_model.markAll(true); });
        connect(markNone, &QPushButton::clicked, this, [this] { m_model.markAll(false); });
        connect(m_view, &QAbstractItemView::clicked, this,
                [this](const QModelIndex& index) { m_model.toggle(index.row()); });
        connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_model.setFilterText(text);
            // The filter may have removed the current row; making the first one current again
            // gives Space a row to act on.
            listdialog::selectFirstRow(m_view);
        });
        selectFirstMarkedRow();
        m_filter->setFocus();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Space in the table marks the current row; in the filter it stays a space.
        if (watched == m_view && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            if (m_view->currentIndex().isValid()) {
                m_model.toggle(m_view->currentIndex().row());
            }
            // Consumed even when no row is current, so that the table does not also apply its own
            // handling of Space.
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Enter confirms from the filter as well as from the list.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    // The list opens on the current choice: the first marked row, else the first row.
    void selectFirstMarkedRow() {
        for (int row = 0; row < m_model.rowCount(); ++row) {
            if (m_model.isMarked(row)) {
                // Column 1 is the first column after the mark column.
                m_view->setCurrentIndex(m_model.index(row, 1));
                m_view->scrollTo(m_view->currentIndex());
                return;
            }
        }
        listdialog::selectFirstRow(m_view);
    }

    LookupListModel& m_model;
    QLineEdit* m_filter;
    QTableView* m_view;
};

class QtLookupListPresenter final : public LookupListPresenter {
public:
    bool choose(const LookupListRequest& request, LookupListModel& model) override {
        QWidget* parent =
            request.parent != nullptr ? request.parent->window() : QApplication::activeWindow();
        // The dialog ends with this call, but the marks stay in the caller's model, where
        // chosenKeys() reads them.
        LookupListDialog dialog(request, model, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

void runLookupList(TDataSource* dataSource, const QString& keyField, const QString& title,
                   bool flag, bool message, QString& result) {
    TDataSet* dataSet = dataSource != nullptr ? dataSource->DataSet() : nullptr;
    // A missing data source and a data source without a dataset end alike: the error is thrown
    // before any list opens, and `result` keeps its value.
    if (dataSet == nullptr) {
        throw HostError(QCoreApplication::translate(
                            "host", "Lista \"%1\": nenhum conjunto de dados para mostrar.")
                            .arg(title));
    }
    LookupListRequest request;
    request.dataSet = dataSet;
    // Only the first bar separates: "Filiais|Nenhuma filial" gives the caption "Filiais" and the
    // empty text "Nenhuma filial". Without a bar the whole title is the caption and the empty text
    // stays empty.
    const qsizetype bar = title.indexOf(QLatin1Char('|'));
    request.caption = bar < 0 ? title : title.left(bar);
    request.emptyText = bar < 0 ? QString() : title.mid(bar + 1);
    request.keyField = keyField;
    request.flag = flag;
    request.message = message;
    request.parent = QApplication::activeWindow();
    // The current value of `result` seeds the marks, so it must still hold the previous choice at
    // this point.
    LookupListModel model(dataSet, keyField, result);
    if (lookupListPresenter().choose(request, model)) {
        result = model.chosenKeys();
    }
}

}  // namespace

std::unique_ptr<LookupListPresenter> makeQtLookupListPresenter() {
    return std::make_unique<QtLookupListPresenter>();
}

}  // namespace host

void PesquisaLista(TDataSource* dataSource, const QString& keyField, const QString& title,
                   bool flag, QString& result) {
    host::runLookupList(dataSource, keyField, title, flag, false, result);
}

void PesquisaListaMsg(TDataSource* dataSource, const QString& keyField, const QString& title,
                      bool flag, QString& result) {
    host::runLookupList(dataSource, keyField, title, flag, true, result);
}
