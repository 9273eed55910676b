// The receive-side rate controller: when an estimate becomes valid, the
// first decrease, the increase factors, the round-trip cut, the bandwidth
// status, the settings, the loss cut and its settlement, each as a table of
// cases with the exact log lines; and the mends (a decrease from the recent
// rate, a loss cut from one report's own fraction, no wrap of a negative
// rate, loss measured again after the sender's numbering restarts).
// wexo:sanitize (rate arithmetic on the peer's traffic).
#include "utils/plon/transport/remote_rate_control.h"

#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace plon_remote_rate_control_test {

using plon::RateControlInput;
using plon::RemoteRateControl;

std::unique_ptr<RemoteRateControl> controller()
{
    return std::unique_ptr<RemoteRateControl>(plon::CreateBwEstimator());
}

struct Input {
    int64_t now;
    int state;
    uint32_t incoming;
    bool immediate;   // expected
    bool valid;       // expected after it
    uint32_t estimate;   // expected when valid
};

struct ValidityCase {
    const char *what;
    int startKbps;
    std::vector<Input> inputs;
};

TEST(RemoteRateControl, WhenTheEstimateBecomesValid)
{
    const ValidityCase cases[] = {
        {"2001 ms after the first non-zero rate: the largest seen",
         0,
         {{10000, 0, 0, false, false, 0},
          {10100, 0, 400000, false, false, 0},
          {12000, 0, 500000, false, false, 0},
          {12100, 0, 450000, false, false, 0},
          {12101, 0, 300000, false, true, 500000}}},
        {"the first over-use: at once, with an immediate announcement",
         0,
         {{10000, 0, 300000, false, false, 0},
          {10050, 1, 350000, true, true, 350000},
          {10060, 1, 350000, false, true, 350000},
          {10070, 0, 350000, false, true, 350000},
          {10080, 1, 350000, true, true, 350000}}},
        {"over-use on the very first input",
         0,
         {{10000, 1, 200000, true, true, 200000}}},
        {"half the start rate: the start rate at most",
         300,
         {{10000, 0, 100000, false, false, 0},
          {10010, 0, 149999, false, false, 0},
          {10020, 0, 160000, false, true, 160000}}},
        {"more than the start rate: the start rate",
         300,
         {{10000, 0, 100000, false, false, 0},
          {10010, 0, 400000, false, true, 300000}}},
    };
    for (const ValidityCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto rc = controller();
        EXPECT_FALSE(rc->ValidEstimate());
        for (const Input &in : c.inputs) {
            SCOPED_TRACE(in.now);
            bool immediate = !in.immediate;
            rc->Update(RateControlInput{in.state, in.incoming, 0}, immediate, in.now, c.startKbps);
            EXPECT_EQ(immediate, in.immediate);
            EXPECT_EQ(rc->ValidEstimate(), in.valid);
            if (in.valid) {
                EXPECT_EQ(rc->LatestEstimate(), in.estimate);
            }
        }
    }
}

// One observation and the estimate computed from it, as the TVCP sender
// does when a TMMBR item is due.
uint32_t step(RemoteRateControl &rc, int state, uint32_t incoming, int64_t now, int rtt = 100, int trend = 0)
{
    bool immediate = false;
    rc.Update(RateControlInput{state, incoming, trend}, immediate, now, 0);
    return rc.UpdateBandwidthEstimate(rtt, now);
}

TEST(RemoteRateControl, FirstDecreaseFromNearMax)
{
    plon_test::LogCapture log;
    auto rc = controller();
    rc->SetStartTmmbr(1000);
    EXPECT_EQ(log.count("[BWEcontrol]SetStartTmmbr: 1000 kbps", ZOS_LOG_LEVEL_INFO), 1u);
    EXPECT_EQ(step(*rc, plon::kBwNearOverusing, 900000, 10000), 1000300u) << "hold: 300 bps a second";
    EXPECT_EQ(rc->RateState(), plon::kRcHold);
    step(*rc, plon::kBwNormal, 900000, 10500);
    EXPECT_EQ(rc->RateState(), plon::kRcIncrease);
    EXPECT_EQ(rc->Region(), plon::kRcNearMax);
    const double alpha = 1 + 0.2 * (std::pow(1.06, 500.0 / 400) - 1), delta = 0.2 * 500 * 4500 / 400.0;
    EXPECT_EQ(rc->LatestEstimate(), static_cast<uint32_t>(alpha * 1000300 + delta));
    log.clear();
    // Over-use with 900000 bps arriving: 0.8 x 900000 - 2000.
    EXPECT_EQ(step(*rc, plon::kBwOverusing, 900000, 11000), 718000u);
    EXPECT_EQ(rc->RateState(), plon::kRcDecrease);
    EXPECT_EQ(log.count("[BWEcontrol]ChangeBitRateInfo: DECREASE, currentBitRate 718, compIncomingBR 900, alpha "
                        "1.0000, delta 0, rtt 100, NearMax",
                        ZOS_LOG_LEVEL_INFO),
              1u);
    // A later step of the same decrease takes 0.8^(dt/s) of what arrives.
    EXPECT_EQ(step(*rc, plon::kBwOverusing, 700000, 12000), static_cast<uint32_t>(0.8 * 700000 - 2000));
}

