/*
 * Turns a report's rows into A4 pages and into CSV, HTML and XLSX files. Pages come from one
 * layout routine run twice: first without a sink, to note where each page starts, then from a
 * noted start with a sink that paints or lists the pieces, so both runs must move down the page by
 * equal amounts. Files come from row writers that put out their head when constructed, take one
 * row per add() and end with one finish(); a wrapper can move the adding to a second thread. A
 * progress callback may throw to stop either path.
 */
#include "host/report/reportlayout.h"

#include "host/data/errors.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTextLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace report {

namespace {

constexpr int kProgressStep = 500;  // rows between two progress reports

// Page coordinates are tenths of a point: fonts get pixel sizes there, so text measures the same
// whatever the device's resolution, and preview, print and PDF break lines and pages alike.
constexpr qreal kUnitsPerPoint = 10.0;
// 72 points of 10 units each: 720 units to the inch.
constexpr qreal kUnitsPerInch = 72.0 * kUnitsPerPoint;

// 25.4 mm give 720 units, so a margin of 10 mm becomes about 283.5.
qreal mmToUnits(qreal mm) {
    return mm / 25.4 * kUnitsPerInch;
}

// Lets a count through when it is a multiple of the step (0, 500, 1000) or when `force` is set, as
// at the end of a stage. An empty callback is skipped. The callback may throw to cancel, so
// callers must be in a state that can be abandoned wherever they call this. Writers that do not
// know the number of rows yet pass a total of 0.
void report(const Progress& progress, Stage stage, size_t done, size_t total, bool force = false) {
    if (progress && (force || done % kProgressStep == 0)) {
        progress(stage, static_cast<int>(done), static_cast<int>(total));
    }
}

QString noRowsText() {
    return QStringLiteral("Nenhum registro encontrado.");
}

// A 9 point font gets 90 pixels, a pixel being one page unit here. Hinting would fit glyphs to a
// device's pixel grid and change their widths; without it the measured widths hold at any scale
// the painter applies later.
QFont pixelFont(qreal points, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(points * kUnitsPerPoint));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

}  // namespace

// Stores a row as numbers into the table of distinct strings, so a repeated text costs four bytes
// a cell. The first row fixes the number of columns; later rows must have as many values, which
// only a debug build checks.
void ReportRows::append(const QString* values, qsizetype count) {
    if (m_cells.empty()) {
        m_columns = static_cast<size_t>(count);
    }
    Q_ASSERT(static_cast<size_t>(count) == m_columns);
    // Where the last stored row begins: 6 cells in 3 columns give 3. It is taken before the loop,
    // as m_cells grows with each value pushed. The min() gives 0 while there are no cells.
    const size_t previous = m_cells.size() - std::min(m_cells.size(), m_columns);
    const bool first = m_cells.empty();
    for (size_t c = 0; c < m_columns; ++c) {
        // Most values are the one above them (branch, service, main dish): no lookup for those.
        const quint32 above = first ? 0 : m_cells[previous + c];
        // On the first row the test stops at `first`, so m_values is not read while it is still
        // empty.
        m_cells.push_back(!first && m_values[above] == values[c] ? above : intern(values[c]));
    }
}

// Gives equal strings one number, the index of the text in m_values. Two cells therefore hold the
// same text exactly when their numbers are equal. Numbers are handed out in order of arrival and
// must not change afterwards, since stored cells refer to them.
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

// Compares a row only with the one before it, so the rows have to come ordered by the group
// fields: the values A, A, B, A make three groups, not two. Without group fields the whole report
// is one group, started by row 0.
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

// Walks over all the rows at each call, so it belongs in the closing counts and not in work done
// per row. An empty report has 0 groups.
int ReportData::groupCount() const {
    int groups = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        groups += startsGroup(r) ? 1 : 0;
    }
    return groups;
}

QString dateText(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

namespace {

// A group caption's fixed text around its fields ("{CDPRATO} - {NMPRATO}"), split once.
class CaptionParts {
public:
    // The caption "{CDPRATO} - {NMPRATO}" gives the texts "", " - " and "" and two columns. Braces
    // around anything that is not a plain name, such as "{1}" or "{A B}", do not match and stay in
    // the caption as written.
    explicit CaptionParts(const ReportData& data) {
        static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
        const QString& caption = data.definition->groupCaption;
        qsizetype last = 0;
        auto it = field.globalMatch(caption);
        while (it.hasNext()) {
            const auto match = it.next();
            m_texts.append(caption.mid(last, match.capturedStart() - last));
            // The name has to be one of the data's fields, because text() indexes the row with
            // this number unchecked.
            m_columns.append(data.fieldIndex(match.captured(1)));
            last = match.capturedEnd();
        }
        // The tail is added even when it is empty. This keeps one text more than there are
        // columns, which is what lets text() read m_texts[0] and m_texts[i + 1] without a test.
        m_texts.append(caption.mid(last));
    }

    // `values` is a row: a stored one or the values just read.
    template <typename Values>
    QString text(const Values& values) const {
        QString result = m_texts[0];
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            result += values[m_columns[i]];
            result += m_texts[i + 1];
        }
        return result;
    }

private:
    QStringList m_texts;  // one more than the fields
    QList<int> m_columns;
};

// With the default labels, 3 groups and 40 rows read "Grupos: 3 · Linhas: 40". The counts are
// passed in because the file writers count rows as they arrive, while the pages count the stored
// ones.
QString countsText(const TReportDefinition& definition, qint64 groups, qint64 rows) {
    return QStringLiteral("%1: %2 · %3: %4")
        .arg(definition.groupCountLabel)
        .arg(groups)
        .arg(definition.rowCountLabel)
        .arg(rows);
}

}  // namespace

// Splits the caption anew at each call. The page layout can afford that once per group; the HTML
// writer keeps its own split caption instead.
QString groupCaption(const ReportData& data, int row) {
    return CaptionParts(data).text(data.rows[static_cast<size_t>(row)]);
}

QString totalsText(const ReportData& data) {
    return countsText(*data.definition, data.groupCount(), static_cast<qint64>(data.rows.size()));
}

// Looks for a heading in three steps: the label of the column showing the field, then the extra
// labels, then the field's own name. The first column with that field wins, and names are compared
// with case.
QString fieldLabel(const TReportDefinition& definition, const QString& field) {
    for (const TReportColumn& column : definition.columns) {
        if (column.field == field) {
            return column.label;
        }
    }
    return definition.fieldLabels.value(field, field);
}

// ---------------------------------------------------------------------------------------------
// Shaped text, kept per distinct string: branch and service names repeat on most rows, a dish
// name on its main dish's rows and on the rows of the dishes it is an equivalent of, so each is
// shaped once (for its width and its glyphs) instead of at every measure and every draw. Every
// string stays: pagination measures them all before painting draws them, and a cache that
// dropped some made painting shape them again, a cost per row that grew with the report. The
// glyphs are kept compactly (index and x in flat arrays, a run per font and baseline), a small
// fraction of what the rows themselves hold.

namespace {

// A piece of a shaped line in one font on one baseline.
struct GlyphSpan {
    // Points into the cache's deque of fonts, where a font stays in place when others are added.
    const QRawFont* font;
    qreal y;  // the baseline, from the line's top
    // Points into the cache's flat array, which may move when another string is shaped. A span is
    // therefore good only during the call that hands it over.
    const quint32* glyphs;
    const qreal* x;  // from the line's left end
    qsizetype count;
};

// One cache serves one font, so the text alone is the key.
class ShapeCache {
public:
    explicit ShapeCache(const QFont& font) : m_font(font), m_metrics(font) {}

