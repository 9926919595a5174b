#include "host/data/dbgeral.h"

#include "host/data/env.h"
#include "host/data/errors.h"
#include "host/data/hostcontext.h"
#include "host/data/querydataset.h"
#include "sql/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

std::optional<SqlDialect> dialectByName(const QString& name) {
    static const std::pair<const char*, SqlDialect> kNames[] = {
        {"SQL", SqlDialect::SQL},
        {"SQL_ORACLE", SqlDialect::SQL_ORACLE},
        {"SQL_MSSQL", SqlDialect::SQL_MSSQL},
        {"SQL_IB", SqlDialect::SQL_IB},
    };
    for (const auto& [text, dialect] : kNames) {
        if (name.trimmed().compare(QLatin1String(text), Qt::CaseInsensitive) == 0) {
            return dialect;
        }
    }
    return std::nullopt;
}

// How long a statement waits for a lock held by another connection: the application server
// may be writing the same file (selection lists) in its short transactions.
constexpr int kLockWaitMs = 10000;

}  // namespace

DatabaseSettings DatabaseSettings::fromFile(const QString& iniPath) {
    const QFileInfo info(iniPath);
    if (!info.isFile() || !info.isReadable()) {
        throw HostError(
            QCoreApplication::translate("host", "O arquivo de configuração '%1' não pode ser lido.")
                .arg(iniPath));
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    DatabaseSettings s;
    ini.beginGroup(QStringLiteral("Database"));
    s.driver = ini.value(QStringLiteral("Driver"), s.driver).toString().trimmed();
    s.name = ini.value(QStringLiteral("Name")).toString();
    s.host = ini.value(QStringLiteral("Host")).toString().trimmed();
    s.port = ini.value(QStringLiteral("Port"), 0).toInt();
    s.user = ini.value(QStringLiteral("User")).toString();
    s.passwordVariable =
        ini.value(QStringLiteral("PasswordVariable"), s.passwordVariable).toString().trimmed();
    s.dialect = ini.value(QStringLiteral("Dialect")).toString().trimmed();
    // QSettings splits a value at commas; join the parts back.
    s.connectOptions =
        ini.value(QStringLiteral("ConnectOptions")).toStringList().join(QLatin1Char(','));
    ini.endGroup();
    // A file database named relative to the settings file lies beside it.
    if (s.host.isEmpty() && !s.name.isEmpty() && s.name != QStringLiteral(":memory:") &&
        QFileInfo(s.name).isRelative()) {
        s.name = QDir(info.absolutePath()).filePath(s.name);
    }
    return s;
}

DatabaseSettings dtmDBGeral::settingsFor(const HostEnvironment& environment) {
    QString path = environment.configFile;
    if (path.isEmpty()) {
        path = qEnvironmentVariable("PLA90100_CONFIG");
    }
    return path.isEmpty() ? DatabaseSettings{} : DatabaseSettings::fromFile(path);
}

dtmDBGeral& dtmDBGeral::instance() {
    return host::HostContext::current().database();
}

dtmDBGeral::dtmDBGeral(DatabaseSettings settings) : m_settings(std::move(settings)) {
    if (!m_settings.dialect.isEmpty() && !dialectByName(m_settings.dialect)) {
        throw DatabaseError(
            QCoreApplication::translate("host",
                                        "A configuração Dialect '%1' do banco de dados não é SQL, "
                                        "SQL_ORACLE, SQL_MSSQL nem SQL_IB.")
                .arg(m_settings.dialect));
    }
    m_connectionName = QStringLiteral("dtmDBGeral-") + QUuid::createUuid().toString(QUuid::Id128);
    m_sideName = m_connectionName + QStringLiteral("-side");
    m_db = QSqlDatabase::addDatabase(m_settings.driver, m_connectionName);
    // Forced by the settings, else the driver's; neither changes while the module lives.
    if (const auto forced = dialectByName(m_settings.dialect)) {
        m_dialect = *forced;
    } else {
        const QSqlDriver* driver = m_db.driver();
        const sql::EngineTraits* engine =
            sql::traitsFor(driver != nullptr ? driver->dbmsType() : QSqlDriver::UnknownDbms);
        m_dialect = engine != nullptr
                        ? dialectByName(QLatin1String(engine->dialect)).value_or(SqlDialect::SQL)
                        : SqlDialect::SQL;
    }
}

dtmDBGeral::~dtmDBGeral() {
    m_streaming.clear();
    for (QSqlDatabase* connection : {&m_side, &m_db}) {
        if (connection->isOpen()) {
            connection->close();
        }
        *connection = QSqlDatabase();
    }
    if (QSqlDatabase::contains(m_sideName)) {
        QSqlDatabase::removeDatabase(m_sideName);
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString dtmDBGeral::describe() const {
    QString text = QStringLiteral("%1 '%2'").arg(m_settings.driver, m_settings.name);
    if (!m_settings.host.isEmpty()) {
        text += QStringLiteral(" on %1").arg(m_settings.host);
        if (m_settings.port > 0) {
            text += QStringLiteral(":%1").arg(m_settings.port);
        }
    }
    return text;
}

SqlDialect dtmDBGeral::dialect() const {
    return m_dialect;
}

void dtmDBGeral::open(QSqlDatabase& connection) {
    const auto fail = [this](const QString& reason) {
        throw DatabaseError(
            QCoreApplication::translate("host", "O banco de dados %1 não pôde ser aberto: %2")
                .arg(describe(), reason));
    };
    if (!QSqlDatabase::isDriverAvailable(m_settings.driver)) {
        fail(QCoreApplication::translate("host", "o driver %1 não está disponível")
                 .arg(m_settings.driver));
    }
    if (m_settings.name.isEmpty()) {
        fail(QCoreApplication::translate(
            "host", "nenhum Name de banco de dados nas configurações [Database]"));
    }
    const sql::EngineTraits* engine = sql::traitsFor(connection.driver()->dbmsType());
    if (engine == nullptr) {
        fail(QCoreApplication::translate("host", "o driver %1 não é um dos que este produto usa")
                 .arg(m_settings.driver));
    }
    // Qt's SQLite driver creates a missing file; an empty new database would only fail later.
    if (engine->defaultPort == 0 && m_settings.name != QStringLiteral(":memory:") &&
        !QFileInfo(m_settings.name).isFile()) {
        fail(QCoreApplication::translate("host", "o arquivo não existe"));
    }
    const QString options = sql::connectOptions(*engine, m_settings.connectOptions, kLockWaitMs);
    connection.setDatabaseName(m_settings.name);
    connection.setHostName(m_settings.host);
    if (m_settings.port > 0) {
        connection.setPort(m_settings.port);
    }
    connection.setUserName(m_settings.user);
    connection.setConnectOptions(options);
    const QString password = m_settings.passwordVariable.isEmpty()
                                 ? QString()
                                 : qEnvironmentVariable(m_settings.passwordVariable.toUtf8());
    const bool opened = connection.open(m_settings.user, password);
    // The password is not kept in the connection once it has been used.
    connection.setPassword(QString());
    if (!opened) {
        QString reason = connection.lastError().text().trimmed();
        if (!password.isEmpty()) {
            reason.replace(password, QStringLiteral("***"));
        }
        fail(reason.isEmpty() ? QCoreApplication::translate("host", "motivo desconhecido")
                              : reason);
    }
    if (const QString problem = sql::prepareConnection(connection, kLockWaitMs, false);
        !problem.isEmpty()) {
        connection.close();
        fail(problem);
    }
}

bool dtmDBGeral::holdsPartlyRead(const QString& connectionName) {
    // Queries closed or gone since they were opened hold nothing.
    std::erase_if(m_streaming, [](const Streaming& s) {
        return s.query.isNull() || !s.query->Query()->canFetchMore();
    });
    return std::any_of(m_streaming.begin(), m_streaming.end(),
                       [&](const Streaming& s) { return s.connectionName == connectionName; });
}

QSqlDatabase& dtmDBGeral::database() {
    if (!m_db.isOpen()) {
        open(m_db);
    }
    // A partly read query holds its connection: PostgreSQL keeps one open result per
    // connection, and on SQLite the unfinished statement holds a read snapshot from before the
    // application server's latest writes (the selection list of a report run). Another statement
    // then runs on a second connection to the same database, so the rest of a lookup left open
    // is not read first; only when that one is held too is the main one's query read in.
    if (!sql::traitsOf(m_db).readInPartlyReadResults || !holdsPartlyRead(m_connectionName)) {
        return m_db;
    }
    const bool sideUsable = m_settings.name != QStringLiteral(":memory:");
    if (sideUsable && !holdsPartlyRead(m_sideName)) {
        if (!m_side.isValid()) {
            m_side = QSqlDatabase::cloneDatabase(m_db, m_sideName);
        }
        if (!m_side.isOpen()) {
            open(m_side);
        }
        return m_side;
    }
    for (const Streaming& s : std::vector<Streaming>(m_streaming)) {
        if (s.connectionName == m_connectionName && !s.query.isNull()) {
            s.query->Query()->fetchAll();
        }
    }
    std::erase_if(m_streaming,
                  [this](const Streaming& s) { return s.connectionName == m_connectionName; });
    return m_db;
}

void dtmDBGeral::setStreaming(TADOIBQuery* query, const QSqlDatabase& connection) {
    std::erase_if(m_streaming, [query](const Streaming& s) { return s.query == query; });
    m_streaming.push_back({query, connection.connectionName()});
}
