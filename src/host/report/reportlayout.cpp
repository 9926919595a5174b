#include "host/report/reportlayout.h"

#include "host/core/errors.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <xlsxwriter.h>

#include <algorithm>

namespace report {

namespace {

constexpr int kProgressStep = 500;  // rows between two progress reports

// Page coordinates are tenths of a point: fonts get pixel sizes there, so text measures the same
// whatever the device's resolution, and preview, print and PDF break lines and pages alike.
constexpr qreal kUnitsPerPoint = 10.0;
constexpr qreal kUnitsPerInch = 72.0 * kUnitsPerPoint;

qreal mmToUnits(qreal mm) {
    return mm / 25.4 * kUnitsPerInch;
}

void report(const Progress& progress, Stage stage, size_t done, size_t total, bool force = false) {
    if (progress && (force || done % kProgressStep == 0)) {
        progress(stage, static_cast<int>(done), static_cast<int>(total));
    }
}

QString noRowsText() {
    return QStringLiteral("Nenhum registro encontrado.");
}

QFont pixelFont(qreal points, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(points * kUnitsPerPoint));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

}  // namespace

bool ReportData::startsGroup(size_t row) const {
    if (row == 0) {
        return true;
    }
    for (const QString& field : definition->groupFields) {
        const int column = fieldIndex(field);
        if (rows[row][column] != rows[row - 1][column]) {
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

QString dateText(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString groupCaption(const ReportData& data, int row) {
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    const QString& caption = data.definition->groupCaption;
    QString result;
    qsizetype last = 0;
    auto it = field.globalMatch(caption);
    while (it.hasNext()) {
        const auto match = it.next();
        result += caption.mid(last, match.capturedStart() - last);
        result += data.rows[static_cast<size_t>(row)][data.fieldIndex(match.captured(1))];
        last = match.capturedEnd();
    }
    return result + caption.mid(last);
}

QString totalsText(const ReportData& data) {
    return QStringLiteral("%1: %2 · %3: %4")
        .arg(data.definition->groupCountLabel)
        .arg(data.groupCount())
        .arg(data.definition->rowCountLabel)
        .arg(data.rows.size());
}

QString fieldLabel(const TReportDefinition& definition, const QString& field) {
    for (const TReportColumn& column : definition.columns) {
        if (column.field == field) {
            return column.label;
        }
    }
    return definition.fieldLabels.value(field, field);
}

// ---------------------------------------------------------------------------------------------
// Shaped text, kept per distinct string: branch and service names repeat on most rows and a dish
// name on the rows around it, so each is shaped once (for its width and its glyphs) instead of at
// every measure and every draw. Two generations: when the newer is full it becomes the older, so
// memory stays bounded and what the last rows used stays at hand.

namespace {

struct Shaped {
    QList<QGlyphRun> runs;  // positions from the line's left end, y at the baseline
    qreal width = 0;
};

class ShapeCache {
public:
    explicit ShapeCache(const QFont& font) : m_font(font), m_metrics(font) {}

    const QFont& font() const { return m_font; }
    const QFontMetricsF& metrics() const { return m_metrics; }

    const Shaped& get(const QString& text) {
        auto hit = m_newer.constFind(text);
        if (hit != m_newer.constEnd()) {
            return *hit;
        }
        auto old = m_older.constFind(text);
        Shaped shaped = old != m_older.constEnd() ? *old : shape(text);
        if (m_newer.size() >= kGeneration) {
            m_older = std::move(m_newer);
            m_newer = {};
        }
        return *m_newer.emplace(text, std::move(shaped));
    }

private:
    static constexpr qsizetype kGeneration = 4096;

    Shaped shape(const QString& text) const {
        Shaped shaped;
        QTextLayout layout(text, m_font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e7);  // one line whatever its length
            line.setPosition(QPointF(0, 0));
            shaped.width = line.naturalTextWidth();
        }
        layout.endLayout();
        shaped.runs = layout.glyphRuns();
        return shaped;
    }

    QFont m_font;
    QFontMetricsF m_metrics;
    QHash<QString, Shaped> m_newer, m_older;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page engine: lays one page out from where it starts and hands each piece to a sink.

class PageModel::Engine {
public:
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
        m_wrapped.resize(m_columns.size());
        for (const Column& column : m_columns) {
            m_starts.push_back(column.x);
        }
    }

    // Where the drawing goes; null while only the page breaks are looked for.
    struct Sink {
        virtual ~Sink() = default;
        virtual void text(ShapeCache& face, qreal x, qreal top, const QString& line) = 0;
        virtual void rule(qreal y) = 0;
        // A detail row: each cell's lines, the columns starting at `starts` (from the left
        // margin).
        virtual void row(ShapeCache& face, qreal left, qreal top, const std::vector<qreal>& starts,
                         const std::vector<QStringList>& cells) {
            for (size_t c = 0; c < cells.size(); ++c) {
                qreal lineTop = top;
                for (const QString& line : cells[c]) {
                    text(face, left + starts[c], lineTop, line);
                    lineTop += face.metrics().lineSpacing();
                }
            }
        }
        virtual void item(PageItem::Kind kind, int row, const QStringList& lines, qreal bottom) = 0;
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
        const std::optional<Start> next = body(page, start, sink, waiting);
        if (sink != nullptr && pages > 0) {
            const QString footer = QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages);
            sink->text(m_smallShapes, m_left + m_width - m_smallMetrics.horizontalAdvance(footer),
                       m_footerBaseline - m_smallMetrics.ascent(), footer);
            sink->item(PageItem::Footer, -1, {footer}, m_footerBaseline + m_smallMetrics.descent());
        }
        return next;
    }

private:
    std::optional<Start> body(int page, Start start, Sink* sink, bool* waiting) {
        qreal y = m_top;
        // Title and date on every page, a rule below.
        if (sink != nullptr) {
            sink->text(m_titleShapes, m_left, y, m_data.definition->title);
            const QString date = dateText(m_data.when);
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
        if (waiting != nullptr && start.row >= count) {
            *waiting = true;  // not even a row of this page yet
            return std::nullopt;
        }
        if (count == 0) {
            if (sink != nullptr) {
                sink->text(m_plainShapes, m_left, y, noRowsText());
                sink->item(PageItem::NoRows, -1, {noRowsText()}, y + m_plainMetrics.lineSpacing());
            }
            return std::nullopt;
        }

        size_t row = start.row;
        bool placedRow = false;
        if (start.continuation && row < count) {
            y = caption(y, groupStartOf(row), true, sink);
            y = headings(y, sink);
        }
        std::vector<QStringList> cells;
        while (row < count) {
            const bool first = m_data.startsGroup(row);
            const qreal height = wrapRow(row, cells);
            if (first) {
                const size_t r = row;
                const qreal need = kGroupGap + captionHeight(r, false) + headingsHeight() + height;
                if (y + need > m_bottom && placedRow) {
                    return Start{row, false};
                }
                y += kGroupGap;
                y = caption(y, row, false, sink);
                y = headings(y, sink);
            } else if (y + height > m_bottom && placedRow) {
                return Start{row, true};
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
        if (waiting != nullptr) {
            *waiting = true;  // the rows to come may still fit on this page
            return std::nullopt;
        }
        // The counts close the report, on a page of their own when this one is full.
        const qreal totals = kGroupGap + 2 * kUnitsPerPoint + m_boldMetrics.lineSpacing();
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

    struct Column {
        int field;
        qreal x;
        qreal width;
    };
    static constexpr qreal kGap = 3 * kUnitsPerPoint;       // between columns
    static constexpr qreal kRowPad = 1 * kUnitsPerPoint;    // above and below a row's text
    static constexpr qreal kGroupGap = 5 * kUnitsPerPoint;  // before a group's caption

    size_t groupStartOf(size_t row) const {
        while (row > 0 && !m_data.startsGroup(row)) {
            --row;
        }
        return row;
    }

    // Breaks `text` into lines no wider than `width`: at word boundaries, inside a word only when
    // the word alone is wider.
    static QStringList wrap(const QString& text, ShapeCache& face, qreal width) {
        if (face.get(text).width <= width) {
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
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        lines.removeAll(QString());
        return lines.isEmpty() ? QStringList{QString()} : lines;
    }

    // Wrapped lines of a row's cells; a few distinct texts (branch and service names) repeat on
    // most rows, so their lines are kept.
    qreal wrapRow(size_t row, std::vector<QStringList>& cells) {
        cells.resize(m_columns.size());
        int most = 1;
        const QStringList& values = m_data.rows[row];
        const bool known = row < m_wraps.size() && m_columns.size() <= 16;
        quint16 wraps = 0;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const QString& value = values[m_columns[c].field];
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
                if (cache.size() < 4096) {
                    cache.insert(value, cells[c]);
                }
            }
            if (cells[c].size() > 1 && c < 16) {
                wraps = static_cast<quint16>(wraps | (1U << c));
            }
            most = std::max(most, static_cast<int>(cells[c].size()));
        }
        if (!known && row == m_wraps.size()) {
            m_wraps.push_back(wraps);
        }
        return most * m_plainMetrics.lineSpacing() + 2 * kRowPad;
    }

    QString captionText(size_t row, bool continued) const {
        QString text = groupCaption(m_data, static_cast<int>(row));
        return continued ? text + QStringLiteral(" (cont.)") : text;
    }

    qreal captionHeight(size_t row, bool continued) const {
        if (m_data.definition->groupCaption.isEmpty()) {
            return 0;
        }
        return static_cast<qreal>(wrap(captionText(row, continued), m_boldShapes, m_width).size()) *
                   m_boldMetrics.lineSpacing() +
               kRowPad;
    }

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
            sink->rule(y + height - kUnitsPerPoint / 2);
            sink->item(PageItem::Headings, -1, drawn, y + height);
        }
        return y + height;
    }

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

    const ReportData& m_data;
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

class PaintSink final : public PageModel::Engine::Sink {
public:
    explicit PaintSink(QPainter& painter) : m_painter(painter) {}
    void text(ShapeCache& face, qreal x, qreal top, const QString& line) override {
        for (const QGlyphRun& run : face.get(line).runs) {
            m_painter.drawGlyphRun(QPointF(x, top), run);
        }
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
                for (const QGlyphRun& run : face.get(line).runs) {
                    add(run, QPointF(starts[c], dy));
                }
                dy += spacing;
            }
        }
        for (const Merged& merged : m_merged) {
            QGlyphRun run;
            run.setRawFont(merged.font);
            run.setGlyphIndexes(merged.glyphs);
            run.setPositions(merged.positions);
            m_painter.drawGlyphRun(QPointF(left, top), run);
        }
    }
    void rule(qreal y) override { m_painter.drawLine(QPointF(m_left, y), QPointF(m_right, y)); }
    void item(PageItem::Kind, int, const QStringList&, qreal) override {}
    bool wantsItems() const override { return false; }
    qreal m_left = 0;
    qreal m_right = 0;

private:
    struct Merged {
        QRawFont font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };

    void add(const QGlyphRun& run, QPointF offset) {
        const QRawFont font = run.rawFont();
        auto it = std::find_if(m_merged.begin(), m_merged.end(),
                               [&font](const Merged& m) { return m.font == font; });
        if (it == m_merged.end()) {
            m_merged.push_back(Merged{font, {}, {}});
            it = std::prev(m_merged.end());
        }
        it->glyphs.append(run.glyphIndexes());
        for (const QPointF& position : run.positions()) {
            it->positions.append(position + offset);
        }
    }

    QPainter& m_painter;
    std::vector<Merged> m_merged;
};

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

PageModel::PageModel(const ReportData& data, const Progress& progress) : PageModel(data) {
    while (layOutNext(true)) {
        if (!m_complete) {
            report(progress, Stage::Layout, m_next.row, data.rows.size(), true);
        }
    }
    report(progress, Stage::Layout, data.rows.size(), data.rows.size(), true);
}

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
    m_starts.push_back(m_next);
    if (next) {
        m_next = *next;
    } else {
        m_complete = true;
    }
    return true;
}

PageModel::~PageModel() = default;

QSizeF PageModel::pageSize() const {
    return m_engine->pageSize();
}

qreal PageModel::bodyBottom() const {
    return m_engine->bodyBottom();
}

std::vector<PageItem> PageModel::items(int page) const {
    ItemSink sink;
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
    return std::move(sink.items);
}

void PageModel::paint(QPainter& painter, int page) const {
    PaintSink sink(painter);
    const qreal margin = mmToUnits(m_data.definition->marginMm);
    sink.m_left = margin;
    sink.m_right = pageSize().width() - margin;
    QPen pen(Qt::black);
    pen.setWidthF(0.5 * kUnitsPerPoint);
    painter.setPen(pen);
    m_engine->layout(page, m_starts.at(static_cast<size_t>(page)), m_complete ? pageCount() : 0,
                     &sink);
}

void paintPages(const PageModel& pages, QPagedPaintDevice& device, const Progress& progress,
                int first, int last) {
    if (last < 0 || last > pages.pageCount()) {
        last = pages.pageCount();
    }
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
    painter.translate(full.left() - paintable.left(), full.top() - paintable.top());
    painter.scale(dpi / kUnitsPerInch, device.logicalDpiY() / kUnitsPerInch);
    for (int page = first; page < last; ++page) {
        if (page > first && !device.newPage()) {
            throw HostError(QStringLiteral("Uma nova página do relatório não pôde ser iniciada."));
        }
        pages.paint(painter, page);
        report(progress, Stage::Writing, static_cast<size_t>(page) + 1,
               static_cast<size_t>(pages.pageCount()), (page + 1) % 20 == 0);
    }
    painter.end();
    report(progress, Stage::Writing, static_cast<size_t>(last),
           static_cast<size_t>(pages.pageCount()), true);
}

// ---------------------------------------------------------------------------------------------
// Files: CSV, HTML, XLSX.

namespace {

// Appends `value`, quoted (RFC 4180) only when it holds the separator, a quote or a line break.
void appendCsvValue(QString& out, const QString& value, QChar separator) {
    const bool plain = std::none_of(value.cbegin(), value.cend(), [separator](QChar c) {
        return c == separator || c == u'"' || c == u'\n' || c == u'\r';
    });
    if (plain) {
        out += value;
        return;
    }
    out += u'"';
    for (QChar c : value) {
        if (c == u'"') {
            out += u'"';
        }
        out += c;
    }
    out += u'"';
}

// Appends `value` escaped for HTML text; most values need no escaping and are copied as they are.
void appendHtmlValue(QString& out, const QString& value) {
    const bool plain = std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c == u'<' || c == u'>' || c == u'&' || c == u'"';
    });
    out += plain ? value : value.toHtmlEscaped();
}

// Collects text and writes it as UTF-8 in blocks: one device write, or one conversion, a row
// cost more than the rows themselves.
class Writer {
public:
    explicit Writer(QIODevice& out) : m_out(out) { m_text.reserve(kBlock + 4096); }
    // The text being collected; call flushIfFull after appending to it.
    QString& text() { return m_text; }
    void add(const QString& text) {
        m_text += text;
        flushIfFull();
    }
    void addBytes(const QByteArray& bytes) {
        flush();
        write(bytes);
    }
    void flushIfFull() {
        if (m_text.size() >= kBlock) {
            flush();
        }
    }
    void flush() {
        if (!m_text.isEmpty()) {
            write(m_text.toUtf8());
            m_text.clear();
        }
    }

private:
    void write(const QByteArray& bytes) {
        if (m_out.write(bytes) != bytes.size()) {
            throw HostError(m_out.errorString());
        }
    }

    static constexpr qsizetype kBlock = 1 << 15;
    QIODevice& m_out;
    QString m_text;
};

}  // namespace

void writeCsv(const ReportData& data, QIODevice& out, const Progress& progress) {
    const TReportDefinition& definition = *data.definition;
    const QChar separator = definition.csvSeparator;
    Writer writer(out);
    writer.addBytes(QByteArray("\xEF\xBB\xBF"));  // the spreadsheet then reads UTF-8
    auto line = [&](const QStringList& values) {
        QString& text = writer.text();
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0) {
                text += separator;
            }
            appendCsvValue(text, values[i], separator);
        }
        text += QLatin1String("\r\n");
        writer.flushIfFull();
    };
    line({definition.title});
    for (const auto& [label, value] : data.choice) {
        line({label, value});
    }
    line({});
    QStringList headings;
    for (const QString& field : data.fields) {
        headings.append(fieldLabel(definition, field));
    }
    line(headings);
    size_t done = 0;
    for (const QStringList& row : data.rows) {
        line(row);
        report(progress, Stage::Writing, ++done, data.rows.size());
    }
    line({});
    line({definition.groupCountLabel, QString::number(data.groupCount())});
    line({definition.rowCountLabel, QString::number(data.rows.size())});
    writer.flush();
    report(progress, Stage::Writing, done, data.rows.size(), true);
}

