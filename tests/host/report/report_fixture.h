#pragma once

// Databases for the report tests. The fixture is small: just the columns the equivalence report
// reads, the equivalence table from db/<engine>/30-equivalences.sql and a few rows. The demo
// database has every table and the demo rows.

#include "host/db/dbgeral.h"

#include <QString>

#include <memory>

namespace reporttest {

// Creates the fixture on a fresh database of the engine ("sqlite", "postgresql" or "firebird");
// `where` is the SQLite file. Returns null when the engine's test server was not started.
std::unique_ptr<dtmDBGeral> createFixture(const QString& engine, const QString& where);

// Creates every table of db/<engine>/ with the demo rows of db/demo/ on a fresh database, as a
// real installation has them. Same arguments and null result as createFixture.
std::unique_ptr<dtmDBGeral> createDemoDatabase(const QString& engine, const QString& where);

QString sourceDir();
QString goldenPath(const QString& name);

}  // namespace reporttest
