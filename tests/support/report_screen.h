/*
 * Puts a real report form under test control: parameter values come from a map, and lifecycle
 * steps leave their names in one shared event list. The constructor installs the messages, the
 * report directory and the callbacks on rpddPadrao. The overrides run the base form first and
 * record afterwards, so their entries mean that the base step returned. The callbacks read the
 * public fields when they fire, so a test can set those at any time before it triggers the step.
 */
#pragma once

#include "host/data/errors.h"
#include "host/widgets/report/dadosgerrel.h"
#include "support/presenter_doubles.h"

#include <QPrinter>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace reporttest {

using testsupport::ScriptedReportPresenter;

// A report screen that answers BeforeGetQueryParams with fixed values and records the events.
class TestScreen : public TfrmDadosGerRel {
public:
    explicit TestScreen(const QString& reportDirectory)
        : TfrmDadosGerRel(nullptr, QStringLiteral("PLA90100"), QStringLiteral("Pla901")) {
        msgPadrao->setItems(
            {QStringLiteral("Arq_Rel_Err|O arquivo contendo a definição do relatório de código "
                            "'%s' não foi encontrado no diretório '%s'."),
             QStringLiteral("NovoCaption|Título do relatório"),
             QStringLiteral("NovoPrompt|Informe o título do relatório:"),
             QStringLiteral("VD_TRAD|Validando tradução de relatórios")});
        setReportDirectory(reportDirectory);
        // The callbacks capture a plain this, so they are valid only while the screen lives.
        rpddPadrao->BeforeGetQueryParams = [this](TReportParams& params, bool& flag) {
            // Recorded ahead of the abort check, so an aborted run still shows the event.
            events << QStringLiteral("BeforeGetQueryParams");
            flagSeen = flag;
            // Leaves before a value or description is written, so the parameters stay as they came
            // in.
            if (abortParams) {
                throw EAbort();
            }
            // Names the report does not declare are skipped, so the map may hold more than a given
            // report needs.
            for (const auto& [name, value] : values) {
                if (ExistParam(params, name)) {
                    params.setValue(name, value);
                }
            }
            for (const auto& [label, value] : description) {
                params.describe(label, value);
            }
        };
        rpddPadrao->QRPAfterPreview = [this](QObject*) {
            events << QStringLiteral("AfterPreview");
        };
        rpddPadrao->QRPAfterPrint = [this](QObject*) { events << QStringLiteral("AfterPrint"); };
    }

    void FormCreate(QObject* sender) override {
        TfrmDadosGerRel::FormCreate(sender);
        events << QStringLiteral("FormCreate");
    }
    void FormClose(QObject* sender, TCloseAction& action) override {
        TfrmDadosGerRel::FormClose(sender, action);
        events << QStringLiteral("FormClose");
        // Has to follow the base call, which may set the action itself; a refused close is
        // therefore still recorded as FormClose.
        if (refuseClose) {
            action = TCloseAction::caNone;
        }
    }
    void sbtPreviewClick(QObject* sender) override {
        TfrmDadosGerRel::sbtPreviewClick(sender);
        // Missing from the list when the base click throws.
        events << QStringLiteral("after base preview");
    }

    QStringList events;
    std::map<QString, QString> values;
    // The header block the run states.
    std::vector<std::pair<QString, QString>> description = {
        {QStringLiteral("Pratos principais"), QStringLiteral("0101001 a 0201001")},
        {QStringLiteral("Origens"), QStringLiteral("Padrão, Local, Por Serviço")},
        {QStringLiteral("Agrupamento de filiais"), QStringLiteral("Nenhum")},
        {QStringLiteral("Filiais"), QStringLiteral("Todas")},
        {QStringLiteral("Serviços"), QStringLiteral("Todos")}};
    bool abortParams = false;
    bool refuseClose = false;
    // The flag as it arrived at the latest BeforeGetQueryParams; the screen does not change it.
    bool flagSeen = false;
};

// Every parameter of the equivalence report, for a run over everything.
inline std::map<QString, QString> everything() {
    return {{QStringLiteral("P_NRLISTA"), QString()},
            {QStringLiteral("P_IDPADRAO"), QStringLiteral("P")},
            {QStringLiteral("P_IDLOCAL"), QStringLiteral("F")},
            {QStringLiteral("P_IDPORSERVICO"), QStringLiteral("S")},
            {QStringLiteral("P_TODOS"), QStringLiteral("T")},
            {QStringLiteral("P_CDPRATOINI"), QStringLiteral("0101001")},
            {QStringLiteral("P_CDPRATOFIN"), QStringLiteral("0201001")}};
}

}  // namespace reporttest
