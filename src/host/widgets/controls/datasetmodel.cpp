/*
 * Presents the fetched rows of a dataset as a Qt table, with an optional text filter. Without a
 * filter, model rows are dataset rows up to m_known; with one, m_shown lists the matching dataset
 * rows in ascending order. Rows arriving later come in through sync(), and a content reset
 * rebuilds everything. A new filter text first fetches all rows, then either thins out m_shown or
 * builds it again. Views are told of each change through the begin and end calls around it.
 */
#include "host/widgets/controls/datasetmodel.h"

#include "host/data/dataset.h"
#include "host/data/utilities.h"

#include <algorithm>
#include <iterator>

namespace host {

std::vector<int> shownColumns(const TDataSet* dataSet, bool skipMark) {
    std::vector<int> columns;
    if (dataSet == nullptr) {
        return columns;
    }
    for (const TField* field : dataSet->fields()) {
        if (!field->visible()) {
            continue;
        }
        if (skipMark &&
            field->fieldName().compare(QStringLiteral("IDMARCADO"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        columns.push_back(field->index());
    }
    return columns;
}

DataSetModel::DataSetModel(TDataSet* dataSet, std::vector<int> fieldColumns, QObject* parent,
                           int leadingColumns)
    : QAbstractTableModel(parent),
      m_dataSet(dataSet),
      m_columns(std::move(fieldColumns)),
      m_leading(leadingColumns) {
    if (m_dataSet) {
        m_known = m_dataSet->fetchedRowCount();
        connect(m_dataSet, &TDataSet::rowsFetched, this, [this] { sync(); });
        connect(m_dataSet, &TDataSet::contentReset, this, [this] { reset(); });
    }
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return isFiltered() ? static_cast<int>(m_shown.size()) : m_known;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_leading + static_cast<int>(m_columns.size());
}

// With one leading column, model column 0 gives -1 and model column 1 gives the first entry of
// m_columns.
int DataSetModel::fieldColumn(int modelColumn) const {
    const int i = modelColumn - m_leading;
    return (i >= 0 && i < static_cast<int>(m_columns.size())) ? m_columns[i] : -1;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_dataSet || role != Qt::DisplayRole) {
        return {};
    }
    const int column = fieldColumn(index.column());
    const int row = dataSetRow(index.row());
    if (column < 0 || row < 0) {
        return {};
    }
    return m_dataSet->cell(row, column);
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_dataSet) {
        return {};
    }
    const int column = fieldColumn(section);
    if (column < 0) {
        return QString();
    }
    return m_dataSet->fields()[column]->displayLabel();
}

bool DataSetModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !isFiltered() && m_dataSet && m_dataSet->canFetchMore();
}

void DataSetModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) {
        m_dataSet->fetchMore(TDataSet::kScreenful);
        // If the signal has already brought the rows in, this second call finds no new ones and
        // returns.
        sync();  // in case the dataset does not announce its rows
    }
}

void DataSetModel::fetchAll() {
    if (m_dataSet) {
        m_dataSet->fetchAll();
        sync();
    }
}

int DataSetModel::dataSetRow(int modelRow) const {
    if (modelRow < 0 || modelRow >= rowCount()) {
        return -1;
    }
    return isFiltered() ? m_shown[modelRow] : modelRow;
}

// The reverse of dataSetRow(). The binary search relies on m_shown being ascending: with rows 2, 5
// and 9 shown, dataset row 5 gives 1 and row 6 gives -1.
int DataSetModel::modelRow(int dataSetRow) const {
    if (!isFiltered()) {
        return (dataSetRow >= 0 && dataSetRow < m_known) ? dataSetRow : -1;
    }
    const auto it = std::lower_bound(m_shown.begin(), m_shown.end(), dataSetRow);
    return (it != m_shown.end() && *it == dataSetRow) ? static_cast<int>(it - m_shown.begin()) : -1;
}

void DataSetModel::sync() {
    const int count = m_dataSet ? m_dataSet->fetchedRowCount() : 0;
    // Only growth is handled here; a dataset that now holds fewer rows has to come through
    // reset().
    if (count <= m_known) {
        return;
    }
    const int first = m_known;
    if (!isFiltered()) {
        // m_known is the row count views see, so it changes only after the insertion is announced.
        // Going from 100 to 150 rows announces 100 to 149.
        beginInsertRows({}, first, count - 1);
        m_known = count;
        rowsArrived(first, count - 1);
        endInsertRows();
        return;
    }
    m_known = count;
    rowsArrived(first, count - 1);
    // The matches are collected first, because the announcement needs their exact number: two
    // matches after three shown rows are inserted as rows 3 to 4. New rows have higher numbers, so
    // appending keeps the order.
    std::vector<int> added;
    for (int row = first; row < count; ++row) {
        if (matches(row)) {
            added.push_back(row);
        }
    }
    if (!added.empty()) {
        const int at = static_cast<int>(m_shown.size());
        beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
        m_shown.insert(m_shown.end(), added.begin(), added.end());
        endInsertRows();
    }
}