    const QFont& font() const { return m_font; }
    const QFontMetricsF& metrics() const { return m_metrics; }

    // The natural width in page units; the first call for a text also shapes it.
    qreal width(const QString& text) { return entry(text).width; }

    // Calls `span` with each piece of `text`, in drawing order.
    template <typename Span>
    void spans(const QString& text, const Span& span) {
        // Neither this reference nor the pointers in a span survive an insertion, so `span` must
        // not ask the same cache for another text while this loop runs.
        const Entry& e = entry(text);
        for (quint32 r = e.firstRun; r < e.firstRun + e.runCount; ++r) {
            const Run& run = m_runs[r];
            span(GlyphSpan{&m_fonts[run.font], run.y, m_glyphs.data() + run.first,
                           m_x.data() + run.first, static_cast<qsizetype>(run.count)});
        }
    }

private:
    // Covers the glyphs from `first` up to but not including first + count, all on the baseline y.
    // That is why only x is kept for each glyph.
    struct Run {
        quint32 first;  // in m_glyphs and m_x
        quint32 count;
        quint32 font;  // in m_fonts
        qreal y;
    };
    // A text that gives no glyphs has runCount 0, and spans() then calls nothing.
    struct Entry {
        quint32 firstRun;
        quint32 runCount;
        qreal width;
    };

    // The reference holds until the next insertion. shape() may be called inside insert() because
    // it fills the flat arrays and leaves m_entries alone.
    const Entry& entry(const QString& text) {
        auto hit = m_entries.constFind(text);
        if (hit == m_entries.constEnd()) {
            hit = m_entries.insert(text, shape(text));
        }
        return *hit;
    }

    // Lays the text out as a single unwrapped line and appends its glyphs to the flat arrays. All
    // its runs are pushed without a break in between, which is what allows an entry to name them
    // by a start and a count.
    Entry shape(const QString& text) {
        // firstRun is taken before any run is pushed and the count comes from the difference at
        // the end: 12 runs before and 14 after give firstRun 12 and runCount 2.
        Entry entry{static_cast<quint32>(m_runs.size()), 0, 0};
        QTextLayout layout(text, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e7);  // one line whatever its length
            line.setPosition(QPointF(0, 0));
            entry.width = line.naturalTextWidth();
        }
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const quint32 font = fontNumber(run.rawFont());
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < glyphs.size(); ++g) {
                const qreal y = positions[g].y();
                // A new run opens with each glyph run and whenever the baseline changes inside
                // one. Testing g == 0 first matters: back() would otherwise be a run of another
                // font, or read an empty vector.
                if (g == 0 || y != m_runs.back().y) {
                    m_runs.push_back(Run{static_cast<quint32>(m_glyphs.size()), 0, font, y});
                }
                m_glyphs.push_back(glyphs[g]);
                m_x.push_back(positions[g].x());
                ++m_runs.back().count;
            }
        }
        entry.runCount = static_cast<quint32>(m_runs.size()) - entry.firstRun;
        return entry;
    }

    // A plain search is enough, as a cache holds just the few raw fonts that its one font resolves
    // to.
    quint32 fontNumber(const QRawFont& font) {
        const auto known = std::find(m_fonts.begin(), m_fonts.end(), font);
        if (known != m_fonts.end()) {
            return static_cast<quint32>(known - m_fonts.begin());
        }
        m_fonts.push_back(font);
        return static_cast<quint32>(m_fonts.size() - 1);
    }

    QFont m_font;
    QFontMetricsF m_metrics;
    QHash<QString, Entry> m_entries;
    std::vector<Run> m_runs;
    std::vector<quint32> m_glyphs;
    std::vector<qreal> m_x;
    std::deque<QRawFont> m_fonts;  // a deque: spans point at them
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page engine: lays one page out from where it starts and hands each piece to a sink.

class PageModel::Engine {
public:
    // Works out everything that is the same on each page: the sheet, the margins, the lowest line
    // of the body and the columns. The layout relies on these staying fixed, since page starts
    // found earlier are used again for painting.
    explicit Engine(const ReportData& data)
        : m_data(data),
          m_plain(pixelFont(9, false)),
          m_bold(pixelFont(9, true)),
          m_title(pixelFont(12, true)),
          m_small(pixelFont(8, false)),
          m_plainMetrics(m_plain),
          m_boldMetrics(m_bold),
          m_titleMetrics(m_title),
          m_smallMetrics(m_small),
          m_plainShapes(m_plain),
          m_boldShapes(m_bold),
          m_titleShapes(m_title),
          m_smallShapes(m_small) {
        // A4 is 595 by 842 points, so the page measures 5950 by 8420 units.
        const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Point) * kUnitsPerPoint;
        m_page = a4;
        const qreal margin = mmToUnits(data.definition->marginMm);
        m_left = margin;
        m_top = margin;
        m_width = a4.width() - 2 * margin;
        m_bottom = a4.height() - margin - m_smallMetrics.lineSpacing() * 1.6;  // footer below
        m_footerBaseline = a4.height() - margin - m_smallMetrics.descent();

        int total = 0;
        for (const TReportColumn& column : data.definition->columns) {
            total += column.width;
        }
        qreal x = 0;
        for (const TReportColumn& column : data.definition->columns) {
            const qreal width = m_width * column.width / total;
            m_columns.push_back({data.fieldIndex(column.field), x, width - kGap});
            x += width;
        }
        // One cache of wrapped lines per column: the columns differ in width, so the same text can
        // break differently in each.
        m_wrapped.resize(m_columns.size());
        for (const Column& column : m_columns) {
            m_starts.push_back(column.x);
        }
    }

    // Where the drawing goes; null while only the page breaks are looked for.
    struct Sink {
        virtual ~Sink() = default;
        // `top` is the top of the line and not its baseline, which the shaped text carries itself.
        // Two faces that should share a baseline need different tops.
        virtual void text(ShapeCache& face, qreal x, qreal top, const QString& line) = 0;
        virtual void rule(qreal y) = 0;
        // A detail row: each cell's lines, the columns starting at `starts` (from the left
        // margin).
        virtual void row(ShapeCache& face, qreal left, qreal top, const std::vector<qreal>& starts,
                         const std::vector<QStringList>& cells) {
            // The plain way to draw a row, cell by cell. A sink that can draw a whole row at once
            // overrides it, and one whose text() does nothing can leave it as it is.
            for (size_t c = 0; c < cells.size(); ++c) {
                qreal lineTop = top;
                for (const QString& line : cells[c]) {
                    text(face, left + starts[c], lineTop, line);
                    lineTop += face.metrics().lineSpacing();
                }
            }
        }
        // Tells the sink about a finished piece. `row` is -1 for a piece that belongs to no row;
        // `bottom` is its lower edge measured from the top of the sheet.
        virtual void item(PageItem::Kind kind, int row, const QStringList& lines, qreal bottom) = 0;
        // A sink that answers false spares the layout from joining each row's lines into strings
        // it would throw away.
        virtual bool wantsItems() const { return true; }
    };

    QSizeF pageSize() const { return m_page; }
    qreal bodyBottom() const { return m_bottom; }

    // Lays out page `page` from `start`; returns where the next page starts, or nothing at the
    // end. `pages` is the page count printed in the footer (0 while unknown). With `waiting`,
    // more rows may follow the ones there are: a page that reaches the last of them sets it and
    // is not a page yet.
    std::optional<Start> layout(int page, Start start, int pages, Sink* sink,
                                bool* waiting = nullptr) {
        // The footer has a fixed place below the body, so the page count can be unknown during the
        // first run and printed in the second without moving a page break.
        const std::optional<Start> next = body(page, start, sink, waiting);
        if (sink != nullptr && pages > 0) {
            // Pages are numbered from 0 here: page 0 of 3 prints "Página 1 de 3".
            const QString footer = QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages);
            sink->text(m_smallShapes, m_left + m_width - m_smallMetrics.horizontalAdvance(footer),
                       m_footerBaseline - m_smallMetrics.ascent(), footer);
            sink->item(PageItem::Footer, -1, {footer}, m_footerBaseline + m_smallMetrics.descent());
        }
        return next;
    }

