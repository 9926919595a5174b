#pragma once

// The databases the end-to-end tests run on: one database with every table and demo row, the
// application server started over it, and a settings file that names both.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace demo {
class DemoSession;
}
namespace testsupport {
struct TestEngine;
struct EngineDatabase;
}  // namespace testsupport

namespace e2e {

class Site {
public:
    // The embedded demo (SQLite) in a folder of its own.
    static std::unique_ptr<Site> demo();
    // A fresh database on the engine's test server with every script of its db/ folder and
    // db/demo, and a server over it. Throws std::runtime_error naming the step that failed; skips
    // (or fails) the calling test as testsupport::makeDatabase does, returning nothing.
    static std::unique_ptr<Site> onServer(const testsupport::TestEngine& engine);

    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    const QString& configFile() const { return m_configFile; }
    // Rows of a query run directly on the site's database, each as its values joined by "|".
    QStringList rows(const QString& sql) const;

private:
    Site();

    QTemporaryDir m_dir;
    QString m_configFile;
    QString m_connection;  // the direct connection of the checks (the demo)
    std::unique_ptr<testsupport::EngineDatabase> m_database;  // on a database server
    std::unique_ptr<demo::DemoSession> m_demo;
    std::unique_ptr<QProcess> m_server;
};

}  // namespace e2e
