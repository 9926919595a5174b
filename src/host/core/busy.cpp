#include "host/core/busy.h"

#include "host/core/presenters.h"

void ActiveShowAvi(QWidget* form, int kind, const QString& text) {
    host::busyPresenter().show(form, kind, text);
}

void DeactiveShowAvi() {
    host::busyPresenter().hide();
}
