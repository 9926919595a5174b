/*
 * Builds the base report screen, which lists the report definitions found for a report code and
 * sends the chosen one to preview, print or save. create() loads the list once, filling the combo
 * box and m_definitions in the same order, so a combo index is also the index of its definition.
 * The three buttons go through their click handlers to runOutput() and are enabled only while a
 * report is chosen. Closing goes through done(), where FormClose() decides whether the dialog
 * hides, stays, minimizes or is deleted. A small accessibility class gives the combo box a fixed
 * name for screen readers.
 */
#include "host/widgets/report/dadosgerrel.h"

#include "host/widgets/controls/glyphs.h"
#include "host/widgets/core/fonts.h"

#include "host/data/busy.h"
#include "host/data/dispatch.h"
#include "host/data/errors.h"
#include "host/data/utilities.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QToolButton>

namespace {

// Qt names a combo box on Linux by its current text; the report box is named by what it
// chooses ("Relatório"), its current report being its value.
class NamedComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit NamedComboBoxAccessible(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return box()->accessibleName();
        }
        if (t == QAccessible::Value) {
            return box()->currentText();
        }
        return QAccessibleWidget::text(t);
    }
    // The popup's view is the only child reported. childCount(), child() and indexOfChild() have
    // to agree on that: index 0 is the view, and anything else is a null child or -1.
    int childCount() const override { return box()->view() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() != nullptr
                   ? QAccessible::queryAccessibleInterface(box()->view())
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(),
                QAccessibleActionInterface::pressAction()};
    }
    // Both announced actions open the popup; any other name is ignored.
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::showMenuAction() ||
            action == QAccessibleActionInterface::pressAction()) {
            box()->showPopup();
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The base report screen: layout

namespace {

// The buttons take no focus; their keys work from anywhere on the screen and their tooltips
// name them.
QToolButton* makeOutputButton(QWidget* parent, const QString& name, const QString& text,
                              const QKeySequence& key, host::Glyph icon, int left) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    // Must come after setText(), which replaces the button's shortcut with the mnemonic of the
    // text, or clears it when there is none.
    button->setShortcut(key);
    // Gives, for example, "Visualizar (F5)". Passing both values in one arg() call keeps a "%2"
    // inside the text from being taken for a placeholder.
    button->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
    button->setAccessibleName(text);
    button->setIcon(host::glyphIcon(icon));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // At 23 pixels wide, the left positions 2, 26 and 50 used by the screen leave one pixel
    // between neighbours: 2 + 23 = 25, and the next starts at 26.
    button->setGeometry(left, 2, 23, 23);
    return button;
}

}  // namespace

