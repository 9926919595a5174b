#include "host/widgets/controls/btnpesquisa.h"

#include "host/data/dataset.h"
#include "host/data/dispatch.h"
#include "host/data/errors.h"
#include "host/data/presenters.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/datasetmodel.h"
#include "host/widgets/controls/glyphs.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QCoreApplication::translate("host", "Pesquisar"));
    setIcon(host::glyphIcon(host::Glyph::Lens));  // drawn once for all lookup buttons
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { host::guarded([this] { execute(); }); });
}

void TBtnPesquisa::setAssociate(QWidget* widget) {
    if (m_associate) {
        m_associate->removeEventFilter(this);
    }
    m_associate = widget;
    if (widget != nullptr) {
        widget->installEventFilter(this);
    }
}

bool TBtnPesquisa::eventFilter(QObject* watched, QEvent* event) {
    // The button takes no focus, so the keyboard reaches it through the control it serves.
    if (watched == m_associate && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool f2 = key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier;
        const bool altDown = key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier;
        if (f2 || altDown) {
            if (isEnabled() && isVisibleTo(window())) {
                click();
            }
            return true;
        }
    }
    return QToolButton::eventFilter(watched, event);
}

int TBtnPesquisa::rowOfAssociatedCode(TDataSet& dataSet, const std::vector<int>& columns) const {
    // The list opens on the code already in the edit. A list fetched on demand is searched in
    // its first rows only, so that opening it stays cheap.
    constexpr int kSearched = 2000;
    const auto* edit = qobject_cast<const QLineEdit*>(m_associate.data());
    const QString code = edit != nullptr ? edit->text().trimmed() : QString();
    if (code.isEmpty() || columns.empty()) {
        return -1;
    }
    for (int row = 0;; ++row) {
        if (row >= dataSet.fetchedRowCount()) {
            if (row >= kSearched || !dataSet.canFetchMore()) {
                return -1;
            }
            dataSet.fetchMore(256);
            if (row >= dataSet.fetchedRowCount()) {
                return -1;
            }
        }
        if (dataSet.cell(row, columns.front()).trimmed() == code) {
            return row;
        }
    }
}

void TBtnPesquisa::setDataSource(TDataSource* dataSource) {
    m_dataSource = dataSource;
}

void TBtnPesquisa::execute() {
    if (OnClick) {
        OnClick(this);
        return;
    }
    bool open = true;
    if (OnBeforePesq) {
        OnBeforePesq(this, open);
    }
    if (!open) {
        return;
    }
    TDataSet* dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (dataSet == nullptr) {
        throw HostError(
            QCoreApplication::translate("host", "%1: nenhum conjunto de dados para pesquisar.")
                .arg(objectName()));
    }
    if (dataSet->IsEmpty()) {
        MensErro(m_emptyError.isEmpty()
                     ? QCoreApplication::translate("host", "Não há registro cadastrado.")
                     : m_emptyError,
                 true);
    }
    host::SearchListRequest request;
    request.dataSet = dataSet;
    request.title = m_title;
    request.columns = host::shownColumns(dataSet, true);
    request.parent = this;
    request.currentRow = rowOfAssociatedCode(*dataSet, request.columns);
    const int row = host::searchListPresenter().pick(request);
    // The list is closed: a statement it left partly read is let go, so the screen's next
    // statement does not first read the rest of it; the picked row stays for the handler.
    if (row < 0) {
        dataSet->keepCurrentRowOnly();
        return;
    }
    dataSet->setRecNo(row);
    dataSet->keepCurrentRowOnly();
    if (OnAfterPesq) {
        OnAfterPesq(this);
    }
}
