#include "host/report/shapecache.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <algorithm>

namespace report {

ShapeCache::Entry ShapeCache::shape(const QString& text) {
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

quint32 ShapeCache::fontNumber(const QRawFont& font) {
    const auto known = std::find(m_fonts.begin(), m_fonts.end(), font);
    if (known != m_fonts.end()) {
        return static_cast<quint32>(known - m_fonts.begin());
    }
    m_fonts.push_back(font);
    return static_cast<quint32>(m_fonts.size() - 1);
}

}  // namespace report