private:
    // Fills one page from the top down. Everything that moves y or decides a break stands outside
    // the tests for a sink; a step taken only while drawing would make the painted page differ
    // from the measured one. It returns nothing in two cases, the end of the report and a wait for
    // more rows, and only `waiting` tells them apart.
    std::optional<Start> body(int page, Start start, Sink* sink, bool* waiting) {
        qreal y = m_top;
        // Title and date on every page, a rule below.
        if (sink != nullptr) {
            sink->text(m_titleShapes, m_left, y, m_data.definition->title);
            const QString date = dateText(m_data.when);
            // Lowering the date by the difference of the two ascents puts it on the title's
            // baseline, although its font is smaller.
            sink->text(m_smallShapes, m_left + m_width - m_smallMetrics.horizontalAdvance(date),
                       y + m_titleMetrics.ascent() - m_smallMetrics.ascent(), date);
            sink->item(PageItem::Header, -1, {m_data.definition->title, date},
                       y + m_titleMetrics.lineSpacing());
        }
        y += m_titleMetrics.lineSpacing() + 2 * kUnitsPerPoint;
        if (sink != nullptr) {
            sink->rule(y);
        }
        y += 4 * kUnitsPerPoint;

        if (page == 0 && !m_data.choice.empty()) {
            y = choiceBlock(y, sink);
        }

        const size_t count = m_data.rows.size();
        // Tested before the case of no rows at all: while rows can still arrive, an empty list
        // must not be laid out as an empty report.
        if (waiting != nullptr && start.row >= count) {
            *waiting = true;  // not even a row of this page yet
            return std::nullopt;
        }
        // An empty report is one page with this text and no counts.
        if (count == 0) {
            if (sink != nullptr) {
                sink->text(m_plainShapes, m_left, y, noRowsText());
                sink->item(PageItem::NoRows, -1, {noRowsText()}, y + m_plainMetrics.lineSpacing());
            }
            return std::nullopt;
        }

        size_t row = start.row;
        // A page takes its first row however tall that row is. Without this, a row higher than the
        // body would be sent to the next page again and again, and the layout would not end.
        bool placedRow = false;
        // A page that begins inside a group repeats the caption, marked as continued, and the
        // headings. The caption is built from the group's first row, not from the row the page
        // starts with. A page holding only the counts has no row left and skips this.
        if (start.continuation && row < count) {
            y = caption(y, groupStartOf(row), true, sink);
            y = headings(y, sink);
        }
        std::vector<QStringList> cells;
        while (row < count) {
            const bool first = m_data.startsGroup(row);
            // The row is wrapped before anything is placed, because its height decides whether it
            // still fits. The vector of cells is used again for each row.
            const qreal height = wrapRow(row, cells);
            if (first) {
                const size_t r = row;
                // Caption, headings and first row are measured together, so a group does not leave
                // its caption alone at the foot of a page. The sum has to match what the steps
                // below add to y.
                const qreal need = kGroupGap + captionHeight(r, false) + headingsHeight() + height;
                if (y + need > m_bottom && placedRow) {
                    // Not a continuation: the row opens its group on the next page, with the
                    // caption unmarked.
                    return Start{row, false};
                }
                y += kGroupGap;
                y = caption(y, row, false, sink);
                y = headings(y, sink);
            } else if (y + height > m_bottom && placedRow) {
                // The break falls inside a group, so the next page has to repeat the caption and
                // headings before this row.
                return Start{row, true};
            }
            if (sink != nullptr) {
                sink->row(m_plainShapes, m_left, y + kRowPad, m_starts, cells);
                if (sink->wantsItems()) {
                    QStringList drawn;
                    for (const QStringList& lines : cells) {
                        // One string per column, a wrapped cell having its lines joined by line
                        // feeds.
                        drawn.append(lines.join(QLatin1Char('\n')));
                    }
                    sink->item(PageItem::Row, static_cast<int>(row), drawn, y + height);
                }
            }
            y += height;
            placedRow = true;
            ++row;
        }
        // The counts are not final either. Nothing of this try is kept: the page is laid out again
        // from the same start once more rows are there.
        if (waiting != nullptr) {
            *waiting = true;  // the rows to come may still fit on this page
            return std::nullopt;
        }
        // The counts close the report, on a page of their own when this one is full.
        const qreal totals = kGroupGap + 2 * kUnitsPerPoint + m_boldMetrics.lineSpacing();
        // With 120 rows and a full page this returns Start{120, false}. On that next page the row
        // loop does not run and the first condition is false, so the counts are drawn and the
        // report ends.
        if (start.row < count && y + totals > m_bottom && placedRow) {
            return Start{count, false};
        }
        y += kGroupGap;
        if (sink != nullptr) {
            sink->rule(y);
            const QString text = totalsText(m_data);
            sink->text(m_boldShapes, m_left, y + 2 * kUnitsPerPoint, text);
            sink->item(PageItem::Totals, -1, {text},
                       y + 2 * kUnitsPerPoint + m_boldMetrics.lineSpacing());
        }
        return std::nullopt;
    }

    // `field` is an index into the data's fields, `x` is measured from the left margin, and
    // `width` is the room for text with the gap already taken off.
    struct Column {
        int field;
        qreal x;
        qreal width;
    };
    static constexpr qreal kGap = 3 * kUnitsPerPoint;       // between columns
    static constexpr qreal kRowPad = 1 * kUnitsPerPoint;    // above and below a row's text
    static constexpr qreal kGroupGap = 5 * kUnitsPerPoint;  // before a group's caption

    // Walks back row by row and ends at the latest at row 0, which starts a group by definition.
    size_t groupStartOf(size_t row) const {
        while (row > 0 && !m_data.startsGroup(row)) {
            --row;
        }
        return row;
    }

    // Breaks `text` into lines no wider than `width`: at word boundaries, inside a word only when
    // the word alone is wider.
    static QStringList wrap(const QString& text, ShapeCache& face, qreal width) {
        // The usual case: a text that fits is returned as it is, and its width comes from the
        // shape cache without a layout of its own.
        if (face.width(text) <= width) {
            return {text};
        }
        QStringList lines;
        QTextLayout layout(text, face.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Trimming takes off the blank at which the line was broken.
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        // Lines that held only blanks are dropped.
        lines.removeAll(QString());
        // At least one line is returned even for a text of nothing but blanks, as heights are
        // computed from the number of lines.
        return lines.isEmpty() ? QStringList{QString()} : lines;
    }

    // Wrapped lines of a row's cells; a few distinct texts (branch and service names) repeat on
    // most rows, so their lines are kept.
    qreal wrapRow(size_t row, std::vector<QStringList>& cells) {
        cells.resize(m_columns.size());
        int most = 1;
        const auto values = m_data.rows[row];
        // A row laid out before has a bit per column that tells which cells wrapped. The bits fit
        // in 16, so a report with more columns measures its rows each time.
        const bool known = row < m_wraps.size() && m_columns.size() <= 16;
        quint16 wraps = 0;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const QString& value = values[m_columns[c].field];
            // A clear bit means the value took one line the last time, so it needs no measuring.
            // This is sound only while the values and column widths stay as they were.
            if (known && (m_wraps[row] & (1U << c)) == 0) {
                cells[c] = QStringList{value};
                continue;
            }
            auto& cache = m_wrapped[c];
            auto hit = cache.constFind(value);
            if (hit != cache.constEnd()) {
                cells[c] = *hit;
            } else {
                cells[c] = wrap(value, m_plainShapes, m_columns[c].width);
                // Past 4096 distinct texts in a column, new ones are still wrapped but no longer
                // kept. This bounds the memory for columns whose values hardly repeat.
                if (cache.size() < 4096) {
                    cache.insert(value, cells[c]);
                }
            }
            if (cells[c].size() > 1 && c < 16) {
                // If columns 0 and 2 wrap, the bits are binary 101, which is 5.
                wraps = static_cast<quint16>(wraps | (1U << c));
            }
            most = std::max(most, static_cast<int>(cells[c].size()));
        }
        // Bits are stored only for the next row in sequence, so that the position in m_wraps is
        // the row number. The first run meets the rows in order; a row moved to the next page is
        // then already known.
        if (!known && row == m_wraps.size()) {
            m_wraps.push_back(wraps);
        }
        // The tallest cell sets the height: two lines give twice the line spacing plus 20 units of
        // padding.
        return most * m_plainMetrics.lineSpacing() + 2 * kRowPad;
    }

    QString captionText(size_t row, bool continued) const {
        QString text = groupCaption(m_data, static_cast<int>(row));
        return continued ? text + QStringLiteral(" (cont.)") : text;
    }

    // Has to give exactly what caption() adds to y, since the check for room at a group's start
    // depends on it. Both use the same text, face and width.
    qreal captionHeight(size_t row, bool continued) const {
        if (m_data.definition->groupCaption.isEmpty()) {
            return 0;
        }
        return static_cast<qreal>(wrap(captionText(row, continued), m_boldShapes, m_width).size()) *
                   m_boldMetrics.lineSpacing() +
               kRowPad;
    }

    // Returns y below the caption, or y unchanged when the definition has none. It wraps and
    // advances without a sink too, and only the drawing is left out.
    qreal caption(qreal y, size_t row, bool continued, Sink* sink) const {
        if (m_data.definition->groupCaption.isEmpty()) {
            return y;
        }
        const QStringList lines = wrap(captionText(row, continued), m_boldShapes, m_width);
        if (sink != nullptr) {
            qreal top = y;
            for (const QString& line : lines) {
                sink->text(m_boldShapes, m_left, top, line);
                top += m_boldMetrics.lineSpacing();
            }
            sink->item(PageItem::Caption, static_cast<int>(row), lines,
                       y + static_cast<qreal>(lines.size()) * m_boldMetrics.lineSpacing());
        }
        return y + static_cast<qreal>(lines.size()) * m_boldMetrics.lineSpacing() + kRowPad;
    }

    std::vector<QStringList> headingLines() const {
        std::vector<QStringList> lines;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            lines.push_back(
                wrap(m_data.definition->columns[c].label, m_boldShapes, m_columns[c].width));
        }
        return lines;
    }

    // Worked out once and kept, as labels and column widths do not change. One point beyond the
    // padding is reserved for the rule under the headings.
    qreal headingsHeight() {
        if (m_headingHeight < 0) {
            int most = 1;
            for (const QStringList& lines : headingLines()) {
                most = std::max(most, static_cast<int>(lines.size()));
            }
            m_headingHeight = most * m_boldMetrics.lineSpacing() + 2 * kRowPad + kUnitsPerPoint;
        }
        return m_headingHeight;
    }

    qreal headings(qreal y, Sink* sink) {
        const qreal height = headingsHeight();
        if (sink != nullptr) {
            if (m_headingLines.empty()) {
                m_headingLines = headingLines();
            }
            // Drawn like a row: one text item for all the headings.
            sink->row(m_boldShapes, m_left, y + kRowPad, m_starts, m_headingLines);
            QStringList drawn;
            if (sink->wantsItems()) {
                for (const QStringList& lines : m_headingLines) {
                    drawn.append(lines.join(QLatin1Char('\n')));
                }
            }
            // Half a point above the lower edge, the middle of the point that headingsHeight()
            // reserves.
            sink->rule(y + height - kUnitsPerPoint / 2);
            sink->item(PageItem::Headings, -1, drawn, y + height);
        }
        return y + height;
    }

    // Prints the choices as two columns: the labels in a column as wide as the widest one plus a
    // gap, and the values wrapped in the rest of the line. Labels are measured with the colon they
    // are printed with.
    qreal choiceBlock(qreal y, Sink* sink) const {
        qreal labelWidth = 0;
        for (const auto& [label, value] : m_data.choice) {
            labelWidth =
                std::max(labelWidth, m_boldMetrics.horizontalAdvance(label + QLatin1Char(':')));
        }
        labelWidth += kGap;
        for (const auto& [label, value] : m_data.choice) {
            const QStringList lines = wrap(value, m_plainShapes, m_width - labelWidth);
            if (sink != nullptr) {
                sink->text(m_boldShapes, m_left, y, label + QLatin1Char(':'));
                qreal top = y;
                for (const QString& line : lines) {
                    sink->text(m_plainShapes, m_left + labelWidth, top, line);
                    top += m_plainMetrics.lineSpacing();
                }
                sink->item(PageItem::Choice, -1, QStringList{label + QLatin1Char(':')} + lines,
                           y + static_cast<qreal>(lines.size()) * m_plainMetrics.lineSpacing());
            }
            y += static_cast<qreal>(lines.size()) * m_plainMetrics.lineSpacing();
        }
        return y + 2 * kUnitsPerPoint;
    }

    // Only a reference: the data must outlive the engine, and rows may be appended to it between
    // two layouts.
    const ReportData& m_data;
    // The fonts are declared ahead of the metrics and the shape caches because members are built
    // in order of declaration and those are built from the fonts.
    QFont m_plain, m_bold, m_title, m_small;
    QFontMetricsF m_plainMetrics, m_boldMetrics, m_titleMetrics, m_smallMetrics;
    // Measuring and painting share the shaped text (const layout still fills the cache).
    mutable ShapeCache m_plainShapes, m_boldShapes, m_titleShapes, m_smallShapes;
    QSizeF m_page;
    qreal m_left = 0, m_top = 0, m_width = 0, m_bottom = 0, m_footerBaseline = 0;
    qreal m_headingHeight = -1;
    std::vector<QStringList> m_headingLines;  // the column headings, wrapped once
    std::vector<Column> m_columns;
    std::vector<qreal> m_starts;
    // Which cells of a row wrap, once the row was laid out: painting measures only those.
    std::vector<quint16> m_wraps;
    std::vector<QHash<QString, QStringList>> m_wrapped;
};

