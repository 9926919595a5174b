#pragma once

#include "host/widgets/report/dadosgerrel.h"
#include "rules/model.h"

#include <QString>

class QFrame;
class QGroupBox;
class QLabel;
class TBtnPesquisa;
class TCheckBox;
class TClientDataSet;
class TADOIBQuery;
class TDataSource;
class TEdit;
class TField;
class TMaskEdit;
class TNetConnection;
class TRadioButton;

// The "Relatório de Pratos Equivalentes" screen: chooses branches, services, the dish range and
// the origins of the equivalences, and hands them to the report as parameters. Its rules live
// in rules::RelPratoEquiModel; the handlers read the controls into it, ask it, and show what it
// answers.
class TfrmRelPratoEqui : public TfrmDadosGerRel, private rules::View {
    Q_OBJECT
    // The selection state, readable by name (tests, the batch front end).
    Q_PROPERTY(QString stFiliais MEMBER stFiliais)
    Q_PROPERTY(QString stServicos MEMBER stServicos)
    Q_PROPERTY(QString stIdPadrao MEMBER stIdPadrao)
    Q_PROPERTY(QString stIdLocal MEMBER stIdLocal)
    Q_PROPERTY(QString stIdPorServico MEMBER stIdPorServico)
    Q_PROPERTY(QString stPratoIni MEMBER stPratoIni)
    Q_PROPERTY(QString stPratoFin MEMBER stPratoFin)
    Q_PROPERTY(QString stNrLista MEMBER stNrLista)
    Q_PROPERTY(QString stTodos MEMBER stTodos)
public:
    explicit TfrmRelPratoEqui(QWidget* owner);
    ~TfrmRelPratoEqui() override;

    // Extensions of the base screen's handlers; each runs the base first.
    void FormCreate(QObject* sender) override;
    void FormClose(QObject* sender, TCloseAction& action) override;
    void sbtPreviewClick(QObject* sender) override;
    void sbtPrintClick(QObject* sender) override;
    void sbtSalvarComoClick(QObject* sender) override;

private:
    // First: the selection fields below name its state.
    rules::RelPratoEquiModel m_model;

public:
    // Selection state (empty text: nothing chosen), held by the model.
    QString& stFiliais = m_model.state.stFiliais;
    QString& stServicos = m_model.state.stServicos;
    QString& stIdPadrao = m_model.state.stIdPadrao;
    QString& stIdLocal = m_model.state.stIdLocal;
    QString& stIdPorServico = m_model.state.stIdPorServico;
    QString& stPratoIni = m_model.state.stPratoIni;
    QString& stPratoFin = m_model.state.stPratoFin;
    QString& stNrLista = m_model.state.stNrLista;
    QString& stTodos = m_model.state.stTodos;

private:
    // Controls, named as the layout names them; a host or a test finds them by these names.
    QFrame* panPrincipal = nullptr;
    QGroupBox* grbOrigem = nullptr;
    QGroupBox* grbPadrao = nullptr;
    TCheckBox* chbPadrao = nullptr;
    TCheckBox* chbLocal = nullptr;
    TCheckBox* chbPorServico = nullptr;
    QGroupBox* grbAgrupFilial = nullptr;
    QLabel* lblFilial = nullptr;
    TBtnPesquisa* btpGrupFili = nullptr;
    TEdit* edtNmGrupFili = nullptr;
    QGroupBox* grbFiltroFilial = nullptr;
    TRadioButton* rbtFilialTodas = nullptr;
    TRadioButton* rbtFilialLista = nullptr;
    TBtnPesquisa* btpFilial = nullptr;
    TMaskEdit* medCdGrupFili = nullptr;
    QGroupBox* grbServico = nullptr;
    TRadioButton* rbtListaServ = nullptr;
    TRadioButton* rbtTodosServ = nullptr;
    TBtnPesquisa* btnPesqServ = nullptr;
    QGroupBox* grbPrato = nullptr;
    QLabel* lblPratOrig = nullptr;
    QLabel* lblPratDest = nullptr;
    TMaskEdit* medPratoIni = nullptr;
    TBtnPesquisa* btpPratOrig = nullptr;
    TEdit* edtNmPratoIni = nullptr;
    TMaskEdit* medPratoFin = nullptr;
    TBtnPesquisa* btpPratDest = nullptr;
    TEdit* edtNmPratoFin = nullptr;

