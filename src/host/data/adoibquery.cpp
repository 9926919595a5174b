#include "host/data/adoibquery.h"

#include "host/data/dbgeral.h"
#include "host/data/errors.h"
#include "host/data/querydataset.h"
#include "sql/engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <memory>
#include <utility>
#include <vector>

namespace {

bool isNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool isNamePart(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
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
    // Qt looks for ":name" markers in the prepared text without knowing comments, and binding
    // fewer values than it counts there crashes its SQLite driver: a comment's colons go as
    // blanks.
    const auto copyCommentTo = [&](qsizetype end) {
        const qsizetype from = out.positionalText.size();
        copyTo(end);
        for (qsizetype k = from; k < out.positionalText.size(); ++k) {
            if (out.positionalText[k] == QLatin1Char(':')) {
                out.positionalText[k] = QLatin1Char(' ');
            }
        }
    };
    while (i < n) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            copyTo(quotedEnd(text, i));
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype j = text.indexOf(QLatin1Char('\n'), i);
            copyCommentTo(j < 0 ? n : j);
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
            copyCommentTo(j < 0 ? n : j + 2);
        } else if (c == QLatin1Char(':') && next == QLatin1Char(':')) {
            copyTo(i + 2);  // a cast, not a parameter
        } else if (c == QLatin1Char(':') && isNameStart(next)) {
            const qsizetype j = nameEnd(text, i + 1);
            out.occurrences.append(text.mid(i + 1, j - i - 1));
            if (style == PlaceholderStyle::Numbered) {
                out.positionalText += QLatin1Char('$') + QString::number(out.occurrences.size());
            } else {
                out.positionalText += QLatin1Char('?');
            }
            i = j;
        } else {
            out.star = out.star || c == QLatin1Char('*');
            out.positionalText += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

struct TADOIBQuery::Private {
    dtmDBGeral* database = nullptr;
    TQueryDataSet* dataSet = nullptr;             // QObject child of the query
    std::vector<std::unique_ptr<TParam>> params;  // a query has a handful
    // The last scan of each dialect's text: a lookup opened again and again scans once.
    struct Scan {
        QStringList lines;  // shares the text's data while it is unchanged, so compares at once
        PlaceholderStyle style = PlaceholderStyle::Question;
        ScannedStatement scanned;
        bool blank = true;   // nothing but blanks to run
        quint64 number = 0;  // which scan this is; 0: none yet
    };
    Scan scans[4];
    quint64 scansMade = 0;
    // The statement the last Open prepared, kept for the next Open while the text it was
    // prepared from (the scan's number) and the connection's driver are the same: the engine
    // then runs it again with the new values instead of parsing and planning it again. The open
    // dataset holds it; Close takes it back.
    QSqlQuery statement;
    quint64 statementScan = 0;
    QVariantList bound;  // the values of the last Open, one per marker

    const Scan& scan(const QStringList& lines, int dialect, PlaceholderStyle style) {
        Scan& cached = scans[dialect];
        if (cached.number == 0 || cached.style != style || cached.lines != lines) {
            cached.scanned = scanParameters(lines.join(QLatin1Char('\n')), style);
            cached.blank = cached.scanned.positionalText.trimmed().isEmpty();
            cached.lines = lines;
            cached.style = style;
            cached.number = ++scansMade;
        }
        return cached;
    }
    // The names are the same whatever the markers, so any cached scan answers.
    const QStringList& occurrences(const QStringList& lines, int dialect) {
        return scan(lines, dialect, scans[dialect].style).scanned.occurrences;
    }
    // Prepares the scanned text on the connection as the statement to keep.
    void prepare(QSqlDatabase& connection, const Scan& scanned, const QString& who) {
        statement = QSqlQuery(connection);
        statement.setForwardOnly(true);
        statementScan = 0;
        if (!statement.prepare(scanned.scanned.positionalText)) {
            const QString reason = queryErrorText(statement.lastError());
            statement = QSqlQuery();
            throw DatabaseError(QStringLiteral("%1: %2").arg(who, reason));
        }
        statementScan = scanned.number;
    }
    // The parameter of that name (letters compared without regard to case), or nullptr.
    TParam* param(const QString& name) const {
        for (const auto& p : params) {
            if (p->name().compare(name, Qt::CaseInsensitive) == 0) {
                return p.get();
            }
        }
        return nullptr;
    }
    // Binds the parameters' values to the kept statement, one per marker, and runs it.
    bool bindAndRun(const Scan& scanned) {
        bound.clear();
        const QStringList& names = scanned.scanned.occurrences;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const TParam* p = param(names[i]);
            // A parameter never given a value is bound as null text.
            bound.append(p != nullptr && !p->isNull() ? p->value()
                                                      : QVariant(QMetaType::fromType<QString>()));
            statement.bindValue(static_cast<int>(i), bound.back());
        }
        return statement.exec();
    }
};

TADOIBQuery::TADOIBQuery(QObject* parent, dtmDBGeral* database) : QObject(parent), d(new Private) {
    d->database = database;
    d->dataSet = new TQueryDataSet(this);
}

TADOIBQuery::~TADOIBQuery() {
    delete d;
}

dtmDBGeral& TADOIBQuery::database() const {
    return d->database != nullptr ? *d->database : dtmDBGeral::instance();
}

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
    if (TParam* existing = d->param(name)) {
        return existing;
    }
    return d->params.emplace_back(std::make_unique<TParam>(name)).get();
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

PlaceholderStyle placeholderStyleOf(QSqlDriver::DbmsType engine) {
    return engine == QSqlDriver::PostgreSQL || engine == QSqlDriver::SQLite
               ? PlaceholderStyle::Numbered
               : PlaceholderStyle::Question;
}

void TADOIBQuery::Open() {
    Close();
    dtmDBGeral& db = database();
    QSqlDatabase& connection = db.database();
    const SqlDialect dialect = db.dialect();
    const QSqlDriver* driver = connection.driver();
    const QSqlDriver::DbmsType engine = driver->dbmsType();
    const PlaceholderStyle style = placeholderStyleOf(engine);
    const Private::Scan& scanned =
        d->scan(m_text[static_cast<int>(dialect)], static_cast<int>(dialect), style);
    const QString who = objectName().isEmpty() ? QStringLiteral("query") : objectName();
    if (scanned.blank) {
        static const char* const kDialects[] = {"SQL", "SQL_ORACLE", "SQL_MSSQL", "SQL_IB"};
        throw DatabaseError(QStringLiteral("%1: there is no %2 statement to run.")
                                .arg(who, QLatin1String(kDialects[static_cast<int>(dialect)])));
    }

    // A statement kept from the last Open is run again when it was prepared from this very text
    // on this connection's driver (the query's pointer to a driver that has gone is null).
    const bool kept = d->statementScan == scanned.number && d->statement.driver() == driver;
    if (!kept) {
        d->prepare(connection, scanned, who);
    }
    // Kept only where the engine can run it again, and only when the text lists the columns it
    // returns: after a table's change SQLite prepares a statement again by itself at its next
    // run, and a "*" may then stand for another number of columns than Qt's result holds room
    // for per row.
    const sql::EngineTraits* traits = sql::traitsFor(engine);
    if (traits == nullptr || !traits->rerunsPreparedStatements || scanned.scanned.star) {
        d->statementScan = 0;  // deleted when the query closes
    }
    bool ran = d->bindAndRun(scanned);
    if (!ran && kept) {
        // The engine let go of the kept statement (the connection was closed and opened again,
        // a cached plan no longer fits the table): it is prepared once more.
        d->prepare(connection, scanned, who);
        ran = d->bindAndRun(scanned);
    }
    if (!ran) {
        const QString reason = queryErrorText(d->statement.lastError());
        d->statement = QSqlQuery();
        d->statementScan = 0;
        throw DatabaseError(QStringLiteral("%1: %2").arg(who, reason));
    }
    d->dataSet->setObjectName(objectName());
    d->dataSet->attach(d->statement, objectName());
    db.setStreaming(this, connection);
}

void TADOIBQuery::Close() {
    if (d->dataSet->isActive()) {
        d->dataSet->detach(d->statement);
        if (d->statementScan == 0) {
            d->statement = QSqlQuery();
        }
    }
}

const QVariantList& TADOIBQuery::boundValues() const {
    return d->bound;
}

bool TADOIBQuery::Active() const {
    return d->dataSet->isActive();
}

bool TADOIBQuery::IsEmpty() {
    return !Active() || d->dataSet->IsEmpty();
}

TDataSet* TADOIBQuery::Query() {
    return d->dataSet;
}
