// Report parameter assembly: every choice validated again, the selection list created on the
// application server, and the report's named parameters filled.

#include "host/controls/checks.h"
#include "host/controls/edits.h"
#include "host/core/env.h"
#include "host/core/utilities.h"
#include "remote/remotecalls.h"
#include "screen/frmrelpratoequi.h"

namespace {

// Without leading and trailing blanks and control characters.
QString trimmedCode(const QString& text) {
    auto blank = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    return text.mid(first, last - first);
}

void setIfDeclared(TReportParams& params, const QString& name, const QString& value) {
    if (ExistParam(params, name)) {
        params.setValue(name, value);
    }
}

}  // namespace

void TfrmRelPratoEqui::rpddPadraoBeforeGetQueryParams(TReportParams& params, bool& /*flag*/) {
    Verifica_IdEquiPrato();
    Vd_GrupFili();
    Vd_Filial();
    Vd_ListaServ(true);
    Vd_Prato(true, medPratoIni);
    Vd_Prato(true, medPratoFin);

    QString branchArg;
    if (ModuFili()) {
        branchArg = QLatin1Char('_') + FiliProc() + QLatin1Char('_');
    } else if (rbtFilialTodas->isChecked()) {
        branchArg = QStringLiteral("T");
    } else {
        branchArg = stFiliais;
    }
    const QString serviceArg = rbtTodosServ->isChecked() ? QStringLiteral("T") : stServicos;

    const bool unrestricted = EmptyString(medCdGrupFili->text()) && rbtFilialTodas->isChecked() &&
                              rbtTodosServ->isChecked();
    if (unrestricted) {
        setIfDeclared(params, QStringLiteral("P_NRLISTA"), QString());
        stTodos = QStringLiteral("T");
    } else {
        stNrLista = remote::insFiliServLista(*netRelListPraEquiSubsAut, branchArg, serviceArg,
                                             Operador(), medCdGrupFili->text());
        setIfDeclared(params, QStringLiteral("P_NRLISTA"), stNrLista);
        stTodos.clear();
    }
    setIfDeclared(params, QStringLiteral("P_IDPADRAO"), stIdPadrao);
    setIfDeclared(params, QStringLiteral("P_IDLOCAL"), stIdLocal);
    setIfDeclared(params, QStringLiteral("P_IDPORSERVICO"), stIdPorServico);
    setIfDeclared(params, QStringLiteral("P_TODOS"), stTodos);

    // The upper bound is extended with "z" to the full code length, so that no code below the
    // final one sorts above it.
    const TDBPicture* picture = DBPictObj(0);
    stPratoIni = trimmedCode(medPratoIni->text());
    const QString finalCode = medPratoFin->text();
    const int reached = picture->TamAcNivel(picture->Nivel(finalCode));
    const int full = picture->TamAcNivel(QString::number(picture->GetTtNiveis()));
    stPratoFin = trimmedCode(finalCode) + Replicate(QStringLiteral("z"), full - reached);

    setIfDeclared(params, QStringLiteral("P_CDPRATOINI"), stPratoIni);
    setIfDeclared(params, QStringLiteral("P_CDPRATOFIN"), stPratoFin);
}
