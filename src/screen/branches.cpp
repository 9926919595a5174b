// Branch group and branch selection: the group code, its name, and the branch list stFiliais.

#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "host/widgets/controls/pesqlista.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::btpGrupFiliBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    ask([this] { m_model.loadGrupFili(); });
}

void TfrmRelPratoEqui::btpGrupFiliAfterPesq(QObject* /*sender*/) {
    ask([this] { m_model.takePickedGroup(); });
}

void TfrmRelPratoEqui::Vd_GrupFili() {
    ask([this] { m_model.Vd_GrupFili(); });
}

void TfrmRelPratoEqui::btpFilialClick(QObject* /*sender*/) {
    ask([this] { m_model.loadFilial(); });
    // stFiliais is a reference into the model's state, so the list passed here is the same text
    // that assemble() sends as the branch argument when branches are chosen by list. The load
    // comes first because the lookup shows the rows behind dtsFilial__.
    PesquisaLista(dtsFilial__, QStringLiteral("CDFILIAL"), m_model.filialListTitle(), false,
                  stFiliais);
}

void TfrmRelPratoEqui::Vd_Filial() {
    ask([this] { m_model.Vd_Filial(); });
}

void TfrmRelPratoEqui::rbtFilialTodasClick(QObject* /*sender*/) {
    btpFilial->setEnabled(false);
    m_model.filialTodasChosen(true);
}

void TfrmRelPratoEqui::rbtFilialListaClick(QObject* /*sender*/) {
    btpFilial->setEnabled(true);
    m_model.filialTodasChosen(false);
}

void TfrmRelPratoEqui::medCdGrupFiliChange(QObject* /*sender*/) {
    // The code goes to the model as typed, on every change; Vd_GrupFili runs when the focus leaves
    // the field, so a half-typed code is not checked.
    m_model.grupFiliChanged(medCdGrupFili->text());
}

void TfrmRelPratoEqui::medCdGrupFiliExit(QObject* /*sender*/) {
    Vd_GrupFili();
}
