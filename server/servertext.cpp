#include "servertext.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace server {

void installServerTranslations() {
    const QLocale locale;
    // Owned by the application object, so they go when it goes.
    auto* own = new QTranslator(QCoreApplication::instance());
    if (own->load(locale, QStringLiteral("pla90100-server"), QStringLiteral("_"),
                  QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(own);
    } else {
        delete own;
        return;  // English: Qt's own texts stay English too
    }
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
    }
}

}  // namespace server
