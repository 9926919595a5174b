#pragma once

#include "pla90100report_export.h"

// Laying a report out from its rows: the printed pages (one page model for preview, print and
// PDF), CSV, HTML and XLSX.

#include "host/report/reportdefinition.h"

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class QPagedPaintDevice;
class QPainter;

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
            return m_rows->m_values[m_rows->m_cells[m_first + static_cast<size_t>(column)]];
        }
        qsizetype size() const { return static_cast<qsizetype>(m_rows->m_columns); }

    private:
        friend class ReportRows;
        Row(const ReportRows* rows, size_t first) : m_rows(rows), m_first(first) {}
        const ReportRows* m_rows;
        size_t m_first;
    };

    // Adds a row of `count` values; every row has as many values as the first.
    void append(const QString* values, qsizetype count);
    void push_back(const QStringList& values) { append(values.constData(), values.size()); }

    void clear() { *this = ReportRows(); }
    size_t size() const { return m_columns == 0 ? 0 : m_cells.size() / m_columns; }
    bool empty() const { return m_cells.empty(); }
    Row operator[](size_t row) const { return {this, row * m_columns}; }
    // True when both rows hold the same value in `column`.
    bool same(size_t row, size_t other, qsizetype column) const {
        const auto c = static_cast<size_t>(column);
        return m_cells[row * m_columns + c] == m_cells[other * m_columns + c];
    }

private:
    quint32 intern(const QString& value);

    size_t m_columns = 0;
    std::vector<quint32> m_cells;  // the value number of each cell, row after row
    std::deque<QString> m_values;  // each distinct value once (a deque: added ones never move)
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

// One drawn piece of a page, in page order; `lines` are the text lines as drawn.
struct PLA90100REPORT_EXPORT PageItem {
    enum Kind { Header, Choice, NoRows, Caption, Headings, Row, Totals, Footer };
    Kind kind;
    int row = -1;  // the data row of a Caption or Row
    QStringList lines;
    qreal bottom = 0;  // lowest point drawn, in page coordinates
};

// The printed pages of a report, A4 portrait with the definition's margins. Pagination keeps
// only where each page starts: a page is laid out again when it is painted, so memory grows with
// a page, not with the report. Every output paints the same pages.
//
// The model can also grow a page at a time (the preview shows the first pages while the rest is
// laid out, and while rows are still being read): the pages found so far never change, and the
// footer's "Página n de m" is drawn only once the last page is known.
class PLA90100REPORT_EXPORT PageModel {
public:
    // Lays every row out once to find the page breaks.
    PageModel(const ReportData& data, const Progress& progress);
    // No page yet: layOutNext finds them one by one.
    explicit PageModel(const ReportData& data);
    ~PageModel();
    PageModel(const PageModel&) = delete;
    PageModel& operator=(const PageModel&) = delete;

    // Finds the next page from the rows there are. While `rowsComplete` is false more rows may
    // be appended to the data between calls, and a page that reaches the last row read waits
    // for them. False when no page was added: all are known, or the next one waits for rows.
    bool layOutNext(bool rowsComplete);
    // True once the last page is known (pageCount is then the report's).
    bool complete() const { return m_complete; }
    // The rows the pages found so far hold (where the next page starts).
    size_t rowsLaidOut() const { return m_next.row; }

    // The pages found so far.
    int pageCount() const { return static_cast<int>(m_starts.size()); }
    // The items of page `page` (0-based), top to bottom.
    std::vector<PageItem> items(int page) const;
    // Paints page `page` with the painter in page coordinates (paintPages sets that up).
    void paint(QPainter& painter, int page) const;
    // The page's size in page coordinates (tenths of a point), and where the body must end.
    QSizeF pageSize() const;
    qreal bodyBottom() const;

    struct Start {
        size_t row = 0;
        bool continuation = false;  // the page continues the group of `row`
    };
    class Engine;

private:
    const ReportData& m_data;
    std::unique_ptr<Engine> m_engine;
    std::vector<Start> m_starts;
    Start m_next;  // where the page after the last one found starts
    bool m_complete = false;
};

// Paints pages [first, last) onto the device (printer or PDF writer), set to A4 portrait; the
// painter maps page coordinates onto the whole sheet.
PLA90100REPORT_EXPORT void paintPages(const PageModel& pages, QPagedPaintDevice& device,
                                      const Progress& progress, int first = 0, int last = -1);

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

// Headings in words (the fields' labels), then one line per row; RFC 4180 quoting, UTF-8 with
// a byte order mark, the definition's separator; the header block first, the counts last.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> csvWriter(const ReportData& header, QIODevice& out,
                                                           const Progress& progress);
// A complete HTML page; every value is escaped.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> htmlWriter(const ReportData& header,
                                                            QIODevice& out,
                                                            const Progress& progress);
// One XLSX sheet: header block, headings frozen, codes as text, widths fitting the content.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> xlsxWriter(const ReportData& header,
                                                            const QString& path,
                                                            const Progress& progress);

// Hands the rows to `writer` (which then reports no progress) on a thread of its own, so that
// the writing overlaps the reading; rows of `columns` values. Reports the progress itself.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> threadedWriter(std::unique_ptr<RowWriter> writer,
                                                                qsizetype columns,
                                                                const Progress& progress);

// Hands rows already read to `writer` and finishes it.
PLA90100REPORT_EXPORT void writeRows(const ReportData& data, RowWriter& writer);
// The same files from rows already read.
PLA90100REPORT_EXPORT void writeCsv(const ReportData& data, QIODevice& out,
                                    const Progress& progress);
PLA90100REPORT_EXPORT void writeHtml(const ReportData& data, QIODevice& out,
                                     const Progress& progress);
PLA90100REPORT_EXPORT void writeXlsx(const ReportData& data, const QString& path,
                                     const Progress& progress);

// The caption of the group that starts at `row`.
PLA90100REPORT_EXPORT QString groupCaption(const ReportData& data, int row);
// The date and time as printed on the report.
PLA90100REPORT_EXPORT QString dateText(const QDateTime& when);
// The counts line of the end of the report ("Pratos principais: 3 · Equivalências: 26").
PLA90100REPORT_EXPORT QString totalsText(const ReportData& data);
// Heading in words of a field: its column label, group label, or the field name.
PLA90100REPORT_EXPORT QString fieldLabel(const TReportDefinition& definition, const QString& field);

}  // namespace report