struct RecentCase {
    const char *what;
    uint32_t recent;
    uint32_t first, later;   // the first decrease, and one a second later
    const char *line;
};

// Over-use takes the receiver's recent rate when it is below the 2 s one:
// after a drop of the path's rate the 2 s rate still holds the old one.
TEST(RemoteRateControl, DecreaseFromTheRecentRate)
{
    const RecentCase cases[] = {
        {"not measured: the 2 s rate", 0, 718000, static_cast<uint32_t>(0.8 * 900000 - 2000), "compIncomingBR 900,"},
        {"above the 2 s rate: the 2 s rate", 950000, 718000, static_cast<uint32_t>(0.8 * 900000 - 2000),
         "compIncomingBR 900,"},
        {"below it: the recent rate", 300000, 238000, static_cast<uint32_t>(0.8 * 300000 - 2000),
         "compIncomingBR 300,"},
    };
    for (const RecentCase &c : cases) {
        SCOPED_TRACE(c.what);
        plon_test::LogCapture log;
        auto rc = controller();
        rc->SetStartTmmbr(1000);
        step(*rc, plon::kBwNearOverusing, 900000, 10000);
        step(*rc, plon::kBwNormal, 900000, 10500);
        auto overuse = [&](int64_t now) {
            bool immediate = false;
            rc->Update(RateControlInput{plon::kBwOverusing, 900000, 0, c.recent}, immediate, now, 0);
            return rc->UpdateBandwidthEstimate(100, now);
        };
        log.clear();
        EXPECT_EQ(overuse(11000), c.first);
        EXPECT_EQ(log.count(std::string("[BWEcontrol]ChangeBitRateInfo: DECREASE, currentBitRate ") +
                            std::to_string(c.first / 1000) + ", " + c.line + " alpha 1.0000, delta 0, rtt 100, NearMax"),
                  1u);
        EXPECT_EQ(overuse(12000), c.later);
    }
}

TEST(RemoteRateControl, IncreaseWithTheMaximumUnknown)
{
    plon_test::LogCapture log;
    auto rc = controller();
    rc->SetStartTmmbr(300);
    // Region Unknown, average RTT 100 ms, dt 1000 ms: alpha = 1.06^(1000/400), delta 11250.
    EXPECT_EQ(step(*rc, plon::kBwNormal, 300000, 20000), 358295u);
    EXPECT_EQ(rc->Region(), plon::kRcMaxUnknown);
    EXPECT_EQ(log.count("[BWEcontrol]ChangeBitRateInfo: INCREASE, currentBitRate 358, compIncomingBR 300, alpha "
                        "1.1568, delta 11250, rtt 100, Unknown"),
              1u);
    // The flag is logged once per change of state.
    step(*rc, plon::kBwNormal, 300000, 21000);
    size_t changes = 0;
    for (const auto &l : log.lines())
        changes += l.text.rfind("[BWEcontrol]ChangeBitRateInfo: ", 0) == 0;
    EXPECT_EQ(changes, 1u);
    // Above the sufficient rate an increase stops at 1.7 x what arrives.
    auto capped = controller();
    capped->SetStartTmmbr(1000);
    EXPECT_EQ(step(*capped, plon::kBwNormal, 500000, 20000), 1000000u);
    EXPECT_EQ(step(*capped, plon::kBwNormal, 700000, 21000), static_cast<uint32_t>(1.1568170026412996 * 1e6 + 11250));
}

struct RttCutCase {
    const char *what;
    int fractionLost, rtt;
    std::vector<int64_t> cuts;   // times of the 70 % cuts over 10000..16000
};

