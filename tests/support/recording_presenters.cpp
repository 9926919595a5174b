/*
 * Keeps a log of the errors and busy indicators the host asks to show, so a test can check their
 * text and order afterwards. Nothing appears on screen; an error returns as soon as its callback,
 * if set, has run.
 */
#include "support/recording_presenters.h"

namespace testsupport {

void RecordingErrorPresenter::showError(const QString& text) {
    // Read before onShow runs, since the callback may move the focus. No focused widget is
    // recorded as an empty name.
    QWidget* focus = QApplication::focusWidget();
    shown.append({text, focus != nullptr ? focus->objectName() : QString()});
    if (onShow) {
        onShow();
    }
}

QStringList RecordingErrorPresenter::texts() const {
    QStringList result;
    for (const Shown& s : shown) {
        result.append(s.text);
    }
    return result;
}

void RecordingBusyPresenter::show(QWidget* form, int kind, const QString& text) {
    events.append(QStringLiteral("show:%1:%2").arg(kind).arg(text));
    lastForm = form;
    visible = true;
}

void RecordingBusyPresenter::hide() {
    events.append(QStringLiteral("hide"));
    visible = false;
}

}  // namespace testsupport
