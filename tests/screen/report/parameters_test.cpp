/*
 * Checks how the choices on the screen become report parameters, remote calls and stored fields.
 * Tests set the controls, then either use runParams() or call rpddPadraoBeforeGetQueryParams
 * directly when a failure is expected, and compare the TReportParams, the server's call log and
 * the screen's st fields. Those fields outlive a run, so tests plant known values in them first to
 * tell a value that was written from one that was left alone. A run validates first, creates a
 * list only for a restricted choice, and sets parameters only once all of that has succeeded.
 */
#include "host/data/errors.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "report_run_fixture.h"

#include <QApplication>

#include <QSqlQuery>

#include <algorithm>
#include <functional>

namespace {

using reportrun::allParameters;
using reportrun::ReportRunFixture;

class ReportParameters : public ReportRunFixture {
protected:
    void chooseDishes(const QString& first, const QString& last) {
        ui->medPratoIni->setText(first);
        ui->medPratoFin->setText(last);
    }
    // Leaves the group code and the origin boxes as they are. A group code still in its box makes
    // the next run a restricted one, so tests that need an unrestricted run clear it themselves.
    void everythingChosen() {
        ui->rbtFilialTodas->click();
        ui->rbtTodosServ->click();
        chooseDishes(QStringLiteral("1"), QStringLiteral("2"));
    }
};

TEST_F(ReportParameters, UnrestrictedRunCreatesNoListAndKeepsTheEarlierNumber) {
    for (const char* earlier : {"", "17"}) {
        SCOPED_TRACE(earlier);
        // The planted "17" must survive in the field while P_NRLISTA is still sent empty, so the
        // parameter cannot simply be copied from stNrLista.
        screen->stNrLista = QString::fromLatin1(earlier);
        everythingChosen();
        server.calls.clear();
        const TReportParams params = runParams();
        EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
        // An empty value alone would not show that the parameter was set, so the flag is checked
        // as well.
        EXPECT_TRUE(params.isAssigned(QStringLiteral("P_NRLISTA")));
        EXPECT_EQ(params.value(QStringLiteral("P_NRLISTA")), QString());
        EXPECT_EQ(params.value(QStringLiteral("P_TODOS")), QStringLiteral("T"));
        EXPECT_EQ(params.value(QStringLiteral("P_IDPADRAO")), QStringLiteral("P"));
        EXPECT_EQ(params.value(QStringLiteral("P_IDLOCAL")), QStringLiteral("F"));
        EXPECT_EQ(params.value(QStringLiteral("P_IDPORSERVICO")), QStringLiteral("S"));
        EXPECT_EQ(screen->stTodos, QStringLiteral("T"));
        EXPECT_EQ(screen->stNrLista, QString::fromLatin1(earlier));
    }
}

TEST_F(ReportParameters, RestrictedRunsSendTheirArgumentsAndStoreTheListNumber) {
    struct Case {
        const char* name;
        // Takes the screen as well as its controls, because the branch and service lists are
        // written straight into the screen's fields.
        std::function<void(TfrmRelPratoEqui&, const screentest::ScreenControls&)> choose;
        QStringList calls;
    };
    const Case cases[] = {
        {"group with Todas and Todos",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             // A short code is typed on purpose: the calls expected below carry it filled up to
             // ten digits, 0000000001.
             s.medCdGrupFili->setText(QStringLiteral("1"));
             s.rbtFilialTodas->click();
             s.rbtTodosServ->click();
         },
         // "Todas" sends "T", not the branch list fetched for the group.
         {QStringLiteral("GetGrupFili()"), QStringLiteral("getFilial(0000000001)"),
          QStringLiteral("InsFiliServLista(T,T,DEMO,0000000001)")}},
        {"branch list and Todos",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             s.rbtFilialLista->click();
             s.rbtTodosServ->click();
             // Selecting the list button is not enough. With no branches in this field the run
             // would be refused with "Filial deve ser informada."
             f.stFiliais = QStringLiteral("0001_0002_");
         },
         {QStringLiteral("InsFiliServLista(0001_0002_,T,DEMO,)")}},
        {"Todas and a service list",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             s.rbtFilialTodas->click();
             s.rbtListaServ->click();
             // A service list alone makes the run restricted: no group is given and all branches
             // are chosen, yet a list is created. The empty group shows as the empty argument of
             // getFilial().
             f.stServicos = QStringLiteral("0001002_");
         },
         {QStringLiteral("getFilial()"), QStringLiteral("InsFiliServLista(T,0001002_,DEMO,)")}},
        {"group, branch list and service list",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             s.medCdGrupFili->setText(QStringLiteral("0000000001"));
             s.rbtFilialLista->click();
             s.rbtListaServ->click();
             f.stFiliais = QStringLiteral("0002_");
             f.stServicos = QStringLiteral("0002001_");
         },
         {QStringLiteral("GetGrupFili()"),
          QStringLiteral("InsFiliServLista(0002_,0002001_,DEMO,0000000001)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the value an unrestricted run leaves, so the empty text expected afterwards
        // has to be written by this run.
        screen->stTodos = QStringLiteral("T");
        // The first case fills in a group, which would otherwise slip into the calls of the two
        // cases that expect none.
        ui->medCdGrupFili->setText(QString());
        c.choose(*screen, *ui);
        chooseDishes(QStringLiteral("1"), QStringLiteral("2"));
        server.calls.clear();
        // Read before the run, since creating the list uses up this number and moves on to the
        // next.
        const int number = nextList;
        const TReportParams params = runParams();
        EXPECT_EQ(recorded(), c.calls);
        EXPECT_EQ(screen->stNrLista, QString::number(number));
        EXPECT_EQ(params.value(QStringLiteral("P_NRLISTA")), QString::number(number));
        // A restricted run sets P_TODOS to empty text instead of "T"; it does not skip the
        // parameter.
        EXPECT_TRUE(params.isAssigned(QStringLiteral("P_TODOS")));
        EXPECT_EQ(params.value(QStringLiteral("P_TODOS")), QString());
        EXPECT_EQ(screen->stTodos, QString());
        // What the server left in the by-reference arguments is dropped.
        EXPECT_FALSE(screen->stFiliais.contains(QStringLiteral("changed")));
        EXPECT_FALSE(screen->stServicos.contains(QStringLiteral("changed")));
    }
}

