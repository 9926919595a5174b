#pragma once

#include "pla90100widgets_export.h"

// The preview window of a report, over the pages the report engine grows.

#include <QDialog>
#include <QString>

class QAction;
class QLabel;
class QTimer;

namespace host {

class ReportPages;

// Shows a report's pages as they grow: the growth runs in slices from the event loop, so the
// first page shows while the rest is read and laid out. Only the pages in view are painted, and
// a few are kept painted. Opens at the page's width in a window sized to the screen; pages by
// Page Up/Down, Home/End and Ctrl+Home/End, zoom by Ctrl++ / Ctrl+- and Ctrl+0 (page width),
// print by Ctrl+P and save by Ctrl+S. Pages painted before the count is known are painted again
// once it is, with their "Página n de m". Closing the window stops the growth.
class PLA90100WIDGETS_EXPORT ReportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    ReportPreviewDialog(ReportPages& pages, const QString& title, QWidget* parent = nullptr);
    ~ReportPreviewDialog() override;
    ReportPreviewDialog(const ReportPreviewDialog&) = delete;
    ReportPreviewDialog& operator=(const ReportPreviewDialog&) = delete;

    // The page at the top of the view, 0-based; the pages found so far.
    int currentPage() const;
    int pageCount() const;
    void setCurrentPage(int page);
    // Pixels per page unit; page width fits the view until the person zooms.
    qreal zoom() const;
    bool fitsWidth() const;
    void zoomIn();
    void zoomOut();
    void fitToWidth();

signals:
    // A page was drawn in the view (its picture painted now or kept from before).
    void pagePainted(int page);
    // The last page is known, and the pages in view are painted again with their count.
    void pagesComplete();

protected:
    void done(int result) override;  // stops the growth

private:
    class PageView;

    void grow();
    void pagesChanged();
    void updateCounter();
    QAction* addAction(const QString& text, const QString& name, const QList<QKeySequence>& keys);

    ReportPages& m_pages;
    PageView* m_view = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_pump = nullptr;
};

}  // namespace host
