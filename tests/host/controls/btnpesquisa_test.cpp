/*
 * Drives a search button through both of its roads, a direct execute() and real key or mouse
 * input, and checks what the list was given, which handlers ran and where the dataset ended up. A
 * press runs OnBeforePesq, opens a list over the dataset behind the button's TDataSource and, on a
 * pick, moves that dataset to the row before OnAfterPesq reads it. The small fixture answers the
 * list from a script, the SearchListDialog tests steer the real modal dialog, and the last fixture
 * counts rows read from a million-row SQLite query. Handlers, the scripted answer and the dialog
 * driver must be in place before the press, because execute() returns after the list has closed.
 */
#include "host/widgets/controls/btnpesquisa.h"
#include "host/controls/generated_dataset.h"
#include "host/data/dataset.h"
#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/presenters.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/datasetmodel.h"
#include "support/presenter_doubles.h"
#include "support/recording_presenters.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

using testsupport::ScriptedSearchList;

// Three in-memory rows behind one button, with a scripted list in place of a dialog. The handlers
// write to events, so a test can check both which of them ran and in what order.
class TBtnPesquisaTest : public ::testing::Test {
protected:
    TBtnPesquisaTest() {
        dataSet.addField({QStringLiteral("CDGRUPFILI"), 10, false, true, QStringLiteral("Código")});
        dataSet.addField({QStringLiteral("NMGRUPFILI"), 40, false, true, QStringLiteral("Nome")});
        // The last flag is false here and this field has no label; the list is expected to offer
        // just the two labelled columns.
        dataSet.addField({QStringLiteral("CDINTERNO"), 4, false, false});
        dataSet.setRows(
            {{QStringLiteral("0000000001"), QStringLiteral("Sul"), QStringLiteral("a")},
             {QStringLiteral("0000000002"), QStringLiteral("Norte"), QStringLiteral("b")},
             {QStringLiteral("0000000003"), QStringLiteral("Leste"), QStringLiteral("c")}});
        source.setDataSet(&dataSet);
        button.setObjectName(QStringLiteral("btpGrupFili"));
        button.setDataSource(&source);
        button.setTitle(QStringLiteral("Agrupamento"));
        button.OnBeforePesq = [this](QObject*, bool&) { events.append(QStringLiteral("before")); };
        // Logs the code read from the dataset itself, so the entry proves the dataset was already
        // on the picked row when the handler ran.
        button.OnAfterPesq = [this](QObject*) {
            events.append(QStringLiteral("after:") +
                          dataSet.FieldByName(QStringLiteral("CDGRUPFILI"))->AsString());
        };
    }

    // Members are destroyed in reverse order, so the button goes before the source and dataset it
    // points to, and the presenters go last.
    testsupport::PresenterScope presenters;
    ScriptedSearchList list;
    TMemDataSet dataSet;
    TDataSource source;
    TBtnPesquisa button;
    QStringList events;
};

}  // namespace

TEST_F(TBtnPesquisaTest, PickLeavesTheDataSetOnThePickedRowForOnAfterPesq) {
    // The answer is a zero-based row: 2 is the third row, whose code is 0000000003.
    list.answer = 2;
    button.execute();
    EXPECT_EQ(events, (QStringList{QStringLiteral("before"), QStringLiteral("after:0000000003")}));
    ASSERT_EQ(list.shown.size(), 1);
    EXPECT_EQ(list.shown[0].title, QStringLiteral("Agrupamento"));
    EXPECT_EQ(list.shown[0].labels,
              (QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}));
    EXPECT_EQ(dataSet.recNo(), 2);
}

TEST_F(TBtnPesquisaTest, CancelledListChangesNothing) {
    // Starts away from row 0, so a reset to the first row would not pass for an unchanged
    // position.
    dataSet.setRecNo(1);
    list.answer = -1;
    button.execute();
    EXPECT_EQ(events, QStringList{QStringLiteral("before")});
    EXPECT_EQ(dataSet.recNo(), 1);
}

TEST_F(TBtnPesquisaTest, AbortBeforeTheListOpensNothingAndPassesOn) {
    // Replaces the logging handler. With true as its second argument MensErro shows the text and
    // then raises EAbort, which leaves the handler.
    button.OnBeforePesq = [](QObject*, bool&) { MensErro(QStringLiteral("Sem grupo."), true); };
    EXPECT_THROW(button.execute(), EAbort);
    EXPECT_TRUE(list.shown.isEmpty());
    // Pressed by the user, the abort ends silently after its own message.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(list.shown.isEmpty());
    // One text for the direct call and one for the click: the click swallows the exception but not
    // the message.
    EXPECT_EQ(presenters.errors.texts(),
              (QStringList{QStringLiteral("Sem grupo."), QStringLiteral("Sem grupo.")}));
}

