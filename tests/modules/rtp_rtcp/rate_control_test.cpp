#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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

// Voice keeps the trend detector: packets sent every 20 ms and arriving
// every 40 ms after a reference packet.
TEST(OveruseDetector, VoiceTrendRunsUpToOveruse)
{
    const std::vector<double> trend = {-80, -60.3, -41.0, -21.9, -3.2, 15.3, 33.4, 51.3, 68.8, 999};
    const std::vector<int> state = {0, 0, 0, 0, 0, 2, 2, 2, 2, 1};
    std::unique_ptr<BwDetector> d(CreateBwDetector());
    d->UpdateCurEst(100, 10, kMediaVoice);
    d->SetRateControlRegion(kRcNearMax);
    EXPECT_EQ(d->Update(1000, 500, 5000, 0), 0);
    for (size_t i = 0; i < state.size(); ++i) {
        EXPECT_EQ(d->Update(1000 + 20 * (i + 1), 500, 5000 + 40 * (i + 1), 0), 1);
        if (trend[i] != 999) {
            EXPECT_NEAR(d->OveruseTrend(), trend[i], 1.0) << "packet " << i + 1;
        }
        EXPECT_EQ(d->State(), state[i]) << "packet " << i + 1;
    }
}

TEST(OveruseDetector, VoiceReferencesThresholdsAndRttJump)
{
    std::unique_ptr<BwDetector> d(CreateBwDetector());
    d->UpdateCurEst(0, 10, kMediaVoice);
    EXPECT_EQ(d->Update(0, 500, 100, 0), 0) << "no send time at all";
    EXPECT_EQ(d->Update(1000, 500, 5000, 0), 0) << "first packet";
    EXPECT_EQ(d->Update(900, 500, 5020, 0), 0) << "sent earlier";
    EXPECT_EQ(d->Update(920, 500, 5040, 0), 1);
    EXPECT_EQ(d->OveruseTrend(), -100) << "steady stream: -w";
    EXPECT_EQ(d->State(), 0);

    d->Reset();
    d->UpdateCurEst(0, 10, kMediaVoice);
    EXPECT_EQ(d->Update(0, 500, 1000, 16800000), 0);
    EXPECT_EQ(d->Update(0, 500, 1020, 100), 0) << "millisecond wrap restarts";
    EXPECT_EQ(d->Update(0, 500, 1040, 120), 1) << "extension send time used";

    // Region unknown: the threshold is 75, so 68.8 stays below over-use.
    d->Reset();
    d->UpdateCurEst(100, 10, kMediaVoice);
    d->Update(1000, 500, 5000, 0);
    for (int i = 1; i <= 9; ++i)
        d->Update(1000 + 20 * i, 500, 5000 + 40 * i, 0);
    EXPECT_EQ(d->State(), 2);

    // A jump of the RTT to 3 s sets the delay estimate to 1500 once.
    d->Reset();
    d->UpdateCurEst(40, 3000, kMediaVoice);
    d->Update(1000, 500, 5000, 0);
    d->Update(1020, 500, 5020, 0);
    EXPECT_EQ(d->OveruseTrend(), 1500 - 100);
    d->Update(1040, 500, 5040, 0);
    EXPECT_LT(d->OveruseTrend(), 1400);
}

// A video stream of 30 frames a second, each a burst of equal packets,
// through a bottleneck that sends them in order at its capacity after a
// fixed 20 ms, with an optional random extra delay per packet (the extra
// delay of a packet never lets it overtake the one before). The detector is
// fed as the receive path feeds it: RTP send time, size, arrival, extension
// send time (24-bit milliseconds).
struct VideoLink {
    std::unique_ptr<BwDetector> d{CreateBwDetector()};
    double freeAtMs = 0;   // when the bottleneck has sent its backlog
    double lastArrival = 0;
    int64_t frame = 0;
    uint32_t sendBase = 16000000;   // the extension's clock wraps at 2^24 ms within the run
    std::mt19937 random{9};
    int jitterMs = 0;
    int overuses = 0;   // packets that left the detector in over-use
    double maxQueueMs = 0;

    // One frame at `kbps` over a link of `capKbps`; returns the queue the
    // frame's first packet met, in ms.
    double sendFrame(double kbps, double capKbps)
    {
        const double sendMs = static_cast<double>(frame) * 1000.0 / 30.0;
        ++frame;
        const int bytes = static_cast<int>(kbps * 1000.0 / 8.0 / 30.0);
        const int packets = std::max(1, (bytes + 1099) / 1100);
        double queue = 0;
        for (int i = 0; i < packets; ++i) {
            const int size = bytes / packets;
            const double start = std::max(sendMs, freeAtMs);
            if (i == 0)
                queue = start - sendMs;
            freeAtMs = start + size * 8.0 / capKbps;
            double arrival = freeAtMs + 20.0;
            if (jitterMs)
                arrival += static_cast<double>(random() % static_cast<unsigned>(jitterMs + 1));
            arrival = std::max(arrival, lastArrival);
            lastArrival = arrival;
            const uint32_t send = (sendBase + static_cast<uint32_t>(sendMs)) & 0xFFFFFF;
            d->Update(static_cast<uint32_t>(sendMs), static_cast<uint32_t>(size), static_cast<int64_t>(arrival) + 7000,
                      send);
            if (d->State() == 1)
                ++overuses;
        }
        maxQueueMs = std::max(maxQueueMs, queue);
        return queue;
    }
    // Frames for `seconds` at a fixed rate.
    void run(double seconds, double kbps, double capKbps)
    {
        for (int i = 0; i < static_cast<int>(seconds * 30); ++i)
            sendFrame(kbps, capKbps);
    }
};

