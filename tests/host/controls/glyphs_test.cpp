#include "host/widgets/controls/glyphs.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

// Every picture shows at the buttons' size and at others, and its disabled state is told apart.
TEST(Glyphs, EachPictureDrawsInBothStatesAtAnySize) {
    const struct {
        const char* name;
        host::Glyph glyph;
    } cases[] = {{"lens", host::Glyph::Lens},
                 {"preview", host::Glyph::Preview},
                 {"print", host::Glyph::Print},
                 {"save", host::Glyph::Save}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon icon = host::glyphIcon(c.glyph);
        ASSERT_FALSE(icon.isNull());
        for (const int side : {16, 32}) {
            const QImage normal = icon.pixmap(side, QIcon::Normal).toImage();
            const QImage disabled = icon.pixmap(side, QIcon::Disabled).toImage();
            EXPECT_EQ(normal.size(), QSize(side, side));
            EXPECT_EQ(disabled.size(), QSize(side, side));
            // Something is drawn, neither a dot nor the whole square.
            EXPECT_GT(opaquePixels(normal), side * side / 16);
            EXPECT_LT(opaquePixels(normal), side * side);
            EXPECT_NE(normal.convertToFormat(QImage::Format_ARGB32),
                      disabled.convertToFormat(QImage::Format_ARGB32));
        }
    }
    // Pictures differ from one another.
    EXPECT_NE(host::glyphIcon(host::Glyph::Preview).pixmap(16).toImage(),
              host::glyphIcon(host::Glyph::Save).pixmap(16).toImage());
}

}  // namespace