namespace {

// Draws the pieces with a painter already set to page units. Each call gathers glyphs in m_merged
// relative to the piece's own corner, joined by font, and draw() then places them all at once.
class PaintSink final : public PageModel::Engine::Sink {
public:
    explicit PaintSink(QPainter& painter) : m_painter(painter) {}
    void text(ShapeCache& face, qreal x, qreal top, const QString& line) override {
        m_merged.clear();
        face.spans(line, [this](const GlyphSpan& span) { add(span, QPointF(0, 0)); });
        draw(QPointF(x, top));
    }
    // A row is drawn as one glyph run per font: shaped cells put side by side, so the device
    // gets one text item a row instead of one a cell.
    void row(ShapeCache& face, qreal left, qreal top, const std::vector<qreal>& starts,
             const std::vector<QStringList>& cells) override {
        m_merged.clear();
        const qreal spacing = face.metrics().lineSpacing();
        for (size_t c = 0; c < cells.size(); ++c) {
            qreal dy = 0;
            for (const QString& line : cells[c]) {
                // Each cell is shifted to its column and each further line of it by one line
                // spacing, both measured from the row's corner.
                const QPointF offset(starts[c], dy);
                face.spans(line, [this, offset](const GlyphSpan& span) { add(span, offset); });
                dy += spacing;
            }
        }
        draw(QPointF(left, top));
    }
    void rule(qreal y) override { m_painter.drawLine(QPointF(m_left, y), QPointF(m_right, y)); }
    void item(PageItem::Kind, int, const QStringList&, qreal) override {}
    bool wantsItems() const override { return false; }
    // Both edges have to be set before the layout runs: rules are drawn between them.
    qreal m_left = 0;
    qreal m_right = 0;

private:
    struct Merged {
        const QRawFont* font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };

    // Fonts are compared by value and not by pointer, so glyphs of equal fonts join into one run
    // and a row in a single font becomes a single drawing call.
    void add(const GlyphSpan& span, QPointF offset) {
        auto it = std::find_if(m_merged.begin(), m_merged.end(),
                               [&span](const Merged& m) { return *m.font == *span.font; });
        if (it == m_merged.end()) {
            m_merged.push_back(Merged{span.font, {}, {}});
            it = std::prev(m_merged.end());
        }
        for (qsizetype g = 0; g < span.count; ++g) {
            it->glyphs.append(span.glyphs[g]);
            it->positions.append(QPointF(span.x[g], span.y) + offset);
        }
    }

    void draw(QPointF origin) {
        for (const Merged& merged : m_merged) {
            QGlyphRun run;
            run.setRawFont(*merged.font);
            run.setGlyphIndexes(merged.glyphs);
            run.setPositions(merged.positions);
            m_painter.drawGlyphRun(origin, run);
        }
    }

    QPainter& m_painter;
    std::vector<Merged> m_merged;
};

// Collects the pieces without drawing. It keeps the default wantsItems(), so it gets the text of
// each row as well.
class ItemSink final : public PageModel::Engine::Sink {
public:
    void text(ShapeCache&, qreal, qreal, const QString&) override {}
    void rule(qreal) override {}
    void item(PageItem::Kind kind, int row, const QStringList& lines, qreal bottom) override {
        items.push_back(PageItem{kind, row, lines, bottom});
    }
    std::vector<PageItem> items;
};

}  // namespace

// Lays nothing out yet. This form is for rows that are still arriving: layOutNext() is then called
// as they come in.
PageModel::PageModel(const ReportData& data)
    : m_data(data), m_engine(std::make_unique<Engine>(data)) {}

// Needs the complete rows, as it lays out all the pages at once.
PageModel::PageModel(const ReportData& data, const Progress& progress) : PageModel(data) {
    while (layOutNext(true)) {
        if (!m_complete) {
            // Forced, because the row at which a page ends is rarely a multiple of the step. The
            // last page is left to the closing report below.
            report(progress, Stage::Layout, m_next.row, data.rows.size(), true);
        }
    }
    report(progress, Stage::Layout, data.rows.size(), data.rows.size(), true);
}

// Adds the start of one more page. False means either that the layout is complete or, while rows
// are still arriving, that those present do not fill the page; in the second case nothing has
// changed and the call can be repeated after more rows.
bool PageModel::layOutNext(bool rowsComplete) {
    if (m_complete) {
        return false;
    }
    bool waiting = false;
    const auto next =
        m_engine->layout(pageCount(), m_next, 0, nullptr, rowsComplete ? nullptr : &waiting);
    if (waiting) {
        return false;
    }
    // The page starts where the one before it ended, so m_next has to be stored before it is
    // overwritten.
    m_starts.push_back(m_next);
    if (next) {
        m_next = *next;
    } else {
        m_complete = true;
    }
    return true;
}

// Defined here and not in the header because Engine is a complete type only in this file, and
// deleting it needs that.
PageModel::~PageModel() = default;

QSizeF PageModel::pageSize() const {
    return m_engine->pageSize();
}

qreal PageModel::bodyBottom() const {
    return m_engine->bodyBottom();
}

// Runs the layout again for one page. A page that has not been laid out makes at() throw, and the
// footer is left out until the total number of pages is known.
std::vector<PageItem> PageModel::items(int page) const {
    ItemSink sink;
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
    return std::move(sink.items);
}

// Expects a painter scaled to page units with its origin at the sheet's corner, as paintPages()
// sets it up. The page starts from its noted row, so it breaks where it was measured.
void PageModel::paint(QPainter& painter, int page) const {
    PaintSink sink(painter);
    // The same margin the engine works out, so the rules line up with the text.
    const qreal margin = mmToUnits(m_data.definition->marginMm);
    sink.m_left = margin;
    sink.m_right = pageSize().width() - margin;
    QPen pen(Qt::black);
    pen.setWidthF(0.5 * kUnitsPerPoint);
    painter.setPen(pen);
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
}

// Paints the pages from `first` up to but not including `last`, counted from 0: 2 and 5 paint the
// third to the fifth. A negative or too large `last` means up to the end.
void paintPages(const PageModel& pages, QPagedPaintDevice& device, const Progress& progress,
                int first, int last) {
    if (last < 0 || last > pages.pageCount()) {
        last = pages.pageCount();
    }
    // Set before the painter begins, so that it holds for the first page too. The margins are zero
    // because the page coordinates already contain the report's own.
    device.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&device)) {
        throw HostError(QStringLiteral("A página do relatório não pôde ser aberta."));
    }
    // The painter's origin is the printable area's corner; page coordinates start at the sheet's.
    const int dpi = device.logicalDpiX();
    const QPageLayout layout = device.pageLayout();
    const QRect full = layout.fullRectPixels(dpi);
    const QRect paintable = layout.paintRectPixels(dpi);
    // If the printable area starts 50 pixels inside the sheet, the origin moves by -50. These are
    // device pixels, so the shift has to come before the scaling.
    painter.translate(full.left() - paintable.left(), full.top() - paintable.top());
    // At 300 dpi the factor is 300 / 720, so 720 units become 300 pixels, one inch.
    painter.scale(dpi / kUnitsPerInch, device.logicalDpiY() / kUnitsPerInch);
    for (int page = first; page < last; ++page) {
        // begin() has opened the first page already; a new one is asked for from the second on.
        if (page > first && !device.newPage()) {
            throw HostError(QStringLiteral("Uma nova página do relatório não pôde ser iniciada."));
        }
        pages.paint(painter, page);
        // Forced at each 20th page, since the step of 500 is meant for rows and would be far too
        // coarse for pages.
        report(progress, Stage::Writing, static_cast<size_t>(page) + 1,
               static_cast<size_t>(pages.pageCount()), (page + 1) % 20 == 0);
    }
    painter.end();
    report(progress, Stage::Writing, static_cast<size_t>(last),
           static_cast<size_t>(pages.pageCount()), true);
}

// ---------------------------------------------------------------------------------------------
// Files: CSV, HTML, XLSX, each written as its rows arrive.

namespace {

// Collects UTF-8 bytes and writes them to the device in blocks: one device write a row would cost
// more than the row. Text goes in as UTF-16 and is converted into the block directly, ASCII a
// byte at a time and the rest by the codec, with no text built in between.
class ByteWriter {
public:
    explicit ByteWriter(QIODevice& out) : m_out(out), m_block(kBlock + kSlack, Qt::Uninitialized) {}

