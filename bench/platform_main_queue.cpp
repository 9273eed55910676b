// Post-and-run throughput of the main queue, driven on one thread and across two.
#include "platform/mainqueue/main_queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using wexo::platform::MainQueue;

static void BM_PostDrain(benchmark::State& state)
{
    MainQueue q;
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            q.post([&n] { ++n; });
        q.drain();
    }
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PostDrain);

static void BM_PostAcrossThreads(benchmark::State& state)
{
    MainQueue q;
    q.startThread();
    std::atomic<int64_t> done{0};
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            q.post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
        posted += 1000;
        while (done.load(std::memory_order_relaxed) < posted)
            std::this_thread::yield();
    }
    q.stopThread();
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostAcrossThreads);
