// Receive-side estimators: the jitter estimator against a NumPy model written
// from its equations over a generated arrival trace, and the small filters
// against worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modules/video_coding/main/source/codec_timer.h"
#include "modules/video_coding/main/source/exp_filter.h"
#include "modules/video_coding/main/source/inter_frame_delay.h"
#include "modules/video_coding/main/source/jitter_estimator.h"
#include "modules/video_coding/main/source/rtt_filter.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

std::vector<double> runModel(const std::string& kind, const std::string& ops)
{
    std::string cmd = "/usr/bin/python3 " +
                      wexo::test::shellQuote(wexo::test::sourceDir() +
                                             "/tests/modules/video_coding/estimator_model.py") +
                      " " + kind;
    wexo::test::OracleResult r = wexo::test::runOracle(cmd, ops);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<double> out;
    std::istringstream in(r.out);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

} // namespace

// Key frames, a rate change to 15 fps, incomplete and outlier frames, NACKs
// with RTT samples and a quiet minute: every estimate within 1 µs of the model.
TEST(VcmJitterEstimator, MatchesModelOnArrivalTrace)
{
    VcmFakeClock clock;
    VCMJitterEstimator est(&clock, 1, 2);
    std::mt19937 rng(7);
    auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    std::ostringstream ops;
    std::vector<double> ours;
    int64_t t = clock.MicrosecondTimestamp();
    for (int i = 0; i < 900; ++i) {
        int intervalUs = i < 450 ? 33333 : 66667;
        t += intervalUs + uni(-3000, 3000);
        if (i == 700)
            t += 61000000;   // NACK count expires
        clock.SetUs(t);
        bool key = i % 120 == 0;
        uint32_t size = key ? static_cast<uint32_t>(uni(9000, 12000)) : static_cast<uint32_t>(uni(700, 1500));
        if (i == 40 || i == 41)
            size = 0;   // ignored
        bool incomplete = i % 37 == 5;
        int64_t delay = key ? uni(20, 40) : uni(-6, 6);
        if (i % 97 == 50)
            delay = 400;   // outlier
        if (i % 53 == 10) {
            est.UpdateFrameCounter();
            ops << "f " << t << "\n";
        }
        est.UpdateEstimate(delay, size, incomplete);
        ops << "u " << t << " " << delay << " " << size << " " << (incomplete ? 1 : 0) << "\n";
        if (i >= 300 && i < 330 && i % 7 == 0) {
            est.FrameNacked();
            ops << "n " << t << "\n";
        }
        if (i % 10 == 0) {
            uint32_t rtt = i < 500 ? static_cast<uint32_t>(uni(80, 120)) : static_cast<uint32_t>(uni(380, 420));
            est.UpdateRtt(rtt);
            ops << "r " << rtt << "\n";
        }
        ours.push_back(est.GetJitterEstimate(1.0));
        ops << "g " << t << " 1.0\n";
    }
    std::vector<double> model = runModel("jitter", ops.str());
    ASSERT_EQ(model.size(), ours.size());
    double maxDiff = 0;
    bool rttAdded = false;
    for (size_t i = 0; i < ours.size(); ++i) {
        maxDiff = std::max(maxDiff, std::fabs(model[i] - ours[i]));
        rttAdded = rttAdded || ours[i] > 80;
    }
    EXPECT_LT(maxDiff, 1e-3);
    EXPECT_TRUE(rttAdded);   // the NACK phase was seen
}

// With the start-up noise variance of 4 ms², any frame delay beyond 7 ms
// (3.5 x 2 + 0.5, truncated) counts as 7.
TEST(VcmJitterEstimator, FrameDelayCappedByNoise)
{
    auto after = [](int64_t delay) {
        VcmFakeClock clock;
        VCMJitterEstimator est(&clock);
        est.UpdateEstimate(0, 1000);
        clock.AdvanceMs(33);
        est.UpdateEstimate(delay, 1200);
        clock.AdvanceMs(33);
        est.UpdateEstimate(0, 1000);
        return est.GetJitterEstimate(1.0);
    };
    EXPECT_DOUBLE_EQ(after(500), after(7));
    EXPECT_NE(after(6), after(7));
    EXPECT_DOUBLE_EQ(after(-500), after(-7));
}

TEST(VcmJitterEstimator, RttAddedAfterThreeNacksWithinAMinute)
{
    VcmFakeClock clock;
    VCMJitterEstimator est(&clock);
    est.UpdateRtt(100);
    double base = est.GetJitterEstimate(1.0);
    est.FrameNacked();
    est.FrameNacked();
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(1.0), base);
    est.FrameNacked();
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(1.0), base + 100);
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(0.5), base + 50);
    clock.AdvanceMs(60000);
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(1.0), base + 100);
    clock.AdvanceUs(1);
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(1.0), base);
    est.FrameNacked();   // the count was cleared: one is not enough
    EXPECT_DOUBLE_EQ(est.GetJitterEstimate(1.0), base);
}

