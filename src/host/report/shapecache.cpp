#include "host/report/shapecache.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <algorithm>

namespace report {

namespace {

// Text that needs no shaping: one glyph a character, none missing from the font, no combining
// mark placed on another. A ligature would stand for two letters by one glyph, which a PDF's
// text then gives back as one character (U+FB01 for "fi"): search and copy-paste would miss
// the word.
bool oneGlyphEach(const QString& text, const QList<quint32>& glyphs) {
    if (glyphs.size() != text.size()) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (glyphs[i] == 0 || text[i].isMark() || text[i].isSurrogate()) {
            return false;
        }
    }
    return true;
}

}  // namespace

ShapeCache::ShapeCache(const QFont& font)
    : m_font(font), m_metrics(font), m_raw(QRawFont::fromFont(font)) {}

ShapeCache::Entry ShapeCache::shape(const QString& text) {
    Entry entry{static_cast<quint32>(m_runs.size()), 0, 0};
    const QList<quint32> glyphs = m_raw.glyphIndexesForString(text);
    if (oneGlyphEach(text, glyphs)) {
        const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(glyphs);
        if (!glyphs.isEmpty()) {
            m_runs.push_back(Run{static_cast<quint32>(m_glyphs.size()),
                                 static_cast<quint32>(glyphs.size()), fontNumber(m_raw),
                                 m_metrics.ascent()});
            entry.runCount = 1;
        }
        for (qsizetype g = 0; g < glyphs.size(); ++g) {
            m_glyphs.push_back(glyphs[g]);
            m_x.push_back(entry.width);
            entry.width += advances[g].x();
        }
        return entry;
    }
    // Other text (a character the font lacks, combining marks) goes through Qt's shaping, which
    // finds fallback fonts and places marks.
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
        const QList<quint32> runGlyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype g = 0; g < runGlyphs.size(); ++g) {
            const qreal y = positions[g].y();
            if (g == 0 || y != m_runs.back().y) {
                m_runs.push_back(Run{static_cast<quint32>(m_glyphs.size()), 0, font, y});
            }
            m_glyphs.push_back(runGlyphs[g]);
            m_x.push_back(positions[g].x());
            ++m_runs.back().count;
        }
    }
    entry.runCount = static_cast<quint32>(m_runs.size()) - entry.firstRun;
    return entry;
}

void ShapeCache::limit(qsizetype entries) {
    if (m_entries.size() > entries) {
        m_entries.clear();
        m_runs.clear();
        m_glyphs.clear();
        m_x.clear();  // the fonts stay: few, and spans of a page being drawn point at them
    }
}

quint32 ShapeCache::fontNumber(const QRawFont& font) {
    const auto known = std::find(m_fonts.begin(), m_fonts.end(), font);
    if (known != m_fonts.end()) {
        return static_cast<quint32>(known - m_fonts.begin());
    }
    m_fonts.push_back(font);
    return static_cast<quint32>(m_fonts.size() - 1);
}

}  // namespace report
