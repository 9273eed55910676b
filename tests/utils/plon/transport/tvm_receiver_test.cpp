// The TVM receiver: sequence tracking, NACK lists, duplicates, classes and
// report statistics as tables on the test clock; the expected and lost
// counts and the fraction of each report interval against a model of the
// receiver reports' sample code (RFC 3550 appendices A.1 and A.3) in
// Python, across a wrap with loss, reordering and duplicates; the rates
// the rate controller is fed. wexo:sanitize (the receiver reads outside input).
#include "utils/plon/transport/tvm_receiver.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace plon_tvm_receiver_test {

using Bytes = std::vector<uint8_t>;

struct FakeEngine : plon::TvmReceiverEngine {
    std::vector<plon::RateControlInput> inputs;
    int OnOverUseStateUpdate(const plon::RateControlInput &input) override
    {
        inputs.push_back(input);
        return plon::kRcMaxUnknown;
    }
    int EstimatedReceiveBandwidth(uint32_t *) override { return -1; }
    uint16_t AverageRTT() override { return 100; }
};

// A TVM packet: 12-byte header and payload bytes of `payload` length.
Bytes packet(uint16_t seq, uint8_t type = plon::kTvmVideo, uint8_t flag = 0, uint16_t payload = 100,
             uint32_t sendTime = 0, uint32_t rtpTimestamp = 0)
{
    Bytes b(12 + payload, 0);
    plon::BuildTVMHeader(b.data(), 7, 0, type, 0, seq, flag);
    plon::SetTVMSendTime(b.data(), sendTime);
    if (payload >= 8)
        plon::AssignUWord32ToBuffer(b.data() + 16, rtpTimestamp ? rtpTimestamp : seq * 3000u + 1);
    return b;
}

class TvmReceiverTest : public ::testing::Test {
protected:
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    FakeEngine engine;
    plon::TVMReceiver receiver{&engine, "me"};

    int feed(const Bytes &b)
    {
        plon::TVMHeader h{};
        plon::TVMHeaderParser parser(b.data(), static_cast<uint32_t>(b.size()));
        EXPECT_TRUE(parser.ParseTVM(h));
        return receiver.IncomingTVMPacket(h, b.data(), static_cast<uint32_t>(b.size()));
    }
    int feed(uint16_t seq, uint8_t flag = 0) { return feed(packet(seq, plon::kTvmVideo, flag, 100, clockMs())); }
    uint32_t clockMs() const { return static_cast<uint32_t>(clock.nowMs()); }
    std::vector<uint16_t> nacks(uint16_t interval = 100)
    {
        uint16_t list[410];
        uint16_t count = 410;
        EXPECT_EQ(receiver.GetNackList(list, &count, interval), 0);
        return std::vector<uint16_t>(list, list + count);
    }
    struct Report {
        uint8_t fraction;
        uint32_t cumulative, ratio, extended, lastArrival, jitter, avgJitter;
        int result;
    };
    Report close()
    {
        Report r{};
        r.result = receiver.Statistics(&r.fraction, &r.cumulative, &r.ratio, &r.extended, &r.lastArrival, &r.jitter,
                                       &r.avgJitter, true);
        return r;
    }
};

TEST_F(TvmReceiverTest, NackListsRepeatAfterTheInterval)
{
    feed(10);
    clock.advanceMs(20);
    feed(11);
    clock.advanceMs(20);
    feed(13);
    EXPECT_EQ(nacks(), (std::vector<uint16_t>{12}));
    clock.advanceMs(50);
    EXPECT_TRUE(nacks().empty());
    clock.advanceMs(100);
    EXPECT_EQ(nacks(), (std::vector<uint16_t>{12}));
    // Arrived as a resend: never asked again, the highest stays.
    feed(packet(12, plon::kTvmVideo, plon::kTvmFlagRetransmission, 100, clockMs()));
    clock.advanceMs(200);
    EXPECT_TRUE(nacks().empty());
    Report r = close();
    EXPECT_EQ(r.extended & 0xFFFF, 13u);
    // Older than the NACK history (600 ms): not asked for.
    feed(20);
    feed(22);
    clock.advanceMs(700);
    feed(23);
    EXPECT_TRUE(nacks().empty());
}

