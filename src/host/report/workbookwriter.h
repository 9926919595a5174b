#pragma once

#include "pla90100report_export.h"

#include "host/report/rowwriter.h"

#include <memory>

namespace report {

// One XLSX sheet: header block, headings frozen, codes as text, widths fitting the content.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> xlsxWriter(const ReportData& header,
                                                            const QString& path,
                                                            const Progress& progress);
// The same workbook from rows already read.
PLA90100REPORT_EXPORT void writeXlsx(const ReportData& data, const QString& path,
                                     const Progress& progress);

}  // namespace report
