/*
 * Checks how a freshly built screen looks and reacts: where its controls stand, which values they
 * start with, how focus travels, and which stored choices are dropped when an earlier one changes.
 * The tests drive real key presses and mouse clicks at the controls reached through `ui`, then
 * read the results back from the widgets and from the string fields of `screen`. Most expectations
 * are tables walked by a loop, with a trace naming the failing row. A derived fixture repeats the
 * set-up with the single-branch switch on.
 */
#include "screen_fixture.h"

#include "host/widgets/core/fonts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Gives the one text the table can compare for widgets that name it differently: title() for a
// group box, text() for a label or button. Other widgets, such as frames and line edits, yield an
// empty string, so their rows carry "".
QString captionOf(QWidget* w) {
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        return box->title();
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // A QToolButton is also a QAbstractButton, so it has to be singled out here; it counts as
        // having no caption even if it holds a text.
        return qobject_cast<QToolButton*>(w) ? QString() : button->text();
    }
    return {};
}

}  // namespace

TEST_F(ScreenFixture, ControlsStandAsTheLayoutPlacesThem) {
    struct Case {
        const char* name;
        const char* kind;
        const char* parent;
        // UTF-8 text, since captions hold accented letters; the names and kinds are plain ASCII.
        const char* caption;
        // Relative to the direct parent, not to the screen. chbPadrao at (16, 28) in grbOrigem at
        // (3, 1) in panPrincipal at (2, 44) therefore stands at (21, 73) inside grbDadosRel.
        QRect bounds;
        // The effective state: isEnabled() is also false when an ancestor is disabled, so a true
        // here needs the whole parent chain enabled.
        bool enabled;
    };
    // Visual nesting and parentage differ in places. The three origin boxes lie within the
    // rectangle of grbPadrao, for instance chbPadrao spanning x 16 to 113 inside 6 to 517, yet
    // their parent is grbOrigem, which makes them siblings of that frame. Moving them into
    // grbPadrao would change both their parent and their coordinates.
    const Case cases[] = {
        {"panPrincipal", "QFrame", "grbDadosRel", "", {2, 44, 529, 257}, true},
        {"grbOrigem", "QGroupBox", "panPrincipal", "Origem", {3, 1, 522, 183}, true},
        {"grbPadrao", "QGroupBox", "grbOrigem", "", {6, 14, 511, 41}, true},
        {"chbPadrao", "TCheckBox", "grbOrigem", "Padrão", {16, 28, 97, 17}, true},
        {"chbLocal", "TCheckBox", "grbOrigem", "Local", {187, 28, 97, 17}, true},
        {"chbPorServico", "TCheckBox", "grbOrigem", "Por Serviço", {373, 28, 97, 17}, true},
        {"grbAgrupFilial", "QGroupBox", "grbOrigem", "", {4, 54, 512, 82}, true},
        {"lblFilial", "QLabel", "grbAgrupFilial", "Agrupamento de Filial", {6, 17, 127, 13}, true},
        {"btpGrupFili", "TBtnPesquisa", "grbAgrupFilial", "", {224, 13, 21, 21}, true},
        {"edtNmGrupFili", "TEdit", "grbAgrupFilial", "", {249, 13, 258, 21}, false},
        {"grbFiltroFilial", "QGroupBox", "grbAgrupFilial", "Filial", {6, 39, 501, 38}, true},
        {"rbtFilialTodas", "TRadioButton", "grbFiltroFilial", "Todas", {15, 16, 62, 16}, true},
        {"rbtFilialLista", "TRadioButton", "grbFiltroFilial", "Lista", {115, 16, 57, 17}, true},
        {"btpFilial", "TBtnPesquisa", "grbFiltroFilial", "", {210, 11, 21, 21}, true},
        {"medCdGrupFili", "TMaskEdit", "grbAgrupFilial", "", {136, 13, 83, 21}, true},
        {"grbServico", "QGroupBox", "grbOrigem", "Serviço", {6, 135, 511, 43}, true},
        {"rbtListaServ", "TRadioButton", "grbServico", "Lista", {120, 20, 60, 17}, true},
        {"rbtTodosServ", "TRadioButton", "grbServico", "Todos", {20, 20, 71, 17}, true},
        {"btnPesqServ", "TBtnPesquisa", "grbServico", "", {216, 14, 18, 21}, true},
        {"grbPrato", "QGroupBox", "panPrincipal", "Prato Principal", {1, 189, 527, 67}, true},
        {"lblPratOrig", "QLabel", "grbPrato", "De", {6, 17, 93, 13}, true},
        {"lblPratDest", "QLabel", "grbPrato", "Até", {6, 41, 95, 13}, true},
        {"medPratoIni", "TMaskEdit", "grbPrato", "", {100, 14, 103, 21}, true},
        {"btpPratOrig", "TBtnPesquisa", "grbPrato", "", {206, 14, 21, 21}, true},
        {"edtNmPratoIni", "TEdit", "grbPrato", "", {231, 14, 219, 21}, false},
        {"medPratoFin", "TMaskEdit", "grbPrato", "", {100, 38, 103, 21}, true},
        {"btpPratDest", "TBtnPesquisa", "grbPrato", "", {206, 38, 21, 21}, true},
        {"edtNmPratoFin", "TEdit", "grbPrato", "", {231, 38, 219, 21}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = screen->findChild<QWidget*>(QLatin1String(c.name));
        // A missing control ends the whole test, not just this row, because the lines below
        // dereference the pointer.
        ASSERT_NE(w, nullptr);
        // Matches the class name or that of a base class through the meta-object, so a subclass of
        // the listed kind passes too. The actual class is printed on failure.
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
        EXPECT_EQ(captionOf(w), QString::fromUtf8(c.caption));
        EXPECT_EQ(w->geometry(), c.bounds);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        if (qobject_cast<TBtnPesquisa*>(w) != nullptr) {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
            // The hint, then (branches, services) what is marked.
            EXPECT_EQ(w->toolTip().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Pesquisar"));
        }
    }
}

// Reads the screen before any input, so it pins what construction and creation leave behind. A
// changed default shows up here first, while other tests rely on these values, such as "Lista"
// being the chosen option in both radio groups.
TEST_F(ScreenFixture, NewScreenStartsWithTheLayoutDefaults) {
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("Relatório de Pratos Equivalentes"));
    EXPECT_EQ(screen->size(), QSize(533, 330));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(screen->minimumSize(), screen->maximumSize());
    EXPECT_EQ(screen->lblCodTela->text(), QStringLiteral("PLA90100"));
    EXPECT_EQ(screen->lblCodRel->text(), QStringLiteral("Pla901"));
    EXPECT_EQ(screen->grbDadosRel->size(), QSize(533, 303));
    for (TCheckBox* box : {ui->chbPadrao, ui->chbLocal, ui->chbPorServico}) {
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    }
    EXPECT_TRUE(ui->rbtFilialLista->isChecked());
    EXPECT_FALSE(ui->rbtFilialTodas->isChecked());
    EXPECT_TRUE(ui->rbtListaServ->isChecked());
    EXPECT_FALSE(ui->rbtTodosServ->isChecked());
    // The edits are of different classes, and a braced list in a range loop needs one element
    // type, hence the casts to the common base.
    for (QLineEdit* edit :
         {static_cast<QLineEdit*>(ui->medCdGrupFili), static_cast<QLineEdit*>(ui->edtNmGrupFili),
          static_cast<QLineEdit*>(ui->medPratoIni), static_cast<QLineEdit*>(ui->edtNmPratoIni),
          static_cast<QLineEdit*>(ui->medPratoFin), static_cast<QLineEdit*>(ui->edtNmPratoFin)}) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
    for (const char* field :
         {"stFiliais", "stServicos", "stIdPadrao", "stIdLocal", "stIdPorServico", "stPratoIni",
          "stPratoFin", "stNrLista", "stTodos"}) {
        EXPECT_TRUE(screen->property(field).toString().isEmpty()) << field;
    }
    // Ten characters, the full width of a group code.
    EXPECT_EQ(ui->medCdGrupFili->maxLength(), 10);
    // Creation replaced the layout mask of the dish codes by the installation's.
    EXPECT_EQ(ui->medPratoIni->editMask(), QStringLiteral("9999999;0; "));
    EXPECT_EQ(ui->medPratoFin->editMask(), QStringLiteral("9999999;0; "));
    // Bold captions, regular edits, the character heights of the layout, one family; the
    // fonts are set on containers and inherited, so every control is checked as it shows.
    const struct {
        QWidget* widget;
        // Compared with pixelSize(), which is -1 for a font sized in points, so a control passes
        // only if its height was set in pixels.
        int pixels;
        bool bold;
    } fonts[] = {
        {ui->grbOrigem, 11, true},      {ui->grbPadrao, 11, true},
        {ui->chbPadrao, 11, true},      {ui->chbLocal, 11, true},
        {ui->chbPorServico, 11, true},  {ui->grbAgrupFilial, 11, true},
        {ui->lblFilial, 12, true},      {ui->edtNmGrupFili, 12, false},
        {ui->medCdGrupFili, 11, false}, {ui->grbFiltroFilial, 11, true},
        {ui->rbtFilialTodas, 11, true}, {ui->rbtFilialLista, 11, true},
        {ui->grbServico, 8, true},      {ui->rbtTodosServ, 8, true},
        {ui->rbtListaServ, 8, true},    {ui->grbPrato, 12, true},
        {ui->lblPratOrig, 12, true},    {ui->lblPratDest, 12, true},
        {ui->medPratoIni, 12, false},   {ui->medPratoFin, 12, false},
        {ui->edtNmPratoIni, 12, false}, {ui->edtNmPratoFin, 12, false},
    };
    // One family is expected for each size and weight in the table, so a single font obtained from
    // the toolkit serves as the reference for them all.
    const QString family = host::toolkitFont(11, true).family();
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.widget->objectName().toStdString());
        EXPECT_EQ(f.widget->font().pixelSize(), f.pixels);
        EXPECT_EQ(f.widget->font().bold(), f.bold);
        EXPECT_EQ(f.widget->font().family(), family);
    }
    // The dish code field is painted with the tooltip background instead of the usual edit colour.
    EXPECT_EQ(ui->medPratoIni->palette().color(QPalette::Base),
              ui->medPratoIni->palette().color(QPalette::ToolTipBase));
}

