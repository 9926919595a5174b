// The screen's layout, its components, the event wiring and the handlers that keep the selection
// chain group → branches → services consistent.

#include "screen/frmrelpratoequi.h"

#include "host/data/clientdataset.h"
#include "host/data/dataset.h"
#include "host/data/env.h"
#include "host/data/netconnection.h"
#include "host/data/utilities.h"
#include "host/widgets/controls/btnpesquisa.h"
#include "host/widgets/controls/checks.h"
#include "host/widgets/controls/edits.h"
#include "host/widgets/core/fonts.h"
#include "host/widgets/core/widgetutilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QStyle>

namespace {

// Fonts are set where their children inherit them: the panel carries the family at 11 pixels
// bold, and a control below it names only what it changes (its size, or regular weight for an
// edit), so each of the layout's fonts is resolved once, not once per control.
QFont sized(int pixelHeight) {
    // A default-constructed QFont has no attribute marked as set, so the pixel size is all that
    // overrides the parent's font; family and weight still come from the panel.
    QFont font;
    font.setPixelSize(pixelHeight);
    return font;
}

QFont regular(int pixelHeight = 0) {
    // With 0 the size stays unset and is inherited: edtNmGrupFili passes 12 and gets 12 pixels,
    // medCdGrupFili passes nothing and keeps the panel's 11. Both lose the bold.
    QFont font = pixelHeight > 0 ? sized(pixelHeight) : QFont();
    font.setBold(false);
    return font;
}

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    // The name is more than a label: describeControls finds controls by it, and Vd_Prato tells the
    // two dish edits apart by it. The geometry counts from the parent given at construction, which
    // also owns the widget.
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// `pixelHeight` 0: the parent's font.
QGroupBox* groupBox(QWidget* parent, const char* name, const QString& caption, QRect bounds,
                    int pixelHeight = 0) {
    auto* box = place(new QGroupBox(caption, parent), name, bounds.x(), bounds.y(), bounds.width(),
                      bounds.height());
    // A size set here reaches the controls inside the box. grbPrato is made with 12, so its code
    // edits, which ask for no size of their own, come out at 12 pixels; grbServico is made with 8,
    // and its radio buttons follow.
    if (pixelHeight > 0) {
        box->setFont(sized(pixelHeight));
    }
    return box;
}

TBtnPesquisa* lookupButton(QWidget* parent, const char* name, QRect bounds) {
    auto* button = place(new TBtnPesquisa(parent), name, bounds.x(), bounds.y(), bounds.width(),
                         bounds.height());
    // A starting text; describeMarked replaces it on the branch and service buttons once the
    // selection is known.
    button->setToolTip(QStringLiteral("Pesquisar"));
    return button;
}

// Edits are regular; `pixelHeight` 0 keeps the parent's size.
TEdit* nameBox(QWidget* parent, const char* name, QRect bounds, int pixelHeight = 0) {
    auto* edit =
        place(new TEdit(parent), name, bounds.x(), bounds.y(), bounds.width(), bounds.height());
    edit->setFont(regular(pixelHeight));
    edit->setNameBox(true);
    return edit;
}

TMaskEdit* codeEdit(QWidget* parent, const char* name, QRect bounds, int pixelHeight = 0) {
    auto* edit =
        place(new TMaskEdit(parent), name, bounds.x(), bounds.y(), bounds.width(), bounds.height());
    edit->setFont(regular(pixelHeight));
    return edit;
}

// Width a caption needs in `font`, and the width the layout gives it.
int neededWidth(const QWidget* w, const QFont& font) {
    // Measures with the font passed in, not the widget's own, so fitCaptions can try a font before
    // setting it. A result of 0 means there is nothing to fit, as for a group box without a title.
    const QFontMetrics metrics(font);
    if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
        return box->title().isEmpty() ? 0 : metrics.horizontalAdvance(box->title()) + 16;
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return metrics.horizontalAdvance(label->text()) + 2 * label->margin();
    }
    // Check boxes and radio buttons both arrive here. The style keeps separate metrics for their
    // indicators and label gaps, so the kind has to be known before the caption's start can be
    // worked out.
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        const QStyle* style = w->style();
        const bool radio = qobject_cast<const QRadioButton*>(w) != nullptr;
        const int indicator = style->pixelMetric(
            radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, w);
        const int spacing = style->pixelMetric(
            radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr,
            w);
        return indicator + spacing + metrics.horizontalAdvance(button->text()) + 2;
    }
    return 0;
}

