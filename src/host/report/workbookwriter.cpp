#include "host/report/workbookwriter.h"

#include "host/data/errors.h"
#include "host/report/reporttext.h"

#include <QByteArray>
#include <QStringEncoder>

#include <xlsxwriter.h>

#include <algorithm>

namespace report {

namespace {

// Closes the workbook also when a progress report stops the output.
class Workbook {
public:
    explicit Workbook(const QString& path) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to disk as written
        m_book = workbook_new_opt(path.toLocal8Bit().constData(), &options);
        if (m_book == nullptr) {
            throw HostError(QStringLiteral("A planilha não pôde ser criada."));
        }
    }
    ~Workbook() {
        if (m_book != nullptr) {
            workbook_close(m_book);
        }
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    lxw_workbook* get() const { return m_book; }
    void close() {
        const lxw_error error = workbook_close(m_book);
        m_book = nullptr;
        if (error != LXW_NO_ERROR) {
            throw HostError(QStringLiteral("A planilha não pôde ser gravada: %1")
                                .arg(QString::fromUtf8(lxw_strerror(error))));
        }
    }

private:
    lxw_workbook* m_book = nullptr;
};

class XlsxWriter final : public RowWriter {
public:
    XlsxWriter(const ReportData& header, const QString& path, Progress progress)
        : m_definition(*header.definition),
          m_columns(static_cast<int>(header.fields.size())),
          m_groups(header),
          m_book(path),
          m_progress(std::move(progress)) {
        setProperties(header);
        m_sheet = workbook_add_worksheet(m_book.get(), "Relatório");
        m_bold = workbook_add_format(m_book.get());
        format_set_bold(m_bold);
        m_text = workbook_add_format(m_book.get());
        format_set_num_format(m_text, "@");
        m_date = workbook_add_format(m_book.get());
        format_set_num_format(m_date, "dd/mm/yyyy hh:mm");
        format_set_align(m_date, LXW_ALIGN_LEFT);
        m_widths.assign(static_cast<size_t>(std::max(m_columns, 2)), 8.0);

        put(m_row++, 0, m_definition.title, m_bold);
        // The date as a date (the sheet can sort and compute with it), shown as the other
        // formats print it.
        const QDate day = header.when.date();
        const QTime time = header.when.time();
        lxw_datetime when{day.year(), day.month(), day.day(), time.hour(), time.minute(), 0};
        worksheet_write_datetime(m_sheet, m_row++, 0, &when, m_date);
        fit(0, dateText(header.when));
        for (const auto& [label, value] : header.choice) {
            fit(0, label);
            put(m_row, 0, label, m_bold);
            put(m_row++, 1, value, nullptr);
        }
        ++m_row;
        for (int c = 0; c < m_columns; ++c) {
            const QString heading = fieldLabel(m_definition, header.fields[c]);
            fit(c, heading);
            put(m_row, c, heading, m_bold);
        }
        m_headings = m_row++;
        // Frozen panes must be set before rows are written in constant memory mode.
        worksheet_freeze_panes(m_sheet, m_row, 0);
    }

    void add(const QString* values) override {
        m_groups.starts(values);
        for (int c = 0; c < m_columns; ++c) {
            fit(c, values[c]);
            put(m_row, c, values[c], m_text);  // text: codes keep their leading zeros
        }
        ++m_row;
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(m_rows),
                       static_cast<size_t>(m_rows), true);
        // A filter on the headings, over every row.
        worksheet_autofilter(m_sheet, m_headings, 0, std::max(m_headings, m_row - 1),
                             static_cast<lxw_col_t>(std::max(m_columns, 1) - 1));
        ++m_row;
        put(m_row, 0, m_definition.groupCountLabel, m_bold);
        worksheet_write_number(m_sheet, m_row++, 1, static_cast<double>(m_groups.groups()),
                               nullptr);
        put(m_row, 0, m_definition.rowCountLabel, m_bold);
        worksheet_write_number(m_sheet, m_row, 1, static_cast<double>(m_rows), nullptr);
        // Widths fitting the content (in characters), now that every value was seen: the
        // sheet writes its columns ahead of the rows only when the workbook is closed.
        for (size_t c = 0; c < m_widths.size(); ++c) {
            worksheet_set_column(m_sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 m_widths[c], nullptr);
        }
        m_book.close();
    }

private:
    // Title, author (who ran the report), subject (the choice in words) and keywords, as a
    // file manager or a document index shows them.
    void setProperties(const ReportData& header) {
        const QByteArray title = m_definition.title.toUtf8();
        const QByteArray author = header.author.toUtf8();
        const QByteArray subject = subjectText(header).toUtf8();
        const QByteArray keywords = keywordsText(header).toUtf8();
        lxw_doc_properties properties{};
        properties.title = const_cast<char*>(title.constData());
        properties.author = const_cast<char*>(author.constData());
        properties.subject = const_cast<char*>(subject.constData());
        properties.keywords = const_cast<char*>(keywords.constData());
        properties.created = header.when.toSecsSinceEpoch();
        workbook_set_properties(m_book.get(), &properties);  // the library copies them
    }

    void fit(int column, const QString& value) {
        double& width = m_widths[static_cast<size_t>(column)];
        width = std::min(60.0, std::max(width, static_cast<double>(value.size()) * 1.1 + 1.0));
    }

    // The library copies the text: one buffer serves every cell.
    void put(lxw_row_t row, int column, const QString& value, lxw_format* format) {
        m_bytes.resize(value.size() * 3 + 1);
        char* end = m_encoder.appendToBuffer(m_bytes.data(), value);
        *end = '\0';
        worksheet_write_string(m_sheet, row, static_cast<lxw_col_t>(column), m_bytes.constData(),
                               format);
    }

    const TReportDefinition& m_definition;
    const int m_columns;
    GroupWatch m_groups;
    Workbook m_book;
    Progress m_progress;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_text = nullptr;
    lxw_format* m_date = nullptr;
    lxw_row_t m_headings = 0;
    std::vector<double> m_widths;
    lxw_row_t m_row = 0;
    qint64 m_rows = 0;
    QByteArray m_bytes;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

}  // namespace

std::unique_ptr<RowWriter> xlsxWriter(const ReportData& header, const QString& path,
                                      const Progress& progress) {
    return std::make_unique<XlsxWriter>(header, path, progress);
}

void writeXlsx(const ReportData& data, const QString& path, const Progress& progress) {
    writeRows(data, *xlsxWriter(data, path, progress));
}

}  // namespace report