    void add(QStringView text) {
        // Three bytes per UTF-16 unit are enough for any text: "ç" is one unit and two bytes, "€"
        // one unit and three, and a surrogate pair two units and four bytes.
        char* out = room(text.size() * 3);
        const char16_t* in = text.utf16();
        const char16_t* const end = in + text.size();
        for (; in != end && *in < 0x80; ++in) {
            *out++ = static_cast<char>(*in);
        }
        if (in != end) {
            out = m_encoder.appendToBuffer(out, QStringView(in, end));
        }
        // The length is known only after the conversion, so it is taken from where the output
        // ended.
        m_used = out - m_block.data();
    }
    // Copies the bytes unchanged, so it suits ASCII and bytes that are already UTF-8, such as the
    // byte order mark.
    void add(QLatin1StringView ascii) {
        char* out = room(ascii.size());
        std::memcpy(out, ascii.data(), static_cast<size_t>(ascii.size()));
        m_used += ascii.size();
    }
    void flushIfFull() {
        if (m_used >= kBlock) {
            flush();
        }
    }
    // Throws on a short write. Nothing is flushed on destruction, so whoever fills the block has
    // to call this at the end or lose the last part.
    void flush() {
        if (m_used > 0 && m_out.write(m_block.constData(), m_used) != m_used) {
            throw HostError(m_out.errorString());
        }
        m_used = 0;
    }

private:
    // Makes room for `bytes` and returns where they go; the pointer holds until the next call. A
    // text larger than the whole block enlarges it, after the flush has emptied it, so no waiting
    // bytes depend on the resize.
    char* room(qsizetype bytes) {
        if (m_used + bytes > m_block.size()) {
            flush();
            if (bytes > m_block.size()) {
                m_block.resize(bytes);
            }
        }
        return m_block.data() + m_used;
    }

    // The block is written once it holds 65536 bytes. The 4096 to spare let a row that crosses
    // this mark go in whole, so writes mostly fall between rows.
    static constexpr qsizetype kBlock = 1 << 16;
    static constexpr qsizetype kSlack = 1 << 12;
    QIODevice& m_out;
    QByteArray m_block;
    qsizetype m_used = 0;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

// Tells where groups start among rows as they arrive, by their group fields.
class GroupWatch {
public:
    // Reads only the definition and the order of the fields, so `header` may have no rows yet.
    explicit GroupWatch(const ReportData& header) {
        for (const QString& field : header.definition->groupFields) {
            m_columns.push_back(header.fieldIndex(field));
        }
        m_last.resize(m_columns.size());
    }
    // True when `values` start a group; counts the groups.
    bool starts(const QString* values) {
        // The first row starts a group even when its values are empty, which equals the initial
        // content of m_last.
        bool starts = m_groups == 0;
        // The loop must not stop at the first difference. After (A, 1) and (B, 2) it would leave
        // (B, 1) behind, and a second (B, 2) would wrongly start another group.
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const QString& value = values[m_columns[i]];
            if (value != m_last[i]) {
                starts = true;
                m_last[i] = value;
            }
        }
        m_groups += starts ? 1 : 0;
        return starts;
    }
    qint64 groups() const { return m_groups; }

private:
    std::vector<int> m_columns;
    std::vector<QString> m_last;
    qint64 m_groups = 0;
};

// Writes all the data's fields, not just the layout's columns, with no break between groups. The
// order is title, choices, an empty line, headings, rows, an empty line and the counts.
class CsvWriter final : public RowWriter {
public:
    CsvWriter(const ReportData& header, QIODevice& out, Progress progress)
        : m_definition(*header.definition),
          m_separator(m_definition.csvSeparator),
          m_columns(header.fields.size()),
          m_groups(header),
          m_out(out),
          m_progress(std::move(progress)) {
        m_out.add(QLatin1StringView("\xEF\xBB\xBF"));  // the spreadsheet then reads UTF-8
        line({m_definition.title});
        for (const auto& [label, value] : header.choice) {
            line({label, value});
        }
        line({});
        QStringList headings;
        for (const QString& field : header.fields) {
            headings.append(fieldLabel(m_definition, field));
        }
        line(headings);
    }

    void add(const QString* values) override {
        // Called for the count alone; it has to see each row once and in order.
        m_groups.starts(values);
        for (qsizetype i = 0; i < m_columns; ++i) {
            if (i > 0) {
                m_out.add(QStringView(&m_separator, 1));
            }
            value(values[i]);
        }
        m_out.add(QLatin1StringView("\r\n"));
        m_out.flushIfFull();
        report(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    // The report comes first, so a cancel at this point leaves the counts unwritten. The last
    // flush is what brings the end of the file to the device.
    void finish() override {
        report(m_progress, Stage::Writing, static_cast<size_t>(m_rows), static_cast<size_t>(m_rows),
               true);
        line({});
        line({m_definition.groupCountLabel, QString::number(m_groups.groups())});
        line({m_definition.rowCountLabel, QString::number(m_rows)});
        m_out.flush();
    }

private:
    void line(const QStringList& values) {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0) {
                m_out.add(QStringView(&m_separator, 1));
            }
            value(values[i]);
        }
        m_out.add(QLatin1StringView("\r\n"));
    }

    // Quoted (RFC 4180) only when it holds the separator, a quote or a line break.
    void value(const QString& text) {
        const char16_t separator = m_separator.unicode();
        const bool plain = std::none_of(text.cbegin(), text.cend(), [separator](QChar c) {
            const char16_t u = c.unicode();
            return u == separator || u == u'"' || u == u'\n' || u == u'\r';
        });
        if (plain) {
            m_out.add(text);
            return;
        }
        m_out.add(QLatin1StringView("\""));
        QStringView rest(text);
        // Doubles each quote: a"b is written as "a""b". Each turn copies up to and including a
        // quote, adds a second one and goes on behind it.
        for (qsizetype quote = rest.indexOf(u'"'); quote >= 0; quote = rest.indexOf(u'"')) {
            m_out.add(rest.first(quote + 1));
            m_out.add(QLatin1StringView("\""));
            rest = rest.sliced(quote + 1);
        }
        m_out.add(rest);
        m_out.add(QLatin1StringView("\""));
    }

    // The header is needed only during construction, but the definition is read up to finish() and
    // has to live that long.
    const TReportDefinition& m_definition;
    const QChar m_separator;
    const qsizetype m_columns;
    GroupWatch m_groups;
    ByteWriter m_out;
    Progress m_progress;
    qint64 m_rows = 0;
};

// Writes one table per group, each with its caption and headings. Like the pages and unlike the
// CSV, it shows only the layout's columns.
class HtmlWriter final : public RowWriter {
public:
    HtmlWriter(const ReportData& header, QIODevice& out, Progress progress)
        : m_definition(*header.definition),
          m_groups(header),
          m_caption(header),
          m_out(out),
          m_progress(std::move(progress)) {
        const QString title = m_definition.title.toHtmlEscaped();
        QString text;
        text += QStringLiteral(
                    "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>%1</title>\n<style>\nbody { font-family: sans-serif; font-size: "
                    "10pt; }\ntable { border-collapse: collapse; width: 100%; }\n"
                    "th, td { text-align: left; padding: 1px 6px; }\n"
                    "tr { break-inside: avoid; }\nthead { display: table-header-group; }\n"
                    "@page { size: A4; margin: %3mm; }\n</style>\n</head>\n<body>\n"
                    "<h1>%1</h1>\n<p class=\"date\">%2</p>\n")
                    .arg(title, dateText(header.when).toHtmlEscaped())
                    .arg(m_definition.marginMm);
        if (!header.choice.empty()) {
            text += QStringLiteral("<table class=\"choice\">\n");
            for (const auto& [label, value] : header.choice) {
                text += QStringLiteral("<tr><th>%1:</th><td>%2</td></tr>\n")
                            .arg(label.toHtmlEscaped(), value.toHtmlEscaped());
            }
            text += QStringLiteral("</table>\n");
        }
        m_out.add(text);

        // Built once, as the headings are the same for each group.
        m_groupStart = QStringLiteral("<table>\n<thead><tr>");
        for (const TReportColumn& column : m_definition.columns) {
            m_groupStart +=
                QStringLiteral("<th>") + column.label.toHtmlEscaped() + QStringLiteral("</th>");
            m_columnFields.push_back(header.fieldIndex(column.field));
        }
        m_groupStart += QStringLiteral("</tr></thead>\n<tbody>\n");
    }

