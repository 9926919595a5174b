#pragma once

// Databases for the report tests. The fixture is small: just the columns the equivalence report
// reads, the equivalence table from db/<engine>/30-equivalences.sql and a few rows. The demo
// database has every table and the demo rows.

#include "host/data/dbgeral.h"
#include "host/report/reportdefinition.h"
#include "host/report/reportlayout.h"
#include "support/engines.h"

#include <QString>

#include <memory>

namespace reporttest {

// Creates the fixture on a fresh database of the engine row. Skips the calling test (or fails it,
// when databases are required) where the engine's test server is not there: call it through
// ASSERT_NO_FATAL_FAILURE and return when the test IsSkipped().
void createFixture(const testsupport::TestEngine& engine, testsupport::EngineDatabase& out);

// Creates every table of db/<engine>/ with the demo rows of db/demo/ on a fresh database, as a
// real installation has them. Called as createFixture.
void createDemoDatabase(const testsupport::TestEngine& engine, testsupport::EngineDatabase& out);

QString sourceDir();

// The shipped equivalence report's definition.
TReportDefinition equivalenceReport();
// Main dishes whose groups have 1 to 23 equivalents; every seventh name is long enough to wrap
// in its column, so rows differ in height and groups fall across page feet in every position.
report::ReportData wrappingFixture(const TReportDefinition& definition, int groups);
QString goldenPath(const QString& name);

}  // namespace reporttest
