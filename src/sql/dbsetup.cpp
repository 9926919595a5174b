/*
 * Finds the data directory and applies the SQL scripts below it to a database. The entry points
 * differ only in the folder and name prefix they hand to runMatching, which reads the matching
 * files in name order, splits each into statements and executes these one by one. Each file has
 * its own transaction, so a failure undoes the failing file but leaves the files before it
 * committed. Script failures leave as std::runtime_error.
 */
#include "sql/dbsetup.h"

#include "sql/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace sql {

QString dataDirectory() {
    QString fromVariable = qEnvironmentVariable("PLA90100_DATA_DIR");
    if (!fromVariable.isEmpty()) {
        return fromVariable;
    }
    // applicationDirPath() needs an application object; without one the search falls through to
    // the source directory.
    if (QCoreApplication::instance() != nullptr) {
        const QString installed = QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("../share/pla90100"));
        if (QDir(installed).exists(QStringLiteral("db"))) {
            return QDir(installed).canonicalPath();
        }
    }
    return QStringLiteral(PLA90100_SOURCE_DATA_DIR);
}

QStringList splitStatements(const QString& script) {
    QStringList statements;
    QString current;
    bool inBlock = false;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line == QStringLiteral("-- block")) {
            inBlock = true;
            continue;
        }
        if (line == QStringLiteral("-- end block")) {
            inBlock = false;
            QString statement = current.trimmed();
            if (statement.endsWith(QLatin1Char(';'))) {
                statement.chop(1);  // the block's closing ";" ends the statement, not its body
            }
            if (!statement.isEmpty()) {
                statements.append(statement);
            }
            current.clear();
            continue;
        }
        // Inside a block, blank lines and comments stay part of the statement.
        if (!inBlock && (line.isEmpty() || line.startsWith(QStringLiteral("--")))) {
            continue;
        }
        current += rawLine + QLatin1Char('\n');
        // Only a ";" that ends the trimmed line counts: "A; -- note" does not close the statement,
        // and the next line is joined to it.
        if (!inBlock && line.endsWith(QLatin1Char(';'))) {
            QString statement = current.trimmed();
            statement.chop(1);
            statements.append(statement.trimmed());
            current.clear();
        }
    }
    // A last statement without a closing ";" is still returned.
    if (!current.trimmed().isEmpty()) {
        statements.append(current.trimmed());
    }
    return statements;
}

namespace {
void runMatching(QSqlDatabase& db, const QString& folder, const QString& prefix) {
    const QDir dir(folder);
    // The order is by text, so 10-x.sql runs before 9-x.sql. A folder that is missing or has no
    // match runs nothing and raises no error.
    for (const QString& name :
         dir.entryList({prefix + QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(("cannot read " + file.fileName()).toStdString());
        }
        const QStringList statements = splitStatements(QString::fromUtf8(file.readAll()));
        if (!db.transaction()) {
            throw std::runtime_error(
                (file.fileName() + ": cannot start a transaction: " + reasonOf(db.lastError()))
                    .toStdString());
        }
        // Covers every exit by exception from here on, a failed commit included; it is dismissed
        // only once the commit has succeeded.
        auto rollback = qScopeGuard([&db] { db.rollback(); });
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(statement)) {
                throw std::runtime_error((file.fileName() + ": " + reasonOf(query.lastError()) +
                                          "\n" + statement.left(400))
                                             .toStdString());
            }
        }
        if (!db.commit()) {
            throw std::runtime_error(
                (file.fileName() + ": cannot commit: " + reasonOf(db.lastError())).toStdString());
        }
        rollback.dismiss();
    }
}
}  // namespace

void runScripts(QSqlDatabase& db, const QString& folder) {
    runMatching(db, folder, QString());
}

void applyDemoRows(QSqlDatabase& db, const QString& prefix) {
    runMatching(db, QDir(dataDirectory()).filePath(QStringLiteral("db/demo")), prefix);
}

// The engine's scripts are committed before the demo rows start, so a failure in the demo rows
// leaves them in place.
void apply(QSqlDatabase& db, const QString& prefix, bool withDemoRows) {
    runMatching(
        db,
        QDir(dataDirectory()).filePath(QStringLiteral("db/") + QLatin1String(traitsOf(db).folder)),
        prefix);
    if (withDemoRows) {
        applyDemoRows(db, prefix);
    }
}

}  // namespace sql
