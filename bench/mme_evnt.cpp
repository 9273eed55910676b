// The event registry of the voice and video channels, against the registry
// as it was before a removal waited for the dispatches that may still call
// the removed callback (bench/mme_evnt_before.h), as paired legs on one CPU:
//  - BM_EvntDispatchPaired: one event to 4 callbacks, blocks of 4096
//    dispatches of each registry in turn (target: within 1.05x);
//  - BM_EvntRemovePaired: removals while no dispatch runs, blocks of 64
//    removals of each; the adds that precede them are not timed (target:
//    within 2x).
#include <benchmark/benchmark.h>

#include "bench/mme_evnt_before.h"
#include "bench/paired_legs.h"
#include "mme/mme_evnt.h"
#include "mme/mvc.h"

namespace {

int g_hits[4];
void cb(ST_MVC_EVNT *e, unsigned long c) { g_hits[c & 3] += e->iType; }

constexpr int kDispatchBlock = 4096;
constexpr int kRemoveBlock = 64;

template <class Reg> __attribute__((noinline)) void dispatchBlock(Reg &r, ST_MVC_EVNT *e)
{
    for (int i = 0; i < kDispatchBlock; i++)
        r.Invoke(17, e);
    benchmark::ClobberMemory();
}

// The two registries, each with the same four callbacks of event 17.
struct Both {
    MmeEvntRegistry<ST_MVC_EVNT> now;
    MmeEvntRegistryBefore<ST_MVC_EVNT> before;
    ST_MVC_EVNT_DTMF ev{{17, 24, 1}, 5, 1, 0};
    Both()
    {
        for (unsigned long c = 0; c < 4; c++) {
            now.Add(c, cb, 1u << 17);
            before.Add(c, cb, 1u << 17);
        }
    }
};

void BM_EvntDispatchPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Both b;
    auto &now = b.now;
    auto &before = b.before;
    auto &ev = b.ev;
    wexo::bench::runPairedLegs(
        state, 20, 401, wexo::bench::steadySeconds,
        [&] {
            dispatchBlock(now, &ev.stHdr);
            return true;
        },
        [&] {
            dispatchBlock(before, &ev.stHdr);
            return true;
        },
        "dispatch failed", "now_ns", "before_ns", 1e9 / kDispatchBlock);
    benchmark::DoNotOptimize(g_hits);
}
BENCHMARK(BM_EvntDispatchPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// The paired legs' clock, less the time their untimed set-up took.
double g_untimed = 0;
double removalClock()
{
    return wexo::bench::steadySeconds() - g_untimed;
}

template <class Reg> __attribute__((noinline)) void removeBlock(Reg &r)
{
    const double t0 = wexo::bench::steadySeconds();
    for (unsigned long c = 100; c < 100 + kRemoveBlock; c++)
        r.Add(c, cb, 1u << 17);
    g_untimed += wexo::bench::steadySeconds() - t0;
    for (unsigned long c = 100; c < 100 + kRemoveBlock; c++)
        r.Remove(c);
}

void BM_EvntRemovePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Both b;
    auto &now = b.now;
    auto &before = b.before;
    // Both registries dispatched once on this thread, as in use.
    now.Invoke(17, &b.ev.stHdr);
    before.Invoke(17, &b.ev.stHdr);
    wexo::bench::runPairedLegs(
        state, 10, 201, removalClock,
        [&] {
            removeBlock(now);
            return true;
        },
        [&] {
            removeBlock(before);
            return true;
        },
        "remove failed", "now_ns", "before_ns", 1e9 / kRemoveBlock);
}
BENCHMARK(BM_EvntRemovePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
