#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace demo {

// The embedded default: a folder with the demo settings and the one demo database (SQLite), and
// the application server started over it on a free loopback port for as long as this object lives.
class DemoSession {
public:
    // Prepares the folder ($PLA90100_DEMO_DIR, else the user's application data folder), creates
    // the demo database when missing, starts the server and writes the settings. Throws
    // std::runtime_error with a clear message when any step fails.
    DemoSession();
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    const QString& configFile() const { return m_configFile; }
    const QString& databaseFile() const { return m_databaseFile; }
    int serverPort() const { return m_port; }

private:
    QString m_folder;
    QString m_configFile;
    QString m_databaseFile;
    int m_port = 0;
    std::unique_ptr<QProcess> m_server;
};

// Creates the demo database with every table and demo row of db/ (SQLite).
void createDemoDatabase(const QString& file);

// Starts pla90100-server (found next to this program) on 127.0.0.1 with a free port over
// `database` (its --database argument: "sqlite:FILE" or a postgresql:// address); returns the port
// once it listens. The server's log goes to `logFile` (discarded when empty).
int startServer(QProcess& process, const QString& database, const QString& logFile = {});

// The general database the settings name.
struct DatabaseEntry {
    QString driver = QStringLiteral("QSQLITE");
    QString name;
    QString host;
    int port = 0;
    QString user;
    QString passwordVariable;  // empty: the settings' default
};

// Writes settings with the demo's environment and code pictures (docs/demo-data.md), the server
// at 127.0.0.1:serverPort and the given database.
void writeSettings(const QString& file, int serverPort, const DatabaseEntry& database);

}  // namespace demo
