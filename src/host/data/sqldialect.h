#pragma once

#include <QString>

#include <optional>
#include <utility>

// The four statement dialects a query carries; the database module says which one runs.
enum class SqlDialect { SQL, SQL_ORACLE, SQL_MSSQL, SQL_IB };

// The dialects' names, as the settings and the report definitions write them.
inline constexpr std::pair<const char*, SqlDialect> kSqlDialectNames[] = {
    {"SQL", SqlDialect::SQL},
    {"SQL_ORACLE", SqlDialect::SQL_ORACLE},
    {"SQL_MSSQL", SqlDialect::SQL_MSSQL},
    {"SQL_IB", SqlDialect::SQL_IB},
};

inline QString dialectName(SqlDialect dialect) {
    return QLatin1String(kSqlDialectNames[static_cast<int>(dialect)].first);
}

// The dialect of a name (any case, blanks around ignored).
inline std::optional<SqlDialect> dialectByName(const QString& name) {
    for (const auto& [text, dialect] : kSqlDialectNames) {
        if (name.trimmed().compare(QLatin1String(text), Qt::CaseInsensitive) == 0) {
            return dialect;
        }
    }
    return std::nullopt;
}
