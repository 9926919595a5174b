// The dish range: change and exit handling of the two code edits, the two lookups and the check
// of a typed code, over a small SQLite dish table.

#include "host/data/hostcontext.h"
#include "screen_fixture.h"

#include "support/engines.h"

#include "host/data/dataset.h"
#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/data/presenters.h"
#include "host/widgets/report/dadosgerrel.h"
#include "support/presenter_doubles.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using testsupport::ScriptedSearchList;

// One row of the dish table; the members are bound in this order to code, name and CDFILAUXPRAT.
// The texts are read as UTF-8, which "Feijão" needs.
struct Dish {
    const char* code;
    const char* name;
    const char* owner;
};

// "P" dishes serve every branch; 0000004 belongs to a branch "001", which occurs inside "0001".
// 0000001 is registered twice, for every branch and for branch 0003.
const Dish kDishes[] = {
    {"0000001", "Arroz", "P"},  {"0000002", "Feijão", "0001"}, {"0000003", "Salada", "0002"},
    {"0000004", "Sopa", "001"}, {"0000001", "Arroz", "0003"},
};

class DishRangeTest : public ScreenFixture {
protected:
    // Builds the table in a file inside a temporary folder, opens it through a dtmDBGeral and
    // hands that to the context, which is how the screen's queries reach it. The base set-up goes
    // first because it provides the context. A failed ASSERT here ends the set-up and the test
    // body is then not run, while TearDown still is.
    void SetUp() override {
        ScreenFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        DatabaseSettings settings;
        settings.driver = QStringLiteral("QSQLITE");
        settings.name = dir.filePath(QStringLiteral("pratos.sqlite"));
        QFile file(settings.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // the module opens existing files only
        file.close();
        module = std::make_unique<dtmDBGeral>(settings);
        context->setDatabase(module.get());
        // CDPRATO carries no unique constraint, because the rows hold 0000001 twice.
        exec(
            QStringLiteral("CREATE TABLE PRATO (CDPRATO VARCHAR(15) NOT NULL, "
                           "NMPRATO VARCHAR(40), CDFILAUXPRAT VARCHAR(4) NOT NULL)"));
        QSqlQuery insert(module->database());
        ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO PRATO VALUES (?, ?, ?)")));
        for (const Dish& dish : kDishes) {
            insert.addBindValue(QString::fromUtf8(dish.code));
            insert.addBindValue(QString::fromUtf8(dish.name));
            insert.addBindValue(QString::fromUtf8(dish.owner));
            ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
        }
    }
    void TearDown() override {
        ScreenFixture::TearDown();  // the queries go before the database they ran on
        // The context was given a plain pointer, so it has to let go of the module before the
        // module is destroyed.
        context->setDatabase(nullptr);
        module.reset();
    }

    void exec(const QString& statement) {
        QSqlQuery query(module->database());
        // ASSERT returns from this helper, not from its caller: after a failed statement the test
        // counts as failed, but the caller's next lines still run.
        ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    }

    void chooseTodas() {
        // A click, unlike setChecked, also emits clicked, so handlers of a click run as they do
        // for a user.
        ui->rbtFilialTodas->click();
        ASSERT_TRUE(ui->rbtFilialTodas->isChecked());
    }

    // Types a code into an edit that has the focus and moves on with Tab.
    void typeAndLeave(TMaskEdit* edit, const QString& code) {
        // Home puts the cursor at the start, so the code fills the edit from the left. The text is
        // compared before Tab, because a character rejected by the mask would otherwise look like
        // a failed lookup. Tab then moves the focus and so starts the exit check.
        edit->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClicks(edit, code);
        ASSERT_EQ(edit->text(), code);
        QTest::keyClick(edit, Qt::Key_Tab);
    }

    // Runs a check as report assembly does and tells how it ended.
    QString check(TMaskEdit* edit, bool required = false) {
        try {
            screen->Vd_Prato(required, edit);
            return QStringLiteral("passed");
        } catch (const EAbort&) {
            // EAbort alone is turned into a word. A DatabaseError passes through to the caller,
            // which is how the tests tell a refused code from a broken query.
            return QStringLiteral("aborted");
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<dtmDBGeral> module;
};

}  // namespace

// Setting the text by program is enough to trigger the change handling. The names go in before the
// codes, so there is something to clear; the branch list is filled to show that a dish code,
// unlike a group code, leaves it alone.
TEST_F(DishRangeTest, ChangingACodeClearsOnlyTheNameBesideIt) {
    ui->edtNmPratoIni->setText(QStringLiteral("Arroz"));
    ui->edtNmPratoFin->setText(QStringLiteral("Sopa"));
    screen->stFiliais = QStringLiteral("0001_");
    ui->medPratoIni->setText(QStringLiteral("0000001"));
    EXPECT_TRUE(ui->edtNmPratoIni->text().isEmpty());
    EXPECT_EQ(ui->edtNmPratoFin->text(), QStringLiteral("Sopa"));
    ui->medPratoFin->setText(QStringLiteral("0000004"));
    EXPECT_TRUE(ui->edtNmPratoFin->text().isEmpty());
    EXPECT_EQ(ui->medPratoIni->text(), QStringLiteral("0000001"));
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_"));
    // The change itself looks nothing up; the query waits for the exit or an explicit check.
    EXPECT_FALSE(ui->qryPrato->Active());
}

TEST_F(DishRangeTest, LeavingAnEmptyCodeRunsNoQuery) {
    exec(QStringLiteral("DROP TABLE PRATO"));  // a query would fail now
    ui->medPratoIni->setFocus();
    QTest::keyClick(ui->medPratoIni, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoFin);
    QTest::keyClick(ui->medPratoFin, Qt::Key_Tab);
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(ui->qryPrato->Active());
}

// The list 0001_ admits both dishes: 0000002 is owned by 0001, and 0000004 by 001, which is found
// inside 0001_. The first Tab lands on the upper edit, and checking that one must leave the lower
// name standing.
TEST_F(DishRangeTest, LeavingAKnownCodeShowsItsName) {
    screen->stFiliais = QStringLiteral("0001_");
    typeAndLeave(ui->medPratoIni, QStringLiteral("0000002"));
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Feijão"));
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoFin);
    typeAndLeave(ui->medPratoFin, QStringLiteral("0000004"));
    EXPECT_EQ(ui->edtNmPratoFin->text(), QStringLiteral("Sopa"));
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Feijão"));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(DishRangeTest, LeavingAnUnknownCodeGivesTheFocusBackAfterTheMessage) {
    screen->stFiliais = QStringLiteral("0001_");
    // The next edit holds an unknown code as well: only the edit left is checked.
    ui->medPratoFin->setText(QStringLiteral("0000009"));
    ui->edtNmPratoIni->setText(QStringLiteral("Arroz"));
    typeAndLeave(ui->medPratoIni, QStringLiteral("0000003"));  // branch 0002's dish
    // One message, not two: the focus was heading for the upper edit with its unknown 0000009, and
    // being sent back from there must not count as leaving it.
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Prato não cadastrado.")});
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoIni);
    EXPECT_TRUE(ui->edtNmPratoIni->text().isEmpty());
    EXPECT_TRUE(ui->edtNmPratoFin->text().isEmpty());
}

