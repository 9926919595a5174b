#pragma once

#include <QString>

#include <functional>

class QWidget;

// Shows the busy indicator of `kind` with the text over the form (the active window when null);
// nothing while a message waits.
void ActiveShowAvi(QWidget* form, int kind, const QString& text);
// Removes it; harmless when none is shown.
void DeactiveShowAvi();

namespace host {
// Shows a message for a person through the error presenter. Any busy indicator is taken down
// first and none shows until the message was acknowledged: nothing ever covers a message.
void showMessage(const QString& text);
// True while a message waits for the person.
bool messageWaiting();
}  // namespace host

// Runs `work` under the busy indicator, removed again before a failure passes on.
void WithShowAvi(QWidget* form, int kind, const QString& text, const std::function<void()>& work);
