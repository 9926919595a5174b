/*
 * Turns report rows into A4 pages: a single layout routine finds where pages break, draws them and
 * lists what is on them, depending on the sink it is handed. Page breaks are looked for first, in
 * page order, because each page's start comes from laying out the page before it. Those starts are
 * stored, so a page already found can later be painted or listed without going through the earlier
 * ones. Wrapped lines and shaped text are kept between passes, so a painting pass reuses what the
 * measuring pass worked out. Painting on a device adds one transform from page units to the
 * device's pixels.
 */
#include "host/report/pagemodel.h"

#include "host/data/errors.h"
#include "host/report/reporttext.h"
#include "host/report/shapecache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <optional>

namespace report {

namespace {

// Page coordinates are tenths of a point: fonts get pixel sizes there, so text measures the same
// whatever the device's resolution, and preview, print and PDF break lines and pages alike.
constexpr qreal kUnitsPerPoint = 10.0;
// 72 points of 10 units make 720 units to the inch, the figure that both the millimetre conversion
// and the device scaling rest on.
constexpr qreal kUnitsPerInch = 72.0 * kUnitsPerPoint;

// A margin of 10 mm becomes 10 / 25.4 * 720, about 283.5 units.
qreal mmToUnits(qreal mm) {
    return mm / 25.4 * kUnitsPerInch;
}

// 9 points become a pixel size of 90. Hinting would fit glyphs to a pixel grid and change their
// advances with the resolution, so it is off; every measurement and every drawn run has to come
// from fonts made here, or the breaks would no longer match the drawing.
QFont pixelFont(qreal points, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(points * kUnitsPerPoint));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

}  // namespace

// The page engine: lays one page out from where it starts and hands each piece to a sink.

class PageModel::Engine {
public:
    // Members are initialised in the order they are declared, so the fonts must stay declared
    // ahead of the metrics and shape caches built from them.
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
        // The body stops 1.6 small lines above the bottom margin, which leaves the footer line
        // clear of the last row.
        m_bottom = a4.height() - margin - m_smallMetrics.lineSpacing() * 1.6;  // footer below
        m_footerBaseline = a4.height() - margin - m_smallMetrics.descent();

        // Column widths are shares of their sum, not lengths: widths 1 and 3 give a quarter and
        // three quarters of the space between the margins. The sum must not be zero when there are
        // columns, since it is the divisor below.
        int total = 0;
        for (const TReportColumn& column : data.definition->columns) {
            total += column.width;
        }
        qreal x = 0;
        for (const TReportColumn& column : data.definition->columns) {
            const qreal width = m_width * column.width / total;
            // The gap comes off the width text may fill, not off the step to the next column, so
            // the columns together still span the full width.
            m_columns.push_back({data.fieldIndex(column.field), x, width - kGap});
            x += width;
        }
        // One store of wrapped lines per column, because the same text can break differently at
        // another width.
        m_wrapped.resize(m_columns.size());
        for (const Column& column : m_columns) {
            m_starts.push_back(column.x);
        }
    }

    // Where the drawing goes; null while only the page breaks are looked for.
    struct Sink {
        virtual ~Sink() = default;
        // `top` is the upper edge of the line, not its baseline; callers that know a baseline
        // subtract the font's ascent first.
        virtual void text(ShapeCache& face, qreal x, qreal top, const QString& line) = 0;
        virtual void rule(qreal y) = 0;
        // A detail row: each cell's lines, the columns starting at `starts` (from the left
        // margin).
        virtual void row(ShapeCache& face, qreal left, qreal top, const std::vector<qreal>& starts,
                         const std::vector<QStringList>& cells) {
            // Falls back on one text() call for each line; a sink that can draw a whole row at
            // once overrides this.
            for (size_t c = 0; c < cells.size(); ++c) {
                qreal lineTop = top;
                for (const QString& line : cells[c]) {
                    text(face, left + starts[c], lineTop, line);
                    lineTop += face.metrics().lineSpacing();
                }
            }
        }
        // `row` is an index into the report's rows, or -1 for pieces that belong to no row;
        // `bottom` is the lower edge of the piece in page units.
        virtual void item(PageItem::Kind kind, int row, const QStringList& lines, qreal bottom) = 0;
        // A sink that answers false spares the layout the joining of every cell's lines into
        // strings it would ignore.
        virtual bool wantsItems() const { return true; }
    };

