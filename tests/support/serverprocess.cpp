#include "support/serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace servertest {

namespace {
constexpr int kWaitMs = 20000;
}

ServerProcess::~ServerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
}

bool ServerProcess::start(const QStringList& arguments, const QProcessEnvironment& environment) {
    QStringList args = arguments;
    if (!args.contains(QStringLiteral("--listen"))) {
        args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    }
    process_.setProcessEnvironment(environment);
    const auto limit = static_cast<rlim_t>(fileLimit_);
    const bool closedErrors = closedErrors_;
    process_.setChildProcessModifier([limit, closedErrors] {
        if (limit > 0) {
            const rlimit value{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &value);
        }
        int ends[2];
        if (closedErrors && ::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDERR_FILENO);
            ::close(ends[1]);
        }
    });
    process_.start(QStringLiteral(PLA90100_SERVER_BINARY), args);
    if (!process_.waitForStarted(kWaitMs)) {
        return false;
    }
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(200) &&
            process_.state() == QProcess::NotRunning) {
            break;
        }
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            output_ += line + QLatin1Char('\n');
            if (line.startsWith(QStringLiteral("listening on "))) {
                port_ = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
                return port_ != 0;
            }
        }
    }
    return false;
}

double ServerProcess::cpuSeconds() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // utime and stime are fields 14 and 15, counted after the parenthesised command name.
    const QList<QByteArray> fields = stat.readAll().split(')').constLast().trimmed().split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

QString ServerProcess::errors() {
    errors_ += QString::fromUtf8(process_.readAllStandardError());
    return errors_;
}

bool ServerProcess::waitForErrors(const QString& text, int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    process_.setReadChannel(QProcess::StandardError);
    bool seen = errors().contains(text);
    while (!seen && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(100);
        seen = errors().contains(text);
    }
    process_.setReadChannel(QProcess::StandardOutput);
    return seen;
}

int ServerProcess::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    process_.terminate();
    if (!process_.waitForFinished(kWaitMs)) {
        return -1;
    }
    errors();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool RawClient::connectTo(quint16 port) {
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket_.waitForConnected(kWaitMs);
}

void RawClient::send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.waitForBytesWritten(kWaitMs);
}

void RawClient::sendAll(const QByteArray& bytes) {
    socket_.write(bytes);
    const QDeadlineTimer deadline(kWaitMs);
    while (socket_.bytesToWrite() > 0 && !deadline.hasExpired() &&
           socket_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
    }
}

std::optional<QByteArray> RawClient::readLine(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    while (!buffer_.contains('\n')) {
        if (socket_.bytesAvailable() > 0) {
            buffer_ += socket_.readAll();
            continue;
        }
        if (deadline.hasExpired()) {
            return std::nullopt;
        }
        if (!socket_.waitForReadyRead(200) && socket_.state() != QAbstractSocket::ConnectedState) {
            buffer_ += socket_.readAll();
            if (!buffer_.contains('\n')) {
                return std::nullopt;
            }
        }
    }
    const qsizetype end = buffer_.indexOf('\n');
    QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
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
    while (socket_.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket_.waitForReadyRead(200);
        socket_.readAll();
    }
    return socket_.state() != QAbstractSocket::ConnectedState;
}

}  // namespace servertest
