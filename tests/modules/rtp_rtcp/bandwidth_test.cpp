/*
 * Feeds hand-made receiver reports and bandwidth limits to BandwidthManagement, and cumulative
 * loss counts to LostRecorder, and checks the rates, loss values and status messages that come
 * out. Time is under the tests' control: it is either passed in with a report or set on a fake
 * clock, so no test waits. A send bitrate has to be set before the bandwidth code gives any
 * estimate, and its first report only serves as the reference for the next. LostRecorder works
 * from differences between reports inside a time window, and falls back on the last reported
 * fraction when it has just one.
 */
#include "modules/rtp_rtcp/source/bandwidth_management.h"
#include "modules/rtp_rtcp/source/lost_recorder.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

using namespace ruvedor;
using namespace rtptest;

namespace {

// The clock and module come before bwm, which is given their addresses. loss is both input and
// output: report() puts the raw fraction in, and the tests then read the filtered value from it.
struct Bwm : ::testing::Test {
    FakeRtpClock clock{50000};
    FakeRtcpModule module;
    BandwidthManagement bwm{1, &clock, &module};
    uint8_t loss = 0;
    uint32_t rate = 0;
    int32_t report(uint32_t seq, uint8_t fraction, uint16_t rtt, int64_t now)
    {
        loss = fraction;
        return bwm.UpdatePacketLoss(seq, 0, rtt, &loss, &rate, now);
    }
};

TEST_F(Bwm, InactiveUntilAStartRate)
{
    uint16_t kbit = 0, rtt = 0;
    EXPECT_EQ(report(1000, 0, 100, 1000), -1);
    EXPECT_EQ(bwm.UpdateBandwidthEstimate(300, &rate, &loss, &rtt), -1);
    EXPECT_EQ(bwm.AvailableBandwidth(&kbit), -1);
    // With no rate set, the timeout returns the largest 32-bit value instead of a bitrate.
    EXPECT_EQ(bwm.OnRTCPPacketTimeout(), 0xFFFFFFFFu);
}

TEST_F(Bwm, ShapingFromReports)
{
    struct Case {
        const char* name;
        uint16_t rtt;
        uint32_t expected;
    };
    // 500 kbit/s, one report a second, no loss, start phase below the middle
    // of 30..2000 kbit/s: steps of 10 000 and factor 1.3.
    const Case cases[] = {{"start phase", 100, 660000},
                          {"RTT 6 s halves per second", 6000, 250000},
                          {"RTT 0 counts as none yet", 0, 660000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BandwidthManagement b(1, &clock, &module);
        b.SetSendBitrate(500000, 30, 2000);
        uint8_t f = 0;
        uint32_t r = 0;
        EXPECT_EQ(b.UpdatePacketLoss(1000, 0, c.rtt, &f, &r, 10000), -1) << "first report: reference";
        // One second and 50 packets after the reference: 500000 x 1.3 + 10000 = 660000. With an
        // RTT of 6 s the rate is halved to 250000 instead.
        EXPECT_EQ(b.UpdatePacketLoss(1050, 0, c.rtt, &f, &r, 11000), 0);
        EXPECT_EQ(r, c.expected);
        uint16_t kbit = 0;
        EXPECT_EQ(b.AvailableBandwidth(&kbit), 0);
        EXPECT_EQ(kbit, c.expected / 1000);
    }
}

TEST_F(Bwm, ConsecutiveFullLossCountsOnce)
{
    bwm.SetSendBitrate(500000, 30, 2000);
    report(1000, 0, 100, 10000);
    report(1020, 255, 100, 12000);
    EXPECT_EQ(loss, 255);
    // Counted, this report would add 20 packets at 255 to the 60 clean ones: 5100 / 80 = 63.
    report(1040, 255, 100, 12100); // passed over
    report(1100, 0, 100, 12200);   // 60 clean packets since the counted report
    EXPECT_EQ(loss, 0) << "the second 255 would have given 63";
}

TEST_F(Bwm, RemoteLimitsAndTimeout)
{
    uint16_t rtt = 0;
    bwm.SetSendBitrate(500000, 50, 0);
    EXPECT_EQ(bwm.UpdateBandwidthEstimate(10000, &rate, &loss, &rtt), -1);
    EXPECT_TRUE(module.bwStatus.empty()) << "10 000 kbit/s and more is ignored";

    EXPECT_EQ(bwm.UpdateBandwidthEstimate(300, &rate, &loss, &rtt), 0);
    EXPECT_EQ(rate, 300000u);
    ASSERT_EQ(module.bwStatus.size(), 1u);
    EXPECT_EQ(module.bwStatus[0], std::make_pair(1, 5)) << "start phase";

    // Just over a second, so that the next status message is allowed. The clock then stands still,
    // which is why the limit of 40 below sends none.
    clock.advance(1001);
    EXPECT_EQ(bwm.UpdateBandwidthEstimate(400, &rate, &loss, &rtt), 0) << "followed up on a clean link";
    EXPECT_EQ(rate, 400000u);
    ASSERT_EQ(module.bwStatus.size(), 2u);
    EXPECT_EQ(module.bwStatus[1], std::make_pair(1, 4)) << "a higher limit ends the start phase";
    EXPECT_EQ(bwm.UpdateBandwidthEstimate(400, &rate, &loss, &rtt), -1) << "the same limit changes nothing";

    EXPECT_EQ(bwm.UpdateBandwidthEstimate(40, &rate, &loss, &rtt), 0);
    EXPECT_EQ(rate, 50000u) << "raised to the minimum";
    EXPECT_EQ(module.bwStatus.size(), 2u) << "status at most once a second";

    // Over a lossy link a higher limit is not followed: the shaping of the
    // reports' loss sets the pace (here 10 % for 60 packets).
    BandwidthManagement lossy(1, &clock, &module);
    lossy.SetSendBitrate(500000, 30, 0);
    uint8_t f = 0;
    uint32_t r = 0;
    lossy.UpdatePacketLoss(1000, 0, 100, &f, &r, 10000);
    // Set again before each call, because the call writes to it. 26 / 256 is about 10 %.
    f = 26;
    lossy.UpdatePacketLoss(1060, 0, 100, &f, &r, 11000);
    ASSERT_EQ(lossy.UpdateBandwidthEstimate(300, &rate, &loss, &rtt), 0);
    EXPECT_EQ(lossy.UpdateBandwidthEstimate(600, &rate, &loss, &rtt), -1);
    uint16_t kbit = 0;
    ASSERT_EQ(lossy.AvailableBandwidth(&kbit), 0);
    EXPECT_EQ(kbit, 300);

    BandwidthManagement t(1, &clock, &module);
    // A timeout halves the rate but respects the minimum: 60000 would become 30000 and is raised
    // to 50000, while 300000 gives 150000.
    t.SetSendBitrate(60000, 50, 0);
    EXPECT_EQ(t.OnRTCPPacketTimeout(), 50000u);
    t.SetSendBitrate(300000, 30, 0);
    EXPECT_EQ(t.OnRTCPPacketTimeout(), 150000u);
}

TEST(LostRecorder, LossOverWindows)
{
    FakeRtpClock clock(100000);
    struct Report {
        // lost and seq are running totals, so a ratio needs two reports: (30 - 10) / (1400 - 1000)
        // is 5 %. The fraction passed with every report is 64, and 64 / 256 gives the 25 expected
        // when one report remains.
        uint32_t atMs, lost, seq;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        int window;
        uint32_t expected;
    };
    const Case cases[] = {
        {"one report: its fraction", {{0, 0, 0}}, 5000, 25},
        {"two reports", {{0, 10, 1000}, {2000, 30, 1400}}, 5000, 5},
        {"window 0: the whole record", {{0, 10, 1000}, {2000, 30, 1400}}, 0, 5},
        {"older than 10 s dropped", {{0, 10, 1000}, {10001, 30, 1400}}, 0, 25},
        {"lost count went down", {{0, 30, 1000}, {2000, 10, 1400}}, 0, 0},
        {"4 s window starts at 6 s",
         {{0, 0, 0}, {3000, 10, 100}, {6000, 40, 200}, {9000, 50, 300}},
         4000,
         10},
        {"window above 10 s: oldest", {{0, 0, 0}, {3000, 10, 100}, {9000, 50, 300}}, 20000, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LostRecorder r(&clock);
        for (const auto& rep : c.reports) {
            clock.set(100000 + rep.atMs);
            r.Add(rep.lost, rep.seq, 64);
        }
        uint32_t ratio = 999;
        EXPECT_EQ(r.LostRatio(ratio, c.window), 0);
        EXPECT_EQ(ratio, c.expected);
    }
    {
        // 250 reports 100 ms apart: the record wraps and grows, keeping 10 s.
        LostRecorder ring(&clock);
        for (uint32_t i = 0; i < 250; ++i) {
            clock.set(200000 + 100 * i);
            // The squared loss count makes the result depend on where the window starts: from
            // report i it is (249 + i) / 10 percent, cut to a whole number, so a start that is ten
            // reports off shows.
            ring.Add(i * i, 1000 * i, 0);
        }
        uint32_t ratio = 999;
        ring.LostRatio(ratio, 4000);
        EXPECT_EQ(ratio, 45u) << "from the report at 20.9 s: (249^2 - 209^2) / 400";
        ring.LostRatio(ratio, 0);
        EXPECT_EQ(ratio, 39u) << "from the oldest kept, 14.9 s: (249^2 - 149^2) / 1000";
    }
    LostRecorder r(&clock);
    // The counts alone would give 5 %, so the 50 after Reset can only come from the fraction, 128
    // / 256.
    r.Add(10, 1000, 128);
    r.Add(30, 1400, 128);
    r.Reset();
    uint32_t ratio = 0;
    r.LostRatio(ratio, 0);
    EXPECT_EQ(ratio, 50u) << "the last percentage outlives Reset";
}

} // namespace