TEST(OveruseDetector, VideoDelayGradientAndQueue)
{
    struct Case {
        const char* name;
        double kbps, capKbps;   // after 20 s at 80 % of the capacity
        int jitterMs;
        double seconds;
        double firstWithinS;    // the first over-use within this many seconds; 0: none
        double queueBelowMs;    // the queue the first over-use met, or the queue at the end
    };
    const Case cases[] = {
        {"under the capacity", 800, 1000, 0, 20, 0, 30},
        {"random delay of up to 15 ms", 850, 1000, 15, 60, 0, 40},
        // The queue grows 50 ms a second: the gradient tells long before the
        // queue's own length would.
        {"5 % over the capacity", 1050, 1000, 0, 5, 2.0, 100},
        {"a quarter of the capacity", 1000, 250, 0, 2, 0.3, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoLink link;
        link.jitterMs = c.jitterMs;
        link.run(20, 0.8 * c.capKbps, c.capKbps);
        ASSERT_EQ(link.overuses, 0) << "over-use at 80 % of the capacity";
        double queue = 0;
        int frames = 0;
        for (; frames < c.seconds * 30 && link.overuses == 0; ++frames)
            queue = link.sendFrame(c.kbps, c.capKbps);
        if (c.firstWithinS > 0) {
            EXPECT_GT(link.overuses, 0);
            EXPECT_LE(frames, c.firstWithinS * 30);
        } else {
            EXPECT_EQ(link.overuses, 0);
            queue = link.d->OveruseTrend();
        }
        EXPECT_LT(queue, c.queueBelowMs);
    }
}

TEST(OveruseDetector, VideoStandingQueueHoldsOrCuts)
{
    // A queue built by 10 % over the capacity, then a send rate at the
    // capacity: no gradient any more, only the queue's length tells.
    struct Case {
        double queueMs;
        int state;   // 2 hold, 1 over-use
    };
    for (const Case& c : {Case{70, 2}, Case{250, 1}}) {
        SCOPED_TRACE(c.queueMs);
        VideoLink link;
        link.run(20, 800, 1000);
        while (link.sendFrame(1100, 1000) < c.queueMs) {
        }
        link.run(3, 1000, 1000);
        EXPECT_EQ(link.d->State(), c.state);
        EXPECT_NEAR(link.d->OveruseTrend(), c.queueMs, 30);
    }
    // A queue that drains holds the rate until it has gone.
    VideoLink link;
    link.run(20, 800, 1000);
    while (link.sendFrame(1100, 1000) < 300) {
    }
    link.run(0.5, 700, 1000);
    EXPECT_EQ(link.d->State(), 2) << "draining";
    link.run(3, 700, 1000);
    EXPECT_EQ(link.d->State(), 0) << "drained";
    EXPECT_LT(link.d->OveruseTrend(), 30);
}

TEST(OveruseDetector, VideoHeldThreadIsNoQueue)
{
    // 15 fps without the send-time extension, so the send times are the
    // capture times. A thread held up (the sender's encode or the receiver's
    // read) lets the pictures of the stall go at once, or one by one as a
    // slow encoder catches up: one late group, then groups on time again.
    struct Case {
        int stallMs;
        int spacingMs;   // between the held pictures as they go
    };
    for (const Case& c : {Case{170, 0}, Case{450, 0}, Case{300, 15}}) {
        SCOPED_TRACE(testing::Message() << c.stallMs << " ms, " << c.spacingMs << " ms apart");
        std::unique_ptr<BwDetector> d(CreateBwDetector());
        int held = 0, overuses = 0, holds = 0;
        const int64_t stallAt = 11000;   // frame 150's capture
        for (int64_t frame = 0; frame < 300; ++frame) {
            const int64_t capture = 1000 + frame * 200 / 3;
            int64_t arrival = capture + 20;
            if (capture >= stallAt && capture < stallAt + c.stallMs)
                arrival = std::max(arrival, stallAt + c.stallMs + 20 + held++ * c.spacingMs);
            for (int i = 0; i < 4; ++i) {
                d->Update(static_cast<uint32_t>(capture), 1000, arrival + i, 0);
                overuses += d->State() == 1;
                holds += d->State() == 2;
            }
        }
        ASSERT_GT(held, 1);
        EXPECT_EQ(overuses, 0);
        EXPECT_GT(holds, 0) << "the late group holds the rate";
        EXPECT_EQ(d->State(), 0);
    }
}

TEST(OveruseDetector, VideoReferences)
{
    std::unique_ptr<BwDetector> d(CreateBwDetector());
    EXPECT_EQ(d->Update(0, 500, 100, 0), 0) << "no send time at all";
    EXPECT_EQ(d->Update(1000, 500, 5000, 0), 0) << "first packet";
    EXPECT_EQ(d->Update(1000, 500, 5001, 0), 1) << "same frame";
    EXPECT_EQ(d->Update(990, 500, 5002, 0), 0) << "a reordered packet of an earlier frame";
    EXPECT_EQ(d->Update(1033, 500, 5033, 0), 1);
    EXPECT_EQ(d->Update(1033 + 3600000, 500, 5066, 0), 0) << "a send clock an hour ahead starts over";
    EXPECT_EQ(d->Update(0, 500, 5099, 16777200), 0) << "so does one a few hours ahead";
    EXPECT_EQ(d->Update(0, 500, 5132, 16777233 & 0xFFFFFF), 0) << "the 24-bit wrap starts over";
    EXPECT_EQ(d->Update(0, 500, 5165, 50), 1);
    EXPECT_EQ(d->State(), 0);
    EXPECT_EQ(d->OveruseTrend(), 0) << "the path's delay learnt anew";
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

TEST(RemoteRateControl, OveruseAsksForAnEstimateOnsetAndEvery200Ms)
{
    struct Case {
        MediaType media;
        std::vector<bool> due;   // over-use at 1000, 1100, 1200, 1399, 1400 ms
    };
    const Case cases[] = {{kMediaVideo, {true, false, true, false, true}},
                          {kMediaVoice, {true, false, false, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        Controller k;
        k.c->SetAsufficBitRate(500000, c.media);
        const int64_t times[] = {1000, 1100, 1200, 1399, 1400};
        for (size_t i = 0; i < 5; ++i) {
            k.update(1, 500000, times[i]);
            EXPECT_EQ(k.first, c.due[i]) << times[i];
        }
    }
}

TEST(RemoteRateControl, DecreaseIncreaseAndBounds)
{
    struct Case {
        const char* name;
        MediaType media;
        uint32_t start;     // valid estimate
        int state;          // detector state of the update
        uint32_t incoming;
        int trend;          // video: the queue in ms
        uint32_t expected;
    };
    const Case cases[] = {
        // Video: 0.85 of the incoming rate, deeper while a queue stands.
        {"cut to the incoming rate", kMediaVideo, 1000000, 1, 800000, 0, 680000},
        {"a standing queue deepens the cut", kMediaVideo, 1000000, 1, 800000, 300, 560000},
        {"at most to half", kMediaVideo, 1000000, 1, 800000, 2000, 400000},
        {"a cut never raises", kMediaVideo, 500000, 1, 800000, 0, 500000},
        // Far from any capacity seen: 1.06^(1000 / (200 + 100)), plus 15 000.
        {"multiplicative increase", kMediaVideo, 500000, 0, 500000, 0, 622187},
        {"never above 1.5 x incoming + 10 000", kMediaVideo, 400000, 0, 300000, 0, 460000},
        {"no increase below it either", kMediaVideo, 500000, 0, 100000, 0, 500000},
        {"hold", kMediaVideo, 500000, 2, 500000, 0, 500000},
        // Voice keeps its controller.
        {"voice first decrease", kMediaVoice, 1000000, 1, 1000000, 0, 798000},
        {"voice increase", kMediaVoice, 500000, 0, 500000, 0, 525812},
        {"voice decrease below 2000 gives the minimum", kMediaVoice, 1000, 1, 1000, 0, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Controller k;
        k.c->SetAsufficBitRate(500000, c.media);
        k.validAt(c.start, 1000);
        k.update(c.state, c.incoming, 1100, 0, c.trend);
        EXPECT_NEAR(k.c->UpdateBandwidthEstimate(200, 1100), c.expected, 1.0);
    }
}

TEST(RemoteRateControl, VideoDrainThenAdditiveNearTheCapacity)
{
    Controller k;
    k.validAt(1000000, 1000);
    // A cut with a queue of 500 ms: half the incoming rate while it drains.
    k.update(1, 1000000, 1100, 0, 500);
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(100, 1100), 500000u);
    k.update(2, 500000, 1600, 0, 200);
    EXPECT_EQ(k.c->UpdateBandwidthEstimate(100, 1600), 500000u) << "held while draining";
    // Drained: the plain cut's 850 000 comes back, then the increase near the
    // capacity seen at the cut is additive: a packet of 850000 / 30 / 3 bits
    // per response time of 100 + 100 ms, for the 500 ms until the next update.
    k.update(0, 500000, 2500, 0, 5);
    const uint32_t restored = k.c->UpdateBandwidthEstimate(100, 2500);
    EXPECT_NEAR(restored, 850000, 100);
    k.update(0, 850000, 3000, 0, 5);
    const double perSecond = 850000.0 / 30 / 3 * 1000 / 200;
    EXPECT_NEAR(k.c->UpdateBandwidthEstimate(100, 3000), restored + perSecond * 0.5, 150);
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