    QSizeF pageSize() const { return m_page; }
    qreal bodyBottom() const { return m_bottom; }
    // Takes effect when the next page is laid out, which is where the caches get their limit.
    void boundShapes() { m_boundedShapes = true; }

    // Lays out page `page` from `start`; returns where the next page starts, or nothing at the
    // end. `pages` is the page count printed in the footer (0 while unknown). With `waiting`,
    // more rows may follow the ones there are: a page that reaches the last of them sets it and
    // is not a page yet.
    std::optional<Start> layout(int page, Start start, int pages, Sink* sink,
                                bool* waiting = nullptr) {
        if (m_boundedShapes) {
            // A page shapes a few hundred texts: the cache holds a few pages' worth.
            for (ShapeCache* cache :
                 {&m_plainShapes, &m_boldShapes, &m_titleShapes, &m_smallShapes}) {
                cache->limit(kBoundedShapes);
            }
        }
        // The footer's place is fixed, so it depends neither on how far the body reached nor on
        // whether another page follows.
        const std::optional<Start> next = body(page, start, sink, waiting);
        if (sink != nullptr && pages > 0) {
            // `page` counts from 0, so page 0 of 3 prints "Página 1 de 3".
            const QString footer = QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages);
            sink->text(m_smallShapes, m_left + m_width - m_smallShapes.width(footer),
                       m_footerBaseline - m_smallMetrics.ascent(), footer);
            sink->item(PageItem::Footer, -1, {footer}, m_footerBaseline + m_smallMetrics.descent());
        }
        return next;
    }

