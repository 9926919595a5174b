#include "host/widgets/report/reportreader.h"

#include "host/data/dbgeral.h"
#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/querydataset.h"

#include <QFileInfo>

#include <vector>

namespace host {

namespace {

HostError noStatementError(const TReportDefinition& definition) {
    return HostError(QStringLiteral("A definição '%1' não tem consulta para o banco em uso.")
                         .arg(QFileInfo(definition.fileName).fileName()));
}

HostError undeclaredParameterError(const TReportDefinition& definition, const QString& name) {
    return HostError(
        QStringLiteral("A consulta da definição '%1' usa o parâmetro '%2', que ela não declara.")
            .arg(QFileInfo(definition.fileName).fileName(), name));
}

HostError missingFieldError(const TReportDefinition& definition, const QString& field) {
    return HostError(QStringLiteral("A consulta da definição '%1' não traz o campo '%2'.")
                         .arg(QFileInfo(definition.fileName).fileName(), field));
}

constexpr int kProgressRows = 1000;  // rows between two reports of the reading

}  // namespace

ReportReader::ReportReader(const TReportParams& params, const TReportDefinition& definition,
                           dtmDBGeral& database, const QDateTime& when,
                           const report::Progress& progress)
    : m_query(nullptr, &database) {
    for (SqlDialect d :
         {SqlDialect::SQL, SqlDialect::SQL_ORACLE, SqlDialect::SQL_MSSQL, SqlDialect::SQL_IB}) {
        m_query.text(d) = definition.statement(d);
    }
    if (m_query.text(database.dialect()).join(QString()).trimmed().isEmpty()) {
        throw noStatementError(definition);
    }
    for (const QString& name : m_query.paramNames()) {
        if (!params.contains(name)) {
            throw undeclaredParameterError(definition, name);
        }
        m_query.ParamByName(name)->setAsString(params.value(name));  // never null
    }
    if (progress) {
        progress(report::Stage::Reading, 0, 0);
    }
    data.definition = &definition;
    data.when = when;
    data.fields = definition.layoutFields();
    data.author = Operador();
    data.choice = params.description(database);
    m_query.Open();
    m_rows = qobject_cast<TQueryDataSet*>(m_query.Query());
    Q_ASSERT(m_rows != nullptr);
    for (const QString& field : data.fields) {
        const int column = m_rows->fieldIndex(field);
        if (column < 0) {
            throw missingFieldError(definition, field);
        }
        m_columns.append(column);
    }
}

bool ReportReader::read(int count, const RowSink& row) {
    if (m_done) {
        return false;
    }
    // Rows the dataset holds come first: the first one, read as the query opened, and any the
    // database module read in because another statement needed the connection meanwhile.
    std::vector<QString> values(static_cast<size_t>(m_columns.size()));
    int left = count;
    for (; left > 0 && m_handed < m_rows->fetchedRowCount(); --left, ++m_handed) {
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            values[static_cast<size_t>(c)] = m_rows->cell(m_handed, m_columns[c]);
        }
        row(values.data());
        ++m_read;
    }
    if (left > 0 && m_rows->canFetchMore()) {
        m_read += static_cast<size_t>(m_rows->takeRows(left, m_columns, row));
    }
    if (!m_rows->canFetchMore() && m_handed >= m_rows->fetchedRowCount()) {
        m_query.Close();
        m_done = true;
    }
    return !m_done;
}

bool ReportReader::readSome(int count) {
    const auto columns = data.fields.size();
    return read(count,
                [this, columns](const QString* values) { data.rows.append(values, columns); });
}

void ReportReader::readAll(const report::Progress& progress, const RowSink& row) {
    const auto columns = data.fields.size();
    const RowSink keep = [this, columns](const QString* values) {
        data.rows.append(values, columns);
    };
    while (read(kProgressRows, row ? row : keep)) {
        if (progress) {
            progress(report::Stage::Reading, static_cast<int>(m_read), 0);
        }
    }
}

}  // namespace host
