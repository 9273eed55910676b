// Goodput of the reliable channel over the simulated link: 8 Mbit/s, 40 ms round trip, 5 %
// random loss each way, an always-full sender. Reports the delivered share of the capacity
// (target at least 0.6; the data share the rate control keeps puts the ceiling near 0.8) and
// the CPU time per delivered MiB.
#include "tests/support/channel_link_sim.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

int64_t g_nowMs = 1000000;
int64_t fakeNow()
{
    return g_nowMs;
}

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void BM_ChannelGoodput(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    Common::setTickSource(&fakeNow);
    double ratio = 0, cpuPerMiB = 0;
    for (auto _ : state) {
        channel_sim::LinkParams p;
        p.kbps = 8000;
        p.delayMs = 20;
        p.loss = 0.05;
        p.queueMs = 100;
        channel_sim::Pair pair(
            p, p, 42, [] { return static_cast<uint32_t>(g_nowMs); }, [](int ms) { g_nowMs += ms; });
        pair.a.ch.send_want_data = [](Channel::Channel*, Common::Stream& s) {
            static const std::string chunk(4000, 'g');
            s.putTail(chunk.data(), static_cast<int>(chunk.size()));
        };
        pair.b.keepBytes = false;
        const int warmMs = 3000;
        for (int i = 0; i < warmMs; ++i)
            pair.step();
        int64_t before = pair.b.inBytes;
        double cpu0 = cpuSeconds();
        for (int i = 0; i < seconds * 1000; ++i)
            pair.step();
        double cpu = cpuSeconds() - cpu0;
        int64_t bytes = pair.b.inBytes - before;
        ratio = bytes * 8.0 / (seconds * 8000000.0);
        cpuPerMiB = bytes > 0 ? cpu * 1000.0 / (bytes / 1048576.0) : 0;
        pair.a.in.clear();
        pair.b.in.clear();
    }
    state.counters["goodput_share"] = ratio;
    state.counters["cpu_ms_per_MiB"] = cpuPerMiB;
    Common::setTickSource(nullptr);
}

} // namespace

BENCHMARK(BM_ChannelGoodput)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
