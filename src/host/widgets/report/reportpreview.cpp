/*
 * Previews a report in a window while its pages are still being found. A zero-interval timer
 * drives grow, which asks the pages for another slice; pagesChanged then refreshes view, counter
 * and status, and stops the timer once the count is final. PageView owns the scroll position,
 * current page, zoom and a cache of page pictures; the dialog's actions steer it, and it calls
 * updateCounter back when the position moves. Both hold the ReportPages by reference, so that
 * object must outlive the dialog.
 */
#include "host/widgets/report/reportpreview.h"

#include "host/data/dispatch.h"
#include "host/widgets/controls/glyphs.h"
#include "host/widgets/report/reportpresenter.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace host {

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("host", text);
}

}  // namespace

// The pages one under the other, each in a frame on a grey ground; a page is painted into a
// picture the first time it comes into view, and a few pictures are kept.
class ReportPreviewDialog::PageView final : public QAbstractScrollArea {
public:
    explicit PageView(ReportPreviewDialog& dialog, ReportPages& pages)
        : QAbstractScrollArea(&dialog), m_dialog(dialog), m_pages(pages) {
        setObjectName(QStringLiteral("reportPreviewPages"));
        setFocusPolicy(Qt::StrongFocus);
        // Always there, so fitting the width never shows or hides it.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        // On a user's scroll, the page lying a third of the way down the viewport becomes current:
        // in a view 900 pixels high, the one 300 pixels below the top edge. While setCurrent moves
        // the bar, the page is already decided and only the counter follows.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!m_navigating) {
                m_current = pageAt(verticalScrollBar()->value() + viewport()->height() / 3);
            }
            m_dialog.updateCounter();
        });
    }

    // Limited to the pages that exist; with none yet it gives 0, not -1.
    int current() const { return std::min(m_current, std::max(0, m_pages.pageCount() - 1)); }
    qreal zoom() const { return m_zoom; }
    bool fitsWidth() const { return m_fit; }

    void setCurrent(int page) {
        page = std::clamp(page, 0, std::max(0, m_pages.pageCount() - 1));
        m_current = page;
        // valueChanged fires inside setValue. Near the end the bar stops at its maximum, so the
        // position could name an earlier page than the one asked for; the flag keeps the requested
        // page.
        m_navigating = true;
        verticalScrollBar()->setValue(pageTop(page) - kGap);
        m_navigating = false;
        // Called here as well, since setValue emits nothing when the bar is already at that
        // position.
        m_dialog.updateCounter();
        viewport()->update();
    }

    void setZoom(qreal zoom, bool fit) {
        // Read before anything changes: updateRange can move the scroll bar, and with it
        // m_current. setCurrent then returns to the top of this page, not to the former place
        // within it.
        const int page = current();
        m_fit = fit;
        zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
        if (zoom != m_zoom) {
            m_zoom = zoom;
            // The pictures were drawn at the old zoom; when clamping leaves the zoom as it was,
            // they stay usable.
            m_pictures.clear();
        }
        updateRange();
        setCurrent(page);
    }

    void fitWidth() {
        const qreal width = m_pages.pageSize().width();
        if (width > 0) {
            // Leaves one gap on each side: a viewport of 1032 pixels and a page 10000 units wide
            // give (1032 - 32) / 10000 = 0.1, then limited by setZoom.
            setZoom((viewport()->width() - 2 * kGap) / width, true);
        }
    }

    // New pages found: the range grows; those in view are painted.
    void grown() {
        updateRange();
        viewport()->update();
    }

    // The count is known: every page is painted again with it.
    void completed() {
        m_pictures.clear();
        updateRange();
        viewport()->update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        // Fitting persists across resizes until a zoom step turns it off; after that a resize
        // changes only the scroll ranges.
        if (m_fit) {
            fitWidth();
        } else {
            updateRange();
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(viewport());
        const QSize size = pagePixels();
        const int count = m_pages.pageCount();
        if (count == 0 || size.isEmpty()) {
            return;
        }
        const int top = verticalScrollBar()->value();
        const int left = pageLeft();
        // Painting starts at the page under the top edge and stops at the first page that begins
        // below the viewport, so a long report costs no more than a short one.
        const int first = pageAt(top);
        std::vector<int> shown;
        for (int page = first; page < count; ++page) {
            const int y = pageTop(page) - top;
            if (y >= viewport()->height()) {
                break;
            }
            const QRect frame(left, y, size.width(), size.height());
            painter.fillRect(frame.translated(3, 3), QColor(0, 0, 0, 60));
            painter.drawImage(frame.topLeft(), picture(page));
            painter.setPen(QColor(90, 90, 90));
            painter.drawRect(frame.adjusted(0, 0, -1, -1));
            shown.push_back(page);
        }
        forgetPicturesBut(shown);
        // Ended before the signal goes out, so that no handler runs while a painter is active on
        // the viewport.
        painter.end();
        for (int page : shown) {
            emit m_dialog.pagePainted(page);
        }
    }

    // The navigation keys also when no shortcut takes them (the view alone has the focus).
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_PageDown:
                // setCurrent clamps, so stepping past either end stays on the last or first page.
                setCurrent(current() + 1);
                return;
            case Qt::Key_PageUp:
                setCurrent(current() - 1);
                return;
            case Qt::Key_Home:
                setCurrent(0);
                return;
            case Qt::Key_End:
                setCurrent(m_pages.pageCount() - 1);
                return;
            default:
                break;
        }
        QAbstractScrollArea::keyPressEvent(event);
    }

