#pragma once

// The application-wide screen cursor, by the toolkit's numbers.
namespace host {

inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;

// Sets the cursor for the whole application; crDefault removes any override.
void setScreenCursor(int cursor);
int screenCursor();

}  // namespace host
