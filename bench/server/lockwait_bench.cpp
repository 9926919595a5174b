// What watching one Firebird write statement for its lock-wait budget costs (arming and ending
// the watch, which never fires here) against its floor: registering and dropping a deadline in a
// mutex-guarded map, without the watchdog thread's wake-up.
#include "lockwaitwatch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>

namespace {

void BM_DeadlineInGuardedMap(benchmark::State& state) {
    std::mutex mutex;
    std::map<quint64, std::chrono::steady_clock::time_point> deadlines;
    quint64 token = 0;
    for ([[maybe_unused]] auto _ : state) {
        {
            const std::lock_guard lock(mutex);
            deadlines.emplace(++token, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        }
        const std::lock_guard lock(mutex);
        deadlines.erase(token);
    }
}
BENCHMARK(BM_DeadlineInGuardedMap);

void BM_WatchAStatement(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        server::LockWaitWatch::Armed watch(1, 60000);
        benchmark::DoNotOptimize(watch.disarm());
    }
}
BENCHMARK(BM_WatchAStatement);

}  // namespace

BENCHMARK_MAIN();