TEST_F(TBtnPesquisaTest, EmptyDataSetShowsEmptyErrorAndOpensNothing) {
    button.setEmptyError(QStringLiteral("Não há prato cadastrado."));
    // The rows vanish inside the handler, so the button has to test for an empty dataset after
    // OnBeforePesq, not before it. A handler may legitimately refill or clear the data.
    button.OnBeforePesq = [this](QObject*, bool&) { dataSet.clearRows(); };
    EXPECT_THROW(button.execute(), EAbort);
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Não há prato cadastrado.")});
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TBtnPesquisaTest, OnClickAloneRunsWhenSet) {
    // A valid pick, so if the search ran as well, it would show up as extra events and a shown
    // list.
    list.answer = 0;
    button.OnClick = [&log = events, expected = &button](QObject* sender) {
        EXPECT_EQ(sender, expected);
        log.append(QStringLiteral("click"));
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(events, QStringList{QStringLiteral("click")});
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

namespace {

// Runs `drive` on the search dialog once it is open.
void whenSearchDialogOpens(const std::function<void(QWidget*)>& drive) {
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(0, [drive] {
        // execute() blocks in the dialog's own event loop, and the zero timer fires from that
        // loop. It must therefore be queued before execute() is called; by the time it runs, the
        // dialog is the active modal widget.
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->objectName(), QStringLiteral("searchListDialog"));
        drive(dialog);
    });
}

}  // namespace

TEST(SearchListDialog, FilterSearchesRowsNotFetchedAndEnterPicks) {
    testsupport::PresenterScope presenters;
    // Large enough that the matches for the filter lie far beyond the first rows a view would
    // fetch.
    GeneratedDataSet dataSet(1'000'000);
    TDataSource source;
    source.setDataSet(&dataSet);
    TBtnPesquisa button;
    button.setDataSource(&source);
    QString picked;
    button.OnAfterPesq = [&](QObject*) {
        picked = dataSet.FieldByName(QStringLiteral("CDPRATO"))->AsString();
    };

    // -1 is neither a row count nor a row, so the checks below fail if the driver never got this
    // far.
    int shownWhileFiltered = -1;
    int firstEntered = -1;
    QStringList headers;
    whenSearchDialogOpens([&](QWidget* dialog) {
        auto* view = dialog->findChild<QTableView*>(QStringLiteral("searchListView"));
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("searchListFilter"));
        ASSERT_TRUE(view && filter);
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            headers.append(view->model()->headerData(c, Qt::Horizontal).toString());
        }
        QTest::keyClicks(filter, QStringLiteral("98765"));
        // Read while the dialog is open, since the view and its filtered model belong to it.
        shownWhileFiltered = view->model()->rowCount();
        // Down enters the table on the highlighted first match; the next Down moves on.
        QTest::keyClick(filter, Qt::Key_Down);
        firstEntered = view->currentIndex().row();
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
    });
    button.execute();

    EXPECT_EQ(headers, (QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}));
    EXPECT_EQ(shownWhileFiltered, 20);  // d98765 for every digit d, and 987650..987659
    EXPECT_EQ(firstEntered, 0);
    // Matches keep dataset order: 98765 is view row 0 and 198765 is view row 1. The second Down
    // moves to row 1 and Enter picks it.
    EXPECT_EQ(picked, GeneratedDataSet::code(198765));
    // The dataset row, not the position 1 in the filtered view: the pick is mapped back.
    EXPECT_EQ(dataSet.recNo(), 198765);
}

TEST(SearchListDialog, EscapeChangesNothing) {
    testsupport::PresenterScope presenters;
    GeneratedDataSet dataSet(500);
    dataSet.setRecNo(7);
    TDataSource source;
    source.setDataSet(&dataSet);
    TBtnPesquisa button;
    button.setDataSource(&source);
    bool after = false;
    button.OnAfterPesq = [&](QObject*) { after = true; };
    whenSearchDialogOpens([](QWidget* dialog) {
        auto* view = dialog->findChild<QTableView*>(QStringLiteral("searchListView"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->currentIndex().row(), 7);  // opens on the current row
        // Moves the highlight off row 7 first, so the final check shows that browsing the list
        // does not move the dataset.
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Escape);
    });
    button.execute();
    EXPECT_FALSE(after);
    EXPECT_EQ(dataSet.recNo(), 7);
}

