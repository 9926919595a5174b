#pragma once

#include "pla90100widgets_export.h"

class QWidget;

// Enables or disables every control inside the container (not the container itself). A control
// whose property kKeepDisabledProperty is true (a display-only name box) is never enabled by it.
PLA90100WIDGETS_EXPORT void SetChildEnabled(QWidget* container, bool enabled);
inline constexpr const char* kKeepDisabledProperty = "keepDisabled";