// A caption the mapped font draws wider than the layout's size is narrowed (then made smaller)
// until it shows whole: the layout's sizes stay, and no text is cut.
void fitCaptions(QWidget* screen) {
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        const bool caption =
            qobject_cast<QGroupBox*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr ||
            qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr;
        // Captions that already fit keep their font untouched, so they go on inheriting it from
        // the parent.
        if (!caption || neededWidth(w, w->font()) <= w->width()) {
            continue;
        }
        QFont font = w->font();
        // Tries the milder narrowing first and stops at the first one that fits. When neither
        // does, the font leaves the loop at Condensed, and the shrinking below starts from there.
        for (const int stretch : {QFont::SemiCondensed, QFont::Condensed}) {
            font.setStretch(stretch);
            if (neededWidth(w, font) <= w->width()) {
                break;
            }
        }
        // Goes down one pixel at a time, 11 to 10 to 9, and ends at 6 at the latest. A font sized
        // in points reports a pixel size of -1, so this loop does not run for it.
        while (neededWidth(w, font) > w->width() && font.pixelSize() > 6) {
            font.setPixelSize(font.pixelSize() - 1);
        }
        w->setFont(font);
    }
}

// Names and descriptions a screen reader announces; captions alone would repeat ("Lista",
// "Prato Principal") or be missing (code edits, lookup buttons).
void describeControls(QWidget* screen) {
    // Goes to the control that a lookup button is associated with in buildComponents, a code edit
    // or a "Lista" radio button. Keep the two in step when a lookup is added.
    const QString lookupKeys = QObject::tr("F2 ou Alt+Seta para baixo abre a pesquisa.");
    struct Entry {
        const char* name;
        QString accessibleName;
        QString description;
    };
    // The names must match those given to place(). A name that finds no widget is skipped
    // silently, so renaming a control in buildLayout alone loses its accessible text without any
    // error. cbbReportNames is inherited from the base screen.
    const Entry entries[] = {
        {"cbbReportNames", QObject::tr("Relatório"),
         QObject::tr("Definição de relatório das saídas")},
        {"grbOrigem", QObject::tr("Origem"), {}},
        {"grbPadrao", QObject::tr("Origens da equivalência"), {}},
        {"chbPadrao", QObject::tr("Origem padrão"), {}},
        {"chbLocal", QObject::tr("Origem local"), {}},
        {"chbPorServico", QObject::tr("Origem por serviço"), {}},
        {"grbAgrupFilial", QObject::tr("Agrupamento de filial"), {}},
        {"medCdGrupFili", QObject::tr("Código do agrupamento de filial"), lookupKeys},
        {"btpGrupFili", QObject::tr("Pesquisar agrupamento de filial"), {}},
        {"edtNmGrupFili", QObject::tr("Nome do agrupamento de filial"), {}},
        {"grbFiltroFilial", QObject::tr("Filial"), {}},
        {"rbtFilialTodas", QObject::tr("Todas as filiais"), {}},
        {"rbtFilialLista", QObject::tr("Lista de filiais"), lookupKeys},
        {"btpFilial", QObject::tr("Pesquisar filiais"), {}},
        {"grbServico", QObject::tr("Serviço"), {}},
        {"rbtTodosServ", QObject::tr("Todos os serviços"), {}},
        {"rbtListaServ", QObject::tr("Lista de serviços"), lookupKeys},
        {"btnPesqServ", QObject::tr("Pesquisar serviços"), {}},
        {"grbPrato", QObject::tr("Prato principal"), {}},
        {"medPratoIni", QObject::tr("Código do prato inicial"), lookupKeys},
        {"btpPratOrig", QObject::tr("Pesquisar prato inicial"), {}},
        {"edtNmPratoIni", QObject::tr("Nome do prato inicial"), {}},
        {"medPratoFin", QObject::tr("Código do prato final"), lookupKeys},
        {"btpPratDest", QObject::tr("Pesquisar prato final"), {}},
        {"edtNmPratoFin", QObject::tr("Nome do prato final"), {}},
    };
    for (const Entry& e : entries) {
        if (auto* w = screen->findChild<QWidget*>(QLatin1String(e.name))) {
            w->setAccessibleName(e.accessibleName);
            // An empty entry leaves the present description alone. For btpFilial and btnPesqServ
            // the description comes from describeMarked.
            if (!e.description.isEmpty()) {
                w->setAccessibleDescription(e.description);
            }
        }
    }
}

