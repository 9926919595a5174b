/*
 * Puts Qt's own dialogs behind the ReportPresenter interface. The preview, printer and file
 * dialogs live on the stack and block until closed, while the progress dialog is a member that
 * spans calls: beginProgress() makes it, progress() feeds it and endProgress() destroys it.
 */
#include "host/report/reportpresenter.h"

#include "host/core/defaultpresenters.h"
#include "host/core/dispatch.h"
#include "host/core/hostcontext.h"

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
        // Declared before the dialog, which keeps a pointer to it, so that it is destroyed after
        // the dialog.
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("reportPreviewDialog"));
        dialog.setWindowTitle(title);
        // Emitted from inside Qt's dialog: nothing may escape it.
        connectGuarded(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, paint);
        // `paint` runs inside this call, again whenever the dialog needs its pages anew, so
        // whatever it refers to must live until exec() returns.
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

    void beginProgress(QWidget* parent, const QString& text) override {
        // The range 0 to 0 stands for an unknown length until progress() brings a total.
        m_dialog =
            std::make_unique<QProgressDialog>(text, QStringLiteral("Cancelar"), 0, 0, parent);
        m_dialog->setObjectName(QStringLiteral("reportProgressDialog"));
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setMinimumDuration(500);  // a quick report shows nothing
        m_dialog->setValue(0);
    }

    bool progress(int done, int total) override {
        // Without a dialog nobody can cancel, so the work goes on.
        if (!m_dialog) {
            return true;
        }
        if (m_dialog->maximum() != total) {
            m_dialog->setMaximum(total);
        }
        // A count past the total is capped, so 120 of 100 shows 100. Handling events here lets a
        // click on the cancel button arrive, which is why wasCanceled() is asked afterwards.
        m_dialog->setValue(total > 0 ? qMin(done, total) : 0);  // processes events when shown
        return !m_dialog->wasCanceled();
    }

    void endProgress() override { m_dialog.reset(); }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};

}  // namespace

std::unique_ptr<ReportPresenter> makeQtReportPresenter() {
    return std::make_unique<QtReportPresenter>();
}

ReportPresenter& reportPresenter() {
    return HostContext::current().reportPresenter();
}

}  // namespace host
