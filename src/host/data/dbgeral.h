#pragma once

#include "pla90100data_export.h"

// Contract of the host's general database module (implementation in dbgeral.cpp).

#include "host/data/adoibquery.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>

#include <vector>

class HostEnvironment;

// How to reach the general database; read from the [Database] settings (docs/configuration.md).
struct PLA90100DATA_EXPORT DatabaseSettings {
    QString driver = QStringLiteral("QSQLITE");  // QSQLITE, QPSQL, QIBASE
    QString name;                                // file path or database name
    QString host;
    int port = 0;
    QString user;
    QString passwordVariable = QStringLiteral("PLA90100_DB_PASSWORD");  // the password's env var
    QString dialect;  // empty: follows the driver; else SQL, SQL_ORACLE, SQL_MSSQL or SQL_IB
    QString connectOptions;

    static DatabaseSettings fromFile(const QString& iniPath);
};

class PLA90100DATA_EXPORT dtmDBGeral {
public:
    // The module of the host context in force (host/data/hostcontext.h, where it is replaced);
    // opened from the host's settings on first use.
    static dtmDBGeral& instance();
    // The module's settings come from the [Database] group of the host's settings file (the
    // file the environment was read from, else $PLA90100_CONFIG).
    static DatabaseSettings settingsFor(const HostEnvironment& environment);

    explicit dtmDBGeral(DatabaseSettings settings);
    ~dtmDBGeral();
    dtmDBGeral(const dtmDBGeral&) = delete;
    dtmDBGeral& operator=(const dtmDBGeral&) = delete;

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
