#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/report/pagemodel.h"
#include "host/report/threadedwriter.h"
#include "host/widgets/report/dadosgerrel.h"
#include "host/widgets/report/outputformats.h"
#include "host/widgets/report/reportpresenter.h"
#include "host/widgets/report/reportreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <array>
#include <functional>
#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

// The person cancelled the output: it ends normally, without a word.
struct OutputCancelled {};

// Shows progress for the lifetime of the object; a cancel request stops the output.
class ProgressScope {
public:
    ProgressScope(QWidget* window, const QString& text) {
        host::reportPresenter().beginProgress(window, text);
    }
    ~ProgressScope() { host::reportPresenter().endProgress(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // Each stage is named once as it starts: reading the rows, laying out, writing.
    report::Progress callback() {
        return [this](report::Stage stage, int done, int total) {
            host::ReportPresenter& presenter = host::reportPresenter();
            if (!m_stage || *m_stage != stage) {
                m_stage = stage;
                presenter.progressText(stageText(stage));
            }
            if (!presenter.progress(done, total)) {
                throw OutputCancelled();
            }
        };
    }

private:
    static QString stageText(report::Stage stage) {
        switch (stage) {
            case report::Stage::Reading:
                return QStringLiteral("Lendo os registros...");
            case report::Stage::Layout:
                return QStringLiteral("Montando as páginas...");
            case report::Stage::Writing:
                break;
        }
        return QStringLiteral("Gravando...");
    }
    std::optional<report::Stage> m_stage;
};

// What and when: "Pratos equivalentes 2026-12-18.pdf"; characters no file name may hold become
// blanks, so the name never names a folder.
QString suggestedFileName(const TReportDefinition& definition, const QDate& day) {
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]+"));
    QString name = definition.suggestedName;
    name.replace(unsafe, QStringLiteral(" "));
    name = name.simplified();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        name = QStringLiteral("Relatório");
    }
    return name + QLatin1Char(' ') + day.toString(Qt::ISODate) + QLatin1Char('.') +
           host::outputFormats().front().suffixes.first();
}

}  // namespace

TReportDesignerDialog::TReportDesignerDialog(QObject* parent) : QObject(parent) {}

TReportDesignerDialog::~TReportDesignerDialog() = default;

dtmDBGeral& TReportDesignerDialog::database() const {
    return m_database != nullptr ? *m_database : dtmDBGeral::instance();
}

void TReportDesignerDialog::setDefinition(std::shared_ptr<const TReportDefinition> definition) {
    m_definition = std::move(definition);
}

namespace {

// The parameters of one output, from the screen's handler. It runs before any progress can
// show: the checks it makes may show a message, and nothing may cover that message.
TReportParams queryParams(TReportDesignerDialog& dialog, const TReportDefinition& definition) {
    TReportParams params(definition.parameters);
    bool flag = true;
    if (dialog.BeforeGetQueryParams) {
        dialog.BeforeGetQueryParams(params, flag);  // an abort here ends the output
    }
    return params;
}

// The system's reason for a failed write ("No space left on device"), never "Unknown error".
QString writeReason(const QSaveFile& file, const QString& given) {
    const int code = errno;
    const QString unknown = QCoreApplication::translate("QIODevice", "Unknown error");
    for (const QString& reason : {given, file.errorString()}) {
        if (!reason.isEmpty() && reason != QLatin1String("Unknown error") && reason != unknown) {
            return reason;
        }
    }
    return code != 0 ? QString::fromLocal8Bit(std::strerror(code))
                     : QCoreApplication::translate("host", "motivo desconhecido");
}

// How a save's rows reach its writer, which it finishes: rows already read, or the statement
// read while the file is written.
using Feed = std::function<void(report::RowWriter& writer)>;

// A writer whose failures name the file: the writers know the system's reason, not the file,
// and a person needs both. Failures of the reading that feeds it stay as they are.
class FileWriter final : public report::RowWriter {
public:
    FileWriter(std::unique_ptr<report::RowWriter> writer,
               std::function<HostError(const QString&)> failed)
        : m_writer(std::move(writer)), m_failed(std::move(failed)) {}
    void add(const QString* values) override {
        try {
            m_writer->add(values);
        } catch (const HostError& e) {
            throw m_failed(e.message());
        }
    }
    void finish() override {
        try {
            m_writer->finish();
        } catch (const HostError& e) {
            throw m_failed(e.message());
        }
    }

private:
    std::unique_ptr<report::RowWriter> m_writer;
    std::function<HostError(const QString&)> m_failed;
};

// The process's file-creation mask, read without setting it: umask(2) can only be read by
// changing it, and for that moment any thread's new file would get the wrong mode.
mode_t processUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return static_cast<mode_t>(mask);
                }
            }
        }
    }
    return 022;
}

