#pragma once

#include "pla90100host_export.h"

#include <QString>

#include <functional>

class QWidget;

// Shows the busy indicator of `kind` with the text over the form (the active window when null).
PLA90100HOST_EXPORT void ActiveShowAvi(QWidget* form, int kind, const QString& text);
// Removes it; harmless when none is shown.
PLA90100HOST_EXPORT void DeactiveShowAvi();

// Runs `work` under the busy indicator, removed again before a failure passes on.
PLA90100HOST_EXPORT void WithShowAvi(QWidget* form, int kind, const QString& text,
                                     const std::function<void()>& work);
