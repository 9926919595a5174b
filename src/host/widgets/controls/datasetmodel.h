#pragma once

#include "pla90100widgets_export.h"

#include "host/data/dataset.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <vector>

namespace host {

// The text without case and accents, as the filter compares it ("Almoço" is "almoco").
QString foldForFilter(const QString& text);

// The shown fields of a dataset (field indexes, in field order); `skipMark` leaves IDMARCADO out.
PLA90100WIDGETS_EXPORT std::vector<int> shownColumns(const TDataSet* dataSet, bool skipMark);

// A table over some fields of a dataset. Rows are fetched as the view scrolls (canFetchMore /
// fetchMore), so a million rows open at once. A filter text shows only the rows in which a shown
// field contains it, or, for a code field (name starting with "CD"), starts with it or, for
// digits, equals them fitted to the field's size as Ajusta fits them ("4" finds "0000000004");
// case and accents are ignored ("almoco" finds "Almoço"). It searches every row, fetching what was
// not fetched.
class PLA90100WIDGETS_EXPORT DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `leadingColumns` columns of a subclass come before the fields.
    DataSetModel(TDataSet* dataSet, std::vector<int> fieldColumns, QObject* parent = nullptr,
                 int leadingColumns = 0);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

    void setFilterText(const QString& text);
    const QString& filterText() const { return m_filter; }
    bool isFiltered() const { return !m_filter.isEmpty(); }

    // Dataset row of a model row, -1 when out of range; and back (-1 when not shown).
    int dataSetRow(int modelRow) const;
    int modelRow(int dataSetRow) const;
    // Fetches every row of the dataset.
    void fetchAll();

    TDataSet* dataSet() const { return m_dataSet; }
    const std::vector<int>& fieldColumns() const { return m_columns; }
    // Field index of a model column, -1 for a leading column.
    int fieldColumn(int modelColumn) const;

protected:
    // Rows [first, last] of the dataset became known (fetched, or the content was replaced).
    virtual void rowsArrived(int first, int last) {
        Q_UNUSED(first);
        Q_UNUSED(last);
    }
    int knownRows() const { return m_known; }

private:
    void sync();
    void reset();
    bool matches(int dataSetRow) const;
    void rebuildFilter();
    // The code fields among the shown ones, and what the text's digits are fitted to in each.
    void findCodeColumns(const QString& text);
    void addFittedRows();

    QPointer<TDataSet> m_dataSet;
    std::vector<int> m_columns;
    int m_leading;
    int m_known = 0;  // dataset rows the model knows
    QString m_filter;
    QString m_folded;              // the filter without case and accents
    QSet<int> m_codeColumns;       // field indexes matched from the start
    QHash<int, QString> m_fitted;  // code field index → the typed digits fitted to its size
    std::vector<int> m_shown;      // dataset rows shown while filtered
};

}  // namespace host
