#pragma once

#include "pla90100widgets_export.h"

// The application-wide screen cursor, by the toolkit's numbers.
namespace host {

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;

// Sets the cursor for the whole application; crDefault removes any override.
PLA90100WIDGETS_EXPORT void setScreenCursor(int cursor);
PLA90100WIDGETS_EXPORT int screenCursor();

}  // namespace host