// The permissions of `path` when it exists, else those the process's umask gives a new file.
QFileDevice::Permissions permissionsForSaved(const QString& path) {
    if (QFileInfo::exists(path)) {
        return QFile::permissions(path);
    }
    const mode_t mode = 0666 & ~processUmask();
    QFileDevice::Permissions permissions;
    const std::array<std::pair<mode_t, QFileDevice::Permissions>, 6> bits = {
        {{S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
         {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
         {S_IRGRP, QFileDevice::ReadGroup},
         {S_IWGRP, QFileDevice::WriteGroup},
         {S_IROTH, QFileDevice::ReadOther},
         {S_IWOTH, QFileDevice::WriteOther}}};
    for (const auto& [bit, permission] : bits) {
        if ((mode & bit) != 0) {
            permissions |= permission;
        }
    }
    return permissions;
}

// Written aside and renamed at the end: a failure or a cancel leaves nothing behind. The
// library's work on a row costs about three times its reading, so it runs on a thread of its
// own beside the reading (CSV and HTML cost less than the handing over would).
void saveWorkbook(const report::ReportData& header, const QString& path,
                  const host::OutputFormat& format, const report::Progress& progress,
                  const Feed& feed) {
    QTemporaryFile aside(QFileInfo(path).dir().filePath(QStringLiteral(".pla90100-XXXXXX.") +
                                                        format.suffixes.first()));
    if (!aside.open()) {
        throw HostError(QStringLiteral("O arquivo '%1' não pôde ser criado: %2")
                            .arg(QDir::toNativeSeparators(path), aside.errorString()));
    }
    aside.close();
    feed(*report::threadedWriter(format.workbookWriter(header, aside.fileName(), nullptr),
                                 header.fields.size(), progress));
    // A temporary file is private to its owner; the report gets what a new file of the user
    // gets, or keeps the permissions of the file it replaces, as the other formats do.
    aside.setPermissions(permissionsForSaved(path));
    // rename(2) replaces an existing file in one step: the old report stays until the new one
    // is complete.
    if (std::rename(QFile::encodeName(aside.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        throw HostError(
            QStringLiteral("O arquivo '%1' não pôde ser gravado: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    aside.setAutoRemove(false);
}

// Saves `data`: its rows as read already, or, with `feed`, as `feed` hands them over.
void saveReport(const report::ReportData& data, const QString& path,
                const host::OutputFormat& format, const report::Progress& progress,
                const Feed& feed = {}) {
    const Feed rows =
        feed ? feed : [&data](report::RowWriter& writer) { report::writeRows(data, writer); };
    if (format.kind == host::OutputFormat::Kind::Workbook) {
        saveWorkbook(data, path, format, progress, rows);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw HostError(QStringLiteral("O arquivo '%1' não pôde ser criado: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const auto failed = [&file, &path](const QString& reason) {
        return HostError(
            QCoreApplication::translate("host", "O arquivo '%1' não pôde ser gravado: %2")
                .arg(QDir::toNativeSeparators(path), writeReason(file, reason)));
    };
    FileWriter writer(format.streamWriter(data, file, progress), failed);
    rows(writer);
    // The PDF writer does not report a failed write; the file does.
    if (file.error() != QFileDevice::NoError) {
        throw failed(file.errorString());
    }
    // QSaveFile's commit does not see a failed flush of its last buffer (a full disk would
    // leave a cut file behind as if saved): flush first, and refuse what did not reach the disk.
    if (!file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        const QString reason = writeReason(file, QString());
        file.cancelWriting();
        throw failed(reason);
    }
}

// One save of a run: the file is written as the statement is read, the rows never held.
void saveRun(const TReportParams& params, const TReportDefinition& definition, dtmDBGeral& database,
             const QDateTime& when, const QString& path, const host::OutputFormat& format,
             const report::Progress& progress) {
    host::ReportReader reader(params, definition, database, when, progress);
    saveReport(reader.data, path, format, progress, [&reader](report::RowWriter& writer) {
        // The writer counts the same rows as written (and takes a cancel there): reporting the
        // reading too would swap the progress text between the two every few hundred rows.
        reader.readAll(nullptr, [&writer](const QString* values) { writer.add(values); });
        writer.finish();
    });
}

// The pages of a preview, grown from the preview's event loop: rows are read a slice at a time
// and each page is laid out as soon as its rows are there, so the first page shows while the
// rest is read and laid out. Printing and saving first read and lay out the rest under progress.
class PreviewPages final : public host::ReportPages {
public:
    PreviewPages(const TReportParams& params, const TReportDefinition& definition,
                 dtmDBGeral& database, const QDateTime& when, const report::Progress& progress)
        : m_definition(definition),
          m_reader(params, definition, database, when, progress),
          m_pages(m_reader.data) {}

    bool grow() override {
        if (m_busy) {
            return !m_pages.complete();  // printing or saving finishes the pages meanwhile
        }
        QElapsedTimer slice;
        slice.start();
        while (!m_pages.complete() && slice.elapsed() < kSliceMs) {
            if (!m_pages.layOutNext(m_reader.done()) && !m_reader.done()) {
                m_reader.readSome(kRowSlice);
            }
        }
        return !m_pages.complete();
    }
    bool complete() const override { return m_pages.complete(); }
    int pageCount() const override { return m_pages.pageCount(); }
    QString status() const override {
        if (m_pages.complete()) {
            return {};
        }
        if (!m_reader.done()) {
            return QCoreApplication::translate("host", "Lendo os registros... %1")
                .arg(m_reader.data.rows.size());
        }
        return QCoreApplication::translate("host", "Montando as páginas... %1")
            .arg(m_pages.pageCount());
    }
    QSizeF pageSize() const override { return m_pages.pageSize(); }
    void paint(QPainter& painter, int page) const override { m_pages.paint(painter, page); }

    bool print(QWidget* window, QPrinter& printer) override {
        try {
            ProgressScope progress(window, m_definition.title);
            finish(progress.callback());
            report::paintPages(m_pages, printer, progress.callback());
            return true;
        } catch (const OutputCancelled&) {
            return false;
        }
    }

    void save(QWidget* window) override {
        QString target = host::reportPresenter().chooseSaveFile(
            window, m_definition.title, suggestedFileName(m_definition, m_reader.data.when.date()));
        if (target.isEmpty()) {
            return;
        }
        target = QFileInfo(target).absoluteFilePath();
        const host::OutputFormat* known = host::outputFormatOf(target);
        if (known == nullptr) {
            throw HostError(host::unknownFormatText());
        }
        try {
            ProgressScope progress(window, m_definition.title);
            finishReading(progress.callback());
            saveReport(m_reader.data, target, *known, progress.callback());
        } catch (const OutputCancelled&) {
        }
    }

private:
    static constexpr int kSliceMs = 15;     // of work between two events
    static constexpr int kRowSlice = 1000;  // rows read at a time

    // Progress may process events: the preview's own growth waits meanwhile.
    class Busy {
    public:
        explicit Busy(bool& flag) : m_flag(flag) { m_flag = true; }
        ~Busy() { m_flag = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        bool& m_flag;
    };

    void finishReading(const report::Progress& progress) {
        const Busy busy(m_busy);
        m_reader.readAll(progress);
    }

    void finish(const report::Progress& progress) {
        finishReading(progress);
        const Busy busy(m_busy);
        const size_t rows = m_reader.data.rows.size();
        while (m_pages.layOutNext(true)) {
            if (progress) {
                progress(report::Stage::Layout, static_cast<int>(m_pages.rowsLaidOut()),
                         static_cast<int>(rows));
            }
        }
    }

    const TReportDefinition& m_definition;
    host::ReportReader m_reader;
    report::PageModel m_pages;
    bool m_busy = false;
};

}  // namespace

void TReportDesignerDialog::Execute(ReportOutput output, QWidget* window) {
    if (!m_definition) {
        throw HostError(QStringLiteral("Nenhum relatório foi escolhido."));
    }
    // Keeps the definition alive even if another one is chosen meanwhile.
    const std::shared_ptr<const TReportDefinition> definition = m_definition;
    host::ReportPresenter& presenter = host::reportPresenter();
    const QDateTime when = m_when.value_or(QDateTime::currentDateTime());

    // The destination is asked first: a cancel there runs nothing at all.
    QString path;
    const host::OutputFormat* format = nullptr;
    std::unique_ptr<QPrinter> printer;
    if (output == ReportOutput::Save) {
        path = presenter.chooseSaveFile(window, definition->title,
                                        suggestedFileName(*definition, when.date()));
        if (path.isEmpty()) {
            return;
        }
        path = QFileInfo(path).absoluteFilePath();
        format = host::outputFormatOf(path);
        if (format == nullptr) {
            throw HostError(host::unknownFormatText());
        }
    } else if (output == ReportOutput::Print) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setDocName(definition->title);
        if (!presenter.choosePrinter(window, *printer)) {
            return;
        }
    }

    dtmDBGeral& database = this->database();
    try {
        const TReportParams params = queryParams(*this, *definition);
        if (output == ReportOutput::Preview) {
            // The query runs before the preview shows (its failures end the output); the rows
            // are read and laid out while the preview shows them.
            std::unique_ptr<PreviewPages> pages;
            {
                ProgressScope progress(window, definition->title);
                pages = std::make_unique<PreviewPages>(params, *definition, database, when,
                                                       progress.callback());
            }
            presenter.preview(window, definition->title, *pages);
            if (QRPAfterPreview) {
                QRPAfterPreview(this);
            }
            return;
        }
        {
            ProgressScope progress(window, definition->title);
            if (output == ReportOutput::Save) {
                saveRun(params, *definition, database, when, path, *format, progress.callback());
            } else {
                host::ReportReader reader(params, *definition, database, when, progress.callback());
                reader.readAll(progress.callback());
                const report::PageModel pages(reader.data, progress.callback());
                report::paintPages(pages, *printer, progress.callback());
            }
        }
        if (output == ReportOutput::Print && QRPAfterPrint) {
            QRPAfterPrint(this);
        }
    } catch (const OutputCancelled&) {
        return;
    }
}

void TReportDesignerDialog::SaveToFile(const QString& path, QWidget* window) {
    if (!m_definition) {
        throw HostError(QStringLiteral("Nenhum relatório foi escolhido."));
    }
    const host::OutputFormat* format = host::outputFormatOf(path);
    if (format == nullptr) {
        throw HostError(host::unknownFormatText());
    }
    const std::shared_ptr<const TReportDefinition> definition = m_definition;
    dtmDBGeral& database = this->database();
    try {
        const TReportParams params = queryParams(*this, *definition);
        ProgressScope progress(window, definition->title);
        saveRun(params, *definition, database, m_when.value_or(QDateTime::currentDateTime()),
                QFileInfo(path).absoluteFilePath(), *format, progress.callback());
    } catch (const OutputCancelled&) {
        return;
    }
}