// The window opens and closes inside the message callback, while the focus change is still being
// handled. If the upper edit took the returning focus for a real entry, going back to the lower
// edit would check 0000009 and record a second message.
TEST_F(DishRangeTest, MessageWindowDoesNotMakeTheNextEditCheckItself) {
    // A message shown as a window of its own takes the activation and gives it back: the edit
    // the focus was moving to then gets the focus back from the window but was never entered.
    presenters.errors.onShow = [this] {
        QWidget box;
        box.show();
        QApplication::setActiveWindow(&box);
        box.close();
        QApplication::setActiveWindow(screen.get());
    };
    screen->stFiliais = QStringLiteral("0001_");
    ui->medPratoFin->setText(QStringLiteral("0000009"));
    typeAndLeave(ui->medPratoIni, QStringLiteral("0000003"));
    presenters.errors.onShow = nullptr;
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Prato não cadastrado.")});
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoIni);
}

TEST_F(DishRangeTest, CheckAcceptsPDishesAndDishesWhoseBranchOccursInTheBranchList) {
    struct Case {
        const char* what;
        bool todas;
        const char* branches;
        const char* code;
        const char* name;  // nullptr: not found
    };
    // A dish passes when its owner is P or when the owner's text occurs somewhere in the branch
    // list. In 0001_ the owner 001 is found from the second character on, so 0000004 passes; 0002
    // is not found, so 0000003 is refused. "Todas" changes nothing here: with an empty list
    // 0000002 is still refused. 000000 is the start of several codes and yet no match.
    const Case cases[] = {
        {"P dish, no branch chosen", false, "", "0000001", "Arroz"},
        {"branch dish, no branch chosen", false, "", "0000002", nullptr},
        {"branch dish under Todas, list still empty", true, "", "0000002", nullptr},
        {"P dish under Todas, list still empty", true, "", "0000001", "Arroz"},
        {"dish of a listed branch", false, "0001_0002_", "0000003", "Salada"},
        {"dish of an unlisted branch", false, "0001_", "0000003", nullptr},
        {"under Todas the list decides", true, "0002_", "0000003", "Salada"},
        {"owner found inside a listed code", false, "0001_", "0000004", "Sopa"},
        {"code not registered", false, "0001_0002_", "0000099", nullptr},
        {"codes compare whole", false, "0001_", "000000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presenters.errors.shown.clear();
        if (c.todas) {
            chooseTodas();
        } else {
            ui->rbtFilialLista->click();
        }
        screen->stFiliais = QString::fromUtf8(c.branches);
        for (TMaskEdit* edit : {ui->medPratoIni, ui->medPratoFin}) {
            SCOPED_TRACE(edit->objectName().toStdString());
            TEdit* nameBox = edit == ui->medPratoIni ? ui->edtNmPratoIni : ui->edtNmPratoFin;
            TEdit* otherBox = edit == ui->medPratoIni ? ui->edtNmPratoFin : ui->edtNmPratoIni;
            edit->setText(QString::fromUtf8(c.code));
            // Set after the code, so a check that writes to the wrong name box overwrites it and
            // is noticed.
            otherBox->setText(QStringLiteral("untouched"));
            if (c.name != nullptr) {
                EXPECT_EQ(check(edit), QStringLiteral("passed"));
                EXPECT_EQ(nameBox->text(), QString::fromUtf8(c.name));
                EXPECT_TRUE(presenters.errors.shown.isEmpty());
            } else {
                EXPECT_EQ(check(edit), QStringLiteral("aborted"));
                EXPECT_TRUE(nameBox->text().isEmpty());
                EXPECT_EQ(presenters.errors.texts(),
                          QStringList{QStringLiteral("Prato não cadastrado.")});
                presenters.errors.shown.clear();
            }
            EXPECT_EQ(otherBox->text(), QStringLiteral("untouched"));
            // Emptied so that the next setText is a real change even where two cases in a row use
            // the same code, as they do with 0000002.
            edit->setText(QString());
        }
    }
}

TEST_F(DishRangeTest, EditNameDecidesTheNameBoxWithoutRegardToCase) {
    screen->stFiliais = QStringLiteral("0001_");
    struct Case {
        const char* editName;
        const char* ini;
        const char* fin;
    };
    // Vd_Prato picks the name box by the edit's object name, ignoring case: MEDPRATOINI fills the
    // lower box. An edit whose name fits neither box still passes the check, but no name is shown.
    const Case cases[] = {
        {"MEDPRATOINI", "Arroz", ""},
        {"medpratofin", "", "Arroz"},
        {"medPratoOutro", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editName);
        // The edit lives on the stack although it has a parent; its destructor takes it out of the
        // parent's children, so it is not deleted twice.
        TMaskEdit other(ui->grbPrato);
        other.setObjectName(QLatin1String(c.editName));
        other.setText(QStringLiteral("0000001"));
        ui->edtNmPratoIni->setText(QString());
        ui->edtNmPratoFin->setText(QString());
        EXPECT_EQ(check(&other), QStringLiteral("passed"));
        EXPECT_EQ(ui->edtNmPratoIni->text(), QString::fromUtf8(c.ini));
        EXPECT_EQ(ui->edtNmPratoFin->text(), QString::fromUtf8(c.fin));
    }
}

TEST_F(DishRangeTest, EmptyCodeIsAnErrorOnlyWhenRequired) {
    // With the table gone a query would raise a DatabaseError, so a passed check shows that an
    // empty code ends it before the database is reached.
    exec(QStringLiteral("DROP TABLE PRATO"));
    ui->edtNmPratoIni->setText(QStringLiteral("Arroz"));
    EXPECT_EQ(check(ui->medPratoIni, false), QStringLiteral("passed"));
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Arroz"));
    EXPECT_TRUE(presenters.errors.shown.isEmpty());

    // The focus starts on the other edit, so finding it on medPratoIni afterwards is the work of
    // the check.
    ui->medPratoFin->setFocus();
    EXPECT_EQ(check(ui->medPratoIni, true), QStringLiteral("aborted"));
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Prato deve ser informado.")});
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoIni);
    EXPECT_FALSE(ui->qryPrato->Active());
}