    void add(const QString* values) override {
        if (m_groups.starts(values)) {
            // m_rows grows at the end of add(), so it is 0 only for the first row, when there is
            // no table to close.
            if (m_rows > 0) {
                m_out.add(QLatin1StringView("</tbody>\n</table>\n"));
            }
            if (!m_definition.groupCaption.isEmpty()) {
                m_out.add(QLatin1StringView("<h2>"));
                m_out.add(m_caption.text(values).toHtmlEscaped());
                m_out.add(QLatin1StringView("</h2>\n"));
            }
            m_out.add(m_groupStart);
        }
        m_out.add(QLatin1StringView("<tr>"));
        for (int column : m_columnFields) {
            m_out.add(QLatin1StringView("<td>"));
            value(values[column]);
            m_out.add(QLatin1StringView("</td>"));
        }
        m_out.add(QLatin1StringView("</tr>\n"));
        m_out.flushIfFull();
        report(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        report(m_progress, Stage::Writing, static_cast<size_t>(m_rows), static_cast<size_t>(m_rows),
               true);
        // Without rows no table was opened, so none is closed. The counts follow in both cases.
        if (m_rows == 0) {
            m_out.add(QStringLiteral("<p>") + noRowsText().toHtmlEscaped() +
                      QStringLiteral("</p>\n"));
        } else {
            m_out.add(QLatin1StringView("</tbody>\n</table>\n"));
        }
        m_out.add(QLatin1StringView("<p class=\"totals\">"));
        m_out.add(countsText(m_definition, m_groups.groups(), m_rows).toHtmlEscaped());
        m_out.add(QLatin1StringView("</p>\n</body>\n</html>\n"));
        m_out.flush();
    }

private:
    // Escaped for HTML text; most values need no escaping and are copied as they are.
    void value(const QString& text) {
        // These are the four characters toHtmlEscaped() replaces; the two have to agree.
        const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            const char16_t u = c.unicode();
            return u == u'<' || u == u'>' || u == u'&' || u == u'"';
        });
        if (plain) {
            m_out.add(text);
        } else {
            m_out.add(text.toHtmlEscaped());
        }
    }

    const TReportDefinition& m_definition;
    GroupWatch m_groups;
    CaptionParts m_caption;
    ByteWriter m_out;
    Progress m_progress;
    QString m_groupStart;  // a group's table with its headings, up to its first row
    std::vector<int> m_columnFields;
    qint64 m_rows = 0;
};

// Closes the workbook also when a progress report stops the output.
class Workbook {
public:
    explicit Workbook(const QString& path) {
        lxw_workbook_options options{};
        // In this mode a row goes out once a later one begins, so cells have to be written row by
        // row from the top.
        options.constant_memory = LXW_TRUE;  // rows go to disk as written
        m_book = workbook_new_opt(path.toLocal8Bit().constData(), &options);
        if (m_book == nullptr) {
            throw HostError(QStringLiteral("A planilha não pôde ser criada."));
        }
    }
    // Reached with an open book only when the output was abandoned. The result is ignored because
    // a destructor must not throw.
    ~Workbook() {
        if (m_book != nullptr) {
            workbook_close(m_book);
        }
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    lxw_workbook* get() const { return m_book; }
    void close() {
        const lxw_error error = workbook_close(m_book);
        // workbook_close() frees the book even when it fails, so the pointer is cleared before the
        // throw to keep the destructor from closing it again.
        m_book = nullptr;
        if (error != LXW_NO_ERROR) {
            throw HostError(QStringLiteral("A planilha não pôde ser gravada: %1")
                                .arg(QString::fromUtf8(lxw_strerror(error))));
        }
    }

private:
    lxw_workbook* m_book = nullptr;
};

class XlsxWriter final : public RowWriter {
public:
    XlsxWriter(const ReportData& header, const QString& path, Progress progress)
        : m_definition(*header.definition),
          m_columns(static_cast<int>(header.fields.size())),
          m_groups(header),
          m_book(path),
          m_progress(std::move(progress)) {
        m_sheet = workbook_add_worksheet(m_book.get(), "Relatório");
        m_bold = workbook_add_format(m_book.get());
        format_set_bold(m_bold);
        m_text = workbook_add_format(m_book.get());
        format_set_num_format(m_text, "@");
        // At least two columns, because the choices and the counts use the first two even in a
        // report with a single field.
        m_widths.assign(static_cast<size_t>(std::max(m_columns, 2)), 8.0);

        // The title, the date and the choices' values are not passed to fit(), so a long one does
        // not widen its column.
        put(m_row++, 0, m_definition.title, m_bold);
        put(m_row++, 0, dateText(header.when), nullptr);
        for (const auto& [label, value] : header.choice) {
            fit(0, label);
            put(m_row, 0, label, m_bold);
            put(m_row++, 1, value, nullptr);
        }
        ++m_row;
        for (int c = 0; c < m_columns; ++c) {
            const QString heading = fieldLabel(m_definition, header.fields[c]);
            fit(c, heading);
            put(m_row, c, heading, m_bold);
        }
        ++m_row;
        // Frozen panes must be set before rows are written in constant memory mode.
        worksheet_freeze_panes(m_sheet, m_row, 0);
    }

