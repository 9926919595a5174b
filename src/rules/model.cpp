// The model's components, its lifecycle and the chain group → branches → services.

#include "rules/model.h"

#include "host/data/adoibquery.h"
#include "host/data/clientdataset.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "host/data/messages.h"
#include "host/data/netconnection.h"
#include "remote/remotecalls.h"
#include "rules/catalogue.h"
#include "rules/dish_queries.h"

#include <QObject>

namespace rules {

View::~View() = default;

// Runs the work synchronously and ignores the text. An override must call work itself, because
// underBusy leaves the load entirely to the view when there is one.
void View::busy(const QString& /*text*/, const std::function<void()>& work) {
    work();
}

RelPratoEquiModel::RelPratoEquiModel(QObject* owner, dtmDBGeral* database) {
    // The private root stands in as parent, so components are always created under some owner and,
    // in this case, are deleted together with the model.
    if (owner == nullptr) {
        m_ownRoot = std::make_unique<QObject>();
        owner = m_ownRoot.get();
    }
    // Built even if another catalogue is set later, so that setMessages(nullptr) has one to fall
    // back on.
    m_ownMessages = std::make_unique<TMessages>();
    m_ownMessages->setItems(catalogue());
    m_messages = m_ownMessages.get();

    m_net = new TNetConnection(owner);
    m_net->setObjectName(QStringLiteral("netRelListPraEquiSubsAut"));
    m_net->ServerName = remote::serverName();
    m_net->ThrowException = false;
    // The callback captures this, which is why the destructor has to detach it from a connection
    // that lives on.
    m_net->BeforeConnect = [this](QObject* /*sender*/) { beforeConnect(); };

    // The last two parameters are references to the member pointers, so one call fills both
    // members and links the data source to its dataset.
    auto makeClientDataSet = [owner](const char* cdsName, const char* dtsName, TClientDataSet*& cds,
                                     TDataSource*& dts) {
        cds = new TClientDataSet(owner);
        cds->setObjectName(QLatin1String(cdsName));
        dts = new TDataSource(owner);
        dts->setObjectName(QLatin1String(dtsName));
        dts->setDataSet(cds);
    };
    makeClientDataSet("cdsGrupFili", "dtsGrupFili", m_cdsGrupFili, m_dtsGrupFili);
    makeClientDataSet("cdsFilial", "dtsFilial__", m_cdsFilial, m_dtsFilial);
    makeClientDataSet("cdsPesqServ", "dtsPesqServ", m_cdsPesqServ, m_dtsPesqServ);
    remote::declareGrupFiliFields(*m_cdsGrupFili);
    remote::declareFilialFields(*m_cdsFilial);
    remote::declarePesqServFields(*m_cdsPesqServ);

    const DishQueries dishes = createDishQueries(owner, database);
    m_qryPesqPratoTodos = dishes.qryPesqPratoTodos;
    m_qryPesqPrato = dishes.qryPesqPrato;
    m_qryPrato = dishes.qryPrato;
    // Searches the owner's descendants by object name, so the names set in setupDishQueries must
    // match and be unique beneath that owner. A name without a match gives null, and create() uses
    // three of these pointers unchecked.
    auto field = [owner](const char* name) {
        return owner->findChild<TField*>(QLatin1String(name));
    };
    m_qryPesqPratoTodosCDPRATO = field("qryPesqPratoTodosCDPRATO");
    m_qryPesqPratoCDPRATO = field("qryPesqPratoCDPRATO");
    m_qryPratoCDPRATO = field("qryPratoCDPRATO");
    m_qryPratoNMPRATO = field("qryPratoNMPRATO");
    m_dtsPesqPrato = new TDataSource(owner);
    m_dtsPesqPrato->setObjectName(QStringLiteral("dtsPesqPrato"));
    m_dtsPesqPrato->setDataSet(m_qryPesqPrato->Query());
}

// A given owner must outlive the model, since m_net is a plain pointer into it and is used here.
RelPratoEquiModel::~RelPratoEquiModel() {
    // The connection outlives the model when an owner keeps it: it must not call back.
    if (m_ownRoot == nullptr && m_net != nullptr) {
        m_net->BeforeConnect = nullptr;
    }
}

// Keeps m_messages from ever being null, which message() relies on. A catalogue passed in is not
// owned and must stay alive while it is in use.
void RelPratoEquiModel::setMessages(const TMessages* messages) {
    m_messages = messages != nullptr ? messages : m_ownMessages.get();
}

QString RelPratoEquiModel::message(const QString& key) const {
    return m_messages->Msg(key);
}

// The text is looked up at the moment of the throw, so the refusal carries the wording of the
// catalogue then in force.
void RelPratoEquiModel::refuse(const QString& key, Field field) const {
    throw Refusal(key, message(key), field);
}

// Returns a reference into choice, so callers can write through it as well as read.
QString& RelPratoEquiModel::textOf(Field field) {
    switch (field) {
        case Field::GrupFili:
            return choice.grupFili;
        case Field::NmGrupFili:
            return choice.nmGrupFili;
        case Field::PratoIni:
            return choice.pratoIni;
        case Field::NmPratoIni:
            return choice.nmPratoIni;
        case Field::PratoFin:
            return choice.pratoFin;
        case Field::NmPratoFin:
            return choice.nmPratoFin;
        // These three have no text in Choice, and callers must not pass them: the assertion below
        // stops a debug build, but it is compiled out in a release build.
        case Field::Origem:
        case Field::Filial:
        case Field::Servico:
            break;
    }
    Q_ASSERT_X(false, "RelPratoEquiModel::textOf", "a field without text");
    return choice.nmGrupFili;
}

void RelPratoEquiModel::underBusy(const QString& key, const std::function<void()>& work) {
    if (m_view != nullptr) {
        m_view->busy(message(key), work);
    } else {
        work();
    }
}

void RelPratoEquiModel::setText(Field field, const QString& text) {
    // Stored before the view is told, so a view that reads choice while handling showText finds
    // the new text.
    textOf(field) = text;
    if (m_view != nullptr) {
        m_view->showText(field, text);
    }
}

// A code written by the rules: a different text is a change (its dependants go), the same text
// is none. The view's own change event lands in the same handler, which clears nothing more.
void RelPratoEquiModel::changeCode(Field field, const QString& code) {
    if (textOf(field) == code) {
        return;
    }
    // The code goes out before the handler below clears the name, which gives the view the order
    // code, then name. Going from "01" to "02" clears what depended on "01"; writing "01" again
    // returned above and kept it.
    setText(field, code);
    // Whatever is not the group is treated as a dish bound, so only GrupFili, PratoIni and
    // PratoFin may be passed in.
    if (field == Field::GrupFili) {
        grupFiliChanged(code);
    } else {
        pratoChanged(field, code);
    }
}

void RelPratoEquiModel::create() {
    m_net->setConnected(true);
    state.stIdPadrao.clear();
    state.stIdLocal.clear();
    state.stIdPorServico.clear();
    state.stFiliais.clear();
    state.stServicos.clear();
    m_qryPratoCDPRATO->setEditMask(DBPict(1));
    // Copied from the first field rather than asked for again, so the three code fields share one
    // mask.
    m_qryPesqPratoCDPRATO->setEditMask(m_qryPratoCDPRATO->editMask());
    m_qryPesqPratoTodosCDPRATO->setEditMask(m_qryPratoCDPRATO->editMask());
    // Must follow the clearing above, which would otherwise wipe the branch just filled in.
    if (ModuFili()) {
        state.stFiliais = FiliProc();
    }
}

void RelPratoEquiModel::close() {
    m_net->setConnected(false);
}

void RelPratoEquiModel::closeDishQueries() {
    for (TADOIBQuery* query : {m_qryPrato, m_qryPesqPrato, m_qryPesqPratoTodos}) {
        query->Close();
    }
}

void RelPratoEquiModel::beforeConnect() {
    m_net->setHost(WebURL());
    m_net->setPort(WebPort());
}

void RelPratoEquiModel::grupFiliChanged(const QString& code) {
    // Assigned directly and not through setText, so the view does not get its own change echoed
    // back. There is no comparison with the old code: the lists below are emptied even when it is
    // the same.
    choice.grupFili = code;
    setText(Field::NmGrupFili, QString());
    state.stFiliais.clear();
    state.stServicos.clear();
}

void RelPratoEquiModel::filialTodasChosen(bool todas) {
    choice.filialTodas = todas;
    // Emptied on either setting, since a list picked under one option does not count for the
    // other; the services go too because they were loaded for those branches.
    state.stFiliais.clear();
    state.stServicos.clear();
}

void RelPratoEquiModel::servTodosChosen(bool todos) {
    choice.servTodos = todos;
    state.stServicos.clear();
}

void RelPratoEquiModel::pratoChanged(Field bound, const QString& code) {
    textOf(bound) = code;
    // Any bound other than PratoIni clears the last dish's name, so callers must pass one of the
    // two code fields.
    setText(bound == Field::PratoIni ? Field::NmPratoIni : Field::NmPratoFin, QString());
}

// Both parts are looked up on each call, so a catalogue set later shows in the next title.
QString RelPratoEquiModel::filialListTitle() const {
    return message(QStringLiteral("FILIAL")) + QLatin1Char('|') +
           message(QStringLiteral("FILI_N_CAD"));
}

QString RelPratoEquiModel::servicoListTitle() const {
    return message(QStringLiteral("SERVICO")) + QLatin1Char('|') +
           message(QStringLiteral("Serv_Ncad"));
}

}  // namespace rules
