/*
 * Builds the wording that the report outputs share, from the report's definition, its rows and the
 * choice made for it. Captions are split once into fixed texts and column numbers, so that a row's
 * caption is then plain joining without another pattern search.
 */
#include "host/report/reporttext.h"

#include <QRegularExpression>

namespace report {

// Keeps one text more than columns, which text() relies on. "{A} - {B}" gives the texts "", " - "
// and "" around two columns; a caption without fields gives one text and no column.
CaptionParts::CaptionParts(const ReportData& data) {
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    const QString& caption = data.definition->groupCaption;
    qsizetype last = 0;
    auto it = field.globalMatch(caption);
    while (it.hasNext()) {
        const auto match = it.next();
        m_texts.append(caption.mid(last, match.capturedStart() - last));
        m_columns.append(data.fieldIndex(match.captured(1)));
        last = match.capturedEnd();
    }
    // Appended even when empty, since text() reads the entry after each column.
    m_texts.append(caption.mid(last));
}

QString dateText(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString countsText(const TReportDefinition& definition, qint64 groups, qint64 rows) {
    return QStringLiteral("%1: %2 · %3: %4")
        .arg(definition.groupCountLabel)
        .arg(groups)
        .arg(definition.rowCountLabel)
        .arg(rows);
}

// Splits the caption again on each call; a loop over many groups does better to keep one
// CaptionParts. `row` must be a valid index, as it is not checked here.
QString groupCaption(const ReportData& data, int row) {
    return CaptionParts(data).text(data.rows[static_cast<size_t>(row)]);
}

QString totalsText(const ReportData& data) {
    return countsText(*data.definition, data.groupCount(), static_cast<qint64>(data.rows.size()));
}

QString fieldLabel(const TReportDefinition& definition, const QString& field) {
    for (const TReportColumn& column : definition.columns) {
        if (column.field == field) {
            return column.label;
        }
    }
    // A field that is no column falls back to the definition's labels, then to its own name.
    return definition.fieldLabels.value(field, field);
}

QString subjectText(const ReportData& data) {
    QStringList parts;
    for (const auto& [label, value] : data.choice) {
        parts.append(label + QStringLiteral(": ") + value);
    }
    return parts.isEmpty() ? data.definition->title : parts.join(QStringLiteral("; "));
}

QString keywordsText(const ReportData& data) {
    return QStringList{data.definition->code, data.definition->title}.join(QStringLiteral(", "));
}

QString noRowsText() {
    return QStringLiteral("Nenhum registro encontrado.");
}

}  // namespace report