void DataSetModel::reset() {
    beginResetModel();
    m_known = m_dataSet ? m_dataSet->fetchedRowCount() : 0;
    if (m_known > 0) {
        rowsArrived(0, m_known - 1);
    }
    // The filter text outlives the reset and is applied to the new rows, so m_known must be set
    // before this.
    rebuildFilter();
    endResetModel();
}

// Makes texts comparable without regard to case or accents: "Ação" becomes "acao".
QString foldForFilter(const QString& text) {
    QString folded;
    folded.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            folded.append(c.toLower());
            continue;
        }
        // "ç" is "c" plus a cedilla, "Á" is "A" plus an accent: keep the letter only.
        const QString parts = c.decomposition();
        QChar base = c;
        // Only canonical decompositions are reduced to their first character; a compatibility one,
        // as of "ª", leaves the character as it is.
        if (!parts.isEmpty() && c.decompositionTag() == QChar::Canonical) {
            base = parts.front();
        }
        // A combining mark standing alone is dropped, so "c" followed by a separate cedilla folds
        // like "ç".
        if (base.category() != QChar::Mark_NonSpacing) {
            folded.append(base.toCaseFolded());
        }
    }
    return folded;
}

namespace {
bool isCodeField(const TField& field) {
    return field.fieldName().startsWith(QLatin1String("CD"), Qt::CaseInsensitive);
}
}  // namespace

// A row matches if one column does. Code columns match from their start or by the whole fitted
// code, others anywhere: "12" finds code "1234" but not "0123", while "ana" finds the name
// "Banana".
bool DataSetModel::matches(int dataSetRow) const {
    for (const int column : m_columns) {
        const QString cell = m_dataSet->cell(dataSetRow, column);
        if (m_codeColumns.contains(column)) {
            if (foldForFilter(cell).startsWith(m_folded)) {
                return true;
            }
            const auto fitted = m_fitted.constFind(column);
            if (fitted != m_fitted.cend() && cell.trimmed() == *fitted) {
                return true;
            }
        } else if (foldForFilter(cell).contains(m_folded)) {
            return true;
        }
    }
    return false;
}

void DataSetModel::rebuildFilter() {
    m_shown.clear();
    if (!isFiltered() || !m_dataSet) {
        return;
    }
    for (int row = 0; row < m_known; ++row) {
        if (matches(row)) {
            m_shown.push_back(row);
        }
    }
}

void DataSetModel::findCodeColumns(const QString& text) {
    m_codeColumns.clear();
    m_fitted.clear();
    if (!m_dataSet) {
        return;
    }
    for (const int column : m_columns) {
        const TField& field = *m_dataSet->fields()[column];
        if (isCodeField(field)) {
            m_codeColumns.insert(column);
            // Typed digits also find the code they stand for, fitted as a code edit fits them
            // ("4" is "0000000004" in a code of 10).
            const QString fitted = Ajusta(text, field.size());
            if (field.size() > 0 && fitted != text.trimmed()) {
                m_fitted.insert(column, fitted);
            }
        }
    }
}

void DataSetModel::addFittedRows() {
    // A fitted code need not start with the shorter text it narrowed from: its rows are added,
    // in order.
    if (m_fitted.isEmpty()) {
        // With a field size of 10, "1" looks for "0000000001" and then "12" for "0000000012". That
        // row may have been dropped at "1", so thinning out m_shown alone would miss it.
        return;
    }
    std::vector<int> fittedRows;
    for (int row = 0; row < m_known; ++row) {
        for (auto it = m_fitted.cbegin(); it != m_fitted.cend(); ++it) {
            if (m_dataSet->cell(row, it.key()).trimmed() == it.value()) {
                fittedRows.push_back(row);
                // One matching column is enough; going on could list the row twice.
                break;
            }
        }
    }
    std::vector<int> merged;
    merged.reserve(m_shown.size() + fittedRows.size());
    // Both lists are ascending, as the union requires, and a row found in both appears once.
    std::set_union(m_shown.begin(), m_shown.end(), fittedRows.begin(), fittedRows.end(),
                   std::back_inserter(merged));
    m_shown = std::move(merged);
}

void DataSetModel::setFilterText(const QString& text) {
    if (text == m_filter) {
        return;
    }
    if (!text.isEmpty() && m_dataSet) {
        // Must come before beginResetModel(): the rows fetched are announced as insertions, still
        // under the old filter.
        fetchAll();  // the filter searches every row, not only those drawn so far
    }
    // A longer text only narrows: search the rows shown, not the whole dataset again.
    const QString folded = foldForFilter(text);
    // Decided while m_folded still holds the previous text. From "an" to "ana" only the shown rows
    // are tested again; from "na" to "ana" the whole dataset is.
    const bool narrows = isFiltered() && folded.startsWith(m_folded);
    beginResetModel();
    m_filter = text;
    m_folded = folded;
    // matches() reads the code columns and fitted codes, so they are renewed before rows are
    // tested.
    findCodeColumns(text);
    if (narrows) {
        std::erase_if(m_shown, [this](int row) { return !matches(row); });
        addFittedRows();
    } else {
        rebuildFilter();
    }
    endResetModel();
}

}  // namespace host
