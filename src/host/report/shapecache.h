#pragma once

// Shaped text, kept per distinct string: branch and service names repeat on most rows, a dish
// name on its main dish's rows and on the rows of the dishes it is an equivalent of, so each is
// shaped once (for its width and its glyphs) instead of at every measure and every draw. Every
// string stays: pagination measures them all before painting draws them, and a cache that
// dropped some made painting shape them again, a cost per row that grew with the report. The
// glyphs are kept compactly (index and x in flat arrays, a run per font and baseline), a small
// fraction of what the rows themselves hold.

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <deque>
#include <vector>

namespace report {

// A piece of a shaped line in one font on one baseline.
struct GlyphSpan {
    const QRawFont* font;
    qreal y;  // the baseline, from the line's top
    const quint32* glyphs;
    const qreal* x;  // from the line's left end
    qsizetype count;
};

class ShapeCache {
public:
    explicit ShapeCache(const QFont& font);

    const QFont& font() const { return m_font; }
    const QFontMetricsF& metrics() const { return m_metrics; }

    qreal width(const QString& text) { return entry(text).width; }
    // Lets go of every shaped text once there are more than `entries`.
    void limit(qsizetype entries);

    // Calls `span` with each piece of `text`, in drawing order.
    template <typename Span>
    void spans(const QString& text, const Span& span) {
        const Entry& e = entry(text);
        for (quint32 r = e.firstRun; r < e.firstRun + e.runCount; ++r) {
            const Run& run = m_runs[r];
            span(GlyphSpan{&m_fonts[run.font], run.y, m_glyphs.data() + run.first,
                           m_x.data() + run.first, static_cast<qsizetype>(run.count)});
        }
    }

private:
    struct Run {
        quint32 first;  // in m_glyphs and m_x
        quint32 count;
        quint32 font;  // in m_fonts
        qreal y;
    };
    struct Entry {
        quint32 firstRun;
        quint32 runCount;
        qreal width;
    };

    const Entry& entry(const QString& text) {
        auto hit = m_entries.constFind(text);
        if (hit == m_entries.constEnd()) {
            hit = m_entries.insert(text, shape(text));
        }
        return *hit;
    }

    Entry shape(const QString& text);
    quint32 fontNumber(const QRawFont& font);

    QFont m_font;
    QFontMetricsF m_metrics;
    QRawFont m_raw;  // the font itself, for text drawn a glyph a character
    QHash<QString, Entry> m_entries;
    std::vector<Run> m_runs;
    std::vector<quint32> m_glyphs;
    std::vector<qreal> m_x;
    std::deque<QRawFont> m_fonts;  // a deque: spans point at them
};

}  // namespace report
