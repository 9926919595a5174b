#pragma once

#include "pla90100host_export.h"

#include <QString>

class QWidget;

// True when the value holds nothing the user typed: empty, or blanks and control characters only.
PLA90100HOST_EXPORT bool EmptyString(const QString& text);

// The text fitted to `width` characters: surrounding blanks removed; a code of digits only is
// padded on the left with zeros up to the width. Other text, or text already that long, is
// returned trimmed and never cut.
PLA90100HOST_EXPORT QString Ajusta(const QString& text, int width);

// `count` copies of the text; empty for a count of 0 or less.
PLA90100HOST_EXPORT QString Replicate(const QString& text, int count);

// Shows the text as an error through the error presenter; with `abort` true throws EAbort after.
PLA90100HOST_EXPORT void MensErro(const QString& text, bool abort);

// Enables or disables every control inside the container (not the container itself). A control
// whose property kKeepDisabledProperty is true (a display-only name box) is never enabled by it.
PLA90100HOST_EXPORT void SetChildEnabled(QWidget* container, bool enabled);
inline constexpr const char* kKeepDisabledProperty = "keepDisabled";
