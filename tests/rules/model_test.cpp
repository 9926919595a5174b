/*
 * Drives the report's rules with no window: a real SQLite table of dishes, a scripted server for
 * groups, branches, services and lists, and a view that only records. The fixture builds all of
 * this and creates the model; tests then fill choice and state, call the checks and loads, and let
 * assemble() turn the choice into report parameters. assemble() runs its checks before it creates
 * a list or sets a parameter, and releaseList() comes after it. A check that fails throws a
 * Refusal naming the field to correct.
 */
#include "rules/model.h"
#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/netconnection.h"
#include "protocol/datapacket.h"
#include "support/scripted_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using rules::Field;
using testsupport::packetOf;

// The whole-run test expects values() to return the pairs in this order, so reordering the names
// breaks that comparison.
const QStringList kSeven{QStringLiteral("P_NRLISTA"),   QStringLiteral("P_IDPADRAO"),
                         QStringLiteral("P_IDLOCAL"),   QStringLiteral("P_IDPORSERVICO"),
                         QStringLiteral("P_TODOS"),     QStringLiteral("P_CDPRATOINI"),
                         QStringLiteral("P_CDPRATOFIN")};

// A view that writes down what it was told, as "field=text" and "busy:text".
class RecordingView final : public rules::View {
public:
    void showText(Field field, const QString& text) override {
        events << rules::fieldName(field) + QLatin1Char('=') + text;
    }
    // The text is recorded before the work runs, so it stands ahead of whatever the work reports.
    // The work must run before this returns: the tests use the loaded data right after the load
    // call.
    void busy(const QString& text, const std::function<void()>& work) override {
        events << QStringLiteral("busy:") + text;
        work();
    }
    QStringList events;
};