TEST_F(ReportParameters, OnlyDeclaredParametersAreSetAndTheListIsCreatedAnyway) {
    // Dropping the first name leaves six of the seven parameters declared. The second list
    // declares just a name the screen does not know.
    const QStringList withoutNumber = allParameters().mid(1);
    const QStringList none{QStringLiteral("P_OUTRO")};
    for (const QStringList& declared : {withoutNumber, none}) {
        SCOPED_TRACE(declared.join(QLatin1Char(',')).toStdString());
        ui->medCdGrupFili->setText(QStringLiteral("0000000001"));
        ui->rbtFilialTodas->click();
        ui->rbtTodosServ->click();
        chooseDishes(QStringLiteral("12"), QStringLiteral("25"));
        server.calls.clear();
        const QString number = QString::number(nextList);
        const TReportParams params = runParams(declared);
        EXPECT_TRUE(server.methods().contains(QStringLiteral("InsFiliServLista")));
        EXPECT_EQ(screen->stNrLista, number);
        // The fields are filled even when the report declares no parameter for them. With three
        // levels of one character, "25" lacks one character and becomes "25z".
        EXPECT_EQ(screen->stPratoFin, QStringLiteral("25z"));
        for (const auto& p : params.params()) {
            // For the second list this means that nothing at all is assigned.
            EXPECT_EQ(p.assigned, p.name != QStringLiteral("P_OUTRO")) << p.name.toStdString();
        }
        // The list made for this output goes again after it.
        server.calls.clear();
        // The number to delete comes from the screen's field, so the list goes even when the
        // report never received its number.
        screen->rpddPadraoQRPAfterPrint(nullptr);
        EXPECT_EQ(recorded(),
                  QStringList{QStringLiteral("ProDelLista(") + number + QLatin1Char(')')});
    }
}

// The seven parameters are set in their fixed order, whatever order the report declares them
// in, restricted run or not.
TEST_F(ReportParameters, TheSevenParametersAreSetInTheirOrder) {
    QStringList declared = allParameters();
    std::reverse(declared.begin(), declared.end());
    // An unknown name in the middle must neither be assigned nor shift the order of the others.
    declared.insert(3, QStringLiteral("P_OUTRO"));
    for (const bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
        everythingChosen();
        if (restricted) {
            // The group code is what makes this pass restricted, since everythingChosen() selects
            // all branches and services.
            ui->medCdGrupFili->setText(QStringLiteral("1"));
        }
        const TReportParams params = runParams(declared);
        EXPECT_EQ(params.assignments(), allParameters());
        ui->medCdGrupFili->setText(QString());
    }
}

