// Dish range: the first and last main-dish codes, their lookups and the check of a typed code.

#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/edits.h"
#include "screen/frmrelpratoequi.h"

using rules::Field;

void TfrmRelPratoEqui::medPratoIniChange(QObject* /*sender*/) {
    m_model.pratoChanged(Field::PratoIni, medPratoIni->text());
}

void TfrmRelPratoEqui::medPratoFinChange(QObject* /*sender*/) {
    m_model.pratoChanged(Field::PratoFin, medPratoFin->text());
}

void TfrmRelPratoEqui::medPratoIniExit(QObject* sender) {
    // With `required` false an empty box can be left without a message. Vd_Prato uses the edit at
    // once, so the sender has to be the TMaskEdit itself.
    Vd_Prato(false, qobject_cast<TMaskEdit*>(sender));
}

void TfrmRelPratoEqui::medPratoFinExit(QObject* sender) {
    Vd_Prato(false, qobject_cast<TMaskEdit*>(sender));
}

void TfrmRelPratoEqui::btpPratOrigBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    ask([this] { m_model.openDishList(Field::PratoIni); });
}

void TfrmRelPratoEqui::btpPratDestBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    ask([this] { m_model.openDishList(Field::PratoFin); });
}

void TfrmRelPratoEqui::btpPratOrigAfterPesq(QObject* /*sender*/) {
    ask([this] { m_model.takePickedDish(Field::PratoIni); });
}

void TfrmRelPratoEqui::btpPratDestAfterPesq(QObject* /*sender*/) {
    ask([this] { m_model.takePickedDish(Field::PratoFin); });
}

void TfrmRelPratoEqui::Vd_Prato(bool required, TMaskEdit* edit) {
    // The edit's name says which name box the dish's name goes to, letters in any case.
    const QString name = edit->objectName();
    const bool first = name.compare(QStringLiteral("medPratoIni"), Qt::CaseInsensitive) == 0;
    const bool last = name.compare(QStringLiteral("medPratoFin"), Qt::CaseInsensitive) == 0;
    const Field bound = last ? Field::PratoFin : Field::PratoIni;
    ask([this, required, edit, bound, first,
         last] { m_model.Vd_Prato(required, edit->text(), bound, first || last); },
        edit);
}
