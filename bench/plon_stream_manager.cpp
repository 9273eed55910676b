// The stream manager's two hot paths over the engine double (its call log
// off): a received audio packet through the four scored slots against the
// double's Mvc_TptRecvData called alone (target: at most 1.2 times), and
// getVideoChannel of a remote actor whose channel exists, with two merged
// pictures to place it on, against its two Mvd_RelayAttach calls alone
// (target: at most 2 times). Paired legs in alternating blocks on one CPU,
// timed by the process's CPU clock (the host is shared; the ratio in one run).
#include "bench/paired_legs.h"
#include "client/media/stream_manager.h"
#include "tests/support/mme_double/mme_double.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tvmc::StreamManager;
using wexo::test::MmeDouble;

int sendCb(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}
int mergedCb(uint32_t, void *, const uint8_t *, int, uint32_t, int)
{
    return 0;
}

struct Double {
    Double()
    {
        MmeDouble::instance().reset();
        MmeDouble::instance().install();
        MmeDouble::instance().setLogging(false);
    }
    ~Double()
    {
        StreamManager::term();
        MmeDouble::instance().uninstall();
        MmeDouble::instance().reset();
    }
};

void BM_AudioReceivedPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Double d;
    plon::MediaProfile p;
    int user = 0;
    StreamManager m;
    m.init(&p, &user, nullptr, nullptr, nullptr, nullptr);
    uint8_t rtp[172] = {0x80, 111};
    const std::string actors[4] = {"participant-ann", "participant-bob", "participant-cid", "participant-dan"};
    for (auto &a : actors)
        m.onAudioReceived(a, rtp, sizeof(rtp));
    const uint32_t channel = m.slots()[2].channel;
    const tvmc::MmeApi &api = tvmc::mmeApi();
    constexpr int kBlock = 2000;
    int sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += m.onAudioReceived(actors[(i >> 4) & 3], rtp, sizeof(rtp));
        return true;
    };
    auto alone = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += api.Mvc_TptRecvData(channel, rtp, sizeof(rtp));
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, 101, wexo::bench::processCpuSeconds, ours, alone, "failed",
                               "onAudioReceived_ns", "Mvc_TptRecvData_ns", 1e9 / kBlock);
    m.fin();
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_AudioReceivedPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExistingVideoChannelPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Double d;
    plon::MediaProfile p;
    int user = 0;
    StreamManager a, b;
    a.init(&p, &user, nullptr, nullptr, nullptr, nullptr);
    b.init(&p, &user, nullptr, nullptr, nullptr, nullptr);
    const int64_t merged1 = a.getMergedVideoChannel(0, 2, 1, "u", false, 0, mergedCb);
    const int64_t merged2 = b.getMergedVideoChannel(0, 2, 1, "u", false, 0, mergedCb);
    const int64_t video = a.getVideoChannel("participant-bob", false, sendCb, 0, false);
    if (merged1 <= 0 || merged2 <= 0 || video <= 0) {
        state.SkipWithError("channels");
        return;
    }
    const tvmc::MmeApi &api = tvmc::mmeApi();
    const std::string bob = "participant-bob";
    constexpr int kBlock = 2000;
    int64_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += a.getVideoChannel(bob, false, sendCb, 0, false);
        return true;
    };
    auto attach = [&] {
        for (int i = 0; i < kBlock; ++i) {
            sink += api.Mvd_RelayAttach(static_cast<uint32_t>(merged1), static_cast<uint32_t>(video), 1);
            sink += api.Mvd_RelayAttach(static_cast<uint32_t>(merged2), static_cast<uint32_t>(video), 1);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, 101, wexo::bench::processCpuSeconds, ours, attach, "failed",
                               "getVideoChannel_ns", "two_RelayAttach_ns", 1e9 / kBlock);
    a.fin();
    b.fin();
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ExistingVideoChannelPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
