// The group code, its name and the branch list, against a scripted application server.
#include "host/data/errors.h"
#include "scripted_screen.h"

#include <QTest>

#include <functional>

using namespace screentest;

namespace {

// The third code is shorter than the ten digits of the others and made of letters, so the typed
// values "ab" and "A" come close to it without being equal.
const QList<QStringList> kGroups = {
    {QStringLiteral("0000000001"), QStringLiteral("Região Sul")},
    {QStringLiteral("0000000002"), QStringLiteral("Região Sudeste")},
    {QStringLiteral("AB"), QStringLiteral("Letras")},
};

class BranchSelection : public ScriptedScreen {
protected:
    // The base set-up runs first because the scripted server is used right after it. A test that
    // scripts GetGrupFili again replaces this answer for the calls that follow.
    void SetUp() override {
        ScriptedScreen::SetUp();
        server.answer(QStringLiteral("GetGrupFili"), groupsPacket(kGroups));
    }
    // The code goes in first: a different code empties both lists.
    void prepare(const QString& code, const QString& branches, const QString& services) {
        ui->medCdGrupFili->setText(code);
        screen->stFiliais = branches;
        screen->stServicos = services;
    }
};

}  // namespace

// The name goes in after the code, so it stays; the same code again keeps both lists.
TEST_F(BranchSelection, PickedGroupFillsCodeAndName) {
    struct Case {
        const char* name;
        QString codeBefore;
        bool listsKept;
    };
    // The pick is 0000000002 both times. Starting from an empty code it is a change and empties
    // the two lists; starting from 0000000002 the edit's text stays equal and the lists survive.
    const Case cases[] = {
        {"other code", QString(), false},
        {"same code", QStringLiteral("0000000002"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.calls.clear();
        search.shown.clear();
        prepare(c.codeBefore, QStringLiteral("0001_"), QStringLiteral("0001001_"));
        // Rows count from zero, so this picks the second group, Região Sudeste.
        search.answer = 1;
        ui->btpGrupFili->execute();
        EXPECT_EQ(server.methods(), QStringList{QStringLiteral("GetGrupFili")});
        EXPECT_TRUE(server.calls[0].params.isEmpty());
        EXPECT_EQ(search.dataSetNames(), QStringList{QStringLiteral("cdsGrupFili")});
        EXPECT_EQ(ui->medCdGrupFili->text(), QStringLiteral("0000000002"));
        EXPECT_EQ(ui->edtNmGrupFili->text(), QStringLiteral("Região Sudeste"));
        EXPECT_EQ(screen->stFiliais, c.listsKept ? QStringLiteral("0001_") : QString());
        EXPECT_EQ(screen->stServicos, c.listsKept ? QStringLiteral("0001001_") : QString());
        EXPECT_TRUE(presenters.busy.events.isEmpty());  // the group routines show no animation
    }
}

TEST_F(BranchSelection, TypedGroupCodeIsFittedAndLookedUp) {
    struct Case {
        const char* name;
        QString typed;
        QString shown;  // the edit afterwards
        QString groupName;
        bool listsKept;
        bool found;
        int calls;
    };
    // "1" is widened to 0000000001; the edit's text changes, so the lists go. A code already ten
    // digits long stays as it is, and so do the lists. "7" is widened before the search and
    // empties the lists even though the check then fails. Letters are not widened: "ab" misses AB
    // because case counts, and "A" misses it because a code must match whole. Empty and blank
    // input end without a call or an error.
    const Case cases[] = {
        {"empty", QString(), QString(), QString(), true, true, 0},
        {"blanks", QStringLiteral("  "), QStringLiteral("  "), QString(), true, true, 0},
        {"fitted by Ajusta", QStringLiteral("1"), QStringLiteral("0000000001"),
         QStringLiteral("Região Sul"), false, true, 1},
        {"already fitted", QStringLiteral("0000000002"), QStringLiteral("0000000002"),
         QStringLiteral("Região Sudeste"), true, true, 1},
        {"unknown", QStringLiteral("7"), QStringLiteral("0000000007"), QString(), false, false, 1},
        {"other case", QStringLiteral("ab"), QStringLiteral("ab"), QString(), true, false, 1},
        {"part of a code", QStringLiteral("A"), QStringLiteral("A"), QString(), true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaving the code box validates it: empty it before the focus moves away.
        ui->medCdGrupFili->setText(QString());
        focusElsewhere();
        // Cleared after the focus has moved, so nothing the move itself may trigger is counted for
        // the case.
        server.calls.clear();
        presenters.errors.shown.clear();
        prepare(c.typed, QStringLiteral("0001_"), QStringLiteral("0001001_"));
        if (c.found) {
            EXPECT_NO_THROW(screen->Vd_GrupFili());
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        } else {
            EXPECT_THROW(screen->Vd_GrupFili(), EAbort);
            ASSERT_EQ(presenters.errors.shown.size(), 1);
            EXPECT_EQ(presenters.errors.shown[0].text,
                      QStringLiteral("Agrupamento de filiais não cadastrado."));
            EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("medCdGrupFili"));
        }
        // Blank input costs no call. An unknown code costs one, as it can be refused only after
        // the groups have arrived.
        EXPECT_EQ(server.calls.size(), c.calls);
        EXPECT_EQ(ui->medCdGrupFili->text(), c.shown);
        EXPECT_EQ(ui->edtNmGrupFili->text(), c.groupName);
        EXPECT_EQ(screen->stFiliais, c.listsKept ? QStringLiteral("0001_") : QString());
        EXPECT_EQ(screen->stServicos, c.listsKept ? QStringLiteral("0001001_") : QString());
    }
}

// Validates the same code twice with a different answer in between. The new name can appear only
// if the first group list is not reused, and the two recorded calls confirm it.
TEST_F(BranchSelection, EveryValidationFetchesTheGroupsAnew) {
    prepare(QStringLiteral("0000000001"), QString(), QString());
    screen->Vd_GrupFili();
    server.answer(QStringLiteral("GetGrupFili"),
                  groupsPacket({{QStringLiteral("0000000001"), QStringLiteral("Sul renomeado")}}));
    screen->Vd_GrupFili();
    EXPECT_EQ(server.methods(),
              (QStringList{QStringLiteral("GetGrupFili"), QStringLiteral("GetGrupFili")}));
    EXPECT_EQ(ui->edtNmGrupFili->text(), QStringLiteral("Sul renomeado"));
}

// The code goes to the server as it stands in the edit; the marks come from the list passed in
// and the picked rows replace it; the service list stays.
TEST_F(BranchSelection, BranchLookupPicksTheList) {
    server.answer(
        QStringLiteral("getFilial"),
        branchesPacket({QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")}));
    // Vd_GrupFili would widen "1" to ten digits, but the branch lookup does not: the server
    // receives "1" and the edit still shows it afterwards. An empty code is sent too, as one empty
    // parameter.
    for (const QString& code : {QString(), QStringLiteral("1")}) {
        SCOPED_TRACE(code.toStdString());
        server.calls.clear();
        lookup.shown.clear();
        presenters.busy.events.clear();
        // The list passed in names 0002, the second of the three rows, hence the mark at index 1
        // below. The scripted user then marks rows 0 and 2 instead, which gives 0001_0003_.
        prepare(code, QStringLiteral("0002_"), QStringLiteral("0002001_"));
        lookup.mark = {0, 2};
        QTest::mouseClick(ui->btpFilial, Qt::LeftButton);
        EXPECT_TRUE(presenters.errors.shown.isEmpty());
        ASSERT_EQ(server.calls.size(), 1);
        EXPECT_EQ(server.calls[0].method, QStringLiteral("getFilial"));
        EXPECT_EQ(server.calls[0].params, QStringList{code});
        EXPECT_EQ(presenters.busy.events, (QStringList{kBusyBranches, kHide}));
        EXPECT_EQ(presenters.busy.lastForm, screen.get());
        ASSERT_EQ(lookup.shown.size(), 1);
        const ScriptedLookupList::Shown& shown = lookup.shown[0];
        EXPECT_EQ(shown.dataSet, QStringLiteral("cdsFilial"));
        EXPECT_EQ(shown.caption, QStringLiteral("Filial"));
        EXPECT_EQ(shown.emptyText, QStringLiteral("Filial não cadastrada."));
        EXPECT_EQ(shown.keyField, QStringLiteral("CDFILIAL"));
        EXPECT_FALSE(shown.flag);
        EXPECT_FALSE(shown.message);
        EXPECT_EQ(shown.rows, 3);
        EXPECT_EQ(shown.markedAtOpen, QList<int>{1});
        // The animation must be gone when the list opens. The event list above cannot show this,
        // because it does not record when the lookup appeared.
        EXPECT_FALSE(shown.busyVisible);
        EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_0003_"));
        EXPECT_EQ(screen->stServicos, QStringLiteral("0002001_"));
        EXPECT_EQ(ui->medCdGrupFili->text(), code);
    }
}

// A failed load shows its error once the animation is gone, opens no list and changes nothing;
// the next click works again.
TEST_F(BranchSelection, FailedBranchLoadLeavesTheScreenUsable) {
    struct Case {
        const char* name;
        std::function<void(testsupport::ScriptedServer&)> fail;
    };
    // The failures strike at three points: the server answers with an error, the connection breaks
    // during the call, or a normal answer arrives whose content cannot be loaded as rows.
    const Case cases[] = {
        {"error answer",
         [](testsupport::ScriptedServer& s) {
             s.failWith(QStringLiteral("getFilial"), -32000, QStringLiteral("no database"));
         }},
        {"broken link",
         [](testsupport::ScriptedServer& s) {
             s.breakLink(QStringLiteral("getFilial"), QStringLiteral("the connection was reset"));
         }},
        {"refused packet",
         [](testsupport::ScriptedServer& s) {
             s.answer(QStringLiteral("getFilial"), QJsonValue(QStringLiteral("not a packet")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lookup.shown.clear();
        presenters.busy.events.clear();
        presenters.errors.shown.clear();
        // An old row is put in the data set beforehand, so a load that emptied or half filled it
        // before failing would show in the code check below.
        ui->cdsFilial->setRows(
            {{QStringLiteral(" "), QStringLiteral("0009"), QStringLiteral("x")}});
        prepare(QString(), QStringLiteral("0009_"), QStringLiteral("0009001_"));
        c.fail(server);
        QTest::mouseClick(ui->btpFilial, Qt::LeftButton);
        EXPECT_EQ(presenters.busy.events, (QStringList{kBusyBranches, kHide}));
        EXPECT_FALSE(presenters.busy.visible);
        EXPECT_EQ(presenters.errors.shown.size(), 1);
        EXPECT_TRUE(lookup.shown.isEmpty());
        EXPECT_EQ(screen->stFiliais, QStringLiteral("0009_"));
        EXPECT_EQ(screen->stServicos, QStringLiteral("0009001_"));
        EXPECT_EQ(cdsCodes(ui->cdsFilial, QStringLiteral("CDFILIAL")),
                  QStringList{QStringLiteral("0009")});

        // A good answer replaces the failure scripted for the same method. The second click then
        // loads one branch, and marking row 0 turns the list from 0009_ into 0001_.
        server.answer(QStringLiteral("getFilial"), branchesPacket({QStringLiteral("0001")}));
        lookup.mark = {0};
        QTest::mouseClick(ui->btpFilial, Qt::LeftButton);
        EXPECT_EQ(lookup.shown.size(), 1);
        EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_"));
    }
}

// "Todas" fills the list from the group's branches once; an empty list is refused with the
// focus on "Lista".
TEST_F(BranchSelection, BranchValidationFillsAndRefuses) {
    struct Case {
        const char* name;
        bool todas;
        QString listBefore;
        QStringList serverBranches;
        QString listAfter;
        bool fetches;
        bool refused;
    };
    // Not in ascending order, so the expected 0003_0001_0002_ shows that the list follows the
    // server's order and is not sorted.
    const QStringList three = {QStringLiteral("0003"), QStringLiteral("0001"),
                               QStringLiteral("0002")};
    // 0007_ is not among the server's branches and still survives under "Todas": a list with
    // something in it is neither fetched again nor compared. An empty group goes through both
    // steps, the fetch and then the refusal. Neither "Lista" case fetches.
    const Case cases[] = {
        {"Todas over three branches", true, QString(), three, QStringLiteral("0003_0001_0002_"),
         true, false},
        {"Todas over an empty group", true, QString(), {}, QString(), true, true},
        {"Todas with a filled list", true, QStringLiteral("0007_"), three, QStringLiteral("0007_"),
         false, false},
        {"Lista empty", false, QString(), three, QString(), false, true},
        {"Lista filled", false, QStringLiteral("0002_"), three, QStringLiteral("0002_"), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.calls.clear();
        presenters.busy.events.clear();
        presenters.errors.shown.clear();
        server.answer(QStringLiteral("getFilial"), branchesPacket(c.serverBranches));
        (c.todas ? ui->rbtFilialTodas : ui->rbtFilialLista)->setChecked(true);
        // Set after the radio button, so the check starts from the case's list whatever the switch
        // did to it.
        prepare(QStringLiteral("1"), c.listBefore, QString());
        focusElsewhere();
        // Starts as true, so the check below fails if the message callback does not run.
        bool busyAtMessage = true;
        presenters.errors.onShow = [&] { busyAtMessage = presenters.busy.visible; };
        if (c.refused) {
            EXPECT_THROW(screen->Vd_Filial(), EAbort);
            ASSERT_EQ(presenters.errors.shown.size(), 1);
            EXPECT_EQ(presenters.errors.shown[0].text,
                      QStringLiteral("Filial deve ser informada."));
            EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("rbtFilialLista"));
            EXPECT_FALSE(busyAtMessage);
        } else {
            EXPECT_NO_THROW(screen->Vd_Filial());
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        }
        // The callback refers to a local of this pass, so it is removed before that local goes out
        // of scope.
        presenters.errors.onShow = nullptr;
        if (c.fetches) {
            EXPECT_EQ(server.methods(), QStringList{QStringLiteral("getFilial")});
            EXPECT_EQ(server.calls[0].params, QStringList{QStringLiteral("1")});
            EXPECT_EQ(presenters.busy.events, (QStringList{kBusyBranches, kHide}));
            EXPECT_EQ(presenters.busy.lastForm, screen.get());
        } else {
            EXPECT_TRUE(server.calls.isEmpty());
            EXPECT_TRUE(presenters.busy.events.isEmpty());
        }
        EXPECT_EQ(screen->stFiliais, c.listAfter);
        EXPECT_EQ(ui->medCdGrupFili->text(), QStringLiteral("1"));
    }
}

// Under "Todas" a failed fetch stops before the empty-list check: only the failure is reported.
TEST_F(BranchSelection, FailedFillUnderTodasPassesTheFailureOn) {
    ui->rbtFilialTodas->setChecked(true);
    server.failWith(QStringLiteral("getFilial"), -32000, QStringLiteral("no database"));
    // A RemoteCallError leaves the method here, not the EAbort of a refused list, and no message
    // has been shown by then: reporting it is left to the caller. The animation is hidden on this
    // way out as well.
    EXPECT_THROW(screen->Vd_Filial(), RemoteCallError);
    EXPECT_EQ(presenters.busy.events, (QStringList{kBusyBranches, kHide}));
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    EXPECT_TRUE(screen->stFiliais.isEmpty());
}
