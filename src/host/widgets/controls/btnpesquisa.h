#pragma once

#include "pla90100widgets_export.h"

#include "host/data/dataset.h"

#include <QPointer>
#include <QToolButton>

#include <functional>
#include <vector>

// Code kinds a lookup button searches (the code picture of the kind governs the codes).
enum TPictType { ptNone, ptPrato, ptGrupFili, ptFilial, ptServico };

// A lookup button: opens a search list over DataSource for the control named in Associate.
// It takes no focus and writes nothing into Associate itself: OnAfterPesq does, on the row
// picked, which is then the dataset's current row.
class PLA90100WIDGETS_EXPORT TBtnPesquisa : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE setTitle)
    Q_PROPERTY(QString EmptyError READ EmptyError WRITE setEmptyError)
public:
    explicit TBtnPesquisa(QWidget* parent = nullptr);

    // With OnClick set, a press runs only OnClick.
    std::function<void(QObject*)> OnClick;
    // Before the list opens (fill the dataset here); setting the flag false opens nothing.
    std::function<void(QObject*, bool&)> OnBeforePesq;
    // After the user picked a row.
    std::function<void(QObject*)> OnAfterPesq;

    QWidget* Associate() const { return m_associate; }
    // F2 and Alt+Down in the associated control press the button, as a click does.
    void setAssociate(QWidget* widget);
    TDataSource* DataSource() const { return m_dataSource; }
    void setDataSource(TDataSource* dataSource);
    const QString& Title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    TPictType PictType() const { return m_pictType; }
    void setPictType(TPictType type) { m_pictType = type; }
    const QString& EmptyError() const { return m_emptyError; }
    void setEmptyError(const QString& text) { m_emptyError = text; }

    // What a press does, for code: OnClick alone when set; else OnBeforePesq, then the search
    // list, then OnAfterPesq on the picked row. An empty dataset shows EmptyError and ends the
    // operation (EAbort); a cancelled list changes nothing. Exceptions reach the caller.
    void execute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowOfAssociatedCode(TDataSet& dataSet, const std::vector<int>& columns) const;

    QPointer<QWidget> m_associate;
    QPointer<TDataSource> m_dataSource;
    QString m_title;
    TPictType m_pictType = ptNone;
    QString m_emptyError;
};