// Whatever ends a check — an empty code that is required, a code not found, a database error —
// the focus goes back to the edit when the edit is enabled, and stays where it was otherwise.
TEST_F(DishRangeTest, TheFocusGoesBackToTheEditOnlyWhenItIsEnabled) {
    struct Case {
        const char* name;
        const char* code;
        bool required;
        bool dropTable;
        const char* outcome;
    };
    // The database error comes last, because the table stays dropped from then on and the
    // not-found case still needs it. "failed" means a DatabaseError, which check does not catch.
    const Case cases[] = {
        {"empty and required", "", true, false, "aborted"},
        {"not found", "9999999", false, false, "aborted"},
        {"database error", "0000001", false, true, "failed"},
    };
    for (const Case& c : cases) {
        // Outside the inner loop, since a second DROP TABLE would itself fail.
        if (c.dropTable) {
            exec(QStringLiteral("DROP TABLE PRATO"));
        }
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (enabled ? ", enabled" : ", disabled"));
            ui->medPratoFin->setEnabled(true);
            ui->medPratoFin->setText(QString::fromLatin1(c.code));
            ui->medPratoFin->setEnabled(enabled);
            // A third widget holds the focus, so the two outcomes can be told apart: moved to the
            // edit, or left where it was.
            screen->cbbReportNames->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), screen->cbbReportNames);
            QString outcome;
            try {
                outcome = check(ui->medPratoFin, c.required);
            } catch (const DatabaseError&) {
                outcome = QStringLiteral("failed");
            }
            EXPECT_EQ(outcome, QString::fromLatin1(c.outcome));
            EXPECT_EQ(QApplication::focusWidget(),
                      enabled ? static_cast<QWidget*>(ui->medPratoFin)
                              : static_cast<QWidget*>(screen->cbbReportNames));
        }
    }
    ui->medPratoFin->setEnabled(true);
}

