#include "host/report/reportpresenter.h"

#include "host/core/busy.h"
#include "host/core/dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>

#include <memory>

namespace host {

namespace {

class QtReportPresenter final : public ReportPresenter {
public:
    void preview(QWidget* parent, const QString& title,
                 const std::function<void(QPrinter*)>& paint) override {
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("reportPreviewDialog"));
        dialog.setWindowTitle(title);
        // Emitted from inside Qt's dialog: nothing may escape it.
        connectGuarded(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, paint);
        dialog.exec();
    }

    bool choosePrinter(QWidget* parent, QPrinter& printer) override {
        QPrintDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("reportPrintDialog"));
        return dialog.exec() == QDialog::Accepted;
    }

    QString chooseSaveFile(QWidget* parent, const QString& title,
                           const QString& suggestedName) override {
        return QFileDialog::getSaveFileName(
            parent, title, suggestedName,
            QStringLiteral("PDF (*.pdf);;CSV (*.csv);;HTML (*.html *.htm)"));
    }

    // The dialog is made only once the output lasted a moment and no message waits: a
    // QProgressDialog made at the start would show itself from its own timer, over a message.
    void beginProgress(QWidget* parent, const QString& text) override {
        m_dialog.reset();
        m_parent = parent;
        m_text = text;
        m_started.start();
    }

    bool progress(int done, int total) override {
        if (!m_dialog) {
            if (!m_started.isValid() || m_started.elapsed() < 500 || messageWaiting()) {
                return true;
            }
            m_dialog = std::make_unique<QProgressDialog>(
                m_text, QCoreApplication::translate("host", "Cancelar"), 0, 0, m_parent);
            m_dialog->setObjectName(QStringLiteral("reportProgressDialog"));
            m_dialog->setWindowModality(Qt::WindowModal);
            m_dialog->setMinimumDuration(0);
        }
        if (m_dialog->maximum() != total) {
            m_dialog->setMaximum(total);
        }
        m_dialog->setValue(total > 0 ? qMin(done, total) : 0);  // processes events when shown
        return !m_dialog->wasCanceled();
    }

    void endProgress() override {
        m_dialog.reset();
        m_started.invalidate();
    }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
    QPointer<QWidget> m_parent;
    QString m_text;
    QElapsedTimer m_started;
};

ReportPresenter* g_presenter = nullptr;

}  // namespace

ReportPresenter& reportPresenter() {
    static QtReportPresenter qtPresenter;
    return g_presenter != nullptr ? *g_presenter : qtPresenter;
}

void setReportPresenter(ReportPresenter* presenter) {
    g_presenter = presenter;
}

}  // namespace host
