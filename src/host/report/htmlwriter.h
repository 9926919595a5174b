#pragma once

#include "pla90100report_export.h"

#include "host/report/rowwriter.h"

#include <memory>

class QIODevice;

namespace report {

// A complete HTML page; every value is escaped.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> htmlWriter(const ReportData& header,
                                                            QIODevice& out,
                                                            const Progress& progress);
// The same page from rows already read.
PLA90100REPORT_EXPORT void writeHtml(const ReportData& data, QIODevice& out,
                                     const Progress& progress);

}  // namespace report