// Gives each test a new database, server and model. The order of the members matters, because they
// are destroyed from the bottom up.
class RulesModel : public ::testing::Test {
protected:
    // A fatal assertion here ends the setup and skips the test body, but TearDown still runs. That
    // is harmless with half the members unset, since resetting an empty pointer does nothing.
    void SetUp() override {
        ASSERT_TRUE(QCoreApplication::instance() != nullptr);
        // Holds the run to a plain QCoreApplication. With a QApplication, a rule that quietly
        // needed a widget would still pass.
        ASSERT_FALSE(QCoreApplication::instance()->inherits("QApplication"));
        ASSERT_TRUE(dir.isValid());
        DatabaseSettings settings;
        settings.driver = QStringLiteral("QSQLITE");
        settings.name = dir.filePath(QStringLiteral("dishes.sqlite"));
        {
            // SQLite takes an empty file as an empty database. The inner block closes the file
            // before the module opens it.
            QFile empty(settings.name);  // the module opens only an existing file
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        database = std::make_unique<dtmDBGeral>(settings);
        QSqlQuery sql(database->database());
        ASSERT_TRUE(
            sql.exec(QStringLiteral("CREATE TABLE PRATO (CDFILAUXPRAT VARCHAR(4), "
                                    "CDPRATO VARCHAR(7), NMPRATO VARCHAR(40))")))
            << sql.lastError().text().toStdString();
        // "1" and "123" for every branch, "2" of branch 0002 only, "3" of branch 0003 only.
        for (const auto& [owner, code, name] : {std::tuple{"P", "1", "Arroz"},
                                                {"0002", "2", "Feijão"},
                                                {"0003", "3", "Sopa"},
                                                {"P", "123", "Salada"}}) {
            sql.prepare(QStringLiteral("INSERT INTO PRATO VALUES (?, ?, ?)"));
            sql.addBindValue(QString::fromLatin1(owner));
            sql.addBindValue(QString::fromLatin1(code));
            // The names carry accents, as in "Feijão", and are UTF-8; owner and code are plain
            // ASCII, for which Latin-1 is enough.
            sql.addBindValue(QString::fromUtf8(name));
            ASSERT_TRUE(sql.exec()) << sql.lastError().text().toStdString();
        }

        // The operator set here returns as the third argument of InsFiliServLista, "DEMO" in the
        // recorded calls.
        HostEnvironment env;
        env.webUrl = QStringLiteral("appserver");
        env.webPort = 9010;
        env.filiProc = QStringLiteral("0001");
        env.operador = QStringLiteral("DEMO");
        // Kind 0, the range's levels: 1, 2 and 3 characters.
        env.pictures = {{QStringLiteral("999;0; "), {1, 1, 1}}, {QStringLiteral("999;0; "), {3}}};
        context->setEnvironment(env);

        server.answer(
            QStringLiteral("GetGrupFili"),
            protocol::toJson(packetOf({QStringLiteral("CDGRUPFILI"), QStringLiteral("NMGRUPFILI")},
                                      {{QStringLiteral("0000000001"), QStringLiteral("Sul")}})));
        server.answer(QStringLiteral("getFilial"),
                      protocol::toJson(packetOf(
                          {QStringLiteral("IDMARCADO"), QStringLiteral("CDFILIAL"),
                           QStringLiteral("NMFILIAL")},
                          {{QString(), QStringLiteral("0002"), QStringLiteral("Centro")},
                           {QString(), QStringLiteral("0003"), QStringLiteral("Norte")}})));
        server.answer(
            QStringLiteral("InsFiliLista"),
            protocol::toJson(packetOf(
                {QStringLiteral("IDMARCADO"), QStringLiteral("NMFILIAL"),
                 QStringLiteral("CDFILISERV"), QStringLiteral("CDFILIAL"),
                 QStringLiteral("CDSERVFILI"), QStringLiteral("NMSERVICO")},
                {{QString(), QStringLiteral("Centro"), QStringLiteral("0002001"),
                  QStringLiteral("0002"), QStringLiteral("001"), QStringLiteral("Almoço")}})));
        // Each created list gets the next number, starting at 41. A test that sees 41 therefore
        // knows that no list was created before it. The nullopt hands no parameters back.
        server.answer(QStringLiteral("InsFiliServLista"), [this](const QStringList&) {
            return testsupport::ScriptedServer::Reply{QJsonValue(nextList++), std::nullopt};
        });
        server.answer(QStringLiteral("ProDelLista"), QJsonValue());
        // The model makes its own connection, so the factory is installed as the default for all
        // connections. It has to be in place before the model is built, and it belongs to this
        // fixture's server, so TearDown takes it out again.
        TNetConnection::setDefaultConnectorFactory(server.factory());

        model = std::make_unique<rules::RelPratoEquiModel>(nullptr, database.get());
        model->create();
        // Drops whatever create() called, so that recorded() starts with the test's own calls.
        server.calls.clear();
    }
    // The default factory outlives the fixture unless it is cleared here, and would then lead the
    // next connection to a destroyed server. The database is closed before the temporary directory
    // holding its file is removed.
    void TearDown() override {
        model.reset();  // the queries go before the database they ran on
        TNetConnection::setDefaultConnectorFactory({});
        database.reset();
    }

    // Methods called since the last clear, with their arguments: "Method(a,b)".
    QStringList recorded() const {
        // A call without parameters and a call with one empty parameter look the same here:
        // loading the branches for an empty group is written "getFilial()".
        QStringList out;
        for (const auto& call : server.calls) {
            out << call.method + QLatin1Char('(') + call.params.join(QLatin1Char(',')) +
                       QLatin1Char(')');
        }
        return out;
    }

    host::ScopedHostContext context;  // first: the rest is installed into it
    QTemporaryDir dir;
    testsupport::ScriptedServer server;
    std::unique_ptr<dtmDBGeral> database;
    std::unique_ptr<rules::RelPratoEquiModel> model;
    int nextList = 41;
};

// The road of one report as a client walks it: group, branches, services, dish range, origins;
// then the run creates the list, sets the seven parameters, and the output releases the list.
TEST_F(RulesModel, RunsAWholeReportChoice) {
    RecordingView view;
    model->setView(&view);

    model->choice.grupFili = QStringLiteral("1");
    // The check fits the typed code to ten digits, "1" to "0000000001", looks it up in the
    // server's groups and fills in the name.
    model->Vd_GrupFili();
    EXPECT_EQ(model->choice.grupFili, QStringLiteral("0000000001"));
    EXPECT_EQ(model->choice.nmGrupFili, QStringLiteral("Sul"));

    model->filialTodasChosen(false);
    model->loadFilial();
    // Set only after filialTodasChosen, which empties the branch and service lists. The services
    // below follow the same rule: servTodosChosen empties them but leaves the branches.
    model->state.stFiliais = QStringLiteral("0002_");  // as the lookup list writes the pick
    model->servTodosChosen(false);
    model->loadServicos();
    model->state.stServicos = QStringLiteral("0002001_");

    model->choice.pratoIni = QStringLiteral("1");
    model->Vd_Prato(false, Field::PratoIni);
    model->choice.pratoFin = QStringLiteral("2");
    model->Vd_Prato(false, Field::PratoFin);

    model->choice.padrao = false;
    model->choice.local = false;
    model->choice.porServico = true;

    rules::ParameterList params(kSeven);
    // The choice is checked once more before the list is made, which is why the group is fetched a
    // second time and the three names are shown again at the end of the events.
    model->assemble(params);
    model->releaseList();

    EXPECT_EQ(recorded(),
              (QStringList{QStringLiteral("GetGrupFili()"), QStringLiteral("getFilial(0000000001)"),
                           QStringLiteral("InsFiliLista(0002_,0000000001)"),
                           // the run checks the group again
                           QStringLiteral("GetGrupFili()"),
                           QStringLiteral("InsFiliServLista(0002_,0002001_,DEMO,0000000001)"),
                           QStringLiteral("ProDelLista(41)")}));
    // An origin that is chosen becomes "S" and the others stay empty. The last dish is filled with
    // z to the range's three characters, "2" to "2zz", so that longer codes starting with 2 sort
    // within the range; the first dish goes out as typed.
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("P_NRLISTA"), QStringLiteral("41")},
        {QStringLiteral("P_IDPADRAO"), QString()},
        {QStringLiteral("P_IDLOCAL"), QString()},
        {QStringLiteral("P_IDPORSERVICO"), QStringLiteral("S")},
        {QStringLiteral("P_TODOS"), QString()},
        {QStringLiteral("P_CDPRATOINI"), QStringLiteral("1")},
        {QStringLiteral("P_CDPRATOFIN"), QStringLiteral("2zz")}};
    EXPECT_EQ(params.values(), expected);
    // Releasing the list does not clear its number, so it can still be read afterwards.
    EXPECT_EQ(model->state.stNrLista, QStringLiteral("41"));
    EXPECT_EQ(model->state.stTodos, QString());
    // The description uses the typed codes and the dish names, so the user reads "2 - Feijão" and
    // not the filled "2zz".
    EXPECT_EQ(params.described(QStringLiteral("Pratos principais")),
              QStringLiteral("1 - Arroz a 2 - Feijão"));
    EXPECT_EQ(params.described(QStringLiteral("Origens")), QStringLiteral("Por Serviço"));
    EXPECT_EQ(params.described(QStringLiteral("Agrupamento de filiais")),
              QStringLiteral("0000000001 - Sul"));

    // The view heard every text at the moment it changed: the fitted code (which empties the
    // name), then the name; the loads under their busy texts; the dish names.
    EXPECT_EQ(view.events,
              (QStringList{QStringLiteral("grupFili=0000000001"), QStringLiteral("nmGrupFili="),
                           QStringLiteral("nmGrupFili=Sul"),
                           QStringLiteral("busy:Carregando dados das filiais..."),
                           QStringLiteral("busy:Carregando serviços..."),
                           QStringLiteral("nmPratoIni=Arroz"), QStringLiteral("nmPratoFin=Feijão"),
                           QStringLiteral("nmGrupFili=Sul"), QStringLiteral("nmPratoIni=Arroz"),
                           QStringLiteral("nmPratoFin=Feijão")}));
}