// Walks the focus chain with real Tab presses instead of reading the tab order settings, so
// disabled controls, focus policies and radio grouping all count.
TEST_F(ScreenFixture, TabOrderFollowsTheLayout) {
    screen->cbbReportNames->setFocus();
    QStringList order;
    // The name is noted before the key is pressed, so the first entry is the starting control.
    // Nine different stops follow one another and the tenth entry is the first again, which proves
    // that the chain wraps round.
    for (int i = 0; i < 10; ++i) {
        order.append(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Disabled name boxes and lookup buttons take no focus; a radio group takes one stop, at the
    // option that is chosen ("Lista" for both at start, then "Todas" once chosen).
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("cbbReportNames"), QStringLiteral("chbPadrao"),
                           QStringLiteral("chbLocal"), QStringLiteral("chbPorServico"),
                           QStringLiteral("medCdGrupFili"), QStringLiteral("rbtFilialLista"),
                           QStringLiteral("rbtListaServ"), QStringLiteral("medPratoIni"),
                           QStringLiteral("medPratoFin"), QStringLiteral("cbbReportNames")}));
    // Choosing the other option must move the group's single stop with it, so Tab from the group
    // code now lands on "Todas".
    ui->rbtFilialTodas->click();
    ui->medCdGrupFili->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ui->rbtFilialTodas);
    // The arrows still move between the options.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), ui->rbtFilialLista);
    // The arrow key has to choose the option as well as focus it.
    EXPECT_TRUE(ui->rbtFilialLista->isChecked());
}

