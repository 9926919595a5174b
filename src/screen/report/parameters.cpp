// Report parameter assembly: every choice validated again, the selection list created on the
// application server, and the report's named parameters filled.

#include "host/data/adoibquery.h"
#include "host/data/env.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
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

// "code - name", or the code alone when there is no name.
QString codeAndName(const QString& code, const QString& name) {
    return name.trimmed().isEmpty() ? code : code + QStringLiteral(" - ") + name.trimmed();
}

// The branches and the services of the selection list the run stored, in words, as the report
// reads them.
struct StoredChoice {
    QStringList branches;
    QStringList services;
};

StoredChoice storedChoice(dtmDBGeral& database, const QString& list) {
    StoredChoice choice;
    if (list.isEmpty()) {
        return choice;
    }
    TADOIBQuery query(nullptr, &database);
    const QStringList text = {
        QStringLiteral("SELECT L.CDFILIAL, F.NMFILIAL, L.CDSERVFILI, S.NMSERVICO"),
        QStringLiteral("  FROM SELLISTAITEM L"),
        QStringLiteral("  LEFT JOIN FILIAL F ON F.CDFILIAL = L.CDFILIAL"),
        QStringLiteral("  LEFT JOIN FILISERV S ON S.CDFILIAL = L.CDFILIAL"),
        QStringLiteral("                      AND S.CDSERVFILI = L.CDSERVFILI"),
        QStringLiteral(" WHERE CAST(L.NRLISTA AS VARCHAR(20)) = CAST(:P_NRLISTA AS VARCHAR(20))"),
        QStringLiteral(" ORDER BY L.CDFILIAL, L.CDSERVFILI")};
    for (SqlDialect d :
         {SqlDialect::SQL, SqlDialect::SQL_ORACLE, SqlDialect::SQL_MSSQL, SqlDialect::SQL_IB}) {
        query.text(d) = text;
    }
    query.ParamByName(QStringLiteral("P_NRLISTA"))->setAsString(list);
    query.Open();
    TDataSet* rows = query.Query();
    rows->fetchAll();
    for (int r = 0; r < rows->fetchedRowCount(); ++r) {
        const QString branch = codeAndName(rows->cell(r, 0), rows->cell(r, 1));
        if (!choice.branches.contains(branch)) {
            choice.branches.append(branch);
        }
        if (!rows->cell(r, 2).isEmpty()) {
            choice.services.append(codeAndName(
                rows->cell(r, 0) + QLatin1Char('/') + rows->cell(r, 2), rows->cell(r, 3)));
        }
    }
    query.Close();
    return choice;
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

    // The header block of the report states the choice in words.
    params.describe(QStringLiteral("Pratos principais"),
                    codeAndName(trimmedCode(medPratoIni->text()), edtNmPratoIni->text()) +
                        QStringLiteral(" a ") +
                        codeAndName(trimmedCode(finalCode), edtNmPratoFin->text()));
    QStringList origins;
    if (!stIdPadrao.isEmpty()) {
        origins << QStringLiteral("Padrão");
    }
    if (!stIdLocal.isEmpty()) {
        origins << QStringLiteral("Local");
    }
    if (!stIdPorServico.isEmpty()) {
        origins << QStringLiteral("Por Serviço");
    }
    params.describe(QStringLiteral("Origens"), origins.join(QStringLiteral(", ")));
    const QString group = trimmedCode(medCdGrupFili->text());
    params.describe(
        QStringLiteral("Agrupamento de filiais"),
        EmptyString(group) ? QStringLiteral("Nenhum") : codeAndName(group, edtNmGrupFili->text()));
    // Branches and services in words come from the list the run stored, read where the report
    // reads it.
    const QString list = unrestricted ? QString() : stNrLista;
    const QString ownBranch = ModuFili() ? FiliProc() : QString();
    if (!ModuFili() && rbtFilialTodas->isChecked()) {
        params.describe(QStringLiteral("Filiais"), QStringLiteral("Todas"));
    } else {
        params.describe(QStringLiteral("Filiais"), [list, ownBranch](dtmDBGeral& database) {
            const QString branches =
                storedChoice(database, list).branches.join(QStringLiteral(", "));
            return branches.isEmpty() ? ownBranch : branches;
        });
    }
    if (rbtTodosServ->isChecked()) {
        params.describe(QStringLiteral("Serviços"), QStringLiteral("Todos"));
    } else {
        params.describe(QStringLiteral("Serviços"), [list](dtmDBGeral& database) {
            return storedChoice(database, list).services.join(QStringLiteral(", "));
        });
    }
}