// Takes the edit's background from the tooltip colour of its own palette instead of a fixed one.
// The colour is read once, when the layout is built.
void useToolTipColour(QWidget* edit) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    edit->setPalette(palette);
}

}  // namespace

// The order of the steps matters. buildComponents ties data sources to buttons that buildLayout
// has made, and wireEvents needs the connection pointer that buildComponents fetches. With the
// wiring last, the initial setChecked calls do not reach the screen's handlers.
TfrmRelPratoEqui::TfrmRelPratoEqui(QWidget* owner)
    : TfrmDadosGerRel(owner, QStringLiteral("PLA90100"), QStringLiteral("Pla901")), m_model(this) {
    setObjectName(QStringLiteral("frmRelPratoEqui"));
    setWindowTitle(QStringLiteral("Relatório de Pratos Equivalentes"));
    move(179, 174);
    msgPadrao->setItems(relPratoEquiCatalogue());
    buildLayout();
    buildComponents();
    wireEvents();
}

// m_model, being a member, is destroyed first; the child widgets are deleted afterwards by the
// QWidget base.
TfrmRelPratoEqui::~TfrmRelPratoEqui() = default;

void TfrmRelPratoEqui::buildLayout() {
    // Inherited controls whose properties this screen changes.
    lblCodTela->setText(QStringLiteral("PLA90100"));
    lblCodTela->resize(50, lblCodTela->height());
    grbDadosRel->resize(533, 303);
    bvlSeparator->resize(529, bvlSeparator->height());
    panRelat->resize(529, panRelat->height());
    cbbReportNames->resize(383, cbbReportNames->height());
    panMenu->resize(533, panMenu->height());
    lblCodRel->setText(QStringLiteral("Pla901"));
    lblCodRel->resize(33, lblCodRel->height());

    // Fits inside the 533 by 303 of grbDadosRel: 2 + 529 leaves 2 pixels on the right, 44 + 257
    // leaves 2 at the bottom. The upper 44 stay free for the inherited controls.
    panPrincipal = place(new QFrame(grbDadosRel), "panPrincipal", 2, 44, 529, 257);
    panPrincipal->setFont(host::toolkitFont(11, true));

    // Origins and branches.
    grbOrigem = groupBox(panPrincipal, "grbOrigem", QStringLiteral("Origem"), {3, 1, 522, 183});
    grbPadrao = groupBox(grbOrigem, "grbPadrao", QString(), {6, 14, 511, 41});
    // The check boxes are children of grbOrigem, not of grbPadrao, so their positions count from
    // grbOrigem and only the stacking order puts them in front of the frame. Behind it they would
    // be covered and get no clicks; hence the raise() and lower() below.
    chbPadrao =
        place(new TCheckBox(QStringLiteral("Padrão"), grbOrigem), "chbPadrao", 16, 28, 97, 17);
    chbLocal =
        place(new TCheckBox(QStringLiteral("Local"), grbOrigem), "chbLocal", 187, 28, 97, 17);
    chbPorServico = place(new TCheckBox(QStringLiteral("Por Serviço"), grbOrigem), "chbPorServico",
                          373, 28, 97, 17);
    for (TCheckBox* box : {chbPadrao, chbLocal, chbPorServico}) {
        box->setChecked(true);
        box->raise();  // drawn in front of the frame
    }
    grbPadrao->lower();

    grbAgrupFilial = groupBox(grbOrigem, "grbAgrupFilial", QString(), {4, 54, 512, 82});
    lblFilial = place(new QLabel(QStringLiteral("Agrupamento de Filial"), grbAgrupFilial),
                      "lblFilial", 6, 17, 127, 13);
    lblFilial->setFont(sized(12));
    btpGrupFili = lookupButton(grbAgrupFilial, "btpGrupFili", {224, 13, 21, 21});
    edtNmGrupFili = nameBox(grbAgrupFilial, "edtNmGrupFili", {249, 13, 258, 21}, 12);
    grbFiltroFilial =
        groupBox(grbAgrupFilial, "grbFiltroFilial", QStringLiteral("Filial"), {6, 39, 501, 38});
    rbtFilialTodas = place(new TRadioButton(QStringLiteral("Todas"), grbFiltroFilial),
                           "rbtFilialTodas", 15, 16, 62, 16);
    rbtFilialLista = place(new TRadioButton(QStringLiteral("Lista"), grbFiltroFilial),
                           "rbtFilialLista", 115, 16, 57, 17);
    btpFilial = lookupButton(grbFiltroFilial, "btpFilial", {210, 11, 21, 21});
    medCdGrupFili = codeEdit(grbAgrupFilial, "medCdGrupFili", {136, 13, 83, 21});
    medCdGrupFili->setMaxLength(10);

    grbServico = groupBox(grbOrigem, "grbServico", QStringLiteral("Serviço"), {6, 135, 511, 43}, 8);
    rbtListaServ = place(new TRadioButton(QStringLiteral("Lista"), grbServico), "rbtListaServ", 120,
                         20, 60, 17);
    rbtTodosServ = place(new TRadioButton(QStringLiteral("Todos"), grbServico), "rbtTodosServ", 20,
                         20, 71, 17);
    btnPesqServ = lookupButton(grbServico, "btnPesqServ", {216, 14, 18, 21});
    // Radio buttons exclude one another within one parent. The branch and service pairs sit in
    // separate group boxes, so both can start on "Lista" and change independently.
    rbtFilialLista->setChecked(true);
    rbtListaServ->setChecked(true);

    // Dish range, aligned to the bottom of the panel.
    grbPrato = groupBox(panPrincipal, "grbPrato", QStringLiteral("Prato Principal"),
                        {1, 189, 527, 67}, 12);
    lblPratOrig = place(new QLabel(QStringLiteral("De"), grbPrato), "lblPratOrig", 6, 17, 93, 13);
    lblPratDest = place(new QLabel(QStringLiteral("Até"), grbPrato), "lblPratDest", 6, 41, 95, 13);
    medPratoIni = codeEdit(grbPrato, "medPratoIni", {100, 14, 103, 21});
    btpPratOrig = lookupButton(grbPrato, "btpPratOrig", {206, 14, 21, 21});
    edtNmPratoIni = nameBox(grbPrato, "edtNmPratoIni", {231, 14, 219, 21});
    medPratoFin = codeEdit(grbPrato, "medPratoFin", {100, 38, 103, 21});
    btpPratDest = lookupButton(grbPrato, "btpPratDest", {206, 38, 21, 21});
    edtNmPratoFin = nameBox(grbPrato, "edtNmPratoFin", {231, 38, 219, 21});
    lblPratOrig->setBuddy(medPratoIni);
    lblPratDest->setBuddy(medPratoFin);
    for (TMaskEdit* edit : {medPratoIni, medPratoFin}) {
        // A starting mask; FormCreate replaces it with the edit mask of the field qryPratoCDPRATO.
        edit->setEditMask(QStringLiteral("9999;0; "));
        edit->setMaxLength(4);
        useToolTipColour(edit);
    }

    // Tab order: container by container, as the layout numbers them.
    setTabOrder(cbbReportNames, chbPadrao);  // the report choice comes first in grbDadosRel
    // Each call puts its second control right after its first, so the calls form a chain and must
    // run from front to back. To insert a control, split one link into two. Creation order would
    // give another sequence: rbtListaServ is made before rbtTodosServ but comes after it here.
    setTabOrder(chbPadrao, chbLocal);
    setTabOrder(chbLocal, chbPorServico);
    setTabOrder(chbPorServico, edtNmGrupFili);
    setTabOrder(edtNmGrupFili, medCdGrupFili);
    setTabOrder(medCdGrupFili, rbtFilialTodas);
    setTabOrder(rbtFilialTodas, rbtFilialLista);
    setTabOrder(rbtFilialLista, rbtTodosServ);
    setTabOrder(rbtTodosServ, rbtListaServ);
    setTabOrder(rbtListaServ, medPratoIni);
    setTabOrder(medPratoIni, edtNmPratoIni);
    setTabOrder(edtNmPratoIni, medPratoFin);
    setTabOrder(medPratoFin, edtNmPratoFin);

    // Both calls need the finished layout: the first finds controls by name, the second compares
    // captions with final widths and fonts. Controls added after this point would get neither.
    describeControls(this);
    fitCaptions(this);

    // The client area cannot be resized.
    setFixedSize(533, 330);
}

