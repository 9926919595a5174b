#include "host/core/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace host {

namespace {

// The first installed family of the toolkit's font and its metric-alike stand-ins, looked up
// once: a family that is not installed would send every new size and weight through the font
// engine's fallback search again.
QString installedFamily() {
    static const QString family = [] {
        const QStringList candidates{
            QStringLiteral("MS Sans Serif"),         QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Liberation Sans"),       QStringLiteral("Arial"),
            QStringLiteral("Nimbus Sans"),           QStringLiteral("Helvetica"),
            QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")};
        for (const QString& name : candidates) {
            if (QFontDatabase::hasFamily(name)) {
                return name;
            }
        }
        return QString();  // none of them: the system's sans font
    }();
    return family;
}

}  // namespace

QFont toolkitFont(int pixelHeight, bool bold) {
    QFont font;
    const QString family = installedFamily();
    if (!family.isEmpty()) {
        font.setFamily(family);
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

}  // namespace host