TEST(RemoteRateControl, RoundTripCut)
{
    const RttCutCase cases[] = {
        {"2500 ms with 30 lost: once per 2500 ms", 30, 2500, {10000, 12500, 15000}},
        {"3000 ms: once per 3000 ms", 30, 3000, {10000, 13000, 16000}},
        {"2500 ms with 20 lost: none", 20, 2500, {}},
        {"2000 ms: none", 30, 2000, {}},
    };
    for (const RttCutCase &c : cases) {
        SCOPED_TRACE(c.what);
        plon_test::LogCapture log;
        auto rc = controller();
        rc->SetStartTmmbr(2000);
        rc->UpdateLossMetric(c.fractionLost, 0, 0, 5000);
        std::vector<int64_t> cuts;
        for (int64_t t = 10000; t <= 16000; t += 500) {
            const uint32_t before = rc->LatestEstimate();
            log.clear();
            const uint32_t after = step(*rc, plon::kBwNormal, 1500000, t, c.rtt);
            const std::string line = "[BWEcontrol]Decrease bitrate by RTT: currentBitrate: " +
                                     std::to_string(static_cast<uint32_t>(before * 0.7)) + ", rtt: " +
                                     std::to_string(c.rtt) + ", now: " + std::to_string(t);
            if (log.count(line) == 1) {
                cuts.push_back(t);
                EXPECT_EQ(after, std::max<uint32_t>(static_cast<uint32_t>(before * 0.7), 9000));
            }
        }
        EXPECT_EQ(cuts, c.cuts);
    }
}

struct StatusCase {
    const char *what;
    bool decreased;
    uint32_t kbpsOrIncoming;
    int status;
};

TEST(RemoteRateControl, BandwidthStatus)
{
    // Before the first decrease from a hold (start + 300 bps), after it from
    // a first decrease (0.8 x incoming - 2000).
    const StatusCase cases[] = {
        {"450 kbps, no decrease yet", false, 450, 5},
        {"300 kbps", false, 300, 4},
        {"150 kbps", false, 150, 3},
        {"20 kbps: never below 3", false, 20, 3},
        {"46 kbps after a decrease", true, 60000, 1},
        {"50000 bps", true, 65000, 1},
        {"60000 bps", true, 77500, 2},
        {"100000 bps", true, 127500, 2},
        {"100002 bps", true, 127503, 3},
        {"238 kbps", true, 300000, 4},
        {"478 kbps", true, 600000, 5},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto rc = controller();
        EXPECT_EQ(rc->GetBandWidthStatus(), 0);
        if (!c.decreased) {
            rc->SetStartTmmbr(static_cast<int>(c.kbpsOrIncoming));
            step(*rc, plon::kBwNearOverusing, 1000, 10000);
        } else {
            rc->SetStartTmmbr(2000);
            step(*rc, plon::kBwOverusing, c.kbpsOrIncoming, 10000);
        }
        EXPECT_EQ(rc->GetBandWidthStatus(), c.status);
    }
    // At most once per 1001 ms.
    auto rc = controller();
    rc->SetStartTmmbr(20);
    EXPECT_GT(step(*rc, plon::kBwNormal, 20000, 10000), 30000u);
    EXPECT_EQ(rc->GetBandWidthStatus(), 3);
    // The first decrease takes beta of what arrives, 0.85 after a region Unknown.
    EXPECT_EQ(step(*rc, plon::kBwOverusing, 77500, 11000), static_cast<uint32_t>(0.85 * 77500 - 2000));
    EXPECT_EQ(rc->GetBandWidthStatus(), 3) << "1000 ms after the last status";
    step(*rc, plon::kBwOverusing, 77500, 11001);
    EXPECT_EQ(rc->GetBandWidthStatus(), 2);
}