namespace {

// The button takes no focus: F2 and Alt+Down in the control it serves press it instead.
TEST_F(TBtnPesquisaTest, KeysInTheAssociatedControlPressTheButton) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* option = new QRadioButton(QStringLiteral("Lista"), &window);
    button.setParent(&window);
    window.show();
    // Widgets receive keyboard focus only in the active window, and the focus check in the loop
    // depends on it.
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    struct Case {
        const char* name;
        QWidget* control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool enabled;
        int opened;
    };
    // The last column is the number of lists expected. Down without Alt and F2 with Ctrl must stay
    // with the control, and a disabled button ignores its own key.
    const Case cases[] = {
        {"F2 in the edit", edit, Qt::Key_F2, Qt::NoModifier, true, 1},
        {"Alt+Down in the edit", edit, Qt::Key_Down, Qt::AltModifier, true, 1},
        {"F2 in the option", option, Qt::Key_F2, Qt::NoModifier, true, 1},
        {"Alt+Down in the option", option, Qt::Key_Down, Qt::AltModifier, true, 1},
        {"Down alone", edit, Qt::Key_Down, Qt::NoModifier, true, 0},
        {"Ctrl+F2", edit, Qt::Key_F2, Qt::ControlModifier, true, 0},
        {"disabled button", edit, Qt::Key_F2, Qt::NoModifier, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button.setAssociate(c.control);
        button.setEnabled(c.enabled);
        c.control->setFocus();
        list.shown.clear();
        events.clear();
        QTest::keyClick(c.control, c.key, c.modifiers);
        EXPECT_EQ(list.shown.size(), c.opened);
        // A press logs "before"; a pick would add an "after:" entry, so the count also shows that
        // nothing was picked.
        EXPECT_EQ(events.size(), c.opened);  // OnBeforePesq ran: the button's own road
        EXPECT_EQ(QApplication::focusWidget(), c.control);
    }
    // The window is destroyed at the end of this body and deletes its children. The button is a
    // fixture member, not a heap object, so it must leave the window first.
    button.setParent(nullptr);
}

}  // namespace

namespace {

// The list opens on the code already in the control; an unknown or empty code leaves it be.
TEST_F(TBtnPesquisaTest, ListOpensOnTheCodeInTheEdit) {
    QLineEdit edit;
    button.setAssociate(&edit);
    // Spaces around the code are ignored: " 0000000003 " finds row 2. -1 stands for no row to open
    // on.
    const std::pair<const char*, int> cases[] = {
        {"0000000002", 1}, {" 0000000003 ", 2}, {"0000000009", -1}, {"", -1}};
    for (const auto& [code, row] : cases) {
        SCOPED_TRACE(code);
        edit.setText(QString::fromLatin1(code));
        list.shown.clear();
        button.execute();
        ASSERT_EQ(list.shown.size(), 1);
        EXPECT_EQ(list.shown[0].currentRow, row);
    }
    // On demand: the first rows are fetched to find it, never the whole list.
    GeneratedDataSet dishes(1000000, 0);
    list.fetchAll = false;
    TDataSource dishSource;
    dishSource.setDataSet(&dishes);
    button.setDataSource(&dishSource);
    // Row 1500 is near enough to be found. Row 900000 exists, but the search gives up before
    // reaching it and reports -1, as for an unknown code.
    for (const auto& [row, found] : {std::pair{1500, 1500}, std::pair{900000, -1}}) {
        SCOPED_TRACE(row);
        edit.setText(GeneratedDataSet::code(row));
        list.shown.clear();
        button.execute();
        ASSERT_EQ(list.shown.size(), 1);
        EXPECT_EQ(list.shown[0].currentRow, found);
        EXPECT_LT(dishes.fetchedRowCount(), 5000);
    }
}

// Shows what a list's view shows first (20 rows, fetched as a view asks its model) and picks one
// of them, or cancels.
class FirstScreenList final : public host::SearchListPresenter {
public:
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is spelled
    // out.
    FirstScreenList() = default;
    FirstScreenList(const FirstScreenList&) = delete;
    FirstScreenList& operator=(const FirstScreenList&) = delete;
    int pick(const host::SearchListRequest& request) override {
        host::DataSetModel model(request.dataSet, request.columns);
        // Ends at 20 rows or when the dataset has no more. The size is tested before each fetch,
        // so the last batch may overshoot 20.
        while (model.rowCount() < 20 && model.canFetchMore()) {
            model.fetchMore();
        }
        // The answer counts rows of the model; the caller needs the dataset's row, so it is
        // translated. A negative answer cancels.
        return answer < 0 ? -1 : model.dataSetRow(answer);
    }
    int answer = -1;

private:
    // The button is never handed this list, so it reaches it through this registration, which
    // lasts as long as the object.
    host::ScopedPresenter<host::SearchListPresenter> m_install{*this};
};

// A lookup over a million rows on SQLite, counting every row its dataset reads from the engine.
class MillionRowLookup : public ::testing::Test {
protected:
    // Both queries are built on the same module and so share its connection, which is why module
    // is declared before them.
    MillionRowLookup() : module(memory()), lookup(nullptr, &module), other(nullptr, &module) {
        lookup.setObjectName(QStringLiteral("qryPesq"));
        lookup.SQL() = QStringList{
            QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N"),
            QStringLiteral("  WHERE I < 1000000)"),
            QStringLiteral("SELECT printf('%07d', I) AS CDPRATO, 'Prato ' || I AS NMPRATO FROM N"),
        };
        // Both ends are inclusive: a batch from 0 to 19 adds 20.
        QObject::connect(lookup.Query(), &TDataSet::rowsFetched,
                         [this](int first, int last) { rowsRead += last - first + 1; });
        source.setDataSet(lookup.Query());
        button.setDataSource(&source);
        button.OnBeforePesq = [this](QObject*, bool&) {
            // Reopening makes every press start from an unread result, whatever the previous one
            // kept.
            lookup.Close();
            lookup.Open();
            // Assigned, not added: this drops the previous press's count and whatever the signal
            // counted during Open, so the first batch is counted once.
            rowsRead = lookup.Query()->fetchedRowCount();  // what the open itself read
        };
        button.OnAfterPesq = [this](QObject*) {
            picked = lookup.Query()->FieldByName(QStringLiteral("CDPRATO"))->AsString() +
                     QLatin1Char(' ') +
                     lookup.Query()->FieldByName(QStringLiteral("NMPRATO"))->AsString();
        };
        other.SQL() = QStringList{QStringLiteral("SELECT 'x' AS X")};
    }
    static DatabaseSettings memory() {
        DatabaseSettings s;
        s.name = QStringLiteral(":memory:");
        return s;
    }