// The report's parameter list is asked for a name cut at 255 characters, as the short string
// that carries it holds no more.
TEST(ExistParamName, IsCutAt255Characters) {
    // "P_" and 253 times "X" make exactly 255 characters, the longest name that still gets through
    // whole.
    const QString declared = QStringLiteral("P_") + QString(253, QLatin1Char('X'));  // 255
    const TReportParams params({declared, QStringLiteral("P_CURTO")});
    EXPECT_TRUE(ExistParam(params, declared));
    EXPECT_TRUE(ExistParam(params, declared + QStringLiteral("YZ")));  // the rest is not sent
    // One character short must not match: names are compared whole, not by their beginning. The
    // "P_CURT" check shows the same for a short name.
    EXPECT_FALSE(ExistParam(params, declared.left(254)));
    EXPECT_TRUE(ExistParam(params, QStringLiteral("P_CURTO")));
    EXPECT_FALSE(ExistParam(params, QStringLiteral("P_CURT")));
    // The name asked for is cut to 255 characters while the declared one keeps 256, so the two can
    // never be equal.
    const TReportParams longer({declared + QLatin1Char('Y')});  // 256: never matched
    EXPECT_FALSE(ExistParam(longer, declared + QLatin1Char('Y')));
}

TEST_F(ReportParameters, SingleBranchModeSendsTheUsersBranch) {
    // Single-branch mode is set up when the screen is created.
    ui.reset();
    // The controls object was built from this screen, so it is dropped before the screen it refers
    // to.
    screen.reset();
    HostEnvironment env = context->environment();
    env.moduFili = true;
    context->setEnvironment(env);
    screen = std::make_unique<TfrmRelPratoEqui>(nullptr);
    screen->setReportDirectory(dir.filePath(QStringLiteral("none")));
    screen->create();
    ui = std::make_unique<screentest::ScreenControls>(*screen);
    screen->show();
    // The rest of the test relies on this mode having selected the branch list without a click.
    ASSERT_TRUE(ui->rbtFilialLista->isChecked());
    ui->rbtTodosServ->click();
    // These two branches are planted to be ignored: the call expected below sends _0001_ in their
    // place.
    screen->stFiliais = QStringLiteral("0002_0003_");
    chooseDishes(QStringLiteral("1"), QStringLiteral("2"));
    server.calls.clear();
    const TReportParams params = runParams();
    EXPECT_EQ(recorded(), QStringList{QStringLiteral("InsFiliServLista(_0001_,T,DEMO,)")});
    EXPECT_EQ(params.value(QStringLiteral("P_NRLISTA")), QStringLiteral("41"));
}

// The final code is filled with "z" up to the sum of the level widths, so the range takes in every
// code below it. With widths 2, 2 and 3 the full length is 7, and "01" gets five: "01zzzzz". The
// initial code is only trimmed.
TEST_F(ReportParameters, DishRangeExtendsTheFinalCodeToTheFullLength) {
    struct Case {
        QVector<int> levels;
        // The first two are the codes typed in, the last two the bounds expected from them.
        const char *first, *last, *lower, *upper;
    };
    const Case cases[] = {
        {{1, 1, 1}, "1", "2", "1", "2zz"},
        {{1, 1, 1}, "12", "25", "12", "25z"},
        {{1, 1, 1}, "123", "256", "123", "256"},
        {{1, 1, 1}, "1", "2561", "1", "2561"},  // past the last level: nothing appended
        {{2, 2, 3}, "01", "01", "01", "01zzzzz"},
        {{2, 2, 3}, "0102003", "0102003", "0102003", "0102003"},
        // The level is taken of the final code as the box holds it, blanks included (boxes
        // without a mask, below); the bound is the trimmed code: three characters reach the last
        // level, so no "z" follows "12".
        {{1, 1, 1}, "1", "12 ", "1", "12"},
        {{1, 1, 1}, " 1", "2", "1", "2zz"},
    };
    everythingChosen();
    QSqlQuery sql(database->database());
    // Dishes with these blanks in their codes must exist in the table, or the run would refuse the
    // last two cases as not registered instead of reaching the bounds.
    for (const char* code : {"12 ", " 1"}) {
        ASSERT_TRUE(sql.exec(QStringLiteral("INSERT INTO PRATO VALUES ('P', '%1', 'Com brancos')")
                                 .arg(QLatin1String(code))));
    }
    for (const Case& c : cases) {
        // The masks are not put back afterwards. The rows with blanks therefore stay at the end of
        // the table, so that all the others run with the masks in place.
        if (QByteArray(c.first).contains(' ') || QByteArray(c.last).contains(' ')) {
            ui->medPratoIni->setEditMask(QString());
            ui->medPratoFin->setEditMask(QString());
        }
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " levels "
                                        << c.levels.size() << "/" << c.levels.value(0));
        // The widths change from row to row, so they are set before the run that works out the
        // bounds.
        setDishLevels(c.levels);
        chooseDishes(QString::fromLatin1(c.first), QString::fromLatin1(c.last));
        const TReportParams params = runParams();
        EXPECT_EQ(params.value(QStringLiteral("P_CDPRATOINI")), QString::fromLatin1(c.lower));
        EXPECT_EQ(params.value(QStringLiteral("P_CDPRATOFIN")), QString::fromLatin1(c.upper));
        EXPECT_EQ(screen->stPratoIni, QString::fromLatin1(c.lower));
        EXPECT_EQ(screen->stPratoFin, QString::fromLatin1(c.upper));
    }
}

