#pragma once

#include "pla90100data_export.h"

// Contract of the host's general database module (implementation in dbgeral.cpp).

#include "host/data/adoibquery.h"
#include "host/data/databasemodule.h"
#include "host/data/env.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>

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

    // A query whose rows are read on demand. On an engine that serves one open result per
    // connection (PostgreSQL) its remaining rows are read in before the connection is handed out
    // again, so running another statement does not cut it short.
    void setStreaming(TADOIBQuery* query);

private:
    void open();

    DatabaseSettings m_settings;
    QString m_connectionName;
    QSqlDatabase m_db;
    SqlDialect m_dialect = SqlDialect::SQL;
    QPointer<TADOIBQuery> m_streaming;
};
