// Priority-queue throughput: posts on one thread, polls on another (the
// module task's message path), and both on one thread for the uncontended cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zos/zos_list.h"
#include "zos/zos_log.h"

static void BM_PQueueSameThread(benchmark::State &state)
{
    ST_ZOS_PQUEUE *q = nullptr;
    Zos_PQueueCreate(1, 1, 255, 255, 8, &q);
    static int item;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            Zos_PQueueAdd(q, 1 + i % 8, &item);
        void *out = nullptr;
        for (int i = 0; i < 100; ++i)
            Zos_PQueuePoll(q, 0, nullptr, &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    Zos_PQueueDelete(q);
}
BENCHMARK(BM_PQueueSameThread);

static void BM_PQueueTwoThreads(benchmark::State &state)
{
    // A full queue logs each refused post: keep those lines off the terminal.
    Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
    ST_ZOS_PQUEUE *q = nullptr;
    Zos_PQueueCreate(1, 1, 255, 1024, 8, &q);
    static int item, stop;
    std::atomic<int64_t> polled{0};
    std::thread reader([&] {
        for (;;) {
            void *out = nullptr;
            if (Zos_PQueuePoll(q, 1, nullptr, &out) == 0) {
                if (out == &stop)
                    return;
                polled.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            while (Zos_PQueueAdd(q, 1 + i % 8, &item) != 0)
                std::this_thread::yield(); // full: let the reader catch up
            ++posted;
        }
    }
    while (polled.load() < posted)
        std::this_thread::yield();
    Zos_PQueueAdd(q, 8, &stop);
    reader.join();
    state.SetItemsProcessed(posted);
    Zos_PQueueDelete(q);
    Zos_LogSetTestHook(nullptr, nullptr);
}
BENCHMARK(BM_PQueueTwoThreads)->UseRealTime();
