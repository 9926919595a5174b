#pragma once

#include "pla90100widgets_export.h"

#include "host/data/presenters.h"

#include <QString>
#include <QStringList>

namespace host {

// The save dialog's four types, PDF first, and the ending a name gets from the type chosen
// (a name that has an ending keeps it).
PLA90100WIDGETS_EXPORT QStringList saveFilters();
PLA90100WIDGETS_EXPORT QString suffixOf(const QString& filter);
PLA90100WIDGETS_EXPORT QString withEnding(const QString& path, const QString& filter);

}  // namespace host
