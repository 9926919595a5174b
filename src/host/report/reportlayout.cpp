#include "host/report/reportlayout.h"

#include "host/core/errors.h"

#include <QAbstractTextDocumentLayout>
#include <QIODevice>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace report {

namespace {

constexpr int kProgressStep = 500;  // rows between two progress reports

bool sameGroup(const ReportData& data, const std::vector<int>& groupColumns, size_t a, size_t b) {
    for (int column : groupColumns) {
        if (data.rows[a][column] != data.rows[b][column]) {
            return false;
        }
    }
    return true;
}

std::vector<int> groupColumns(const ReportData& data) {
    std::vector<int> columns;
    for (const QString& field : data.definition->groupFields) {
        columns.push_back(data.fieldIndex(field));
    }
    return columns;
}

// Calls `group(first, end)` for each run of rows with equal group fields.
template <typename Each>
void forEachGroup(const ReportData& data, Each group) {
    const std::vector<int> columns = groupColumns(data);
    size_t first = 0;
    while (first < data.rows.size()) {
        size_t end = first + 1;
        while (end < data.rows.size() && sameGroup(data, columns, first, end)) {
            ++end;
        }
        group(first, end);
        first = end;
    }
}

void report(const Progress& progress, size_t done, size_t total, bool force = false) {
    if (progress && (force || done % kProgressStep == 0)) {
        progress(static_cast<int>(done), static_cast<int>(total));
    }
}

// Ends the edit block also when a progress report stops the output.
class EditBlock {
public:
    explicit EditBlock(QTextCursor& cursor) : m_cursor(cursor) { m_cursor.beginEditBlock(); }
    ~EditBlock() { m_cursor.endEditBlock(); }
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

private:
    QTextCursor& m_cursor;
};

QString noRowsText() {
    return QStringLiteral("Nenhum registro encontrado.");
}

QString csvValue(const QString& value) {
    static const QRegularExpression special(QStringLiteral("[\",\\r\\n]"));
    if (!value.contains(special)) {
        return value;
    }
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void write(QIODevice& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size()) {
        throw HostError(out.errorString());
    }
}

}  // namespace

QString dateText(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString groupCaption(const ReportData& data, int row) {
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    const QString& caption = data.definition->groupCaption;
    QString result;
    qsizetype last = 0;
    auto it = field.globalMatch(caption);
    while (it.hasNext()) {
        const auto match = it.next();
        result += caption.mid(last, match.capturedStart() - last);
        result += data.rows[static_cast<size_t>(row)][data.fieldIndex(match.captured(1))];
        last = match.capturedEnd();
    }
    return result + caption.mid(last);
}

void fillDocument(QTextDocument& document, const ReportData& data, const Progress& progress) {
    document.setUndoRedoEnabled(false);
    const TReportDefinition& definition = *data.definition;
    QTextCursor cursor(&document);
    // One edit for the whole body: outside an edit block every inserted table makes the document
    // rescan all its frames, which made a report of many groups quadratic in its length.
    EditBlock edit(cursor);

    QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextBlockFormat captionBlock;
    captionBlock.setTopMargin(6);

    if (data.rows.empty()) {
        cursor.insertText(noRowsText(), plain);
        return;
    }

    QList<int> columnFields;
    int totalWidth = 0;
    for (const TReportColumn& column : definition.columns) {
        columnFields.append(data.fieldIndex(column.field));
        totalWidth += column.width;
    }
    QTextTableFormat tableFormat;
    tableFormat.setBorderStyle(QTextFrameFormat::BorderStyle_None);
    tableFormat.setCellPadding(1);
    tableFormat.setCellSpacing(0);
    tableFormat.setHeaderRowCount(1);  // repeated on every page the group reaches
    tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QList<QTextLength> widths;
    for (const TReportColumn& column : definition.columns) {
        widths.append(
            QTextLength(QTextLength::PercentageLength, 100.0 * column.width / totalWidth));
    }
    tableFormat.setColumnWidthConstraints(widths);

    size_t done = 0;
    bool firstGroup = true;
    forEachGroup(data, [&](size_t first, size_t end) {
        if (!firstGroup) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock(captionBlock);
        } else {
            cursor.setBlockFormat(captionBlock);
        }
        firstGroup = false;
        if (!definition.groupCaption.isEmpty()) {
            cursor.insertText(groupCaption(data, static_cast<int>(first)), bold);
        }
        const int rowCount = static_cast<int>(end - first) + 1;
        QTextTable* table =
            cursor.insertTable(rowCount, static_cast<int>(columnFields.size()), tableFormat);
        for (int c = 0; c < columnFields.size(); ++c) {
            table->cellAt(0, c).firstCursorPosition().insertText(
                definition.columns[static_cast<size_t>(c)].label, bold);
        }
        for (size_t r = first; r < end; ++r) {
            const QStringList& row = data.rows[r];
            for (int c = 0; c < columnFields.size(); ++c) {
                table->cellAt(static_cast<int>(r - first) + 1, c)
                    .firstCursorPosition()
                    .insertText(row[columnFields[c]], plain);
            }
            report(progress, ++done, data.rows.size());
        }
    });
    report(progress, done, data.rows.size(), true);
}

