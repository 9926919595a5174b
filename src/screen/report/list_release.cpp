// Selection list release: after every output the list of the last restricted run is deleted on
// the application server, whatever stNrLista holds (empty text included).

#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::rpddPadraoQRPAfterPreview(QObject* /*sender*/) {
    m_model.releaseList();
}

void TfrmRelPratoEqui::rpddPadraoQRPAfterPrint(QObject* /*sender*/) {
    m_model.releaseList();
}

void TfrmRelPratoEqui::sbtPreviewClick(QObject* sender) {
    TfrmDadosGerRel::sbtPreviewClick(sender);
    m_model.releaseList();
}

void TfrmRelPratoEqui::sbtPrintClick(QObject* sender) {
    TfrmDadosGerRel::sbtPrintClick(sender);
    m_model.releaseList();
}

void TfrmRelPratoEqui::sbtSalvarComoClick(QObject* sender) {
    TfrmDadosGerRel::sbtSalvarComoClick(sender);
    m_model.releaseList();
}