private:
    static constexpr int kGap = 16;  // pixels around and between pages
    static constexpr qreal kMinZoom = 0.02;
    static constexpr qreal kMaxZoom = 1.0;
    static constexpr int kKept = 8;  // pictures kept beyond those in view

    QSize pagePixels() const {
        const QSizeF page = m_pages.pageSize() * m_zoom;
        // Each side is at least one pixel, so neither the page step nor a picture shrinks to
        // nothing at a tiny zoom.
        return {std::max(1, qRound(page.width())), std::max(1, qRound(page.height()))};
    }
    // Every page has a gap above it: with pages 100 pixels high, page 0 starts at 16 and page 2 at
    // 16 + 2 * 116 = 248.
    int pageTop(int page) const { return kGap + page * (pagePixels().height() + kGap); }
    // The border between two pages lies in the middle of their gap. With pages 100 pixels high,
    // page 1 starts at 132, but y = 124 already gives (124 - 8) / 116 = 1. Positions outside the
    // report are clamped to its first or last page.
    int pageAt(int y) const {
        const int step = pagePixels().height() + kGap;
        return std::clamp((y - kGap / 2) / std::max(1, step), 0,
                          std::max(0, m_pages.pageCount() - 1));
    }
    int pageLeft() const {
        const int width = pagePixels().width();
        const int room = viewport()->width();
        // Centred when it fits with both gaps: a page of 600 in a room of 1000 starts at 200. A
        // wider page starts at the gap and moves left with the horizontal bar.
        return (room > width + 2 * kGap ? (room - width) / 2 : kGap) -
               horizontalScrollBar()->value();
    }

    void updateRange() {
        const QSize size = pagePixels();
        const int count = m_pages.pageCount();
        // The top of the page after the last equals the full height, closing gap included: three
        // pages of 100 give 16 + 3 * 116 = 364.
        const int height = count == 0 ? 0 : pageTop(count);
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(std::max(1, size.height() / 20));
        // Shrinking the range can clamp the bar's value and fire valueChanged at once, which may
        // change m_current.
        verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        horizontalScrollBar()->setSingleStep(std::max(1, size.width() / 20));
        horizontalScrollBar()->setRange(0,
                                        std::max(0, size.width() + 2 * kGap - viewport()->width()));
    }

    // The reference points into m_pictures and holds only until that cache next changes, so it
    // must be used straight away.
    const QImage& picture(int page) {
        auto hit = m_pictures.constFind(page);
        if (hit != m_pictures.constEnd()) {
            return *hit;
        }
        const qreal ratio = devicePixelRatioF();
        // Drawn in device pixels for sharpness: at a ratio of 2, a page of 600 by 800 gets a
        // picture of 1200 by 1600. Setting the ratio on the image lets it still be painted and
        // placed in logical pixels.
        QImage image(pagePixels() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The pages paint in the units of pageSize; the scale brings these to the view's pixels.
        painter.scale(m_zoom, m_zoom);
        guarded([&] { m_pages.paint(painter, page); });
        painter.end();
        // Stored even when painting failed, so a repaint does not run the same failure again while
        // the picture is kept.
        return *m_pictures.insert(page, image);
    }

    // Keeps the pictures in view and the nearest others.
    void forgetPicturesBut(const std::vector<int>& shown) {
        // With three pages in view, up to eleven pictures stay. The empty check also protects the
        // middle lookup below.
        if (m_pictures.size() <= static_cast<qsizetype>(shown.size()) + kKept || shown.empty()) {
            return;
        }
        const int middle = shown[shown.size() / 2];
        QList<int> pages = m_pictures.keys();
        // Farthest from the middle page first, so pages in view go last. With 10 to 12 in view and
        // 0 to 12 cached, the middle is 11 and only 0 and 1 are dropped to get from thirteen to
        // eleven.
        std::sort(pages.begin(), pages.end(),
                  [middle](int a, int b) { return std::abs(a - middle) > std::abs(b - middle); });
        for (int page : pages) {
            if (m_pictures.size() <= static_cast<qsizetype>(shown.size()) + kKept) {
                break;
            }
            m_pictures.remove(page);
        }
    }

    ReportPreviewDialog& m_dialog;
    ReportPages& m_pages;
    QHash<int, QImage> m_pictures;
    // A starting value only: m_fit begins true, so the first resize with a known page width
    // replaces it.
    qreal m_zoom = 0.1;
    bool m_fit = true;
    int m_current = 0;
    bool m_navigating = false;
};

