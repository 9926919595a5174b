#include "host/core/errors.h"
#include "host/db/dbgeral.h"
#include "host/report/dadosgerrel.h"
#include "host/report/reportlayout.h"
#include "host/report/reportpresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <array>
#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

// The person cancelled the output: it ends normally, without a word.
struct OutputCancelled {};

enum class FileFormat { Pdf, Csv, Html, Xlsx };

std::optional<FileFormat> formatOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pdf")) {
        return FileFormat::Pdf;
    }
    if (suffix == QLatin1String("csv")) {
        return FileFormat::Csv;
    }
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
        return FileFormat::Html;
    }
    if (suffix == QLatin1String("xlsx")) {
        return FileFormat::Xlsx;
    }
    return std::nullopt;
}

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
    return name + QLatin1Char(' ') + day.toString(Qt::ISODate) + QStringLiteral(".pdf");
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

// Query and every row of the result, for one output.
report::ReportData readReport(const TReportParams& params, const TReportDefinition& definition,
                              dtmDBGeral& database, const QDateTime& when,
                              const report::Progress& progress) {
    TADOIBQuery query(nullptr, &database);
    for (SqlDialect d :
         {SqlDialect::SQL, SqlDialect::SQL_ORACLE, SqlDialect::SQL_MSSQL, SqlDialect::SQL_IB}) {
        query.text(d) = definition.statement(d);
    }
    if (query.text(database.dialect()).join(QString()).trimmed().isEmpty()) {
        throw HostError(QStringLiteral("A definição '%1' não tem consulta para o banco em uso.")
                            .arg(QFileInfo(definition.fileName).fileName()));
    }
    for (const QString& name : query.paramNames()) {
        if (!params.contains(name)) {
            throw HostError(
                QStringLiteral("A consulta da definição '%1' usa o parâmetro '%2', que ela não "
                               "declara.")
                    .arg(QFileInfo(definition.fileName).fileName(), name));
        }
        query.ParamByName(name)->setAsString(params.value(name));
    }
    progress(report::Stage::Reading, 0, 0);
    std::vector<std::pair<QString, QString>> choice = params.description(database);
    query.Open();

    report::ReportData data;
    data.definition = &definition;
    data.when = when;
    data.fields = definition.layoutFields();
    data.choice = std::move(choice);
    TDataSet* rows = query.Query();
    QList<int> columns;
    for (const QString& field : data.fields) {
        const int column = rows->fieldIndex(field);
        if (column < 0) {
            throw HostError(QStringLiteral("A consulta da definição '%1' não traz o campo '%2'.")
                                .arg(QFileInfo(definition.fileName).fileName(), field));
        }
        columns.append(column);
    }
    // Rows are taken from the dataset a slice at a time as they are read.
    int taken = 0;
    auto take = [&] {
        const int count = rows->fetchedRowCount();
        for (; taken < count; ++taken) {
            QStringList values;
            values.reserve(columns.size());
            for (int column : columns) {
                values.append(rows->cell(taken, column));
            }
            data.rows.push_back(std::move(values));
        }
    };
    take();
    while (rows->canFetchMore()) {
        rows->fetchMore(1000);
        take();
        progress(report::Stage::Reading, taken, 0);
    }
    query.Close();
    return data;
}

void writeReport(const report::ReportData& data, QSaveFile& file, FileFormat format,
                 const report::Progress& progress);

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

