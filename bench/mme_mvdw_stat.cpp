// One value written into a video statistics row against a memcpy of the same
// 36-byte row (target: 3x): the writer's colon search, blanking and copy.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstring>
#include <string>

#include "bench/paired_legs.h"
#include "mme/mme_internal.h"
#include "mme/mvdw.h"

namespace {

const char *const kValues[] = {"1280x720", "0123456789abcdefghij", "N/A", "30/2/0"};

void BM_StatPutValueStr(benchmark::State &state)
{
    std::string text = g_pcMvdwStatTemplate;
    unsigned i = 0;
    for (auto _ : state) {
        Mvdw_StatPutValueStr(text.data(), 7, kValues[i++ & 3]);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatPutValueStr);

void BM_MemcpyOfARow(benchmark::State &state)
{
    std::string text = g_pcMvdwStatTemplate;
    std::string rows[4];
    for (int k = 0; k < 4; k++) {
        rows[k] = text.substr(6 * MVDW_STAT_ROW, MVDW_STAT_ROW);
        Mvdw_StatPutValueStr(rows[k].data(), 1, kValues[k]);
    }
    unsigned i = 0;
    for (auto _ : state) {
        const std::string &r = rows[i++ & 3];
        benchmark::DoNotOptimize(r.data());
        std::memcpy(text.data() + 6 * MVDW_STAT_ROW, r.data(), MVDW_STAT_ROW);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfARow);

// The two legs above in alternating blocks in one process (the core's speed
// drifts within seconds), as one ratio; run by scripts/bench-paired. The
// forced-path variants (0 plain, 1 SSE2, 2 AVX-512) show each path's ratio
// on this machine, called through a function pointer.
constexpr int kStatPairBlock = 20000;
constexpr int kStatPairRounds = 200;

// Each block is the loop of the single-leg benchmark above over the same
// strings, out of line so that the strings are reached as there (one load
// of the text's pointer after each clobber), not through a closure.
template <int Path> __attribute__((noinline)) void statPutBlock(std::string &text, MvdwStatPutFn put)
{
    for (unsigned i = 0; i < kStatPairBlock; i++) {
        if constexpr (Path < 0)
            Mvdw_StatPutValueStr(text.data(), 7, kValues[i & 3]);
        else
            put(text.data(), 7, kValues[i & 3]);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}

__attribute__((noinline)) void statMemcpyBlock(std::string &text, const std::string *rows)
{
    for (unsigned i = 0; i < kStatPairBlock; i++) {
        const std::string &r = rows[i & 3];
        benchmark::DoNotOptimize(r.data());
        std::memcpy(text.data() + 6 * MVDW_STAT_ROW, r.data(), MVDW_STAT_ROW);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}

template <int Path> void BM_StatPutPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    std::string text = g_pcMvdwStatTemplate, copy = g_pcMvdwStatTemplate;
    std::string rows[4];
    for (int k = 0; k < 4; k++) {
        rows[k] = text.substr(6 * MVDW_STAT_ROW, MVDW_STAT_ROW);
        Mvdw_StatPutValueStr(rows[k].data(), 1, kValues[k]);
    }
    // A forced path is called through a function pointer, the dispatched
    // writer through its one-time choice.
    const MvdwStatPutFn put = Path < 0 ? nullptr : Mvdw_StatPutValueStrPath(Path);
    if (Path >= 0 && !put) {
        state.SkipWithError("no such path here");
        return;
    }
    auto putLeg = [&] {
        statPutBlock<Path>(text, put);
        return true;
    };
    auto memcpyLeg = [&] {
        statMemcpyBlock(copy, rows);
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kStatPairRounds, wexo::bench::steadySeconds, putLeg, memcpyLeg,
                               "put failed", "put_ns", "memcpy_ns", 1e9 / kStatPairBlock);
    state.counters["cpu"] = sched_getcpu();
}
BENCHMARK(BM_StatPutPaired<-1>)->Name("BM_StatPutPaired")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatPutPaired<0>)->Name("BM_StatPutPaired/plain")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatPutPaired<1>)->Name("BM_StatPutPaired/sse2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatPutPaired<2>)->Name("BM_StatPutPaired/avx512")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
