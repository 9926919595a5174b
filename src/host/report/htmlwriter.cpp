#include "host/report/htmlwriter.h"

#include "host/report/bytewriter.h"
#include "host/report/reporttext.h"

#include <algorithm>

namespace report {

namespace {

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
                    "<title>%1</title>\n<style>\nbody { font-family: sans-serif; font-size: "
                    "10pt; }\ntable { border-collapse: collapse; width: 100%; }\n"
                    "th, td { text-align: left; padding: 1px 6px; }\n"
                    "tr { break-inside: avoid; }\nthead { display: table-header-group; }\n"
                    "@page { size: A4; margin: %3mm; }\n</style>\n</head>\n<body>\n"
                    "<h1>%1</h1>\n<p class=\"date\">%2</p>\n")
                    .arg(title, dateText(header.when).toHtmlEscaped())
                    .arg(m_definition.marginMm);
        if (!header.choice.empty()) {
            text += QStringLiteral("<table class=\"choice\">\n");
            for (const auto& [label, value] : header.choice) {
                text += QStringLiteral("<tr><th>%1:</th><td>%2</td></tr>\n")
                            .arg(label.toHtmlEscaped(), value.toHtmlEscaped());
            }
            text += QStringLiteral("</table>\n");
        }
        m_out.add(text);

        m_groupStart = QStringLiteral("<table>\n<thead><tr>");
        for (const TReportColumn& column : m_definition.columns) {
            m_groupStart +=
                QStringLiteral("<th>") + column.label.toHtmlEscaped() + QStringLiteral("</th>");
            m_columnFields.push_back(header.fieldIndex(column.field));
        }
        m_groupStart += QStringLiteral("</tr></thead>\n<tbody>\n");
    }

    void add(const QString* values) override {
        if (m_groups.starts(values)) {
            if (m_rows > 0) {
                m_out.add(QLatin1StringView("</tbody>\n</table>\n"));
            }
            if (!m_definition.groupCaption.isEmpty()) {
                m_out.add(QLatin1StringView("<h2>"));
                m_out.add(m_caption.text(values).toHtmlEscaped());
                m_out.add(QLatin1StringView("</h2>\n"));
            }
            m_out.add(m_groupStart);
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
    QString m_groupStart;  // a group's table with its headings, up to its first row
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
