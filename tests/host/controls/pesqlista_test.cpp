/*
 * Checks the lookup list that PesquisaLista and PesquisaListaMsg open over a TDataSource. Keys
 * travel in one string, each followed by "_": the rows it names come up marked, the marks are
 * edited, and confirming rewrites the string from them, while cancelling leaves it alone. The
 * scripted tests replace the dialog with ScriptedLookupList, whose script receives the model and
 * returns true for OK or false for cancel. The real-dialog tests steer the modal Qt dialog from a
 * zero timer queued before the blocking call. The ListFilter tests set filter texts straight on a
 * DataSetModel.
 */
#include "host/widgets/controls/pesqlista.h"
#include "host/controls/generated_dataset.h"
#include "host/data/dataset.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/widgets/controls/datasetmodel.h"
#include "support/presenter_doubles.h"
#include "support/recording_presenters.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::ScriptedLookupList;

// Marked rows as their first shown field, in model order.
QStringList markedRows(const host::LookupListModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.isMarked(row)) {
            // Column 0 holds the mark, so the first shown field is column 1.
            rows.append(model.index(row, 1).data().toString());
        }
    }
    return rows;
}

// Three services under a hidden key, CDFILISERV, with CDFILIAL and NMSERVICO shown as columns 1
// and 2 beside the mark column. The first key, "001", is a prefix of the second, "0010", so
// matching by substring would mark a row too many. Members are destroyed in reverse order, so
// source goes before the dataset it points to.
class PesquisaListaTest : public ::testing::Test {
protected:
    PesquisaListaTest() {
        services.addField({QStringLiteral("IDMARCADO"), 1});
        services.addField({QStringLiteral("CDFILISERV"), 7, false, false});
        services.addField({QStringLiteral("CDFILIAL"), 4, false, true, QStringLiteral("Filial")});
        services.addField({QStringLiteral("NMSERVICO"), 30, false, true, QStringLiteral("Nome")});
        services.setRows({{QStringLiteral("N"), QStringLiteral("001"), QStringLiteral("0001"),
                           QStringLiteral("Almoço")},
                          {QStringLiteral("N"), QStringLiteral("0010"), QStringLiteral("0001"),
                           QStringLiteral("Jantar")},
                          {QStringLiteral("N"), QStringLiteral("0100"), QStringLiteral("0002"),
                           QStringLiteral("Ceia")}});
        source.setDataSet(&services);
    }
    testsupport::PresenterScope presenters;
    ScriptedLookupList list;
    TMemDataSet services;
    TDataSource source;
};

}  // namespace

TEST_F(PesquisaListaTest, RowsOfThePassedListComeUpMarkedByWholeItem) {
    struct Case {
        QString passed;
        QStringList marked;
    };
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("0010_"), {QStringLiteral("0001")}},  // "001" is inside "0010": not an item
        {QStringLiteral("001_0100_"), {QStringLiteral("0001"), QStringLiteral("0002")}},
        {QStringLiteral("0100"), {QStringLiteral("0002")}},  // a single code without "_"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passed.toStdString());
        QStringList seen;
        // The script runs while the list is open, so the marks are copied out here for the checks
        // that follow; returning false stands for cancel.
        list.script = [&](host::LookupListModel& model) {
            seen = markedRows(model);
            return false;
        };
        QString result = c.passed;
        PesquisaLista(&source, QStringLiteral("CDFILISERV"), QStringLiteral("Serviço|Nada"), false,
                      result);
        EXPECT_EQ(seen, c.marked);
        EXPECT_EQ(result, c.passed);  // cancelled: unchanged
    }
}

