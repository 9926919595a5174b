/*
 * Draws the button pictures as vector shapes and serves them through a QIcon engine. Painting or
 * asking for a pixmap goes to cached, which looks for an image of that exact size and calls drawn
 * on a miss; drawn picks the routine for the glyph. An engine holds just its glyph, so icons of
 * the same picture share their images through the static hash in cached.
 */
#include "host/widgets/controls/glyphs.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace host {

namespace {

// Pictures are drawn on a 16 x 16 grid and scaled to the size asked for.
constexpr qreal kGrid = 16.0;

void drawLens(QPainter& painter, const QColor& colour) {
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2.0, 2.0, 8.0, 8.0));
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(10.0, 10.0), QPointF(14.0, 14.0));
}

void drawPreview(QPainter& painter) {
    // The page, its corner folded.
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(10.0, 1.5);
    page.lineTo(13.5, 5.0);
    page.lineTo(13.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    painter.setPen(QPen(QColor(110, 110, 110), 1));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.setBrush(QColor(215, 215, 215));
    painter.drawPolygon(QPolygonF{QPointF(10.0, 1.5), QPointF(10.0, 5.0), QPointF(13.5, 5.0)});
    painter.setPen(QPen(QColor(150, 150, 150), 1));
    for (const qreal y : {5.5, 7.5, 9.5, 11.5}) {
        // The first line, at 5.5, ends at 9.0 to stay clear of the folded corner, which starts at
        // 10.0; the others run on to 11.5.
        painter.drawLine(QPointF(6.0, y), QPointF(y < 6.0 ? 9.0 : 11.5, y));
    }
    // The magnifying glass over its lower left part.
    painter.setPen(QPen(QColor(150, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
    // The handle comes first, so that the rim drawn after it covers its inner end.
    painter.drawLine(QPointF(4.0, 12.0), QPointF(1.5, 14.5));
    painter.setPen(QPen(QColor(30, 70, 140), 1.5));
    // The partly transparent fill lets the page's lines show through the glass.
    painter.setBrush(QColor(190, 220, 255, 200));
    painter.drawEllipse(QPointF(6.5, 9.5), 3.2, 3.2);
}

// Strokes the same path twice: the lighter 2.0 stroke over the dark 3.6 one leaves a dark border
// of 0.8 on either side.
void drawTick(QPainter& painter) {
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.0, 12.5);
    tick.lineTo(13.5, 3.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(40, 110, 40), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    painter.setPen(QPen(QColor(90, 170, 70), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}

void drawDiskette(QPainter& painter) {
    painter.setPen(QPen(QColor(30, 55, 110), 1));
    painter.setBrush(QColor(65, 105, 175));
    // With a pen of width 1, edges at 1.5 and 14.5 cover whole grid cells, which keeps them sharp
    // at 16 x 16.
    painter.drawRoundedRect(QRectF(1.5, 1.5, 13.0, 13.0), 1.0, 1.0);
    // The label and the shutter.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(235, 240, 250));
    painter.drawRect(QRectF(4.0, 2.0, 8.0, 5.0));
    painter.setBrush(QColor(200, 205, 215));
    painter.drawRect(QRectF(4.5, 9.5, 7.0, 5.0));
    painter.setBrush(QColor(45, 45, 55));
    painter.drawRect(QRectF(6.0, 10.5, 1.5, 3.0));
}

// The size must not be empty; paint and pixmap check that before they get here. Pen widths scale
// with the shapes: at 24 x 24 the factor is 1.5, so a pen of 2 draws 3 pixels wide.
QImage drawn(Glyph glyph, bool disabled, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / kGrid, size.height() / kGrid);
    switch (glyph) {
        case Glyph::Lens:
            // The lens has a disabled picture of its own, in grey.
            drawLens(painter, disabled ? QColor(128, 128, 128) : QColor(0, 0, 128));
            break;
        case Glyph::Preview:
            drawPreview(painter);
            break;
        case Glyph::Print:
            drawTick(painter);
            break;
        case Glyph::Save:
            drawDiskette(painter);
            break;
    }
    // Painting has to be finished before the image is converted or returned.
    painter.end();
    if (disabled && glyph != Glyph::Lens) {
        // The others are greyed by the style, as it greys any button picture.
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()
            ->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option)
            .toImage();
    }
    return image;
}

// One image per picture, state and size for the whole process, made when first painted.
const QImage& cached(Glyph glyph, QIcon::Mode mode, const QSize& size) {
    static QHash<quint64, QImage> images;
    const bool disabled = mode == QIcon::Disabled;
    // Glyph and state sit above bit 32, width in bits 16 to 31, height in bits 0 to 15. A disabled
    // Preview at 16 x 16 gives 3 in the upper half and 0x00100010 in the lower. Modes other than
    // Disabled share one image.
    const quint64 key = (static_cast<quint64>(glyph) << 1 | (disabled ? 1U : 0U)) << 32 |
                        static_cast<quint64>(size.width() & 0xffff) << 16 |
                        static_cast<quint64>(size.height() & 0xffff);
    auto found = images.find(key);
    if (found == images.end()) {
        found = images.insert(key, drawn(glyph, disabled, size));
    }
    // This refers into the hash, and a later insert may move the entry, so callers use it at once
    // and don't keep it.
    return *found;
}

class GlyphEngine final : public QIconEngine {
public:
    explicit GlyphEngine(Glyph glyph) : m_glyph(glyph) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State /*state*/) override {
        if (!rect.isEmpty()) {
            painter->drawImage(rect, cached(m_glyph, mode, rect.size()));
        }
    }

    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        return size;  // drawn at any size
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override {
        return size.isEmpty() ? QPixmap() : QPixmap::fromImage(cached(m_glyph, mode, size));
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // Draws at the device size, then sets the ratio: 16 x 16 at scale 2 becomes 32 x 32 pixels
        // that take up 16 x 16 in the layout.
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    // The glyph is the whole state, so a new engine is a full copy.
    QIconEngine* clone() const override { return new GlyphEngine(m_glyph); }
    QString key() const override { return QStringLiteral("host-glyph"); }
    bool isNull() override { return false; }

private:
    Glyph m_glyph;
};

}  // namespace

QIcon glyphIcon(Glyph glyph) {
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(glyph));
}

}  // namespace host
