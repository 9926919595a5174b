// Application-server costs against their baselines, measured in the same run:
//   a trivial call's round trip vs a raw loopback TCP echo of a line of the same size;
//   getFilial of a 10,000-branch group vs the bare query on the same SQLite file.
#include "benchsupport.h"
#include "protocol/jsonrpc.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures a server process and an in-process echo through the same line client, so that both
// sides of a ratio carry the same client cost. main fills an SQLite file, starts the echo and then
// the server on that file, and leaves their ports and the server's process id in these globals.
// They must be set before a benchmark runs, because the benchmark functions read them directly.
// After the registered benchmarks come the latency, throughput and CPU comparison with the echo,
// then the list test on PostgreSQL, which starts a server of its own.
const QString kConnection = QStringLiteral("bench");
const QString kGroup = QStringLiteral("0000000001");
quint16 serverPort = 0;
quint16 echoPort = 0;
qint64 serverPid = 0;

// The id is the constant 1, so the same method and parameters give the same bytes. Callers can
// therefore build a line once outside the timed loop and send it repeatedly.
QByteArray request(const QString& method, const QStringList& params) {
    return protocol::encodeRequest(
        {1, QStringLiteral("Pla90100.rdmRelListPraEquiSubsAut.") + method, params, {}});
}

// Leaves the kConnection connection open, since BM_BareQuery10000Branches looks it up by name and
// main closes it at the end. The single transaction spares SQLite a commit for each of the 20,000
// inserts in the loop.
void fillDatabase(const QString& file) {
    QSqlDatabase db = bench::openDatabase(file, kConnection);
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
        // Padding to four digits gives "0000", "0042" and "9999", so text order equals numeric
        // order and ORDER BY on the code puts "9999" last. BM_GetFilial10000Branches searches for
        // that code; changing the count or the width means changing that check too.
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
    // Connected before the loop, so the cost of opening the connection stays out of the time per
    // round trip.
    bench::LineClient client(echoPort);
    // As long as the trivial call's request.
    const QByteArray line = request(QStringLiteral("ProDelLista"), {QString()});
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(client.roundTrip(line).size());
    }
}
BENCHMARK(BM_EchoRoundTrip);

void BM_TrivialCall(benchmark::State& state) {
    bench::LineClient client(serverPort);
    const QByteArray line = request(QStringLiteral("ProDelLista"), {QString()});
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(client.roundTrip(line).size());
    }
}
BENCHMARK(BM_TrivialCall);

// Runs the SQL in this process on the connection fillDatabase opened. Qt allows a connection to be
// used only from the thread that owns it, so this benchmark must not be registered with several
// threads.
void BM_BareQuery10000Branches(benchmark::State& state) {
    QSqlDatabase db = QSqlDatabase::database(kConnection);
    for ([[maybe_unused]] auto _ : state) {
        QSqlQuery query(db);
        // Rows are read once from first to last, so Qt need not cache them for moving backwards.
        // The prepare below is inside the loop, so its cost counts in every iteration.
        query.setForwardOnly(true);
        query.prepare(
            QStringLiteral("SELECT F.CDFILIAL, F.NMFILIAL FROM FILIAL F "
                           "JOIN GRUPFILIFILIAL G ON G.CDFILIAL = F.CDFILIAL "
                           "WHERE G.CDGRUPFILI = ? ORDER BY F.CDFILIAL"));
        query.addBindValue(kGroup);
        query.exec();
        // Copying the rows into string lists is part of the baseline: it stands for the least work
        // needed to hold the result in memory, not just to step through it.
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
    bench::LineClient client(serverPort);
    const QByteArray line = request(QStringLiteral("getFilial"), {kGroup});
    for ([[maybe_unused]] auto _ : state) {
        const std::string& answer = client.roundTrip(line);
        // Looks for the quoted code of the last branch, so an error answer or a list cut short is
        // reported as an error and not as a fast time. The search is inside the timed loop and its
        // scan counts in the figure.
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
            // The adjusted time is in the run's own unit, and the multiplier says how many of that
            // unit make a second: 12 ms becomes 12 / 1000 = 0.012. Runs shown in ns and in ms thus
            // become comparable. A later run with the same name replaces the earlier one.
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
        // A command-line filter may have left out either benchmark of the pair; then no ratio is
        // printed. Testing count first also keeps operator[] from adding empty entries to the map.
        if (times_.count(measured) && times_.count(baseline) && times_[baseline] > 0) {
            std::printf("%s / %s = %.1f\n", measured.c_str(), baseline.c_str(),
                        times_[measured] / times_[baseline]);
        }
    }
    std::map<std::string, double> times_;  // seconds per iteration
};

// One client's round trips, `count` of them; each time in microseconds.
std::vector<double> latencies(quint16 port, const QByteArray& line, int count) {
    bench::LineClient client(port);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        client.roundTrip(line);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return times;
}

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: for
// 60,000 samples, p = 0.5 gives 29999.5 and picks element 29999, and p = 0.99 picks element 59399.
// The list must not be empty, as size() - 1 would wrap around, and p must lie between 0 and 1.
double percentile(std::vector<double> times, double p) {
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(p * double(times.size() - 1))];
}

