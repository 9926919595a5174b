#pragma once

#include "pla90100report_export.h"

// Report definitions: one JSON file each in the report directory (docs/reports.md).

#include "host/data/sqldialect.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A column of the report's detail lines.
struct PLA90100REPORT_EXPORT TReportColumn {
    QString field;  // column of the query's result
    QString label;
    int width = 1;  // share of the line's width
};

struct PLA90100REPORT_EXPORT TReportDefinition {
    QString fileName;  // where it was read from
    QString code;      // report code ("Pla901")
    QString title;
    // The start of a saved file's suggested name ("file_name"; the title when absent): the date
    // and the ending are added.
    QString suggestedName;
    QStringList parameters;  // declared parameter names, in order
    QStringList sql[4];      // statement text by SqlDialect, line by line
    // Rows with equal values in these fields form one group (the result is ordered by them).
    QStringList groupFields;
    // Caption of a group: "{FIELD}" stands for the field's value in the group's first row.
    QString groupCaption;
    std::vector<TReportColumn> columns;
    // Headings in words of fields that are not columns ("layout.labels": field to label).
    QMap<QString, QString> fieldLabels;
    // Names of the counts printed at the end ("layout.group.count_label", "layout.count_label").
    QString groupCountLabel = QStringLiteral("Grupos");
    QString rowCountLabel = QStringLiteral("Linhas");
    // Page margin on every side, in millimetres ("page.margin_mm"; at least 10: printers clip
    // less).
    double marginMm = 10.0;
    // CSV field separator ("csv.separator"): ";" opens as it is in a Brazilian spreadsheet.
    QChar csvSeparator = QLatin1Char(';');
    // Codes in CSV ("csv.codes"): "text" (the default) writes a code with a leading zero as
    // ="0101001", which a spreadsheet opens as the text it is; "plain" writes it as it is.
    bool csvCodesAsText = true;
    // PDF in the archive form PDF/A-1b ("pdf.archive": true).
    bool pdfArchive = false;

    const QStringList& statement(SqlDialect dialect) const {
        return sql[static_cast<int>(dialect)];
    }
    // Every field the layout reads: the group fields, the caption's fields and the columns.
    QStringList layoutFields() const;
};

// Reads and checks one definition. Throws HostError with the reason a person can act on.
PLA90100REPORT_EXPORT TReportDefinition readReportDefinition(const QString& path);

struct PLA90100REPORT_EXPORT TReportListing {
    std::vector<std::shared_ptr<const TReportDefinition>> definitions;  // by file name
    QStringList problems;  // "<file>: <reason>" for each definition that could not be used
};

// The definitions of a report code: the files "<code>*.json" of the directory (code compared
// without case). A code that could name another folder lists nothing.
PLA90100REPORT_EXPORT TReportListing listReportDefinitions(const QString& directory,
                                                           const QString& code);

// [Reports] Directory of the settings in force (relative to the settings file), else
// <data dir>/reports, the data dir being $PLA90100_DATA_DIR, else <executable>/../share/pla90100
// when it exists, else the source tree.
PLA90100REPORT_EXPORT QString defaultReportDirectory();