// The permissions of `path` when it exists, else those the process's umask gives a new file.
QFileDevice::Permissions permissionsForSaved(const QString& path) {
    if (QFileInfo::exists(path)) {
        return QFile::permissions(path);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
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

// Written aside and renamed at the end: a failure or a cancel leaves nothing behind.
void saveXlsx(const report::ReportData& data, const QString& path,
              const report::Progress& progress) {
    QTemporaryFile aside(QFileInfo(path).dir().filePath(QStringLiteral(".pla90100-XXXXXX.xlsx")));
    if (!aside.open()) {
        throw HostError(QStringLiteral("O arquivo '%1' não pôde ser criado: %2")
                            .arg(QDir::toNativeSeparators(path), aside.errorString()));
    }
    aside.close();
    report::writeXlsx(data, aside.fileName(), progress);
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

void saveReport(const report::ReportData& data, const QString& path, FileFormat format,
                const report::Progress& progress) {
    if (format == FileFormat::Xlsx) {
        saveXlsx(data, path, progress);
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw HostError(QStringLiteral("O arquivo '%1' não pôde ser criado: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    try {
        writeReport(data, file, format, progress);
    } catch (const HostError& e) {
        // The writers know the system's reason, not the file: a person needs both.
        throw HostError(
            QCoreApplication::translate("host", "O arquivo '%1' não pôde ser gravado: %2")
                .arg(QDir::toNativeSeparators(path), writeReason(file, e.message())));
    }
    // QSaveFile's commit does not see a failed flush of its last buffer (a full disk would
    // leave a cut file behind as if saved): flush first, and refuse what did not reach the disk.
    if (!file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        const QString reason = writeReason(file, QString());
        file.cancelWriting();
        throw HostError(
            QCoreApplication::translate("host", "O arquivo '%1' não pôde ser gravado: %2")
                .arg(QDir::toNativeSeparators(path), reason));
    }
}

void writeReport(const report::ReportData& data, QSaveFile& file, FileFormat format,
                 const report::Progress& progress) {
    switch (format) {
        case FileFormat::Csv:
            report::writeCsv(data, file, progress);
            break;
        case FileFormat::Html:
            report::writeHtml(data, file, progress);
            break;
        case FileFormat::Xlsx:
            break;
        case FileFormat::Pdf: {
            const report::PageModel pages(data, progress);
            QPdfWriter writer(&file);
            writer.setTitle(data.definition->title);
            writer.setCreator(QStringLiteral("PLA90100"));
            writer.setResolution(300);
            report::paintPages(pages, writer, progress);
            break;
        }
    }
    // The PDF writer does not report a failed write; the file does.
    if (file.error() != QFileDevice::NoError) {
        throw HostError(file.errorString());
    }
}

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
    FileFormat format = FileFormat::Pdf;
    std::unique_ptr<QPrinter> printer;
    if (output == ReportOutput::Save) {
        path = presenter.chooseSaveFile(window, definition->title,
                                        suggestedFileName(*definition, when.date()));
        if (path.isEmpty()) {
            return;
        }
        path = QFileInfo(path).absoluteFilePath();
        const auto known = formatOf(path);
        if (!known) {
            throw HostError(
                QStringLiteral("O relatório só pode ser salvo como PDF, CSV, HTML ou XLSX "
                               "(arquivo terminado em .pdf, .csv, .html, .htm ou .xlsx)."));
        }
        format = *known;
    } else if (output == ReportOutput::Print) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setDocName(definition->title);
        if (!presenter.choosePrinter(window, *printer)) {
            return;
        }
    }

    dtmDBGeral& database = this->database();
    try {
        std::unique_ptr<report::PageModel> pages;
        report::ReportData data;
        const TReportParams params = queryParams(*this, *definition);
        {
            ProgressScope progress(window, definition->title);
            data = readReport(params, *definition, database, when, progress.callback());
            if (output == ReportOutput::Save) {
                saveReport(data, path, format, progress.callback());
            } else {
                pages = std::make_unique<report::PageModel>(data, progress.callback());
                if (output == ReportOutput::Print) {
                    report::paintPages(*pages, *printer, progress.callback());
                }
            }
        }
        if (output == ReportOutput::Preview) {
            // Saving from the preview writes the rows already read.
            const auto save = [&] {
                QString target = presenter.chooseSaveFile(
                    window, definition->title, suggestedFileName(*definition, when.date()));
                if (target.isEmpty()) {
                    return;
                }
                target = QFileInfo(target).absoluteFilePath();
                const auto known = formatOf(target);
                if (!known) {
                    throw HostError(
                        QStringLiteral("O relatório só pode ser salvo como PDF, CSV, HTML ou XLSX "
                                       "(arquivo terminado em .pdf, .csv, .html, .htm ou .xlsx)."));
                }
                try {
                    ProgressScope progress(window, definition->title);
                    saveReport(data, target, *known, progress.callback());
                } catch (const OutputCancelled&) {
                }
            };
            presenter.preview(
                window, definition->title,
                [&](QPrinter* target) { report::paintPages(*pages, *target, nullptr); }, save);
            if (QRPAfterPreview) {
                QRPAfterPreview(this);
            }
        } else if (output == ReportOutput::Print) {
            if (QRPAfterPrint) {
                QRPAfterPrint(this);
            }
        }
    } catch (const OutputCancelled&) {
        return;
    }
}

void TReportDesignerDialog::SaveToFile(const QString& path, QWidget* window) {
    if (!m_definition) {
        throw HostError(QStringLiteral("Nenhum relatório foi escolhido."));
    }
    const auto format = formatOf(path);
    if (!format) {
        throw HostError(
            QStringLiteral("O relatório só pode ser salvo como PDF, CSV, HTML ou XLSX."));
    }
    const std::shared_ptr<const TReportDefinition> definition = m_definition;
    dtmDBGeral& database = this->database();
    try {
        const TReportParams params = queryParams(*this, *definition);
        ProgressScope progress(window, definition->title);
        const report::ReportData data =
            readReport(params, *definition, database, m_when.value_or(QDateTime::currentDateTime()),
                       progress.callback());
        saveReport(data, QFileInfo(path).absoluteFilePath(), *format, progress.callback());
    } catch (const OutputCancelled&) {
        return;
    }
}
