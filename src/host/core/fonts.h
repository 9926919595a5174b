#pragma once

#include <QFont>

namespace host {

// The toolkit's "MS Sans Serif" at a character height in pixels. Where that font is missing,
// metric-alike sans fonts stand in (narrow enough for layouts measured in it).
QFont toolkitFont(int pixelHeight, bool bold);

}  // namespace host