// Single-branch mode lets report assembly reach the dish checks without the application server.
class DishRangeReportTest : public DishRangeTest {
protected:
    bool singleBranch() const override { return true; }
};

TEST_F(DishRangeReportTest, ReportRunWithBothCodesEmptyStopsAtTheFirst) {
    ui->rbtTodosServ->click();
    screen->cbbReportNames->setFocus();
    TReportParams params({QStringLiteral("P_CDPRATOINI"), QStringLiteral("P_CDPRATOFIN")});
    bool flag = true;
    // Both codes are empty, yet one message appears: the EAbort from the lower edit ends the
    // assembly before the upper one is checked. The parameters stay unassigned, so a stopped run
    // hands no dish code over.
    EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), EAbort);
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Prato deve ser informado.")});
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoIni);
    EXPECT_FALSE(params.isAssigned(QStringLiteral("P_CDPRATOINI")));
    EXPECT_FALSE(params.isAssigned(QStringLiteral("P_CDPRATOFIN")));
}

TEST_F(DishRangeReportTest, ReportRunChecksTheUpperCodeAfterTheLower) {
    // Single-branch mode: the list is the user's branch 0001.
    ASSERT_EQ(screen->stFiliais, QStringLiteral("0001"));
    ui->rbtTodosServ->click();
    // 0000002 belongs to 0001 and passes, which leaves its name in the box; 0000003 belongs to
    // 0002 and is refused, so the focus goes to the upper edit.
    ui->medPratoIni->setText(QStringLiteral("0000002"));
    ui->medPratoFin->setText(QStringLiteral("0000003"));
    screen->cbbReportNames->setFocus();
    TReportParams params({QStringLiteral("P_CDPRATOINI")});
    bool flag = true;
    EXPECT_THROW(screen->rpddPadraoBeforeGetQueryParams(params, flag), EAbort);
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Prato não cadastrado.")});
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoFin);
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Feijão"));
    // The lower code had passed, and still its parameter is not set: a refusal of the upper code
    // comes before the assignment.
    EXPECT_FALSE(params.isAssigned(QStringLiteral("P_CDPRATOINI")));
}

