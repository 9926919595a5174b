/*
 * Feeds stored rows to a RowWriter one by one, and finds group starts by comparing each row's
 * group fields with those of the row before.
 */
#include "host/report/rowwriter.h"

namespace report {

GroupWatch::GroupWatch(const ReportData& header) {
    for (const QString& field : header.definition->groupFields) {
        m_columns.push_back(header.fieldIndex(field));
    }
    m_last.resize(m_columns.size());
}

bool GroupWatch::starts(const QString* values) {
    // The first row starts a group even when its group fields are empty and so equal the initial
    // m_last.
    bool starts = m_groups == 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const QString& value = values[m_columns[i]];
        if (value != m_last[i]) {
            starts = true;
            // No early exit: every changed field must be remembered for the next row.
            m_last[i] = value;
        }
    }
    m_groups += starts ? 1 : 0;
    return starts;
}

void writeRows(const ReportData& data, RowWriter& writer) {
    std::vector<QString> values(static_cast<size_t>(data.fields.size()));
    for (size_t r = 0; r < data.rows.size(); ++r) {
        const auto row = data.rows[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            values[static_cast<size_t>(c)] = row[c];
        }
        writer.add(values.data());
    }
    writer.finish();
}

}  // namespace report
