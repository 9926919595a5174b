#pragma once

#include <QStringList>

namespace rules {

// The screen's message catalogue, "key|text" in order: every text its own logic shows.
QStringList catalogue();

}  // namespace rules
