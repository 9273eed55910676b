#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ruvedor;

namespace {

struct Req {
    uint32_t kbit, overhead, ssrc;
};

TMMBRSet* fillCandidates(TMMBRHelp& help, const std::vector<Req>& reqs, uint32_t emptyTail)
{
    TMMBRSet* c = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(reqs.size()) + emptyTail);
    for (size_t i = 0; i < reqs.size(); ++i) {
        c->ptrTmmbrSet[i] = reqs[i].kbit;
        c->ptrPacketOHSet[i] = reqs[i].overhead;
        c->ptrSsrcSet[i] = reqs[i].ssrc;
    }
    c->lengthOfSet = static_cast<uint32_t>(reqs.size());
    return c;
}

TEST(TmmbrBoundingSet, ReducesRequestsToTheTightestLimits)
{
    struct Case {
        const char* name;
        std::vector<Req> candidates;
        uint32_t emptyTail;
        std::vector<std::pair<uint32_t, uint32_t>> bounding; // kbit, overhead
    };
    const Case cases[] = {
        {"cheaper overheads cleared", {{300, 40, 1}, {500, 20, 2}, {200, 60, 3}}, 0, {{200, 60}}},
        {"two on the hull", {{100, 10, 1}, {300, 50, 2}}, 0, {{100, 10}, {300, 50}}},
        {"same overhead keeps the lower", {{300, 40, 1}, {200, 40, 2}}, 0, {{200, 40}}},
        {"empty entries at the end", {{100, 10, 1}, {300, 50, 2}}, 3, {{100, 10}, {300, 50}}},
        {"one request", {{500, 40, 7}}, 2, {{500, 40}}},
        // Signed differences: (250, 60) undercuts (300, 50) and replaces it.
        {"cheaper candidate removes the entry it undercuts",
         {{100, 10, 1}, {300, 50, 2}, {250, 60, 3}},
         0,
         {{100, 10}, {250, 60}}},
        {"three on the hull", {{100, 10, 1}, {300, 50, 2}, {355, 60, 3}}, 0,
         {{100, 10}, {300, 50}, {355, 60}}},
        {"beyond the last entry's packet rate", {{100, 10, 1}, {300, 50, 2}, {400, 60, 3}}, 0,
         {{100, 10}, {300, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMMBRHelp help;
        fillCandidates(help, c.candidates, c.emptyTail);
        TMMBRSet* bounding = nullptr;
        const int32_t n = help.FindTMMBRBoundingSet(bounding);
        ASSERT_EQ(n, static_cast<int32_t>(c.bounding.size()));
        ASSERT_NE(bounding, nullptr);
        EXPECT_EQ(bounding->lengthOfSet, c.bounding.size());
        for (size_t i = 0; i < c.bounding.size(); ++i) {
            EXPECT_EQ(bounding->ptrTmmbrSet[i], c.bounding[i].first) << i;
            EXPECT_EQ(bounding->ptrPacketOHSet[i], c.bounding[i].second) << i;
        }
        // The owner of entry 0 is found within the length only.
        const uint32_t owner = bounding->ptrSsrcSet[0];
        EXPECT_TRUE(help.IsOwner(owner, static_cast<uint32_t>(n)));
        EXPECT_FALSE(help.IsOwner(owner, 0));
        EXPECT_FALSE(help.IsOwner(0xDEAD, static_cast<uint32_t>(n) + 100));
    }
}

TEST(TmmbrBoundingSet, NoCandidatesLeavesTheOutputAlone)
{
    TMMBRHelp help;
    help.VerifyAndAllocateCandidateSet(4);
    TMMBRSet marker;
    TMMBRSet* bounding = &marker;
    EXPECT_EQ(help.FindTMMBRBoundingSet(bounding), 0);
    EXPECT_EQ(bounding, &marker);
}

TEST(TmmbrBoundingSet, MinimumBitrateAndSetToSend)
{
    struct Case {
        std::vector<uint32_t> kbit;
        bool ok;
        uint32_t min;
    };
    const Case cases[] = {{{0, 5, 0}, true, 10},
                          {{0, 0, 0}, true, 0xFFFFFFFFu},
                          {{}, false, 77},
                          {{300, 0, 120, 900}, true, 120}};
    for (const auto& c : cases) {
        TMMBRHelp help;
        TMMBRSet* set = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(c.kbit.size()));
        for (size_t i = 0; i < c.kbit.size(); ++i)
            set->ptrTmmbrSet[i] = c.kbit[i];
        uint32_t min = 77;
        EXPECT_EQ(help.CalcMinBitRate(&min), c.ok);
        EXPECT_EQ(min, c.min);
    }

    TMMBRSet announced;
    announced.VerifyAndAllocateSet(2);
    announced.ptrTmmbrSet[0] = 800;
    announced.ptrTmmbrSet[1] = 300;
    announced.ptrSsrcSet[1] = 9;
    announced.lengthOfSet = 2;
    for (auto [cap, first] : {std::pair<uint32_t, uint32_t>{500, 500}, {0, 800}}) {
        TMMBRHelp help;
        ASSERT_EQ(help.SetTMMBRBoundingSetToSend(&announced, cap), 0);
        ASSERT_EQ(help.BoundingSetToSend()->lengthOfSet, 2u);
        EXPECT_EQ(help.BoundingSetToSend()->ptrTmmbrSet[0], first);
        EXPECT_EQ(help.BoundingSetToSend()->ptrTmmbrSet[1], 300u);
        EXPECT_EQ(help.BoundingSetToSend()->ptrSsrcSet[1], 9u);
        help.SetTMMBRBoundingSetToSend(nullptr, 0);
        EXPECT_EQ(help.BoundingSetToSend()->lengthOfSet, 0u);
    }
}

// Packets sent every 20 ms and arriving every 40 ms after a reference packet.
TEST(OveruseDetector, GrowingDelayRunsTheTrendUpToOveruse)
{
    struct Case {
        MediaType media;
        std::vector<double> trend;
        std::vector<int> state;
    };
    const Case cases[] = {
        {kMediaVideo,
         {-80, -60.6, -41.7, -23.3, -5.5, 11.8, 28.7, 45.0, 60.9},
         {0, 0, 0, 0, 0, 2, 2, 2, 1}},
        {kMediaVoice,
         {-80, -60.3, -41.0, -21.9, -3.2, 15.3, 33.4, 51.3, 68.8, 999},
         {0, 0, 0, 0, 0, 2, 2, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        std::unique_ptr<BwDetector> d(CreateBwDetector());
        d->UpdateCurEst(100, 10, c.media);
        d->SetRateControlRegion(kRcNearMax);
        EXPECT_EQ(d->Update(1000, 500, 5000, 0), 0);
        for (size_t i = 0; i < c.state.size(); ++i) {
            EXPECT_EQ(d->Update(1000 + 20 * (i + 1), 500, 5000 + 40 * (i + 1), 0), 1);
            if (c.trend[i] != 999) {
                EXPECT_NEAR(d->OveruseTrend(), c.trend[i], 1.0) << "packet " << i + 1;
            }
            EXPECT_EQ(d->State(), c.state[i]) << "packet " << i + 1;
        }
    }
}

TEST(OveruseDetector, ReferencesThresholdsAndRttJump)
{
    std::unique_ptr<BwDetector> d(CreateBwDetector());
    EXPECT_EQ(d->Update(0, 500, 100, 0), 0) << "no send time at all";
    EXPECT_EQ(d->Update(1000, 500, 5000, 0), 0) << "first packet";
    EXPECT_EQ(d->Update(900, 500, 5020, 0), 0) << "sent earlier";
    EXPECT_EQ(d->Update(920, 500, 5040, 0), 1);
    EXPECT_EQ(d->OveruseTrend(), -100) << "steady stream: -w";
    EXPECT_EQ(d->State(), 0);

    d->Reset();
    EXPECT_EQ(d->Update(0, 500, 1000, 16800000), 0);
    EXPECT_EQ(d->Update(0, 500, 1020, 100), 0) << "millisecond wrap restarts";
    EXPECT_EQ(d->Update(0, 500, 1040, 120), 1) << "extension send time used";

    // Region unknown: the threshold is 75, so 60.9 stays below over-use.
    d->Reset();
    d->UpdateCurEst(100, 10, kMediaVideo);
    d->Update(1000, 500, 5000, 0);
    for (int i = 1; i <= 9; ++i)
        d->Update(1000 + 20 * i, 500, 5000 + 40 * i, 0);
    EXPECT_EQ(d->State(), 2);

    // A jump of the RTT to 3 s sets the delay estimate to 1500 once.
    d->Reset();
    d->UpdateCurEst(40, 3000, kMediaVideo);
    d->Update(1000, 500, 5000, 0);
    d->Update(1020, 500, 5020, 0);
    EXPECT_EQ(d->OveruseTrend(), 1500 - 100);
    d->Update(1040, 500, 5040, 0);
    EXPECT_LT(d->OveruseTrend(), 1400);
}

RateControlInput In(int state, uint32_t incoming, int trend = 0)
{
    return RateControlInput{state, incoming, trend};
}

struct Controller {
    std::unique_ptr<BwEstimator> c{CreateBwEstimator()};
    bool first = false;
    int update(int state, uint32_t incoming, int64_t now, int hint = 0, int trend = 0)
    {
        return c->Update(In(state, incoming, trend), first, now, hint);
    }
    // Makes the estimate valid at `rate` through the hint.
    void validAt(uint32_t rate, int64_t now)
    {
        update(0, rate, now);
        update(0, rate, now, static_cast<int>(rate / 1000));
        ASSERT_TRUE(c->ValidEstimate());
        ASSERT_EQ(c->LatestEstimate(), rate);
    }
};

TEST(RemoteRateControl, EstimateBecomesValid)
{
    Controller a;
    EXPECT_EQ(a.c->LatestEstimate(), 30000000u);
    EXPECT_FALSE(a.c->ValidEstimate());
    a.update(0, 400000, 1000);
    a.update(1, 300000, 1100);
    EXPECT_TRUE(a.first);
    EXPECT_TRUE(a.c->ValidEstimate());
    EXPECT_EQ(a.c->LatestEstimate(), 400000u) << "largest incoming rate seen";
    a.update(1, 300000, 1200);
    EXPECT_FALSE(a.first) << "over-use only once";

    Controller b;
    b.update(0, 100000, 1000);
    b.update(0, 100000, 3000);
    EXPECT_FALSE(b.c->ValidEstimate());
    b.update(0, 100000, 3001);
    EXPECT_TRUE(b.c->ValidEstimate());
    EXPECT_EQ(b.c->LatestEstimate(), 100000u);

    Controller h;
    h.update(0, 100000, 1000, 300);
    h.update(0, 140000, 1100, 300);
    EXPECT_FALSE(h.c->ValidEstimate());
    h.update(0, 150000, 1200, 300);
    EXPECT_TRUE(h.c->ValidEstimate());
    EXPECT_EQ(h.c->LatestEstimate(), 150000u);
}

TEST(RemoteRateControl, DecreaseIncreaseAndBounds)
{
    struct Case {
        const char* name;
        MediaType media;
        uint32_t start;     // valid estimate
        int state;          // detector state of the update
        uint32_t incoming;
        uint32_t expected;
    };
    const Case cases[] = {
        {"first decrease", kMediaVideo, 1000000, 1, 1000000, 798000},
        {"video increase", kMediaVideo, 500000, 0, 500000, 570800},
        {"voice increase", kMediaVoice, 500000, 0, 500000, 525812},
        {"decrease below 2000 gives the minimum", kMediaVideo, 1000, 1, 1000, 9000},
        {"increase not backed by the incoming rate", kMediaVideo, 500000, 0, 100000, 500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Controller k;
        k.c->SetAsufficBitRate(500000, c.media);
        k.validAt(c.start, 1000);
        k.update(c.state, c.incoming, 1100);
        EXPECT_EQ(k.c->UpdateBandwidthEstimate(200, 1100), c.expected);
        if (c.state == 1) {
            EXPECT_EQ(k.update(c.state, c.incoming, 1200), kRcNearMax);
        }
    }
}

TEST(RemoteRateControl, OveruseOnsetsInQuickSuccessionKeepTheCut)
{
    // Over-use that flickers between packets asks for an estimate at each
    // onset. A mild trend and a short RTT leave the congestion guard off,
    // so only the rule that a decrease never raises the estimate keeps the
    // incoming rate's 0.8^(50/1000) = 0.989 from undoing the first cut.
    Controller k;
    k.validAt(1000000, 1000);
    k.update(1, 1000000, 1100, 0, 80);
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(200, 1100), 798000u);
    k.update(0, 1000000, 1120);
    k.update(1, 1000000, 1150, 0, 80);
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(200, 1150), 796000u) << "not 0.989 x 1000000 - 2000";
    EXPECT_EQ(k.update(1, 1000000, 1160, 0, 80), kRcNearMax) << "the first cut's region stands";
    // A second on, the time-scaled factor is a cut of its own: 0.8 x the
    // incoming rate, still not above the estimate.
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(200, 2150), 794000u);
    k.update(1, 700000, 3150, 0, 80);
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(200, 3150), 558000u) << "0.8 x 700000 - 2000";
}

TEST(RemoteRateControl, Setters)
{
    // A sufficient rate above 6 226 000 is clamped: at 3.2 Mbit/s an increase
    // that the incoming 1 Mbit/s does not back is refused.
    Controller s;
    s.c->SetAsufficBitRate(7000000, kMediaVideo);
    s.validAt(3200000, 1000);
    s.update(0, 1000000, 1100);
    EXPECT_EQ(s.c->UpdateBandwidthEstimate(200, 1100), 3200000u);

    Controller scope;
    scope.c->SetBwEstScope(9, 76);
    scope.validAt(1000000, 1000);
    scope.update(0, 1000000, 1100);
    EXPECT_EQ(scope.c->UpdateBandwidthEstimate(200, 1100), 76000u);
    scope.update(1, 1000, 1200);
    EXPECT_EQ(scope.c->UpdateBandwidthEstimate(200, 1200), 9000u) << "minimum left at 9000";

    Controller cpu;
    cpu.c->SetCpuLimitedRemoteBR(500);
    cpu.validAt(1000000, 1000);
    cpu.update(0, 1000000, 1100);
    EXPECT_EQ(cpu.c->UpdateBandwidthEstimate(200, 1100), 500000u);
    cpu.c->SetCpuLimitedRemoteBR(5); // below the minimum: ignored
    cpu.update(0, 1000000, 1200);
    EXPECT_EQ(cpu.c->UpdateBandwidthEstimate(200, 1200), 500000u);
}

// Checks 400 ms apart; the loss rises by lossStep and the incoming rate by
// incomingStep between checks. Returns the check that cut the rate, 0 if none.
int checkOfLossCut(uint32_t incomingStep, int lossStep, Controller& k, int64_t& now,
                   uint32_t& beforeCut, uint32_t& incoming)
{
    now = 100000;
    incoming = 1000000;
    k.c->UpdateLossMetric(0, 0, 1000, now);
    k.validAt(incoming, now);
    k.c->UpdateBandwidthEstimate(100, now); // starts the check
    int loss = 0;
    for (int check = 1; check <= 6; ++check) {
        now += 400;
        loss += lossStep;
        incoming += incomingStep;
        k.c->UpdateLossMetric(loss, 0, 0, 0);
        if (incomingStep)
            k.update(0, incoming, now);
        beforeCut = k.c->LatestEstimate();
        const uint32_t e = k.c->UpdateBandwidthEstimate(100, now);
        if (e == static_cast<uint32_t>(incoming * 0.85))
            return check;
    }
    return 0;
}

TEST(RemoteRateControl, LossCutNeedsAFlatOrSteeplyLossyRate)
{
    struct Case {
        uint32_t incomingStep;
        int lossStep;
        int cutAt;
    };
    // A flat rate cuts on the second check; a rising one needs a steeper trend.
    const Case cases[] = {{0, 10, 2},     {50000, 14, 3}, {50000, 21, 2},
                          {50000, 10, 4}, {0, 0, 0},      {50000, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.incomingStep << " " << c.lossStep);
        Controller k;
        int64_t now;
        uint32_t before, incoming;
        EXPECT_EQ(checkOfLossCut(c.incomingStep, c.lossStep, k, now, before, incoming), c.cutAt);
    }
}

TEST(RemoteRateControl, LossCutIsUndoneOrKeptByTheNextMeasurement)
{
    struct Case {
        int lost; // of 100 packets in the fresh measurement
        uint32_t expected; // 0: the rate before the cut
    };
    const Case cases[] = {
        {20, 0},                                                  // 51 of 255: not the rate's fault
        {5, static_cast<uint32_t>(850000 / (1 - 12 / 255.0))}, // 12 below the 20 at the cut
        {1, 850000},                                              // 2: below 5, the cut stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        Controller k;
        int64_t now;
        uint32_t before, incoming;
        ASSERT_EQ(checkOfLossCut(0, 10, k, now, before, incoming), 2);
        EXPECT_EQ(k.c->LatestEstimate(), 850000u);
        EXPECT_EQ(k.c->UpdateBandwidthEstimate(100, now + 100), 850000u) << "waits for a measurement";
        // The first long window is skipped, the next one measures.
        k.c->UpdateLossMetric(0, 0, 1100, now + 1200);
        k.c->UpdateLossMetric(0, c.lost, 1200, now + 1800);
        EXPECT_EQ(k.c->UpdateBandwidthEstimate(100, now + 1800), c.expected ? c.expected : before);
    }
}

} // namespace
