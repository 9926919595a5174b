/*
 * Builds the host's settings from one INI file and does the length arithmetic of hierarchical
 * codes. A path is chosen first, then each group is read in turn into an environment that starts
 * out with its built-in defaults, and those defaults are handed back as fallbacks for many of the
 * keys. Relative paths are resolved against the settings file. The level lengths read for a code
 * kind are the same kind of list the picture class sums up.
 */
#include "host/data/env.h"

#include "host/data/settingsfile.h"
#include "host/data/sqldialect.h"

#include <QCoreApplication>

#include <limits>

TDBPicture::TDBPicture(QVector<int> levelLengths) : m_levels(std::move(levelLengths)) {}

int TDBPicture::GetTtNiveis() const {
    return static_cast<int>(m_levels.size());
}

// Compares the code's length with a running sum of level lengths; the characters themselves are
// not looked at. With lengths 2 and 3 the sums are 2 and 5, so a code of 2 characters gives "1",
// one of 3 gives "2" and one of 6 falls through to "2".
QString TDBPicture::Nivel(const QString& code) const {
    const qsizetype length = code.size();
    if (length == 0 || m_levels.isEmpty()) {
        return QStringLiteral("0");
    }
    int accumulated = 0;
    for (int level = 0; level < m_levels.size(); ++level) {
        accumulated += m_levels[level];
        if (length <= accumulated) {
            return QString::number(level + 1);
        }
    }
    return QString::number(m_levels.size());
}

int TDBPicture::TamAcNivel(const QString& levelText) const {
    bool ok = false;
    const int level = levelText.trimmed().toInt(&ok);
    if (!ok || level <= 0) {
        return 0;
    }
    // With lengths 2 and 3, "1" gives 2 and "2" gives 5; "9" also gives 5, because the loop ends
    // with the list.
    int accumulated = 0;
    for (int i = 0; i < level && i < m_levels.size(); ++i) {
        accumulated += m_levels[i];
    }
    return accumulated;
}

HostEnvironment HostEnvironment::fromFile(const QString& path) {
    const SettingsFile file = SettingsFile::read(path);
    HostEnvironment env;
    env.configFile = file.path();

    const SettingsSection environment = file.section(
        QStringLiteral("Environment"), {"WebURL", "WebPort", "FiliProc", "ModuFili", "Operador"});
    const QString port = QCoreApplication::translate("host", "um número de porta de 1 a 65535");
    env.webUrl = environment.text("WebURL", env.webUrl);
    env.webPort = environment.number("WebPort", env.webPort, 1, 65535, port);
    env.filiProc = environment.text("FiliProc");
    env.moduFili = environment.flag("ModuFili", false);
    env.operador = environment.text("Operador");

    const SettingsSection link = file.section(
        QStringLiteral("Link"), {"ConnectTimeoutMs", "CallTimeoutMs", "Tls", "CaFile"});
    // 0, like an empty value, keeps the default.
    const QString milliseconds = QCoreApplication::translate(
        "host", "um número inteiro de milissegundos (0 ou vazio: o padrão)");
    const auto timeout = [&link, &milliseconds](const char* key, int fallback) {
        // Zero is within the accepted range so that it can stand for the default: 0 gives the
        // fallback, 250 gives 250.
        const int ms = link.number(key, 0, 0, std::numeric_limits<int>::max(), milliseconds);
        return ms > 0 ? ms : fallback;
    };
    env.connectTimeoutMs = timeout("ConnectTimeoutMs", env.connectTimeoutMs);
    env.callTimeoutMs = timeout("CallTimeoutMs", env.callTimeoutMs);
    env.linkTls = link.flag("Tls", false);
    env.linkCaFile = file.besideFile(link.text("CaFile"));

    // Sections are numbered from 0 without gaps, since a picture's place in the list is its code
    // kind. Reading ends at the first missing number: with CodePicture0 and CodePicture2 alone,
    // just kind 0 is loaded.
    for (int kind = 0;; ++kind) {
        const QString name = QStringLiteral("CodePicture%1").arg(kind);
        if (!file.hasSection(name)) {
            break;
        }
        const SettingsSection picture = file.section(name, {"EditMask", "Levels"});
        env.pictures.append({picture.text("EditMask"), picture.lengths("Levels")});
    }

    const SettingsSection database =
        file.section(QStringLiteral("Database"), {"Driver", "Name", "Host", "Port", "User",
                                                  "PasswordVariable", "Dialect", "ConnectOptions"});
    DatabaseSettings& db = env.database;
    db.driver = database.text("Driver", db.driver).trimmed();
    db.name = database.text("Name");
    db.host = database.text("Host").trimmed();
    // 0, like an empty value, is the driver's default port (a file database has none).
    db.port =
        database.number("Port", 0, 0, 65535,
                        QCoreApplication::translate(
                            "host", "um número de porta de 1 a 65535 (0 ou vazio: o padrão)"));
    db.user = database.text("User");
    db.passwordVariable = database.text("PasswordVariable", db.passwordVariable).trimmed();
    db.dialect = database.text("Dialect").trimmed();
    // An empty dialect is valid and leaves the choice to the driver, so only a non-empty name is
    // checked.
    if (!db.dialect.isEmpty() && !dialectByName(db.dialect)) {
        database.refuse("Dialect", QStringLiteral("SQL, SQL_ORACLE, SQL_MSSQL ou SQL_IB"));
    }
    db.connectOptions = database.text("ConnectOptions");
    // A file database named relative to the settings file lies beside it.
    if (db.host.isEmpty() && db.name != QStringLiteral(":memory:")) {
        // With a host set, the name belongs to a server and is no path; ":memory:" would become an
        // ordinary file name if a directory were put before it.
        db.name = file.besideFile(db.name);
    }

    env.reportDirectory =
        file.besideFile(file.section(QStringLiteral("Reports"), {"Directory"}).text("Directory"));
    return env;
}

// The first non-empty path decides. A failure to read it reaches the caller instead of moving on
// to the next source.
HostEnvironment HostEnvironment::fromDefaultSources(const QString& hostGivenPath) {
    if (!hostGivenPath.isEmpty()) {
        return fromFile(hostGivenPath);
    }
    const QString fromVariable = qEnvironmentVariable("PLA90100_CONFIG");
    if (!fromVariable.isEmpty()) {
        return fromFile(fromVariable);
    }
    return HostEnvironment{};
}
