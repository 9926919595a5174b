// Time until the first rows of the lower-bound dish lookup are there, over 1,000,000 dishes on
// SQLite: through TADOIBQuery, and through the bare statement on the same database in the same
// run (prepared once, and for comparison prepared on every run). Prints the median of each over
// its repetitions, the ratio to the first and the peak memory of the process.

#include "dish_database.h"
#include "screen/dish_queries.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::kBranches;
using bench::kDishes;

struct Fixture {
    bench::DishDatabase dishes;
    DishQueries queries;
    QObject owner;
};
Fixture* fixture = nullptr;

// Reads a column of the first 20 rows of an executed statement.
void readFirstScreen(benchmark::State& state, QSqlQuery& query) {
    int rows = 0;
    while (rows < 20 && query.next()) {
        benchmark::DoNotOptimize(query.value(1).toString());
        ++rows;
    }
    if (rows != 20) {
        state.SkipWithError("too few rows");
    }
}

QString bareText() {
    return scanParameters(fixture->queries.qryPesqPrato->SQL().join(QLatin1Char('\n')))
        .positionalText;
}

// The floor: the statement prepared once and run again with the value, as the query component
// runs the text it prepared on an earlier open.
void BM_BareStatement(benchmark::State& state) {
    QSqlQuery query(fixture->dishes.module->database());
    query.setForwardOnly(true);
    query.prepare(bareText());
    for ([[maybe_unused]] auto _ : state) {
        query.bindValue(0, kBranches);
        query.exec();
        readFirstScreen(state, query);
    }
}

// For comparison: the statement prepared again on every run.
void BM_BareStatementPreparedEachRun(benchmark::State& state) {
    const QString text = bareText();
    for ([[maybe_unused]] auto _ : state) {
        QSqlQuery query(fixture->dishes.module->database());
        query.setForwardOnly(true);
        query.prepare(text);
        query.addBindValue(kBranches);
        query.exec();
        readFirstScreen(state, query);
    }
}

void BM_QueryComponent(benchmark::State& state) {
    TADOIBQuery* query = fixture->queries.qryPesqPrato;
    for ([[maybe_unused]] auto _ : state) {
        query->Close();
        query->ParamByName(QStringLiteral("P_CDFILIAL"))->setAsString(kBranches);
        query->Open();
        TDataSet* ds = query->Query();
        ds->setRecNo(19);
        benchmark::DoNotOptimize(ds->FieldByName(QStringLiteral("NMPRATO"))->AsString());
        if (ds->recNo() != 19) {
            state.SkipWithError("too few rows");
        }
    }
    // Left open, the partly read lookup would be read to its end when the bare statement next
    // asks the module for the connection.
    query->Close();
}

BENCHMARK(BM_BareStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStatementPreparedEachRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryComponent)->Unit(benchmark::kMillisecond);

// Keeps the time of every repetition of each benchmark; the ratio is taken between medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) {
        std::vector<double>& values = times[name];
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Repetitions in random order, so that neither side always runs first (on a cold cache) or
    // last; the command line may override these.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.2";
    args.insert(args.end(), {repetitions.data(), interleaving.data(), minTime.data()});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Fixture f;
    fixture = &f;
    bench::createDishDatabase(f.dishes);
    f.queries = createDishQueries(&f.owner, f.dishes.module.get());
    const long beforeKb = peakKilobytes();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.median("BM_BareStatement");
    const double eachRun = reporter.median("BM_BareStatementPreparedEachRun");
    const double component = reporter.median("BM_QueryComponent");
    std::printf(
        "dishes: %d (medians of the repetitions)\nfirst 20 rows, bare statement: %.3f ms\nfirst 20 "
        "rows, bare statement "
        "prepared on each run: %.3f ms\nfirst 20 rows, TADOIBQuery: %.3f ms\nratio TADOIBQuery / "
        "bare: %.2f\npeak memory: %ld kB (after filling: %ld kB)\n",
        kDishes, bare, eachRun, component, bare > 0 ? component / bare : 0.0, peakKilobytes(),
        beforeKb);
    f.queries = {};
    return 0;
}
