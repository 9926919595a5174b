#pragma once

#include <QString>

class QWidget;

// Shows the busy indicator of `kind` with the text over the form (the active window when null).
void ActiveShowAvi(QWidget* form, int kind, const QString& text);
// Removes it; harmless when none is shown.
void DeactiveShowAvi();
