#include "host/report/htmlwriter.h"

#include "host/report/bytewriter.h"
#include "host/report/reporttext.h"

#include <algorithm>

namespace report {

namespace {

// One table for the whole report, so every group has the same columns (their widths the
// layout's shares, as on the printed page): the headings once in <thead>, which a printed page
// repeats, and each group a <tbody> opened by its caption. The print stylesheet pages like the
// PDF: A4, the definition's margins, "Página n de m" at the foot, a row never split, a caption
// never left alone at a page's foot.
class HtmlWriter final : public RowWriter {
public:
    HtmlWriter(const ReportData& header, QIODevice& out, Progress progress)
        : m_definition(*header.definition),
          m_groups(header),
          m_caption(header),
          m_out(out),
          m_progress(std::move(progress)) {
        const QString title = m_definition.title.toHtmlEscaped();
        QString text;
        text += QStringLiteral(
                    "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>%1</title>\n<style>\n"
                    "body { font-family: \"DejaVu Sans\", sans-serif; font-size: 9pt; }\n"
                    "h1 { font-size: 12pt; margin: 0; }\n"
                    "p.date { font-size: 8pt; margin: 0 0 4pt; }\n"
                    "table { border-collapse: collapse; }\n"
                    "th, td { text-align: left; vertical-align: top; padding: 1pt 3pt; }\n"
                    "table.report { width: 100%; table-layout: fixed; }\n"
                    "table.report caption { text-align: left; font-weight: bold; }\n"
                    "table.report td { overflow-wrap: anywhere; }\n"
                    "table.report thead th { border-bottom: 0.5pt solid; }\n"
                    "table.report tbody th { padding-top: 5pt; }\n"
                    "p.totals { font-weight: bold; border-top: 0.5pt solid; padding-top: 2pt; }\n"
                    "@page { size: A4 portrait; margin: %3mm;\n"
                    "  @bottom-right { content: \"Página \" counter(page) \" de \" "
                    "counter(pages); font-size: 8pt; } }\n"
                    "@media print {\n"
                    "  thead { display: table-header-group; }\n"
                    "  tr { break-inside: avoid; }\n"
                    "  tbody tr:first-child { break-after: avoid; }\n"
                    "}\n</style>\n</head>\n<body>\n"
                    "<h1>%1</h1>\n<p class=\"date\">%2</p>\n")
                    .arg(title, dateText(header.when).toHtmlEscaped())
                    .arg(m_definition.marginMm);
        if (!header.choice.empty()) {
            text += QStringLiteral("<table class=\"choice\">\n");
            for (const auto& [label, value] : header.choice) {
                text += QStringLiteral("<tr><th scope=\"row\">%1:</th><td>%2</td></tr>\n")
                            .arg(label.toHtmlEscaped(), value.toHtmlEscaped());
            }
            text += QStringLiteral("</table>\n");
        }
        m_out.add(text);
        // The report's table starts with its first row: a report without rows says so instead,
        // as its printed page does.
        int total = 0;
        for (const TReportColumn& column : m_definition.columns) {
            total += column.width;
        }
        m_tableStart = QStringLiteral("<table class=\"report\">\n<caption>%1</caption>\n<colgroup>")
                           .arg(title);
        for (const TReportColumn& column : m_definition.columns) {
            m_tableStart += QStringLiteral("<col style=\"width: %1%\">")
                                .arg(100.0 * column.width / total, 0, 'f', 2);
        }
        m_tableStart += QStringLiteral("</colgroup>\n<thead><tr>");
        for (const TReportColumn& column : m_definition.columns) {
            m_tableStart += QStringLiteral("<th scope=\"col\">") + column.label.toHtmlEscaped() +
                            QStringLiteral("</th>");
            m_columnFields.push_back(header.fieldIndex(column.field));
        }
        m_tableStart += QStringLiteral("</tr></thead>\n");
        m_groupStart = QStringLiteral("<tbody>\n");
        if (!m_definition.groupCaption.isEmpty()) {
            m_groupStart += QStringLiteral("<tr><th scope=\"rowgroup\" colspan=\"%1\">")
                                .arg(m_columnFields.size());
        }
    }

    void add(const QString* values) override {
        if (m_groups.starts(values)) {
            m_out.add(m_rows > 0 ? QStringView(u"</tbody>\n") : QStringView(m_tableStart));
            m_out.add(m_groupStart);
            if (!m_definition.groupCaption.isEmpty()) {
                m_out.add(m_caption.text(values).toHtmlEscaped());
                m_out.add(QLatin1StringView("</th></tr>\n"));
            }
        }
        m_out.add(QLatin1StringView("<tr>"));
        for (int column : m_columnFields) {
            m_out.add(QLatin1StringView("<td>"));
            value(values[column]);
            m_out.add(QLatin1StringView("</td>"));
        }
        m_out.add(QLatin1StringView("</tr>\n"));
        m_out.flushIfFull();
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(m_rows),
                       static_cast<size_t>(m_rows), true);
        if (m_rows == 0) {
            m_out.add(QStringLiteral("<p>") + noRowsText().toHtmlEscaped() +
                      QStringLiteral("</p>\n"));
        } else {
            m_out.add(QLatin1StringView("</tbody>\n</table>\n"));
        }
        m_out.add(QLatin1StringView("<p class=\"totals\">"));
        m_out.add(countsText(m_definition, m_groups.groups(), m_rows).toHtmlEscaped());
        m_out.add(QLatin1StringView("</p>\n</body>\n</html>\n"));
        m_out.flush();
    }

private:
    // Escaped for HTML text; most values need no escaping and are copied as they are.
    void value(const QString& text) {
        const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            const char16_t u = c.unicode();
            return u == u'<' || u == u'>' || u == u'&' || u == u'"';
        });
        if (plain) {
            m_out.add(text);
        } else {
            m_out.add(text.toHtmlEscaped());
        }
    }

    const TReportDefinition& m_definition;
    GroupWatch m_groups;
    CaptionParts m_caption;
    ByteWriter m_out;
    Progress m_progress;
    QString m_tableStart;  // the report's table up to its first group
    QString m_groupStart;  // a group's <tbody>, up to its caption
    std::vector<int> m_columnFields;
    qint64 m_rows = 0;
};

}  // namespace

std::unique_ptr<RowWriter> htmlWriter(const ReportData& header, QIODevice& out,
                                      const Progress& progress) {
    return std::make_unique<HtmlWriter>(header, out, progress);
}

void writeHtml(const ReportData& data, QIODevice& out, const Progress& progress) {
    writeRows(data, *htmlWriter(data, out, progress));
}

}  // namespace report
