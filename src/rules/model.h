#pragma once

// The rules of the "Relatório de Pratos Equivalentes" screen without its widgets: the choice and
// the nine selection fields, the checks with their messages and the field each blames, the
// order of the checks at a report run, the assembly of the report's parameters, the selection
// list on the application server and the dish statements.

#include "rules/parameters.h"
#include "rules/refusal.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class TADOIBQuery;
class TClientDataSet;
class TDataSource;
class TField;
class TMessages;
class TNetConnection;
class dtmDBGeral;

namespace rules {

// What the screen's controls hold, as the rules read it. A client sets it before it asks.
struct Choice {
    bool padrao = true;        // origin "Padrão" ticked
    bool local = true;         // origin "Local" ticked
    bool porServico = true;    // origin "Por Serviço" ticked
    QString grupFili;          // the branch-group code; empty: no group
    QString nmGrupFili;        // its name as shown
    bool filialTodas = false;  // every branch of the group ("Todas"), else a list ("Lista")
    bool servTodos = false;    // every service ("Todos"), else a list ("Lista")
    QString pratoIni;          // the first dish code
    QString nmPratoIni;
    QString pratoFin;  // the last dish code
    QString nmPratoFin;
};

// The selection state: nine texts, empty when nothing was chosen.
struct Selection {
    QString stFiliais;       // the branch list: every chosen branch's code occurs in it
    QString stServicos;      // the service list
    QString stIdPadrao;      // "P" or empty
    QString stIdLocal;       // "F" or empty
    QString stIdPorServico;  // "S" or empty
    QString stPratoIni;      // the range's bounds as handed to the report
    QString stPratoFin;
    QString stNrLista;  // the number of the selection list on the application server
    QString stTodos;    // "T" after a run that restricted nothing
};

// Told of every shown text the rules change, at the moment they change it (a code, then its
// name), and asked to run the slow loads under a busy indicator.
class View {
public:
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View();
    virtual void showText(Field field, const QString& text) = 0;
    virtual void busy(const QString& text, const std::function<void()>& work);
};

class RelPratoEquiModel {
public:
    // The components (connection, client datasets, data sources, dish queries) are created as
    // children of `owner`, under the names the screen gives them; with no owner the model keeps
    // them. The queries run on `database`, or on the module in force when none is given.
    explicit RelPratoEquiModel(QObject* owner = nullptr, dtmDBGeral* database = nullptr);
    RelPratoEquiModel(const RelPratoEquiModel&) = delete;
    RelPratoEquiModel& operator=(const RelPratoEquiModel&) = delete;
    ~RelPratoEquiModel();

    Choice choice;
    Selection state;

    // Null: no view (the texts change in `choice` only, loads run without indicator).
    void setView(View* view) { m_view = view; }
    // The catalogue the messages come from; the rules' own until one is given.
    void setMessages(const TMessages* messages);
    QString message(const QString& key) const;
    // The operator the selection list is made for; the environment's (Operador()) until one is
    // given. A service that runs reports for several signed-in operators names each run's.
    void setOperator(const QString& code) { m_operator = code; }
    QString operatorCode() const;

    // Opening: connects to the application server and clears the selection; in single-branch
    // mode the branch list is the user's branch. The query fields take the dish-code mask.
    void create();
    void close();
    // The dish check and the dish lookups let go of their results, so no statement of theirs
    // stays open on the database connection.
    void closeDishQueries();
    // Before every connect: host and port from the environment.
    void beforeConnect();

    // The chain group → branches → services: a change upstream throws away what was chosen
    // downstream. `code` is the new text.
    void grupFiliChanged(const QString& code);
    void filialTodasChosen(bool todas);
    void servTodosChosen(bool todos);
    // A dish code changed: its name goes.
    void pratoChanged(Field bound, const QString& code);

