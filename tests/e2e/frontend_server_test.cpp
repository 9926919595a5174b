// The server a front end starts for the demo lives only as long as the front end: it ends when the
// front end is killed outright and when the front end is asked to stop.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

// Runs the front end programs in demo mode, finds the server each one starts, signals the front
// end and checks that the server goes too. Everything about the processes is read from /proc, so
// the code needs Linux: stateOf parses one entry, while running and childRunning judge by its
// result. waitUntil polls such checks against a time limit. The server is a grandchild of the
// test, so its pid has to be found while the front end still lives and is its parent.
struct ProcessState {
    pid_t parent = 0;
    char state = '?';
};

// The parent and state of `pid` from /proc; nothing once it is gone.
std::optional<ProcessState> stateOf(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // For "812 (my (x) app) S 790 1" the last parenthesis is the one after "app"; two characters
    // on starts "S 790 1", so field 0 is the state and field 1 the parent.
    const QByteArray text = file.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // A process that ends between the open and the read can leave the text empty, which splits
    // into one empty field.
    if (fields.size() < 2 || fields[0].isEmpty()) {
        return std::nullopt;
    }
    return ProcessState{static_cast<pid_t>(fields[1].toInt()), fields[0][0]};
}

bool running(pid_t pid) {
    const auto state = stateOf(pid);
    // A zombie has already exited and merely waits to be reaped, so it counts as ended.
    return state && state->state != 'Z' && state->state != 'X';
}

// The child of `parent` running `program`, 0 when there is none.
pid_t childRunning(pid_t parent, const QString& program) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const auto pid = static_cast<pid_t>(entry.toInt(&number));
        if (!number) {
            continue;
        }
        const auto state = stateOf(pid);
        // Until the new child has executed the server program its exe link still names the front
        // end, so it is not matched too early.
        if (state && state->parent == parent && state->state != 'Z' &&
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program) {
            return pid;
        }
    }
    return 0;
}

bool waitUntil(const std::function<bool()>& ready, int ms) {
    return QTest::qWaitFor(ready, ms);
}

// A pipe already full, for a child's stderr: its first write blocks until the pipe is read, so a
// batch that writes a line before it ends (its summary with --progress) is still running, its
// server with it, when the test signals it.
class FullPipe {
public:
    FullPipe() {
        if (::pipe2(m_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        ::fcntl(m_ends[1], F_SETPIPE_SZ, 4096);  // the smallest: less to fill
        const QByteArray filler(4096, 'x');
        while (::write(m_ends[1], filler.constData(), static_cast<size_t>(filler.size())) > 0) {
        }
        m_full = errno == EAGAIN;
        // The child's writes block instead of failing.
        ::fcntl(m_ends[1], F_SETFL, ::fcntl(m_ends[1], F_GETFL) & ~O_NONBLOCK);
    }
    ~FullPipe() {
        for (const int end : m_ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    bool full() const { return m_full; }
    // Makes the pipe the stderr of a process about to exec.
    void becomeStderr() const { ::dup2(m_ends[1], STDERR_FILENO); }

private:
    int m_ends[2] = {-1, -1};
    bool m_full = false;
};

TEST(FrontEndServer, EndsWithTheFrontEnd) {
    const QString bin = QCoreApplication::applicationDirPath();
    const QString serverProgram =
        QFileInfo(bin + QStringLiteral("/pla90100-server")).canonicalFilePath();
    struct Case {
        const char* name;
        const char* program;
        int signal;
    };
    const Case cases[] = {
        {"host killed", "pla90100-host", SIGKILL},
        {"host asked to stop", "pla90100-host", SIGTERM},
        {"host interrupted", "pla90100-host", SIGINT},
        {"batch killed", "pla90100-report", SIGKILL},
        {"batch asked to stop", "pla90100-report", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLA90100_DEMO_DIR"), dir.filePath(QStringLiteral("demo")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const bool batch = QByteArray(c.program) == "pla90100-report";
        QStringList args{QStringLiteral("--demo")};
        QProcess frontEnd;
        FullPipe stderrPipe;
        if (batch) {
            // The batch runs until its report is saved; it cannot end while its stderr is full,
            // and with --progress it writes there before it ends its server.
            args << QStringLiteral("--from") << QStringLiteral("0101001") << QStringLiteral("--to")
                 << QStringLiteral("0201001") << QStringLiteral("--output")
                 << dir.filePath(QStringLiteral("report.csv")) << QStringLiteral("--progress");
            ASSERT_TRUE(stderrPipe.full());
            frontEnd.setChildProcessModifier([&stderrPipe] { stderrPipe.becomeStderr(); });
        }
        frontEnd.setProcessEnvironment(env);
        frontEnd.start(bin + QLatin1Char('/') + QLatin1String(c.program), args);
        ASSERT_TRUE(frontEnd.waitForStarted(10000));
        const auto frontPid = static_cast<pid_t>(frontEnd.processId());
        // The settings name the server's port once it listens.
        const QString settings = dir.filePath(QStringLiteral("demo/pla90100-demo.ini"));
        ASSERT_TRUE(waitUntil(
            [&] {
                return QSettings(settings, QSettings::IniFormat)
                           .value(QStringLiteral("Environment/WebPort"))
                           .toInt() > 0;
            },
            30000));
        const pid_t serverPid = childRunning(frontPid, serverProgram);
        ASSERT_NE(serverPid, 0);
        ASSERT_TRUE(running(frontPid)) << "the front end ended before it was signalled";
        ASSERT_EQ(::kill(frontPid, c.signal), 0);
        ASSERT_TRUE(frontEnd.waitForFinished(20000));
        EXPECT_EQ(frontEnd.exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(waitUntil([&] { return !running(serverPid); }, 20000))
            << "the server outlived its front end";
        if (running(serverPid)) {
            ::kill(serverPid, SIGKILL);
        }
    }
}

}  // namespace