private:
    // Measuring and drawing run through the same steps, and y must advance equally with and
    // without a sink; a height added only when drawing would put rows somewhere other than where
    // the breaks were decided. An empty result means the report ended, unless `waiting` was set.
    std::optional<Start> body(int page, Start start, Sink* sink, bool* waiting) {
        qreal y = m_top;
        // Title and date on every page, a rule below.
        if (sink != nullptr) {
            sink->text(m_titleShapes, m_left, y, m_data.definition->title);
            const QString date = dateText(m_data.when);
            // The offset between the two ascents puts the smaller date on the title's baseline.
            sink->text(m_smallShapes, m_left + m_width - m_smallShapes.width(date),
                       y + m_titleMetrics.ascent() - m_smallMetrics.ascent(), date);
            sink->item(PageItem::Header, -1, {m_data.definition->title, date},
                       y + m_titleMetrics.lineSpacing());
        }
        y += m_titleMetrics.lineSpacing() + 2 * kUnitsPerPoint;
        if (sink != nullptr) {
            sink->rule(y);
        }
        y += 4 * kUnitsPerPoint;

        // The header block appears on the first page only, so that page has less room for rows.
        if (page == 0 && !m_data.choice.empty()) {
            y = choiceBlock(y, sink);
        }

        const size_t count = m_data.rows.size();
        if (waiting != nullptr && start.row >= count) {
            *waiting = true;  // not even a row of this page yet
            return std::nullopt;
        }
        // A report without rows ends here with its message and gets no counts line.
        if (count == 0) {
            if (sink != nullptr) {
                sink->text(m_plainShapes, m_left, y, noRowsText());
                sink->item(PageItem::NoRows, -1, {noRowsText()}, y + m_plainMetrics.lineSpacing());
            }
            return std::nullopt;
        }

        size_t row = start.row;
        // On a continued page the caption must come from the row that opened the group, which lies
        // on an earlier page, so the start carries that row along.
        size_t group = start.continuation ? start.group : start.row;  // the group's first row
        bool placedRow = false;
        // The repeated caption and headings are placed before the loop because the row that
        // follows does not start a group and would not bring them itself.
        if (start.continuation && row < count) {
            y = caption(y, group, true, sink);
            y = headings(y, sink);
        }
        std::vector<QStringList> cells;
        while (row < count) {
            const bool first = m_data.startsGroup(row);
            // The height is needed before the row is placed, so a row that turns out not to fit is
            // wrapped here and once more at the top of the next page.
            const qreal height = wrapRow(row, cells);
            if (first) {
                const size_t r = row;
                // Caption, headings and the group's first row are weighed as one block, so a
                // caption cannot end a page without a row under it. With the body ending at 7900,
                // y at 7700 and a block of 300, 8000 is too far and the group moves on, while a
                // plain row of 120 would still fit at 7820.
                const qreal need = kGroupGap + captionHeight(r, false) + headingsHeight() + height;
                // Breaking only after a row was placed guarantees progress: a row taller than the
                // page is placed anyway, and the next start always lies further on. Without
                // `placedRow` such a row would yield the same start for ever.
                if (y + need > m_bottom && placedRow) {
                    return Start{row, false, row};
                }
                group = row;
                y += kGroupGap;
                y = caption(y, row, false, sink);
                y = headings(y, sink);
            } else if (y + height > m_bottom && placedRow) {
                // Marked as a continuation, so the next page repeats the caption with its suffix
                // and the headings.
                return Start{row, true, group};
            }
            if (sink != nullptr) {
                sink->row(m_plainShapes, m_left, y + kRowPad, m_starts, cells);
                if (sink->wantsItems()) {
                    QStringList drawn;
                    for (const QStringList& lines : cells) {
                        drawn.append(lines.join(QLatin1Char('\n')));
                    }
                    sink->item(PageItem::Row, static_cast<int>(row), drawn, y + height);
                }
            }
            y += height;
            placedRow = true;
            ++row;
        }
        // While rows may still arrive, neither the end of the page nor the counts can be settled,
        // so this comes before the totals.
        if (waiting != nullptr) {
            *waiting = true;  // the rows to come may still fit on this page
            return std::nullopt;
        }
        // The counts close the report, on a page of their own when this one is full.
        const qreal totals = kGroupGap + 2 * kUnitsPerPoint + m_boldMetrics.lineSpacing();
        // A page for the counts alone starts at `count`: the row loop is skipped and no row is
        // placed, so this test fails there and the report ends instead of adding pages.
        if (start.row < count && y + totals > m_bottom && placedRow) {
            return Start{count, false, count};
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

    struct Column {
        // Position of the value within a row's values, which need not be the column's own
        // position.
        int field;
        qreal x;
        qreal width;
    };
    static constexpr qreal kGap = 3 * kUnitsPerPoint;       // between columns
    static constexpr qreal kLabelGap = 6 * kUnitsPerPoint;  // after the header block's labels
    static constexpr qreal kRowPad = 1 * kUnitsPerPoint;    // above and below a row's text
    static constexpr qreal kGroupGap = 5 * kUnitsPerPoint;  // before a group's caption

    // Breaks `text` into lines no wider than `width`: at word boundaries, inside a word only when
    // the word alone is wider.
    static QStringList wrap(const QString& text, ShapeCache& face, qreal width) {
        // Text that fits skips the costly layout below; empty text takes this way too and gives
        // one empty line.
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
            // Trimming drops the space left at a break, which would otherwise show as an indent or
            // count as text.
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        lines.removeAll(QString());
        // At least one line is returned even for text made only of spaces, so the cell still has a
        // line to draw.
        return lines.isEmpty() ? QStringList{QString()} : lines;
    }

    // Wrapped lines of a row's cells; a few distinct texts (branch and service names) repeat on
    // most rows, so their lines are kept.
    qreal wrapRow(size_t row, std::vector<QStringList>& cells) {
        // The caller passes the same vector for each row, so its storage is reused.
        cells.resize(m_columns.size());
        int most = 1;
        const auto values = m_data.rows[row];
        // The mask has 16 bits, one per column: 0b0101 says that columns 0 and 2 wrap. With more
        // than 16 columns it cannot describe the row, so every cell goes through the stored lines
        // instead.
        const bool known = row < m_wraps.size() && m_columns.size() <= 16;
        quint16 wraps = 0;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const QString& value = values[m_columns[c].field];
            // A clear bit means the value took a single line when first laid out, so it is used
            // whole without measuring or a lookup. This relies on a row's values staying unchanged
            // once it was laid out.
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
                // Bounds the memory for columns whose values hardly repeat; further values are
                // still wrapped, just not kept.
                if (cache.size() < 4096) {
                    cache.insert(value, cells[c]);
                }
            }
            if (cells[c].size() > 1 && c < 16) {
                wraps = static_cast<quint16>(wraps | (1U << c));
            }
            most = std::max(most, static_cast<int>(cells[c].size()));
        }
        // Masks are appended strictly in row order, so that index and row agree. The row that
        // caused a page break is seen again on the next page and must not be added twice.
        if (!known && row == m_wraps.size()) {
            m_wraps.push_back(wraps);
        }
        // The tallest cell sets the height: three lines at a spacing of 105 give 3 * 105 + 2 * 10
        // = 335 units.
        return most * m_plainMetrics.lineSpacing() + 2 * kRowPad;
    }

    QString captionText(size_t row, bool continued) const {
        QString text = groupCaption(m_data, static_cast<int>(row));
        return continued ? text + QStringLiteral(" (cont.)") : text;
    }

    // Has to give exactly the distance caption() moves y, including the padding, since the break
    // decision trusts it before the caption is placed.
    qreal captionHeight(size_t row, bool continued) const {
        if (m_data.definition->groupCaption.isEmpty()) {
            return 0;
        }
        return static_cast<qreal>(wrap(captionText(row, continued), m_boldShapes, m_width).size()) *
                   m_boldMetrics.lineSpacing() +
               kRowPad;
    }

    // Returns the y below the caption, or y unchanged when the definition has none. The item's
    // bottom leaves out the padding that the returned y includes.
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
            // Labels are looked up by the same index as m_columns, which was filled in the
            // definition's column order.
            lines.push_back(
                wrap(m_data.definition->columns[c].label, m_boldShapes, m_columns[c].width));
        }
        return lines;
    }

    // The headings are the same on every page, so their height is worked out once. The extra point
    // at the end makes room for the rule under them.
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
            // Half a point above the lower edge, the middle of the point reserved for it.
            sink->rule(y + height - kUnitsPerPoint / 2);
            sink->item(PageItem::Headings, -1, drawn, y + height);
        }
        return y + height;
    }

    // Labels stay on one line and only values wrap, so each entry is as tall as its value. The
    // value column starts after the widest label, which is why all the labels are measured first.
    qreal choiceBlock(qreal y, Sink* sink) const {
        qreal labelWidth = 0;
        for (const auto& [label, value] : m_data.choice) {
            // Measured as drawn, so the widest label keeps its gap to its value.
            labelWidth = std::max(labelWidth, m_boldShapes.width(label + QLatin1Char(':')));
        }
        labelWidth += kLabelGap;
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

    // Held by reference: the data must outlive the engine, and rows appended between two calls are
    // seen by the next one.
    const ReportData& m_data;
    QFont m_plain, m_bold, m_title, m_small;
    QFontMetricsF m_plainMetrics, m_boldMetrics, m_titleMetrics, m_smallMetrics;
    // Measuring and painting share the shaped text (const layout still fills the cache).
    mutable ShapeCache m_plainShapes, m_boldShapes, m_titleShapes, m_smallShapes;
    QSizeF m_page;
    qreal m_left = 0, m_top = 0, m_width = 0, m_bottom = 0, m_footerBaseline = 0;
    // Negative until the headings are first measured.
    qreal m_headingHeight = -1;
    std::vector<QStringList> m_headingLines;  // the column headings, wrapped once
    std::vector<Column> m_columns;
    std::vector<qreal> m_starts;
    // Which cells of a row wrap, once the row was laid out: painting measures only those.
    std::vector<quint16> m_wraps;
    // One map per column, from a value to its wrapped lines.
    std::vector<QHash<QString, QStringList>> m_wrapped;
    static constexpr qsizetype kBoundedShapes = 8192;
    bool m_boundedShapes = false;
};

