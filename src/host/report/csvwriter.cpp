#include "host/report/csvwriter.h"

#include "host/report/bytewriter.h"
#include "host/report/reporttext.h"

#include <algorithm>

namespace report {

namespace {

class CsvWriter final : public RowWriter {
public:
    CsvWriter(const ReportData& header, QIODevice& out, Progress progress)
        : m_definition(*header.definition),
          m_separator(m_definition.csvSeparator),
          m_codesAsText(m_definition.csvCodesAsText),
          m_columns(header.fields.size()),
          m_groups(header),
          m_out(out),
          m_progress(std::move(progress)) {
        m_out.add(QLatin1StringView("\xEF\xBB\xBF"));  // the spreadsheet then reads UTF-8
        line({m_definition.title});
        // The date as the report prints it: a spreadsheet would read "05/03" as its locale
        // says, May in some.
        if (m_codesAsText) {
            asText(dateText(header.when));
            m_out.add(QLatin1StringView("\r\n"));
        } else {
            line({dateText(header.when)});
        }
        for (const auto& [label, value] : header.choice) {
            line({label, value});
        }
        line({});
        QStringList headings;
        for (const QString& field : header.fields) {
            headings.append(fieldLabel(m_definition, field));
        }
        line(headings);
    }

    void add(const QString* values) override {
        m_groups.starts(values);
        for (qsizetype i = 0; i < m_columns; ++i) {
            if (i > 0) {
                m_out.add(QStringView(&m_separator, 1));
            }
            value(values[i]);
        }
        m_out.add(QLatin1StringView("\r\n"));
        m_out.flushIfFull();
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(m_rows),
                       static_cast<size_t>(m_rows), true);
        line({});
        line({m_definition.groupCountLabel, QString::number(m_groups.groups())});
        line({m_definition.rowCountLabel, QString::number(m_rows)});
        m_out.flush();
    }

private:
    void line(const QStringList& values) {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0) {
                m_out.add(QStringView(&m_separator, 1));
            }
            value(values[i]);
        }
        m_out.add(QLatin1StringView("\r\n"));
    }

    // Quoted (RFC 4180) only when it holds the separator, a quote or a line break. Two kinds of
    // value are written so that a spreadsheet opening the file keeps what it holds:
    // - a code (digits with a leading zero, or too many for a number) as the formula ="code",
    //   whose result is the text (LibreOffice and Excel would read a number and drop the zeros),
    //   unless the definition asks for plain codes;
    // - a value a spreadsheet would take for a formula (=, +, -, @, tab or CR first) behind an
    //   apostrophe, quoted, so that it stays text (OWASP's advice against CSV injection).
    void value(const QString& text) {
        if (m_codesAsText && isCode(text)) {
            asText(text);
            return;
        }
        const bool formulaLike = startsLikeFormula(text);
        const char16_t separator = m_separator.unicode();
        const bool plain =
            !formulaLike && std::none_of(text.cbegin(), text.cend(), [separator](QChar c) {
                const char16_t u = c.unicode();
                return u == separator || u == u'"' || u == u'\n' || u == u'\r';
            });
        if (plain) {
            m_out.add(text);
            return;
        }
        m_out.add(formulaLike ? QLatin1StringView("\"'") : QLatin1StringView("\""));
        QStringView rest(text);
        for (qsizetype quote = rest.indexOf(u'"'); quote >= 0; quote = rest.indexOf(u'"')) {
            m_out.add(rest.first(quote + 1));
            m_out.add(QLatin1StringView("\""));
            rest = rest.sliced(quote + 1);
        }
        m_out.add(rest);
        m_out.add(QLatin1StringView("\""));
    }

    // ="text", quoted: the formula's result is the text. Only for text without quotes.
    void asText(const QString& text) {
        m_out.add(QLatin1StringView(R"("="")"));
        m_out.add(text);
        m_out.add(QLatin1StringView(R"(""")"));
    }

    static bool isCode(const QString& text) {
        if (text.size() < 2 || std::any_of(text.cbegin(), text.cend(), [](QChar c) {
                return c.unicode() < u'0' || c.unicode() > u'9';
            })) {
            return false;
        }
        return text.front() == QLatin1Char('0') || text.size() > kNumberDigits;
    }

    // A lone "-" or "+" (the mark of an empty cell) is no formula and stays as it is.
    static bool startsLikeFormula(const QString& text) {
        if (text.isEmpty() || text == QLatin1String("-") || text == QLatin1String("+")) {
            return false;
        }
        const char16_t first = text.front().unicode();
        return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
               first == u'\r';
    }

    // Digits a spreadsheet's number keeps exactly.
    static constexpr qsizetype kNumberDigits = 15;

    const TReportDefinition& m_definition;
    const QChar m_separator;
    const bool m_codesAsText;
    const qsizetype m_columns;
    GroupWatch m_groups;
    ByteWriter m_out;
    Progress m_progress;
    qint64 m_rows = 0;
};

}  // namespace

std::unique_ptr<RowWriter> csvWriter(const ReportData& header, QIODevice& out,
                                     const Progress& progress) {
    return std::make_unique<CsvWriter>(header, out, progress);
}

void writeCsv(const ReportData& data, QIODevice& out, const Progress& progress) {
    writeRows(data, *csvWriter(data, out, progress));
}

}  // namespace report