TEST_F(DishRangeTest, DatabaseErrorGivesTheFocusBackAndPassesOn) {
    exec(QStringLiteral("DROP TABLE PRATO"));
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        ui->medPratoIni->setText(QString());  // left empty, it is not checked
        screen->cbbReportNames->setFocus();
        ui->medPratoIni->setEnabled(enabled);
        // The code goes in while the focus is elsewhere, so no exit check runs and the direct call
        // below is what meets the missing table.
        ui->medPratoIni->setText(QStringLiteral("0000001"));
        bool databaseError = false;
        try {
            // Called directly, the check lets the DatabaseError through without a message; showing
            // it is left to the caller. The end of the test covers such a caller, the exit from
            // the edit, where the same error appears once as a message.
            screen->Vd_Prato(false, ui->medPratoIni);
        } catch (const EAbort&) {
            ADD_FAILURE() << "a database error is no silent abort";
        } catch (const DatabaseError& error) {
            databaseError = true;
            EXPECT_FALSE(QString::fromUtf8(error.what()).isEmpty());
        }
        EXPECT_TRUE(databaseError);
        EXPECT_TRUE(presenters.errors.shown.isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), enabled
                                                   ? static_cast<QWidget*>(ui->medPratoIni)
                                                   : static_cast<QWidget*>(screen->cbbReportNames));
    }
    ui->medPratoIni->setText(QString());
    ui->medPratoIni->setEnabled(true);

    // Left by the user, the error is shown once and the focus comes back.
    typeAndLeave(ui->medPratoIni, QStringLiteral("0000001"));
    ASSERT_EQ(presenters.errors.shown.size(), 1);
    EXPECT_TRUE(
        presenters.errors.shown[0].text.contains(QStringLiteral("PRATO"), Qt::CaseInsensitive))
        << presenters.errors.shown[0].text.toStdString();
    EXPECT_EQ(QApplication::focusWidget(), ui->medPratoIni);
}

