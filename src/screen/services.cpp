// Service selection: the services of the chosen branches and the service list stServicos.

#include "host/data/busy.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "host/widgets/controls/pesqlista.h"
#include "remote/remotecalls.h"
#include "screen/frmrelpratoequi.h"

namespace {
constexpr int kBusyKind = 6;
}  // namespace

void TfrmRelPratoEqui::btnPesqServClick(QObject* /*sender*/) {
    Vd_Filial();  // fills the branch list under "Todas"; an empty one ends the lookup here
    // The busy indicator goes before a failure passes on, so the screen stays usable.
    WithShowAvi(frmRelPratoEqui, kBusyKind, msgPadrao->Msg(QStringLiteral("GET_SERVICO")), [&] {
        remote::loadPesqServ(*netRelListPraEquiSubsAut, *cdsPesqServ, stFiliais,
                             medCdGrupFili->text());
    });
    const QString title = msgPadrao->Msg(QStringLiteral("SERVICO")) + QLatin1Char('|') +
                          msgPadrao->Msg(QStringLiteral("Serv_Ncad"));
    PesquisaListaMsg(dtsPesqServ, QStringLiteral("CDFILISERV"), title, false, stServicos);
}

void TfrmRelPratoEqui::Vd_ListaServ(bool required) {
    if (rbtListaServ->isChecked() && required && EmptyString(stServicos)) {
        host::setFocusFromCode(rbtListaServ);
        MensErro(msgPadrao->Msg(QStringLiteral("SERV_N_INF")), true);
    }
}

void TfrmRelPratoEqui::rbtTodosServClick(QObject* /*sender*/) {
    btnPesqServ->setEnabled(false);
    stServicos.clear();
}

void TfrmRelPratoEqui::rbtListaServClick(QObject* /*sender*/) {
    btnPesqServ->setEnabled(true);
    stServicos.clear();
}
