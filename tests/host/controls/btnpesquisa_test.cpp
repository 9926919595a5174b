#include "host/controls/btnpesquisa.h"
#include "host/controls/generated_dataset.h"
#include "host/controls/searchlist.h"
#include "host/core/dataset.h"
#include "host/core/errors.h"
#include "host/core/utilities.h"
#include "support/presenter_doubles.h"
#include "support/recording_presenters.h"

#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

using testsupport::ScriptedSearchList;

class TBtnPesquisaTest : public ::testing::Test {
protected:
    TBtnPesquisaTest() {
        dataSet.addField({QStringLiteral("CDGRUPFILI"), 10, false, true, QStringLiteral("Código")});
        dataSet.addField({QStringLiteral("NMGRUPFILI"), 40, false, true, QStringLiteral("Nome")});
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
        button.OnAfterPesq = [this](QObject*) {
            events.append(QStringLiteral("after:") +
                          dataSet.FieldByName(QStringLiteral("CDGRUPFILI"))->AsString());
        };
    }

    testsupport::PresenterScope presenters;
    ScriptedSearchList list;
    TMemDataSet dataSet;
    TDataSource source;
    TBtnPesquisa button;
    QStringList events;
};

}  // namespace

TEST_F(TBtnPesquisaTest, PickLeavesTheDataSetOnThePickedRowForOnAfterPesq) {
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
    dataSet.setRecNo(1);
    list.answer = -1;
    button.execute();
    EXPECT_EQ(events, QStringList{QStringLiteral("before")});
    EXPECT_EQ(dataSet.recNo(), 1);
}

TEST_F(TBtnPesquisaTest, AbortBeforeTheListOpensNothingAndPassesOn) {
    button.OnBeforePesq = [](QObject*, bool&) { MensErro(QStringLiteral("Sem grupo."), true); };
    EXPECT_THROW(button.execute(), EAbort);
    EXPECT_TRUE(list.shown.isEmpty());
    // Pressed by the user, the abort ends silently after its own message.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(presenters.errors.texts(),
              (QStringList{QStringLiteral("Sem grupo."), QStringLiteral("Sem grupo.")}));
}

TEST_F(TBtnPesquisaTest, EmptyDataSetShowsEmptyErrorAndOpensNothing) {
    button.setEmptyError(QStringLiteral("Não há prato cadastrado."));
    button.OnBeforePesq = [this](QObject*, bool&) { dataSet.clearRows(); };
    EXPECT_THROW(button.execute(), EAbort);
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Não há prato cadastrado.")});
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(TBtnPesquisaTest, OnClickAloneRunsWhenSet) {
    list.answer = 0;
    button.OnClick = [this](QObject* sender) {
        EXPECT_EQ(sender, &button);
        events.append(QStringLiteral("click"));
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(events, QStringList{QStringLiteral("click")});
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

namespace {

// Runs `drive` on the search dialog once it is open.
void whenSearchDialogOpens(const std::function<void(QWidget*)>& drive) {
    QTimer::singleShot(0, [drive] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->objectName(), QStringLiteral("searchListDialog"));
        drive(dialog);
    });
}

}  // namespace

TEST(SearchListDialog, FilterSearchesRowsNotFetchedAndEnterPicks) {
    testsupport::PresenterScope presenters;
    GeneratedDataSet dataSet(1'000'000);
    TDataSource source;
    source.setDataSet(&dataSet);
    TBtnPesquisa button;
    button.setDataSource(&source);
    QString picked;
    button.OnAfterPesq = [&](QObject*) {
        picked = dataSet.FieldByName(QStringLiteral("CDPRATO"))->AsString();
    };

    int shownWhileFiltered = -1;
    QStringList headers;
    whenSearchDialogOpens([&](QWidget* dialog) {
        auto* view = dialog->findChild<QTableView*>(QStringLiteral("searchListView"));
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("searchListFilter"));
        ASSERT_TRUE(view && filter);
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            headers.append(view->model()->headerData(c, Qt::Horizontal).toString());
        }
        QTest::keyClicks(filter, QStringLiteral("98765"));
        shownWhileFiltered = view->model()->rowCount();
        QTest::keyClick(filter, Qt::Key_Down);  // second match
        QTest::keyClick(filter, Qt::Key_Return);
    });
    button.execute();

    EXPECT_EQ(headers, (QStringList{QStringLiteral("Código"), QStringLiteral("Nome")}));
    EXPECT_EQ(shownWhileFiltered, 20);  // d98765 for every digit d, and 987650..987659
    EXPECT_EQ(picked, GeneratedDataSet::code(198765));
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
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Escape);
    });
    button.execute();
    EXPECT_FALSE(after);
    EXPECT_EQ(dataSet.recNo(), 7);
}