    testsupport::PresenterScope presenters;
    dtmDBGeral module;
    TADOIBQuery lookup;
    TADOIBQuery other;
    TDataSource source;
    TBtnPesquisa button;
    FirstScreenList list;
    int rowsRead = 0;
    QString picked;
};

TEST_F(MillionRowLookup, ReadsAboutAScreenfulAndThePickLetsGoOfTheStatement) {
    struct Case {
        const char* what;
        int answer;
        const char* picked;  // what the handler saw; nullptr: not called
        int rowsKept;
    };
    const Case cases[] = {
        {"picked", 5, "0000006 Prato 6", 1},
        {"cancelled on the first row", -1, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list.answer = c.answer;
        // Without this the cancelled case would still see the text of the pick before it.
        picked.clear();
        button.execute();
        // The view's first screen, not a slice of hundreds.
        EXPECT_GE(rowsRead, 20);
        // Leaves room for one batch beyond the 20 rows the view asks for.
        EXPECT_LE(rowsRead, 20 + TDataSet::kScreenful);
        EXPECT_EQ(picked, c.picked != nullptr ? QString::fromUtf8(c.picked) : QString());

        // The lookup holds no statement and no rows but the pick.
        TDataSet* rows = lookup.Query();
        // False although nearly a million rows were never read: the rest of the result was given
        // up, not fetched.
        EXPECT_FALSE(rows->canFetchMore());
        EXPECT_EQ(rows->fetchedRowCount(), c.rowsKept);
        EXPECT_TRUE(lookup.Active());
        const int readAtPick = rowsRead;

        // The next statement on the connection reads nothing more of the lookup.
        other.Open();
        EXPECT_EQ(other.Query()->FieldByName(QStringLiteral("X"))->AsString(), QStringLiteral("x"));
        // A lookup with its statement still open might have to be read to the end before another
        // could run; an unchanged count shows that did not happen.
        EXPECT_EQ(rowsRead, readAtPick);
        if (c.picked != nullptr) {
            // The picked row stays readable after the other query has used the connection.
            EXPECT_EQ(rows->FieldByName(QStringLiteral("CDPRATO"))->AsString(),
                      QStringLiteral("0000006"));
        }
    }
}

}  // namespace
