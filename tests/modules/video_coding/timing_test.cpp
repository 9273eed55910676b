// Render timing on the fake module clock: the delay's slew, early frames,
// the extrapolator against a NumPy model of its fit, and the time-stamp map.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modules/video_coding/main/source/timestamp_extrapolator.h"
#include "modules/video_coding/main/source/timestamp_map.h"
#include "modules/video_coding/main/source/timing.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

TEST(VcmTiming, CurrentDelaySlewsAtHundredMsPerSecondOfMedia)
{
    VcmFakeClock clock;
    VCMTiming timing(&clock);
    timing.SetRequiredDelay(20);
    uint32_t ts = 90000;
    timing.UpdateCurrentDelay(ts);
    // Jumps to the target at once: required 20 + decode 0 + render 10.
    int64_t now = clock.MillisecondTimestamp();
    EXPECT_EQ(timing.RenderTimeMs(ts, now), now + 30);

    timing.SetRequiredDelay(120);
    for (int i = 1; i <= 5; ++i) {
        ts += 3000;
        timing.UpdateCurrentDelay(ts);
        EXPECT_EQ(timing.RenderTimeMs(ts, now), now + 30 + 3 * i) << i;
    }
    timing.UpdateCurrentDelay(ts);   // the same picture: no change, time stamp kept
    EXPECT_EQ(timing.RenderTimeMs(ts, now), now + 45);
    ts += 3000;
    timing.UpdateCurrentDelay(ts);
    EXPECT_EQ(timing.RenderTimeMs(ts, now), now + 48);

    // Down as well, across the time-stamp wrap (9000 ticks: 10 ms).
    timing.SetRequiredDelay(38);              // target = current: only the time stamp is stored
    timing.UpdateCurrentDelay(0xFFFFF000u);
    timing.SetRequiredDelay(0);
    timing.UpdateCurrentDelay(0xFFFFF000u + 9000u);
    EXPECT_EQ(timing.RenderTimeMs(0, now), now + 38);
    EXPECT_EQ(timing.TargetVideoDelay(), 10u);
}

TEST(VcmTiming, MinimumTotalDelayAndLateDecode)
{
    VcmFakeClock clock;
    VCMTiming timing(&clock);
    timing.SetMinimumTotalDelay(200);
    timing.UpdateCurrentDelay(1000u);
    int64_t now = clock.MillisecondTimestamp();
    EXPECT_EQ(timing.RenderTimeMs(1000u, now), now + 200);
    EXPECT_EQ(timing.TargetVideoDelay(), 10u);   // the minimum is not part of it

    VCMTiming late(&clock);
    late.SetRequiredDelay(50);
    late.UpdateCurrentDelay(1000u);   // 60
    late.SetRequiredDelay(150);       // target 160
    // Decoding started 30 ms after the latest start that meets render time 1000.
    late.UpdateCurrentDelay(int64_t{1000}, int64_t{1000 - 10 + 30});
    EXPECT_EQ(late.RenderTimeMs(1000u, now), now + 90);
    late.UpdateCurrentDelay(int64_t{1000}, int64_t{1000 - 10 + 500});
    EXPECT_EQ(late.RenderTimeMs(1000u, now), now + 160);
    late.UpdateCurrentDelay(int64_t{1000}, int64_t{900});   // in time: nothing
    EXPECT_EQ(late.RenderTimeMs(1000u, now), now + 160);
}

TEST(VcmTiming, RenderTimeFromExtrapolatedArrival)
{
    VcmFakeClock clock(5000);
    VCMTiming timing(&clock);
    // No packet yet: now + current delay (0).
    EXPECT_EQ(timing.RenderTimeMs(1234u, 7000), 7000);
    timing.IncomingTimestamp(90000u, 5000);
    EXPECT_EQ(timing.RenderTimeMs(90000u + 9000u, 5000), 5100);
    EXPECT_EQ(timing.RenderTimeMs(90000u + 4000u * 90u, 5000), 9000);
    EXPECT_EQ(timing.RenderTimeMs(90000u + 4001u * 90u, 5000), -1);
}

TEST(VcmTiming, MaxWaitingTimeLeavesDecodeAndRenderTime)
{
    VcmFakeClock clock;
    VCMTiming timing(&clock);
    EXPECT_EQ(timing.StopDecodeTimer(0, 0, 40), 0);   // first sample: start-up, ignored
    timing.StopDecodeTimer(3000, 100, 115);
    EXPECT_EQ(timing.TargetVideoDelay(), 25u);
    EXPECT_EQ(timing.MaxWaitingTime(1050, 1000), 25u);
    EXPECT_EQ(timing.MaxWaitingTime(990, 1000), 0u);
    EXPECT_EQ(timing.MaxWaitingTime(1025, 1000), 0u);
    timing.ResetDecodeTime();
    EXPECT_EQ(timing.MaxWaitingTime(1050, 1000), 40u);
}