TEST_F(TvmReceiverTest, SequenceCases)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> seqs;
        uint32_t extended;     // after the last packet
        uint32_t cumulative;   // lost at the first close
        std::vector<uint16_t> nack;
    };
    const Case cases[] = {
        {"wrap", {65534, 65535, 0}, 1u << 16 | 0, 0, {}},
        {"wrap with a gap", {65533, 65535, 1}, 1u << 16 | 1, 2, {65534, 0}},
        {"late across the wrap", {65534, 0, 65535, 1}, 1u << 16 | 1, 0, {}},
        // 3000 behind: tracking restarts there, no wrap and no 62000 losses.
        {"restart behind", {5000, 5001, 2000, 2001}, 2001, 0, {}},
        {"jump ahead clears the tables", {100, 101, 900, 901}, 901, 798, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine e;
        plon::TVMReceiver r(&e, "case");
        for (uint16_t s : c.seqs) {
            Bytes b = packet(s, plon::kTvmVideo, 0, 100, clockMs());
            plon::TVMHeader h{};
            plon::TVMHeaderParser(b.data(), uint32_t(b.size())).ParseTVM(h);
            EXPECT_EQ(r.IncomingTVMPacket(h, b.data(), uint32_t(b.size())), 0);
            clock.advanceMs(5);
        }
        uint16_t list[410], count = 410;
        r.GetNackList(list, &count, 100);
        EXPECT_EQ(std::vector<uint16_t>(list, list + count), c.nack);
        uint8_t fraction = 0;
        uint32_t cumulative = 0, extended = 0;
        ASSERT_EQ(r.Statistics(&fraction, &cumulative, nullptr, &extended, nullptr, nullptr, nullptr, true), 0);
        EXPECT_EQ(extended, c.extended);
        EXPECT_EQ(cumulative, c.cumulative);
    }
}

TEST_F(TvmReceiverTest, DuplicatesClassesAndDrops)
{
    EXPECT_EQ(feed(packet(100)), 0);
    EXPECT_EQ(feed(packet(100)), -1);                                   // the same packet again
    EXPECT_EQ(feed(packet(100, plon::kTvmVideo, plon::kTvmFlagRedundant)), -1);
    EXPECT_EQ(feed(packet(612)), 0);                                    // same slot, other sequence
    EXPECT_EQ(feed(packet(100, plon::kTvmVideo, 0, 100, 0, 77)), 0);    // other RTP timestamp: a new stream's
    EXPECT_EQ(feed(packet(0, plon::kTvmPadding, plon::kTvmFlagPadding, 300)), -1);
    EXPECT_EQ(feed(packet(613, plon::kTvmKeepAlive, 0, 0)), -1);
    Bytes big = packet(614, plon::kTvmVideo, 0, 1489);
    EXPECT_EQ(feed(big), -1);                                           // over 1500 bytes
    plon::tvm_stats s{};
    receiver.DataCounters(&s);
    EXPECT_EQ(s.mediaPackets, 6u);     // 100 twice, 612, 100 again, keep-alive 613, 614
    EXPECT_EQ(s.redundantPackets, 1u);
    EXPECT_EQ(s.paddingPackets, 1u);
    EXPECT_EQ(s.payloadBytes, 100u * 5 + 300 + 1489);
    // The keep-alive is tracked (the highest is 614), the padding is not.
    Report r = close();
    EXPECT_EQ(r.extended, 614u);
}

