#pragma once

#include "pla90100report_export.h"

// The files written as their rows arrive (CSV, HTML, XLSX) share this form.

#include "host/report/reportdata.h"

#include <QString>

#include <vector>

namespace report {

// A file written as its rows arrive, so that the rows need not be held: `header` says what the
// report is (definition, date, fields, choice; its rows are not read), add() takes each row's
// values in the order of its fields, finish() writes the end. A progress report or a failed
// write throws; the output is then abandoned.
class PLA90100REPORT_EXPORT RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual void add(const QString* values) = 0;
    virtual void finish() = 0;
};

// Hands rows already read to `writer` and finishes it.
PLA90100REPORT_EXPORT void writeRows(const ReportData& data, RowWriter& writer);

// Tells where groups start among rows as they arrive, by their group fields.
class GroupWatch {
public:
    explicit GroupWatch(const ReportData& header);
    // True when `values` start a group; counts the groups.
    bool starts(const QString* values);
    qint64 groups() const { return m_groups; }

private:
    std::vector<int> m_columns;
    std::vector<QString> m_last;
    qint64 m_groups = 0;
};

}  // namespace report
