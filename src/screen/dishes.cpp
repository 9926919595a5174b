// Dish range: the first and last main-dish codes, their lookups and the check of a typed code.

#include "host/data/adoibquery.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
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

// Points the shared data source at the list query and reads it afresh.
void TfrmRelPratoEqui::openDishList(const QString& branches) {
    if (rbtFilialTodas->isChecked()) {
        dtsPesqPrato->setDataSet(qryPesqPratoTodos->Query());
        qryPesqPratoTodos->Close();
        qryPesqPratoTodos->Open();
    } else {
        dtsPesqPrato->setDataSet(qryPesqPrato->Query());
        qryPesqPrato->Close();
        qryPesqPrato->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(branches);
        qryPesqPrato->Open();
    }
}

void TfrmRelPratoEqui::takePickedDish(TMaskEdit* code, TEdit* name) {
    TDataSet* picked = dtsPesqPrato->DataSet();
    // The code first: writing it clears the name box, which the name then fills.
    code->setText(picked->FieldByName(QStringLiteral("CDPRATO"))->AsString());
    name->setText(picked->FieldByName(QStringLiteral("NMPRATO"))->AsString());
}

void TfrmRelPratoEqui::btpPratOrigBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    openDishList(stFiliais);
}

void TfrmRelPratoEqui::btpPratDestBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
    openDishList(FiliProc());
}

void TfrmRelPratoEqui::btpPratOrigAfterPesq(QObject* /*sender*/) {
    takePickedDish(medPratoIni, edtNmPratoIni);
}

void TfrmRelPratoEqui::btpPratDestAfterPesq(QObject* /*sender*/) {
    takePickedDish(medPratoFin, edtNmPratoFin);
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
