#pragma once

#include "pla90100report_export.h"

// The printed pages of a report: one page model for preview, print and PDF.

#include "host/report/reportdata.h"

#include <QSizeF>
#include <QStringList>

#include <memory>
#include <vector>

#include <QPainter>

class QPagedPaintDevice;

namespace report {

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

    // For rows that come and go (ReportRows::discardBefore): the shaped texts are let go of
    // too, a few pages' worth kept, so that memory follows the pages held, not the report.
    void holdFewRows();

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
        size_t group = 0;           // the first row of that group
    };
    // Where page `page` starts (0-based, a page found).
    const Start& start(int page) const { return m_starts.at(static_cast<size_t>(page)); }
    class Engine;

private:
    const ReportData& m_data;
    std::unique_ptr<Engine> m_engine;
    std::vector<Start> m_starts;
    Start m_next;  // where the page after the last one found starts
    bool m_complete = false;
};

// Paints pages one at a time onto a device, set to A4 portrait; the painter maps page
// coordinates onto the whole sheet.
class PLA90100REPORT_EXPORT PagePainter {
public:
    explicit PagePainter(QPagedPaintDevice& device);  // throws when it cannot paint there
    ~PagePainter();
    PagePainter(const PagePainter&) = delete;
    PagePainter& operator=(const PagePainter&) = delete;
    // Paints page `page` of `pages` on a sheet of its own.
    void paint(const PageModel& pages, int page);
    void end();

private:
    QPagedPaintDevice& m_device;
    QPainter m_painter;
    bool m_first = true;
};

// Paints pages [first, last) onto the device (printer or PDF writer), set to A4 portrait; the
// painter maps page coordinates onto the whole sheet.
PLA90100REPORT_EXPORT void paintPages(const PageModel& pages, QPagedPaintDevice& device,
                                      const Progress& progress, int first = 0, int last = -1);

}  // namespace report
