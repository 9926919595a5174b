#pragma once

// A small database for the report tests: just the columns the equivalence report reads, the
// equivalence table from db/<engine>/30-equivalences.sql and a few rows.

#include "host/db/dbgeral.h"

#include <QString>

#include <memory>

namespace reporttest {

// Creates the fixture on a fresh database of the engine ("sqlite", "postgresql" or "firebird");
// `where` is the SQLite file. Returns null when the engine's test server was not started.
std::unique_ptr<dtmDBGeral> createFixture(const QString& engine, const QString& where);

QString sourceDir();
QString goldenPath(const QString& name);

}  // namespace reporttest