ReportPreviewDialog::ReportPreviewDialog(ReportPages& pages, const QString& title, QWidget* parent)
    : QDialog(parent), m_pages(pages) {
    setObjectName(QStringLiteral("reportPreviewDialog"));
    setWindowTitle(title);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("reportPreviewToolBar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_view = new PageView(*this, pages);
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("reportPreviewCounter"));
    m_counter->setContentsMargins(8, 0, 8, 0);
    m_counter->setAlignment(Qt::AlignCenter);
    // Wide enough for large counts, so the buttons after it stay put as the pages grow.
    m_counter->setMinimumWidth(m_counter->fontMetrics().horizontalAdvance(
                                   translated("Página %1 de %2...").arg(9999).arg(9999)) +
                               16);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("reportPreviewStatus"));
    m_status->setContentsMargins(6, 2, 6, 2);

    QAction* print = addAction(translated("Imprimir..."), QStringLiteral("reportPreviewPrint"),
                               {QKeySequence::Print});
    print->setIcon(glyphIcon(Glyph::Print));
    connectGuarded(print, &QAction::triggered, this, [this](bool) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(windowTitle());
        if (reportPresenter().choosePrinter(this, printer)) {
            m_pages.print(this, printer);
        }
        // Printing may have brought further pages or the final count, so the view is refreshed
        // afterwards; a cancelled choice just repeats the current state.
        pagesChanged();
    });
    QAction* save = addAction(translated("Salvar como..."), QStringLiteral("reportPreviewSave"),
                              {QKeySequence::Save});
    save->setIcon(glyphIcon(Glyph::Save));
    connectGuarded(save, &QAction::triggered, this, [this](bool) {
        m_pages.save(this);
        pagesChanged();
    });
    toolbar->addAction(print);
    toolbar->addAction(save);
    toolbar->addSeparator();

    QAction* first = addAction(translated("Primeira"), QStringLiteral("reportPreviewFirst"),
                               {QKeySequence(Qt::CTRL | Qt::Key_Home), QKeySequence(Qt::Key_Home)});
    connect(first, &QAction::triggered, this, [this] { setCurrentPage(0); });
    QAction* previous = addAction(translated("Anterior"), QStringLiteral("reportPreviewPrevious"),
                                  {QKeySequence(Qt::Key_PageUp)});
    // On the first page this asks for -1, which the view clamps to 0; the other navigation actions
    // rely on the same clamp.
    connect(previous, &QAction::triggered, this, [this] { setCurrentPage(currentPage() - 1); });
    QAction* next = addAction(translated("Próxima"), QStringLiteral("reportPreviewNext"),
                              {QKeySequence(Qt::Key_PageDown)});
    connect(next, &QAction::triggered, this, [this] { setCurrentPage(currentPage() + 1); });
    QAction* last = addAction(translated("Última"), QStringLiteral("reportPreviewLast"),
                              {QKeySequence(Qt::CTRL | Qt::Key_End), QKeySequence(Qt::Key_End)});
    connect(last, &QAction::triggered, this, [this] { setCurrentPage(pageCount() - 1); });
    toolbar->addAction(first);
    toolbar->addAction(previous);
    toolbar->addWidget(m_counter);
    toolbar->addAction(next);
    toolbar->addAction(last);
    toolbar->addSeparator();

    QAction* out = addAction(translated("Diminuir"), QStringLiteral("reportPreviewZoomOut"),
                             {QKeySequence::ZoomOut});
    connect(out, &QAction::triggered, this, &ReportPreviewDialog::zoomOut);
    QAction* in = addAction(translated("Aumentar"), QStringLiteral("reportPreviewZoomIn"),
                            {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(in, &QAction::triggered, this, &ReportPreviewDialog::zoomIn);
    QAction* fit =
        addAction(translated("Largura da página"), QStringLiteral("reportPreviewFitWidth"),
                  {QKeySequence(Qt::CTRL | Qt::Key_0)});
    connect(fit, &QAction::triggered, this, &ReportPreviewDialog::fitToWidth);
    toolbar->addAction(out);
    toolbar->addAction(in);
    toolbar->addAction(fit);
    toolbar->addSeparator();
    QAction* close = addAction(translated("Fechar"), QStringLiteral("reportPreviewClose"), {});
    connect(close, &QAction::triggered, this, &QDialog::reject);
    toolbar->addAction(close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);

    // Sized to the screen's room for windows.
    if (QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(area.width() * 9 / 10, area.height() * 9 / 10);
        move(area.center() - rect().center());
    }
    m_view->setFocus();

    // The growth: a slice each time the event loop is free, until the last page is known.
    m_pump = new QTimer(this);
    m_pump->setInterval(0);
    connect(m_pump, &QTimer::timeout, this, &ReportPreviewDialog::grow);
    // For a report that is already complete the timer never starts, so pagesChanged takes its
    // plain refresh path and pagesComplete is not emitted.
    if (!m_pages.complete()) {
        m_pump->start();
    }
    pagesChanged();
}

ReportPreviewDialog::~ReportPreviewDialog() = default;

void ReportPreviewDialog::done(int result) {
    // Closing by button, Escape or the window frame ends up here; stopping the timer first means
    // no further slice is laid out for a closed preview.
    m_pump->stop();
    QDialog::done(result);
}

QAction* ReportPreviewDialog::addAction(const QString& text, const QString& name,
                                        const QList<QKeySequence>& keys) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    // Qualified because this class's own addAction hides the inherited one.
    QDialog::addAction(action);  // its keys work wherever the focus is in the window
    return action;
}