TEST_F(RulesModel, AnUnrestrictedRunCreatesNoListAndNamesTheEarlierOneOnRelease) {
    // A number left over from an earlier run. This run makes no list, so P_NRLISTA goes out empty,
    // yet the release still sends 17.
    model->state.stNrLista = QStringLiteral("17");
    model->choice.filialTodas = true;
    model->choice.servTodos = true;
    model->choice.pratoIni = QStringLiteral("1");
    model->choice.pratoFin = QStringLiteral("123");
    rules::ParameterList params(kSeven);
    model->assemble(params);
    model->releaseList();
    // "Todas" with an empty list fetches the branches; no list is made.
    EXPECT_EQ(recorded(),
              (QStringList{QStringLiteral("getFilial()"), QStringLiteral("ProDelLista(17)")}));
    EXPECT_EQ(params.value(QStringLiteral("P_NRLISTA")), QString());
    // An empty value alone could also mean that the parameter was never set; this tells the two
    // apart.
    EXPECT_TRUE(params.isSet(QStringLiteral("P_NRLISTA")));
    EXPECT_EQ(params.value(QStringLiteral("P_TODOS")), QStringLiteral("T"));
    // "123" already has the full three characters, so no z is added.
    EXPECT_EQ(params.value(QStringLiteral("P_CDPRATOFIN")), QStringLiteral("123"));
    // The branch list is built from the fetched rows, each code followed by an underscore: 0002
    // and 0003 give "0002_0003_".
    EXPECT_EQ(model->state.stFiliais, QStringLiteral("0002_0003_"));
    EXPECT_EQ(model->state.stTodos, QStringLiteral("T"));
    EXPECT_EQ(params.described(QStringLiteral("Filiais")), QStringLiteral("Todas"));
}