TEST_F(TvmReceiverTest, ClosedIntervalsGiveFractionCumulativeAndTenSecondLoss)
{
    EXPECT_EQ(receiver.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true), -1);
    // 100 expected, 90 received: 10 x 255 / 100.
    for (int s = 1000; s < 1100; ++s) {
        if (s % 10 != 5)
            feed(static_cast<uint16_t>(s));
        clock.advanceMs(10);
    }
    Report r = close();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.fraction, 25);
    EXPECT_EQ(r.cumulative, 10u);
    EXPECT_EQ(r.extended, 1099u);
    // Not closing gives the saved values.
    uint8_t f = 0;
    uint32_t c = 0;
    EXPECT_EQ(receiver.Statistics(&f, &c, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_EQ(f, 25);
    EXPECT_EQ(c, 10u);
    // An interval without growth expects nothing.
    r = close();
    EXPECT_EQ(r.fraction, 0);
    EXPECT_EQ(r.cumulative, 10u);
    for (int s = 1100; s < 1200; ++s) {
        if (s % 5 != 0)
            feed(static_cast<uint16_t>(s));
        clock.advanceMs(10);
    }
    r = close();
    EXPECT_EQ(r.fraction, 20 * 255 / 100);
    EXPECT_EQ(r.cumulative, 30u);
    // 10 s window from the first close: 20 lost of 100.
    EXPECT_EQ(r.ratio, 20u);
}

TEST_F(TvmReceiverTest, RateControllerGetsTwoSecondAndRecentRates)
{
    // 1000 payload bytes every 10 ms for 1 s, then every 40 ms: the 500 ms
    // rate follows the drop at once, the 2 s one lags.
    uint16_t seq = 1;
    for (int i = 0; i < 100; ++i) {
        clock.advanceMs(10);
        feed(packet(seq++, plon::kTvmVideo, 0, 1000, clockMs()));
    }
    for (int i = 0; i < 25; ++i) {
        clock.advanceMs(40);
        feed(packet(seq++, plon::kTvmVideo, 0, 1000, clockMs()));
    }
    ASSERT_FALSE(engine.inputs.empty());
    const plon::RateControlInput &last = engine.inputs.back();
    // The last 500 ms: 13 packets over 480 ms; 2 s: everything since the start.
    EXPECT_NEAR(last.recentBitrate, 13 * 8000 * 1000.0 / 480, 1);
    EXPECT_GT(last.incomingBitrate, 2 * last.recentBitrate);
    EXPECT_EQ(receiver.BitRate(), static_cast<uint32_t>(last.incomingBitrate));
}

// A receiver that runs late (0..15 ms after each arrival, as a starved thread
// does) measures the network's jitter from the arrival stamps it is given,
// and its own lateness from the clock without them.
TEST_F(TvmReceiverTest, ArrivalStampsGiveTheNetworksJitter)
{
    FakeEngine lateEngine;
    plon::TVMReceiver late{&lateEngine, "late"};
    std::mt19937 random(7);
    const uint32_t start = clockMs();
    uint32_t lastArrival = 0;
    for (uint16_t seq = 1; seq <= 200; ++seq) {
        const uint32_t sent = start + seq * 20u, arrival = sent + 5;
        clock.advanceMs(static_cast<int64_t>(arrival + random() % 16) - clockMs());
        const Bytes b = packet(seq, plon::kTvmAudio, 0, 100, sent);
        plon::TVMHeader h{};
        ASSERT_TRUE(plon::TVMHeaderParser(b.data(), static_cast<uint32_t>(b.size())).ParseTVM(h));
        receiver.IncomingTVMPacket(h, b.data(), static_cast<uint32_t>(b.size()), arrival);
        late.IncomingTVMPacket(h, b.data(), static_cast<uint32_t>(b.size()));
        lastArrival = arrival;
    }
    const Report stamped = close();
    ASSERT_EQ(stamped.result, 0);
    EXPECT_EQ(stamped.jitter, 0u);
    EXPECT_EQ(stamped.lastArrival, lastArrival);
    uint32_t jitter = 0;
    ASSERT_EQ(late.Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, &jitter, nullptr, true), 0);
    EXPECT_GE(jitter, 3u) << "the clock alone counts the lateness";
}

