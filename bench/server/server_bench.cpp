// Application-server costs against their baselines, measured in the same run:
//   a trivial call's round trip vs a raw loopback TCP echo of a line of the same size;
//   getFilial of a 10,000-branch group vs the bare query on the same SQLite file.
#include "protocol/jsonrpc.h"
#include "sql/dbsetup.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

const QString kConnection = QStringLiteral("bench");
const QString kGroup = QStringLiteral("0000000001");
quint16 serverPort = 0;
quint16 echoPort = 0;

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Blocking line client, the same for the echo and the server.
class LineClient {
public:
    explicit LineClient(quint16 port) : fd_(connectTo(port)) {}
    ~LineClient() { ::close(fd_); }

    const std::string& roundTrip(const QByteArray& line) {
        for (qsizetype sent = 0; sent < line.size();) {
            const ssize_t n = ::send(fd_, line.constData() + sent, line.size() - sent, 0);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            sent += n;
        }
        answer_.clear();
        char chunk[65536];
        while (answer_.empty() || answer_.back() != '\n') {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                throw std::runtime_error("connection closed");
            }
            answer_.append(chunk, static_cast<size_t>(n));
        }
        return answer_;
    }

private:
    int fd_;
    std::string answer_;
};

// Echoes every byte back, one connection at a time.
void runEcho(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char chunk[65536];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
            ::send(fd, chunk, static_cast<size_t>(n), 0);
        }
        ::close(fd);
    }
}

quint16 startEcho() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot start the echo");
    }
    std::thread(runEcho, listener).detach();
    return ntohs(address.sin_port);
}

QByteArray request(const QString& method, const QStringList& params) {
    return protocol::encodeRequest(
        {1, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.") + method, params, {}});
}

void fillDatabase(const QString& file) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(file);
    if (!db.open()) {
        throw std::runtime_error(db.lastError().text().toStdString());
    }
    sql::apply(db, QStringLiteral("10-"), false);
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO GRUPFILI VALUES (?, ?)"));
    query.addBindValue(kGroup);
    query.addBindValue(QStringLiteral("Rede nacional"));
    query.exec();
    QSqlQuery branch(db);
    branch.prepare(QStringLiteral("INSERT INTO FILIAL VALUES (?, ?)"));
    QSqlQuery member(db);
    member.prepare(QStringLiteral("INSERT INTO GRUPFILIFILIAL VALUES (?, ?)"));
    for (int i = 0; i < 10000; ++i) {
        const QString code = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        branch.addBindValue(code);
        branch.addBindValue(QStringLiteral("Filial número %1 da rede").arg(i));
        member.addBindValue(kGroup);
        member.addBindValue(code);
        if (!branch.exec() || !member.exec()) {
            throw std::runtime_error("cannot add the branches");
        }
    }
    db.commit();
}

void BM_EchoRoundTrip(benchmark::State& state) {
    LineClient client(echoPort);
    // As long as the trivial call's request.
    const QByteArray line = request(QStringLiteral("ProDelLista"), {QString()});
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.roundTrip(line).size());
    }
}
BENCHMARK(BM_EchoRoundTrip);

void BM_TrivialCall(benchmark::State& state) {
    LineClient client(serverPort);
    const QByteArray line = request(QStringLiteral("ProDelLista"), {QString()});
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.roundTrip(line).size());
    }
}
BENCHMARK(BM_TrivialCall);

void BM_BareQuery10000Branches(benchmark::State& state) {
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    for (auto _ : state) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(
            QStringLiteral("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F "
                           "JOIN GRUPFILIFILIAL G ON G.CDFILIAL = F.CDFILIAL "
                           "WHERE G.CDGRUPFILI = ? ORDER BY F.CDFILIAL"));
        query.addBindValue(kGroup);
        query.exec();
        QList<QStringList> rows;
        while (query.next()) {
            rows.append({query.value(0).toString(), query.value(1).toString()});
        }
        if (rows.size() != 10000) {
            state.SkipWithError("the query found the wrong number of branches");
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_BareQuery10000Branches)->Unit(benchmark::kMillisecond);

void BM_GetFilial10000Branches(benchmark::State& state) {
    LineClient client(serverPort);
    const QByteArray line = request(QStringLiteral("getFilial"), {kGroup});
    for (auto _ : state) {
        const std::string& answer = client.roundTrip(line);
        if (answer.find("\"9999\"") == std::string::npos) {
            state.SkipWithError("the answer lacks the last branch");
        }
        state.counters["answer_bytes"] = static_cast<double>(answer.size());
    }
}
BENCHMARK(BM_GetFilial10000Branches)->Unit(benchmark::kMillisecond);

// Prints each server figure against its baseline once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            times_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("BM_TrivialCall", "BM_EchoRoundTrip");
        ratio("BM_GetFilial10000Branches", "BM_BareQuery10000Branches");
    }

private:
    void ratio(const std::string& measured, const std::string& baseline) {
        if (times_.count(measured) && times_.count(baseline) && times_[baseline] > 0) {
            std::printf("%s / %s = %.1f\n", measured.c_str(), baseline.c_str(),
                        times_[measured] / times_[baseline]);
        }
    }
    std::map<std::string, double> times_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sqlite"));
    fillDatabase(file);
    echoPort = startEcho();

    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());  // one log line per request
    server.start(QStringLiteral(PLA90100_SERVER_BINARY),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--database"), QStringLiteral("sqlite:") + file});
    while (server.waitForReadyRead(20000)) {
        const QString line = QString::fromUtf8(server.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("listening on "))) {
            serverPort = static_cast<quint16>(line.section(QLatin1Char(':'), -1).toUInt());
            break;
        }
    }
    if (serverPort == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    server.terminate();
    server.waitForFinished(20000);
    QSqlDatabase::database(kConnection).close();
    QSqlDatabase::removeDatabase(kConnection);
    return 0;
}
