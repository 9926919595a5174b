// A report run: the checks in their order, the selection list on the application server, the
// seven report parameters and the choice in words; and the release of the list after an output.

#include "host/data/adoibquery.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "host/data/utilities.h"
#include "remote/remotecalls.h"
#include "rules/model.h"

#include <QStringList>

namespace rules {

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

void setIfDeclared(ReportParameters& params, const QString& name, const QString& value) {
    if (params.declares(name)) {
        params.set(name, value);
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

void RelPratoEquiModel::assemble(ReportParameters& params) {
    checkChoice();

    QString branchArg;
    if (ModuFili()) {
        branchArg = QLatin1Char('_') + FiliProc() + QLatin1Char('_');
    } else if (choice.filialTodas) {
        branchArg = QStringLiteral("T");
    } else {
        branchArg = state.stFiliais;
    }
    const QString serviceArg = choice.servTodos ? QStringLiteral("T") : state.stServicos;

    const bool unrestricted =
        EmptyString(choice.grupFili) && choice.filialTodas && choice.servTodos;
    if (unrestricted) {
        setIfDeclared(params, QStringLiteral("P_NRLISTA"), QString());
        state.stTodos = QStringLiteral("T");
    } else {
        state.stNrLista = remote::insFiliServLista(*m_net, branchArg, serviceArg, operatorCode(),
                                                   choice.grupFili);
        setIfDeclared(params, QStringLiteral("P_NRLISTA"), state.stNrLista);
        state.stTodos.clear();
    }
    setIfDeclared(params, QStringLiteral("P_IDPADRAO"), state.stIdPadrao);
    setIfDeclared(params, QStringLiteral("P_IDLOCAL"), state.stIdLocal);
    setIfDeclared(params, QStringLiteral("P_IDPORSERVICO"), state.stIdPorServico);
    setIfDeclared(params, QStringLiteral("P_TODOS"), state.stTodos);

    // The upper bound is extended with "z" to the full code length, so that no code below the
    // final one sorts above it.
    const TDBPicture* picture = DBPictObj(0);
    state.stPratoIni = trimmedCode(choice.pratoIni);
    const QString finalCode = choice.pratoFin;
    const int reached = picture->TamAcNivel(picture->Nivel(finalCode));
    const int full = picture->TamAcNivel(QString::number(picture->GetTtNiveis()));
    state.stPratoFin = trimmedCode(finalCode) + Replicate(QStringLiteral("z"), full - reached);

    setIfDeclared(params, QStringLiteral("P_CDPRATOINI"), state.stPratoIni);
    setIfDeclared(params, QStringLiteral("P_CDPRATOFIN"), state.stPratoFin);

    // The header block of the report states the choice in words.
    params.describe(QStringLiteral("Pratos principais"),
                    codeAndName(trimmedCode(choice.pratoIni), choice.nmPratoIni) +
                        QStringLiteral(" a ") +
                        codeAndName(trimmedCode(finalCode), choice.nmPratoFin));
    QStringList origins;
    if (!state.stIdPadrao.isEmpty()) {
        origins << QStringLiteral("Padrão");
    }
    if (!state.stIdLocal.isEmpty()) {
        origins << QStringLiteral("Local");
    }
    if (!state.stIdPorServico.isEmpty()) {
        origins << QStringLiteral("Por Serviço");
    }
    params.describe(QStringLiteral("Origens"), origins.join(QStringLiteral(", ")));
    const QString group = trimmedCode(choice.grupFili);
    params.describe(
        QStringLiteral("Agrupamento de filiais"),
        EmptyString(group) ? QStringLiteral("Nenhum") : codeAndName(group, choice.nmGrupFili));
    // Branches and services in words come from the list the run stored, read where the report
    // reads it.
    const QString list = unrestricted ? QString() : state.stNrLista;
    const QString ownBranch = ModuFili() ? FiliProc() : QString();
    if (!ModuFili() && choice.filialTodas) {
        params.describe(QStringLiteral("Filiais"), QStringLiteral("Todas"));
    } else {
        params.describe(QStringLiteral("Filiais"), [list, ownBranch](dtmDBGeral& database) {
            const QString branches =
                storedChoice(database, list).branches.join(QStringLiteral(", "));
            return branches.isEmpty() ? ownBranch : branches;
        });
    }
    if (choice.servTodos) {
        params.describe(QStringLiteral("Serviços"), QStringLiteral("Todos"));
    } else {
        params.describe(QStringLiteral("Serviços"), [list](dtmDBGeral& database) {
            return storedChoice(database, list).services.join(QStringLiteral(", "));
        });
    }
}

QString RelPratoEquiModel::operatorCode() const {
    return m_operator ? *m_operator : Operador();
}

void RelPratoEquiModel::releaseList() {
    remote::proDelLista(*m_net, state.stNrLista);
}

}  // namespace rules
