/*
 * Keeps one table of save formats and derives from it the dialog filters, the lookup by file
 * ending and the refusal message. The table is built on the first call and stays unchanged until
 * the program ends, so pointers into it may be kept. A format added to the table reaches all of
 * these without further edits.
 */
#include "host/widgets/report/outputformats.h"

#include "host/report/csvwriter.h"
#include "host/report/htmlwriter.h"
#include "host/report/pdfwriter.h"
#include "host/report/workbookwriter.h"

#include <QFileInfo>

namespace host {

namespace {

// "a, b ou c"
QString inWords(const QStringList& items) {
    // An empty list gives an empty string and a single item comes back without "ou"; the code
    // below needs at least two.
    if (items.size() < 2) {
        return items.join(QString());
    }
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" ou ") +
           items.last();
}

}  // namespace

QString OutputFormat::filter() const {
    QStringList patterns;
    for (const QString& suffix : suffixes) {
        patterns.append(QStringLiteral("*.") + suffix);
    }
    // Suffixes share one pair of parentheses, separated by blanks: "HTML (*.html *.htm)".
    return QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
}

const std::vector<OutputFormat>& outputFormats() {
    static const std::vector<OutputFormat> formats = [] {
        std::vector<OutputFormat> list;
        // Each entry sets the writer that matches its kind, because saving picks the pointer by
        // kind without testing it for null. PDF stays first: suggested file names take their
        // ending from the front entry.
        OutputFormat pdf{
            QStringLiteral("PDF"), {QStringLiteral("pdf")}, OutputFormat::Kind::Stream};
        pdf.streamWriter = &report::pdfWriter;
        list.push_back(pdf);
        OutputFormat xlsx{QStringLiteral("Planilha Excel"),
                          {QStringLiteral("xlsx")},
                          OutputFormat::Kind::Workbook};
        xlsx.workbookWriter = &report::xlsxWriter;
        list.push_back(xlsx);
        OutputFormat csv{
            QStringLiteral("CSV"), {QStringLiteral("csv")}, OutputFormat::Kind::Stream};
        csv.streamWriter = &report::csvWriter;
        list.push_back(csv);
        OutputFormat html{QStringLiteral("HTML"),
                          {QStringLiteral("html"), QStringLiteral("htm")},
                          OutputFormat::Kind::Stream};
        html.streamWriter = &report::htmlWriter;
        list.push_back(html);
        return list;
    }();
    return formats;
}

const OutputFormat* outputFormatOf(const QString& path) {
    // Only the part after the last dot counts: "vendas.2024.PDF" gives "PDF" and finds the PDF
    // entry.
    const QString suffix = QFileInfo(path).suffix();
    for (const OutputFormat& format : outputFormats()) {
        if (format.suffixes.contains(suffix, Qt::CaseInsensitive)) {
            return &format;
        }
    }
    return nullptr;
}

QString outputEndingsText() {
    QStringList endings;
    for (const OutputFormat& format : outputFormats()) {
        for (const QString& suffix : format.suffixes) {
            endings.append(QLatin1Char('.') + suffix);
        }
    }
    return inWords(endings);
}

QString unknownFormatText() {
    QStringList names;
    for (const OutputFormat& format : outputFormats()) {
        // Each format is named once, by its first suffix, so HTML appears without HTM; an entry
        // with no suffix would break this.
        names.append(format.suffixes.first().toUpper());
    }
    return QStringLiteral("O relatório só pode ser salvo como %1 (arquivo terminado em %2).")
        .arg(inWords(names), outputEndingsText());
}

}  // namespace host