// A run either completes or leaves no trace: whichever step fails, no parameter is assigned and
// the four fields keep what they held before.
TEST_F(ReportParameters, AFailingRunSetsNothingAndCreatesNoList) {
    struct Case {
        const char* name;
        std::function<void(TfrmRelPratoEqui&, const screentest::ScreenControls&)> spoil;
        QString message;  // empty: the remote call fails
        QString focus;
    };
    const Case cases[] = {
        {"no origin",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.chbPadrao->setChecked(false);
             s.chbLocal->setChecked(false);
             s.chbPorServico->setChecked(false);
         },
         QStringLiteral("Opção de origem deve ser informada."), QStringLiteral("chbPadrao")},
        {"unknown group",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.medCdGrupFili->setText(QStringLiteral("9"));
         },
         QStringLiteral("Agrupamento de filiais não cadastrado."), QStringLiteral("medCdGrupFili")},
        {"empty branch list",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.rbtFilialLista->click();
         },
         QStringLiteral("Filial deve ser informada."), QStringLiteral("rbtFilialLista")},
        {"empty service list",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.rbtListaServ->click();
         },
         QStringLiteral("Serviço deve ser informado."), QStringLiteral("rbtListaServ")},
        {"no initial dish",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.medPratoIni->setText(QString());
         },
         QStringLiteral("Prato deve ser informado."), QStringLiteral("medPratoIni")},
        {"unknown final dish",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             s.medPratoFin->setText(QStringLiteral("999"));
         },
         QStringLiteral("Prato não cadastrado."), QStringLiteral("medPratoFin")},
        {"list not created",
         [this](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             // Without a group the choice would be unrestricted, InsFiliServLista would not be
             // called and the scripted failure would never be met.
             s.medCdGrupFili->setText(QStringLiteral("0000000001"));
             // The failure is scripted on the shared server, and this being the last row keeps it
             // away from the other cases.
             server.failWith(QStringLiteral("InsFiliServLista"), -32000,
                             QStringLiteral("sem espaço"));
         },
         QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the "no origin" case. The group and the remaining choices are reset by the next
        // two lines, so each case starts with a choice that passes.
        for (TCheckBox* box : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
            box->setChecked(true);
        }
        ui->medCdGrupFili->setText(QString());
        everythingChosen();
        c.spoil(*screen, *ui);
        // None of these four values is one the run would store for this choice: it would give "1"
        // and "2zz" as bounds, for example. Any write to a field therefore shows.
        screen->stNrLista = QStringLiteral("7");
        screen->stTodos = QStringLiteral("x");
        screen->stPratoIni = QStringLiteral("a");
        screen->stPratoFin = QStringLiteral("b");
        // No case expects the focus here, so a focus check cannot pass just because nothing moved.
        ui->chbLocal->setFocus();
        presenters.errors.shown.clear();
        server.calls.clear();
        TReportParams params(allParameters());
        bool flag = true;
        // The remote failure reaches the caller as RemoteError with no message shown, while a
        // refused choice shows its message and ends in EAbort. The check that no list was asked
        // for belongs to the second branch only, because in the first the call was made and
        // failed.
        if (c.message.isEmpty()) {
            EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), RemoteError);
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        } else {
            EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), EAbort);
            // Has to be an ASSERT, as the next line reads the first entry.
            ASSERT_EQ(presenters.errors.shown.size(), 1);
            EXPECT_EQ(presenters.errors.shown[0].text, c.message);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
            EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
        }
        // This matters most for "list not created", where all validations have passed: parameters
        // may be set only after the list exists.
        for (const auto& p : params.params()) {
            EXPECT_FALSE(p.assigned) << p.name.toStdString();
        }
        EXPECT_EQ(screen->stNrLista, QStringLiteral("7"));
        EXPECT_EQ(screen->stTodos, QStringLiteral("x"));
        EXPECT_EQ(screen->stPratoIni, QStringLiteral("a"));
        EXPECT_EQ(screen->stPratoFin, QStringLiteral("b"));
    }
}

