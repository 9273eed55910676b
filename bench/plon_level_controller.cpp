// The send-level decision against the arithmetic it is built on: one forced
// CheckUpdate (audio and video published, three subscribed layers that the
// estimate fits) beside one pass of EstimateVideoBitRate over the whole
// 4 x 15 ladder. Paired legs in alternating blocks on one CPU; target: at
// most 3 times.
#include "bench/paired_legs.h"
#include "client/media/video_level_controller.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kRounds = 101, kBlock = 2000;

void BM_CheckUpdatePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    plon::MediaProfile profile;
    tvmc::VideoLevelController c;
    c.SetMediaProfile(&profile);
    c.UpdatePubState(true, true, false);
    const uint8_t sub[4] = {15, 15, 15, 0};
    c.UpdateSubscribeState(sub, plon::kVideoProfile);
    c.UpdateBitrate(3000000);
    c.UpdateNetworkState(2, 60);
    auto decide = [&] {
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(c.CheckUpdate(true));
        return c.GetControlState().videoLevels[2] == 15;
    };
    const plon::tagPLON_SVC_OPTS &t = *profile.getSVCLayersProfile();
    auto ladder = [&] {
        uint32_t sum = 0;
        for (int i = 0; i < kBlock; ++i) {
            for (int k = 0; k < 4; ++k)
                for (int v = 0; v < PLON_SVC_REQ_LEVELS; ++v)
                    sum += c.EstimateVideoBitRate(t.reqBitrates[k][0], t.reqBitrates[k][v], 24, 24, 0, 10, 1.0f, true);
            benchmark::DoNotOptimize(sum);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, decide, ladder, "leg failed",
                               "check_update_ns", "ladder_pass_ns", 1e9 / kBlock);
}
BENCHMARK(BM_CheckUpdatePaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
