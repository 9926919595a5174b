// Service selection: the services of the chosen branches and the service list stServicos.

#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/pesqlista.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::btnPesqServClick(QObject* /*sender*/) {
    // Makes sure of the branch list first; an empty one ends the lookup there.
    ask([this] { m_model.loadServicos(); });
    PesquisaListaMsg(dtsPesqServ, QStringLiteral("CDFILISERV"), m_model.servicoListTitle(), false,
                     stServicos);
}

void TfrmRelPratoEqui::Vd_ListaServ(bool required) {
    ask([this, required] { m_model.Vd_ListaServ(required); });
}

void TfrmRelPratoEqui::rbtTodosServClick(QObject* /*sender*/) {
    btnPesqServ->setEnabled(false);
    m_model.servTodosChosen(true);
}

void TfrmRelPratoEqui::rbtListaServClick(QObject* /*sender*/) {
    btnPesqServ->setEnabled(true);
    m_model.servTodosChosen(false);
}