int ReportPreviewDialog::currentPage() const {
    return m_view->current();
}

int ReportPreviewDialog::pageCount() const {
    return m_pages.pageCount();
}

void ReportPreviewDialog::setCurrentPage(int page) {
    m_view->setCurrent(page);
}

qreal ReportPreviewDialog::zoom() const {
    return m_view->zoom();
}

bool ReportPreviewDialog::fitsWidth() const {
    return m_view->fitsWidth();
}

void ReportPreviewDialog::zoomIn() {
    // Zooming in and out use the same factor, so 0.1 goes to 0.125 and back. Passing false ends
    // width fitting until fitToWidth is called.
    m_view->setZoom(m_view->zoom() * 1.25, false);
}

void ReportPreviewDialog::zoomOut() {
    m_view->setZoom(m_view->zoom() / 1.25, false);
}

void ReportPreviewDialog::fitToWidth() {
    m_view->fitWidth();
}

void ReportPreviewDialog::grow() {
    const int before = m_pages.pageCount();
    const bool ran = guarded([this] { m_pages.grow(); });
    if (!ran) {
        m_pump->stop();
        reject();  // a failure was shown; nothing more to preview
        return;
    }
    // A slice may finish without yielding a page; then only the status text changes and the view
    // is not repainted.
    if (m_pages.complete() || m_pages.pageCount() != before) {
        pagesChanged();
    } else {
        m_status->setText(m_pages.status());
    }
}

// The pages found (or the count known) since the last look: view, counter and status follow.
void ReportPreviewDialog::pagesChanged() {
    const bool done = m_pages.complete();
    // The running timer marks the change from growing to complete, so completed and pagesComplete
    // happen once, whether a slice, a print or a save found the last page. Later calls take the
    // other branch.
    if (done && m_pump->isActive()) {
        m_pump->stop();
        m_view->completed();
        emit pagesComplete();
    } else {
        m_view->grown();
    }
    m_status->setText(m_pages.status());
    m_status->setVisible(!done);
    updateCounter();
}

void ReportPreviewDialog::updateCounter() {
    const int count = m_pages.pageCount();
    if (count == 0) {
        m_counter->setText(translated("Página - de -"));
    } else if (m_pages.complete()) {
        // Pages count from 0 inside and from 1 on screen: page 0 of 12 reads "Página 1 de 12".
        // Until the count is final, the text below ends in dots.
        m_counter->setText(translated("Página %1 de %2").arg(currentPage() + 1).arg(count));
    } else {
        m_counter->setText(translated("Página %1 de %2...").arg(currentPage() + 1).arg(count));
    }
    // A screen reader names the page shown by its place in the report.
    m_view->setAccessibleName(translated("Página do relatório") + QStringLiteral(": ") +
                              m_counter->text());
}

}  // namespace host