void TfrmRelPratoEqui::buildComponents() {
    // The model made the non-visual components, children of the screen under their names.
    m_model.setView(this);
    // The view and the messages are handed over before FormCreate calls create() on the model.
    m_model.setMessages(msgPadrao);
    // These are copies of the model's pointers, taken once. If the model replaced a component
    // later, the screen would go on using the old one.
    netRelListPraEquiSubsAut = m_model.netRelListPraEquiSubsAut();
    cdsGrupFili = m_model.cdsGrupFili();
    dtsGrupFili = m_model.dtsGrupFili();
    cdsFilial = m_model.cdsFilial();
    dtsFilial__ = m_model.dtsFilial();
    cdsPesqServ = m_model.cdsPesqServ();
    dtsPesqServ = m_model.dtsPesqServ();
    qryPesqPratoTodos = m_model.qryPesqPratoTodos();
    qryPesqPrato = m_model.qryPesqPrato();
    qryPrato = m_model.qryPrato();
    dtsPesqPrato = m_model.dtsPesqPrato();
    // Searches the screen's children by object name and gives null when there is none. FormCreate
    // dereferences qryPratoCDPRATO, so the fields must exist under these names by now.
    auto field = [this](const char* name) { return findChild<TField*>(QLatin1String(name)); };
    qryPesqPratoTodosCDPRATO = field("qryPesqPratoTodosCDPRATO");
    qryPesqPratoTodosNMPRATO = field("qryPesqPratoTodosNMPRATO");
    qryPesqPratoCDPRATO = field("qryPesqPratoCDPRATO");
    qryPesqPratoNMPRATO = field("qryPesqPratoNMPRATO");
    qryPratoCDPRATO = field("qryPratoCDPRATO");
    qryPratoNMPRATO = field("qryPratoNMPRATO");

    btpGrupFili->setAssociate(medCdGrupFili);
    btpGrupFili->setDataSource(dtsGrupFili);
    btpFilial->setAssociate(rbtFilialLista);
    btpFilial->setDataSource(dtsFilial__);
    btnPesqServ->setAssociate(rbtListaServ);
    btnPesqServ->setEmptyError(QStringLiteral("Não há serviço cadastrado."));
    for (TBtnPesquisa* button : {btpPratOrig, btpPratDest}) {
        button->setTitle(QStringLiteral("Prato"));
        button->setPictType(ptPrato);
        button->setEmptyError(QStringLiteral("Não há prato cadastrado."));
    }
    btpPratOrig->setAssociate(medPratoIni);
    btpPratDest->setAssociate(medPratoFin);
    // Both dish buttons read the same data source. The BeforePesq handlers therefore open the dish
    // list anew for their own bound, first or last, before the lookup shows it.
    btpPratOrig->setDataSource(dtsPesqPrato);
    btpPratDest->setDataSource(dtsPesqPrato);
}

