/*
 * Ties messages and the busy indicator together through two file-wide variables: showMessage takes
 * the indicator down and raises a counter, and ActiveShowAvi shows nothing while that counter is
 * above zero.
 */
#include "host/data/busy.h"

#include "host/data/presenters.h"

#include <QScopeGuard>

namespace {
// A count, because a second message may open before the first returns.
int g_messagesWaiting = 0;
bool g_busyShown = false;
}  // namespace

namespace host {

void showMessage(const QString& text) {
    DeactiveShowAvi();
    ++g_messagesWaiting;
    // Lowers the count even when the presenter throws.
    const auto done = qScopeGuard([] { --g_messagesWaiting; });
    errorPresenter().showError(text);
}

bool messageWaiting() {
    return g_messagesWaiting > 0;
}

}  // namespace host

void ActiveShowAvi(QWidget* form, int kind, const QString& text) {
    if (host::messageWaiting()) {
        return;
    }
    g_busyShown = true;
    host::busyPresenter().show(form, kind, text);
}

void DeactiveShowAvi() {
    if (!g_busyShown) {
        return;
    }
    g_busyShown = false;
    host::busyPresenter().hide();
}

void WithShowAvi(QWidget* form, int kind, const QString& text, const std::function<void()>& work) {
    ActiveShowAvi(form, kind, text);
    try {
        work();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
    DeactiveShowAvi();
}
