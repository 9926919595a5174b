#pragma once

// The database both dish benchmarks run on: 1,000,000 dishes in a SQLite file of a temporary
// folder, one in ten owned by a branch (codes 0001 to 0030), the others by every branch ("P").

#include "host/data/dbgeral.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bench {

inline constexpr int kDishes = 1000000;
// The branch list the lookup and the check are run with.
inline const QString kBranches = QStringLiteral("00010023");

struct DishDatabase {
    QTemporaryDir dir;
    std::unique_ptr<dtmDBGeral> module;
};

// Creates the file, the dish table and its rows. Throws std::runtime_error when a row cannot be
// written.
void createDishDatabase(DishDatabase& database);

}  // namespace bench