// Calls per second of `clients` clients, each making `calls` round trips at once.
double throughput(quint16 port, const QByteArray& line, int clients, int calls) {
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    threads.reserve(clients);
    for (int c = 0; c < clients; ++c) {
        // The threads capture this function's locals by reference, which holds because they are
        // all joined before it returns.
        threads.emplace_back([&] {
            try {
                bench::LineClient client(port);
                // Counted once the client exists, so connecting is over before the clock starts.
                // The client then spins until go is set, and all of them begin calling together.
                ++ready;
                while (!go) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < calls; ++i) {
                    client.roundTrip(line);
                }
            } catch (const std::exception&) {
                ++failures;
                // A client that fails to connect must still count as ready, or the wait below
                // would never end. One that fails during its calls is counted twice, which does no
                // harm: go was already set, so that wait is over.
                ++ready;
            }
        });
    }
    while (ready < clients) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures > 0) {
        std::fprintf(stderr, "%d clients failed\n", failures.load());
    }
    return double(clients) * calls / seconds;
}

// The cores this process may run on (taskset narrows them).
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the caller itself. A result of 0 cores means that the affinity could not
    // be read.
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The server against the echo, interleaved round by round: one client's p50 and p99, and the
// throughput of 64 clients.
void compareWithEcho() {
    const QByteArray line = request(QStringLiteral("ProDelLista"), {QString()});
    constexpr int kRounds = 3;
    std::vector<double> echoTimes;
    std::vector<double> serverTimes;
    double echoRate = 0;
    double serverRate = 0;
    double serverCpu = 0;  // seconds the server's process used during its throughput rounds
    double echoCpu = 0;    // and the echo's threads during theirs
    for (int round = 0; round < kRounds; ++round) {
        // Three rounds of 20,000 calls give 60,000 samples a side. They are pooled and the
        // percentiles taken over all of them, not averaged from one round to the next.
        auto e = latencies(echoPort, line, 20000);
        auto s = latencies(serverPort, line, 20000);
        echoTimes.insert(echoTimes.end(), e.begin(), e.end());
        serverTimes.insert(serverTimes.end(), s.begin(), s.end());
        const bench::EchoUse echoBefore = bench::echoUsed();
        echoRate += throughput(echoPort, line, 64, 2000) / kRounds;
        // The echo's threads add their time as their connections close, just after the clients'.
        for (int wait = 0; wait < 1000 && bench::echoUsed().closed < echoBefore.closed + 64;
             ++wait) {
            // Waits at most 1000 steps of about 1 ms, so a connection that is never reported
            // closed delays the round by about a second instead of hanging it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        echoCpu += bench::echoUsed().cpuSeconds - echoBefore.cpuSeconds;
        // Read after the latency calls of this round, so that the difference covers the throughput
        // run alone.
        const double cpuBefore = bench::cpuSeconds(serverPid);
        serverRate += throughput(serverPort, line, 64, 2000) / kRounds;
        serverCpu += bench::cpuSeconds(serverPid) - cpuBefore;
    }
    const double e50 = percentile(echoTimes, 0.5);
    const double e99 = percentile(echoTimes, 0.99);
    const double s50 = percentile(serverTimes, 0.5);
    const double s99 = percentile(serverTimes, 0.99);
    std::printf(
        "one client, trivial call: p50 %.1f us (echo %.1f, %.2fx), p99 %.1f us (echo "
        "%.1f, %.2fx)\n",
        s50, e50, s50 / e50, s99, e99, s99 / e99);
    std::printf("64 clients, trivial calls: %.0f/s (echo %.0f/s, %.2fx), on %d cores\n", serverRate,
                echoRate, serverRate / echoRate, usableCores());
    // CPU seconds are summed over the rounds, unlike the rates, which are averaged, so the divisor
    // is the calls of all rounds: 3 x 64 x 2000 = 384,000. A sum of 19.2 s would print as 50 us
    // per call.
    const double calls = kRounds * 64.0 * 2000;
    std::printf(
        "CPU per trivial call under 64 clients, user and system: server %.1f us (echo %.1f us, "
        "%.2fx)\n",
        serverCpu * 1e6 / calls, echoCpu * 1e6 / calls, serverCpu / echoCpu);
}

// 64 clients calling GetGrupFili (one group on the file): each call a statement, run by an
// executor, so the hand-over and the engine's own cost under threads show, which the trivial
// call (answered by the connection's worker) does not.
void statementCalls() {
    const QByteArray line = request(QStringLiteral("GetGrupFili"), {});
    constexpr int kRounds = 3;
    constexpr int kCalls = 1000;
    double rate = 0;
    const double cpuBefore = bench::cpuSeconds(serverPid);
    for (int round = 0; round < kRounds; ++round) {
        rate += throughput(serverPort, line, 64, kCalls) / kRounds;
    }
    const double cpu = bench::cpuSeconds(serverPid) - cpuBefore;
    std::printf("64 clients, GetGrupFili: %.0f/s, server CPU per call %.1f us\n", rate,
                cpu * 1e6 / (kRounds * 64.0 * kCalls));
}

// One client creates and deletes `lists` lists, keeping the numbers it was given.
void createAndDeleteLists(quint16 port, int lists, std::vector<std::string>& numbers,
                          std::atomic<int>& errors) {
    try {
        bench::LineClient client(port);
        const QByteArray create =
            request(QStringLiteral("InsFiliServLista"),
                    {QStringLiteral("_0003_"), QStringLiteral("T"), QStringLiteral("DEMO"), {}});
        // The number is cut out of the raw answer without parsing the JSON: it starts right after
        // these nine characters and runs to the next quote, so "value":"17" gives 17. An answer
        // without the key counts as an error, and the loop goes on to the next list.
        const std::string valueKey = R"("value":")";
        for (int i = 0; i < lists; ++i) {
            const std::string& answer = client.roundTrip(create);
            const auto at = answer.find(valueKey);
            if (at == std::string::npos) {
                ++errors;
                continue;
            }
            const auto from = at + valueKey.size();
            const std::string number = answer.substr(from, answer.find('"', from) - from);
            // Kept before the delete is tried, so a number whose delete fails still takes part in
            // the check for repeated numbers.
            numbers.push_back(number);
            if (client
                    .roundTrip(
                        request(QStringLiteral("ProDelLista"), {QString::fromStdString(number)}))
                    .find("\"error\"") != std::string::npos) {
                ++errors;
            }
        }
    } catch (const std::exception&) {
        // An exception leaving a thread's function would end the whole program. A lost connection
        // therefore counts as one error, however many lists were still to be made.
        ++errors;
    }
}