// The handlers that throw away what an earlier choice made stale.
TEST_F(ScreenFixture, UpstreamChangesDiscardDownstreamChoices) {
    struct Case {
        const char* action;
        // Runs after the loop has refilled the choices, and may prepare further state before the
        // one action under test.
        std::function<void(TfrmRelPratoEqui&, const screentest::ScreenControls&)> run;
        // The three flags say what must survive the action: the branch list, the service list and
        // the name of the group. False means the text must end up empty.
        bool keepsBranches;
        bool keepsServices;
        bool keepsGroupName;
    };
    const Case cases[] = {
        {"Todas",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             QTest::mouseClick(s.rbtFilialTodas, Qt::LeftButton);
         },
         false, false, true},
        {"Lista for branches",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             // A click on "Lista" is a change only if "Todas" is chosen first. The lists are
             // filled after that switch, so that their emptying can be put down to the click
             // alone.
             s.rbtFilialTodas->setChecked(true);
             f.stFiliais = QStringLiteral("0001_");
             f.stServicos = QStringLiteral("0001001_");
             QTest::mouseClick(s.rbtFilialLista, Qt::LeftButton);
         },
         false, false, true},
        {"Todos",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             QTest::mouseClick(s.rbtTodosServ, Qt::LeftButton);
         },
         true, false, true},
        {"Lista for services",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             s.rbtTodosServ->setChecked(true);
             f.stServicos = QStringLiteral("0001001_");
             QTest::mouseClick(s.rbtListaServ, Qt::LeftButton);
         },
         true, false, true},
        {"typing a group code",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             QTest::keyClicks(s.medCdGrupFili, QStringLiteral("1"));
         },
         false, false, false},
        {"deleting from the group code",
         [](TfrmRelPratoEqui& f, const screentest::ScreenControls& s) {
             // Setting the code may itself discard choices, so lists and name are filled
             // afterwards; the Backspace is then the only edit that can clear them.
             s.medCdGrupFili->setText(QStringLiteral("12"));
             f.stFiliais = QStringLiteral("0001_");
             f.stServicos = QStringLiteral("0001001_");
             s.edtNmGrupFili->setText(QStringLiteral("Norte"));
             s.medCdGrupFili->setFocus();
             s.medCdGrupFili->end(false);
             QTest::keyClick(s.medCdGrupFili, Qt::Key_Backspace);
         },
         false, false, false},
        {"setting the same group code",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             // The reset has just emptied the code, so this writes an empty text over an empty
             // one. Only a real change of the code may discard anything.
             s.medCdGrupFili->setText(s.medCdGrupFili->text());
         },
         true, true, true},
        {"origins and dish codes",
         [](TfrmRelPratoEqui& /*screen*/, const screentest::ScreenControls& s) {
             // Origins and dish codes do not depend on branches or services, so changing them must
             // leave all three choices alone.
             QTest::mouseClick(s.chbLocal, Qt::LeftButton);
             QTest::keyClicks(s.medPratoIni, QStringLiteral("01"));
         },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // The group code is emptied before the choices are filled, because changing it discards
        // them; in the reverse order a code left by the previous row would wipe the new values.
        // Radio buttons are not reset and carry over from row to row.
        ui->medCdGrupFili->setText(QString());
        screen->stFiliais = QStringLiteral("0001_");
        screen->stServicos = QStringLiteral("0001001_");
        ui->edtNmGrupFili->setText(QStringLiteral("Norte"));
        c.run(*screen, *ui);
        EXPECT_EQ(screen->stFiliais.isEmpty(), !c.keepsBranches);
        EXPECT_EQ(screen->stServicos.isEmpty(), !c.keepsServices);
        EXPECT_EQ(ui->edtNmGrupFili->text().isEmpty(), !c.keepsGroupName);
    }
    // The lookups follow the last option chosen.
    QTest::mouseClick(ui->rbtFilialTodas, Qt::LeftButton);
    // Both groups go to "all" and back, so each lookup button is seen disabled and then enabled
    // again.
    QTest::mouseClick(ui->rbtTodosServ, Qt::LeftButton);
    EXPECT_FALSE(ui->btpFilial->isEnabled());
    EXPECT_FALSE(ui->btnPesqServ->isEnabled());
    QTest::mouseClick(ui->rbtFilialLista, Qt::LeftButton);
    QTest::mouseClick(ui->rbtListaServ, Qt::LeftButton);
    EXPECT_TRUE(ui->btpFilial->isEnabled());
    EXPECT_TRUE(ui->btnPesqServ->isEnabled());
}

