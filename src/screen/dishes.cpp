// Dish range: the first and last main-dish codes, their lookups and the check of a typed code.

#include "host/controls/btnpesquisa.h"
#include "host/controls/checks.h"
#include "host/controls/edits.h"
#include "host/core/dataset.h"
#include "host/core/env.h"
#include "host/core/utilities.h"
#include "host/db/adoibquery.h"
#include "screen/frmrelpratoequi.h"

void TfrmRelPratoEqui::medPratoIniChange(QObject* /*sender*/) {
    edtNmPratoIni->setText(QString());
}

void TfrmRelPratoEqui::medPratoFinChange(QObject* /*sender*/) {
    edtNmPratoFin->setText(QString());
}

void TfrmRelPratoEqui::medPratoIniExit(QObject* sender) {
    Vd_Prato(false, qobject_cast<TMaskEdit*>(sender));
}

void TfrmRelPratoEqui::medPratoFinExit(QObject* sender) {
    Vd_Prato(false, qobject_cast<TMaskEdit*>(sender));
}

namespace {
// Points the shared data source at the list query and reads it afresh.
void openDishList(TfrmRelPratoEqui& s, const QString& branches) {
    if (s.rbtFilialTodas->isChecked()) {
        s.dtsPesqPrato->setDataSet(s.qryPesqPratoTodos->Query());
        s.qryPesqPratoTodos->Close();
        s.qryPesqPratoTodos->Open();
    } else {
        s.dtsPesqPrato->setDataSet(s.qryPesqPrato->Query());
        s.qryPesqPrato->Close();
        s.qryPesqPrato->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(branches);
        s.qryPesqPrato->Open();
    }
}

void takePickedDish(TfrmRelPratoEqui& s, TMaskEdit* code, TEdit* name) {
    TDataSet* picked = s.dtsPesqPrato->DataSet();
    // The code first: writing it clears the name box, which the name then fills.
    code->setText(picked->FieldByName(QStringLiteral("CDPRATO"))->AsString());
    name->setText(picked->FieldByName(QStringLiteral("NMPRATO"))->AsString());
}
}  // namespace

void TfrmRelPratoEqui::btpPratOrigBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    openDishList(*this, stFiliais);
}

void TfrmRelPratoEqui::btpPratDestBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    openDishList(*this, FiliProc());
}

void TfrmRelPratoEqui::btpPratOrigAfterPesq(QObject* /*sender*/) {
    takePickedDish(*this, medPratoIni, edtNmPratoIni);
}

void TfrmRelPratoEqui::btpPratDestAfterPesq(QObject* /*sender*/) {
    takePickedDish(*this, medPratoFin, edtNmPratoFin);
}

void TfrmRelPratoEqui::Vd_Prato(bool required, TMaskEdit* edit) {
    try {
        const QString code = edit->text();
        if (EmptyString(code)) {
            if (required) {
                MensErro(msgPadrao->Msg(QStringLiteral("PRATO_INF")), true);
            }
            return;
        }
        qryPrato->Close();
        qryPrato->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(stFiliais);
        qryPrato->ParamByName(QStringLiteral("P_CDPRATO"))->setAsString(code);
        qryPrato->ParamByName(QStringLiteral("P_TODOS"))->Clear();
        qryPrato->Open();
        if (qryPrato->IsEmpty()) {
            MensErro(msgPadrao->Msg(QStringLiteral("PRATO_N_CAD")), true);
        }
        const QString name = edit->objectName();
        if (name.compare(QStringLiteral("medPratoIni"), Qt::CaseInsensitive) == 0) {
            edtNmPratoIni->setText(qryPratoNMPRATO->AsString());
        }
        if (name.compare(QStringLiteral("medPratoFin"), Qt::CaseInsensitive) == 0) {
            edtNmPratoFin->setText(qryPratoNMPRATO->AsString());
        }
    } catch (...) {
        if (edit->isEnabled()) {
            edit->setFocus();
        }
        throw;
    }
}
