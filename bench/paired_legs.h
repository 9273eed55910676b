// Two legs of a comparison measured in alternating blocks on one CPU. On a
// shared host a core's speed drifts by up to twice within seconds, so two
// benchmarks run one after the other compare different machines: here each
// round runs a block of each leg (ABBA, so neither always runs on the caches
// the other left), gives one ratio, and the median ratio with its 95 % range
// (order-statistic ranks) is reported.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <ctime>
#include <functional>
#include <vector>

namespace wexo::bench {

// Pins the calling thread, and the threads it starts from now on, to the CPU
// it runs on; restores the old set when done.
struct PinnedToOneCpu {
    cpu_set_t old{};
    PinnedToOneCpu()
    {
        sched_getaffinity(0, sizeof old, &old);
        cpu_set_t one;
        CPU_ZERO(&one);
        const int c = sched_getcpu();
        CPU_SET(c >= 0 ? c : 0, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedToOneCpu() { sched_setaffinity(0, sizeof old, &old); }
    PinnedToOneCpu(const PinnedToOneCpu &) = delete;
    PinnedToOneCpu &operator=(const PinnedToOneCpu &) = delete;
};

// CPU seconds of the whole process (legs whose work runs on other threads).
inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `warmup` rounds, then `rounds` measured ones, of leg a and leg b (each
// one block, false on failure, which ends the benchmark with `error`), timed
// by `now` in seconds. Reports "ratio" (a over b), "ratio_lo", "ratio_hi",
// and each leg's median block time times `scale` under aName and bName.
inline void runPairedLegs(benchmark::State &state, int warmup, int rounds, double (*now)(),
                          const std::function<bool()> &a, const std::function<bool()> &b, const char *error,
                          const char *aName, const char *bName, double scale)
{
    std::vector<double> ratios, aSpent, bSpent;
    ratios.reserve(size_t(rounds)), aSpent.reserve(size_t(rounds)), bSpent.reserve(size_t(rounds));
    for (auto _ : state) {
        for (int round = -warmup; round < rounds; ++round) {
            double spent[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const bool aFirst = (round & 1) == 0;
                const bool runA = (k == 0) == aFirst;
                const double t0 = now();
                if (!(runA ? a() : b())) {
                    state.SkipWithError(error);
                    return;
                }
                spent[runA ? 0 : 1] = now() - t0;
            }
            if (round < 0)
                continue;
            ratios.push_back(spent[0] / spent[1]);
            aSpent.push_back(spent[0] * scale);
            bSpent.push_back(spent[1] * scale);
        }
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const double n = double(ratios.size()), half = 1.96 * std::sqrt(n) / 2;
    const size_t lo = size_t(std::max(0.0, std::floor(n / 2 - half)));
    const size_t hi = size_t(std::min(n - 1, std::ceil(n / 2 + half)));
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["ratio_lo"] = ratios[lo];
    state.counters["ratio_hi"] = ratios[hi];
    state.counters[aName] = medianOf(aSpent);
    state.counters[bName] = medianOf(bSpent);
}

// Spins (yielding) until `done` holds or 5 s pass: a sleeping wait would pace both legs alike.
template <class P>
bool spinUntil(P done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One block of `count` sends with at most `window` not yet received (`received` counts them all
// along); false when a send fails or the block does not arrive.
template <class R, class S>
bool windowedBlock(int count, int window, R received, S send)
{
    const int base = received();
    for (int i = 0; i < count; ++i) {
        if (!spinUntil([&] { return i - (received() - base) < window; }) || !send())
            return false;
    }
    return spinUntil([&] { return received() - base >= count; });
}

} // namespace wexo::bench
