// Cost of the engine base on hot paths: a trace line on the caller's thread
// (filtered out and queued), and Sort against std::sort around the radix threshold.
#include "system_wrappers/interface/sort.h"
#include "system_wrappers/interface/trace.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ruvedor;

namespace {
// Drops each message it is handed, so the queued benchmark carries no cost of writing output.
class NullCallback : public TraceCallback {
public:
    void Print(TraceLevel, const char*, int) override {}
};
} // namespace

static void BM_TraceAddFiltered(benchmark::State& state)
{
    // Set ahead of the loop, so that the kTraceStream message below is one the filter turns away.
    Trace::SetLevelFilter(kTraceError);
    Trace::CreateTrace();
    for (auto _ : state)
        Trace::Add(kTraceStream, kTraceRtpRtcp, 0x10001, "packet %d", 7);
    Trace::ReturnTrace();
}
BENCHMARK(BM_TraceAddFiltered);

static void BM_TraceAddQueued(benchmark::State& state)
{
    NullCallback cb;
    Trace::SetLevelFilter(kTraceAll);
    Trace::CreateTrace();
    Trace::SetTraceCallback(&cb);
    for (auto _ : state)
        Trace::Add(kTraceStream, kTraceRtpRtcp, 0x10001, "packet %d of %s", 7, "stream");
    // Detached before the trace is returned, because cb lives on this stack frame and must not be
    // called once it is gone.
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    // Puts back the level the filtered benchmark uses, so the open filter does not leak into later
    // benchmarks.
    Trace::SetLevelFilter(kTraceError);
}
BENCHMARK(BM_TraceAddQueued);

template <bool UseEngineSort>
static void BM_SortInt32(benchmark::State& state)
{
    // The fixed seed gives both instantiations the same values for a given size.
    std::mt19937 rng(1);
    std::vector<int32_t> source(static_cast<size_t>(state.range(0)));
    for (auto& v : source)
        v = static_cast<int32_t>(rng());
    std::vector<int32_t> work;
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting leaves work ordered, so each round starts again from the unsorted source, with
        // the copy kept off the clock.
        work = source;
        state.ResumeTiming();
        if (UseEngineSort)
            Sort(work.data(), static_cast<uint32_t>(work.size()), TYPE_Word32);
        else
            std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_SortInt32, true)->Arg(999)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_SortInt32, false)->Arg(999)->Arg(1000)->Arg(100000);
