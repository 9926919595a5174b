#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace sql {

// Where db/ and reports/ are: $PLA90100_DATA_DIR, else <executable>/../share/pla90100 when it
// exists, else the source tree the program was built from.
QString dataDirectory();

// Splits a script into statements. A statement ends with a ";" at the end of a line; the lines
// between "-- block" and "-- end block" form one statement (a procedure body with its own ";").
// Lines that hold only a "--" comment outside a block are dropped.
QStringList splitStatements(const QString& script);

// Runs every "*.sql" file of `folder` in name order, each file in one transaction.
// Throws std::runtime_error naming the file, the statement and the engine's error.
void runScripts(QSqlDatabase& db, const QString& folder);

// Runs the scripts of db/<engine>/ whose names start with `prefix` (for instance "10-branches"),
// then, with `withDemoRows`, those of db/demo/ with the same prefix.
void apply(QSqlDatabase& db, const QString& prefix, bool withDemoRows);

// Runs the scripts of db/demo/ whose names start with `prefix`: the demo rows alone.
void applyDemoRows(QSqlDatabase& db, const QString& prefix);

}  // namespace sql
