#pragma once

#include "pla90100widgets_export.h"

// The kinds of file a report is saved as: every list of them (the save dialog's types, the
// ending that chooses one, the refusal of another ending, the batch front end's help) comes from
// this one table.

#include "host/report/reportdata.h"
#include "host/report/rowwriter.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QIODevice;

namespace host {

struct PLA90100WIDGETS_EXPORT OutputFormat {
    // How the file is written: as its rows are read, into the file (PDF, CSV, HTML) or into a
    // workbook written aside (XLSX).
    enum class Kind { Stream, Workbook };

    QString name;          // the save dialog's name of the type ("Planilha Excel")
    QStringList suffixes;  // endings, without the dot; the first is the one a name gets
    Kind kind;
    // Stream: the writer of the file.
    std::unique_ptr<report::RowWriter> (*streamWriter)(const report::ReportData& header,
                                                       QIODevice& out,
                                                       const report::Progress& progress) = nullptr;
    // Workbook: the writer of the workbook at `path`.
    std::unique_ptr<report::RowWriter> (*workbookWriter)(
        const report::ReportData& header, const QString& path,
        const report::Progress& progress) = nullptr;

    // "PDF (*.pdf)", as the save dialog lists it.
    QString filter() const;
};

// The formats, in the save dialog's order: PDF first.
PLA90100WIDGETS_EXPORT const std::vector<OutputFormat>& outputFormats();
// The format the ending of `path` names (letters without regard to case); null for none.
PLA90100WIDGETS_EXPORT const OutputFormat* outputFormatOf(const QString& path);
// Why a file of another ending is not saved, naming the formats and their endings.
PLA90100WIDGETS_EXPORT QString unknownFormatText();
// The endings in words: ".pdf, .xlsx, .csv, .html ou .htm".
PLA90100WIDGETS_EXPORT QString outputEndingsText();

}  // namespace host
