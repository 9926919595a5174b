#pragma once

#include "pla90100widgets_export.h"

#include <QIcon>

namespace host {

// The host's button pictures. They are drawn by code when a button is first painted, once per
// picture, state and size for the whole process: no image files, no image format plugins and
// no icon theme are looked up for them.
enum class Glyph {
    Lens,     // lookup buttons: a magnifying glass
    Preview,  // a page under a magnifying glass
    Print,    // a tick
    Save,     // a diskette
};

PLA90100WIDGETS_EXPORT QIcon glyphIcon(Glyph glyph);

}  // namespace host