std::unique_ptr<QTextDocument> buildDocument(const ReportData& data, const Progress& progress) {
    auto document = std::make_unique<QTextDocument>();
    fillDocument(*document, data, progress);
    return document;
}

void paintReport(QTextDocument& body, QPagedPaintDevice& device, const ReportData& data) {
    QPainter painter;
    if (!painter.begin(&device)) {
        throw HostError(QStringLiteral("A página do relatório não pôde ser aberta."));
    }
    const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    body.documentLayout()->setPaintDevice(&device);
    body.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    QFont headerFont(QStringLiteral("DejaVu Sans"), 12, QFont::Bold);
    QFont smallFont(QStringLiteral("DejaVu Sans"), 8);
    const qreal headerHeight = QFontMetricsF(headerFont, &device).height() * 2.0;
    const qreal footerHeight = QFontMetricsF(smallFont, &device).height() * 1.8;
    const qreal bodyHeight = page.height() - headerHeight - footerHeight;
    body.setPageSize(QSizeF(page.width(), bodyHeight));
    // Qt lays a paged document out in slices; asked for the page count it keeps the first, small
    // slice size and walks every table once per slice. A hit test far down the document makes it
    // grow the slices instead (the point stays inside Qt's fixed-point range).
    body.documentLayout()->hitTest(QPointF(0, 3.0e7), Qt::FuzzyHit);

    const int pages = qMax(1, body.pageCount());
    const QString date = dateText(data.when);
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !device.newPage()) {
            throw HostError(QStringLiteral("Uma nova página do relatório não pôde ser iniciada."));
        }
        painter.setFont(headerFont);
        const QRectF header(0, 0, page.width(), headerHeight * 0.7);
        painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, data.definition->title);
        painter.setFont(smallFont);
        painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, date);
        painter.drawLine(QPointF(0, headerHeight * 0.8), QPointF(page.width(), headerHeight * 0.8));

        painter.save();
        painter.translate(0, headerHeight - i * bodyHeight);
        body.drawContents(&painter, QRectF(0, i * bodyHeight, page.width(), bodyHeight));
        painter.restore();

        painter.setFont(smallFont);
        const QRectF footer(0, page.height() - footerHeight, page.width(), footerHeight);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("Página %1 de %2").arg(i + 1).arg(pages));
    }
    painter.end();
}

void writeCsv(const ReportData& data, QIODevice& out, const Progress& progress) {
    QStringList header;
    for (const QString& field : data.fields) {
        header.append(csvValue(field));
    }
    write(out, header.join(QLatin1Char(',')) + QStringLiteral("\r\n"));
    size_t done = 0;
    for (const QStringList& row : data.rows) {
        QStringList line;
        for (const QString& value : row) {
            line.append(csvValue(value));
        }
        write(out, line.join(QLatin1Char(',')) + QStringLiteral("\r\n"));
        report(progress, ++done, data.rows.size());
    }
    report(progress, done, data.rows.size(), true);
}

void writeHtml(const ReportData& data, QIODevice& out, const Progress& progress) {
    const TReportDefinition& definition = *data.definition;
    const QString title = definition.title.toHtmlEscaped();
    QString text;
    text += QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<title>%1</title>\n<style>\nbody { font-family: sans-serif; font-size: 10pt; }\n"
                "table { border-collapse: collapse; width: 100%; }\n"
                "th, td { text-align: left; padding: 1px 6px; }\n</style>\n</head>\n<body>\n"
                "<h1>%1</h1>\n<p class=\"date\">%2</p>\n")
                .arg(title, dateText(data.when).toHtmlEscaped());
    if (data.rows.empty()) {
        text += QStringLiteral("<p>") + noRowsText().toHtmlEscaped() + QStringLiteral("</p>\n");
    }
    write(out, text);

    QString head = QStringLiteral("<thead><tr>");
    for (const TReportColumn& column : definition.columns) {
        head += QStringLiteral("<th>") + column.label.toHtmlEscaped() + QStringLiteral("</th>");
    }
    head += QStringLiteral("</tr></thead>\n");
    QList<int> columnFields;
    for (const TReportColumn& column : definition.columns) {
        columnFields.append(data.fieldIndex(column.field));
    }

    size_t done = 0;
    forEachGroup(data, [&](size_t first, size_t end) {
        QString group;
        if (!definition.groupCaption.isEmpty()) {
            group += QStringLiteral("<h2>") +
                     groupCaption(data, static_cast<int>(first)).toHtmlEscaped() +
                     QStringLiteral("</h2>\n");
        }
        group += QStringLiteral("<table>\n") + head + QStringLiteral("<tbody>\n");
        for (size_t r = first; r < end; ++r) {
            group += QStringLiteral("<tr>");
            for (int column : columnFields) {
                group += QStringLiteral("<td>") + data.rows[r][column].toHtmlEscaped() +
                         QStringLiteral("</td>");
            }
            group += QStringLiteral("</tr>\n");
            report(progress, ++done, data.rows.size());
        }
        group += QStringLiteral("</tbody>\n</table>\n");
        write(out, group);
    });
    write(out, QStringLiteral("</body>\n</html>\n"));
    report(progress, done, data.rows.size(), true);
}

}  // namespace report
