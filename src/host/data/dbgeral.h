#pragma once

#include "pla90100data_export.h"

// Contract of the host's general database module (implementation in dbgeral.cpp).

#include "host/data/adoibquery.h"
#include "host/data/databasemodule.h"
#include "host/data/env.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>

#include <vector>

class PLA90100DATA_EXPORT dtmDBGeral : public host::DatabaseModule {
public:
    // The module of the host context in force (host/data/hostcontext.h, where it is replaced);
    // opened from the host's settings on first use.
    static dtmDBGeral& instance();
    // The module opened from the [Database] settings of the environment (the context's maker).
    static std::unique_ptr<host::DatabaseModule> make(const HostEnvironment& environment);

    explicit dtmDBGeral(DatabaseSettings settings);
    ~dtmDBGeral() override;

    // Opens the connection if needed. Throws DatabaseError naming the database and the reason,
    // never the password.
    QSqlDatabase& database();
    // The dialect of the texts to run: forced by the settings, else by the driver.
    SqlDialect dialect() const;
    const DatabaseSettings& settings() const { return m_settings; }
    // "QSQLITE 'demo.sqlite'", "QPSQL 'pratos' on host:port": how messages name the database.
    QString describe() const;

    // A query whose rows are read on demand, opened on `connection`. On an engine where an
    // unfinished result holds its connection (PostgreSQL, SQLite) another statement is given a
    // second connection to the same database while the query is partly read, so the rest of a
    // lookup left open is not read first; only when both are held are the main connection's
    // remaining rows read in.
    void setStreaming(TADOIBQuery* query, const QSqlDatabase& connection);

private:
    struct Streaming {
        QPointer<TADOIBQuery> query;
        QString connectionName;
    };
    void open(QSqlDatabase& connection);
    // A query opened on that connection is still partly read.
    bool holdsPartlyRead(const QString& connectionName);

    DatabaseSettings m_settings;
    QString m_connectionName;
    QString m_sideName;
    QSqlDatabase m_db;
    QSqlDatabase m_side;  // opened the first time the main one is held
    SqlDialect m_dialect = SqlDialect::SQL;
    std::vector<Streaming> m_streaming;
};
