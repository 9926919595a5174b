// The service lookup and the service list, against a scripted application server.
#include "host/data/errors.h"
#include "scripted_screen.h"

#include <QTest>

using namespace screentest;

namespace {

// The default offer is two branches and three services, two of them in branch 0001. A test that
// needs another offer answers the same method again before it clicks.
class ServiceSelection : public ScriptedScreen {
protected:
    void SetUp() override {
        ScriptedScreen::SetUp();
        server.answer(QStringLiteral("getFilial"),
                      branchesPacket({QStringLiteral("0001"), QStringLiteral("0002")}));
        server.answer(QStringLiteral("InsFiliLista"),
                      servicesPacket({QStringLiteral("0001001"), QStringLiteral("0001002"),
                                      QStringLiteral("0002001")}));
    }
};

}  // namespace

// Under "Todas" with no list yet the branches come first, each call under its own animation.
TEST_F(ServiceSelection, LookupUnderTodasFetchesTheBranchesFirst) {
    ui->rbtFilialTodas->setChecked(true);
    ui->medCdGrupFili->setText(QStringLiteral("1"));
    // These are row numbers in the service list: rows 0 and 2 are 0001001 and 0002001, hence the
    // final 0001001_0002001_. No branch is marked by this, because the branch list does not open;
    // both branches are taken.
    lookup.mark = {0, 2};
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);

    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    EXPECT_EQ(server.methods(),
              (QStringList{QStringLiteral("getFilial"), QStringLiteral("InsFiliLista")}));
    EXPECT_EQ(server.calls[0].params, QStringList{QStringLiteral("1")});
    // Each code carries its own closing underscore, the last one too, and the group code follows
    // as a second argument.
    EXPECT_EQ(server.calls[1].params,
              (QStringList{QStringLiteral("0001_0002_"), QStringLiteral("1")}));
    EXPECT_EQ(presenters.busy.events, (QStringList{kBusyBranches, kHide, kBusyServices, kHide}));
    EXPECT_EQ(presenters.busy.lastForm, screen.get());
    // Fatal, because shown[0] below would be out of range if no list had opened.
    ASSERT_EQ(lookup.shown.size(), 1);
    const ScriptedLookupList::Shown& shown = lookup.shown[0];
    EXPECT_EQ(shown.dataSet, QStringLiteral("cdsPesqServ"));
    EXPECT_EQ(shown.caption, QStringLiteral("Serviço"));
    EXPECT_EQ(shown.emptyText, QStringLiteral("Não há serviço cadastrado."));
    EXPECT_EQ(shown.keyField, QStringLiteral("CDFILISERV"));
    EXPECT_FALSE(shown.flag);
    EXPECT_TRUE(shown.message);
    EXPECT_EQ(shown.rows, 3);
    // Noted as the list opens: the loading animation must be gone by the time the user has to
    // choose.
    EXPECT_FALSE(shown.busyVisible);
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_0002_"));
    EXPECT_EQ(screen->stServicos, QStringLiteral("0001001_0002001_"));
}