// A validation that moves the focus leaves the edit the user is in: that edit's own check runs
// and, when it fails, the run stops there, with that one message and the focus on that edit.
TEST_F(ReportParameters, FailingCheckOfTheFocusedEditEndsTheRunThere) {
    struct Case {
        const char* name;
        // A pointer to member lets the table name the edit, which is then looked up in the
        // controls of the current screen.
        TMaskEdit* screentest::ScreenControls::*edit;
        QString code;
        QString message;
    };
    const Case cases[] = {
        {"dish code", &screentest::ScreenControls::medPratoIni, QStringLiteral("999"),
         QStringLiteral("Prato não cadastrado.")},
        {"group code", &screentest::ScreenControls::medCdGrupFili, QStringLiteral("9"),
         QStringLiteral("Agrupamento de filiais não cadastrado.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui->medCdGrupFili->setText(QString());
        everythingChosen();
        TMaskEdit* edit = (*ui).*c.edit;
        // Comes after everythingChosen(), which would overwrite a wrong first dish with "1".
        edit->setText(c.code);
        for (TCheckBox* box : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
            box->setChecked(false);  // the run's first validation fails and moves the focus
        }
        edit->setFocus();
        // If the edit did not hold the focus, moving it away would not trigger the edit's own
        // check and the test would prove nothing.
        ASSERT_EQ(QApplication::focusWidget(), edit);
        presenters.errors.shown.clear();
        TReportParams params(allParameters());
        bool flag = true;
        EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), EAbort);
        // Only the edit's message may appear. The origin check, which started the focus move, must
        // not add "Opção de origem deve ser informada."
        EXPECT_EQ(presenters.errors.texts(), QStringList{c.message});
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_FALSE(server.methods().contains(QStringLiteral("InsFiliServLista")));
        for (TCheckBox* box : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
            box->setChecked(true);
        }
    }
}

}  // namespace

namespace {

// With every choice wrong at once, the run refuses them one at a time in its fixed order:
// origins, group, branches, services, first dish, last dish. Repairing each in turn shows the
// next, so any reordering of the checks changes the sequence.
TEST_F(ReportParameters, ChecksRunInTheirFixedOrder) {
    struct Step {
        QString message;
        std::function<void(const screentest::ScreenControls&)> repair;
    };
    for (TCheckBox* box : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
        box->setChecked(false);
    }
    // The group is unknown rather than empty, because an empty group is accepted. Likewise the
    // first dish is empty and the last one unknown, which gives the two dish checks different
    // messages and makes their order visible.
    ui->medCdGrupFili->setText(QStringLiteral("9"));
    ui->rbtFilialLista->click();
    ui->rbtListaServ->click();
    ui->medPratoIni->setText(QString());
    ui->medPratoFin->setText(QStringLiteral("999"));
    // Each repair does just enough to pass its own check: one ticked origin is sufficient, and
    // clearing the group removes the unknown code.
    const std::vector<Step> steps = {
        {QStringLiteral("Opção de origem deve ser informada."),
         [](const screentest::ScreenControls& s) { s.chbLocal->setChecked(true); }},
        {QStringLiteral("Agrupamento de filiais não cadastrado."),
         [](const screentest::ScreenControls& s) { s.medCdGrupFili->setText(QString()); }},
        {QStringLiteral("Filial deve ser informada."),
         [](const screentest::ScreenControls& s) { s.rbtFilialTodas->click(); }},
        {QStringLiteral("Serviço deve ser informado."),
         [](const screentest::ScreenControls& s) { s.rbtTodosServ->click(); }},
        {QStringLiteral("Prato deve ser informado."),
         [](const screentest::ScreenControls& s) { s.medPratoIni->setText(QStringLiteral("1")); }},
        {QStringLiteral("Prato não cadastrado."),
         [](const screentest::ScreenControls& s) { s.medPratoFin->setText(QStringLiteral("2")); }},
    };
    QStringList refused;
    for (const Step& step : steps) {
        presenters.errors.shown.clear();
        TReportParams params(allParameters());
        bool flag = true;
        EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), EAbort);
        // Whatever was shown is added, so a run that reports two messages or none also breaks the
        // comparison with the expected list.
        refused += presenters.errors.texts();
        // Must come after the run, so that this step's message is seen before its cause is
        // removed.
        step.repair(*ui);
    }
    QStringList expected;
    for (const Step& step : steps) {
        expected << step.message;
    }
    EXPECT_EQ(refused, expected);
    // Drops the message of the sixth refusal, so the check at the end speaks only for the run that
    // should pass.
    presenters.errors.shown.clear();
    EXPECT_NO_THROW(runParams());  // all repaired: the run goes through
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
}

}  // namespace
