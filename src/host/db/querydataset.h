#pragma once

#include "pla90100host_export.h"

// The inner dataset of TADOIBQuery: the rows of one open statement, fetched on demand.

#include "host/core/dataset.h"

#include <QSqlQuery>
#include <QStringList>

#include <vector>

class PLA90100HOST_EXPORT TQueryDataSet final : public TDataSet {
    Q_OBJECT
public:
    explicit TQueryDataSet(QObject* parent = nullptr) : TDataSet(parent) {}

    bool isActive() const override { return m_active; }
    int fetchedRowCount() const override { return static_cast<int>(m_rows.size()); }
    bool canFetchMore() const override { return m_active && !m_atEnd; }
    // Reads up to `count` more rows from the cursor. Throws DatabaseError when the engine fails.
    void fetchMore(int count) override;

    // Takes an executed forward-only query. With declared fields, each is matched to the column of
    // the same name (letters compared without regard to case); without, every column becomes a
    // field. Throws DatabaseError when a declared field has no column.
    void attach(QSqlQuery query, const QString& owner);
    void detach();
    void keepCurrentRowOnly() override;
    // Fields made from the columns of the last result (no declared fields).
    bool hasResultFields() const { return m_resultFields; }

protected:
    QString cellValue(int row, int column) const override;

private:
    QSqlQuery m_query;
    std::vector<int> m_columns;  // result column of each field
    std::vector<QStringList> m_rows;
    bool m_active = false;
    bool m_atEnd = true;
    bool m_resultFields = false;
};
