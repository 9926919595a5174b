#pragma once

// What the benchmarks of the server and of the link share: the real server started on a loopback
// port, the SQLite file it serves, a blocking line client and a raw echo to measure it against.
#include <QByteArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <string>

namespace bench {

// Opens `file` as the SQLite connection `connection` with the module's tables; throws on failure.
QSqlDatabase openDatabase(const QString& file, const QString& connection);

// Starts the real pla90100-server with `arguments` on 127.0.0.1 and a port the system picks, its
// log discarded (one line per request). Returns the port, 0 when it did not start.
quint16 startServer(QProcess& server, const QStringList& arguments);

// CPU seconds (user and system) process `pid` has used so far; 0 when it cannot be read.
double cpuSeconds(qint64 pid);

// A size in process `pid`'s /proc status, in KiB: `field` is the line's name with its colon
// ("VmRSS:" resident now, "VmHWM:" resident at the highest). -1 when it cannot be read.
long statusKiB(qint64 pid, const char* field);

// A blocking loopback connection with TCP_NODELAY; throws when it cannot connect.
int connectTo(quint16 port);

// Blocking line client, the same for the echo and the server: sends a line, reads up to its "\n".
class LineClient {
public:
    explicit LineClient(quint16 port);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    const std::string& roundTrip(const QByteArray& line);

private:
    int fd_;
    std::string answer_;
};

// The floor for a round trip: echoes every byte back, blocking sockets with TCP_NODELAY, one
// thread per connection. Returns its port.
quint16 startEcho();

// What the echo's connections have used, counted as each one closes.
struct EchoUse {
    double cpuSeconds = 0;  // user and system, of the threads that served them
    int closed = 0;
};
EchoUse echoUsed();

}  // namespace bench