// The chosen services come up marked; the empty group code goes as empty text; an offer of no
// service still opens the list, which shows its empty-list text.
TEST_F(ServiceSelection, LookupUnderListaStartsFromTheChosenServices) {
    // One round of the lookup: what the server offers, which rows must be marked on opening, and
    // the choice left after confirming.
    struct Case {
        const char* name;
        QStringList offered;
        QList<int> markedAtOpen;
        QString after;
    };
    // In the first case the earlier choice 0002002 is row 1 of the offer, so row 1 comes up
    // marked; the test then marks row 0 instead and is left with 0002001_. In the second,
    // confirming an empty list clears the earlier choice.
    const Case cases[] = {
        {"services offered",
         {QStringLiteral("0002001"), QStringLiteral("0002002")},
         {1},
         QStringLiteral("0002001_")},
        {"no service offered", {}, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on one screen, so the records are emptied and both lists set again in
        // each round.
        server.calls.clear();
        lookup.shown.clear();
        presenters.busy.events.clear();
        server.answer(QStringLiteral("InsFiliLista"), servicesPacket(c.offered));
        screen->stFiliais = QStringLiteral("0002_");
        screen->stServicos = QStringLiteral("0002002_");
        // Row 0 exists only when something is offered.
        lookup.mark = c.offered.isEmpty() ? QList<int>{} : QList<int>{0};
        QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
        EXPECT_TRUE(presenters.errors.shown.isEmpty());
        ASSERT_EQ(server.calls.size(), 1);
        // Qt compares a null QString equal to an empty one, so either passes here.
        EXPECT_EQ(server.calls[0].params, (QStringList{QStringLiteral("0002_"), QString()}));
        // A branch list is already set, so no getFilial call and no animation for it come first.
        EXPECT_EQ(presenters.busy.events, (QStringList{kBusyServices, kHide}));
        ASSERT_EQ(lookup.shown.size(), 1);
        EXPECT_EQ(lookup.shown[0].rows, c.offered.size());
        EXPECT_EQ(lookup.shown[0].markedAtOpen, c.markedAtOpen);
        EXPECT_EQ(lookup.shown[0].emptyText, QStringLiteral("Não há serviço cadastrado."));
        EXPECT_EQ(screen->stServicos, c.after);
    }
}

// What is marked is shown on the lookup buttons, with the count and the names the lists gave,
// and follows every change of the choice.
TEST_F(ServiceSelection, MarkedBranchesAndServicesAreShownOnTheirButtons) {
    // Returns the accessible description and checks on the way that the tooltip is that same text
    // below a first line, so each use tests both.
    auto said = [](QWidget* button) {
        EXPECT_EQ(button->toolTip(),
                  QStringLiteral("Pesquisar\n") + button->accessibleDescription());
        return button->accessibleDescription();
    };
    EXPECT_EQ(said(ui->btpFilial), QStringLiteral("Nenhuma filial marcada."));
    EXPECT_EQ(said(ui->btnPesqServ), QStringLiteral("Nenhum serviço marcado."));

    server.answer(
        QStringLiteral("getFilial"),
        branchesPacket({QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")}));
    // Rows 0 and 2 of three branches are 0001 and 0003, so the text must skip 0002.
    lookup.mark = {0, 2};
    QTest::mouseClick(ui->btpFilial, Qt::LeftButton);
    EXPECT_EQ(said(ui->btpFilial),
              QStringLiteral("2 filiais marcadas: 0001 Filial 0001, 0003 Filial 0003."));

    server.answer(QStringLiteral("InsFiliLista"),
                  servicesPacket({QStringLiteral("0001002"), QStringLiteral("0003001")}));
    // Marks only 0003001; a count of one must bring the singular wording.
    lookup.mark = {1};
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
    EXPECT_EQ(said(ui->btnPesqServ), QStringLiteral("1 serviço marcado: 0003001 Serviço 0003001."));

    // A new branch option throws both lists away, and the buttons say so.
    QTest::mouseClick(ui->rbtFilialTodas, Qt::LeftButton);
    // Under this option the button describes the option itself instead of counting marked
    // branches.
    EXPECT_EQ(said(ui->btpFilial), QStringLiteral("Todas as filiais do agrupamento."));
    EXPECT_EQ(said(ui->btnPesqServ), QStringLiteral("Nenhum serviço marcado."));
    QTest::mouseClick(ui->rbtTodosServ, Qt::LeftButton);
    EXPECT_EQ(said(ui->btnPesqServ), QStringLiteral("Todos os serviços."));
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
}

// The branch list is still empty here. The refusal must come before any other effect: no server
// call, no animation, no list, and the services chosen earlier stay.
TEST_F(ServiceSelection, LookupWithoutBranchesIsRefused) {
    screen->stServicos = QStringLiteral("0001001_");
    focusElsewhere();
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
    ASSERT_EQ(presenters.errors.shown.size(), 1);
    EXPECT_EQ(presenters.errors.shown[0].text, QStringLiteral("Filial deve ser informada."));
    EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("rbtFilialLista"));
    EXPECT_TRUE(server.calls.isEmpty());
    EXPECT_TRUE(presenters.busy.events.isEmpty());
    EXPECT_TRUE(lookup.shown.isEmpty());
    EXPECT_EQ(screen->stServicos, QStringLiteral("0001001_"));
}

// The branch list travels by reference: 0001_ goes out, the server hands back 0001_0003_, and the
// screen must take that text over.
TEST_F(ServiceSelection, BranchListHandedBackByTheServerIsKept) {
    server.answer(QStringLiteral("InsFiliLista"), [](const QStringList& params) {
        // The reply's second part holds the arguments as the server leaves them, in call order;
        // here only the first differs from what was sent.
        return testsupport::ScriptedServer::Reply{
            servicesPacket({QStringLiteral("0001001")}),
            QStringList{params[0] + QStringLiteral("0003_"), params[1]}};
    });
    screen->stFiliais = QStringLiteral("0001_");
    lookup.confirm = false;  // a cancelled list: the branch list still changes
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_0003_"));
}

TEST_F(ServiceSelection, FailedServiceLoadChangesNothing) {
    // The flag selects how the load fails: an error from the server, or an answer that arrives but
    // is no data packet.
    struct Case {
        const char* name;
        bool refusedPacket;
    };
    for (const Case& c : {Case{"error answer", false}, Case{"refused packet", true}}) {
        SCOPED_TRACE(c.name);
        presenters.busy.events.clear();
        presenters.errors.shown.clear();
        lookup.shown.clear();
        if (c.refusedPacket) {
            // A plain number is valid JSON, so the call succeeds and the failure comes only when
            // the answer is read as a packet.
            server.answer(QStringLiteral("InsFiliLista"), QJsonValue(42));
        } else {
            server.failWith(QStringLiteral("InsFiliLista"), -32000, QStringLiteral("no database"));
        }
        // Stands for an earlier load. The row must survive the failure, so the old data may not be
        // given up before a good answer is there. Its values follow the column order of
        // servicesPacket.
        ui->cdsPesqServ->setRows(
            {{QStringLiteral(" "), QStringLiteral("Filial"), QStringLiteral("0001001"),
              QStringLiteral("0001"), QStringLiteral("001"), QStringLiteral("Desjejum")}});
        screen->stFiliais = QStringLiteral("0001_");
        screen->stServicos = QStringLiteral("0001001_");
        QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
        // The hide is needed on the failing path too; without it the animation would stay up
        // behind the error.
        EXPECT_EQ(presenters.busy.events, (QStringList{kBusyServices, kHide}));
        EXPECT_FALSE(presenters.busy.visible);
        EXPECT_EQ(presenters.errors.shown.size(), 1);
        EXPECT_TRUE(lookup.shown.isEmpty());
        EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_"));
        EXPECT_EQ(screen->stServicos, QStringLiteral("0001001_"));
        EXPECT_EQ(cdsCodes(ui->cdsPesqServ, QStringLiteral("CDFILISERV")),
                  QStringList{QStringLiteral("0001001")});
    }
}

// A new branch list through the branch lookup keeps the services chosen before.
TEST_F(ServiceSelection, NewBranchListKeepsTheServices) {
    screen->stFiliais = QStringLiteral("0001_");
    lookup.mark = {0};
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
    ASSERT_EQ(screen->stServicos, QStringLiteral("0001001_"));
    // The next list to open is the branch list, so the same setting now marks branch rows 0001 and
    // 0002.
    lookup.mark = {0, 1};
    QTest::mouseClick(ui->btpFilial, Qt::LeftButton);
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_0002_"));
    EXPECT_EQ(screen->stServicos, QStringLiteral("0001001_"));
}

TEST_F(ServiceSelection, EmptyServiceListIsRefusedOnlyUnderListaWhenRequired) {
    struct Case {
        bool lista;
        bool required;
        QString services;
        bool refused;
    };
    // Refusal takes all three: the list option, a required list and a blank text. A lone space
    // counts as blank, as the second case shows; the last two cases each drop one condition and
    // pass with an empty list.
    const Case cases[] = {
        {true, true, QString(), true},
        {true, true, QStringLiteral(" "), true},
        {true, true, QStringLiteral("0001001_"), false},
        {true, false, QString(), false},
        {false, true, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lista << c.required << c.services.toStdString());
        presenters.errors.shown.clear();
        (c.lista ? ui->rbtListaServ : ui->rbtTodosServ)->setChecked(true);
        screen->stServicos = c.services;
        focusElsewhere();
        if (c.refused) {
            // A refusal does two things: it presents one message and leaves by EAbort, so the
            // caller does not carry on.
            EXPECT_THROW(screen->Vd_ListaServ(c.required), EAbort);
            ASSERT_EQ(presenters.errors.shown.size(), 1);
            EXPECT_EQ(presenters.errors.shown[0].text,
                      QStringLiteral("Serviço deve ser informado."));
            EXPECT_EQ(presenters.errors.shown[0].focusObjectName, QStringLiteral("rbtListaServ"));
        } else {
            EXPECT_NO_THROW(screen->Vd_ListaServ(c.required));
            EXPECT_TRUE(presenters.errors.shown.isEmpty());
        }
        // The button follows the chosen option alone, whether the check refused or passed.
        EXPECT_EQ(ui->btnPesqServ->isEnabled(), c.lista);
    }
}

namespace {
// ScreenFixture::SetUp reads this override while it builds the environment, so the mode is set
// before the screen is created.
class SingleBranchServiceSelection : public ServiceSelection {
protected:
    bool singleBranch() const override { return true; }
};
}  // namespace

// In single-branch mode the user's branch is the list: the lookup fetches no branches.
TEST_F(SingleBranchServiceSelection, LookupOffersTheServicesOfTheUsersBranch) {
    // Row 1 of the default offer is 0001002.
    lookup.mark = {1};
    QTest::mouseClick(ui->btnPesqServ, Qt::LeftButton);
    EXPECT_TRUE(presenters.errors.shown.isEmpty());
    EXPECT_EQ(server.methods(), QStringList{QStringLiteral("InsFiliLista")});
    // The branch comes from filiProc and goes out as it is, without the closing underscore that
    // codes chosen in a list carry.
    EXPECT_EQ(server.calls[0].params, (QStringList{QStringLiteral("0001"), QString()}));
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001"));
    EXPECT_EQ(screen->stServicos, QStringLiteral("0001002_"));
}
