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

// A forced path (0 and up) is called through a function pointer, the
// dispatched writer (below 0) through its one-time choice; false when this
// machine lacks the path.
bool statPath(benchmark::State &state, int path, MvdwStatPutFn &put)
{
    put = path < 0 ? nullptr : Mvdw_StatPutValueStrPath(path);
    if (path >= 0 && !put) {
        state.SkipWithError("no such path here");
        return false;
    }
    return true;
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
    MvdwStatPutFn put = nullptr;
    if (!statPath(state, Path, put))
        return;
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


// What the statistics refresh does: each value row of the full text written
// in turn, once a pass (the header rows carry no value), against a memcpy of
// the same rows into the same places. The row's value changes from one pass
// to the next among the same four values as above. Both legs run the same
// loop; only the write differs.
constexpr unsigned kStatTurnPasses = 280; // 280 passes of 71 rows, about one block above

struct StatTurnRows {
    unsigned rows[MVDW_STAT_ROWS];
    unsigned count = 0;
    StatTurnRows()
    {
        for (unsigned r = 0; r < MVDW_STAT_ROWS; r++)
            if (std::memchr(g_pcMvdwStatTemplate + r * MVDW_STAT_ROW, ':', 17))
                rows[count++] = r + 1;
    }
};

template <int Path>
__attribute__((noinline)) void statPutTurnBlock(std::string &text, MvdwStatPutFn put, const StatTurnRows &t)
{
    for (unsigned pass = 0; pass < kStatTurnPasses; pass++)
        for (unsigned k = 0; k < t.count; k++) {
            if constexpr (Path < 0)
                Mvdw_StatPutValueStr(text.data(), t.rows[k], kValues[(k + pass) & 3]);
            else
                put(text.data(), t.rows[k], kValues[(k + pass) & 3]);
            benchmark::DoNotOptimize(text.data());
            benchmark::ClobberMemory();
        }
}

__attribute__((noinline)) void statMemcpyTurnBlock(std::string &text, const std::string *filled, const StatTurnRows &t)
{
    for (unsigned pass = 0; pass < kStatTurnPasses; pass++)
        for (unsigned k = 0; k < t.count; k++) {
            const size_t at = size_t{t.rows[k] - 1} * MVDW_STAT_ROW;
            const std::string &f = filled[(k + pass) & 3];
            benchmark::DoNotOptimize(f.data());
            std::memcpy(text.data() + at, f.data() + at, MVDW_STAT_ROW);
            benchmark::DoNotOptimize(text.data());
            benchmark::ClobberMemory();
        }
}

template <int Path> void BM_StatPutInTurnPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const StatTurnRows t;
    std::string text = g_pcMvdwStatTemplate, copy = g_pcMvdwStatTemplate;
    std::string filled[4];
    for (int v = 0; v < 4; v++) {
        filled[v] = g_pcMvdwStatTemplate;
        for (unsigned k = 0; k < t.count; k++)
            Mvdw_StatPutValueStr(filled[v].data(), t.rows[k], kValues[v]);
    }
    MvdwStatPutFn put = nullptr;
    if (!statPath(state, Path, put))
        return;
    auto putLeg = [&] {
        statPutTurnBlock<Path>(text, put, t);
        return true;
    };
    auto memcpyLeg = [&] {
        statMemcpyTurnBlock(copy, filled, t);
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kStatPairRounds, wexo::bench::steadySeconds, putLeg, memcpyLeg,
                               "put failed", "put_ns", "memcpy_ns", 1e9 / (kStatTurnPasses * t.count));
    // Both legs must leave the same text: the same rows, the same values.
    if (text != copy)
        state.SkipWithError("the writer and the memcpy left different texts");
    state.counters["cpu"] = sched_getcpu();
}
BENCHMARK(BM_StatPutInTurnPaired<-1>)->Name("BM_StatPutInTurnPaired")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatPutInTurnPaired<0>)
    ->Name("BM_StatPutInTurnPaired/plain")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StatPutInTurnPaired<1>)->Name("BM_StatPutInTurnPaired/sse2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatPutInTurnPaired<2>)
    ->Name("BM_StatPutInTurnPaired/avx512")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
