#pragma once

#include "pla90100host_export.h"

// Laying a report out from its rows: the printed pages, CSV and HTML.

#include "host/report/reportdefinition.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class QPagedPaintDevice;
class QTextDocument;

namespace report {

// Every row of a report, read before anything is laid out; values in the order of `fields`.
struct PLA90100HOST_EXPORT ReportData {
    const TReportDefinition* definition = nullptr;
    QDateTime when;      // printed as the report's date
    QStringList fields;  // definition->layoutFields()
    std::vector<QStringList> rows;

    int fieldIndex(const QString& field) const { return static_cast<int>(fields.indexOf(field)); }
};

// Called as rows are laid out; throws to stop (the output is then abandoned).
using Progress = std::function<void(int done, int total)>;

// The report's body (groups and lines) for the printed pages; the header with the title and the
// date and the page numbers are drawn by paintReport.
PLA90100HOST_EXPORT std::unique_ptr<QTextDocument> buildDocument(const ReportData& data,
                                                                 const Progress& progress);
// The same body written into an empty document, in one edit of the document.
PLA90100HOST_EXPORT void fillDocument(QTextDocument& document, const ReportData& data,
                                      const Progress& progress);
// Paints every page onto the device (a printer or a PDF writer).
PLA90100HOST_EXPORT void paintReport(QTextDocument& body, QPagedPaintDevice& device,
                                     const ReportData& data);

// One line per row, the field names first; RFC 4180 quoting, UTF-8.
PLA90100HOST_EXPORT void writeCsv(const ReportData& data, QIODevice& out, const Progress& progress);
// A complete HTML page; every value is escaped.
PLA90100HOST_EXPORT void writeHtml(const ReportData& data, QIODevice& out,
                                   const Progress& progress);

// The caption of the group that starts at `row`.
PLA90100HOST_EXPORT QString groupCaption(const ReportData& data, int row);
// The date and time as printed on the report.
PLA90100HOST_EXPORT QString dateText(const QDateTime& when);

}  // namespace report