// A change upstream throws away what was chosen downstream, along group → branches → services;
// a group code already in its fitted form is no change.
TEST_F(RulesModel, AChangeUpstreamThrowsAwayWhatWasChosenDownstream) {
    using Act = std::function<void(rules::RelPratoEquiModel&)>;
    // One action and what must survive it. Losing the branches goes with losing the services in
    // each of these cases, but the service option drops the services alone.
    struct Case {
        const char* name;
        Act act;
        bool branchesKept;
        bool servicesKept;
        bool groupNameKept;
    };
    const Case cases[] = {
        {"group code changed",
         [](rules::RelPratoEquiModel& m) { m.grupFiliChanged(QStringLiteral("2")); }, false, false,
         false},
        {"group code fitted by its check",
         [](rules::RelPratoEquiModel& m) {
             // Typing the short code counts as a change once the check fits it to ten digits, so
             // branches and services go. The name survives only because the same check fills it in
             // again.
             m.choice.grupFili = QStringLiteral("1");
             m.Vd_GrupFili();
         },
         false, false, true},
        {"group code already fitted", [](rules::RelPratoEquiModel& m) { m.Vd_GrupFili(); }, true,
         true, true},
        {"branch option", [](rules::RelPratoEquiModel& m) { m.filialTodasChosen(false); }, false,
         false, true},
        {"service option", [](rules::RelPratoEquiModel& m) { m.servTodosChosen(true); }, true,
         false, true},
        {"dish code",
         [](rules::RelPratoEquiModel& m) { m.pratoChanged(Field::PratoIni, QStringLiteral("1")); },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model, so each starts by restoring the full state; otherwise a list
        // emptied by one case would look dropped in the next.
        model->choice.grupFili = QStringLiteral("0000000001");
        model->choice.nmGrupFili = QStringLiteral("Sul");
        model->choice.nmPratoIni = QStringLiteral("Arroz");
        model->state.stFiliais = QStringLiteral("0002_");
        model->state.stServicos = QStringLiteral("0002001_");
        c.act(*model);
        EXPECT_EQ(model->state.stFiliais.isEmpty(), !c.branchesKept);
        EXPECT_EQ(model->state.stServicos.isEmpty(), !c.servicesKept);
        EXPECT_EQ(model->choice.nmGrupFili.isEmpty(), !c.groupNameKept);
    }
    // Each round fills this name in again, so only the effect of the last case can be seen here.
    // The dish case has to stay at the end of the table.
    EXPECT_EQ(model->choice.nmPratoIni, QString());  // the last case: its name went
}

// Every check refuses with its catalogue message and the field to correct, in the order of the
// run: starting from a choice that is wrong everywhere, each run is refused by the next check
// until the choice passes. No refused run creates a list or sets a parameter.
TEST_F(RulesModel, RefusesEachCheckInTheOrderOfTheRun) {
    using Fix = std::function<void(rules::RelPratoEquiModel&)>;
    // One expected refusal and the step that cures it. The fix is applied after the refused run,
    // so the next run gets past this check and stops at the following one.
    struct Refused {
        const char* key;
        const char* message;
        Field field;
        Fix fix;
    };
    // The order of the rows is the order of the checks and cannot be changed freely. A dish has to
    // exist for the chosen branches: 3 is in the table but is refused for branch 0002, while 9 is
    // not there at all. The group's fix also empties branches and services, so it must come before
    // theirs.
    const Refused table[] = {
        {"OPCAO_N_INF", "Opção de origem deve ser informada.", Field::Origem,
         [](rules::RelPratoEquiModel& m) { m.choice.porServico = true; }},
        {"GRUPFILI_N_CAD", "Agrupamento de filiais não cadastrado.", Field::GrupFili,
         [](rules::RelPratoEquiModel& m) { m.grupFiliChanged(QStringLiteral("1")); }},
        {"FILI_N_INF", "Filial deve ser informada.", Field::Filial,
         [](rules::RelPratoEquiModel& m) { m.state.stFiliais = QStringLiteral("0002_"); }},
        {"SERV_N_INF", "Serviço deve ser informado.", Field::Servico,
         [](rules::RelPratoEquiModel& m) { m.state.stServicos = QStringLiteral("0002001_"); }},
        {"PRATO_INF", "Prato deve ser informado.", Field::PratoIni,
         [](rules::RelPratoEquiModel& m) { m.pratoChanged(Field::PratoIni, QStringLiteral("3")); }},
        // Dish 3 belongs to branch 0003 only.
        {"PRATO_N_CAD", "Prato não cadastrado.", Field::PratoIni,
         [](rules::RelPratoEquiModel& m) { m.pratoChanged(Field::PratoIni, QStringLiteral("1")); }},
        {"PRATO_INF", "Prato deve ser informado.", Field::PratoFin,
         [](rules::RelPratoEquiModel& m) { m.pratoChanged(Field::PratoFin, QStringLiteral("9")); }},
        {"PRATO_N_CAD", "Prato não cadastrado.", Field::PratoFin,
         [](rules::RelPratoEquiModel& m) { m.pratoChanged(Field::PratoFin, QStringLiteral("2")); }},
    };
    // Only the origins and the group are made wrong by hand; branches, services and dishes are
    // still empty from the new model.
    model->choice.padrao = false;
    model->choice.local = false;
    model->choice.porServico = false;
    model->choice.grupFili = QStringLiteral("9");  // no such group
    for (const Refused& r : table) {
        SCOPED_TRACE(r.key);
        rules::ParameterList params(kSeven);
        try {
            model->assemble(params);
            ADD_FAILURE() << "the run was not refused";
        } catch (const rules::Refusal& refusal) {
            EXPECT_EQ(refusal.key(), QString::fromLatin1(r.key));
            EXPECT_EQ(refusal.message(), QString::fromUtf8(r.message));
            // what() has to give the same message in UTF-8, so code that catches it as a plain
            // std::exception reads the same text.
            EXPECT_STREQ(refusal.what(), r.message);
            EXPECT_EQ(rules::fieldName(refusal.field()), rules::fieldName(r.field));
            const QJsonObject answer = refusal.toJson();
            EXPECT_EQ(answer.value(QStringLiteral("message")).toString(), refusal.message());
            EXPECT_EQ(answer.value(QStringLiteral("field")).toString(), rules::fieldName(r.field));
        }
        // Even the parameters whose checks had already passed must be missing: nothing is set
        // until the whole choice is accepted.
        EXPECT_TRUE(params.values().empty());
        // The recorded calls are not cleared between rounds, so this covers the earlier refused
        // runs as well.
        EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
        EXPECT_EQ(model->state.stNrLista, QString());
        r.fix(*model);
    }
    rules::ParameterList params(kSeven);
    model->assemble(params);
    // Still 41, the first number: the refused runs used up none.
    EXPECT_EQ(params.value(QStringLiteral("P_NRLISTA")), QStringLiteral("41"));
    EXPECT_EQ(params.value(QStringLiteral("P_CDPRATOINI")), QStringLiteral("1"));
}

// Checking the choice runs the same checks without creating a list.
TEST_F(RulesModel, CheckingTheChoiceCreatesNoList) {
    // A branch list that is already filled needs no fetch and an empty group no lookup, so the
    // check can finish without calling the server.
    model->state.stFiliais = QStringLiteral("0002_");
    model->choice.servTodos = true;
    model->choice.pratoIni = QStringLiteral("1");
    model->choice.pratoFin = QStringLiteral("2");
    model->checkChoice();
    EXPECT_EQ(recorded(), QStringList());
    // Checking is not free of effects: it fills in the dish names just as a run does.
    EXPECT_EQ(model->choice.nmPratoFin, QStringLiteral("Feijão"));
    model->choice.pratoFin.clear();
    try {
        model->checkChoice();
        ADD_FAILURE() << "an empty last dish passed";
    } catch (const rules::Refusal& refusal) {
        EXPECT_EQ(refusal.field(), Field::PratoFin);
    }
    EXPECT_EQ(model->state.stNrLista, QString());
}

// A database error while a dish code is checked is blamed on that field and arrives unchanged
// inside.
TEST_F(RulesModel, ADatabaseErrorInADishCheckNamesItsField) {
    // The table is dropped behind the model's back, so the next dish lookup fails in the database
    // instead of finding no row. That must not come out as the refusal for an unknown dish.
    QSqlQuery(database->database()).exec(QStringLiteral("DROP TABLE PRATO"));
    model->choice.pratoFin = QStringLiteral("2");
    bool blamed = false;
    try {
        model->Vd_Prato(false, Field::PratoFin);
    } catch (const rules::FieldFailure& failure) {
        blamed = true;
        EXPECT_EQ(failure.field(), Field::PratoFin);
        // Throws the inner exception again to test its type. If nothing were nested, nothing would
        // be thrown and the expectation would fail.
        EXPECT_THROW(std::rethrow_if_nested(failure), DatabaseError);
    }
    // Catches the case in which Vd_Prato returns without throwing, where the handler and its
    // checks would never run.
    EXPECT_TRUE(blamed);
}

}  // namespace
