#pragma once

#include "pla90100data_export.h"

// The inner dataset of TADOIBQuery: the rows of one open statement, fetched on demand.

#include "host/data/dataset.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>

#include <functional>
#include <vector>

class QSqlError;

// The engine's own text of a failed statement, for the person reading the message.
QString queryErrorText(const QSqlError& error);

class PLA90100DATA_EXPORT TQueryDataSet final : public TDataSet {
    Q_OBJECT
public:
    explicit TQueryDataSet(QObject* parent = nullptr) : TDataSet(parent) {}

    bool isActive() const override { return m_active; }
    int fetchedRowCount() const override { return m_rowCount; }
    bool canFetchMore() const override { return m_active && !m_atEnd; }
    // Reads up to `count` more rows from the cursor. Throws DatabaseError when the engine fails.
    void fetchMore(int count) override;
    // Reads up to `count` more rows from the cursor and hands the values of `fields` (field
    // indexes, in that order) of each to `row` instead of keeping them, so a reader that goes
    // through a long result once holds none of it. The rows fetched before stay. Returns the
    // rows handed over; throws as fetchMore does.
    int takeRows(int count, const QList<int>& fields,
                 const std::function<void(const QString* values)>& row);

    // Takes an executed forward-only statement, leaving the one it held before (finished) in
    // its place. With declared fields, each is matched to the column of the same name (letters
    // compared without regard to case); without, every column becomes a field. Throws
    // DatabaseError when a declared field has no column.
    void attach(QSqlQuery& statement, const QString& owner);
    // Lets go of the rows and of the statement's result, and gives the statement back in
    // exchange for `statement`, so that the caller can run it again.
    void detach(QSqlQuery& statement);
    void keepCurrentRowOnly() override;
    // Fields made from the columns of the last result (no declared fields).
    bool hasResultFields() const { return m_resultFields; }

protected:
    QString cellValue(int row, int column) const override;

private:
    void matchColumns(const QSqlRecord& record, const QString& owner);
    void clearRows();

    QSqlQuery m_query;
    std::vector<int> m_columns;    // result column of each field
    std::vector<QString> m_cells;  // row by row, one per field
    int m_rowCount = 0;
    bool m_active = false;
    bool m_atEnd = true;
    bool m_resultFields = false;
};
