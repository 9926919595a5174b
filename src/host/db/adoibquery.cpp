/*
 * Runs a statement written with :name markers and serves its rows on demand. Open takes the text
 * of the database's dialect, has scanParameters turn the markers into positional ones, binds one
 * value for each marker and hands the executed query to the inner dataset. There attach ties
 * result columns to fields, and fetchMore copies rows from the forward-only cursor into memory.
 * Scans are cached for each dialect and shared by Open, paramNames and FindParam, while parameter
 * values live in one map for all dialects.
 */
#include "host/db/adoibquery.h"

#include "host/core/errors.h"
#include "host/db/dbgeral.h"
#include "host/db/querydataset.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <map>
#include <memory>

namespace {

// A digit cannot start a name, so the colon in an unquoted 12:30 stays plain text.
bool isNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool isNamePart(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The engine's own text, for the person reading the message.
QString engineText(const QSqlError& error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QCoreApplication::translate("host", "erro desconhecido") : text;
}

// Index just past the quoted string or identifier opening at `from`; a doubled quote stays
// inside, and an unclosed quote runs to the end.
qsizetype quotedEnd(const QString& text, qsizetype from) {
    const QChar quote = text[from];
    const qsizetype n = text.size();
    qsizetype j = from + 1;
    while (j < n) {
        if (text[j] != quote) {
            ++j;
        } else if (j + 1 < n && text[j + 1] == quote) {
            // Skipping the pair as one keeps the scan inside the quotes: for 'it''s' opening at 0,
            // the result is 7, just past the last quote.
            j += 2;
        } else {
            return j + 1;
        }
    }
    return n;
}

// Index just past the parameter name starting at `from`.
qsizetype nameEnd(const QString& text, qsizetype from) {
    qsizetype j = from;
    while (j < text.size() && isNamePart(text[j])) {
        ++j;
    }
    return j;
}

}  // namespace

// One pass from left to right, where `i` is the first character not yet copied and every branch
// moves it forward. A repeated name gets a marker of its own each time: "a = :id OR b = :id"
// becomes "a = $1 OR b = $2" in the numbered style, with "id" listed twice in `occurrences`. Open
// relies on that list having one entry per marker, in marker order.
ScannedStatement scanParameters(const QString& text, PlaceholderStyle style) {
    ScannedStatement out;
    out.positionalText.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Comments and quoted text go to the engine as stored; only the markers are rewritten.
    const auto copyTo = [&](qsizetype end) {
        out.positionalText += QStringView(text).mid(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = text[i];
        // At the last character `next` is a null QChar, so no two-character test matches and a
        // final colon is copied as text.
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            copyTo(quotedEnd(text, i));
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype j = text.indexOf(QLatin1Char('\n'), i);
            // The line break is left for the next turn of the loop, which copies it as an ordinary
            // character.
            copyTo(j < 0 ? n : j);
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
            copyTo(j < 0 ? n : j + 2);
        } else if (c == QLatin1Char(':') && next == QLatin1Char(':')) {
            // Both colons are taken at once; otherwise the second one in "x::text" would start a
            // parameter called "text".
            copyTo(i + 2);  // a cast, not a parameter
        } else if (c == QLatin1Char(':') && isNameStart(next)) {
            const qsizetype j = nameEnd(text, i + 1);
            out.occurrences.append(text.mid(i + 1, j - i - 1));
            if (style == PlaceholderStyle::Numbered) {
                // The name is already in the list, so its size is this marker's number, starting
                // at $1.
                out.positionalText += QLatin1Char('$') + QString::number(out.occurrences.size());
            } else {
                out.positionalText += QLatin1Char('?');
            }
            i = j;
        } else {
            out.positionalText += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

void TQueryDataSet::attach(QSqlQuery query, const QString& owner) {
    beginContentReset();
    m_query = std::move(query);
    m_rows.clear();
    m_columns.clear();
    // The record describes the columns before a row is read, so an empty result still gets its
    // fields.
    const QSqlRecord record = m_query.record();
    // Fields made from an earlier result are dropped and built again, so a changed statement shows
    // its new columns. Declared fields are kept and matched by name instead.
    if (fields().empty() || m_resultFields) {
        removeFields();
        for (int c = 0; c < record.count(); ++c) {
            const QSqlField column = record.field(c);
            TFieldDef def;
            def.name = column.name();
            // A driver reports a negative length when it does not know it; that becomes 0.
            def.size = column.length() > 0 ? column.length() : 0;
            addField(def, owner + def.name);
            m_columns.push_back(c);
        }
        m_resultFields = true;
    } else {
        for (TField* field : fields()) {
            int found = -1;
            for (int c = 0; c < record.count(); ++c) {
                if (record.fieldName(c).compare(field->fieldName(), Qt::CaseInsensitive) == 0) {
                    found = c;
                    break;
                }
            }
            if (found < 0) {
                // The dataset is left closed and the content reset is ended before the throw, so
                // each begin still has its end.
                m_query = QSqlQuery();
                m_active = false;
                m_atEnd = true;
                endContentReset();
                throw DatabaseError(QStringLiteral("%1: the result has no column for field '%2'.")
                                        .arg(owner, field->fieldName()));
            }
            // Entry k is the result column of field k: fields NOME and COD over "SELECT COD, NOME"
            // give {1, 0}. Rows are stored in field order because of this.
            m_columns.push_back(found);
        }
    }
    // Both flags must be set before the reset ends, since canFetchMore refuses to read without
    // them.
    m_active = true;
    m_atEnd = false;
    // The first row is read here, so the content reset lands on it.
    endContentReset();
}

void TQueryDataSet::detach() {
    beginContentReset();
    m_query = QSqlQuery();
    m_rows.clear();
    m_active = false;
    m_atEnd = true;
    endContentReset();
}

// Shrinks an open result to its current row and releases the cursor. With 500 rows read and row
// 120 current, that row alone stays, now at index 0. Nothing is done when the dataset is closed,
// or when the cursor is already used up and at most one row is held. If there is no current row,
// the dataset stays active with no rows.
void TQueryDataSet::keepCurrentRowOnly() {
    if (!m_active || (m_atEnd && m_rows.size() <= 1)) {
        return;
    }
    const int current = recNo();
    std::vector<QStringList> kept;
    if (current >= 0 && current < fetchedRowCount()) {
        kept.push_back(std::move(m_rows[static_cast<std::size_t>(current)]));
    }
    beginContentReset();
    m_query.finish();          // the engine lets go of the statement and its snapshot
    m_rows = std::move(kept);  // the old rows' memory goes with the old vector
    // Without this, canFetchMore would still be true and fetchMore would read from a finished
    // query.
    m_atEnd = true;
    endContentReset();
}

void TQueryDataSet::fetchMore(int count) {
    if (!canFetchMore()) {
        return;
    }
    const int first = fetchedRowCount();
    for (int i = 0; i < count; ++i) {
        // A false result means either the end of the rows or a failure, and only the error type
        // tells them apart. The error is saved first because finish() clears it.
        if (!m_query.next()) {
            m_atEnd = true;
            const QSqlError error = m_query.lastError();
            m_query.finish();
            if (error.type() != QSqlError::NoError) {
                // Rows read before the failure stay in memory, so they are announced before the
                // throw.
                notifyRowsFetched(first, fetchedRowCount() - 1);
                throw DatabaseError(QStringLiteral("%1: reading the rows failed: %2")
                                        .arg(objectName(), engineText(error)));
            }
            break;
        }
        QStringList row;
        row.reserve(static_cast<qsizetype>(m_columns.size()));
        for (int column : m_columns) {
            // NULL reads as empty text; fixed CHAR values keep the engine's blanks.
            row.append(m_query.value(column).toString());
        }
        m_rows.push_back(std::move(row));
    }
    // With 50 rows held and 20 more read this reports 50 to 69; when nothing was read, the last
    // index is one below the first.
    notifyRowsFetched(first, fetchedRowCount() - 1);
}

// `row` must be below fetchedRowCount(), as it is not checked here. A column beyond the stored
// values reads as empty text.
QString TQueryDataSet::cellValue(int row, int column) const {
    const QStringList& values = m_rows[static_cast<std::size_t>(row)];
    return column < values.size() ? values[column] : QString();
}

// ---------------------------------------------------------------------------------------------

struct TADOIBQuery::Private {
    dtmDBGeral* database = nullptr;
    TQueryDataSet* dataSet = nullptr;                   // QObject child of the query
    std::map<QString, std::unique_ptr<TParam>> params;  // by upper-case name
    // The last scan of each dialect's text: a lookup opened again and again scans once.
    struct Scan {
        QStringList lines;  // shares the text's data while it is unchanged, so compares at once
        PlaceholderStyle style = PlaceholderStyle::Question;
        ScannedStatement scanned;
        bool valid = false;
    };
    // Indexed by the numeric value of SqlDialect, so there must be one entry for each dialect.
    Scan scans[4];
    QVariantList bound;  // the values of the last Open, one per marker

    // The reference stays good until the same dialect is scanned again with other text or another
    // marker style, which overwrites the entry.
    const ScannedStatement& scan(const QStringList& lines, int dialect, PlaceholderStyle style) {
        Scan& cached = scans[dialect];
        if (!cached.valid || cached.style != style || cached.lines != lines) {
            cached.scanned = scanParameters(lines.join(QLatin1Char('\n')), style);
            cached.lines = lines;
            cached.style = style;
            cached.valid = true;
        }
        return cached.scanned;
    }
    // The names are the same whatever the markers, so any cached scan answers.
    const QStringList& occurrences(const QStringList& lines, int dialect) {
        // Passing the cached style back avoids a rescan. Open depends on this: it loops over a
        // scan's names while FindParam calls this method, and a change of style here would replace
        // the list during the loop.
        return scan(lines, dialect, scans[dialect].style).occurrences;
    }
};

TADOIBQuery::TADOIBQuery(QObject* parent, dtmDBGeral* database) : QObject(parent), d(new Private) {
    d->database = database;
    d->dataSet = new TQueryDataSet(this);
}

TADOIBQuery::~TADOIBQuery() {
    // Frees the parameters and scans only; the dataset is a QObject child and goes with the base
    // class.
    delete d;
}

dtmDBGeral& TADOIBQuery::database() const {
    return d->database != nullptr ? *d->database : dtmDBGeral::instance();
}

// Lists the names in the running dialect's text by first appearance and in their first spelling:
// ":Id" followed by ":ID" gives just "Id".
QStringList TADOIBQuery::paramNames() const {
    const int dialect = static_cast<int>(database().dialect());
    QStringList names;
    for (const QString& name : d->occurrences(m_text[dialect], dialect)) {
        if (!names.contains(name, Qt::CaseInsensitive)) {
            names.append(name);
        }
    }
    return names;
}

TParam* TADOIBQuery::FindParam(const QString& name) {
    // Any dialect's text may name the parameter, so values can be set before the database is
    // chosen; every text of one query uses the same names.
    bool named = false;
    for (int dialect = 0; dialect < 4 && !named; ++dialect) {
        named = d->occurrences(m_text[dialect], dialect).contains(name, Qt::CaseInsensitive);
    }
    if (!named) {
        return nullptr;
    }
    // The upper-case key makes :cod and :COD share one value. Entries are never removed, so a
    // value outlasts a change of text and the returned pointer stays good as long as the query
    // lives.
    auto& slot = d->params[name.toUpper()];
    if (!slot) {
        slot = std::make_unique<TParam>(name);
    }
    return slot.get();
}

TParam* TADOIBQuery::ParamByName(const QString& name) {
    TParam* param = FindParam(name);
    if (param == nullptr) {
        throw HostError(QStringLiteral("%1: parameter '%2' not found.").arg(objectName(), name));
    }
    return param;
}

TField* TADOIBQuery::addField(const TFieldDef& def, const QString& objectName) {
    if (d->dataSet->hasResultFields()) {
        Close();
    }
    return d->dataSet->addField(def, objectName);
}

void TADOIBQuery::Open() {
    // Closing first lets go of the previous cursor, and a failure further down leaves the query
    // closed.
    Close();
    dtmDBGeral& db = database();
    QSqlDatabase& connection = db.database();
    const SqlDialect dialect = db.dialect();
    const QSqlDriver::DbmsType engine = connection.driver()->dbmsType();
    // The marker style follows the engine behind the connection, not the dialect of the text.
    const PlaceholderStyle style = engine == QSqlDriver::PostgreSQL || engine == QSqlDriver::SQLite
                                       ? PlaceholderStyle::Numbered
                                       : PlaceholderStyle::Question;
    const ScannedStatement& statement =
        d->scan(m_text[static_cast<int>(dialect)], static_cast<int>(dialect), style);
    const QString who = objectName().isEmpty() ? QStringLiteral("query") : objectName();
    if (statement.positionalText.trimmed().isEmpty()) {
        // In the order of SqlDialect, whose value is the index.
        static const char* const kDialects[] = {"SQL", "SQL_ORACLE", "SQL_MSSQL", "SQL_IB"};
        throw DatabaseError(QStringLiteral("%1: there is no %2 statement to run.")
                                .arg(who, QLatin1String(kDialects[static_cast<int>(dialect)])));
    }

    QSqlQuery query(connection);
    // This has to be set before the statement is prepared. The dataset keeps the rows it has read,
    // so moving back never needs the cursor.
    query.setForwardOnly(true);
    if (!query.prepare(statement.positionalText)) {
        throw DatabaseError(QStringLiteral("%1: %2").arg(who, engineText(query.lastError())));
    }
    d->bound.clear();
    for (const QString& name : statement.occurrences) {
        // A name used twice is looked up and bound twice, which keeps the values in step with the
        // markers.
        const TParam* param = FindParam(name);
        // A parameter never given a value is bound as null text.
        d->bound.append(param != nullptr && !param->isNull()
                            ? param->value()
                            : QVariant(QMetaType::fromType<QString>()));
        query.addBindValue(d->bound.back());
    }
    if (!query.exec()) {
        throw DatabaseError(QStringLiteral("%1: %2").arg(who, engineText(query.lastError())));
    }
    // The name is set before attach because attach already reads the first row, and a failure
    // there puts this name in its message.
    d->dataSet->setObjectName(objectName());
    d->dataSet->attach(std::move(query), objectName());
    // Reached only when attach did not throw, so a query that failed to open is not registered.
    db.setStreaming(this);
}

void TADOIBQuery::Close() {
    if (d->dataSet->isActive()) {
        d->dataSet->detach();
    }
}

// The list survives Close, and an Open that fails before binding leaves the earlier values in it.
const QVariantList& TADOIBQuery::boundValues() const {
    return d->bound;
}

bool TADOIBQuery::Active() const {
    return d->dataSet->isActive();
}

// A closed query counts as empty.
bool TADOIBQuery::IsEmpty() {
    return !Active() || d->dataSet->IsEmpty();
}

TDataSet* TADOIBQuery::Query() {
    return d->dataSet;
}
