// Branch group and branch selection: the group code, its name, and the branch list stFiliais.

#include "host/data/busy.h"
#include "host/data/clientdataset.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "host/widgets/controls/pesqlista.h"
#include "remote/remotecalls.h"
#include "screen/frmrelpratoequi.h"

namespace {
constexpr int kBusyKind = 6;
constexpr int kGroupCodeWidth = 10;
}  // namespace

void TfrmRelPratoEqui::btpGrupFiliBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    remote::loadGrupFili(*netRelListPraEquiSubsAut, *cdsGrupFili);
}

void TfrmRelPratoEqui::btpGrupFiliAfterPesq(QObject* /*sender*/) {
    // The code first: a different code empties the name box, which the name then fills.
    medCdGrupFili->setText(cdsGrupFili->FieldByName(QStringLiteral("CDGRUPFILI"))->AsString());
    edtNmGrupFili->setText(cdsGrupFili->FieldByName(QStringLiteral("NMGRUPFILI"))->AsString());
}

void TfrmRelPratoEqui::Vd_GrupFili() {
    const QString typed = medCdGrupFili->text();
    if (EmptyString(typed)) {
        return;
    }
    medCdGrupFili->setText(Ajusta(typed, kGroupCodeWidth));
    remote::loadGrupFili(*netRelListPraEquiSubsAut, *cdsGrupFili);
    if (cdsGrupFili->Locate(QStringLiteral("CDGRUPFILI"), medCdGrupFili->text())) {
        edtNmGrupFili->setText(cdsGrupFili->FieldByName(QStringLiteral("NMGRUPFILI"))->AsString());
    } else {
        host::setFocusFromCode(medCdGrupFili);
        MensErro(msgPadrao->Msg(QStringLiteral("GRUPFILI_N_CAD")), true);
    }
}

// Loads the group's branches under the busy indicator, removed again on success and failure.
void TfrmRelPratoEqui::loadBranches() {
    WithShowAvi(frmRelPratoEqui, kBusyKind, msgPadrao->Msg(QStringLiteral("GET_FILI")), [&] {
        remote::loadFilial(*netRelListPraEquiSubsAut, *cdsFilial, medCdGrupFili->text());
    });
}

void TfrmRelPratoEqui::btpFilialClick(QObject* /*sender*/) {
    loadBranches();
    const QString title = msgPadrao->Msg(QStringLiteral("FILIAL")) + QLatin1Char('|') +
                          msgPadrao->Msg(QStringLiteral("FILI_N_CAD"));
    PesquisaLista(dtsFilial__, QStringLiteral("CDFILIAL"), title, false, stFiliais);
}

void TfrmRelPratoEqui::Vd_Filial() {
    if (rbtFilialTodas->isChecked() && EmptyString(stFiliais)) {
        loadBranches();
        TField* code = cdsFilial->FieldByName(QStringLiteral("CDFILIAL"));
        stFiliais.clear();
        for (cdsFilial->First(); !cdsFilial->Eof(); cdsFilial->Next()) {
            stFiliais += code->AsString() + QLatin1Char('_');
        }
    }
    if (EmptyString(stFiliais)) {
        host::setFocusFromCode(rbtFilialLista);
        MensErro(msgPadrao->Msg(QStringLiteral("FILI_N_INF")), true);
    }
}

void TfrmRelPratoEqui::rbtFilialTodasClick(QObject* /*sender*/) {
    btpFilial->setEnabled(false);
    stFiliais.clear();
    stServicos.clear();
}

void TfrmRelPratoEqui::rbtFilialListaClick(QObject* /*sender*/) {
    btpFilial->setEnabled(true);
    stFiliais.clear();
    stServicos.clear();
}

void TfrmRelPratoEqui::medCdGrupFiliChange(QObject* /*sender*/) {
    edtNmGrupFili->setText(QString());
    stFiliais.clear();
    stServicos.clear();
}

void TfrmRelPratoEqui::medCdGrupFiliExit(QObject* /*sender*/) {
    Vd_GrupFili();
}
