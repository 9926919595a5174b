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
    if (m_cells.empty()) {
        m_columns = static_cast<size_t>(count);
    }
    Q_ASSERT(static_cast<size_t>(count) == m_columns);
    const size_t previous = m_cells.size() - std::min(m_cells.size(), m_columns);
    const bool first = m_cells.empty();
    for (size_t c = 0; c < m_columns; ++c) {
        // Most values are the one above them (branch, service, main dish): no lookup for those.
        const quint32 above = first ? 0 : m_cells[previous + c];
        m_cells.push_back(!first && m_values[above] == values[c] ? above : intern(values[c]));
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
        if (!rows.same(row, row - 1, fieldIndex(field))) {
            return true;
        }
    }
    return false;
}

int ReportData::groupCount() const {
    int groups = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        groups += startsGroup(r) ? 1 : 0;
    }
    return groups;
}

}  // namespace report
