// Selection list release: after every output the list of the last restricted run is deleted on
// the application server, whatever stNrLista holds (empty text included). Printing and saving
// check the choice before the printer or the file is asked for.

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
    checkBeforeAsking();
    TfrmDadosGerRel::sbtPrintClick(sender);
    m_model.releaseList();
}

void TfrmRelPratoEqui::sbtSalvarComoClick(QObject* sender) {
    checkBeforeAsking();
    TfrmDadosGerRel::sbtSalvarComoClick(sender);
    m_model.releaseList();
}