TEST_F(PesquisaListaTest, OkWritesTheMarkedKeysInRowOrder) {
    struct Case {
        const char* name;
        std::function<void(host::LookupListModel&)> act;
        QString result;
    };
    const Case cases[] = {
        {"toggle two, the passed one kept",
         [](host::LookupListModel& m) {
             // Toggled from the last row to the first, yet the result reads 001, 0010, 0100: the
             // order follows the rows, not the order of marking.
             m.toggle(2);
             m.toggle(0);
         },
         QStringLiteral("001_0010_0100_")},
        {"untoggle the passed one", [](host::LookupListModel& m) { m.toggle(1); }, QString()},
        {"all", [](host::LookupListModel& m) { m.markAll(true); },
         QStringLiteral("001_0010_0100_")},
        {"none", [](host::LookupListModel& m) { m.markAll(false); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.script = [&](host::LookupListModel& model) {
            c.act(model);
            return true;
        };
        // Each case starts with row 1 marked, so toggling row 1 clears the only mark and gives an
        // empty string.
        QString result = QStringLiteral("0010_");
        PesquisaLista(&source, QStringLiteral("CDFILISERV"), QStringLiteral("Serviço|Nada"), false,
                      result);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(PesquisaListaTest, ListShowsMarkColumnThenVisibleFieldsAndSplitsTheTitle) {
    QStringList headers;
    list.script = [&](host::LookupListModel& model) {
        for (int c = 0; c < model.columnCount(); ++c) {
            headers.append(model.headerData(c, Qt::Horizontal).toString());
        }
        return true;
    };
    services.clearRows();  // an empty list still opens and shows its empty-list text
    QString result = QStringLiteral("001_");
    PesquisaListaMsg(&source, QStringLiteral("CDFILISERV"),
                     QStringLiteral("Serviço|Não há serviço cadastrado."), false, result);
    ASSERT_EQ(list.shown.size(), 1);
    EXPECT_EQ(list.shown[0].caption, QStringLiteral("Serviço"));
    EXPECT_EQ(list.shown[0].emptyText, QStringLiteral("Não há serviço cadastrado."));
    EXPECT_TRUE(list.shown[0].message);
    // The empty header belongs to the mark column; the hidden fields IDMARCADO and CDFILISERV must
    // not appear.
    EXPECT_EQ(headers, (QStringList{QString(), QStringLiteral("Filial"), QStringLiteral("Nome")}));
    // With no rows, the passed "001_" matches nothing, and confirming drops it.
    EXPECT_EQ(result, QString());
}

TEST_F(PesquisaListaTest, UnknownKeyFieldIsAnError) {
    QString result = QStringLiteral("x_");
    EXPECT_THROW(
        PesquisaLista(&source, QStringLiteral("CDNADA"), QStringLiteral("t|e"), false, result),
        HostError);
    // The key field is checked before the list opens, so no list is recorded and the passed string
    // stays as it was.
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(result, QStringLiteral("x_"));
}

TEST(PesquisaListaLarge, MarksReachRowsNeverFetched) {
    testsupport::PresenterScope presenters;
    ScriptedLookupList list;
    // Only 100 rows are fetched at the start, the default of GeneratedDataSet, so the passed row
    // 9000 and most of the rows to be marked lie beyond them.
    GeneratedDataSet dataSet(10'000);
    TDataSource source;
    source.setDataSet(&dataSet);
    const QString key = QStringLiteral("CDPRATO");
    const QString title = QStringLiteral("Prato|Nenhum");

    // OK without scrolling keeps a passed row that was never drawn.
    QString result = GeneratedDataSet::code(9000) + QLatin1Char('_');
    list.script = [](host::LookupListModel& model) { return model.rowCount() < 10'000; };
    PesquisaLista(&source, key, title, false, result);
    EXPECT_EQ(result, GeneratedDataSet::code(9000) + QLatin1Char('_'));

    // Mark all without a filter: every row of the dataset.
    list.script = [](host::LookupListModel& model) {
        model.markAll(true);
        return true;
    };
    PesquisaLista(&source, key, title, false, result);
    EXPECT_EQ(result.count(QLatin1Char('_')), 10'000);
    EXPECT_TRUE(result.endsWith(GeneratedDataSet::code(9999) + QLatin1Char('_')));

    // Mark all with a filter: only the rows it shows, the passed marks elsewhere kept.
    result = GeneratedDataSet::code(1) + QLatin1Char('_');
    list.script = [](host::LookupListModel& model) {
        // The filter shows 11 rows, 999 and 9990 to 9999; with the passed row 1 kept, the result
        // holds 12 keys.
        model.setFilterText(QStringLiteral("Prato 999"));
        model.markAll(true);
        return true;
    };
    PesquisaLista(&source, key, title, false, result);
    QString expected = GeneratedDataSet::code(1) + QLatin1Char('_');
    // The search can start at 999, as no lower row number contains those digits. Row 1 comes
    // before these rows, so its key is put first.
    for (int row = 999; row < 10'000; ++row) {
        if (QStringLiteral("Prato %1").arg(row).contains(QStringLiteral("Prato 999"))) {
            expected += GeneratedDataSet::code(row) + QLatin1Char('_');
        }
    }
    EXPECT_EQ(result, expected);  // 999 and 9990..9999
}

TEST_F(PesquisaListaTest, RealDialogTogglesFiltersAndConfirms) {
    // A null presenter makes PesquisaLista open the real dialog instead of the fixture's scripted
    // list; the cast tells install() which presenter type is meant.
    host::HostContext::current().install(
        static_cast<host::LookupListPresenter*>(nullptr));  // the Qt dialog
    bool emptyTextVisible = true;
    // Queued before PesquisaLista blocks in the modal dialog, so the steps run inside that
    // dialog's event loop. The captured locals are still alive then, because the call returns
    // before the test ends.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->objectName(), QStringLiteral("lookupListDialog"));
        auto* view = dialog->findChild<QTableView*>(QStringLiteral("lookupListView"));
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("lookupListFilter"));
        auto* markAll = dialog->findChild<QPushButton*>(QStringLiteral("lookupListMarkAll"));
        ASSERT_TRUE(view && filter && markAll);
        // The list has rows, so its empty-list text has to be hidden. The flag starts as true, so
        // the test also fails if this step is never reached.
        emptyTextVisible =
            dialog->findChild<QWidget*>(QStringLiteral("lookupListEmptyText"))->isVisibleTo(dialog);
        // A click on the first row marks it ("001").
        const QRect first = view->visualRect(view->model()->index(0, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first.center());
        // Filter to "Ceia" and mark all it shows; Space on the shown row unmarks, twice re-marks.
        QTest::keyClicks(filter, QStringLiteral("cei"));
        EXPECT_EQ(view->model()->rowCount(), 1);
        markAll->click();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Space);
        QTest::keyClick(view, Qt::Key_Space);
        QTest::keyClick(filter, Qt::Key_Return);
    });
    QString result = QStringLiteral("0010_");
    PesquisaLista(&source, QStringLiteral("CDFILISERV"), QStringLiteral("Serviço|Nada"), false,
                  result);
    EXPECT_FALSE(emptyTextVisible);
    // 001 comes from the click, 0010 was passed in and stayed marked while the filter hid it, and
    // 0100 comes from marking the filtered row.
    EXPECT_EQ(result, QStringLiteral("001_0010_0100_"));
}

// The whole list from the keyboard: it opens on the current choice, typing filters, an arrow
// goes into the list, Space marks, Return confirms; Esc cancels.
TEST_F(PesquisaListaTest, RealDialogFromTheKeyboard) {
    host::HostContext::current().install(
        static_cast<host::LookupListPresenter*>(nullptr));  // the Qt dialog
    struct Case {
        const char* name;
        QList<std::pair<Qt::Key, QString>> keys;  // a key, or text typed when the key is 0
        QString result;
    };
    // Every case starts from "0010_". Filtering to "Ceia" and marking it adds 0100 while the
    // hidden 0010 stays marked, giving "0010_0100_". Without a filter, Down lands on the marked
    // row itself and Space clears it, giving an empty string. Escape throws away the mark made
    // before it.
    const Case cases[] = {
        {"filter, mark, confirm",
         {{Qt::Key(0), QStringLiteral("cei")},
          {Qt::Key_Down, {}},
          {Qt::Key_Space, {}},
          {Qt::Key_Return, {}}},
         QStringLiteral("0010_0100_")},
        // Down from the filter enters the list on the highlighted row, the current choice.
        {"unmark the current choice",
         {{Qt::Key_Down, {}}, {Qt::Key_Space, {}}, {Qt::Key_Return, {}}},
         QString()},

        {"escape",
         {{Qt::Key(0), QStringLiteral("a")},
          {Qt::Key_Down, {}},
          {Qt::Key_Space, {}},
          {Qt::Key_Escape, {}}},
         QStringLiteral("0010_")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString current;
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            // Without an active window, focusWidget() would return null and the keys would have no
            // target.
            QApplication::setActiveWindow(dialog);
            auto* view = dialog->findChild<QTableView*>(QStringLiteral("lookupListView"));
            // Read before any key is sent, since filtering and arrows can move the current row.
            // The name is taken from column 2 whichever column is current.
            current = view->currentIndex().siblingAtColumn(2).data().toString();
            for (const auto& [key, text] : c.keys) {
                // Asked again for each step because the focus moves: text goes to the filter, and
                // after Down the keys go to the table.
                QWidget* target = QApplication::focusWidget();
                ASSERT_NE(target, nullptr);
                if (key == Qt::Key(0)) {
                    QTest::keyClicks(target, text);
                } else {
                    QTest::keyClick(target, key);
                }
            }
            // Return and Escape should both have closed the dialog. If it is still open, that is
            // reported and the dialog rejected, or PesquisaLista would not return and the test
            // would hang.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the list is still open";
                static_cast<QDialog*>(dialog)->reject();
            }
        });
        QString result = QStringLiteral("0010_");
        PesquisaLista(&source, QStringLiteral("CDFILISERV"), QStringLiteral("Serviço|Nada"), false,
                      result);
        EXPECT_EQ(current, QStringLiteral("Jantar"));  // the row of the current choice
        EXPECT_EQ(result, c.result);
    }
}

// Space is text in the filter and a mark in the table; Tab leaves the table for the buttons in
// their order; a filter that leaves no row says so.
TEST_F(PesquisaListaTest, SpaceTabAndAnEmptyFilterFromTheKeyboard) {
    host::HostContext::current().install(
        static_cast<host::LookupListPresenter*>(nullptr));  // the Qt dialog
    QString filterText;
    QStringList tabStops;
    QString emptyShown;
    QStringList names;
    bool markedBySpaceInFilter = true;
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt owns the slot object
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QApplication::setActiveWindow(dialog);
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("lookupListFilter"));
        auto* view = dialog->findChild<QTableView*>(QStringLiteral("lookupListView"));
        auto* empty = dialog->findChild<QLabel*>(QStringLiteral("lookupListEmptyText"));
        ASSERT_TRUE(filter && view && empty);
        auto* model = static_cast<host::LookupListModel*>(view->model());
        // Named for a screen reader: the window, the table, its mark column and each mark.
        names = {dialog->windowTitle(), view->accessibleName(),
                 model->headerData(0, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
                 model->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 model->index(1, 0).data(Qt::AccessibleTextRole).toString()};
        QTest::keyClicks(filter, QStringLiteral("x y"));
        filterText = filter->text();
        // A space taken as a mark would change chosenKeys(). It has to stay "0010_" although the
        // filter "x y" hides every row, so the keys of hidden rows count too.
        markedBySpaceInFilter =
            model->isMarked(0) || model->chosenKeys() != QStringLiteral("0010_");
        if (empty->isVisibleTo(dialog)) {
            emptyShown = empty->text();
        }
        // Brings the rows back so that Down can take the focus into the table. Each name below is
        // read before Tab is sent, which makes the table the first of the five stops.
        filter->clear();
        QTest::keyClick(filter, Qt::Key_Down);
        for (int i = 0; i < 5; ++i) {
            tabStops.append(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        static_cast<QDialog*>(dialog)->reject();
    });
    QString result = QStringLiteral("0010_");
    PesquisaLista(&source, QStringLiteral("CDFILISERV"), QStringLiteral("Serviço|Nada"), false,
                  result);
    // Row 0 is unmarked and row 1 is marked by the passed "0010_", so the last two names differ.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Pesquisa: Serviço"),
                                  QStringLiteral("Pesquisa: Serviço"), QStringLiteral("Marca"),
                                  QStringLiteral("não marcada"), QStringLiteral("marcada")}));
    EXPECT_EQ(filterText, QStringLiteral("x y"));
    EXPECT_FALSE(markedBySpaceInFilter);
    EXPECT_EQ(emptyShown, QStringLiteral("Nenhum registro contém \u201cx y\u201d."));
    EXPECT_EQ(tabStops,
              (QStringList{QStringLiteral("lookupListView"), QStringLiteral("lookupListMarkAll"),
                           QStringLiteral("lookupListMarkNone"), QStringLiteral("lookupListOk"),
                           QStringLiteral("lookupListCancel")}));
    EXPECT_EQ(result, QStringLiteral("0010_"));
}

