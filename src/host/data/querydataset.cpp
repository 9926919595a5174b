#include "host/data/querydataset.h"

#include "host/data/errors.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlField>

#include <utility>

QString queryErrorText(const QSqlError& error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QCoreApplication::translate("host", "erro desconhecido") : text;
}

void TQueryDataSet::attach(QSqlQuery& statement, const QString& owner) {
    beginContentReset();
    m_query.swap(statement);
    clearRows();
    const QSqlRecord record = m_query.record();
    if (fields().empty() || m_resultFields) {
        removeFields();
        m_columns.clear();
        for (int c = 0; c < record.count(); ++c) {
            const QSqlField column = record.field(c);
            TFieldDef def;
            def.name = column.name();
            def.size = column.length() > 0 ? column.length() : 0;
            addField(def, owner + def.name);
            m_columns.push_back(c);
        }
        m_resultFields = true;
    } else {
        matchColumns(record, owner);
    }
    m_active = true;
    m_atEnd = false;
    // The first row is read here, so the content reset lands on it.
    endContentReset();
}

void TQueryDataSet::matchColumns(const QSqlRecord& record, const QString& owner) {
    const auto& declared = fields();
    // A statement run again mostly has the columns it had: the last match is checked first.
    if (m_columns.size() == declared.size()) {
        bool same = true;
        for (std::size_t i = 0; i < declared.size() && same; ++i) {
            same = m_columns[i] < record.count() &&
                   record.fieldName(m_columns[i])
                           .compare(declared[i]->fieldName(), Qt::CaseInsensitive) == 0;
        }
        if (same) {
            return;
        }
    }
    m_columns.clear();
    for (TField* field : declared) {
        int found = -1;
        for (int c = 0; c < record.count(); ++c) {
            if (record.fieldName(c).compare(field->fieldName(), Qt::CaseInsensitive) == 0) {
                found = c;
                break;
            }
        }
        if (found < 0) {
            m_columns.clear();
            m_query.finish();
            m_active = false;
            m_atEnd = true;
            endContentReset();
            throw DatabaseError(QStringLiteral("%1: the result has no column for field '%2'.")
                                    .arg(owner, field->fieldName()));
        }
        m_columns.push_back(found);
    }
}

void TQueryDataSet::detach(QSqlQuery& statement) {
    beginContentReset();
    // The engine lets go of the result (and, on SQLite, of its read snapshot); the prepared
    // statement goes back to the caller, which may run it again.
    m_query.finish();
    m_query.swap(statement);
    clearRows();
    m_active = false;
    m_atEnd = true;
    endContentReset();
}

void TQueryDataSet::clearRows() {
    // The room of a screenful or two is kept for the next result; that of a long read is not.
    constexpr std::size_t kKeptCells = 4096;
    if (m_cells.capacity() > kKeptCells) {
        std::vector<QString>().swap(m_cells);
    } else {
        m_cells.clear();
    }
    m_rowCount = 0;
}

void TQueryDataSet::keepCurrentRowOnly() {
    if (!m_active || (m_atEnd && m_rowCount <= 1)) {
        return;
    }
    const int current = recNo();
    std::vector<QString> kept;
    if (current >= 0 && current < m_rowCount) {
        const auto first = m_cells.begin() + static_cast<std::ptrdiff_t>(current) *
                                                 static_cast<std::ptrdiff_t>(m_columns.size());
        kept.assign(std::make_move_iterator(first),
                    std::make_move_iterator(first + static_cast<std::ptrdiff_t>(m_columns.size())));
    }
    beginContentReset();
    m_query.finish();           // the engine lets go of the statement and its snapshot
    m_cells = std::move(kept);  // the old rows' memory goes with the old vector
    m_rowCount = current >= 0 ? 1 : 0;
    m_atEnd = true;
    endContentReset();
}

void TQueryDataSet::fetchMore(int count) {
    if (!canFetchMore()) {
        return;
    }
    const int first = m_rowCount;
    for (int i = 0; i < count; ++i) {
        if (!m_query.next()) {
            m_atEnd = true;
            const QSqlError error = m_query.lastError();
            m_query.finish();
            if (error.type() != QSqlError::NoError) {
                notifyRowsFetched(first, m_rowCount - 1);
                throw DatabaseError(QStringLiteral("%1: reading the rows failed: %2")
                                        .arg(objectName(), queryErrorText(error)));
            }
            break;
        }
        for (int column : m_columns) {
            // NULL reads as empty text; fixed CHAR values keep the engine's blanks.
            m_cells.push_back(m_query.value(column).toString());
        }
        ++m_rowCount;
    }
    notifyRowsFetched(first, m_rowCount - 1);
}

int TQueryDataSet::takeRows(int count, const QList<int>& fields,
                            const std::function<void(const QString* values)>& row) {
    int taken = 0;
    std::vector<int> columns;
    for (const int field : fields) {
        columns.push_back(m_columns.at(static_cast<std::size_t>(field)));
    }
    std::vector<QString> values(columns.size());
    while (taken < count && canFetchMore()) {
        if (!m_query.next()) {
            m_atEnd = true;
            const QSqlError error = m_query.lastError();
            m_query.finish();
            if (error.type() != QSqlError::NoError) {
                throw DatabaseError(QStringLiteral("%1: reading the rows failed: %2")
                                        .arg(objectName(), queryErrorText(error)));
            }
            break;
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            values[c] = m_query.value(columns[c]).toString();  // as fetchMore reads them
        }
        row(values.data());
        ++taken;
    }
    return taken;
}

QString TQueryDataSet::cellValue(int row, int column) const {
    return column < static_cast<int>(m_columns.size())
               ? m_cells[static_cast<std::size_t>(row) * m_columns.size() +
                         static_cast<std::size_t>(column)]
               : QString();
}
