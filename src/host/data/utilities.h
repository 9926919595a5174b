#pragma once

#include "pla90100data_export.h"

#include <QString>

// True when the value holds nothing the user typed: empty, or blanks and control characters only.
PLA90100DATA_EXPORT bool EmptyString(const QString& text);

// The text fitted to `width` characters: surrounding blanks removed; a code of digits only is
// padded on the left with zeros up to the width. Other text, or text already that long, is
// returned trimmed and never cut.
PLA90100DATA_EXPORT QString Ajusta(const QString& text, int width);

// `count` copies of the text; empty for a count of 0 or less.
PLA90100DATA_EXPORT QString Replicate(const QString& text, int count);

// Shows the text as an error through the error presenter; with `abort` true throws EAbort after.
PLA90100DATA_EXPORT void MensErro(const QString& text, bool abort);
