#pragma once

#include "pla90100data_export.h"

#include <QString>

#include <functional>

class QWidget;

// Shows the busy indicator of `kind` with the text over the form (the active window when null);
// nothing while a message waits.
PLA90100DATA_EXPORT void ActiveShowAvi(QWidget* form, int kind, const QString& text);
// Removes it; harmless when none is shown.
PLA90100DATA_EXPORT void DeactiveShowAvi();

namespace host {
// Shows a message for a person through the error presenter. Any busy indicator is taken down
// first and none shows until the message was acknowledged: nothing ever covers a message.
PLA90100DATA_EXPORT void showMessage(const QString& text);
// True while a message waits for the person.
PLA90100DATA_EXPORT bool messageWaiting();
}  // namespace host

// Runs `work` under the busy indicator, removed again before a failure passes on.
PLA90100DATA_EXPORT void WithShowAvi(QWidget* form, int kind, const QString& text,
                                     const std::function<void()>& work);