void writeHtml(const ReportData& data, QIODevice& out, const Progress& progress) {
    const TReportDefinition& definition = *data.definition;
    const QString title = definition.title.toHtmlEscaped();
    Writer writer(out);
    QString text;
    text += QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<title>%1</title>\n<style>\nbody { font-family: sans-serif; font-size: 10pt; }\n"
                "table { border-collapse: collapse; width: 100%; }\n"
                "th, td { text-align: left; padding: 1px 6px; }\n"
                "tr { break-inside: avoid; }\nthead { display: table-header-group; }\n"
                "@page { size: A4; margin: %3mm; }\n</style>\n</head>\n<body>\n"
                "<h1>%1</h1>\n<p class=\"date\">%2</p>\n")
                .arg(title, dateText(data.when).toHtmlEscaped())
                .arg(definition.marginMm);
    if (!data.choice.empty()) {
        text += QStringLiteral("<table class=\"choice\">\n");
        for (const auto& [label, value] : data.choice) {
            text += QStringLiteral("<tr><th>%1:</th><td>%2</td></tr>\n")
                        .arg(label.toHtmlEscaped(), value.toHtmlEscaped());
        }
        text += QStringLiteral("</table>\n");
    }
    if (data.rows.empty()) {
        text += QStringLiteral("<p>") + noRowsText().toHtmlEscaped() + QStringLiteral("</p>\n");
    }
    writer.add(text);

    QString head = QStringLiteral("<thead><tr>");
    for (const TReportColumn& column : definition.columns) {
        head += QStringLiteral("<th>") + column.label.toHtmlEscaped() + QStringLiteral("</th>");
    }
    head += QStringLiteral("</tr></thead>\n");
    QList<int> columnFields;
    for (const TReportColumn& column : definition.columns) {
        columnFields.append(data.fieldIndex(column.field));
    }

    for (size_t r = 0; r < data.rows.size(); ++r) {
        QString& group = writer.text();
        if (data.startsGroup(r)) {
            if (r > 0) {
                group += QStringLiteral("</tbody>\n</table>\n");
            }
            if (!definition.groupCaption.isEmpty()) {
                group += QStringLiteral("<h2>") +
                         groupCaption(data, static_cast<int>(r)).toHtmlEscaped() +
                         QStringLiteral("</h2>\n");
            }
            group += QStringLiteral("<table>\n") + head + QStringLiteral("<tbody>\n");
        }
        group += QLatin1String("<tr>");
        for (int column : columnFields) {
            group += QLatin1String("<td>");
            appendHtmlValue(group, data.rows[r][column]);
            group += QLatin1String("</td>");
        }
        group += QLatin1String("</tr>\n");
        writer.flushIfFull();
        report(progress, Stage::Writing, r + 1, data.rows.size());
    }
    if (!data.rows.empty()) {
        writer.add(QStringLiteral("</tbody>\n</table>\n"));
    }
    writer.add(QStringLiteral("<p class=\"totals\">") + totalsText(data).toHtmlEscaped() +
               QStringLiteral("</p>\n</body>\n</html>\n"));
    writer.flush();
    report(progress, Stage::Writing, data.rows.size(), data.rows.size(), true);
}