TEST(RemoteRateControl, Settings)
{
    plon_test::LogCapture log;
    auto rc = controller();
    struct Sufficient {
        int bps;
        uint32_t stored;
        const char *line;
    } sufficient[] = {{5000, 20000, "[BWEcontrol]SetAsufficBitRate: 20 kbps"},
                      {3000000, 2000000, "[BWEcontrol]SetAsufficBitRate: 2000 kbps"},
                      {800000, 800000, "[BWEcontrol]SetAsufficBitRate: 800 kbps"}};
    for (const Sufficient &s : sufficient) {
        rc->SetAsufficBitRate(s.bps);
        EXPECT_EQ(rc->SufficientBitrate(), s.stored);
        EXPECT_EQ(log.count(s.line, ZOS_LOG_LEVEL_INFO), 1u) << s.line;
    }
    rc->Reset();
    EXPECT_EQ(rc->SufficientBitrate(), 800000u) << "kept by Reset";

    struct Scope {
        int minKbps, maxKbps;
        uint32_t minimum, maximum;
    } scopes[] = {{50, 4000, 50000, 4000000}, {9, 8, 50000, 4000000}, {100, 20, 20000, 20000},
                  {10, 9, 20000, 9000}};
    for (const Scope &s : scopes) {
        rc->SetBwEstScope(s.minKbps, s.maxKbps);
        EXPECT_EQ(rc->MinimumBitrate(), s.minimum) << s.minKbps << "," << s.maxKbps;
        EXPECT_EQ(rc->MaximumBitrate(), s.maximum) << s.minKbps << "," << s.maxKbps;
    }
    EXPECT_EQ(log.count("[BWEcontrol]SetRecvBWEScope: min 50 kbps, max 4000 kbps"), 1u);

    rc->Reset();
    rc->SetCpuLimitedRemoteBR(1000);
    EXPECT_EQ(rc->MaximumBitrate(), 1000000u);
    rc->SetCpuLimitedRemoteBR(1000);
    rc->SetCpuLimitedRemoteBR(9);
    EXPECT_EQ(rc->MaximumBitrate(), 1000000u) << "only strictly between the limits";

    // The estimate is held within the scope.
    rc->SetStartTmmbr(2000);
    EXPECT_EQ(step(*rc, plon::kBwNormal, 2000000, 10000), 1000000u);
    log.clear();
    rc->SetStartTmmbr(500);
    EXPECT_TRUE(log.lines().empty()) << "an estimate exists";
    auto fresh = controller();
    fresh->SetStartTmmbr(0);
    fresh->SetStartTmmbr(-5);
    EXPECT_FALSE(fresh->ValidEstimate());
}

// A controller started at 1000 kbps and held (near over-use) with 1 Mbit/s
// arriving, and the reports of its reception.
struct Reception {
    std::unique_ptr<RemoteRateControl> rc = controller();
    uint32_t sequence = 1000, lost = 0;
    Reception() { rc->SetStartTmmbr(1000); }
    // span new sequence numbers, lostNow of them lost, the report's own
    // fraction; then the estimate.
    uint32_t report(int64_t t, uint32_t span, uint32_t lostNow, int own = 0)
    {
        sequence += span;
        lost += lostNow;
        rc->UpdateLossMetric(own, static_cast<int>(lost), sequence, t);
        return step(*rc, plon::kBwNearOverusing, 1000000, t);
    }
};

struct LossCase {
    const char *what;
    int lossAfterPct;   // in the measurement after the cut
    uint32_t settled;
    int region;
};

// A steady 1 Mbit/s held at its rate (HOLD: +300 bps a second), reports
// every second with 100 new packets: 20 % loss brings the loss trend up
// twice on a flat rate, so the second report cuts to 85 % of what arrives;
// the window after the cut is skipped, the next measured, and the cut
// settles by what that measurement says.
TEST(RemoteRateControl, LossCutAndItsSettlement)
{
    const LossCase cases[] = {
        {"the loss stayed: back to the rate before the cut", 20, 1000900, plon::kRcMaxUnknown},
        {"the cut helped: what is lost now made up for", 5, static_cast<uint32_t>(850900 / (1 - 12 / 255.0)),
         plon::kRcNearMax},
        {"no loss left: the cut stays", 0, 850900, plon::kRcNearMax},
        {"70 % lost: no more than the sufficient rate", 70, 500000, plon::kRcAboveMax},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.what);
        plon_test::LogCapture log;
        Reception r;
        auto &rc = r.rc;
        auto report = [&](int64_t t, int pct) { return r.report(t, 100, static_cast<uint32_t>(pct)); };
        EXPECT_EQ(report(10000, 0), 1000300u);
        EXPECT_EQ(report(11000, 20), 1000600u);
        EXPECT_EQ(rc->FractionLost(), 15);
        EXPECT_EQ(log.count("[BWEcontrol]IsCongestWithLossInfo false, _frLossTrend 15, brtr 0, set br 1000, incoming "
                            "br 1000, _baseFrLoss 15,  fractionLost 15"),
                  1u);
        EXPECT_EQ(report(12000, 20), 850000u) << "max(0.85 x incoming, 80000)";
        EXPECT_EQ(rc->LossState(), 2);
        EXPECT_EQ(log.count("[BWEcontrol]IsCongestWithLossInfo true, _frLossTrend 20, brtr 0, set br 1000, incoming "
                            "br 1000, _baseFrLoss 25,  fractionLost 25"),
                  1u);
        // The interval around the cut is skipped; the next one is measured.
        EXPECT_EQ(report(13000, c.lossAfterPct), 850300u);
        EXPECT_EQ(report(14000, c.lossAfterPct), 850600u);
        EXPECT_EQ(rc->LossState(), 2);
        EXPECT_EQ(report(15000, c.lossAfterPct), c.settled);
        EXPECT_EQ(rc->LossState(), 0);
        EXPECT_EQ(rc->Region(), c.region);
        EXPECT_EQ(rc->FractionLost(), c.lossAfterPct * 255 / 100);
    }
}

