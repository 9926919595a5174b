/*
 * Runs the server binary as a child process and talks to it over loopback TCP. start() reads the
 * child's stdout until it announces its port, which a test then passes to RawClient::connectTo().
 * Stderr is gathered separately and kept for the life of the object. Waits have time limits, so a
 * silent server makes a call report failure instead of hanging the test.
 */
#include "support/serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace servertest {

namespace {
// Applies to each wait, not to a whole call: start() may spend it once on the launch and again on
// the port line.
constexpr int kWaitMs = 20000;
}

ServerProcess::~ServerProcess() {
    // Ends and reaps a child that the test did not stop, so that QProcess is not destroyed while
    // it still runs.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

bool ServerProcess::start(const QStringList& arguments, const QProcessEnvironment& environment) {
    QStringList args = arguments;
    // Compares whole arguments, so the option must be given as its own item with the address
    // following it.
    if (!args.contains(QStringLiteral("--listen"))) {
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    }
    m_process.setProcessEnvironment(environment);
    const auto limit = static_cast<rlim_t>(m_fileLimit);
    const bool closedErrors = m_closedErrors;
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed; it
    // therefore uses values copied beforehand and bare system calls.
    m_process.setChildProcessModifier([limit, closedErrors] {
        if (limit > 0) {
            // Soft and hard limit are equal, so an unprivileged server cannot raise its own limit
            // again.
            const rlimit value{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &value);
        }
        int ends[2];
        // Closing the read end first leaves the pipe without a reader, so writes to stderr fail.
        // It also replaces the pipe QProcess set up, so errors() gets nothing from the server in
        // this mode.
        if (closedErrors && ::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDERR_FILENO);
            ::close(ends[1]);
        }
    });
    m_process.start(QStringLiteral(PLA90100_SERVER_BINARY), args);
    if (!m_process.waitForStarted(kWaitMs)) {
        return false;
    }
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        // Gives up only when no full line is buffered, the wait brought nothing and the process is
        // gone; a slow but living server gets the whole deadline.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(200) &&
            m_process.state() == QProcess::NotRunning) {
            break;
        }
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_output += line + QLatin1Char('\n');
            if (line.startsWith(QStringLiteral("listening on "))) {
                m_port = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
                return m_port != 0;
            }
        }
    }
    return false;
}

double ServerProcess::cpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // utime and stime are fields 14 and 15, counted after the parenthesised command name.
    const QList<QByteArray> fields = stat.readAll().split(')').constLast().trimmed().split(' ');
    // The list begins at field 3, so field 14 is index 11 and field 15 is index 12, which takes at
    // least 13 entries. Splitting at the last parenthesis keeps spaces in the command name from
    // shifting them.
    if (fields.size() < 13) {
        return -1;
    }
    // Clock ticks over ticks per second: 150 + 50 ticks at 100 per second make 2.0.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

QString ServerProcess::errors() {
    // Reading drains the QProcess buffer, so the text is added to what came before and callers see
    // everything so far.
    m_errors += QString::fromUtf8(m_process.readAllStandardError());
    return m_errors;
}

bool ServerProcess::waitForErrors(const QString& text, int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    // waitForReadyRead() watches only the current read channel. It is set back to stdout before
    // returning, because start() reads its lines from there.
    m_process.setReadChannel(QProcess::StandardError);
    bool seen = errors().contains(text);
    while (!seen && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        seen = errors().contains(text);
    }
    m_process.setReadChannel(QProcess::StandardOutput);
    return seen;
}

int ServerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(kWaitMs)) {
        // The process may still be running here; the destructor then kills it.
        return -1;
    }
    errors();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool RawClient::connectTo(quint16 port) {
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return m_socket.waitForConnected(kWaitMs);
}

void RawClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.waitForBytesWritten(kWaitMs);
}

void RawClient::sendAll(const QByteArray& bytes) {
    m_socket.write(bytes);
    const QDeadlineTimer deadline(kWaitMs);
    // One wait may return after only part of the data is written, so this repeats until the buffer
    // is empty, a wait fails or the shared deadline passes.
    while (m_socket.bytesToWrite() > 0 && !deadline.hasExpired() &&
           m_socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
    }
}

std::optional<QByteArray> RawClient::readLine(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    // A line that arrived together with an earlier one is served from the buffer without touching
    // the socket.
    while (!m_buffer.contains('\n')) {
        if (m_socket.bytesAvailable() > 0) {
            m_buffer += m_socket.readAll();
            continue;
        }
        if (deadline.hasExpired()) {
            return std::nullopt;
        }
        if (!m_socket.waitForReadyRead(200) &&
            m_socket.state() != QAbstractSocket::ConnectedState) {
            // Picks up bytes that came just before the close, so a complete last line is still
            // delivered; an unfinished one counts as no answer.
            m_buffer += m_socket.readAll();
            if (!m_buffer.contains('\n')) {
                return std::nullopt;
            }
        }
    }
    const qsizetype end = m_buffer.indexOf('\n');
    QByteArray line = m_buffer.left(end);
    // With "a\nb\n" buffered, this call returns "a" and leaves "b\n" for the next.
    m_buffer.remove(0, end + 1);
    return line;
}

std::optional<protocol::Answer> RawClient::call(const QString& method, const QStringList& params,
                                                const QString& secret) {
    protocol::Request request;
    request.id = nextId++;
    request.method = method.contains(QLatin1Char('.')) ? method : kModule + method;
    request.params = params;
    request.secret = secret;
    send(protocol::encodeRequest(request));
    // Takes the next line as the answer without comparing ids, so replies to earlier send() calls
    // must be read first.
    const auto line = readLine();
    if (!line) {
        return std::nullopt;
    }
    QString why;
    auto answer = protocol::decodeAnswer(*line, &why);
    if (answer && answer->packet) {
        // The tests look at packets as JSON, as a foreign client would.
        answer->value = protocol::toJson(*std::exchange(answer->packet, std::nullopt));
    }
    return answer;
}

bool RawClient::closedByServer() {
    const QDeadlineTimer deadline(kWaitMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Incoming bytes are discarded while waiting, so read any answers you need before calling
        // this.
        m_socket.waitForReadyRead(200);
        m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

}  // namespace servertest
