#pragma once

#include "pla90100report_export.h"

#include "host/report/pagemodel.h"
#include "host/report/rowwriter.h"

#include <memory>

class QIODevice;

namespace report {

// A PDF of the report's pages (pagemodel.h), written as its rows arrive, holding a few pages of
// them at a time: the pages are laid out as the rows come (the rows going aside to a temporary
// file), and painted once the last is known. The document's properties: title, author (who ran
// it), subject (the choice in words) and keywords; with the definition's archive setting the
// file is PDF/A-1b. A failed write of the device throws with its reason.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> pdfWriter(const ReportData& header, QIODevice& out,
                                                           const Progress& progress);

}  // namespace report
