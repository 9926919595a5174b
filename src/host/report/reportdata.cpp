/*
 * Stores report rows as value numbers into a pool of distinct texts, and tells where groups begin.
 * Appending reuses the number of the cell above or asks for one by text, so equal texts held share
 * a number and group starts are found by comparing numbers. Letting go of early rows moves the
 * start of the cells but not the row numbers, and sometimes rebuilds the pool.
 */
#include "host/report/reportdata.h"

#include <algorithm>

namespace report {

namespace {

constexpr int kProgressStep = 500;  // rows between two progress reports

}  // namespace

void reportProgress(const Progress& progress, Stage stage, size_t done, size_t total, bool force) {
    if (progress && (force || done % kProgressStep == 0)) {
        progress(stage, static_cast<int>(done), static_cast<int>(total));
    }
}

void ReportRows::append(const QString* values, qsizetype count) {
    if (m_columns == 0) {
        m_columns = static_cast<size_t>(count);
    }
    Q_ASSERT(static_cast<size_t>(count) == m_columns);
    // Also true once every row has been let go of: there is no row above to compare with, so each
    // value is looked up.
    const bool first = m_cells.empty();
    const size_t previous = first ? 0 : m_cells.size() - m_columns;
    for (size_t c = 0; c < m_columns; ++c) {
        // Most values are the one above them (branch, service, main dish): no lookup for those.
        const quint32 above = first ? 0 : m_cells[previous + c];
        m_cells.push_back(!first && m_values[above] == values[c] ? above : intern(values[c]));
    }
}

void ReportRows::discardBefore(size_t row, size_t keep) {
    if (m_columns == 0 || row <= m_dropped) {
        return;
    }
    row = std::min(row, size());
    if (keep < row && keep != m_keptRow) {
        const quint32* cells = cellsOf(keep);
        m_keptCells.assign(cells, cells + m_columns);
        m_keptRow = keep;
    }
    // Cells are stored from row m_dropped on: with 3 columns, 100 rows already gone and row 160,
    // the first 180 cells go.
    m_cells.erase(m_cells.begin(),
                  m_cells.begin() + static_cast<std::ptrdiff_t>((row - m_dropped) * m_columns));
    m_dropped = row;
    // The values of the rows let go of go too, once they are most of those held.
    if (m_values.size() > 4096 && m_values.size() > 4 * (m_cells.size() + m_keptCells.size())) {
        // Rebuilds the pool from the cells still held, giving new numbers in order of first use.
        // The old texts go with the old deque, so references to values taken before this call end
        // here.
        std::deque<QString> values;
        QHash<QString, quint32> numbers;
        const auto renumber = [&](quint32& cell) {
            QString& value = m_values[cell];
            auto known = numbers.constFind(value);
            if (known == numbers.constEnd()) {
                known = numbers.insert(value, static_cast<quint32>(values.size()));
                values.push_back(value);
            }
            cell = *known;
        };
        for (quint32& cell : m_keptCells) {
            renumber(cell);
        }
        for (quint32& cell : m_cells) {
            renumber(cell);
        }
        m_values.swap(values);
        m_numbers.swap(numbers);
    }
}

quint32 ReportRows::intern(const QString& value) {
    const auto known = m_numbers.constFind(value);
    if (known != m_numbers.constEnd()) {
        return *known;
    }
    const auto next = static_cast<quint32>(m_values.size());
    m_values.push_back(value);
    m_numbers.insert(value, next);
    return next;
}

bool ReportData::startsGroup(size_t row) const {
    if (row == 0) {
        return true;
    }
    for (const QString& field : definition->groupFields) {
        // Reads the row before too, so that row must still be held.
        if (!rows.same(row, row - 1, fieldIndex(field))) {
            return true;
        }
    }
    return false;
}

int ReportData::groupCount() const {
    if (countedGroups >= 0) {
        return static_cast<int>(countedGroups);
    }
    int groups = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        groups += startsGroup(r) ? 1 : 0;
    }
    return groups;
}

}  // namespace report