// What a person types finds what a person expects: case and accents do not matter, and a code
// column matches the codes that start with the text.
TEST(ListFilter, IgnoresCaseAndAccentsAndMatchesCodesFromTheStart) {
    TMemDataSet dishes;
    dishes.addField({QStringLiteral("CDPRATO"), 7, false, true, QStringLiteral("Código")});
    dishes.addField({QStringLiteral("NMPRATO"), 40, false, true, QStringLiteral("Nome")});
    dishes.setRows({{QStringLiteral("0201001"), QStringLiteral("Almoço executivo")},
                    {QStringLiteral("0102010"), QStringLiteral("Feijão")},
                    {QStringLiteral("0201002"), QStringLiteral("PÃO DE QUEIJO")},
                    {QStringLiteral("0301000"), QStringLiteral("Salada 0201")}});
    host::DataSetModel model(&dishes, host::shownColumns(&dishes, false));
    struct Case {
        const char* filter;
        QStringList codes;
    };
    // "0201" finds two codes by their start and 0301000 through its name "Salada 0201", since
    // names match anywhere in the text. One more digit, "02010", drops that third row. "2010"
    // occurs inside three of the codes but starts none of them, so it finds nothing. The accent
    // rule works both ways: "almoco" and "ALMOÇO" find the same row.
    const Case cases[] = {
        {"almoco", {QStringLiteral("0201001")}},
        {"ALMOÇO", {QStringLiteral("0201001")}},
        {"feijao", {QStringLiteral("0102010")}},
        {"pão de", {QStringLiteral("0201002")}},
        {"0201", {QStringLiteral("0201001"), QStringLiteral("0201002"), QStringLiteral("0301000")}},
        {"02010", {QStringLiteral("0201001"), QStringLiteral("0201002")}},
        {"0102", {QStringLiteral("0102010")}},
        {"2010", {}},
        {"",
         {QStringLiteral("0201001"), QStringLiteral("0102010"), QStringLiteral("0201002"),
          QStringLiteral("0301000")}},
    };
    // One model serves all cases, so each filter has to replace the one before: the empty text
    // after "2010", which shows nothing, brings back all four rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        model.setFilterText(QString::fromUtf8(c.filter));
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) {
            shown.append(model.index(row, 0).data().toString());
        }
        EXPECT_EQ(shown, c.codes);
    }
}

