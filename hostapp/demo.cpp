/*
 * Sets up a demonstration in one folder: a SQLite file built once and kept, an application server
 * run as a child process over it, and an INI file that names both. DemoSession works in that order
 * because the settings need the port that startServer reads from the server's output. The server's
 * process id is also kept in a global, so that a signal handler can end the server when SIGTERM or
 * SIGINT stops the program before the destructor runs. Steps that fail throw.
 */
#include "demo.h"

#include "sql/dbsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

namespace demo {

namespace {

QString demoFolder() {
    QString folder = qEnvironmentVariable("PLA90100_DEMO_DIR");
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/pla90100/demo");
    }
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error(("cannot create the demo folder " + folder).toStdString());
    }
    return QDir(folder).absolutePath();
}

// The demo's server, for the signal handler: ended with its parent on SIGTERM and SIGINT.
volatile pid_t demoServerPid = 0;
// The handlers in place before the session took over, put back by its destructor.
struct sigaction previousTerm {};
struct sigaction previousInt {};

// Calls only functions allowed in a signal handler. Restoring the default action and raising the
// signal again makes the process die of that signal, so its parent sees the true cause. The check
// on the id matters because kill with 0 would signal the whole process group.
void endServerAndDie(int signal) {
    if (demoServerPid > 0) {
        ::kill(demoServerPid, SIGTERM);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void writeSettings(const QString& file, int serverPort, const DatabaseEntry& database) {
    QSettings ini(file, QSettings::IniFormat);
    // Keys from an earlier run would otherwise survive, such as a Host that the new database entry
    // does not have.
    ini.clear();
    ini.beginGroup(QStringLiteral("Environment"));
    ini.setValue(QStringLiteral("WebURL"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("WebPort"), serverPort);
    ini.setValue(QStringLiteral("FiliProc"), QStringLiteral("0001"));
    ini.setValue(QStringLiteral("ModuFili"), false);
    ini.setValue(QStringLiteral("Operador"), QStringLiteral("DEMO"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("CodePicture0"));
    ini.setValue(QStringLiteral("EditMask"), QStringLiteral("9999999;0; "));
    // The levels add up to the seven nines of the mask: 2+2+3 here, a single 7 in the next group.
    ini.setValue(QStringLiteral("Levels"), QStringLiteral("2,2,3"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("CodePicture1"));
    ini.setValue(QStringLiteral("EditMask"), QStringLiteral("9999999;0; "));
    ini.setValue(QStringLiteral("Levels"), QStringLiteral("7"));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Database"));
    ini.setValue(QStringLiteral("Driver"), database.driver);
    ini.setValue(QStringLiteral("Name"), database.name);
    // A SQLite entry leaves the host empty, so its group holds just the driver and the file name.
    if (!database.host.isEmpty()) {
        ini.setValue(QStringLiteral("Host"), database.host);
        ini.setValue(QStringLiteral("Port"), database.port);
        ini.setValue(QStringLiteral("User"), database.user);
    }
    if (!database.passwordVariable.isEmpty()) {
        ini.setValue(QStringLiteral("PasswordVariable"), database.passwordVariable);
    }
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Reports"));
    ini.setValue(QStringLiteral("Directory"), sql::dataDirectory() + QStringLiteral("/reports"));
    ini.endGroup();
    // Writes the file now, so that status() can still report a failure; left to the destructor, an
    // error would go unseen.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        throw std::runtime_error(("cannot write the demo settings " + file).toStdString());
    }
}

void createDemoDatabase(const QString& file) {
    // Connection names are global to the process, and adding one under a name in use replaces the
    // older connection; a fresh UUID avoids that.
    const QString connection = QStringLiteral("demo-setup-") + QUuid::createUuid().toString();
    const QString partial = file + QStringLiteral(".partial");
    // What an interrupted run left behind would otherwise be opened and filled a second time.
    QFile::remove(partial);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(partial);
        if (!db.open()) {
            throw std::runtime_error(("cannot create the demo database " + file).toStdString());
        }
        try {
            sql::apply(db, QString(), true);
            // Readers (the screen's lookups) and the server's writes may overlap.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        } catch (...) {
            db.close();
            QSqlDatabase::removeDatabase(connection);
            QFile::remove(partial);
            throw;
        }
        // Closing the last connection folds the write-ahead log into the main file, so the rename
        // below moves a database that is complete in a single file.
        db.close();
    }
    // Done after the block so that `db` is gone: Qt warns when a connection is removed while a
    // QSqlDatabase still refers to it.
    QSqlDatabase::removeDatabase(connection);
    // Only a complete database takes the demo's name.
    if (!QFile::rename(partial, file)) {
        // QFile::rename does not replace an existing file, so a database that took the name in the
        // meantime is kept and this call throws.
        QFile::remove(partial);
        throw std::runtime_error(("cannot create the demo database " + file).toStdString());
    }
}

int startServer(QProcess& process, const QString& database, const QString& logFile) {
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pla90100-server"));
    if (!QFileInfo(program).isExecutable()) {
        throw std::runtime_error(
            ("the application server was not found at " + program).toStdString());
    }
    process.setProgram(program);
    process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--database"), database, QStringLiteral("--create")});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The log goes to a file and not to a pipe, since nobody here reads a pipe for it and a full
    // one would block the server.
    process.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
    // The server ends with this process, even when it is killed outright.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec, so it keeps to plain system calls and gets the
    // parent's id from outside. The death signal is tied to the thread that forked: call this from
    // a thread that lives as long as the server should.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(1);  // the parent ended before the line above
        }
    });
    process.start();
    if (!process.waitForStarted(10000)) {
        throw std::runtime_error(
            ("the application server did not start: " + process.errorString()).toStdString());
    }
    static const QRegularExpression listening(QStringLiteral("listening on [^\\s:]+:(\\d+)"));
    QByteArray output;
    // Each wait lasts up to 10 seconds; silence or the server's exit ends the loop and leads to
    // the kill below.
    while (process.waitForReadyRead(10000)) {
        output += process.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    // The caller gets the exception without a server still running behind it.
    process.kill();
    process.waitForFinished(2000);
    throw std::runtime_error("the application server did not report its address");
}

DemoSession::DemoSession() : m_folder(demoFolder()) {
    m_configFile = m_folder + QStringLiteral("/pla90100-demo.ini");
    m_databaseFile = m_folder + QStringLiteral("/pla90100-demo.sqlite");
    // An existing database is used as it is, so what earlier runs stored in it is still there.
    if (!QFileInfo::exists(m_databaseFile)) {
        createDemoDatabase(m_databaseFile);
    }
    m_server = std::make_unique<QProcess>();
    m_port = startServer(*m_server, QStringLiteral("sqlite:") + m_databaseFile);
    writeSettings(m_configFile, m_port, {QStringLiteral("QSQLITE"), m_databaseFile});
    // Set before the handlers go in, so that a signal arriving right after finds the id ready.
    demoServerPid = static_cast<pid_t>(m_server->processId());
    struct sigaction action {};
    action.sa_handler = endServerAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGINT, &action, &previousInt);
}

// The old handlers return first and the id is cleared next; once the server has ended, its id may
// belong to another process, which a late signal must not hit.
DemoSession::~DemoSession() {
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
    demoServerPid = 0;
    if (m_server && m_server->state() != QProcess::NotRunning) {
        // The server has five seconds to end by itself before it is killed.
        m_server->terminate();  // SIGTERM: the server finishes what is in flight
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
}

}  // namespace demo
