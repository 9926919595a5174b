#include "host/core/busy.h"

#include "host/core/presenters.h"

void ActiveShowAvi(QWidget* form, int kind, const QString& text) {
    host::busyPresenter().show(form, kind, text);
}

void DeactiveShowAvi() {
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
