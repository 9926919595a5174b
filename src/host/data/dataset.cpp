/*
 * Keeps a current row over rows that may be fetched on demand. Subclasses supply the fetched
 * count, the fetching and the cell values; navigation asks for more rows only when it needs them
 * and moves through setRecNo, which emits currentRowChanged. A field stores no value: it reads the
 * cell at its dataset's current row and its own position. Code that replaces the rows does so
 * between beginContentReset and endContentReset.
 */
#include "host/data/dataset.h"

#include "host/data/errors.h"

#include <utility>

TField::TField(TFieldDef def, TDataSet* dataSet) : QObject(dataSet), m_def(std::move(def)) {}

QString TField::displayLabel() const {
    return m_def.displayLabel.isEmpty() ? m_def.name : m_def.displayLabel;
}

int TField::displayWidth() const {
    return m_def.displayWidth > 0 ? m_def.displayWidth : m_def.size;
}

TDataSet* TField::dataSet() const {
    // The cast relies on the constructor, which accepts only a dataset as parent; a field must not
    // be given another one.
    return static_cast<TDataSet*>(parent());
}

int TField::index() const {
    const auto& fields = dataSet()->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == this) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString TField::AsString() const {
    TDataSet* ds = dataSet();
    const int row = ds->recNo();
    return row < 0 ? QString() : ds->cell(row, index());
}

TDataSet::TDataSet(QObject* parent) : QObject(parent) {}

TDataSet::~TDataSet() = default;

TField* TDataSet::addField(const TFieldDef& def, const QString& objectName) {
    auto* field = new TField(def, this);
    // Without a name of its own, field CODE of dataset qry is called qryCODE.
    field->setObjectName(objectName.isEmpty() ? this->objectName() + def.name : objectName);
    m_fields.push_back(field);
    return field;
}

TField* TDataSet::FindField(const QString& name) const {
    for (TField* f : m_fields) {
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return f;
        }
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (f == nullptr) {
        throw HostError(QStringLiteral("%1: field '%2' not found.").arg(objectName(), name));
    }
    return f;
}

int TDataSet::fieldIndex(const QString& name) const {
    const TField* f = FindField(name);
    return f != nullptr ? f->index() : -1;
}

void TDataSet::fetchAll() {
    // Ends only once fetchMore has brought canFetchMore to false.
    while (canFetchMore()) {
        fetchMore(4096);
    }
}

QString TDataSet::cell(int row, int column) const {
    if (row < 0 || row >= fetchedRowCount() || column < 0 ||
        column >= static_cast<int>(m_fields.size())) {
        return {};
    }
    return cellValue(row, column);
}

int TDataSet::RecordCount() {
    // The count is known only after the last row has arrived, so this reads the whole result;
    // IsEmpty asks for a single row and is the cheaper test.
    fetchAll();
    return fetchedRowCount();
}

bool TDataSet::IsEmpty() {
    if (fetchedRowCount() == 0 && canFetchMore()) {
        fetchMore(1);
    }
    return fetchedRowCount() == 0;
}

void TDataSet::setRecNo(int row) {
    while (row >= fetchedRowCount() && canFetchMore()) {
        // With 10 rows fetched and row 500 wanted, 491 are lacking; the request is that number or
        // kScreenful, whichever is larger.
        fetchMore(qMax(kScreenful, row - fetchedRowCount() + 1));
    }
    // A negative row, or one past the end, leaves no current row (-1) and sets the end flag.
    const int next = (row >= 0 && row < fetchedRowCount()) ? row : -1;
    m_eof = next < 0;
    if (next != m_current) {
        m_current = next;
        Q_EMIT currentRowChanged(m_current);
    }
}

void TDataSet::First() {
    setRecNo(IsEmpty() ? -1 : 0);
}

void TDataSet::Next() {
    if (m_current < 0) {
        m_eof = true;
        return;
    }
    // The last fetched row need not be the last of the result, so more is requested before the end
    // is declared.
    if (m_current + 1 >= fetchedRowCount() && canFetchMore()) {
        fetchMore(256);
    }
    if (m_current + 1 < fetchedRowCount()) {
        setRecNo(m_current + 1);
    } else {
        m_eof = true;  // stays on the last row, as the toolkit does
    }
}

bool TDataSet::Eof() {
    return m_eof || IsEmpty();
}

bool TDataSet::Locate(const QString& fieldName, const QString& value) {
    const int column = fieldIndex(fieldName);
    if (column < 0) {
        throw HostError(QStringLiteral("%1: field '%2' not found.").arg(objectName(), fieldName));
    }
    for (int row = 0;; ++row) {
        if (row >= fetchedRowCount()) {
            if (!canFetchMore()) {
                return false;
            }
            fetchMore(4096);
            continue;
        }
        if (cellValue(row, column) == value) {
            setRecNo(row);
            return true;
        }
    }
}

void TDataSet::beginContentReset() {}

void TDataSet::endContentReset() {
    // setRecNo leaves -1 or a real row, never -2, so a reset from row 0 to row 0 still emits
    // currentRowChanged, ahead of contentReset.
    m_current = -2;  // force the signal
    setRecNo(IsEmpty() ? -1 : 0);
    Q_EMIT contentReset();
}

void TDataSet::notifyRowsFetched(int first, int last) {
    if (last >= first) {
        Q_EMIT rowsFetched(first, last);
    }
}

void TDataSet::removeFields() {
    for (TField* f : m_fields) {
        delete f;
    }
    m_fields.clear();
}

void TMemDataSet::setRows(QList<QStringList> rows) {
    beginContentReset();
    m_rows = std::move(rows);
    endContentReset();
}

QString TMemDataSet::cellValue(int row, int column) const {
    const QStringList& values = m_rows[row];
    // Rows may be shorter than the declared fields; the columns they lack read as null strings.
    return column < values.size() ? values[column] : QString();
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    if (dataSet != m_dataSet) {
        m_dataSet = dataSet;
        Q_EMIT dataSetChanged(dataSet);
    }
}
