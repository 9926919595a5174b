#pragma once

#include "pla90100host_export.h"

#include <QString>

class QWidget;

// Everything that would open a window besides a screen goes through a presenter. The host
// framework installs Qt presenters by default; tests and the batch front end install their own.
// They are installed into the host context (host/core/hostcontext.h).
namespace host {

class PLA90100HOST_EXPORT ErrorPresenter {
public:
    virtual ~ErrorPresenter() = default;
    // An error message for a person; returns when it was acknowledged.
    virtual void showError(const QString& text) = 0;
};

class PLA90100HOST_EXPORT BusyPresenter {
public:
    virtual ~BusyPresenter() = default;
    // Shows a busy indicator of `kind` with the text over `form` (the active window if null).
    virtual void show(QWidget* form, int kind, const QString& text) = 0;
    virtual void hide() = 0;
};

// The presenters of the host context in force.
PLA90100HOST_EXPORT ErrorPresenter& errorPresenter();
PLA90100HOST_EXPORT BusyPresenter& busyPresenter();

}  // namespace host