void TfrmRelPratoEqui::wireEvents() {
    // After each handler that may change what is marked, the lookup buttons say it, also when the
    // handler ends in a message.
    auto shows = [this](auto handler) {
        return [this, handler](auto&&... args) {
            // Must be a named local: its destructor does the refresh when the scope ends, after
            // the handler has returned or thrown. An unnamed temporary would be destroyed before
            // the handler ran.
            const MarkedChoicesShown after(*this);
            handler(std::forward<decltype(args)>(args)...);
        };
    };
    netRelListPraEquiSubsAut->BeforeConnect = [this](QObject* s) {
        netRelListPraEquiSubsAutBeforeConnect(s);
    };
    medCdGrupFili->OnChange = shows([this](QObject* s) { medCdGrupFiliChange(s); });
    medCdGrupFili->OnExit = [this](QObject* s) { medCdGrupFiliExit(s); };
    rbtFilialTodas->OnClick = shows([this](QObject* s) { rbtFilialTodasClick(s); });
    rbtFilialLista->OnClick = shows([this](QObject* s) { rbtFilialListaClick(s); });
    rbtTodosServ->OnClick = shows([this](QObject* s) { rbtTodosServClick(s); });
    rbtListaServ->OnClick = shows([this](QObject* s) { rbtListaServClick(s); });
    btpGrupFili->OnBeforePesq = [this](QObject* s, bool& flag) { btpGrupFiliBeforePesq(s, flag); };
    btpGrupFili->OnAfterPesq = [this](QObject* s) { btpGrupFiliAfterPesq(s); };
    btpFilial->OnClick = shows([this](QObject* s) { btpFilialClick(s); });
    btnPesqServ->OnClick = shows([this](QObject* s) { btnPesqServClick(s); });
    medPratoIni->OnChange = [this](QObject* s) { medPratoIniChange(s); };
    medPratoIni->OnExit = [this](QObject* s) { medPratoIniExit(s); };
    btpPratOrig->OnBeforePesq = [this](QObject* s, bool& flag) { btpPratOrigBeforePesq(s, flag); };
    btpPratOrig->OnAfterPesq = [this](QObject* s) { btpPratOrigAfterPesq(s); };
    medPratoFin->OnChange = [this](QObject* s) { medPratoFinChange(s); };
    medPratoFin->OnExit = [this](QObject* s) { medPratoFinExit(s); };
    btpPratDest->OnBeforePesq = [this](QObject* s, bool& flag) { btpPratDestBeforePesq(s, flag); };
    btpPratDest->OnAfterPesq = [this](QObject* s) { btpPratDestAfterPesq(s); };
    rpddPadrao->BeforeGetQueryParams = shows([this](TReportParams& params, bool& flag) {
        rpddPadraoBeforeGetQueryParams(params, flag);
    });
    rpddPadrao->QRPAfterPreview = [this](QObject* s) { rpddPadraoQRPAfterPreview(s); };
    rpddPadrao->QRPAfterPrint = [this](QObject* s) { rpddPadraoQRPAfterPrint(s); };
}