// 64 clients each create and delete 1,000 lists through a server on PostgreSQL: errors, lists
// left and repeated numbers are counted.
void listsOnPostgres(const QString& address, const QString& checkConnection) {
    QProcess server;
    const quint16 port = bench::startServer(
        server, {QStringLiteral("--database"), address, QStringLiteral("--demo-data")});
    if (port == 0) {
        std::fprintf(stderr, "the PostgreSQL server did not start\n");
        return;
    }
    constexpr int kClients = 64;
    constexpr int kLists = 1000;
    std::atomic<int> errors{0};
    // Each thread appends to its own inner vector, so no lock is needed. The outer one has its
    // full size from the start and never reallocates, which keeps the references given to the
    // threads valid.
    std::vector<std::vector<std::string>> numbers(kClients);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(kClients);
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back(createAndDeleteLists, port, kLists, std::ref(numbers[c]),
                             std::ref(errors));
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Without errors, 64 x 1000 lists give a total of 64,000. A smaller unique count means that
    // some number was handed out more than once, be it to two clients or again after its list was
    // deleted.
    std::set<std::string> unique;
    size_t total = 0;
    for (const auto& list : numbers) {
        total += list.size();
        unique.insert(list.begin(), list.end());
    }
    QSqlQuery left(QSqlDatabase::database(checkConnection));
    // A failed count gives -1, which cannot be mistaken for a table with no lists left.
    const int remaining = left.exec(QStringLiteral("SELECT COUNT(*) FROM SELLISTA")) && left.next()
                              ? left.value(0).toInt()
                              : -1;
    std::printf(
        "PostgreSQL, %d clients x %d lists created and deleted: %.1f s, %d errors, "
        "%d lists left, %zu numbers of which %zu unique\n",
        kClients, kLists, seconds, errors.load(), remaining, total, unique.size());
    server.terminate();
    // The server must be gone before runPostgres drops the database, because PostgreSQL refuses to
    // drop one that still has sessions connected.
    server.waitForFinished(20000);
}

