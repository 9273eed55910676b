// Arrival statistics: optimal level, filter factor, peaks, long packets,
// extra delay and the RFC 3550 jitter of the receive statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "modules/audio_coding/neteq/mcu.h"
#include "tests/modules/signal_processing/audio_oracles.h"
#include "tests/support/test_support.h"

using namespace ruvedor;

namespace {

struct Automode {
    AutomodeInst_t a{};
    uint16_t seq = 0;
    uint32_t ts = 0;
    explicit Automode(int16_t packetLen)
    {
        RuveDorNetEQ_ResetAutomode(&a, 20);
        RuveDorNetEQ_SetPacketSpeechLen(&a, packetLen, 8000);
    }
    // `calls` 10 ms calls pass, then the next packet arrives.
    void arrive(int calls, int16_t len, uint16_t seqStep = 1)
    {
        for (int i = 0; i < calls; ++i) RuveDorNetEQ_BufferLevelFilter(len, &a, 80, 1);
        seq = static_cast<uint16_t>(seq + seqStep);
        ts += static_cast<uint32_t>(len) * seqStep;
        RuveDorNetEQ_UpdateIatStatistics(&a, 20, seq, ts, 8000, 0, 0);
    }
};

TEST(NetEqAutomode, SteadyArrivalSettlesAtOnePacket)
{
    Automode m(160);
    EXPECT_NEAR(RuveDorNetEQ_AverageIAT(&m.a), 0, 20000);  // the initial histogram: mean about 1 unit
    for (int i = 0; i < 300; ++i) m.arrive(2, 160);
    EXPECT_EQ(RuveDorNetEQ_CalcOptimalBufLvl(&m.a, 8000, 0, 1, 0), 256);
    EXPECT_EQ(m.a.levelFiltFact, 251);
    // (3 x level) / 4 + 64 stops just below 256 in integers.
    EXPECT_NEAR(m.a.optBufLevel, 256, 4);
    EXPECT_EQ(m.a.buffLevelFilt >> 8, 1);
}

// Where a stream's sequence numbers start (a sender picks them at random)
// and their wrap change nothing: the same arrivals from 1, from above 32768
// and across 65535 -> 0 give the same histogram and level. A start above
// 32768 was taken as 27,000 packets behind the reset's 0, for every packet.
TEST(NetEqAutomode, SequenceStartAndWrapLeaveTheStatisticsAlone)
{
    Automode reference(160);
    for (int i = 0; i < 100; ++i) reference.arrive(2, 160);
    ASSERT_NEAR(reference.a.optBufLevel, 256, 4);
    for (const uint16_t start : {uint16_t(18546), uint16_t(32767), uint16_t(37961), uint16_t(65500)}) {
        SCOPED_TRACE(start);
        for (const int streaming : {0, 1}) {
            Automode m(160), r(160);
            m.seq = start;
            for (int i = 0; i < 100; ++i) {
                for (Automode* x : {&m, &r}) {
                    for (int c = 0; c < 2; ++c) RuveDorNetEQ_BufferLevelFilter(160, &x->a, 80, 1);
                    x->seq = static_cast<uint16_t>(x->seq + 1);
                    x->ts += 160;
                    RuveDorNetEQ_UpdateIatStatistics(&x->a, 20, x->seq, x->ts, 8000, 0, streaming);
                }
            }
            EXPECT_EQ(r.a.optBufLevel, m.a.optBufLevel) << streaming;
            EXPECT_EQ(r.a.cSumIatQ8, m.a.cSumIatQ8) << streaming;
            EXPECT_EQ(0, std::memcmp(r.a.iatProb, m.a.iatProb, sizeof r.a.iatProb)) << streaming;
        }
    }
}

TEST(NetEqAutomode, ReorderedPacketAddsItsDelay)
{
    Automode m(160);
    for (int i = 0; i < 10; ++i) m.arrive(2, 160);
    // Three behind the newest: (0 + 3 x 160) / 160 = 3 units, then 3 + 1 more for being behind.
    m.seq = static_cast<uint16_t>(m.seq - 4);
    const int32_t before = m.a.iatProb[7];
    RuveDorNetEQ_UpdateIatStatistics(&m.a, 20, static_cast<uint16_t>(m.seq + 1), m.ts, 8000, 0, 0);
    EXPECT_GT(m.a.iatProb[7], before);
}

TEST(NetEqAutomode, DelayPeaksRaiseTheLevel)
{
    Automode m(160);
    for (int i = 0; i < 200; ++i) m.arrive(2, 160);
    m.arrive(40, 160);  // 400 ms gap: IAT 20, the first peak
    EXPECT_EQ(m.a.peakIndex, 0);
    EXPECT_EQ(m.a.peakModeDisabled, 2);
    for (int gap = 0; gap < 2; ++gap) {
        for (int i = 0; i < 100; ++i) m.arrive(2, 160);  // 2 s apart
        m.arrive(40, 160);
    }
    EXPECT_EQ(m.a.peakModeDisabled, 0);
    EXPECT_EQ(m.a.curPeakHeight, 20);
    m.arrive(2, 160);
    EXPECT_EQ(m.a.peakFound, 1);
    EXPECT_EQ(RuveDorNetEQ_CalcOptimalBufLvl(&m.a, 8000, 0, 1, 0), 20 * 256);
    // Peaks older than twice their period no longer count.
    for (int i = 0; i < 250; ++i) m.arrive(2, 160);
    EXPECT_EQ(m.a.peakFound, 0);
}

TEST(NetEqAutomode, LongPacketsDivideThePercentileRoundingUp)
{
    const struct {
        int units, packets;
    } rows[] = {{1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}, {12, 4}};
    for (const auto& r : rows) {
        AutomodeInst_t a{};
        RuveDorNetEQ_ResetAutomode(&a, 20);
        RuveDorNetEQ_SetPacketSpeechLen(&a, 480, 8000);  // 60 ms
        for (auto& p : a.iatProb) p = 0;
        a.iatProb[r.units] = 1 << 30;
        EXPECT_EQ(RuveDorNetEQ_CalcOptimalBufLvl(&a, 8000, 0, 0, 0), r.packets * 256) << r.units;
    }
}

TEST(NetEqAutomode, ExtraDelayLowersTheCapInPackets)
{
    // B = 40 units; a buffer of 10 packets caps the level at 7.5 packets.
    const struct {
        int16_t extraMs;
        int cap;  // Q8
    } rows[] = {{0, 192 * 10}, {100, 192 * 5}, {160, 192 * 2}, {200, 192}, {2000, 192}};
    for (const auto& r : rows) {
        AutomodeInst_t a{};
        RuveDorNetEQ_ResetAutomode(&a, 10);
        RuveDorNetEQ_SetPacketSpeechLen(&a, 160, 8000);
        a.extraDelayMs = r.extraMs;
        for (auto& p : a.iatProb) p = 0;
        a.iatProb[40] = 1 << 30;
        a.iatProbFact = 32748;
        a.optBufLevel = 40 * 256;
        a.packetIatCountSamp = 40 * 160;
        RuveDorNetEQ_UpdateIatStatistics(&a, 10, 1, 160, 8000, 0, 0);
        // 100 ms at 8 kHz is 800 samples: five 160-sample packets fewer.
        EXPECT_EQ(a.optBufLevel, r.cap) << r.extraMs;
    }
}

TEST(NetEqAutomode, OutageCounters)
{
    Automode m(160);
    m.arrive(60, 160);
    m.arrive(150, 160);
    m.arrive(250, 160);
    EXPECT_EQ(m.a.countIAT500ms, 1u);
    EXPECT_EQ(m.a.countIAT1000ms, 1u);
    EXPECT_EQ(m.a.countIAT2000ms, 1u);
    EXPECT_EQ(m.a.longestIATms, 2500u);
}

TEST(NetEqRtcp, JitterFollowsRfc3550)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(0, 400);
    RuveDorNetEQ_RTCP_t s;
    RuveDorNetEQ_RTCPInit(&s, 100);
    std::ostringstream trace;
    for (int i = 0; i < 400; ++i) {
        const uint32_t ts = 1000 + 160u * static_cast<uint32_t>(i);
        const uint32_t arrival = 50000 + 160u * static_cast<uint32_t>(i) + static_cast<uint32_t>(jitter(rng));
        RuveDorNetEQ_RTCPUpdate(&s, static_cast<uint16_t>(100 + i), ts, arrival);
        trace << ts << ' ' << arrival << '\n';
    }
    // RFC 3550 A.8 in floating point on the same trace.
    const auto r = wexo::test::runOracle(wexo::test::audio::python() + " -c " + wexo::test::shellQuote(R"PY(
import sys
J = 0.0; last = None
for line in sys.stdin:
    ts, arr = map(int, line.split())
    transit = arr - ts
    if last is not None:
        J += (abs(transit - last) - J) / 16
    last = transit
print(J)
)PY"), trace.str());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NEAR(s.jitter / 16.0, std::stod(r.out), 1.0);
    EXPECT_EQ(s.received, 400u);
    EXPECT_EQ(s.max_seq, 499);
}

TEST(NetEqRtcp, SequenceWrapCounts)
{
    RuveDorNetEQ_RTCP_t s;
    RuveDorNetEQ_RTCPInit(&s, 65534);
    for (uint16_t q : {65534, 65535, 0, 1, 65535}) RuveDorNetEQ_RTCPUpdate(&s, q, 0, 0);
    EXPECT_EQ(s.cycles, 1);
    EXPECT_EQ(s.max_seq, 1);
}

} // namespace
