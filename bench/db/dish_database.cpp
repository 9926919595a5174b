/*
 * Builds the SQLite file the dish benchmarks read: an empty file first, then the module on it, the
 * table script, and last the rows, which need that table. A row that fails throws before the
 * commit.
 */
#include "dish_database.h"

#include "sql/dbsetup.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace bench {

namespace {

void fill(QSqlDatabase& db) {
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO PRATO (CDPRATO, NMPRATO, CDFILAUXPRAT) VALUES (?, ?, ?)"));
    for (int i = 0; i < kDishes; ++i) {
        insert.bindValue(0, QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')));
        insert.bindValue(1, QStringLiteral("Prato de teste %1").arg(i));
        // Dish 0 goes to branch 0001, dish 10 to 0011, dish 20 to 0021 and dish 30 to 0001 again;
        // dishes 1 to 9 get P.
        insert.bindValue(2, i % 10 == 0
                                ? QStringLiteral("%1").arg(i % 30 + 1, 4, 10, QLatin1Char('0'))
                                : QStringLiteral("P"));
        if (!insert.exec()) {
            throw std::runtime_error(insert.lastError().text().toStdString());
        }
    }
    db.commit();
}

}  // namespace

void createDishDatabase(DishDatabase& database) {
    DatabaseSettings settings;
    settings.name = database.dir.filePath(QStringLiteral("dishes.sqlite"));
    QFile(settings.name).open(QIODevice::WriteOnly);
    database.module = std::make_unique<dtmDBGeral>(settings);
    sql::apply(database.module->database(), QStringLiteral("20-dishes"), false);
    fill(database.module->database());
}

}  // namespace bench
