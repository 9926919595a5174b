// The screen as people without a mouse or with a screen reader meet it: every control named
// once, every caption whole, every lookup and output reachable from the keyboard.

#include "host/widgets/report/reportpresenter.h"
#include "screen_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>

namespace {

// Searches the whole widget tree below the screen by object name. The result is null when no child
// has both that name and the type T, and callers use it unchecked, so the names in the tables
// below must match the form's object names exactly.
template <typename T = QWidget>
T* control(QWidget& screen, const char* name) {
    return screen.findChild<T*>(QLatin1String(name));
}

// Every control a person operates or that groups others: named, and no two alike.
TEST_F(ScreenFixture, EveryControlHasItsOwnAccessibleName) {
    QMap<QString, QString> owners;  // name -> object name
    int controls = 0;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        const bool operated = qobject_cast<QAbstractButton*>(w) != nullptr ||
                              qobject_cast<QLineEdit*>(w) != nullptr ||
                              qobject_cast<QComboBox*>(w) != nullptr ||
                              qobject_cast<QGroupBox*>(w) != nullptr;
        // Widgets without an object name are passed over, and so is anything directly inside a
        // combo box, such as the line edit of an editable one: it is a part of the combo, not a
        // control of its own.
        if (!operated || w->objectName().isEmpty() || w->parent()->inherits("QComboBox")) {
            continue;
        }
        ++controls;
        // Qt keeps ownership of the interface, so nothing is deleted here. The assertion is fatal
        // because the next line reads through the pointer.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr) << w->objectName().toStdString();
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.trimmed().isEmpty()) << w->objectName().toStdString() << " has no name";
        // Names are compared exactly, and a duplicate reports both object names. The insert below
        // then replaces the owner, so a third control with the same name is reported against the
        // second.
        if (owners.contains(name)) {
            ADD_FAILURE() << w->objectName().toStdString() << " and "
                          << owners.value(name).toStdString() << " are both named \""
                          << name.toStdString() << '"';
        }
        owners.insert(name, w->objectName());
    }
    EXPECT_GT(controls, 20);  // the screen's controls were walked, not an empty list
    // The walk above accepts any text that is distinct and not blank, so these names are pinned
    // word for word.
    const std::pair<const char*, const char*> spoken[] = {
        {"medPratoIni", "Código do prato inicial"},
        {"btpPratOrig", "Pesquisar prato inicial"},
        {"edtNmPratoIni", "Nome do prato inicial"},
        {"grbServico", "Serviço"},
        {"medCdGrupFili", "Código do agrupamento de filial"},
        {"btpGrupFili", "Pesquisar agrupamento de filial"},
        {"cbbReportNames", "Relatório"},  // its name, not the report it shows
    };
    for (const auto& [name, text] : spoken) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control(*screen, name));
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(text)) << name;
    }
    // A name says what the field is; this asks that the field also carries a longer description.
    // Its wording is left open.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(control(*screen, "medPratoIni"))
                     ->text(QAccessible::Description)
                     .isEmpty());
}

// Each caption measured with the font it is drawn in, against the size the layout gives it.
TEST_F(ScreenFixture, EveryCaptionShowsItsWholeText) {
    int measured = 0;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        const QFontMetrics metrics(w->font());
        int needed = 0;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            needed = metrics.horizontalAdvance(text);
            // Up to 3 pixels of missing height are tolerated: a font 16 pixels high passes in a
            // label with 13 pixels of contents and fails with 12. This runs before the check for
            // empty text, so empty labels are held to it too.
            EXPECT_LE(metrics.height(), label->contentsRect().height() + 3) << text.toStdString();
        } else if (auto* box = qobject_cast<QGroupBox*>(w); box != nullptr) {
            text = box->title();
            // A title asks for 16 pixels beyond its text, so one that is 84 wide needs a box of at
            // least 100. A box without a title needs nothing.
            needed = text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + 16;
        } else if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w)) {
            auto* button = qobject_cast<QAbstractButton*>(w);
            text = button->text();
            const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
            // The caption shares the width with the indicator and the gap after it. Both are asked
            // of the widget's own style, so the sum follows the style in use: 13 + 6 + 80 for the
            // text needs 99 pixels.
            needed = w->style()->pixelMetric(
                         radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                         nullptr, w) +
                     w->style()->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                   : QStyle::PM_CheckBoxLabelSpacing,
                                             nullptr, w) +
                     metrics.horizontalAdvance(text);
        } else {
            continue;
        }
        // Widgets without text are left out of the count, so the minimum below speaks of captions
        // that were really measured.
        if (text.isEmpty()) {
            continue;
        }
        ++measured;
        EXPECT_LE(needed, w->width())
            << w->objectName().toStdString() << " cuts \"" << text.toStdString() << '"';
    }
    EXPECT_GT(measured, 10);
    // A caption shortened to fit would pass the width check, so the full wording of this one is
    // pinned.
    EXPECT_EQ(control<QLabel>(*screen, "lblFilial")->text(),
              QStringLiteral("Agrupamento de Filial"));
}

