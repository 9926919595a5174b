/*
 * Shows the report's preview, printer choice, save dialog and progress with Qt dialogs. The first
 * three run modally and return once the user closes them. Progress is a sequence: beginProgress
 * arms a clock, repeated progress calls create the dialog late and report a cancel, and
 * endProgress clears both. The free functions at the end turn the outputFormats table into filters
 * and file endings, which the save dialog uses to keep the chosen type and the name in step.
 */
#include "host/widgets/report/reportpresenter.h"

#include "host/widgets/report/outputformats.h"

#include "host/data/busy.h"
#include "host/data/hostcontext.h"
#include "host/widgets/core/qtpresenters.h"
#include "host/widgets/report/reportpreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace host {

namespace {

// The file list's sizes, types and dates in pt-BR: Qt's file model writes them in the system's
// locale, English under C.
class PortugueseFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Other roles and the name column pass through untouched. The cast gives null when the
        // source is not a file system model, and then everything passes through.
        if (role != Qt::DisplayRole || files == nullptr || index.column() < 1 ||
            index.column() > 3) {
            return QIdentityProxyModel::data(index, role);
        }
        // The index belongs to this proxy; the file model may only be asked with its own, so it is
        // mapped first.
        const QModelIndex source = mapToSource(index);
        const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
        const bool folder = files->isDir(source);
        switch (index.column()) {
            case 1:
                return folder ? QString() : portuguese.formattedDataSize(files->size(source));
            case 2: {
                const QString suffix = files->fileInfo(source).suffix().toUpper();
                return folder ? QCoreApplication::translate("host", "Pasta")
                       : suffix.isEmpty()
                           ? QCoreApplication::translate("host", "Arquivo")
                           : QCoreApplication::translate("host", "Arquivo %1").arg(suffix);
            }
            default:
                return portuguese.toString(files->lastModified(source), QLocale::ShortFormat);
        }
    }
};

class QtReportPresenter final : public ReportPresenter {
public:
    void preview(QWidget* parent, const QString& title, ReportPages& pages) override {
        ReportPreviewDialog dialog(pages, title, parent);
        dialog.exec();
    }

    bool choosePrinter(QWidget* parent, QPrinter& printer) override {
        QPrintDialog dialog(&printer, parent);
        dialog.setObjectName(QStringLiteral("reportPrintDialog"));
        return dialog.exec() == QDialog::Accepted;
    }

    QString chooseSaveFile(QWidget* parent, const QString& title,
                           const QString& suggestedName) override {
        QSettings settings;
        const QString folderKey = QStringLiteral("Reports/LastFolder");
        QString folder = settings.value(folderKey).toString();
        // A remembered folder that no longer exists falls back to the user's documents folder.
        if (folder.isEmpty() || !QDir(folder).exists()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        }
        // The report's title is in the suggested name; the dialog says what it does.
        Q_UNUSED(title);
        QFileDialog dialog(parent, QCoreApplication::translate("host", "Salvar como"),
                           QDir(folder).filePath(suggestedName));
        dialog.setObjectName(QStringLiteral("reportSaveDialog"));
        // Qt's own dialog, in Portuguese with the program's translations whatever the locale: a
        // desktop's native dialog follows the locale, English under C.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
        dialog.setProxyModel(new PortugueseFileColumns(&dialog));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(saveFilters());
        // filterSelected fires only when the user picks a type, so the ending for the first filter
        // is set by hand.
        dialog.setDefaultSuffix(outputFormats().front().suffixes.first());
        // The type chosen gives the ending a name without one gets, and the suggested name's.
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
                const QString suffix = suffixOf(filter);
                dialog.setDefaultSuffix(suffix);
                const QStringList chosen = dialog.selectedFiles();
                if (!chosen.isEmpty()) {
                    const QFileInfo info(chosen.first());
                    // completeBaseName drops only the last ending: with suffix xyz, "a.b.pdf"
                    // becomes "a.b.xyz".
                    dialog.selectFile(info.completeBaseName() + QLatin1Char('.') + suffix);
                }
            });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        QString path = withEnding(dialog.selectedFiles().first(), dialog.selectedNameFilter());
        // Reached only after an accepted dialog, so cancelling leaves the remembered folder as it
        // was.
        settings.setValue(folderKey, QFileInfo(path).absolutePath());
        return path;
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
            // True means carry on. An invalid clock means no output is under way, and at 499 ms
            // the call is still silent; the first call from 500 ms on makes the dialog, unless a
            // message is waiting.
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
        // A total of 0 keeps the range 0 to 0, which Qt shows as a busy bar. Otherwise done is
        // capped, so 12 of 10 shows as 10.
        m_dialog->setValue(total > 0 ? qMin(done, total) : 0);  // processes events when shown
        // Read after setValue, because a click on the cancel button arrives through the events
        // processed there.
        return !m_dialog->wasCanceled();
    }

    void progressText(const QString& text) override {
        m_text = text;  // a dialog made later shows it too
        if (m_dialog) {
            m_dialog->setLabelText(text);
        }
    }

    void endProgress() override {
        m_dialog.reset();
        // Without this, a late progress call would find the old clock still running and open a new
        // dialog.
        m_started.invalidate();
    }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
    // Becomes null if the widget is destroyed during the output, so a dialog made late never gets
    // a dangling parent.
    QPointer<QWidget> m_parent;
    QString m_text;
    QElapsedTimer m_started;
};

}  // namespace

std::unique_ptr<ReportPresenter> makeQtReportPresenter() {
    return std::make_unique<QtReportPresenter>();
}

QStringList saveFilters() {
    QStringList filters;
    for (const OutputFormat& format : outputFormats()) {
        filters.append(format.filter());
    }
    return filters;
}

QString suffixOf(const QString& filter) {
    // Takes the first pattern in the filter: "(*.png *.jpg)" gives "png". A filter without a plain
    // ending, such as "(*.*)", gives the first format's first suffix.
    static const QRegularExpression first(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const auto match = first.match(filter);
    return match.hasMatch() ? match.captured(1) : outputFormats().front().suffixes.first();
}

QString withEnding(const QString& path, const QString& filter) {
    // The suffix is what follows the last dot of the file name: "vendas" gains the filter's
    // ending, while "vendas.v2" counts as having one and stays as typed.
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffixOf(filter) : path;
}

}  // namespace host
