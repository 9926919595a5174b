/*
 * Sets one application-wide cursor through Qt's override stack and remembers the requested number,
 * which Qt's cursor shape could not give back.
 */
#include "host/widgets/core/cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace host {

namespace {
int g_cursor = crDefault;
}

void setScreenCursor(int cursor) {
    // Overrides stack in Qt, so earlier ones are popped before one is pushed.
    while (QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::restoreOverrideCursor();
    }
    if (cursor == crHourGlass) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (cursor != crDefault) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    }
    g_cursor = cursor;
}

int screenCursor() {
    return g_cursor;
}

}  // namespace host
