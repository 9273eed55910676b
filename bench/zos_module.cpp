// Module-task throughput: messages posted to a task and dispatched by its
// loop (own thread, or the MOD_MGR thread for a driven task), and posted
// calls run on a task.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"

namespace {

// A running total shared by the benchmarks here and never set back to zero, so a wait has to aim
// at a value relative to the current one.
std::atomic<int64_t> g_handled{0};

int32_t countEntry(ST_ZOS_MSG *)
{
    g_handled.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void countCall(uintptr_t) { g_handled.fetch_add(1, std::memory_order_relaxed); }

struct Manager {
    explicit Manager(bool ownThread)
    {
        // The empty hook goes in before anything else starts, so lines logged during start-up are
        // swallowed too; the destructor takes it out last.
        Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
        Zos_OsenvDetach();
        Zos_CfgSetModDrvMode(1);
        Zos_ModInit();
        Zos_ModTaskStart("bench", 3, 1000, 0, ownThread ? 1 : 0, nullptr, nullptr, countEntry, &task);
    }
    ~Manager()
    {
        Zos_ModDestroy();
        Zos_OsenvDetach();
        Zos_LogSetTestHook(nullptr, nullptr);
    }
    uint32_t task = 0;
};

template <typename Post>
void run(benchmark::State &state, Post post)
{
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        // With 5000 handled so far the target is 6000. The load gives a settled value because the
        // previous pass waited until its whole batch was counted.
        int64_t target = g_handled.load() + kBatch;
        for (int i = 0; i < kBatch; ++i)
            while (post(i) != 0)
                std::this_thread::yield(); // queue full: let the task catch up
        while (g_handled.load(std::memory_order_relaxed) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

static void BM_MessagesOwnThreadTask(benchmark::State &state)
{
    Manager m(true);
    // Sending i + 1 keeps this argument between 1 and 1000, never 0. The task is named as both
    // ends of the message.
    run(state, [&](int i) { return Zos_MsgSendX(m.task, m.task, 1, static_cast<size_t>(i + 1), nullptr, 0); });
}
BENCHMARK(BM_MessagesOwnThreadTask)->UseRealTime();

static void BM_MessagesDrivenTask(benchmark::State &state)
{
    Manager m(false);
    run(state, [&](int i) { return Zos_MsgSendX(m.task, m.task, 1, static_cast<size_t>(i + 1), nullptr, 0); });
}
BENCHMARK(BM_MessagesDrivenTask)->UseRealTime();

static void BM_PostedCalls(benchmark::State &state)
{
    Manager m(true);
    run(state, [&](int i) {
        // "%d" describes the one argument that follows, i; countCall ignores it and just counts,
        // so the figure is the cost of the posted call itself.
        return Zos_ModPerform(m.task, reinterpret_cast<PFN_ZOSMODPROC>(countCall), "%d", i);
    });
}
BENCHMARK(BM_PostedCalls)->UseRealTime();
