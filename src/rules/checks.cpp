// The checks of the choice and the loads they need: group, branches, services, dishes, origins.
// Each refuses with its catalogue message and the field to correct.

#include "host/data/adoibquery.h"
#include "host/data/clientdataset.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "host/data/utilities.h"
#include "remote/remotecalls.h"
#include "rules/model.h"

#include <exception>

namespace rules {

namespace {
// Width handed to Ajusta for a typed group code, before the code is looked up in CDGRUPFILI.
constexpr int kGroupCodeWidth = 10;
}  // namespace

void RelPratoEquiModel::loadGrupFili() {
    remote::loadGrupFili(*m_net, *m_cdsGrupFili);
}

void RelPratoEquiModel::takePickedGroup() {
    // The code first: a different code empties the name, which the name then fills.
    changeCode(Field::GrupFili,
               m_cdsGrupFili->FieldByName(QStringLiteral("CDGRUPFILI"))->AsString());
    setText(Field::NmGrupFili,
            m_cdsGrupFili->FieldByName(QStringLiteral("NMGRUPFILI"))->AsString());
}

// An empty group passes without a check. Otherwise the groups are fetched again, so the code is
// tested against what the server lists now.
void RelPratoEquiModel::Vd_GrupFili() {
    const QString typed = choice.grupFili;
    if (EmptyString(typed)) {
        return;
    }
    changeCode(Field::GrupFili, Ajusta(typed, kGroupCodeWidth));
    loadGrupFili();
    // Searches for the adjusted code, not the typed text; the row found is the one whose name is
    // read below.
    if (!m_cdsGrupFili->Locate(QStringLiteral("CDGRUPFILI"), choice.grupFili)) {
        refuse(QStringLiteral("GRUPFILI_N_CAD"), Field::GrupFili);
    }
    setText(Field::NmGrupFili,
            m_cdsGrupFili->FieldByName(QStringLiteral("NMGRUPFILI"))->AsString());
}

void RelPratoEquiModel::loadFilial() {
    const QString group = choice.grupFili;
    underBusy(QStringLiteral("GET_FILI"), [&] { remote::loadFilial(*m_net, *m_cdsFilial, group); });
}

// Under "Todas" an empty list is built from the group's branches, each code followed by an
// underscore: rows 01 and 02 give "01_02_". A list already filled is used as it stands, without
// another load.
void RelPratoEquiModel::Vd_Filial() {
    if (choice.filialTodas && EmptyString(state.stFiliais)) {
        loadFilial();
        TField* code = m_cdsFilial->FieldByName(QStringLiteral("CDFILIAL"));
        state.stFiliais.clear();
        for (m_cdsFilial->First(); !m_cdsFilial->Eof(); m_cdsFilial->Next()) {
            state.stFiliais += code->AsString() + QLatin1Char('_');
        }
    }
    // Also reached under "Todas" when the group has no branches, since the loop then adds nothing.
    if (EmptyString(state.stFiliais)) {
        refuse(QStringLiteral("FILI_N_INF"), Field::Filial);
    }
}

void RelPratoEquiModel::loadServicos() {
    Vd_Filial();  // fills the branch list under "Todas"; an empty one ends here
    const QString group = choice.grupFili;
    // The branch list goes by reference: the remote call replaces it with the one handed back, but
    // only after the packet has loaded.
    underBusy(QStringLiteral("GET_SERVICO"),
              [&] { remote::loadPesqServ(*m_net, *m_cdsPesqServ, state.stFiliais, group); });
}

void RelPratoEquiModel::Vd_ListaServ(bool required) {
    if (!choice.servTodos && required && EmptyString(state.stServicos)) {
        refuse(QStringLiteral("SERV_N_INF"), Field::Servico);
    }
}

// Points the shared data source at one of two queries, which takePickedDish later reads, so this
// must run before a dish is taken.
void RelPratoEquiModel::openDishList(Field bound) {
    if (choice.filialTodas) {
        m_dtsPesqPrato->setDataSet(m_qryPesqPratoTodos->Query());
        m_qryPesqPratoTodos->Close();
        m_qryPesqPratoTodos->Open();
    } else {
        m_dtsPesqPrato->setDataSet(m_qryPesqPrato->Query());
        m_qryPesqPrato->Close();
        // Set between Close and Open so that the reopened query runs with the new value. The
        // initial dish searches the whole branch list, the final one what FiliProc() gives.
        m_qryPesqPrato->ParamByName(QStringLiteral("P_CDFILIAL"))
            ->setAsString(bound == Field::PratoIni ? state.stFiliais : FiliProc());
        m_qryPesqPrato->Open();
    }
}

void RelPratoEquiModel::takePickedDish(Field bound) {
    TDataSet* picked = m_dtsPesqPrato->DataSet();
    // The code first: writing it clears the name, which the name then fills.
    changeCode(bound, picked->FieldByName(QStringLiteral("CDPRATO"))->AsString());
    setText(bound == Field::PratoIni ? Field::NmPratoIni : Field::NmPratoFin,
            picked->FieldByName(QStringLiteral("NMPRATO"))->AsString());
}

void RelPratoEquiModel::Vd_Prato(bool required, Field bound) {
    Vd_Prato(required, textOf(bound), bound, true);
}

// An empty code passes unless required. Any other code is looked up within state.stFiliais, so the
// branch list has to be filled beforehand.
void RelPratoEquiModel::Vd_Prato(bool required, const QString& code, Field bound, bool fillsName) {
    try {
        if (EmptyString(code)) {
            if (required) {
                refuse(QStringLiteral("PRATO_INF"), bound);
            }
            return;
        }
        m_qryPrato->Close();
        m_qryPrato->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(state.stFiliais);
        m_qryPrato->ParamByName(QStringLiteral("P_CDPRATO"))->setAsString(code);
        m_qryPrato->ParamByName(QStringLiteral("P_TODOS"))->Clear();
        m_qryPrato->Open();
        if (m_qryPrato->IsEmpty()) {
            refuse(QStringLiteral("PRATO_N_CAD"), bound);
        }
        if (fillsName) {
            setText(bound == Field::PratoIni ? Field::NmPratoIni : Field::NmPratoFin,
                    m_qryPratoNMPRATO->AsString());
        }
    } catch (const Refusal&) {
        // A refusal already names its message and field, so it passes unchanged; without this
        // clause the one below would wrap it too.
        throw;
    } catch (...) {
        // Ties any other failure, such as one from opening the query, to the dish field while
        // keeping the original exception nested inside.
        std::throw_with_nested(FieldFailure(bound));
    }
}

// Turns the ticked origins into letters, empty meaning not chosen: "Local" alone gives "", "F" and
// "S".
void RelPratoEquiModel::Verifica_IdEquiPrato() {
    state.stIdPadrao = choice.padrao ? QStringLiteral("P") : QString();
    state.stIdLocal = choice.local ? QStringLiteral("F") : QString();
    // "Local" brings the per-service equivalences with it.
    state.stIdPorServico = choice.local || choice.porServico ? QStringLiteral("S") : QString();
    if (!choice.padrao && !choice.local && !choice.porServico) {
        refuse(QStringLiteral("OPCAO_N_INF"), Field::Origem);
    }
}

// The first refusal ends the run, so order matters: the origins need no server, the group code is
// adjusted before branches are loaded by it, and the branch list is ready before the dishes are
// looked up in it.
void RelPratoEquiModel::checkChoice() {
    Verifica_IdEquiPrato();
    Vd_GrupFili();
    Vd_Filial();
    Vd_ListaServ(true);
    Vd_Prato(true, Field::PratoIni);
    Vd_Prato(true, Field::PratoFin);
}

}  // namespace rules