// Only lays out and connects the controls; the reports are not read until create() is called.
TfrmDadosGerRel::TfrmDadosGerRel(QWidget* owner, const QString& screenCode,
                                 const QString& reportCode)
    : QDialog(owner), m_reportCode(reportCode) {
    setObjectName(QStringLiteral("frmDadosGerRel"));
    resize(533, 330);

    panMenu = new QFrame(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenu->setGeometry(0, 0, 533, 27);

    sbtPreview = makeOutputButton(panMenu, QStringLiteral("sbtPreview"), tr("Visualizar"),
                                  QKeySequence(Qt::Key_F5), host::Glyph::Preview, 2);
    sbtPrint = makeOutputButton(panMenu, QStringLiteral("sbtPrint"), tr("Imprimir"),
                                QKeySequence(Qt::CTRL | Qt::Key_P), host::Glyph::Print, 26);
    sbtSalvarComo = makeOutputButton(panMenu, QStringLiteral("sbtSalvarComo"), tr("Salvar como"),
                                     QKeySequence(Qt::CTRL | Qt::Key_S), host::Glyph::Save, 50);

    lblCodRel = new QLabel(reportCode, panMenu);
    lblCodRel->setObjectName(QStringLiteral("lblCodRel"));
    lblCodRel->setGeometry(430, 7, 40, 13);

    lblCodTela = new QLabel(screenCode, panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setGeometry(478, 7, 52, 13);
    for (QLabel* code : {lblCodRel, lblCodTela}) {
        code->setFont(host::toolkitFont(11, false));
    }

    grbDadosRel = new QGroupBox(this);
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    // Starts right under the 27 pixel menu panel and fills the rest of the dialog: 27 + 303 = 330.
    grbDadosRel->setGeometry(0, 27, 533, 303);
    grbDadosRel->setAccessibleName(tr("Dados do relatório"));

    panRelat = new QFrame(grbDadosRel);
    panRelat->setObjectName(QStringLiteral("panRelat"));
    panRelat->setGeometry(2, 8, 529, 30);

    auto* lblReportNames = new QLabel(QStringLiteral("Relatório"), panRelat);
    lblReportNames->setObjectName(QStringLiteral("lblReportNames"));
    lblReportNames->setGeometry(6, 8, 120, 13);

    cbbReportNames = new QComboBox(panRelat);
    cbbReportNames->setObjectName(QStringLiteral("cbbReportNames"));
    cbbReportNames->setGeometry(140, 4, 383, 21);
    cbbReportNames->setAccessibleName(tr("Relatório"));
    // Held by Qt's accessibility cache, which deletes it with the box; the analyzer cannot see
    // into the cache.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    QAccessible::registerAccessibleInterface(new NamedComboBoxAccessible(cbbReportNames));
    lblReportNames->setBuddy(cbbReportNames);
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

    bvlSeparator = new QFrame(grbDadosRel);
    bvlSeparator->setObjectName(QStringLiteral("bvlSeparator"));
    bvlSeparator->setFrameShape(QFrame::HLine);
    bvlSeparator->setFrameShadow(QFrame::Sunken);
    bvlSeparator->setGeometry(2, 40, 529, 2);

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
    rpddPadrao = new TReportDesignerDialog(this);
    rpddPadrao->setObjectName(QStringLiteral("rpddPadrao"));

    // Qt delivers the clicks: nothing a handler throws may cross the event loop.
    host::connectGuarded(sbtPreview, &QToolButton::clicked, this,
                         [this](bool) { sbtPreviewClick(sbtPreview); });
    host::connectGuarded(sbtPrint, &QToolButton::clicked, this,
                         [this](bool) { sbtPrintClick(sbtPrint); });
    host::connectGuarded(sbtSalvarComo, &QToolButton::clicked, this,
                         [this](bool) { sbtSalvarComoClick(sbtSalvarComo); });
    connect(cbbReportNames, &QComboBox::currentIndexChanged, this,
            [this](int) { updateOutputButtons(); });
    // The box is still empty and has emitted no signal, so this call is what disables the buttons
    // until a report is loaded.
    updateOutputButtons();
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

void TfrmDadosGerRel::create() {
    if (m_created) {
        return;
    }
    // Set before FormCreate() runs, so a nested call returns at once. If loading throws, the flag
    // stays set and a later create() does not load again.
    m_created = true;
    FormCreate(this);
}

void TfrmDadosGerRel::FormCreate(QObject* /*sender*/) {
    loadReportNames();
}

void TfrmDadosGerRel::FormClose(QObject* /*sender*/, TCloseAction& /*action*/) {}

void TfrmDadosGerRel::sbtPreviewClick(QObject* /*sender*/) {
    runOutput(ReportOutput::Preview);
}

void TfrmDadosGerRel::sbtPrintClick(QObject* /*sender*/) {
    runOutput(ReportOutput::Print);
}

void TfrmDadosGerRel::sbtSalvarComoClick(QObject* /*sender*/) {
    runOutput(ReportOutput::Save);
}

void TfrmDadosGerRel::done(int result) {
    // A close requested from inside FormClose() has no effect of its own; the outer call goes on
    // and acts on the chosen action.
    if (m_closing) {  // FormClose itself asked to close
        return;
    }
    m_closing = true;
    // The starting value, so a FormClose() that leaves the action alone lets the dialog close
    // normally.
    TCloseAction action = TCloseAction::caHide;
    // done() is reached from Qt (Esc, the close button) as well as from code.
    const bool ran = host::guarded([&] { FormClose(this, action); });
    // Cleared before any of the returns below, so a refused or minimized dialog can be closed
    // later.
    m_closing = false;
    if (!ran || action == TCloseAction::caNone) {
        return;  // the handler refused the close
    }
    // Minimizing leaves the dialog open: QDialog::done() is not called, so no result is set and a
    // running exec() does not return.
    if (action == TCloseAction::caMinimize) {
        showMinimized();
        return;
    }
    QDialog::done(result);
    if (action == TCloseAction::caFree) {
        // Deferred because done() may be running inside an event handler or exec() of this same
        // dialog, which still needs the object while it unwinds.
        deleteLater();
    }
}

void TfrmDadosGerRel::closeEvent(QCloseEvent* event) {
    // QDialog turns a close of a visible dialog into reject(), which runs FormClose in done().
    QDialog::closeEvent(event);
}

void TfrmDadosGerRel::runOutput(ReportOutput output) {
    const auto definition = chosenDefinition();
    if (!definition) {
        return;  // the buttons are disabled then; a direct call does nothing either
    }
    rpddPadrao->setDefinition(definition);
    rpddPadrao->Execute(output, this);
}

QString TfrmDadosGerRel::reportDirectory() const {
    return m_reportDirectory.isEmpty() ? defaultReportDirectory() : m_reportDirectory;
}

std::shared_ptr<const TReportDefinition> TfrmDadosGerRel::chosenDefinition() const {
    const int index = cbbReportNames->currentIndex();
    // An empty box has index -1. With three definitions the indexes 0 to 2 are accepted; the upper
    // check guards the vector access should box and vector differ in length.
    if (index < 0 || index >= static_cast<int>(m_definitions.size())) {
        return nullptr;
    }
    return m_definitions[static_cast<size_t>(index)];
}

void TfrmDadosGerRel::loadReportNames() {
    const QString directory = reportDirectory();
    ActiveShowAvi(this, 0, msgPadrao->Msg(QStringLiteral("VD_TRAD")));
    TReportListing listing;
    // The busy display has to come down on failure too, so the error removes it and then travels
    // on. The earlier definitions and the contents of the box are still untouched at that point.
    try {
        listing = listReportDefinitions(directory, m_reportCode);
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
    DeactiveShowAvi();

    m_definitions = std::move(listing.definitions);
    {
        // Filling the box would emit index changes, since adding the first item to an empty box
        // makes it current. Blocking them is why updateOutputButtons() is called by hand after the
        // block.
        const QSignalBlocker blocker(cbbReportNames);
        cbbReportNames->clear();
        for (const auto& definition : m_definitions) {
            cbbReportNames->addItem(definition->title, definition->fileName);
        }
        cbbReportNames->setCurrentIndex(m_definitions.empty() ? -1 : 0);
    }
    updateOutputButtons();

    QString problems;
    if (!listing.problems.isEmpty()) {
        problems = QStringLiteral("Definições de relatório que não puderam ser usadas:\n") +
                   listing.problems.join(QLatin1Char('\n'));
    }
    if (m_definitions.empty()) {
        // The catalogue's text carries two %s: the report code, then the directory.
        QString text = msgPadrao->Msg(QStringLiteral("Arq_Rel_Err"));
        // Each value takes the first "%s" still left: "%s in %s" with code R1 and directory D
        // becomes "R1 in %s", then "R1 in D". If the text has no placeholder left, the value is
        // skipped.
        for (const QString& value : {m_reportCode, QDir::toNativeSeparators(directory)}) {
            const qsizetype at = text.indexOf(QStringLiteral("%s"));
            if (at >= 0) {
                text.replace(at, 2, value);
            }
        }
        // Unusable definitions are added to the same message, so an empty list raises one error
        // box, not two.
        MensErro(problems.isEmpty() ? text : text + QLatin1Char('\n') + problems, false);
    } else if (!problems.isEmpty()) {
        // Some reports did load: they stay available, and only the definitions that could not be
        // used are reported.
        MensErro(problems, false);
    }
}

// Disabling a button also disables its shortcut, so F5, Ctrl+P and Ctrl+S do nothing while no
// report is chosen.
void TfrmDadosGerRel::updateOutputButtons() {
    const bool available = cbbReportNames->currentIndex() >= 0;
    sbtPreview->setEnabled(available);
    sbtPrint->setEnabled(available);
    sbtSalvarComo->setEnabled(available);
}
