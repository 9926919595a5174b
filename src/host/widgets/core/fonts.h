#pragma once

#include "pla90100widgets_export.h"

#include <QFont>

namespace host {

// The toolkit's "MS Sans Serif" at a character height in pixels. Where that font is missing,
// metric-alike sans fonts stand in (narrow enough for layouts measured in it).
PLA90100WIDGETS_EXPORT QFont toolkitFont(int pixelHeight, bool bold);

}  // namespace host