TEST(VcmRttFilter, IgnoresLeadingZerosAndCapsSamples)
{
    VCMRttFilter f;
    f.Update(0);
    f.Update(0);
    EXPECT_EQ(f.RttMs(), 0u);
    f.Update(100);
    EXPECT_EQ(f.RttMs(), 100u);
    f.Update(0);   // counts once a real sample was seen
    EXPECT_EQ(f.RttMs(), 100u);

    VCMRttFilter g;
    g.Update(4000);
    EXPECT_EQ(g.RttMs(), 3000u);
}

// Five samples in a row far from the mean replace mean and maximum by theirs;
// the maximum may then fall.
TEST(VcmRttFilter, FiveSampleJumpReplacesMaximum)
{
    VCMRttFilter f;
    for (int i = 0; i < 10; ++i)
        f.Update(1000);
    const uint32_t low[] = {100, 180, 140, 160, 120};
    for (int i = 0; i < 4; ++i) {
        f.Update(low[i]);
        EXPECT_EQ(f.RttMs(), 1000u) << i;
    }
    f.Update(low[4]);
    EXPECT_EQ(f.RttMs(), 180u);
    // The mean is now 140: a sample of 150 is no jump and the maximum stays.
    f.Update(150);
    EXPECT_EQ(f.RttMs(), 180u);

    VCMRttFilter interrupted;
    for (int i = 0; i < 10; ++i)
        interrupted.Update(1000);
    for (uint32_t r : {100u, 100u, 100u, 100u, 1000u, 100u})
        interrupted.Update(r);
    EXPECT_EQ(interrupted.RttMs(), 1000u);
}

TEST(VcmInterFrameDelay, DelayAcrossWrapAndReordering)
{
    struct Step {
        uint32_t ts;
        int64_t nowMs;
        bool ok;
        int64_t delay;
    };
    const Step steps[] = {
        {0xFFFFFF00u, 1000, true, 0},    // first frame
        {0x00000100u, 1010, true, 4},    // forward wrap: 512 ticks = 6 ms
        {0x000000F0u, 1020, false, 0},   // older: nothing stored
        {0x00000100u + 2700, 1060, true, 20},
        {0xFFFFFFF0u, 1070, false, 0},   // backward wrap
        {0x00000100u + 5400, 1080, true, -10},
    };
    VCMInterFrameDelay d(0);
    for (const Step& s : steps) {
        int64_t delay = -1;
        EXPECT_EQ(d.CalculateDelay(s.ts, &delay, s.nowMs), s.ok) << s.ts;
        EXPECT_EQ(delay, s.delay) << s.ts;
    }
}

TEST(VcmExpFilter, FirstSampleThenBlendAndMaximum)
{
    VCMExpFilter f(0.9f);
    EXPECT_EQ(f.Value(), -1.0f);
    EXPECT_FLOAT_EQ(f.Apply(1.0f, 10.0f), 10.0f);
    EXPECT_FLOAT_EQ(f.Apply(1.0f, 20.0f), 11.0f);
    EXPECT_FLOAT_EQ(f.Apply(2.0f, 21.0f), 0.81f * 11.0f + 0.19f * 21.0f);   // alpha squared

    VCMExpFilter capped(0.9f, 10.5f);
    capped.Apply(1.0f, 10.0f);
    EXPECT_FLOAT_EQ(capped.Apply(1.0f, 20.0f), 10.5f);
    capped.Reset(0.5f);
    EXPECT_EQ(capped.Value(), -1.0f);
    EXPECT_FLOAT_EQ(capped.Apply(1.0f, 4.0f), 4.0f);
    EXPECT_FLOAT_EQ(capped.Apply(1.0f, 8.0f), 6.0f);
}

TEST(VcmCodecTimer, MaximumOverTwentySeconds)
{
    struct Sample {
        int64_t nowMs;
        int decodeMs;
        int required;
    };
    const std::vector<std::vector<Sample>> cases = {
        {{0, 5, 0}, {10, 8, 8}, {500, 12, 12}},                   // first ignored; one second
        {{0, 5, 0}, {10, 8, 8}, {1510, 3, 8}},                     // the earlier second still counts
        {{0, 5, 0}, {10, 30, 30}, {20011, 4, 4}},                  // 20 s later it no longer does
        {{0, 5, 0}, {10, 30, 30}, {20010, 4, 30}},                 // exactly 20 s still does
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        VCMCodecTimer t;
        for (const Sample& s : cases[c]) {
            EXPECT_EQ(t.StopTimer(s.nowMs - s.decodeMs, s.nowMs), s.decodeMs);
            EXPECT_EQ(t.RequiredDecodeTimeMs(), s.required) << "case " << c << " at " << s.nowMs;
        }
    }
}