// RFC 3550 A.1 (sequence, cycles; probation left out: the first packet
// starts the source) and A.3 (expected, lost, interval fraction), as the
// RFC writes them. Input lines "p SEQ" (a packet) and "r" (a report); one
// line per report: extended max, expected interval, lost interval, the
// RFC's cumulative lost, its 8-bit fraction.
const char *kRfcModel = R"(
import sys
RTP_SEQ_MOD = 1 << 16
MAX_DROPOUT, MAX_MISORDER = 3000, 100
s = None
for line in sys.stdin:
    w = line.split()
    if w[0] == 'p':
        seq = int(w[1])
        if s is None:
            s = dict(base_seq=seq, max_seq=seq, bad_seq=RTP_SEQ_MOD + 1, cycles=0, received=0,
                     expected_prior=0, received_prior=0)
            s['received'] += 1
            continue
        udelta = (seq - s['max_seq']) % RTP_SEQ_MOD
        if udelta < MAX_DROPOUT:
            if seq < s['max_seq']:
                s['cycles'] += RTP_SEQ_MOD
            s['max_seq'] = seq
        elif udelta <= RTP_SEQ_MOD - MAX_MISORDER:
            raise SystemExit('jump not modelled')
        s['received'] += 1
    else:
        extended_max = s['cycles'] + s['max_seq']
        expected = extended_max - s['base_seq'] + 1
        lost = expected - s['received']
        expected_interval = expected - s['expected_prior']
        s['expected_prior'] = expected
        received_interval = s['received'] - s['received_prior']
        s['received_prior'] = s['received']
        lost_interval = expected_interval - received_interval
        if expected_interval == 0 or lost_interval <= 0:
            fraction = 0
        else:
            fraction = (lost_interval << 8) // expected_interval
        print(extended_max, expected_interval, lost_interval, lost, fraction)
)";

TEST_F(TvmReceiverTest, ReportIntervalsMatchTheRfcModel)
{
    // 3000 packets from 64000 (a wrap at 1536), 10 % loss, neighbours
    // swapped within 5 places (also across the wrap), 2 % sent twice, a
    // report every 20 to 200 packets and one right after the wrap.
    std::mt19937 random(3550);
    std::vector<uint16_t> order;
    for (int i = 0; i < 3000; ++i)
        if (random() % 10 != 0 || i == 0)
            order.push_back(static_cast<uint16_t>(64000 + i));
    for (size_t i = 1; i + 5 < order.size(); ++i)
        if (random() % 8 == 0)
            std::swap(order[i], order[i + 1 + random() % 4]);
    std::ostringstream input;
    std::vector<int> events;   // sequence, or -1 for a report
    size_t untilReport = 50;
    bool wrapReported = false;
    for (size_t i = 0; i < order.size(); ++i) {
        events.push_back(order[i]);
        if (random() % 50 == 0)
            events.push_back(order[i]);
        if (--untilReport == 0 || (!wrapReported && order[i] < 3 && i > 10)) {
            wrapReported = wrapReported || order[i] < 3;
            events.push_back(-1);
            untilReport = 20 + random() % 180;
        }
    }
    events.push_back(-1);
    std::vector<Report> ours;
    for (int e : events) {
        if (e < 0) {
            input << "r\n";
            ours.push_back(close());
            continue;
        }
        input << "p " << e << "\n";
        feed(packet(static_cast<uint16_t>(e), plon::kTvmVideo, 0, 100, clockMs()));
        clock.advanceMs(3);
    }
    const auto model = wexo::test::runPython(kRfcModel, {}, input.str());
    ASSERT_EQ(model.exitCode, 0);
    std::istringstream lines(model.out);
    uint32_t clamped = 0;
    size_t n = 0;
    int negative = 0;
    for (long long extended, expected, lost, rfcLost, fraction8; lines >> extended >> expected >> lost >> rfcLost >> fraction8; ++n) {
        ASSERT_LT(n, ours.size());
        SCOPED_TRACE("report " + std::to_string(n));
        const Report &r = ours[n];
        EXPECT_EQ(r.extended, static_cast<uint32_t>(extended));
        // Our cumulative count never goes back: an interval whose late
        // packets outnumber its losses counts 0, where the RFC's drops.
        clamped += lost > 0 ? static_cast<uint32_t>(lost) : 0;
        negative += lost < 0;
        EXPECT_EQ(r.cumulative, clamped);
        EXPECT_EQ(int64_t(r.cumulative) - rfcLost >= 0, true);
        // The report block's fraction is on a 255 scale.
        EXPECT_EQ(r.fraction, expected > 0 && lost > 0 ? lost * 255 / expected : 0);
        EXPECT_NEAR(r.fraction, fraction8, fraction8 / 255 + 1);
    }
    EXPECT_EQ(n, ours.size());
    EXPECT_GT(negative, 0);   // the case the clamp covers did occur
    EXPECT_TRUE(wrapReported);
}

} // namespace plon_tvm_receiver_test
