#pragma once

#include "pla90100widgets_export.h"

#include "host/data/presenters.h"
#include "host/widgets/controls/datasetmodel.h"

#include <QSet>
#include <QString>

#include <vector>

class TDataSource;

namespace host {

// The rows of a lookup list with their marks: a mark column first, then the shown fields
// (IDMARCADO, the dataset's own mark field, is the mark column and not shown again).
class PLA90100WIDGETS_EXPORT LookupListModel : public DataSetModel {
    Q_OBJECT
public:
    // `chosen` is the list passed in ("c1_c2_"): rows whose key is an item of it come up marked.
    // Throws HostError when the dataset has no field `keyField`.
    LookupListModel(TDataSet* dataSet, const QString& keyField, const QString& chosen,
                    QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The mark column is named "Marca" for a screen reader (it draws no caption).
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool isMarked(int modelRow) const;
    void setMarked(int modelRow, bool marked);
    void toggle(int modelRow) { setMarked(modelRow, !isMarked(modelRow)); }
    // Marks or unmarks every row shown: with no filter, every row of the dataset (fetching those
    // not fetched); with a filter, every row it shows.
    void markAll(bool marked);

    // The marked rows' key values in row order, each followed by "_"; empty when none is marked.
    QString chosenKeys();

protected:
    void rowsArrived(int first, int last) override;

private:
    // Not virtual: the constructor calls it too.
    void markArrived(int first, int last);

    int m_keyColumn;
    QSet<QString> m_initial;
    std::vector<char> m_marks;  // per dataset row known
};

}  // namespace host

// Shows the rows of the data source's dataset for marking one or more; on OK writes the marked
// rows' `keyField` values into `result` as "c1_c2_" (empty when none), on cancel leaves `result`
// as it was. `title` is the caption, "|", and the text shown when the dataset has no rows. Rows
// whose key is an item of `result` come up marked. `flag` is handed to the presenter unchanged.
PLA90100WIDGETS_EXPORT void PesquisaLista(TDataSource* dataSource, const QString& keyField,
                                          const QString& title, bool flag, QString& result);

// The same list and result as PesquisaLista: nothing the callers rely on tells the two apart.
// Both open on an empty dataset and show the empty-list text inside the list (the service lookup
// relies on this), not as a separate message; the presenter is told which one was called
// (LookupListRequest::message).
PLA90100WIDGETS_EXPORT void PesquisaListaMsg(TDataSource* dataSource, const QString& keyField,
                                             const QString& title, bool flag, QString& result);
