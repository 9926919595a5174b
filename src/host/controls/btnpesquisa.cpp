#include "host/controls/btnpesquisa.h"

#include "host/controls/datasetmodel.h"
#include "host/controls/searchlist.h"
#include "host/core/dataset.h"
#include "host/core/dispatch.h"
#include "host/core/errors.h"
#include "host/core/utilities.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {

// A magnifying glass in `colour`, drawn into a 16 x 16 cell starting at x = `left`.
void drawLens(QPainter& painter, int left, const QColor& colour) {
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(left + 2.0, 2.0, 8.0, 8.0));
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(left + 10.0, 10.0), QPointF(left + 14.0, 14.0));
}

}  // namespace

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QCoreApplication::translate("host", "Pesquisar"));
    const QPixmap both = glyph();
    QIcon icon;
    icon.addPixmap(both.copy(0, 0, 16, 16), QIcon::Normal);
    icon.addPixmap(both.copy(16, 0, 16, 16), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { host::guarded([this] { execute(); }); });
}

QPixmap TBtnPesquisa::glyph() {
    QPixmap pixmap(32, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawLens(painter, 0, QColor(0, 0, 128));
    drawLens(painter, 16, QColor(128, 128, 128));
    return pixmap;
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
