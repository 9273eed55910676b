// The platform's monotonic millisecond clock against the clock_gettime call it
// stands for: the counter-based default and the clock_gettime fallback.
#include <benchmark/benchmark.h>

#include <time.h>

#include "platform/clock/mono_clock.h"

namespace {

void BM_ClockGettimeMs(benchmark::State &state)
{
    for (auto _ : state) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
}
BENCHMARK(BM_ClockGettimeMs);

void BM_MonoNowMs(benchmark::State &state)
{
    wexo::platform::selectMonoClock(true);
    if (!wexo::platform::monoClockUsesTsc())
        state.SetLabel("clock_gettime (CPU without a steady counter)");
    for (auto _ : state)
        benchmark::DoNotOptimize(wexo::platform::monoNowMs());
}
BENCHMARK(BM_MonoNowMs)->ThreadRange(1, 4);

void BM_MonoNowMsFallback(benchmark::State &state)
{
    wexo::platform::selectMonoClock(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(wexo::platform::monoNowMs());
    wexo::platform::selectMonoClock(true);
}
BENCHMARK(BM_MonoNowMsFallback);

} // namespace
