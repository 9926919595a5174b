#pragma once

#include "pla90100report_export.h"

// The words every output of a report prints alike: group captions, the date, the counts, the
// headings in words.

#include "host/report/reportdata.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace report {

// A group caption's fixed text around its fields ("{CDPRATO} - {NMPRATO}"), split once.
class CaptionParts {
public:
    explicit CaptionParts(const ReportData& data);

    // `values` is a row: a stored one or the values just read.
    template <typename Values>
    QString text(const Values& values) const {
        QString result = m_texts[0];
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            result += values[m_columns[i]];
            result += m_texts[i + 1];
        }
        return result;
    }

private:
    QStringList m_texts;  // one more than the fields
    QList<int> m_columns;
};

// The caption of the group that starts at `row`.
PLA90100REPORT_EXPORT QString groupCaption(const ReportData& data, int row);
// The date and time as printed on the report.
PLA90100REPORT_EXPORT QString dateText(const QDateTime& when);
// The counts line of the end of the report ("Pratos principais: 3 · Equivalências: 26").
PLA90100REPORT_EXPORT QString totalsText(const ReportData& data);
QString countsText(const TReportDefinition& definition, qint64 groups, qint64 rows);
// Heading in words of a field: its column label, group label, or the field name.
PLA90100REPORT_EXPORT QString fieldLabel(const TReportDefinition& definition, const QString& field);
// The choice in words, for a file's subject: "Origens: Padrão, Local; Filiais: Todas".
QString subjectText(const ReportData& data);
// A file's keywords: the report's code and title.
QString keywordsText(const ReportData& data);
// What a report without rows says.
QString noRowsText();

}  // namespace report
