// Time until the first rows of the lower-bound dish lookup are there, over 1,000,000 dishes on
// SQLite: through TADOIBQuery, and through the bare statement on the same database in the same
// run (prepared once, and for comparison prepared on every run). Prints the ratio to the first
// and the peak memory of the process.

#include "dish_database.h"
#include "screen/dish_queries.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>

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
}

BENCHMARK(BM_BareStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStatementPreparedEachRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryComponent)->Unit(benchmark::kMillisecond);

// Keeps the mean time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture f;
    fixture = &f;
    bench::createDishDatabase(f.dishes);
    f.queries = createDishQueries(&f.owner, f.dishes.module.get());
    const long beforeKb = peakKilobytes();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.times["BM_BareStatement"];
    const double eachRun = reporter.times["BM_BareStatementPreparedEachRun"];
    const double component = reporter.times["BM_QueryComponent"];
    std::printf(
        "dishes: %d\nfirst 20 rows, bare statement: %.3f ms\nfirst 20 rows, bare statement "
        "prepared on each run: %.3f ms\nfirst 20 rows, TADOIBQuery: %.3f ms\nratio TADOIBQuery / "
        "bare: %.2f\npeak memory: %ld kB (after filling: %ld kB)\n",
        kDishes, bare, eachRun, component, bare > 0 ? component / bare : 0.0, peakKilobytes(),
        beforeKb);
    f.queries = {};
    return 0;
}