    void add(const QString* values) override {
        m_groups.starts(values);
        for (int c = 0; c < m_columns; ++c) {
            fit(c, values[c]);
            put(m_row, c, values[c], m_text);  // text: codes keep their leading zeros
        }
        ++m_row;
        report(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        report(m_progress, Stage::Writing, static_cast<size_t>(m_rows), static_cast<size_t>(m_rows),
               true);
        // Leaves one empty row between the data and the counts.
        ++m_row;
        put(m_row, 0, m_definition.groupCountLabel, m_bold);
        worksheet_write_number(m_sheet, m_row++, 1, static_cast<double>(m_groups.groups()),
                               nullptr);
        put(m_row, 0, m_definition.rowCountLabel, m_bold);
        worksheet_write_number(m_sheet, m_row, 1, static_cast<double>(m_rows), nullptr);
        // Widths fitting the content (in characters), now that every value was seen: the
        // sheet writes its columns ahead of the rows only when the workbook is closed.
        for (size_t c = 0; c < m_widths.size(); ++c) {
            worksheet_set_column(m_sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 m_widths[c], nullptr);
        }
        // Closed here and not left to the destructor, so that a failed write is thrown.
        m_book.close();
    }

private:
    // Keeps the widest need seen so far, between 8 and 60 characters: 20 characters ask for 23,
    // and 54 would ask for 60.4 and get 60.
    void fit(int column, const QString& value) {
        double& width = m_widths[static_cast<size_t>(column)];
        width = std::min(60.0, std::max(width, static_cast<double>(value.size()) * 1.1 + 1.0));
    }

    // The library copies the text: one buffer serves every cell.
    void put(lxw_row_t row, int column, const QString& value, lxw_format* format) {
        // Three bytes per UTF-16 unit and one for the closing zero, which the encoder does not
        // add.
        m_bytes.resize(value.size() * 3 + 1);
        char* end = m_encoder.appendToBuffer(m_bytes.data(), value);
        *end = '\0';
        worksheet_write_string(m_sheet, row, static_cast<lxw_col_t>(column), m_bytes.constData(),
                               format);
    }

    const TReportDefinition& m_definition;
    const int m_columns;
    GroupWatch m_groups;
    Workbook m_book;
    Progress m_progress;
    // The sheet and both formats belong to the workbook and are gone once it is closed.
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_text = nullptr;
    std::vector<double> m_widths;
    lxw_row_t m_row = 0;
    qint64 m_rows = 0;
    QByteArray m_bytes;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

// Hands rows to another writer on a thread of its own, in batches, so that the reading and
// the writing overlap: the run then costs about the larger of the two. Progress is reported
// here, on the calling thread; the other writer gets none.
class ThreadedWriter final : public RowWriter {
public:
    // The thread starts in the body, when all members exist. From then on the inner writer's add()
    // runs only on that thread; its finish() runs on the caller's, after the join, so the inner
    // writer needs no lock of its own.
    ThreadedWriter(std::unique_ptr<RowWriter> writer, qsizetype columns, Progress progress)
        : m_writer(std::move(writer)),
          m_columns(static_cast<size_t>(columns)),
          m_progress(std::move(progress)) {
        m_filling.reserve(m_columns * kBatchRows);
        m_thread = std::thread([this] { work(); });
    }
    // Abandoned (finish not reached): what is queued is not written.
    ~ThreadedWriter() override {
        {
            const std::lock_guard lock(m_mutex);
            // The worker still completes the batch it holds and then finds nothing more. The lock
            // ends before stop(), which takes the same mutex and would otherwise block on it.
            m_queue.clear();
        }
        stop();
    }
    ThreadedWriter(const ThreadedWriter&) = delete;
    ThreadedWriter& operator=(const ThreadedWriter&) = delete;

    void add(const QString* values) override {
        // The values are copied, so the caller may use its buffer again at once. A batch is flat:
        // 256 rows of 5 fields are 1280 strings.
        m_filling.insert(m_filling.end(), values, values + m_columns);
        if (m_filling.size() >= m_columns * kBatchRows) {
            hand();
        }
        report(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        // The order matters. The last part batch is handed over, the join waits until the queue is
        // written, a failure of the worker is thrown here, and only then may the inner writer
        // finish on this thread. If the report throws, the destructor abandons the rest.
        report(m_progress, Stage::Writing, static_cast<size_t>(m_rows), static_cast<size_t>(m_rows),
               true);
        hand();
        stop();
        rethrow();
        m_writer->finish();
    }

private:
    static constexpr size_t kBatchRows = 256;
    static constexpr size_t kQueued = 16;  // batches waiting at most: memory stays bounded

    // Passes the filled batch on. It blocks while 16 batches wait, which is 4096 rows, so reading
    // cannot run far ahead of the writing.
    void hand() {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_queue.size() < kQueued || m_failure; });
        if (m_failure) {
            // rethrow() locks the mutex itself, so it has to be free by then.
            lock.unlock();
            rethrow();
        }
        // Nothing is waiting when finish() follows a row count that is a multiple of 256.
        if (!m_filling.empty()) {
            m_queue.push_back(std::move(m_filling));
            // Gives the moved-from vector a known empty state. An emptied batch then takes its
            // place if there is one, which saves the allocation.
            m_filling = {};
            if (!m_spare.empty()) {
                m_filling = std::move(m_spare.back());
                m_spare.pop_back();
            }
            m_filling.reserve(m_columns * kBatchRows);
            m_ready.notify_one();
        }
    }

    void work() {
        for (;;) {
            std::vector<QString> batch;
            {
                std::unique_lock lock(m_mutex);
                // The thread leaves only when the queue is empty, even after m_done is set. This
                // is why finish() loses no batch.
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty()) {
                    return;
                }
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                m_space.notify_one();
            }
            try {
                // Written without holding the lock, so the caller can go on filling and queueing
                // meanwhile.
                for (size_t i = 0; i < batch.size(); i += m_columns) {
                    m_writer->add(batch.data() + i);
                }
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                // An exception must not leave the thread, as that would end the program. It is
                // kept for the caller, the queue is dropped because nobody will write it, and a
                // waiting hand() is woken.
                m_failure = std::current_exception();
                m_queue.clear();
                m_space.notify_all();
                return;
            }
            // Releases the strings but keeps the vector's room, and does so before taking the
            // lock.
            batch.clear();
            const std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(batch));
        }
    }

    // May be called again, as the destructor does after finish(): the thread is then no longer
    // joinable. The flag is set under the lock so that the worker cannot miss it between its test
    // and its wait.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Copies the failure under the lock and throws outside it. It stays stored, so a later call
    // throws it again.
    void rethrow() {
        std::exception_ptr failure;
        {
            const std::lock_guard lock(m_mutex);
            failure = m_failure;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    std::unique_ptr<RowWriter> m_writer;
    const size_t m_columns;
    Progress m_progress;
    qint64 m_rows = 0;
    std::vector<QString> m_filling;  // the batch being filled, row after row
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<std::vector<QString>> m_queue;
    std::vector<std::vector<QString>> m_spare;  // emptied batches, their room kept
    std::exception_ptr m_failure;
    bool m_done = false;
    // Has to be joined before it is destroyed, which stop() sees to: destroying a running
    // std::thread ends the program.
    std::thread m_thread;
};

}  // namespace

// `writer` should be made without a progress callback of its own: it would be called on the second
// thread, and nothing here takes it away.
std::unique_ptr<RowWriter> threadedWriter(std::unique_ptr<RowWriter> writer, qsizetype columns,
                                          const Progress& progress) {
    return std::make_unique<ThreadedWriter>(std::move(writer), columns, progress);
}

// One buffer serves all the rows, so a writer must copy what it wants to keep beyond add(). If a
// row throws, finish() is not reached and the writer is left abandoned.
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

// Of `header` only the definition, the fields and the choices are read, so rows can be added while
// they are still being fetched. `out` must stay open until finish().
std::unique_ptr<RowWriter> csvWriter(const ReportData& header, QIODevice& out,
                                     const Progress& progress) {
    return std::make_unique<CsvWriter>(header, out, progress);
}

std::unique_ptr<RowWriter> htmlWriter(const ReportData& header, QIODevice& out,
                                      const Progress& progress) {
    return std::make_unique<HtmlWriter>(header, out, progress);
}

// Takes a path and not a device, because the library writes the file itself.
std::unique_ptr<RowWriter> xlsxWriter(const ReportData& header, const QString& path,
                                      const Progress& progress) {
    return std::make_unique<XlsxWriter>(header, path, progress);
}

// The temporary writer lives to the end of the statement, so it outlasts the rows and their
// finish().
void writeCsv(const ReportData& data, QIODevice& out, const Progress& progress) {
    writeRows(data, *csvWriter(data, out, progress));
}

void writeHtml(const ReportData& data, QIODevice& out, const Progress& progress) {
    writeRows(data, *htmlWriter(data, out, progress));
}

// The workbook is closed by the time this returns or throws, so the caller may then rename or
// remove the file.
void writeXlsx(const ReportData& data, const QString& path, const Progress& progress) {
    writeRows(data, *xlsxWriter(data, path, progress));
}

}  // namespace report
