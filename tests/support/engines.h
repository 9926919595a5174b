#pragma once

// The one table of engines the database tests run on: host, server and end to end. A new engine
// (or a new way to reach one) is one row in engines.cpp.

#include "host/data/dbgeral.h"
#include "sql/engine.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct TestEngine {
    const char* name;  // in test names: "SQLite", "PostgreSQL", "Firebird", "FirebirdEmbedded"
    sql::Engine engine;
    bool embedded;  // reached without a server (Firebird's embedded mode): no application server
};

inline void PrintTo(const TestEngine& engine, std::ostream* out) {
    *out << engine.name;
}

// Every row.
const std::vector<TestEngine>& allEngines();
// The rows an application server can run on.
const std::vector<TestEngine>& serverEngines();
// The row named `name`; fails the test run when there is none.
const TestEngine& engineNamed(const char* name);

// Names parameterized tests after their engine row.
struct EngineName {
    std::string operator()(const ::testing::TestParamInfo<TestEngine>& info) const {
        return info.param.name;
    }
};

// A fresh, empty database on one engine, and how each part of the product reaches it.
struct EngineDatabase {
    QTemporaryDir dir;  // the SQLite file, an embedded Firebird file
    TestEngine engine{};
    DatabaseSettings settings;           // the host's [Database] settings of it
    QString serverAddress;               // pla90100-server's --database; empty when embedded
    std::unique_ptr<dtmDBGeral> module;  // a connection of the test's own

    // The server's arguments over this database, the demo rows added, then `extra`.
    QStringList serverArguments(const QStringList& extra = {}) const;
    // The server's environment: the database password where the engine has one.
    QProcessEnvironment serverEnvironment() const;
    QSqlDatabase& db() { return module->database(); }
};

// Creates an empty database on the engine (a SQLite file exists, empty), with `dialect` forced on
// the module (empty: the driver's) and the tables of `schemaPrefix` (for instance "20-dishes")
// created from db/. Skips the calling test when the engine's test server is not there, or fails
// when databases are required: call it through ASSERT_NO_FATAL_FAILURE and return when the test
// IsSkipped().
void makeDatabase(const TestEngine& engine, const QString& dialect, const QString& schemaPrefix,
                  EngineDatabase& out);

}  // namespace testsupport
