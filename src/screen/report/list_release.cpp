// Selection list release: after every output the list of the last restricted run is deleted on
// the application server, whatever stNrLista holds (empty text included).

#include "remote/remotecalls.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::rpddPadraoQRPAfterPreview(QObject* /*sender*/) {
    remote::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::rpddPadraoQRPAfterPrint(QObject* /*sender*/) {
    remote::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtPreviewClick(QObject* sender) {
    TfrmDadosGerRel::sbtPreviewClick(sender);
    remote::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtPrintClick(QObject* sender) {
    TfrmDadosGerRel::sbtPrintClick(sender);
    remote::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtSalvarComoClick(QObject* sender) {
    TfrmDadosGerRel::sbtSalvarComoClick(sender);
    remote::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}
