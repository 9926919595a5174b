#pragma once

// The four statement dialects a query carries; the database module says which one runs.
enum class SqlDialect { SQL, SQL_ORACLE, SQL_MSSQL, SQL_IB };
