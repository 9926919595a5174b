#include "screenapi.h"

#include "host/data/clientdataset.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "rules/model.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>

#include <exception>

namespace web {

namespace {

using rules::Field;

rules::Choice choiceOf(const QJsonObject& o) {
    rules::Choice c;
    c.padrao = o.value(QStringLiteral("padrao")).toBool(c.padrao);
    c.local = o.value(QStringLiteral("local")).toBool(c.local);
    c.porServico = o.value(QStringLiteral("porServico")).toBool(c.porServico);
    c.grupFili = o.value(QStringLiteral("grupFili")).toString();
    c.nmGrupFili = o.value(QStringLiteral("nmGrupFili")).toString();
    c.filialTodas = o.value(QStringLiteral("filialTodas")).toBool(c.filialTodas);
    c.servTodos = o.value(QStringLiteral("servTodos")).toBool(c.servTodos);
    c.pratoIni = o.value(QStringLiteral("pratoIni")).toString();
    c.nmPratoIni = o.value(QStringLiteral("nmPratoIni")).toString();
    c.pratoFin = o.value(QStringLiteral("pratoFin")).toString();
    c.nmPratoFin = o.value(QStringLiteral("nmPratoFin")).toString();
    return c;
}

QJsonObject jsonOf(const rules::Choice& c) {
    return {{QStringLiteral("padrao"), c.padrao},
            {QStringLiteral("local"), c.local},
            {QStringLiteral("porServico"), c.porServico},
            {QStringLiteral("grupFili"), c.grupFili},
            {QStringLiteral("nmGrupFili"), c.nmGrupFili},
            {QStringLiteral("filialTodas"), c.filialTodas},
            {QStringLiteral("servTodos"), c.servTodos},
            {QStringLiteral("pratoIni"), c.pratoIni},
            {QStringLiteral("nmPratoIni"), c.nmPratoIni},
            {QStringLiteral("pratoFin"), c.pratoFin},
            {QStringLiteral("nmPratoFin"), c.nmPratoFin}};
}

// The page keeps the selection texts the rules set (the branch and service lists); the list
// number and the run's letters belong to a report run, which happens elsewhere. In single-branch
// mode the branch list is the user's branch, as the model's opening set it.
void takeState(const QJsonObject& o, rules::Selection& s) {
    if (!ModuFili()) {
        s.stFiliais = o.value(QStringLiteral("stFiliais")).toString();
    }
    s.stServicos = o.value(QStringLiteral("stServicos")).toString();
}

// In single-branch mode the screen's group and branch controls are disabled at their
// defaults (no group, "Lista"): a request cannot choose otherwise, nor act on them.
void fitToSingleBranch(rules::Choice& c) {
    if (ModuFili()) {
        c.grupFili.clear();
        c.nmGrupFili.clear();
        c.filialTodas = false;
    }
}

bool disabledInSingleBranch(const QString& action) {
    static const QStringList kBranchActions{
        QStringLiteral("grupos"), QStringLiteral("grupo"), QStringLiteral("filialTodas"),
        QStringLiteral("filiais"), QStringLiteral("marcarFiliais")};
    return ModuFili() && kBranchActions.contains(action);
}

QJsonObject jsonOf(const rules::Selection& s) {
    return {{QStringLiteral("stFiliais"), s.stFiliais},
            {QStringLiteral("stServicos"), s.stServicos}};
}

// The rows of a lookup: its visible fields with their labels, and every row.
QJsonObject listOf(TDataSet& rows, const QString& title, const QString& keyField) {
    rows.fetchAll();
    QJsonArray fields;
    QList<int> shown;
    for (const TField* field : rows.fields()) {
        if (field->visible()) {
            shown.append(field->index());
            fields.append(QJsonObject{{QStringLiteral("nome"), field->fieldName()},
                                      {QStringLiteral("rotulo"), field->displayLabel()}});
        }
    }
    const int key = rows.fieldIndex(keyField);
    QJsonArray lines;
    for (int r = 0; r < rows.fetchedRowCount(); ++r) {
        QJsonArray cells;
        for (int column : shown) {
            cells.append(rows.cell(r, column));
        }
        lines.append(
            QJsonObject{{QStringLiteral("chave"), key >= 0 ? rows.cell(r, key) : QString()},
                        {QStringLiteral("valores"), cells}});
    }
    const qsizetype bar = title.indexOf(QLatin1Char('|'));
    return {{QStringLiteral("titulo"), bar < 0 ? title : title.left(bar)},
            {QStringLiteral("vazia"), bar < 0 ? QString() : title.mid(bar + 1)},
            {QStringLiteral("campos"), fields},
            {QStringLiteral("linhas"), lines}};
}

// The host's lookup list's answer: the marked rows' keys in row order, each followed by "_".
// A key the list does not hold (a link made before the group changed) is refused with the
// list's own text for what is not there, blamed on `field`.
QString markedKeys(TDataSet& rows, const QString& keyField, const QStringList& marked,
                   const QString& listTitle, rules::Field field) {
    rows.fetchAll();
    QSet<QString> wanted(marked.cbegin(), marked.cend());
    const int key = rows.fieldIndex(keyField);
    QString keys;
    for (int r = 0; key >= 0 && r < rows.fetchedRowCount(); ++r) {
        if (wanted.remove(rows.cell(r, key))) {
            keys += rows.cell(r, key) + QLatin1Char('_');
        }
    }
    if (!wanted.isEmpty()) {
        throw rules::Refusal(QString(), listTitle.section(QLatin1Char('|'), 1), field);
    }
    return keys;
}

QStringList keysOf(const QJsonValue& marked) {
    QStringList keys;
    for (const auto& value : marked.toArray()) {
        keys.append(value.toString());
    }
    return keys;
}

Field boundOf(const QJsonObject& request) {
    return request.value(QStringLiteral("limite")).toString() == QStringLiteral("pratoFin")
               ? Field::PratoFin
               : Field::PratoIni;
}

// One action of the person, as the screen's handler for it asks the rules.
QJsonObject act(rules::RelPratoEquiModel& model, const QString& action,
                const QJsonObject& request) {
    if (action == QStringLiteral("grupos")) {
        model.loadGrupFili();
        return {{QStringLiteral("lista"),
                 listOf(*model.cdsGrupFili(), QStringLiteral("Agrupamento de Filial"),
                        QStringLiteral("CDGRUPFILI"))}};
    }
    if (action == QStringLiteral("grupo")) {
        // The edit's change (when the text differs from what it was), then its exit.
        const QString before = request.value(QStringLiteral("anterior")).toString();
        if (before != model.choice.grupFili) {
            model.grupFiliChanged(model.choice.grupFili);
        }
        model.Vd_GrupFili();
    } else if (action == QStringLiteral("filialTodas")) {
        model.filialTodasChosen(model.choice.filialTodas);
    } else if (action == QStringLiteral("servTodos")) {
        model.servTodosChosen(model.choice.servTodos);
    } else if (action == QStringLiteral("filiais")) {
        model.loadFilial();
        return {{QStringLiteral("lista"),
                 listOf(*model.cdsFilial(), model.filialListTitle(), QStringLiteral("CDFILIAL"))}};
    } else if (action == QStringLiteral("marcarFiliais")) {
        model.loadFilial();
        model.state.stFiliais = markedKeys(*model.cdsFilial(), QStringLiteral("CDFILIAL"),
                                           keysOf(request.value(QStringLiteral("marcados"))),
                                           model.filialListTitle(), Field::Filial);
    } else if (action == QStringLiteral("servicos")) {
        model.loadServicos();
        return {{QStringLiteral("lista"), listOf(*model.cdsPesqServ(), model.servicoListTitle(),
                                                 QStringLiteral("CDFILISERV"))}};
    } else if (action == QStringLiteral("marcarServicos")) {
        model.loadServicos();
        model.state.stServicos = markedKeys(*model.cdsPesqServ(), QStringLiteral("CDFILISERV"),
                                            keysOf(request.value(QStringLiteral("marcados"))),
                                            model.servicoListTitle(), Field::Servico);
    } else if (action == QStringLiteral("pratos")) {
        model.openDishList(boundOf(request));
        return {
            {QStringLiteral("lista"), listOf(*model.dtsPesqPrato()->DataSet(),
                                             QStringLiteral("Prato"), QStringLiteral("CDPRATO"))}};
    } else if (action == QStringLiteral("prato")) {
        const Field bound = boundOf(request);
        QString& code = bound == Field::PratoFin ? model.choice.pratoFin : model.choice.pratoIni;
        const QString before = request.value(QStringLiteral("anterior")).toString();
        if (before != code) {
            model.pratoChanged(bound, code);
        }
        model.Vd_Prato(false, bound);
    } else if (action == QStringLiteral("verificar")) {
        // Every check of a report run, in its order, creating nothing.
        model.checkChoice();
    } else {
        throw std::invalid_argument("unknown action");
    }
    return {};
}

}  // namespace

QJsonObject refusalBody(const rules::Refusal& refusal) {
    return {{QStringLiteral("erro"), refusal.message()},
            {QStringLiteral("chave"), refusal.key()},
            {QStringLiteral("campo"), rules::fieldName(refusal.field())}};
}

void checkLinkChoice(rules::RelPratoEquiModel& model, const LinkChoice& link) {
    rules::Choice& c = model.choice;
    c.padrao = link.origins.contains(QLatin1Char('P'));
    c.local = link.origins.contains(QLatin1Char('F'));
    c.porServico = link.origins.contains(QLatin1Char('S'));
    c.filialTodas = link.allBranches;
    c.servTodos = link.allServices;
    c.pratoIni = link.from;
    c.pratoFin = link.to;
    // In single-branch mode the group and the branches are not the link's to choose.
    fitToSingleBranch(c);
    const bool single = ModuFili();
    if (!single && !link.group.isEmpty()) {
        model.grupFiliChanged(link.group);
        model.Vd_GrupFili();
    }
    if (!single && !link.allBranches && !link.branches.isEmpty()) {
        model.loadFilial();
        model.state.stFiliais = markedKeys(*model.cdsFilial(), QStringLiteral("CDFILIAL"),
                                           link.branches, model.filialListTitle(), Field::Filial);
    }
    if (!link.allServices && !link.services.isEmpty()) {
        model.loadServicos();
        model.state.stServicos =
            markedKeys(*model.cdsPesqServ(), QStringLiteral("CDFILISERV"), link.services,
                       model.servicoListTitle(), Field::Servico);
    }
    for (const Field bound : {Field::PratoIni, Field::PratoFin}) {
        const QString code = bound == Field::PratoIni ? link.from : link.to;
        if (!code.isEmpty()) {
            model.pratoChanged(bound, code);
            model.Vd_Prato(false, bound);
        }
    }
    model.checkChoice();
}

ScreenRules::ScreenRules(dtmDBGeral& database) : m_database(database) {}

ScreenRules::~ScreenRules() = default;

ScreenAnswer ScreenRules::act(const QJsonObject& request) {
    if (!m_model) {
        m_model = std::make_unique<rules::RelPratoEquiModel>(nullptr, &m_database);
    }
    rules::RelPratoEquiModel& model = *m_model;
    // Nothing of the request before: the choice and the state are the page's, whatever failed.
    model.choice = rules::Choice{};
    model.state = rules::Selection{};
    model.create();
    // Closed after every action, as a model made for it would be when it goes: no statement of
    // one request stays open on the database until the next.
    const auto closing = qScopeGuard([&model] {
        model.closeDishQueries();
        model.close();
    });
    model.choice = choiceOf(request.value(QStringLiteral("escolha")).toObject());
    fitToSingleBranch(model.choice);
    takeState(request.value(QStringLiteral("estado")).toObject(), model.state);
    const QString action = request.value(QStringLiteral("acao")).toString();
    ScreenAnswer answer;
    if (disabledInSingleBranch(action)) {
        answer.status = 409;
        answer.body = {{QStringLiteral("erro"),
                        QStringLiteral("Com filial única o agrupamento e as filiais não se "
                                       "escolhem: a filial é %1.")
                            .arg(FiliProc())}};
        return answer;
    }
    try {
        answer.body = web::act(model, action, request);
    } catch (const rules::Refusal& refusal) {
        answer.status = 422;
        answer.body = refusalBody(refusal);
    } catch (const rules::FieldFailure& failure) {
        // The field gets the focus back; the failure itself is the reason shown.
        answer.status = 502;
        answer.body = {{QStringLiteral("campo"), rules::fieldName(failure.field())}};
        try {
            std::rethrow_if_nested(failure);
        } catch (const std::exception& cause) {
            answer.body.insert(QStringLiteral("erro"), QString::fromUtf8(cause.what()));
        }
    } catch (const std::invalid_argument&) {
        answer.status = 400;
        answer.body = {
            {QStringLiteral("erro"), QStringLiteral("Ação desconhecida: %1.").arg(action)}};
        return answer;
    }
    answer.body.insert(QStringLiteral("escolha"), jsonOf(model.choice));
    answer.body.insert(QStringLiteral("estado"), jsonOf(model.state));
    return answer;
}

}  // namespace web