// Tabbing out of the field runs its leave handling with no code typed. That must neither report an
// error nor drop the branches already chosen.
TEST_F(ScreenFixture, LeavingAnEmptyGroupCodeChangesNothing) {
    screen->stFiliais = QStringLiteral("0001_");
    ui->medCdGrupFili->setFocus();
    QTest::keyClick(ui->medCdGrupFili, Qt::Key_Tab);
    EXPECT_TRUE(presenters.errors.shown.isEmpty())
        << presenters.errors.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001_"));
}

// Turns on the fixture's single-branch switch; everything else is inherited.
class SingleBranchScreen : public ScreenFixture {
protected:
    bool singleBranch() const override { return true; }
};

TEST_F(SingleBranchScreen, BranchControlsAreDisabledAndTheOwnBranchChosen) {
    // The own branch stands here as a bare code, without the underscore that follows each code in
    // a list picked by the user, such as "0001_".
    EXPECT_EQ(screen->stFiliais, QStringLiteral("0001"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->medCdGrupFili, ui->btpGrupFili, ui->grbFiltroFilial,
                                         ui->rbtFilialTodas, ui->rbtFilialLista, ui->btpFilial}) {
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    // The restriction covers branches only; services and dishes stay open to choice.
    EXPECT_TRUE(ui->rbtListaServ->isEnabled());
    EXPECT_TRUE(ui->medPratoIni->isEnabled());
}
