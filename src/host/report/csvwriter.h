#pragma once

#include "pla90100report_export.h"

#include "host/report/rowwriter.h"

#include <memory>

class QIODevice;

namespace report {

// Headings in words (the fields' labels), then one line per row; RFC 4180 quoting, UTF-8 with
// a byte order mark, the definition's separator; the header block first, the counts last.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> csvWriter(const ReportData& header, QIODevice& out,
                                                           const Progress& progress);
// The same file from rows already read.
PLA90100REPORT_EXPORT void writeCsv(const ReportData& data, QIODevice& out,
                                    const Progress& progress);

}  // namespace report
