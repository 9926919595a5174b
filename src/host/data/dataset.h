#pragma once

#include "pla90100data_export.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <vector>

class TDataSet;

// The description of one text field of a dataset.
struct PLA90100DATA_EXPORT TFieldDef {
    QString name;
    int size = 0;
    bool fixedChar = false;
    bool visible = true;
    QString displayLabel;  // empty: the field name is shown
    int displayWidth = 0;  // characters; 0: the size
    QString editMask;
};

// A text field of a dataset; reads its value on the dataset's current row.
class PLA90100DATA_EXPORT TField : public QObject {
    Q_OBJECT
public:
    TField(TFieldDef def, TDataSet* dataSet);

    const QString& fieldName() const { return m_def.name; }
    int size() const { return m_def.size; }
    bool fixedChar() const { return m_def.fixedChar; }
    bool visible() const { return m_def.visible; }
    QString displayLabel() const;
    int displayWidth() const;
    const QString& editMask() const { return m_def.editMask; }
    void setEditMask(const QString& mask) { m_def.editMask = mask; }
    void setDisplayLabel(const QString& label) { m_def.displayLabel = label; }
    void setVisible(bool visible) { m_def.visible = visible; }
    const TFieldDef& definition() const { return m_def; }

    // Position among the dataset's fields.
    int index() const;
    TDataSet* dataSet() const;
    // The value on the current row; empty text when the dataset has no current row.
    QString AsString() const;

private:
    TFieldDef m_def;
};

// Rows of text fields with a current row. Rows may be fetched on demand: fetchedRowCount() grows
// as fetchMore() is called, so a view over a million rows opens at once.
class PLA90100DATA_EXPORT TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    // Declared fields, in order; the dataset's columns follow this order.
    TField* addField(const TFieldDef& def, const QString& objectName = {});
    const std::vector<TField*>& fields() const { return m_fields; }
    TField* FindField(const QString& name) const;
    // Throws HostError naming the dataset when there is no such field.
    TField* FieldByName(const QString& name) const;
    int fieldIndex(const QString& name) const;

    // Rows a list shows at once: what a view or a move to a row reads ahead, no more.
    static constexpr int kScreenful = 16;

    virtual bool isActive() const { return true; }
    virtual int fetchedRowCount() const = 0;
    virtual bool canFetchMore() const { return false; }
    virtual void fetchMore(int /*count*/) {}
    void fetchAll();
    // The list over the rows is done with (picked from or closed): a dataset reading on demand
    // stops, releasing its statement and the rows it read, and keeps the current row alone as
    // row 0 so that the fields still read the pick. Rows held in memory stay as they are.
    virtual void keepCurrentRowOnly() {}
    // The text of a fetched row's field.
    QString cell(int row, int column) const;

    // Every row (fetches whatever has not been fetched).
    int RecordCount();
    bool IsEmpty();

    // Current row, -1 when there is none.
    int recNo() const { return m_current; }
    void setRecNo(int row);
    void First();
    void Next();
    bool Eof();
    // Makes the first row whose field equals the value (whole value, case-sensitive) current.
    bool Locate(const QString& fieldName, const QString& value);

Q_SIGNALS:
    // The whole content was replaced.
    void contentReset();
    // Rows [first, last] were appended by fetching.
    void rowsFetched(int first, int last);
    void currentRowChanged(int row);

protected:
    virtual QString cellValue(int row, int column) const = 0;
    // Subclasses call these around replacing their rows; the current row goes to the first one.
    void beginContentReset();
    void endContentReset();
    void notifyRowsFetched(int first, int last);
    // Deletes every field (a query whose fields follow the columns of each result).
    void removeFields();

private:
    std::vector<TField*> m_fields;  // owned as QObject children
    int m_current = -1;
    bool m_eof = true;
};

// A dataset holding its rows in memory.
class PLA90100DATA_EXPORT TMemDataSet : public TDataSet {
    Q_OBJECT
public:
    using TDataSet::TDataSet;

    // Replaces every row; each row has one value per declared field, in field order.
    void setRows(QList<QStringList> rows);
    void clearRows() { setRows({}); }
    int fetchedRowCount() const override { return static_cast<int>(m_rows.size()); }

protected:
    QString cellValue(int row, int column) const override;

private:
    QList<QStringList> m_rows;
};

// Points a lookup or search list at a dataset.
class PLA90100DATA_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr) : QObject(parent) {}
    TDataSet* DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet* dataSet);

Q_SIGNALS:
    void dataSetChanged(TDataSet* dataSet);

private:
    TDataSet* m_dataSet = nullptr;
};