TEST_F(DishRangeTest, LookupsListTheDishesOfTheirBranchTextAndShowThePick) {
    struct Case {
        const char* what;
        bool todas;
        const char* branches;
        bool upper;
        QStringList offered;
        const char* pick;
        const char* name;
    };
    const QString a = QStringLiteral("0000001");
    const QString b = QStringLiteral("0000002");
    const QString c = QStringLiteral("0000003");
    const QString d = QStringLiteral("0000004");
    // Under "Todas" both lookups offer distinct pairs of code and name, so the doubly registered
    // 0000001 appears once. Under "Lista" rows are not merged: with 0002_0003_ it appears twice,
    // as a P dish and as a dish of 0003, followed by 0000003. The upper lookup ignores that list
    // and uses the user's branch 0001, giving the P dish, 0000002 and, since 001 occurs in 0001,
    // also 0000004.
    const Case cases[] = {
        {"Todas, lower: every pair once", true, "", false, {a, b, c, d}, "0000003", "Salada"},
        {"Todas, upper: every pair once", true, "", true, {a, b, c, d}, "0000002", "Feijão"},
        {"Lista, lower: over the branch list",
         false,
         "0002_0003_",
         false,
         {a, a, c},
         "0000003",
         "Salada"},
        {"Lista, upper: over the user's branch",
         false,
         "0002_0003_",
         true,
         {a, b, d},
         "0000004",
         "Sopa"},
        {"Lista, lower, no branch chosen: P dishes", false, "", false, {a}, "0000001", "Arroz"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The double is handed to nothing: while it exists it takes the place of the search window
        // and records what is offered. A new one per case starts with an empty record.
        ScriptedSearchList list;
        list.answerCode = QString::fromUtf8(k.pick);
        if (k.todas) {
            chooseTodas();
        } else {
            ui->rbtFilialLista->click();
        }
        screen->stFiliais = QString::fromUtf8(k.branches);
        TBtnPesquisa* button = k.upper ? ui->btpPratDest : ui->btpPratOrig;
        TMaskEdit* code = k.upper ? ui->medPratoFin : ui->medPratoIni;
        TEdit* name = k.upper ? ui->edtNmPratoFin : ui->edtNmPratoIni;
        name->setText(QStringLiteral("old"));
        button->execute();
        ASSERT_EQ(list.shown.size(), 1);
        EXPECT_EQ(list.shown[0].codes, k.offered);
        EXPECT_EQ(list.shown[0].title, QStringLiteral("Prato"));
        TADOIBQuery* source = k.todas ? ui->qryPesqPratoTodos : ui->qryPesqPrato;
        // Compares the data set itself, so using the wrong query is noticed even where both would
        // return the same rows.
        EXPECT_EQ(list.shown[0].dataSet, source->Query());
        EXPECT_EQ(code->text(), QString::fromUtf8(k.pick));
        EXPECT_EQ(name->text(), QString::fromUtf8(k.name));
        EXPECT_EQ(screen->stFiliais, QString::fromUtf8(k.branches));
        EXPECT_TRUE(presenters.errors.shown.isEmpty());
        code->setText(QString());
    }
}

// One double serves both lookups, so its record holds the two openings side by side. The dish
// inserted in between is in the second and not in the first, which rules out rows kept from an
// earlier opening.
TEST_F(DishRangeTest, EachLookupReadsTheTableAfresh) {
    ScriptedSearchList list;
    chooseTodas();
    ui->btpPratOrig->execute();  // cancelled: nothing offered is picked
    exec(QStringLiteral("INSERT INTO PRATO VALUES ('0000005', 'Bife', 'P')"));
    list.answerCode = QStringLiteral("0000005");
    ui->btpPratOrig->execute();
    ASSERT_EQ(list.shown.size(), 2);
    EXPECT_FALSE(list.shown[0].codes.contains(QStringLiteral("0000005")));
    EXPECT_TRUE(list.shown[1].codes.contains(QStringLiteral("0000005")));
    EXPECT_EQ(ui->medPratoIni->text(), QStringLiteral("0000005"));
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Bife"));
}

TEST_F(DishRangeTest, LookupWithoutDishesShowsTheButtonsEmptyText) {
    ScriptedSearchList list;
    // With an empty branch list the lower lookup can offer P dishes alone, and this removes the
    // one there is. The branch dishes stay in the table but do not count.
    exec(QStringLiteral("DELETE FROM PRATO WHERE CDFILAUXPRAT = 'P'"));
    screen->stFiliais.clear();
    EXPECT_THROW(ui->btpPratOrig->execute(), EAbort);
    EXPECT_TRUE(list.shown.isEmpty());
    EXPECT_EQ(presenters.errors.texts(), QStringList{QStringLiteral("Não há prato cadastrado.")});
}

TEST_F(DishRangeTest, LookupThroughTheSearchDialog) {
    chooseTodas();
    bool seen = false;
    // Queued before the click, because the click does not return until the modal dialog closes.
    // The dialog's own event loop runs this function, which types a filter and confirms.
    QTimer::singleShot(0, screen.get(), [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("searchListDialog")) {
            return;  // the test then fails on the pick below
        }
        seen = true;
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("searchListFilter"));
        if (filter != nullptr) {
            // "Feij" narrows the rows to the dish with that name, so Return accepts 0000002.
            QTest::keyClicks(filter, QStringLiteral("Feij"));
        }
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // With the screen as its context object the timer is dropped when the screen is destroyed, so
    // it cannot fire into a later test.
    QTimer::singleShot(5000, screen.get(), [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();  // never leave the test blocked
        }
    });
    QTest::mouseClick(ui->btpPratOrig, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(ui->medPratoIni->text(), QStringLiteral("0000002"));
    EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Feijão"));
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(DishRangeTest, CreationGivesTheDishCodeMaskToTheQueriesAndTheEdits) {
    // A code kind 1 that differs from kind 0 and from the layout's mask.
    HostEnvironment env = context->environment();
    // Entry 1 has the mask that the dish code fields and edits must end up with; entry 0 has
    // another, so reading the wrong kind would be noticed.
    env.pictures = {{QStringLiteral("9999999;0; "), {2, 2, 3}},
                    {QStringLiteral("99.99.999;0;_"), {7}}};
    context->setEnvironment(env);
    // A second screen is needed because the fixture's already existed when the settings changed;
    // they have to be in place before create runs.
    TfrmRelPratoEqui other(nullptr);
    const screentest::ScreenControls o(other);
    EXPECT_EQ(o.medPratoIni->editMask(), QStringLiteral("9999;0; "));
    other.create();
    for (TField* field : {o.qryPratoCDPRATO, o.qryPesqPratoCDPRATO, o.qryPesqPratoTodosCDPRATO}) {
        SCOPED_TRACE(field->objectName().toStdString());
        EXPECT_EQ(field->editMask(), QStringLiteral("99.99.999;0;_"));
    }
    for (TMaskEdit* edit : {o.medPratoIni, o.medPratoFin}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(edit->editMask(), QStringLiteral("99.99.999;0;_"));
    }
    for (TField* field : {o.qryPratoNMPRATO, o.qryPesqPratoNMPRATO, o.qryPesqPratoTodosNMPRATO}) {
        EXPECT_TRUE(field->editMask().isEmpty());
    }
}

namespace {

// The values the screen binds to its dish statements, on each engine: a value that is null where
// the text means null, or empty where it means empty, changes no row of these statements, so the
// values themselves are held.
class DishBindings : public ScreenFixture,
                     public ::testing::WithParamInterface<testsupport::TestEngine> {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        // A fatal check or a skip inside makeDatabase returns from that function alone. The
        // wrapper therefore ends the set-up after a failure, and the IsSkipped test below does the
        // same after a skip.
        ASSERT_NO_FATAL_FAILURE(
            testsupport::makeDatabase(GetParam(), {}, QStringLiteral("20-dishes"), db));
        if (IsSkipped()) {
            return;
        }
        context->setDatabase(db.module.get());
        // A single P dish passes the check and is offered by the lookups below whatever the branch
        // list, so each case gets as far as running its statement and binding its values.
        QSqlQuery insert(db.module->database());
        ASSERT_TRUE(insert.exec(QStringLiteral(
            "INSERT INTO PRATO (CDPRATO, NMPRATO, CDFILAUXPRAT) VALUES ('0000001', 'Arroz', 'P')")))
            << insert.lastError().text().toStdString();
    }
    void TearDown() override {
        ScreenFixture::TearDown();
        context->setDatabase(nullptr);
        db.module.reset();
    }
    testsupport::EngineDatabase db;
};

// One bound value: nullptr is null, anything else that text (possibly empty).
using Bound = std::vector<const char*>;

void expectBound(const TADOIBQuery* query, const Bound& expected) {
    const QVariantList& values = query->boundValues();
    // The counts must agree before the loop indexes the values; this also catches a marker too
    // many or too few.
    ASSERT_EQ(values.size(), static_cast<qsizetype>(expected.size()))
        << query->objectName().toStdString();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(query->objectName().toStdString() + " value " + std::to_string(i + 1));
        const QVariant& value = values[static_cast<qsizetype>(i)];
        // Null is tested by itself: a null value also turns into empty text, so comparing texts
        // would not tell it from an empty string.
        if (expected[i] == nullptr) {
            EXPECT_TRUE(value.isNull()) << value.toString().toStdString();
        } else {
            EXPECT_FALSE(value.isNull());
            EXPECT_EQ(value.toString(), QString::fromUtf8(expected[i]));
        }
    }
}

TEST_P(DishBindings, ChecksAndLookupsBindNullOnlyForTheAllDishesSwitch) {
    if (IsSkipped()) {
        return;
    }
    // qryPrato's markers: P_CDPRATO, P_TODOS, P_CDFILIAL twice.
    struct Check {
        const char* branches;
        Bound bound;
    };
    // The second value, for P_TODOS, is null in both cases. With no branch chosen the two
    // P_CDFILIAL markers receive an empty text, not null; with 0002_0003_ both receive that text.
    const Check checks[] = {
        {"", {"0000001", nullptr, "", ""}},
        {"0002_0003_", {"0000001", nullptr, "0002_0003_", "0002_0003_"}},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(std::string("check over '") + c.branches + "'");
        screen->stFiliais = QString::fromUtf8(c.branches);
        ui->medPratoIni->setText(QStringLiteral("0000001"));
        screen->Vd_Prato(true, ui->medPratoIni);
        EXPECT_EQ(ui->edtNmPratoIni->text(), QStringLiteral("Arroz"));
        expectBound(ui->qryPrato, c.bound);
    }

    // The lookups over "Lista": the lower one over the chosen branches, the upper one over the
    // user's branch (0001); "Todas" binds nothing.
    struct Lookup {
        const char* what;
        bool todas;
        bool upper;
        const char* branches;
        Bound bound;
    };
    // No branch chosen is again an empty text. The empty braces of the last case expect a count of
    // zero values, not one empty value.
    const Lookup lookups[] = {
        {"lower, no branch chosen", false, false, "", {""}},
        {"lower, branches", false, false, "0002_0003_", {"0002_0003_"}},
        {"upper", false, true, "", {"0001"}},
        {"todas", true, false, "", {}},
    };
    for (const Lookup& k : lookups) {
        SCOPED_TRACE(k.what);
        ScriptedSearchList list;
        list.answerCode = QStringLiteral("0000001");
        if (k.todas) {
            ui->rbtFilialTodas->click();
        } else {
            ui->rbtFilialLista->click();
        }
        screen->stFiliais = QString::fromUtf8(k.branches);
        (k.upper ? ui->btpPratDest : ui->btpPratOrig)->execute();
        ASSERT_EQ(list.shown.size(), 1);
        expectBound(k.todas ? ui->qryPesqPratoTodos : ui->qryPesqPrato, k.bound);
    }
}

// Runs the test once per engine, because engines and their drivers can differ in how they treat
// null and empty text; EngineName supplies the name of each instance.
INSTANTIATE_TEST_SUITE_P(Engines, DishBindings,
                         ::testing::Values(testsupport::engineNamed("SQLite"),
                                           testsupport::engineNamed("PostgreSQL")),
                         testsupport::EngineName());

}  // namespace
