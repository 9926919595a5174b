#pragma once

// One run of a report: its parameters bound, its statement run through the query component, and
// its rows read a slice at a time, for every output alike (preview, print and each kind of file).

#include "pla90100widgets_export.h"

#include "host/data/adoibquery.h"
#include "host/report/reportdata.h"
#include "host/widgets/report/reportparams.h"

#include <QDateTime>
#include <QList>

#include <functional>

class dtmDBGeral;
class TQueryDataSet;

namespace host {

class PLA90100WIDGETS_EXPORT ReportReader {
public:
    // Describes the run (the choice's lookups run on the database first), then runs the query of
    // the database's dialect. Throws as the query does, and for a definition that does not fit
    // it: no statement for the dialect, a parameter it does not declare, a field the result
    // lacks.
    ReportReader(const TReportParams& params, const TReportDefinition& definition,
                 dtmDBGeral& database, const QDateTime& when, const report::Progress& progress);
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // What the run is; `data.rows` holds the rows kept (readSome, readAll).
    report::ReportData data;

    using RowSink = std::function<void(const QString* values)>;
    // Hands up to `count` more rows to `row`, values in the order of data.fields, keeping none;
    // false once every row is read (the query is then closed).
    bool read(int count, const RowSink& row);
    // Reads up to `count` more rows into data.rows.
    bool readSome(int count);
    // Reads every row left into data.rows, or hands each to `row`; reports the rows read.
    void readAll(const report::Progress& progress, const RowSink& row = {});
    bool done() const { return m_done; }
    size_t rowsRead() const { return m_read; }

private:
    TADOIBQuery m_query;
    TQueryDataSet* m_rows = nullptr;
    QList<int> m_columns;  // the dataset's field of each of data.fields
    int m_handed = 0;      // rows of the dataset handed over (those the database module read in)
    size_t m_read = 0;
    bool m_done = false;
};

}  // namespace host
