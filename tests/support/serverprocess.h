#pragma once

#include "protocol/jsonrpc.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <optional>

namespace servertest {

inline const QString kModule = QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.");

// The real pla90100-server, started on a loopback port the system picks.
class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    // Starts with `arguments` (a "--listen" of 127.0.0.1:0 is added when none is given) and
    // waits for the "listening on" line. False when the process ended first.
    bool start(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // SIGTERM, then the exit code (-1 when it crashed or did not end).
    int stop();

    quint16 port() const { return m_port; }
    QString output() const { return m_output; }
    QString errors();
    // Waits until stderr holds `text` (bounded); false when it did not come or the process ended.
    bool waitForErrors(const QString& text, int waitMs = 20000);
    int exitCode() const { return m_process.exitCode(); }
    qint64 processId() const { return m_process.processId(); }
    // The most descriptors the process may hold (RLIMIT_NOFILE); before start(), 0 = inherited.
    void setFileLimit(int limit) { m_fileLimit = limit; }
    // Before start(): the process's stderr is a pipe nobody reads, closed at its other end.
    void setClosedErrors(bool closed) { m_closedErrors = closed; }
    // CPU seconds the process has used so far (user and system).
    double cpuSeconds() const;

private:
    QProcess m_process;
    QString m_output;
    QString m_errors;
    quint16 m_port = 0;
    int m_fileLimit = 0;
    bool m_closedErrors = false;
};

// A bare line client over QTcpSocket.
class RawClient {
public:
    bool connectTo(quint16 port);
    void send(const QByteArray& bytes);
    // Sends and waits until the system has taken every byte.
    void sendAll(const QByteArray& bytes);
    // The next answer line; nothing when the server closed the connection or took too long.
    std::optional<QByteArray> readLine(int waitMs = 20000);
    quint16 localPort() const { return m_socket.localPort(); }
    std::optional<protocol::Answer> call(const QString& method, const QStringList& params,
                                         const QString& secret = QString());
    // True when the server closed the connection (within a few seconds).
    bool closedByServer();

    qint64 nextId = 1;

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

}  // namespace servertest