    // Group: every group into cdsGrupFili; the picked row's code, then name, into the choice.
    void loadGrupFili();
    void takePickedGroup();
    // Fits a typed group code and refuses one the application server does not know.
    void Vd_GrupFili();
    // The group's branches into cdsFilial, under the busy indicator.
    void loadFilial();
    // Under "Todas" fills an empty branch list with every branch of the group; refuses an empty
    // branch list.
    void Vd_Filial();
    // Makes sure of the branch list, then loads the services of those branches into
    // cdsPesqServ under the busy indicator (the branch list takes what the server hands back).
    void loadServicos();
    // Under "Lista", with `required`, refuses an empty service list.
    void Vd_ListaServ(bool required);
    // Opens the list query of a dish lookup afresh (PratoIni: the branch list; PratoFin: the
    // user's branch) and points dtsPesqPrato at it.
    void openDishList(Field bound);
    // The dish dtsPesqPrato stands on: its code, then its name, into the bound.
    void takePickedDish(Field bound);
    // Looks the bound's code up among the dishes of the branch list and shows its name; an empty
    // code is refused only when `required`. A failure other than a refusal comes nested in
    // FieldFailure.
    void Vd_Prato(bool required, Field bound);
    // The same for a code typed elsewhere: blamed on `bound`, whose name it fills only when
    // `fillsName`.
    void Vd_Prato(bool required, const QString& code, Field bound, bool fillsName);
    // The origin letters from the three options; refuses when none is ticked.
    void Verifica_IdEquiPrato();

    // Every check of a report run, in its order, creating nothing.
    void checkChoice();
    // A report run: the checks, then the selection list on the application server (none when
    // the run restricts nothing), then the seven parameters, each only where declared.
    void assemble(ReportParameters& params);
    // Deletes the selection list of stNrLista (whatever it holds) on the application server.
    void releaseList();

    // Titles of the branch and service lookup lists: "title|text for an empty list".
    QString filialListTitle() const;
    QString servicoListTitle() const;

    TNetConnection* netRelListPraEquiSubsAut() const { return m_net; }
    TClientDataSet* cdsGrupFili() const { return m_cdsGrupFili; }
    TDataSource* dtsGrupFili() const { return m_dtsGrupFili; }
    TClientDataSet* cdsFilial() const { return m_cdsFilial; }
    TDataSource* dtsFilial() const { return m_dtsFilial; }
    TClientDataSet* cdsPesqServ() const { return m_cdsPesqServ; }
    TDataSource* dtsPesqServ() const { return m_dtsPesqServ; }
    TADOIBQuery* qryPesqPratoTodos() const { return m_qryPesqPratoTodos; }
    TADOIBQuery* qryPesqPrato() const { return m_qryPesqPrato; }
    TADOIBQuery* qryPrato() const { return m_qryPrato; }
    TDataSource* dtsPesqPrato() const { return m_dtsPesqPrato; }

private:
    [[noreturn]] void refuse(const QString& key, Field field) const;
    void setText(Field field, const QString& text);
    QString& textOf(Field field);
    void changeCode(Field field, const QString& code);
    // Runs a load under the view's busy indicator with the catalogue text of `key`.
    void underBusy(const QString& key, const std::function<void()>& work);

    std::unique_ptr<QObject> m_ownRoot;  // the components' owner when none was given
    std::unique_ptr<TMessages> m_ownMessages;
    const TMessages* m_messages = nullptr;
    View* m_view = nullptr;
    std::optional<QString> m_operator;

    TNetConnection* m_net = nullptr;
    TClientDataSet* m_cdsGrupFili = nullptr;
    TDataSource* m_dtsGrupFili = nullptr;
    TClientDataSet* m_cdsFilial = nullptr;
    TDataSource* m_dtsFilial = nullptr;
    TClientDataSet* m_cdsPesqServ = nullptr;
    TDataSource* m_dtsPesqServ = nullptr;
    TADOIBQuery* m_qryPesqPratoTodos = nullptr;
    TADOIBQuery* m_qryPesqPrato = nullptr;
    TADOIBQuery* m_qryPrato = nullptr;
    TDataSource* m_dtsPesqPrato = nullptr;
    TField* m_qryPesqPratoTodosCDPRATO = nullptr;
    TField* m_qryPesqPratoCDPRATO = nullptr;
    TField* m_qryPratoCDPRATO = nullptr;
    TField* m_qryPratoNMPRATO = nullptr;
};

}  // namespace rules
