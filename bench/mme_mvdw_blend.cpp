// The recording watermark blend of a 1280x720 frame under a picture of the
// same size (the filter slot 139 installs) against libyuv's I420Blend of the
// same planes with the picture's alpha plane, as paired legs in one run
// (target: at most 2x; scripts/bench-paired bench_mme_mvdw_blend BM_BlendPaired).
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <sched.h>

#include <random>
#include <vector>

#include "bench/paired_legs.h"
#include "mme/mvdw_engine.h"

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 20;

void BM_BlendPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const size_t n = size_t{kW} * kH, q = n / 4;
    std::mt19937 g(1);
    // The prepared picture: Y, U, V, alpha, half alpha.
    std::vector<uint8_t> pic(n * 2 + q * 3), frame(n + 2 * q), dst(n + 2 * q);
    for (uint8_t &b : pic)
        b = static_cast<uint8_t>(g());
    for (uint8_t &b : frame)
        b = static_cast<uint8_t>(g());
    const uint8_t *py = pic.data(), *pu = py + n, *pv = pu + q, *pa = pv + q;
    auto ours = [&] {
        for (int k = 0; k < kFrames; k++) {
            Mvdw_BlendPrepared(pic.data(), kW, kH, frame.data(), kW, kH);
            benchmark::ClobberMemory();
        }
        return true;
    };
    auto theirs = [&] {
        for (int k = 0; k < kFrames; k++) {
            if (libyuv::I420Blend(py, kW, pu, kW / 2, pv, kW / 2, frame.data(), kW, frame.data() + n, kW / 2,
                                  frame.data() + n + q, kW / 2, pa, kW, frame.data(), kW, frame.data() + n, kW / 2,
                                  frame.data() + n + q, kW / 2, kW, kH) != 0)
                return false;
            benchmark::ClobberMemory();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, 40, wexo::bench::steadySeconds, ours, theirs, "I420Blend failed",
                               "blend_us", "libyuv_us", 1e6 / kFrames);
    state.counters["cpu"] = sched_getcpu();
}
BENCHMARK(BM_BlendPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