// F2 and Alt+Down in a lookup's code edit or "Lista" option press its button, which still
// takes no focus.
TEST_F(ScreenFixture, EveryLookupOpensFromItsControlByKey) {
    const std::pair<const char*, const char*> lookups[] = {
        {"medCdGrupFili", "btpGrupFili"}, {"rbtFilialLista", "btpFilial"},
        {"rbtListaServ", "btnPesqServ"},  {"medPratoIni", "btpPratOrig"},
        {"medPratoFin", "btpPratDest"},
    };
    for (const auto& [edit, button] : lookups) {
        SCOPED_TRACE(button);
        auto* lookup = control<QToolButton>(*screen, button);
        // Without a focus policy the button is not a Tab stop, and clicking it leaves the focus in
        // the edit. The keys tested below are therefore what opens the lookup from the keyboard.
        EXPECT_EQ(lookup->focusPolicy(), Qt::NoFocus);
        QSignalSpy pressed(lookup, &QToolButton::clicked);
        QWidget* from = control(*screen, edit);
        // Both modifiers are spelled as Qt::KeyboardModifiers so that the two pairs have one type;
        // with a bare Qt::AltModifier the list's type could not be deduced.
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_F2, Qt::KeyboardModifiers()},
              std::pair{Qt::Key_Down, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
            // Focus is set again for each key, so the second does not depend on where the handling
            // of the first left it.
            from->setFocus();
            QTest::keyClick(from, key, modifiers);
        }
        // One click per key: if one of them were ignored the count would be 1.
        EXPECT_EQ(pressed.count(), 2);
    }
}

// Every output window answered "cancel" at once.
class CancellingOutputs final : public host::ReportPresenter {
public:
    // Has to be spelled out, because declaring the copy constructor below takes away the implicit
    // default one. Copying is deleted since the member `install` is tied to this very object.
    CancellingOutputs() = default;
    CancellingOutputs(const CancellingOutputs&) = delete;
    CancellingOutputs& operator=(const CancellingOutputs&) = delete;
    void preview(QWidget*, const QString&, host::ReportPages&) override {}
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }
    void beginProgress(QWidget*, const QString&) override {}
    // As a member it begins and ends with the presenter it is given, so a test only has to declare
    // the presenter.
    host::ScopedPresenter<host::ReportPresenter> install{*this};
    bool progress(int, int) override { return true; }
    void endProgress() override {}
};

// The outputs have keys, named in their tooltips, that work wherever the focus is.
TEST_F(ScreenFixture, OutputsHaveKeysNamedInTheirTooltips) {
    // Declared ahead of the loop so that it is in place before the first key is sent and stays
    // until the test ends.
    CancellingOutputs outputWindows;
    const std::tuple<const char*, const char*, QKeySequence> outputs[] = {
        {"sbtPreview", "Visualizar", QKeySequence(Qt::Key_F5)},
        {"sbtPrint", "Imprimir", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"sbtSalvarComo", "Salvar como", QKeySequence(Qt::CTRL | Qt::Key_S)},
    };
    for (const auto& [name, text, key] : outputs) {
        SCOPED_TRACE(name);
        auto* button = control<QToolButton>(*screen, name);
        // NativeText writes the key as the platform shows it, for example "Imprimir (Ctrl+P)" on
        // Windows, so the expected text is built at run time rather than written out.
        EXPECT_EQ(button->toolTip(),
                  QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text),
                                                key.toString(QKeySequence::NativeText)));
        button->setEnabled(true);  // no report definition here: the key is under test
        QSignalSpy pressed(button, &QToolButton::clicked);
        // The focus is put in a text field, away from the buttons, to show that the key is not
        // tied to the button having it.
        ui->medPratoIni->setFocus();
        QTest::keySequence(ui->medPratoIni, key);
        // The count is looked at first because wait() sees only signals that arrive while it
        // waits: a click already delivered during keySequence would otherwise run into the
        // timeout.
        EXPECT_TRUE(pressed.count() == 1 || pressed.wait(1000));
    }
}

}  // namespace