    // Non-visual components.
    TNetConnection* netRelListPraEquiSubsAut = nullptr;
    TClientDataSet* cdsGrupFili = nullptr;
    TDataSource* dtsGrupFili = nullptr;
    TClientDataSet* cdsFilial = nullptr;
    // The product's name for this data source.
    TDataSource* dtsFilial__ = nullptr;  // NOLINT(bugprone-reserved-identifier)
    TClientDataSet* cdsPesqServ = nullptr;
    TDataSource* dtsPesqServ = nullptr;
    TADOIBQuery* qryPesqPratoTodos = nullptr;
    TADOIBQuery* qryPesqPrato = nullptr;
    TADOIBQuery* qryPrato = nullptr;
    TDataSource* dtsPesqPrato = nullptr;
    TField* qryPesqPratoTodosCDPRATO = nullptr;
    TField* qryPesqPratoTodosNMPRATO = nullptr;
    TField* qryPesqPratoCDPRATO = nullptr;
    TField* qryPesqPratoNMPRATO = nullptr;
    TField* qryPratoCDPRATO = nullptr;
    TField* qryPratoNMPRATO = nullptr;

public:
    // Event handlers bound by the layout.
    void netRelListPraEquiSubsAutBeforeConnect(QObject* sender);
    void btpGrupFiliBeforePesq(QObject* sender, bool& flag);
    void btpGrupFiliAfterPesq(QObject* sender);
    void medCdGrupFiliChange(QObject* sender);
    void medCdGrupFiliExit(QObject* sender);
    void rbtFilialTodasClick(QObject* sender);
    void rbtFilialListaClick(QObject* sender);
    void btpFilialClick(QObject* sender);
    void rbtTodosServClick(QObject* sender);
    void rbtListaServClick(QObject* sender);
    void btnPesqServClick(QObject* sender);
    void medPratoIniChange(QObject* sender);
    void medPratoIniExit(QObject* sender);
    void btpPratOrigBeforePesq(QObject* sender, bool& flag);
    void btpPratOrigAfterPesq(QObject* sender);
    void medPratoFinChange(QObject* sender);
    void medPratoFinExit(QObject* sender);
    void btpPratDestBeforePesq(QObject* sender, bool& flag);
    void btpPratDestAfterPesq(QObject* sender);
    void rpddPadraoBeforeGetQueryParams(TReportParams& params, bool& flag);
    void rpddPadraoQRPAfterPreview(QObject* sender);
    void rpddPadraoQRPAfterPrint(QObject* sender);

    // Validations: each moves the focus and ends the operation through MensErro when it fails.
    void Vd_GrupFili();
    void Vd_Filial();
    void Vd_ListaServ(bool required);
    void Vd_Prato(bool required, TMaskEdit* edit);
    void Verifica_IdEquiPrato();

private:
    // rules::View: a text the rules changed goes into its control; loads run under the busy
    // indicator over the screen.
    void showText(rules::Field field, const QString& text) override;
    void busy(const QString& text, const std::function<void()>& work) override;
    // The controls' content into the model.
    void readChoice();
    // Runs a request of the model; a refusal is shown with the focus on the field it blames
    // (on `blamed` when given).
    void ask(const std::function<void()>& request, QWidget* blamed = nullptr);
    QWidget* controlOf(rules::Field field) const;
    // The checks of a report run, before the file or printer is asked for.
    void checkBeforeAsking();
    void buildLayout();
    void buildComponents();
    void wireEvents();
    // The marked branches and services, with their count, in the tooltip and accessible
    // description of their lookup buttons; run after every handler.
    void showMarkedChoices();
    class MarkedChoicesShown {
    public:
        explicit MarkedChoicesShown(TfrmRelPratoEqui& screen) : m_screen(screen) {}
        ~MarkedChoicesShown();
        MarkedChoicesShown(const MarkedChoicesShown&) = delete;
        MarkedChoicesShown& operator=(const MarkedChoicesShown&) = delete;

    private:
        TfrmRelPratoEqui& m_screen;
    };
};

// The screen's message catalogue, "key|text" in order.
QStringList relPratoEquiCatalogue();

// The one screen instance of the loaded package; empty until it is created, cleared when the
// instance is destroyed. Exported by the package with C linkage.
extern "C" {
extern TfrmRelPratoEqui* frmRelPratoEqui;
}