// A fresh database on the test PostgreSQL server named by PLA90100_TEST_PG_*, when there is one.
void runPostgres() {
    const QString host = qEnvironmentVariable("PLA90100_TEST_PG_HOST");
    if (host.isEmpty()) {
        std::printf("PostgreSQL lists: skipped (no PLA90100_TEST_PG_HOST)\n");
        return;
    }
    const int port = qEnvironmentVariableIntValue("PLA90100_TEST_PG_PORT");
    const QString user = qEnvironmentVariable("PLA90100_TEST_PG_USER", QStringLiteral("postgres"));
    // The process id in the name keeps benchmarks running at the same time on one machine from
    // sharing a database.
    const QString name = QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid());
    {
        // Database handles live in this inner block so that they are destroyed before
        // removeDatabase is called below; Qt warns about a connection still in use otherwise. The
        // database is created and dropped from "postgres", since a session cannot drop the one it
        // is connected to.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "bench-admin");
        admin.setHostName(host);
        admin.setPort(port);
        admin.setUserName(user);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open() || !QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE ") + name)) {
            std::fprintf(stderr, "cannot create the PostgreSQL database\n");
            return;
        }
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), "bench-check");
        check.setHostName(host);
        check.setPort(port);
        check.setUserName(user);
        check.setDatabaseName(name);
        check.open();
        // The two-argument arg fills %1 and %2 in one pass, and each later arg takes the lowest
        // marker left, so the port lands in %3 and the name in %4.
        listsOnPostgres(
            QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(name),
            QStringLiteral("bench-check"));
        // This session would also block the DROP DATABASE that follows.
        check.close();
        QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE ") + name);
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sqlite"));
    fillDatabase(file);
    echoPort = bench::startEcho();

    QProcess server;
    serverPort = bench::startServer(
        server, {QStringLiteral("--database"), QStringLiteral("sqlite:") + file});
    serverPid = server.processId();
    if (serverPort == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    compareWithEcho();
    statementCalls();
    runPostgres();
    server.terminate();
    server.waitForFinished(20000);
    QSqlDatabase::database(kConnection).close();
    QSqlDatabase::removeDatabase(kConnection);
    return 0;
}