namespace {

// Gathers the glyphs of a text or a row by font, then draws each font's glyphs in one call.
class PaintSink final : public PageModel::Engine::Sink {
public:
    explicit PaintSink(QPainter& painter) : m_painter(painter) {}
    void text(ShapeCache& face, qreal x, qreal top, const QString& line) override {
        m_merged.clear();
        // The glyphs are gathered relative to the line's own corner; its place on the page is
        // applied once, in draw().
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
    qreal m_left = 0;
    qreal m_right = 0;

private:
    // The font is borrowed from the spans, so an entry serves only the text() or row() call that
    // built it; both clear the list first.
    struct Merged {
        const QRawFont* font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };

    void add(const GlyphSpan& span, QPointF offset) {
        // Fonts are compared by value, so spans that point to different but equal font objects
        // still share a run. Text whose glyphs come from several fonts gives several runs.
        auto it = std::find_if(m_merged.begin(), m_merged.end(),
                               [&span](const Merged& m) { return *m.font == *span.font; });
        if (it == m_merged.end()) {
            m_merged.push_back(Merged{span.font, {}, {}});
            it = std::prev(m_merged.end());
        }
        // Glyphs and positions must grow together, as a glyph run pairs them by index.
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

// Records the pieces of a page and draws nothing.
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

PageModel::PageModel(const ReportData& data)
    : m_data(data), m_engine(std::make_unique<Engine>(data)) {}

// Lays out the whole report at once; passing true says that no more rows will come, so the loop
// runs until the last page is found.
PageModel::PageModel(const ReportData& data, const Progress& progress) : PageModel(data) {
    while (layOutNext(true)) {
        if (!m_complete) {
            reportProgress(progress, Stage::Layout, m_next.row, data.rows.size(), true);
        }
    }
    reportProgress(progress, Stage::Layout, data.rows.size(), data.rows.size(), true);
}

// Adds at most one page. False means either that the report is complete or that the page cannot be
// closed yet; in the second case m_next is untouched, so a later call with more rows lays the same
// page out again from its start.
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
    // The start is stored before m_next moves on to the following page.
    m_starts.push_back(m_next);
    if (next) {
        m_next = *next;
    } else {
        m_complete = true;
    }
    return true;
}

PageModel::~PageModel() = default;

void PageModel::holdFewRows() {
    m_engine->boundShapes();
}

QSizeF PageModel::pageSize() const {
    return m_engine->pageSize();
}

qreal PageModel::bodyBottom() const {
    return m_engine->bodyBottom();
}

std::vector<PageItem> PageModel::items(int page) const {
    ItemSink sink;
    // at() throws for a page not laid out yet. The footer appears only once all pages are known,
    // because its total is unknown until then.
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
    // The list is a member of a local object, which the language would copy on return without the
    // explicit move.
    return std::move(sink.items);
}

// Expects a painter already scaled to page units, and leaves its pen changed; PagePainter saves
// and restores the state around the call.
void PageModel::paint(QPainter& painter, int page) const {
    PaintSink sink(painter);
    const qreal margin = mmToUnits(m_data.definition->marginMm);
    // The ends of the rules have to be set before the layout runs, because rule() is given only a
    // height.
    sink.m_left = margin;
    sink.m_right = pageSize().width() - margin;
    QPen pen(Qt::black);
    pen.setWidthF(0.5 * kUnitsPerPoint);
    painter.setPen(pen);
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
}

PagePainter::PagePainter(QPagedPaintDevice& device) : m_device(device) {
    // Must come before the painter begins, since that opens the first page with the layout then in
    // force.
    device.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    if (!m_painter.begin(&device)) {
        throw HostError(QStringLiteral("A página do relatório não pôde ser aberta."));
    }
    // The painter's origin is the printable area's corner; page coordinates start at the sheet's.
    const int dpi = device.logicalDpiX();
    const QPageLayout layout = device.pageLayout();
    const QRect full = layout.fullRectPixels(dpi);
    const QRect paintable = layout.paintRectPixels(dpi);
    // The shift is in device pixels, so it must precede the scaling. With a printable area
    // starting 100 pixels in, the origin moves by -100 to the sheet's edge.
    m_painter.translate(full.left() - paintable.left(), full.top() - paintable.top());
    // At 600 dpi the factor is 600 / 720, so 720 units cover 600 pixels, one inch.
    m_painter.scale(dpi / kUnitsPerInch, device.logicalDpiY() / kUnitsPerInch);
}

// Covers the case where an exception kept end() from being reached.
PagePainter::~PagePainter() {
    if (m_painter.isActive()) {
        m_painter.end();
    }
}

void PagePainter::paint(const PageModel& pages, int page) {
    // Beginning the painter already opened the first page, so a new one is asked for only from the
    // second on; otherwise the output would start with a blank sheet.
    if (!m_first && !m_device.newPage()) {
        throw HostError(QStringLiteral("Uma nova página do relatório não pôde ser iniciada."));
    }
    m_first = false;
    m_painter.save();
    pages.paint(m_painter, page);
    m_painter.restore();
}

void PagePainter::end() {
    m_painter.end();
}

void paintPages(const PageModel& pages, QPagedPaintDevice& device, const Progress& progress,
                int first, int last) {
    // `last` is exclusive, and a negative or too large value means up to the end: first 2 and last
    // 5 paint the pages with indexes 2, 3 and 4.
    if (last < 0 || last > pages.pageCount()) {
        last = pages.pageCount();
    }
    PagePainter painter(device);
    for (int page = first; page < last; ++page) {
        painter.paint(pages, page);
        // Progress is counted against the whole report, even when only a range is painted.
        reportProgress(progress, Stage::Writing, static_cast<size_t>(page) + 1,
                       static_cast<size_t>(pages.pageCount()), (page + 1) % 20 == 0);
    }
    painter.end();
    reportProgress(progress, Stage::Writing, static_cast<size_t>(last),
                   static_cast<size_t>(pages.pageCount()), true);
}

}  // namespace report