// Digits typed find the code they stand for as a code edit fits them: "4" is "0000000004" in a
// group code of 10, also when the filter grows from a text that did not show it.
TEST(ListFilter, DigitsFindTheCodeTheyAreFittedTo) {
    TMemDataSet groups;
    groups.addField({QStringLiteral("CDGRUPFILI"), 10, false, true, QStringLiteral("Código")});
    groups.addField({QStringLiteral("NMGRUPFILI"), 40, false, true, QStringLiteral("Nome")});
    groups.setRows({{QStringLiteral("0000000004"), QStringLiteral("Quatro")},
                    {QStringLiteral("0000000014"), QStringLiteral("Catorze")},
                    {QStringLiteral("0000000040"), QStringLiteral("Quarenta")},
                    {QStringLiteral("4000000000"), QStringLiteral("Grande")}});
    host::DataSetModel model(&groups, host::shownColumns(&groups, false));
    struct Case {
        const char* filter;
        QStringList codes;
    };
    // "4" is padded to the field's 10 digits and finds 0000000004, and as a plain start it finds
    // 4000000000; 0000000014 only ends in 4 and stays out. "40" finds 0000000040, which "4" did
    // not show, so a longer text cannot be answered by searching only the rows already shown. "q4"
    // is not all digits, so it is not padded, and no code or name holds it.
    const Case cases[] = {
        {"4", {QStringLiteral("0000000004"), QStringLiteral("4000000000")}},
        {"40", {QStringLiteral("0000000040"), QStringLiteral("4000000000")}},  // narrowed from "4"
        {"14", {QStringLiteral("0000000014")}},
        {"0000000004", {QStringLiteral("0000000004")}},
        {"q4", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        model.setFilterText(QString::fromUtf8(c.filter));
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) {
            shown.append(model.index(row, 0).data().toString());
        }
        EXPECT_EQ(shown, c.codes);
    }
}
