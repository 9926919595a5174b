#pragma once

#include "pla90100data_export.h"

#include <QString>

namespace host {

// Installs the translations of the application's language (Brazilian Portuguese): Qt's own
// (standard dialogs and buttons) from Qt's translations folder, then the application's texts
// when a catalogue of that language sits beside them. Safe to call more than once. Returns
// false when Qt's catalogue could not be loaded (the texts then stay as Qt ships them).
PLA90100DATA_EXPORT bool installTranslations();

}  // namespace host
