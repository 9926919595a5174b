#pragma once

#include "pla90100report_export.h"

// What a report run hands its outputs: the rows (each distinct value held once), what the run was
// asked for, and how an output tells its progress.

#include "host/report/reportdefinition.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace report {

// The rows of a report, each distinct value held once: a value that repeats (a branch, a
// service, a main dish on each of its rows, a dish that is the equivalent of several) is kept once
// and every row keeps its number. A value stays where it is while rows are added, so a reference
// to one lasts as long as the rows.
class PLA90100REPORT_EXPORT ReportRows {
public:
    // One row's values, by column.
    class Row {
    public:
        const QString& operator[](qsizetype column) const {
            return m_rows->m_values[m_cells[column]];
        }
        qsizetype size() const { return static_cast<qsizetype>(m_rows->m_columns); }

    private:
        friend class ReportRows;
        Row(const ReportRows* rows, const quint32* cells) : m_rows(rows), m_cells(cells) {}
        const ReportRows* m_rows;
        const quint32* m_cells;
    };

    // Adds a row of `count` values; every row has as many values as the first.
    void append(const QString* values, qsizetype count);
    void push_back(const QStringList& values) { append(values.constData(), values.size()); }

    void clear() { *this = ReportRows(); }
    // Rows appended, those let go of included: a row keeps its number.
    size_t size() const { return m_columns == 0 ? 0 : m_dropped + m_cells.size() / m_columns; }
    bool empty() const { return size() == 0; }
    // A row held: one after the last let go of, or the one kept (discardBefore).
    Row operator[](size_t row) const { return {this, cellsOf(row)}; }
    // True when both rows hold the same value in `column`.
    bool same(size_t row, size_t other, qsizetype column) const {
        return cellsOf(row)[column] == cellsOf(other)[column];
    }
    // Lets go of the rows before `row` but `keep` (a group's first row, whose caption a page
    // still prints), so that a report laid out as its rows arrive holds a few pages of them.
    void discardBefore(size_t row, size_t keep);

private:
    quint32 intern(const QString& value);
    const quint32* cellsOf(size_t row) const {
        if (row < m_dropped) {
            Q_ASSERT(row == m_keptRow);
            return m_keptCells.data();
        }
        return m_cells.data() + (row - m_dropped) * m_columns;
    }

    size_t m_columns = 0;
    size_t m_dropped = 0;              // rows let go of, at the front
    std::vector<quint32> m_cells;      // the value number of each cell, row after row
    size_t m_keptRow = 0;              // a row before the held ones still needed
    std::vector<quint32> m_keptCells;  // its value numbers
    std::deque<QString> m_values;      // each distinct value once (a deque: added ones never move)
    QHash<QString, quint32> m_numbers;
};

// Every row of a report, values in the order of `fields`, and what the run was asked for.
struct PLA90100REPORT_EXPORT ReportData {
    const TReportDefinition* definition = nullptr;
    QDateTime when;      // printed as the report's date
    QStringList fields;  // definition->layoutFields()
    ReportRows rows;
    // The header block: what the person chose, as label and value ("Origens", "Padrão, Local").
    std::vector<std::pair<QString, QString>> choice;
    QString author;  // who ran the report (the operator), for the files' properties

    // The number of groups when the rows are not all held (counted as they arrived); -1 when
    // they are.
    qint64 countedGroups = -1;

    int fieldIndex(const QString& field) const { return static_cast<int>(fields.indexOf(field)); }
    // True when `row` starts a new group (its group fields differ from the row before).
    bool startsGroup(size_t row) const;
    // Number of groups (main dishes) and of rows.
    int groupCount() const;
};

// Called as rows are read, laid out or written; throws to stop (the output is then abandoned).
// `stage` names what is being done; `total` 0 when unknown.
enum class Stage { Reading, Layout, Writing };
using Progress = std::function<void(Stage stage, int done, int total)>;

// Reports every few hundred rows, or at once with `force`.
void reportProgress(const Progress& progress, Stage stage, size_t done, size_t total,
                    bool force = false);

}  // namespace report
