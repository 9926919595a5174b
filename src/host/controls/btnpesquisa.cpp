#include "host/controls/btnpesquisa.h"

#include "host/controls/datasetmodel.h"
#include "host/controls/glyphs.h"
#include "host/controls/searchlist.h"
#include "host/core/dataset.h"
#include "host/core/dispatch.h"
#include "host/core/errors.h"
#include "host/core/utilities.h"

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Pesquisar"));
    setIcon(host::glyphIcon(host::Glyph::Lens));  // drawn once for all lookup buttons
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { host::guarded([this] { execute(); }); });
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
        throw HostError(QStringLiteral("%1: no dataset to search.").arg(objectName()));
    }
    if (dataSet->IsEmpty()) {
        MensErro(
            m_emptyError.isEmpty() ? QStringLiteral("Não há registro cadastrado.") : m_emptyError,
            true);
    }
    host::SearchListRequest request;
    request.dataSet = dataSet;
    request.title = m_title;
    request.columns = host::shownColumns(dataSet, true);
    request.parent = this;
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
