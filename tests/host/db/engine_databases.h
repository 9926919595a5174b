#pragma once

// The engines the database tests run on, and a fresh dish database on each.

#include "host/db/dbgeral.h"

#include <QTemporaryDir>

#include <memory>

namespace dbtest {

enum class Engine { SQLite, PostgreSQL, Firebird, FirebirdEmbedded };

const char* engineName(Engine engine);

struct EngineDatabase {
    QTemporaryDir dir;  // holds the SQLite file
    std::unique_ptr<dtmDBGeral> module;
};

// Creates an empty database on the engine, with `dialect` forced (empty: the driver's) and the
// tables of `schemaPrefix` (for instance "20-dishes") created from db/. Skips the calling test
// when the engine's test server is not there, or fails when databases are required: call it
// through ASSERT_NO_FATAL_FAILURE and return when the test IsSkipped().
void makeDatabase(Engine engine, const QString& dialect, const QString& schemaPrefix,
                  EngineDatabase& out);

}  // namespace dbtest
