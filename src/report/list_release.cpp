// Selection list release: after every output the list of the last restricted run is deleted on
// the application server, whatever stNrLista holds (empty text included).

#include "appserver/remotecalls.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::rpddPadraoQRPAfterPreview(QObject* /*sender*/) {
    appserver::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::rpddPadraoQRPAfterPrint(QObject* /*sender*/) {
    appserver::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtPreviewClick(QObject* sender) {
    TfrmDadosGerRel::sbtPreviewClick(sender);
    appserver::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtPrintClick(QObject* sender) {
    TfrmDadosGerRel::sbtPrintClick(sender);
    appserver::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}

void TfrmRelPratoEqui::sbtSalvarComoClick(QObject* sender) {
    TfrmDadosGerRel::sbtSalvarComoClick(sender);
    appserver::proDelLista(*netRelListPraEquiSubsAut, stNrLista);
}
