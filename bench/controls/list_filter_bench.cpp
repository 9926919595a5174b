// Filtering 100,000 rows of a lookup list (a code and a name with accents) through the model,
// which ignores case and accents, against the floor: a plain case-insensitive search of the same
// cells, already in memory. Interleaved in one run; prints the ratio.

#include "host/data/dataset.h"
#include "host/widgets/controls/datasetmodel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 100000;

TMemDataSet& rows() {
    static TMemDataSet dataSet;
    if (dataSet.fetchedRowCount() == 0) {
        dataSet.addField({QStringLiteral("CDPRATO"), 7, false, true, QStringLiteral("Código")});
        dataSet.addField({QStringLiteral("NMPRATO"), 40, false, true, QStringLiteral("Nome")});
        QList<QStringList> all;
        all.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            all.append({QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0')),
                        QStringLiteral("Almoço de feijão nº %1").arg(i)});
        }
        dataSet.setRows(all);
    }
    return dataSet;
}

void BM_ModelFilter(benchmark::State& state) {
    host::DataSetModel model(&rows(), host::shownColumns(&rows(), false));
    for ([[maybe_unused]] auto _ : state) {
        model.setFilterText(QStringLiteral("feijao nº 9"));
        benchmark::DoNotOptimize(model.rowCount());
        model.setFilterText(QString());
    }
}

// The floor: the cells searched as they are, case-insensitively, with no folding.
void BM_PlainContains(benchmark::State& state) {
    TMemDataSet& data = rows();
    for ([[maybe_unused]] auto _ : state) {
        int shown = 0;
        for (int r = 0; r < kRows; ++r) {
            if (data.cell(r, 0).startsWith(QStringLiteral("feijão nº 9"), Qt::CaseInsensitive) ||
                data.cell(r, 1).contains(QStringLiteral("feijão nº 9"), Qt::CaseInsensitive)) {
                ++shown;
            }
        }
        benchmark::DoNotOptimize(shown);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                const bool model = run.benchmark_name().find("ModelFilter") != std::string::npos;
                (model ? m_model : m_plain).push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!m_model.empty() && !m_plain.empty()) {
            std::printf(
                "median, filter ignoring case and accents / plain case-insensitive "
                "search: %.2f\n",
                median(m_model) / median(m_plain));
        }
    }

private:
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::vector<double> m_model;
    std::vector<double> m_plain;
};

}  // namespace

BENCHMARK(BM_ModelFilter)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PlainContains)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The repetitions of both are interleaved, so both see the same machine.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