struct ReportLossCase {
    const char *what;
    bool decreasedBefore;   // an over-use decrease just before
    uint32_t span;          // sequence numbers the second report covers
    int ownFraction;        // its own fraction lost
    bool cut;
};

// 10 % of the packets lost from the second report on, reported in its own
// fraction: a report of 50 packets or more that lost over 5 % (12.8 of 255)
// more than was measured cuts at once, where the measured fraction (7 after
// that report) would take two more windows. A loss that stays is not cut
// again once the cut settled.
TEST(RemoteRateControl, LossCutFromOneReport)
{
    const ReportLossCase cases[] = {
        {"26 of 255 over 100 packets: cut", false, 100, 26, true},
        {"13 over 100: cut", false, 100, 13, true},
        {"12 over 100: not yet", false, 100, 12, false},
        {"26 over 49 packets: not yet", false, 49, 26, false},
        {"within 10 s of a decrease: none", true, 100, 26, false},
    };
    for (const ReportLossCase &c : cases) {
        SCOPED_TRACE(c.what);
        plon_test::LogCapture log;
        Reception r;
        auto &rc = r.rc;
        auto report = [&](int64_t t, uint32_t span, int own) { return r.report(t, span, span / 10, own); };
        if (c.decreasedBefore)
            step(*rc, plon::kBwOverusing, 1000000, 9000);
        const uint32_t before = r.report(10000, 100, 0);
        log.clear();
        const uint32_t after = report(11000, c.span, c.ownFraction);
        EXPECT_EQ(rc->LossState(), c.cut ? 2 : 0);
        if (!c.cut) {
            EXPECT_EQ(after, before + 300) << "held";
            continue;
        }
        EXPECT_EQ(after, 850000u) << "max(0.85 x incoming, 80000)";
        EXPECT_EQ(rc->FractionLost(), 7);
        EXPECT_EQ(log.count("[BWEcontrol]IsCongestWithLossInfo true, _frLossTrend 7, brtr 0, set br 1000, incoming br "
                            "1000, _baseFrLoss 7,  fractionLost 7"),
                  1u);
        // Skipped, then measured: 10 % stayed, so back to the rate before.
        report(12000, 100, 26);
        report(13000, 100, 26);
        EXPECT_EQ(report(14000, 100, 26), before + 300);
        EXPECT_EQ(rc->LossState(), 0);
        EXPECT_EQ(rc->FractionLost(), 25);
        for (int64_t t = 15000; t <= 20000; t += 1000) {
            SCOPED_TRACE(t);
            report(t, 100, 26 + static_cast<int>(t / 1000 % 2) * 10);
            EXPECT_EQ(rc->LossState(), 0);
        }
    }
}

TEST(RemoteRateControl, SmallIncomingCutsTo80kbps)
{
    auto rc = controller();
    rc->SetStartTmmbr(300);
    uint32_t sequence = 0, lost = 0;
    uint32_t estimate = 0;
    for (int64_t t = 10000; t <= 12000; t += 1000) {
        sequence += 100;
        lost += t == 10000 ? 0 : 20;
        rc->UpdateLossMetric(0, static_cast<int>(lost), sequence, t);
        estimate = step(*rc, plon::kBwNearOverusing, 90000, t);
    }
    EXPECT_EQ(rc->LossState(), 2);
    EXPECT_EQ(estimate, 80000u) << "0.85 x 90000 is below 80000";
}

// Mends: a decrease below zero is not wrapped to the maximum; loss is
// measured again once the reception's numbering starts again.
TEST(RemoteRateControl, NoWrapOfANegativeRate)
{
    auto rc = controller();
    rc->SetStartTmmbr(500);
    EXPECT_EQ(step(*rc, plon::kBwOverusing, 0, 10000), 9000u) << "0.8 x 0 - 2000 is held at the minimum";
}

TEST(RemoteRateControl, LossAfterTheNumberingRestarts)
{
    auto rc = controller();
    rc->UpdateLossMetric(0, 0, 100000, 10000);
    rc->UpdateLossMetric(0, 0, 50, 11000);
    rc->UpdateLossMetric(0, 50, 150, 12000);
    EXPECT_EQ(rc->FractionLost(), static_cast<int>(76.5 * 50 / 100));
}

} // namespace plon_remote_rate_control_test