namespace {

// Closes the workbook also when a progress report stops the output.
class Workbook {
public:
    explicit Workbook(const QString& path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to disk as written
        m_book = workbook_new_opt(path.toLocal8Bit().constData(), &options);
        if (m_book == nullptr) {
            throw HostError(QStringLiteral("A planilha não pôde ser criada."));
        }
    }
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
        m_book = nullptr;
        if (error != LXW_NO_ERROR) {
            throw HostError(QStringLiteral("A planilha não pôde ser gravada: %1")
                                .arg(QString::fromUtf8(lxw_strerror(error))));
        }
    }

private:
    lxw_workbook* m_book = nullptr;
};

}  // namespace

void writeXlsx(const ReportData& data, const QString& path, const Progress& progress) {
    const TReportDefinition& definition = *data.definition;
    Workbook book(path);
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), "Relatório");
    lxw_format* bold = workbook_add_format(book.get());
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(book.get());
    format_set_num_format(text, "@");

    const int columns = static_cast<int>(data.fields.size());
    // Widths fitting the content (in characters): measured over the rows before writing, since
    // a constant-memory sheet takes its column widths first.
    std::vector<double> widths(static_cast<size_t>(std::max(columns, 2)), 8.0);
    auto fit = [&widths](int column, const QString& value) {
        double& width = widths[static_cast<size_t>(column)];
        width = std::min(60.0, std::max(width, static_cast<double>(value.size()) * 1.1 + 1.0));
    };
    std::vector<QString> headings;
    for (int c = 0; c < columns; ++c) {
        headings.push_back(fieldLabel(definition, data.fields[c]));
        fit(c, headings.back());
    }
    for (const QStringList& row : data.rows) {
        for (int c = 0; c < columns; ++c) {
            fit(c, row[c]);
        }
    }
    const auto& choice = data.choice;
    for (const auto& [label, value] : choice) {
        fit(0, label);
    }
    for (size_t c = 0; c < widths.size(); ++c) {
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c],
                             nullptr);
    }

    auto put = [sheet](lxw_row_t row, int column, const QString& value, lxw_format* format) {
        const QByteArray bytes = value.toUtf8();
        worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), bytes.constData(),
                               format);
    };
    lxw_row_t row = 0;
    put(row++, 0, definition.title, bold);
    put(row++, 0, dateText(data.when), nullptr);
    for (const auto& [label, value] : choice) {
        put(row, 0, label, bold);
        put(row++, 1, value, nullptr);
    }
    ++row;
    const lxw_row_t headingRow = row;
    for (int c = 0; c < columns; ++c) {
        put(row, c, headings[static_cast<size_t>(c)], bold);
    }
    ++row;
    // Frozen panes must be set before rows are written in constant memory mode.
    worksheet_freeze_panes(sheet, headingRow + 1, 0);
    size_t done = 0;
    for (const QStringList& values : data.rows) {
        for (int c = 0; c < columns; ++c) {
            put(row, c, values[c], text);  // text: codes keep their leading zeros
        }
        ++row;
        report(progress, Stage::Writing, ++done, data.rows.size());
    }
    ++row;
    put(row, 0, definition.groupCountLabel, bold);
    worksheet_write_number(sheet, row++, 1, data.groupCount(), nullptr);
    put(row, 0, definition.rowCountLabel, bold);
    worksheet_write_number(sheet, row, 1, static_cast<double>(data.rows.size()), nullptr);
    book.close();
    report(progress, Stage::Writing, done, data.rows.size(), true);
}

}  // namespace report
