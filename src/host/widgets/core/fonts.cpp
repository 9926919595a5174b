#include "host/widgets/core/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace host {

namespace {

// The first installed family of the toolkit's font and its metric-alike stand-ins, looked up
// once among the installed families: asking for a family by name resolves it as an alias first,
// a full font-configuration substitution for every name that is not installed, and a family
// that is not installed would send every new size and weight through the fallback search.
QString installedFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        const QStringList candidates{
            QStringLiteral("MS Sans Serif"),         QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Liberation Sans"),       QStringLiteral("Arial"),
            QStringLiteral("Nimbus Sans"),           QStringLiteral("Helvetica"),
            QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")};
        for (const QString& name : candidates) {
            if (installed.contains(name, Qt::CaseInsensitive)) {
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
