#pragma once

#include "pla90100data_export.h"

// Contract of the multi-dialect query component (implementation in adoibquery.cpp).

#include "host/data/dataset.h"
#include "host/data/sqldialect.h"

#include <QObject>
#include <QSqlDriver>
#include <QStringList>
#include <QVariant>

class dtmDBGeral;

// A named query parameter; always bound as a value, never spliced into the text.
class PLA90100DATA_EXPORT TParam {
public:
    explicit TParam(QString name) : m_name(std::move(name)) {}
    const QString& name() const { return m_name; }
    // Text, never null: an empty text is bound as empty text.
    void setAsString(const QString& value) {
        m_value = value.isNull() ? QStringLiteral("") : value;
    }
    QString AsString() const { return m_value.toString(); }
    // Null.
    void Clear() { m_value = QVariant(); }
    bool isNull() const { return m_value.isNull(); }
    const QVariant& value() const { return m_value; }

private:
    QString m_name;
    QVariant m_value;
};

// The rows of an open query: fetched from the database on demand, read-only.
class TQueryDataSet;

class PLA90100DATA_EXPORT TADOIBQuery : public QObject {
    Q_OBJECT
public:
    // Works on `database`, or on dtmDBGeral::instance() when none is given.
    explicit TADOIBQuery(QObject* parent = nullptr, dtmDBGeral* database = nullptr);
    ~TADOIBQuery() override;

    // The statement text of each dialect, line by line, exactly as stored.
    QStringList& SQL() { return m_text[0]; }
    QStringList& SQL_ORACLE() { return m_text[1]; }
    QStringList& SQL_MSSQL() { return m_text[2]; }
    QStringList& SQL_IB() { return m_text[3]; }
    QStringList& text(SqlDialect dialect) { return m_text[static_cast<int>(dialect)]; }

    // Parameter names of the text that runs, in order of first appearance, each once. Names in
    // comments and quoted strings, and PostgreSQL's "::" casts, are not parameters.
    QStringList paramNames() const;
    // Throws HostError when the statement has no parameter of that name.
    TParam* ParamByName(const QString& name);
    TParam* FindParam(const QString& name);

    // Declares a text field on the inner dataset; without declared fields every column of the
    // result is a field named after it.
    TField* addField(const TFieldDef& def, const QString& objectName);

    // Runs the text of the database's dialect with the parameters bound. Throws DatabaseError
    // with the engine's text on failure; the query then stays closed.
    void Open();
    // Parameters are bound by position: each occurrence of a name in the text takes that name's
    // value, so a name that occurs twice takes one value.
    void Close();
    // The values the last Open bound, one per parameter marker in the order of the text (a
    // null QVariant for null).
    const QVariantList& boundValues() const;
    bool Active() const;
    bool IsEmpty();

    // The inner dataset a data source shows.
    TDataSet* Query();

private:
    dtmDBGeral& database() const;

    QStringList m_text[4];
    struct Private;
    Private* d;  // owned; deleted in the destructor
};

// How the parameter markers of a statement are written for the engine: "?" each, or "$1", "$2",
// ... in order. SQLite and PostgreSQL take the numbered ones: Qt rewrites every "?" for them with
// a scan that does not know comments, so a quote or a "?" inside one would shift or rename the
// markers after it; Qt leaves "$n" alone.
enum class PlaceholderStyle { Question, Numbered };
PLA90100DATA_EXPORT PlaceholderStyle placeholderStyleOf(QSqlDriver::DbmsType engine);

// Splits statement text into the parameter names found outside comments, quoted strings and
// "::" casts, in order of appearance (repeats kept), and the text with each one replaced by a
// marker. Everything else, comments included, stays exactly as it is.
struct PLA90100DATA_EXPORT ScannedStatement {
    QString positionalText;
    QStringList occurrences;
    bool star = false;  // a "*" outside comments and quoted strings
};
PLA90100DATA_EXPORT ScannedStatement
scanParameters(const QString& text, PlaceholderStyle style = PlaceholderStyle::Question);
