#pragma once

#include "pla90100report_export.h"

#include "host/report/rowwriter.h"

#include <memory>

namespace report {

// Hands the rows to `writer` (which then reports no progress) on a thread of its own, so that
// the writing overlaps the reading; rows of `columns` values. Reports the progress itself.
PLA90100REPORT_EXPORT std::unique_ptr<RowWriter> threadedWriter(std::unique_ptr<RowWriter> writer,
                                                                qsizetype columns,
                                                                const Progress& progress);

}  // namespace report
