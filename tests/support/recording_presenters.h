#pragma once

#include "host/data/hostcontext.h"
#include "host/data/presenters.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace testsupport {

// Records every error shown, with the widget that had the focus at that moment.
class RecordingErrorPresenter final : public host::ErrorPresenter {
public:
    struct Shown {
        QString text;
        QString focusObjectName;
    };
    void showError(const QString& text) override;
    QList<Shown> shown;
    std::function<void()> onShow;  // runs while the message "shows"
    QStringList texts() const;
};

// Records busy indicators as "show:<kind>:<text>" and "hide".
class RecordingBusyPresenter final : public host::BusyPresenter {
public:
    void show(QWidget* form, int kind, const QString& text) override;
    void hide() override;
    QStringList events;
    QPointer<QWidget> lastForm;
    bool visible = false;
};

// Installs recording presenters into the host context in force for the lifetime of the object.
class PresenterScope {
public:
    PresenterScope() = default;
    PresenterScope(const PresenterScope&) = delete;
    PresenterScope& operator=(const PresenterScope&) = delete;
    RecordingErrorPresenter errors;
    RecordingBusyPresenter busy;

private:
    host::ScopedPresenter<host::ErrorPresenter> m_installErrors{errors};
    host::ScopedPresenter<host::BusyPresenter> m_installBusy{busy};
};

}  // namespace testsupport
