#pragma once

#include "pla90100report_export.h"

#include "host/report/pagemodel.h"

class QIODevice;

namespace report {

// Writes the pages as a PDF to `out`, with the report's properties: title, author (who ran it),
// subject (the choice in words) and keywords. With the definition's archive setting the file is
// PDF/A-1b. A failed write of the device shows as its error; progress may throw to stop.
PLA90100REPORT_EXPORT void writePdf(const ReportData& data, const PageModel& pages, QIODevice& out,
                                    const Progress& progress);

}  // namespace report