namespace {

// The codes of a list as the lookup lists write it ("0001_0002_"), or a single code.
QStringList codesOf(const QString& list) {
    // Skipping empty parts drops the piece after the closing underscore: "0001_0002_" gives 0001
    // and 0002, "0001" gives one code, and an empty text gives an empty list, which
    // showMarkedChoices reads as nothing marked.
    return list.split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

// "0001 Centro, 0002 Norte": each code with its name where the dataset holds it. Names are looked
// up in a dataset of moderate size only, and a long list ends with how many more there are.
QString listed(const QStringList& codes, TDataSet* rows, const QString& keyField,
               const QString& nameField) {
    constexpr int kShown = 20;
    constexpr int kNamesUpTo = 5000;
    QHash<QString, QString> names;
    const int key = rows->fieldIndex(keyField);
    const int name = rows->fieldIndex(nameField);
    // If either field is unknown or there are more than 5000 rows, the names stay empty and the
    // codes are shown alone. Only rows already fetched are searched; unlike storedChoice, this
    // does not call fetchAll, as it runs after many handlers.
    if (key >= 0 && name >= 0 && rows->fetchedRowCount() <= kNamesUpTo) {
        for (int row = 0; row < rows->fetchedRowCount(); ++row) {
            // The code must match exactly, since only the name is trimmed. For a repeated code the
            // last row wins, and a blank name counts as no name below.
            names.insert(rows->cell(row, key), rows->cell(row, name).trimmed());
        }
    }
    QStringList shown;
    for (qsizetype i = 0; i < codes.size() && i < kShown; ++i) {
        const QString found = names.value(codes[i]);
        shown.append(found.isEmpty() ? codes[i] : codes[i] + QLatin1Char(' ') + found);
    }
    QString text = shown.join(QStringLiteral(", "));
    // With 23 codes the first 20 are listed and " e mais 3" follows; with exactly 20 nothing is
    // added.
    if (codes.size() > kShown) {
        text += QObject::tr(" e mais %1").arg(codes.size() - kShown);
    }
    return text;
}

void describeMarked(QWidget* button, const QString& marked) {
    // The tooltip keeps the button's purpose on its first line. The description leaves it out,
    // because the accessible name already says it.
    button->setToolTip(QObject::tr("Pesquisar") + QLatin1Char('\n') + marked);
    button->setAccessibleDescription(marked);
}

}  // namespace

// Also runs while an exception from the handler is passing through. A destructor is noexcept by
// default, so an exception escaping showMarkedChoices would end the program.
TfrmRelPratoEqui::MarkedChoicesShown::~MarkedChoicesShown() {
    m_screen.showMarkedChoices();
}

void TfrmRelPratoEqui::showMarkedChoices() {
    const QStringList branches = codesOf(stFiliais);
    QString branchText;
    // With ModuFili() the "Todas" button is not consulted, just as assemble() tests ModuFili()
    // before the choice of all branches.
    if (!ModuFili() && rbtFilialTodas->isChecked()) {
        branchText = tr("Todas as filiais do agrupamento.");
    } else if (branches.isEmpty()) {
        branchText = tr("Nenhuma filial marcada.");
    } else {
        const QString codes =
            listed(branches, cdsFilial, QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL"));
        // The codes and names go in last, so a percent sign followed by a digit in a branch name
        // is not taken for a placeholder by a further arg().
        branchText = branches.size() == 1
                         ? tr("1 filial marcada: %1.").arg(codes)
                         : tr("%1 filiais marcadas: %2.").arg(branches.size()).arg(codes);
    }
    describeMarked(btpFilial, branchText);

    const QStringList services = codesOf(stServicos);
    QString serviceText;
    // Here the radio button decides alone, without ModuFili(): assemble() likewise restricts the
    // services by the user's choice in either case.
    if (rbtTodosServ->isChecked()) {
        serviceText = tr("Todos os serviços.");
    } else if (services.isEmpty()) {
        serviceText = tr("Nenhum serviço marcado.");
    } else {
        const QString codes = listed(services, cdsPesqServ, QStringLiteral("CDFILISERV"),
                                     QStringLiteral("NMSERVICO"));
        serviceText = services.size() == 1
                          ? tr("1 serviço marcado: %1.").arg(codes)
                          : tr("%1 serviços marcados: %2.").arg(services.size()).arg(codes);
    }
    describeMarked(btnPesqServ, serviceText);
}

void TfrmRelPratoEqui::FormCreate(QObject* sender) {
    TfrmDadosGerRel::FormCreate(sender);
    m_model.create();
    // Read after create(), and put in place of the mask the layout started with. Both ends of the
    // range share the mask of one field.
    medPratoIni->setEditMask(qryPratoCDPRATO->editMask());
    medPratoFin->setEditMask(qryPratoCDPRATO->editMask());
    // With ModuFili() the run takes its branch from FiliProc(), so the group and branch controls
    // are disabled.
    SetChildEnabled(grbAgrupFilial, !ModuFili());
    SetChildEnabled(grbFiltroFilial, !ModuFili());
    // No wrapped handler need have run yet, so the buttons get their first texts here, once the
    // model has been created.
    showMarkedChoices();
}

void TfrmRelPratoEqui::FormClose(QObject* sender, TCloseAction& action) {
    // The base runs first and may set the action; this override passes it on and then closes the
    // model.
    TfrmDadosGerRel::FormClose(sender, action);
    m_model.close();
}

void TfrmRelPratoEqui::netRelListPraEquiSubsAutBeforeConnect(QObject* /*sender*/) {
    m_model.beforeConnect();
}