TEST(VcmTiming, DualTimingSharesTheMastersExtrapolator)
{
    VcmFakeClock clock(5000);
    VCMTiming master(&clock, 0, 1);
    VCMTiming dual(&clock, 0, 2, &master);
    master.IncomingTimestamp(1000u, 5000);
    EXPECT_EQ(dual.RenderTimeMs(1000u + 900u, 5000), 5010);
    dual.SetRequiredDelay(40);
    dual.UpdateCurrentDelay(1000u);
    EXPECT_EQ(dual.RenderTimeMs(1000u, 5000), 5050);
    EXPECT_EQ(master.RenderTimeMs(1000u, 5000), 5000);
}

TEST(VcmTimestampExtrapolator, PauseOfTenSecondsStartsANewFit)
{
    VcmFakeClock clock(1000);
    VCMTimestampExtrapolator x(&clock);
    EXPECT_EQ(x.ExtrapolateLocalTime(0), -1);
    uint32_t ts = 500000;
    int64_t now = 1000;
    for (int i = 0; i < 30; ++i) {
        x.Update(now, ts);
        ts += 3000;
        now += 33;
    }
    ts -= 3000;
    now -= 33;
    // 10 s exactly keeps the fit. The clock reads elsewhere, so a reset at its
    // now would show.
    clock.SetUs((now - 5000) * 1000);
    now += 10000;
    ts += 900000;
    x.Update(now, ts);
    EXPECT_NEAR(static_cast<double>(x.ExtrapolateLocalTime(ts + 3000)), now + 33, 3);
    // Anything longer restarts it at the clock's now.
    now += 10001;
    clock.SetUs((now + 7) * 1000);
    x.Update(now, 77u);
    EXPECT_EQ(x.ExtrapolateLocalTime(77u + 900u), now + 7 + 10);
}

// A 30 fps stream with arrival jitter, a time-stamp wrap, a 300 ms delay step
// that raises the detector's alarm and single outliers that must not.
TEST(VcmTimestampExtrapolator, MatchesModelOnArrivalTrace)
{
    VcmFakeClock clock(2000);
    VCMTimestampExtrapolator x(&clock);
    std::mt19937 rng(11);
    std::ostringstream ops;
    ops << "s 2000\n";
    std::vector<int64_t> ours;
    uint32_t ts = 0xFFFFFFFFu - 200u * 3000u;
    double arrival = 2000;
    for (int i = 0; i < 600; ++i) {
        ts += 3000;
        arrival += 3000.0 / 90.0;
        int64_t now = static_cast<int64_t>(arrival) + static_cast<int>(rng() % 9) - 4;
        if (i >= 350)
            now += 300;
        if (i % 151 == 77)
            now += 200;   // one late packet
        clock.SetUs(now * 1000);
        x.Update(now, ts);
        ops << "u " << now << " " << ts << "\n";
        uint32_t next = ts + 3000;
        ours.push_back(x.ExtrapolateLocalTime(next));
        ops << "e " << next << "\n";
    }
    std::string cmd = "/usr/bin/python3 " +
                      wexo::test::shellQuote(wexo::test::sourceDir() +
                                             "/tests/modules/video_coding/estimator_model.py") +
                      " extrapolator";
    wexo::test::OracleResult r = wexo::test::runOracle(cmd, ops.str());
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    std::vector<int64_t> model;
    int64_t v;
    while (in >> v)
        model.push_back(v);
    ASSERT_EQ(model.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], model[i]) << "update " << i;
    // The fit followed the 300 ms delay step.
    double late = static_cast<double>(ours.back()) - (arrival + 3000.0 / 90.0);
    EXPECT_GT(late, 250);
    EXPECT_LT(late, 400);
}

TEST(VcmTimestampMap, RingLosesOldestAndPopsInOrder)
{
    int a = 1, b = 2, c = 3, d = 4;
    VCMTimestampMap two(2);
    EXPECT_EQ(two.Add(1, &a), 0);
    EXPECT_EQ(two.Add(2, &b), -1);   // full: 1 is lost
    EXPECT_EQ(two.Pop(1), nullptr);
    EXPECT_EQ(two.Pop(2), &b);
    EXPECT_EQ(two.Pop(3), nullptr);

    VCMTimestampMap map;   // length 10
    map.Add(10, &a);
    map.Add(20, &b);
    map.Add(30, &c);
    map.Add(40, &d);
    EXPECT_EQ(map.Pop(15), nullptr);   // 20 comes first: 10 dropped, 20 kept
    EXPECT_EQ(map.Pop(30), &c);        // 20 skipped
    EXPECT_EQ(map.Pop(20), nullptr);
    EXPECT_EQ(map.Pop(40), &d);
    EXPECT_EQ(map.Pop(40), nullptr);

    // Take: pictures handed back reordered find their entries.
    map.Add(50, &a);
    map.Add(80, &b);
    map.Add(60, &c);
    EXPECT_EQ(map.Take(60), &c);
    EXPECT_EQ(map.Take(50), &a);
    EXPECT_EQ(map.Take(50), nullptr);
    EXPECT_EQ(map.Take(80), &b);
    EXPECT_EQ(map.Take(80), nullptr);
    map.Add(90, &d);   // the emptied ring takes more
    EXPECT_EQ(map.Pop(90), &d);
}
