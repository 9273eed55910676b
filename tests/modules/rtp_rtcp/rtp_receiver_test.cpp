// wexo:sanitize
// The RTP receiver and its audio and video receive paths, fed through the
// module's IncomingPacket; statistics checked against RFC 3550 computed in
// Python.
#include "modules/rtp_rtcp/source/rtp_receiver.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

using namespace ruvedor;
using namespace rtptest;

namespace {

using Strings = std::vector<std::string>;

TEST(RtpReceiverOrder, InOrderTable)
{
    struct Case {
        uint16_t highest, seq;
        bool inOrder;
    } cases[] = {
        {100, 101, true},     {100, 100, false},   {100, 99, false},
        {65535, 3, true},     // the wrap
        {3, 65535, false},    // a late packet from before the wrap
        {10000, 8000, true},  // a restart far below
        {10000, 9000, false}, // a late packet
        {254, 65281, false},  {255, 65281, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InOrderSequenceNumber(c.seq, c.highest), c.inOrder) << c.highest << " -> " << c.seq;
}

struct AudioReceive : ::testing::Test {
    ModuleOnClock m{true};
    void SetUp() override
    {
        ASSERT_EQ(m.module.InitReceiver(), 0);
        m.module.RegisterIncomingDataCallback(&m.rec);
        ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("PCMU", 0, 8000)), 0);
        ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("telephone-event", 101, 8000)), 0);
        m.module.SetTelephoneEventStatus(true, false);
    }
    RtpPacket media(uint16_t seq, uint32_t ts, size_t size = 160)
    {
        RtpPacket p;
        p.seq = seq;
        p.ts = ts;
        p.payload.assign(size, static_cast<uint8_t>(seq));
        return p;
    }
    RtpPacket event(uint8_t e, bool end, uint16_t duration, uint32_t ts, uint16_t seq)
    {
        RtpPacket p;
        p.pt = 101;
        p.seq = seq;
        p.ts = ts;
        p.payload = {e, static_cast<uint8_t>(end ? 0x80 : 0), static_cast<uint8_t>(duration >> 8),
                     static_cast<uint8_t>(duration)};
        return p;
    }
};

TEST_F(AudioReceive, KeepAliveMediaKeepAlive)
{
    EXPECT_EQ(m.in(media(1, 0, 0)), 0);
    EXPECT_EQ(m.in(media(2, 160)), 0);
    EXPECT_EQ(m.in(media(3, 320, 0)), 0);
    EXPECT_EQ(m.in(media(4, 480, 0)), 0);
    EXPECT_EQ(m.rec.only("packet"), (Strings{"packet 1", "packet 0", "packet 1"}));
    EXPECT_EQ(m.rec.data.size(), 1u);
}

TEST_F(AudioReceive, FirstPacketTakesSsrcAndInitialisesDecoder)
{
    EXPECT_EQ(m.in(media(1, 0)), 0);
    EXPECT_EQ(m.rec.take(), (Strings{"ssrc 287454020", "packet 0", "decoder 0 PCMU 8000 1 0"}));
    EXPECT_EQ(m.module.RemoteSSRC(), 0x11223344u);
    // A new source with the same payload type asks for the decoder again.
    RtpPacket p = media(2, 160);
    p.ssrc = 7;
    EXPECT_EQ(m.in(p), 0);
    EXPECT_EQ(m.rec.take(), (Strings{"ssrc 7", "decoder 0 PCMU 8000 1 0"}));
}

TEST_F(AudioReceive, CsrcChanges)
{
    const uint32_t A = 10, B = 11, C = 12;
    RtpPacket p = media(1, 0);
    p.csrcs = {A, B};
    m.in(p);
    m.rec.take();
    p = media(2, 160);
    p.csrcs = {B, C};
    m.in(p);
    EXPECT_EQ(m.rec.only("csrc"), (Strings{"csrc 12 +", "csrc 10 -"}));
    m.rec.take();
    p = media(3, 320);
    p.csrcs = {A};
    m.in(p);
    m.rec.take();
    m.in(media(4, 480));
    EXPECT_EQ(m.rec.only("csrc"), (Strings{"csrc 10 -"}));
    uint32_t list[kRtpCsrcSize];
    EXPECT_EQ(m.module.RemoteCSRCs(list), 0);
}

TEST_F(AudioReceive, RedOnATypeThenOpusClearsRed)
{
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("red", 96, 8000)), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("opus", 96, 48000, 2)), 0);
    RtpPacket p = media(1, 0, 20);
    p.pt = 96;
    p.payload[0] = 0;   // would be a RED block header of type 0
    EXPECT_EQ(m.in(p), 0);
    ASSERT_EQ(m.rec.data.size(), 2u);   // two channels, half the payload each
    EXPECT_EQ(m.rec.data[0].payload.size(), 10u);
    EXPECT_EQ(m.rec.data[0].header.payloadType, 96);
}

TEST_F(AudioReceive, RedSingleBlockIsUnwrapped)
{
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("red", 127, 8000)), 0);
    RtpPacket p = media(1, 0, 161);
    p.pt = 127;
    p.payload[0] = 0;   // one block of PCMU
    EXPECT_EQ(m.in(p), 0);
    ASSERT_EQ(m.rec.data.size(), 1u);
    EXPECT_EQ(m.rec.data[0].payload.size(), 160u);
    EXPECT_EQ(m.rec.data[0].header.payloadType, 0);
}

TEST_F(AudioReceive, RtxIsUnwrappedOnACopy)
{
    m.module.SetRTXReceiveStatus(true);
    m.module.SetRTXReceivePayloadType(98, 0);
    m.in(media(1, 0));
    RtpPacket rtx = media(77, 160, 1);   // 13 bytes: no room for the sequence number
    rtx.pt = 98;
    EXPECT_EQ(m.in(rtx), -1);
    rtx.payload = {0x00, 0x02, 0xAA, 0xBB};
    rtx.marker = true;
    const Bytes wire = rtx.bytes();
    const Bytes copy = wire;
    EXPECT_EQ(m.in(wire), 0);
    EXPECT_EQ(wire, copy);
    ASSERT_EQ(m.rec.data.size(), 2u);
    EXPECT_EQ(m.rec.data[1].header.sequenceNumber, 2);
    EXPECT_EQ(m.rec.data[1].header.payloadType, 0);
    EXPECT_EQ(m.rec.data[1].payload, (Bytes{0xAA, 0xBB}));
    int8_t rtxTypes[4], mediaTypes[4];
    EXPECT_EQ(m.module.RTXReceivePayloadTypes(4, rtxTypes, mediaTypes), 1);
    EXPECT_EQ(rtxTypes[0], 98);
    EXPECT_EQ(mediaTypes[0], 0);
}

TEST_F(AudioReceive, StatisticsOfAReportInterval)
{
    // 100 expected, 90 received: also across the sequence-number wrap.
    for (uint16_t start : {uint16_t(1), uint16_t(65500)}) {
        m.module.ResetStatisticsRTP();
        for (int i = 0; i < 100; ++i) {
            if (i % 10 == 5)
                continue;
            m.in(media(static_cast<uint16_t>(start + i), static_cast<uint32_t>(i * 160)));
            m.advance(20);
        }
        uint8_t fraction = 0;
        uint32_t cumulative = 0, ratio = 0, extMax = 0, jitter = 0;
        ASSERT_EQ(m.module.StatisticsRTP(&fraction, &cumulative, &ratio, &extMax, &jitter), 0);
        EXPECT_EQ(fraction, 25) << start;
        EXPECT_EQ(cumulative, 10u) << start;
        EXPECT_EQ(extMax & 0xFFFF, static_cast<uint16_t>(start + 99)) << start;
        EXPECT_EQ(extMax >> 16, start == 1 ? 0u : 1u) << start;
        EXPECT_EQ(ratio, 25u * 100 / 255) << start;   // one report in the loss record
        m.setMs(m.clock.GetTimeInMS() + 100000);   // a new stream
        RtpPacket other = media(1, 0);
        other.ssrc = start;
        m.in(other);
    }
}

// A payload consumer that takes its time, as a decoder's buffers may.
struct SlowConsumer : Recorder {
    ModuleOnClock* m = nullptr;
    std::mt19937 rng{11};
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader* h) override
    {
        m->advance(rng() % 30);
        return Recorder::OnReceivedPayloadData(p, n, h);
    }
};

void ExpectRfc3550Jitter(ModuleOnClock& m)
{
    // Arrivals 20 ms apart plus a random delay; RFC 3550 section 6.4.1 in Python.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> delay(0, 40);
    std::vector<int> arrivals;
    uint32_t t0 = m.clock.GetTimeInMS();
    std::ostringstream list;
    uint32_t reported = 0;
    for (int i = 0; i < 200; ++i) {
        const int arrival = i * 20 + delay(rng);
        m.setMs(t0 + static_cast<uint32_t>(arrival));
        RtpPacket p;
        p.seq = static_cast<uint16_t>(i + 1);
        p.ts = static_cast<uint32_t>(i * 160);
        p.payload.assign(160, static_cast<uint8_t>(i));
        m.in(p);
        list << arrival << " ";
        if (i == 0) {
            uint8_t f;
            uint32_t c, r, e;
            m.module.StatisticsRTP(&f, &c, &r, &e, &reported);
            EXPECT_EQ(reported, 0u);   // nothing to compare with yet
        }
    }
    uint8_t f;
    uint32_t c, r, e;
    ASSERT_EQ(m.module.StatisticsRTP(&f, &c, &r, &e, &reported), 0);
    const auto py = debianPython(R"(
import sys
arr = [int(x) for x in sys.argv[1].split()]
j = 0.0
for i in range(1, len(arr)):
    d = (arr[i] - arr[i-1]) * 8 - 160
    j += (abs(d) - j) / 16.0
print(round(j))
)",
                                 {list.str()}, "");
    ASSERT_EQ(py.exitCode, 0) << py.out;
    const int expected = std::stoi(py.out);
    EXPECT_GT(expected, 10);
    EXPECT_NEAR(static_cast<int>(reported), expected, 1 + expected / 20);
}

TEST_F(AudioReceive, JitterFollowsRfc3550) { ExpectRfc3550Jitter(m); }

// The arrival is the packet's, not the time its payload was taken.
TEST_F(AudioReceive, JitterLeavesOutTheConsumersTime)
{
    SlowConsumer slow;
    slow.m = &m;
    m.module.RegisterIncomingDataCallback(&slow);
    ExpectRfc3550Jitter(m);
    EXPECT_EQ(slow.data.size(), 200u);
}

TEST_F(AudioReceive, TelephoneEvents)
{
    EXPECT_EQ(m.in(media(1, 0)), 0);
    m.rec.take();
    RtpPacket five = event(5, false, 160, 8000, 2);
    five.payload.push_back(0);
    EXPECT_EQ(m.in(five), -1);   // 5 bytes
    EXPECT_EQ(m.in(event(5, false, 160, 8000, 3)), 0);
    EXPECT_EQ(m.in(event(5, true, 0xFFFF, 8000, 4)), 0);
    EXPECT_EQ(m.in(event(5, true, 0xFFFF, 8000, 5)), 0);
    EXPECT_EQ(m.in(event(5, true, 0xFFFF, 8000, 6)), 0);
    EXPECT_EQ(m.rec.only("event"), (Strings{"event 5", "event 5 end"}));
    m.rec.take();
    // An event still running ends with later audio past its duration.
    EXPECT_EQ(m.in(event(1, false, 320, 16000, 7)), 0);
    EXPECT_EQ(m.in(media(8, 16000 + 400)), 0);
    EXPECT_EQ(m.rec.only("event"), (Strings{"event 1", "event 1 end"}));
    EXPECT_EQ(m.rec.data.size(), 2u);   // events are not forwarded to the decoder
}

TEST_F(AudioReceive, ComfortNoiseRegistration)
{
    EXPECT_EQ(m.module.RegisterReceivePayload(audioCodec("CN", 13, 22050)), -1);
    EXPECT_EQ(m.module.RegisterReceivePayload(audioCodec("CN", 98, 16000)), 0);
    EXPECT_EQ(m.module.RegisterReceivePayload(audioCodec("G722", 9, 16000)), 0);
    RtpPacket g722 = media(1, 0);
    g722.pt = 9;
    m.in(g722);
    RtpPacket cn = media(2, 160, 1);
    cn.pt = 98;
    EXPECT_EQ(m.in(cn), 0);
    ASSERT_EQ(m.rec.data.size(), 2u);
    EXPECT_EQ(m.rec.data[1].header.frameType, kAudioFrameCN);
    EXPECT_TRUE(m.rec.data[1].header.type.Audio.isCNG);
    EXPECT_EQ(m.rec.data[0].header.frameType, kAudioFrameSpeech);
}

TEST_F(AudioReceive, ChannelsAreSplit)
{
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("L16", 96, 16000, 2)), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("AMR", 97, 8000, 2)), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("G726-16", 100, 8000, 2)), 0);
    RtpPacket l16 = media(1, 0);
    l16.pt = 96;
    l16.payload = {0x10, 0x11, 0x20, 0x21, 0x12, 0x13, 0x22, 0x23};   // L0 R0 L1 R1
    EXPECT_EQ(m.in(l16), 0);
    RtpPacket amr = media(2, 160, 40);
    amr.pt = 97;
    for (int i = 0; i < 40; ++i)
        amr.payload[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(m.in(amr), 0);
    RtpPacket g726 = media(3, 320);
    g726.pt = 100;
    g726.payload = {0x1B, 0x1B};   // 2-bit samples L=00 R=01 L=10 R=11, twice
    EXPECT_EQ(m.in(g726), 0);
    ASSERT_EQ(m.rec.data.size(), 6u);
    EXPECT_EQ(m.rec.data[0].payload, (Bytes{0x10, 0x11, 0x12, 0x13}));
    EXPECT_EQ(m.rec.data[0].header.type.Audio.channel, 1);
    EXPECT_EQ(m.rec.data[1].payload, (Bytes{0x20, 0x21, 0x22, 0x23}));
    EXPECT_EQ(m.rec.data[1].header.type.Audio.channel, 2);
    EXPECT_EQ(m.rec.data[2].payload.size(), 20u);
    EXPECT_EQ(m.rec.data[3].payload[0], 20);
    EXPECT_EQ(m.rec.data[4].payload, (Bytes{0x22}));   // 00 10 00 10
    EXPECT_EQ(m.rec.data[5].payload, (Bytes{0x77}));   // 01 11 01 11
}

TEST_F(AudioReceive, OversizedSamplePayloadIsRefused)
{
    ASSERT_EQ(m.module.RegisterReceivePayload(audioCodec("L16", 96, 16000, 2)), 0);
    RtpPacket big = media(1, 0, 2052);
    big.pt = 96;
    EXPECT_EQ(m.in(big), -1);
    RtpPacket fits = media(2, 160, 2048);
    fits.pt = 96;
    EXPECT_EQ(m.in(fits), 0);
}

TEST_F(AudioReceive, TimeoutAndDeadOrAlive)
{
    m.module.SetPacketTimeout(500, 0);
    ASSERT_EQ(m.module.SetPeriodicDeadOrAliveStatus(true, 1), 0);
    m.in(media(1, 0, 5));
    m.rec.take();
    m.advance(600);
    m.module.Process();   // 600 ms: timeout, still alive for dead-or-alive (not due yet)
    m.advance(500);
    m.module.Process();   // the dead-or-alive period passed; RTP silent for 1100 ms
    // A late Process reports every missed period, one per call.
    m.advance(3000);
    m.module.Process();
    m.module.Process();
    EXPECT_EQ(m.rec.take(), (Strings{"timeout", "alive 0", "alive 0", "alive 0"}));
    m.in(media(2, 160));
    m.advance(10);
    m.module.Process();
    EXPECT_EQ(m.rec.only("alive"), (Strings{"alive 2"}));
}

struct VideoReceive : ::testing::Test {
    ModuleOnClock m{false};
    void SetUp() override
    {
        ASSERT_EQ(m.module.InitReceiver(), 0);
        m.module.RegisterIncomingDataCallback(&m.rec);
        ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("H263", 34, kVideoCodecH263Basic)), 0);
        ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("JPEG", 26, kVideoCodecMJPEG)), 0);
        ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("I420", 99, kVideoCodecI420)), 0);
    }
};

TEST_F(VideoReceive, JpegStartAndGenericFirstPacket)
{
    RtpPacket p;
    p.pt = 26;
    p.seq = 1;
    p.payload = {0xFF, 0xD8, 1, 2};
    EXPECT_EQ(m.in(p), 0);
    p.seq = 2;
    p.payload = {0xFF, 0xD9, 1, 2};
    EXPECT_EQ(m.in(p), 0);
    ASSERT_EQ(m.rec.data.size(), 2u);
    EXPECT_TRUE(m.rec.data[0].header.type.Video.isFirstPacket);
    EXPECT_FALSE(m.rec.data[1].header.type.Video.isFirstPacket);
    EXPECT_EQ(m.rec.data[0].header.type.Video.codec, 20u);
    EXPECT_EQ(m.rec.data[0].header.frameType, kVideoFrameKey);
}

TEST_F(VideoReceive, H264ByteStreamFirstPacketsWhateverTheArrivalOrder)
{
    ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("H264", 97, kVideoCodecH264)), 0);
    // Pictures of a start-code stream cut at the packet size: a picture's
    // first packet starts with a start code, its others do not.
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f};
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xcb, 0x83};
    const Bytes idr = {0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes delta = {0, 0, 0, 1, 0x41, 0x9a, 0x02};
    const Bytes secondSlice = {0, 0, 1, 0x41, 0x20, 0x02};   // first_mb_in_slice 1
    const Bytes middle = {0x12, 0x34, 0x56};
    struct Arrival {
        uint16_t seq;
        uint32_t ts;
        Bytes payload;
        bool first;
    } arrivals[] = {
        {10, 3000, sps, true},         {11, 3000, pps, false},        {12, 3000, idr, true},
        {13, 3000, middle, false},     {15, 6000, middle, false},     // 14 lost
        {14, 6000, delta, true},       // its retransmission
        {17, 9000, secondSlice, false}, {16, 9000, delta, true},      // reordered
        {18, 9000, middle, false},     {19, 12000, delta, true},
    };
    for (const Arrival& a : arrivals) {
        RtpPacket p;
        p.pt = 97;
        p.seq = a.seq;
        p.ts = a.ts;
        p.payload = a.payload;
        ASSERT_EQ(m.in(p), 0) << a.seq;
    }
    ASSERT_EQ(m.rec.data.size(), std::size(arrivals));
    for (size_t i = 0; i < std::size(arrivals); ++i) {
        EXPECT_EQ(m.rec.data[i].header.type.Video.isFirstPacket, arrivals[i].first) << arrivals[i].seq;
        EXPECT_EQ(m.rec.data[i].header.type.Video.codec, 13u);
        EXPECT_EQ(m.rec.data[i].payload, arrivals[i].payload);
    }
}

TEST_F(VideoReceive, H263EndBitsJoin)
{
    RtpPacket p;
    p.pt = 34;
    p.seq = 10;
    p.ts = 9000;
    // Mode A header: F=0 P=0 SBIT=0 EBIT=3, then picture start code bytes.
    p.payload = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x1C, 0x00};
    EXPECT_EQ(m.in(p), 0);
    p.seq = 11;
    // SBIT=5, EBIT=0: the first data byte was shared with the packet before.
    p.payload = {0x28, 0x00, 0x00, 0x00, 0xA5, 0x11, 0x22};
    EXPECT_EQ(m.in(p), 0);
    ASSERT_EQ(m.rec.data.size(), 2u);
    EXPECT_EQ(m.rec.data[1].payload, (Bytes{0x11, 0x22}));
}

} // namespace

namespace {

// The receiver alone, without a module around it.
// No data observer here: refused deliveries still count in the statistics.
struct LoneReceiver : ::testing::Test {
    FakeRtpClock clock{100000};
    RTPReceiver rx{1, true, &clock, nullptr};
    void SetUp() override { ASSERT_EQ(rx.RegisterReceivePayload("PCMU", 0, 8000, 1, 0), 0); }
    int32_t feed(uint16_t seq)
    {
        RtpPacket p;
        p.seq = seq;
        p.ts = seq * 160u;
        p.payload.assign(160, 0);
        const Bytes b = p.bytes();
        RuveDorRTPHeader h{};
        ModuleRTPUtility::RTPHeaderParser(b.data(), static_cast<uint32_t>(b.size())).Parse(h);
        return rx.IncomingRTPPacket(&h, b.data(), static_cast<uint16_t>(b.size()));
    }
};

TEST_F(LoneReceiver, FastReportTiming)
{
    // Fraction lost since the last report -> earliest fast report after it,
    // once two reports have told of loss (the early ones below are spent).
    struct Case {
        int lostOf100;
        uint32_t dueMs;   // 0: never
    } cases[] = {{50, 1000}, {16, 5000 - 40 * 40}, {5, 0}};
    uint16_t seq = 1;
    for (int r = 0; r < 2; ++r, seq += 3) {
        feed(seq);   // seq + 1 lost
        feed(seq + 2);
        uint8_t f;
        uint32_t cl, em, j, mj, jt;
        ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
        ASSERT_EQ(cl, r + 1u);
    }
    for (const auto& c : cases) {
        feed(seq++);
        uint8_t f;
        uint32_t cl, em, j, mj, jt;
        ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
        const uint32_t reportTime = clock.GetTimeInMS();
        for (int i = 0; i < 100; ++i, ++seq)
            if (i >= c.lostOf100)
                feed(seq);
        clock.set(reportTime + 999);
        EXPECT_FALSE(rx.InFastRtcpStatus()) << c.lostOf100;
        if (c.dueMs) {
            clock.set(reportTime + c.dueMs - 1);
            EXPECT_FALSE(rx.InFastRtcpStatus()) << c.lostOf100;
            clock.set(reportTime + c.dueMs);
            EXPECT_TRUE(rx.InFastRtcpStatus()) << c.lostOf100;
        } else {
            clock.set(reportTime + 100000);
            EXPECT_FALSE(rx.InFastRtcpStatus()) << c.lostOf100;
        }
        clock.set(clock.GetTimeInMS() + 10);
    }
}

// A stream's first loss, however small, is reported a second after the
// first packet or the last report, and the next loss as early again (the
// first of them may be lost on the way): later loss waits for the regular
// report unless it is heavy.
TEST_F(LoneReceiver, FirstLossIsReportedEarly)
{
    const uint32_t start = clock.GetTimeInMS();
    uint16_t seq = 1;
    for (int i = 0; i < 40; ++i, ++seq)
        feed(seq);
    clock.set(start + 1500);
    EXPECT_FALSE(rx.InFastRtcpStatus()) << "no loss";
    for (int i = 0; i < 60; ++i, ++seq)
        if (i != 20)
            feed(seq);
    EXPECT_TRUE(rx.InFastRtcpStatus()) << "1 of 100 lost before any report";
    uint8_t f;
    uint32_t cl, em, j, mj, jt;
    ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
    EXPECT_EQ(cl, 1u);
    uint32_t report = clock.GetTimeInMS();
    for (int i = 0; i < 50; ++i, ++seq)
        feed(seq);
    clock.set(report + 1500);
    EXPECT_FALSE(rx.InFastRtcpStatus()) << "no loss since the first report";
    for (int i = 0; i < 50; ++i, ++seq)
        if (i != 10)
            feed(seq);
    EXPECT_TRUE(rx.InFastRtcpStatus()) << "the second loss, 1 of 100";
    ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
    EXPECT_EQ(cl, 2u);
    report = clock.GetTimeInMS();
    for (int i = 0; i < 100; ++i, ++seq)
        if (i % 20 != 3)
            feed(seq);
    clock.set(report + 100000);
    EXPECT_FALSE(rx.InFastRtcpStatus()) << "5 % after two reports told of loss";
}

// After a report without loss (as the first one, sent a moment into the
// call, mostly is) the stream's first loss is told a second later however
// heavy it is: heavier loss is never told later than light loss.
TEST_F(LoneReceiver, HeavyFirstLossIsToldAsEarlyAsLightLoss)
{
    for (const int lostOf100 : {1, 10, 16, 40}) {
        SCOPED_TRACE(lostOf100);
        rx.ResetStatistics();
        uint16_t seq = 1;
        for (int i = 0; i < 10; ++i, ++seq)
            feed(seq);
        uint8_t f;
        uint32_t cl, em, j, mj, jt;
        ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
        ASSERT_EQ(cl, 0u);
        const uint32_t report = clock.GetTimeInMS();
        for (int i = 0; i < 100; ++i, ++seq)
            if (i % (100 / lostOf100) != 1)
                feed(seq);
        clock.set(report + 999);
        EXPECT_FALSE(rx.InFastRtcpStatus());
        clock.set(report + 1000);
        EXPECT_TRUE(rx.InFastRtcpStatus());
        clock.set(report + 100000);
    }
}

// A stream may start at sequence number 0 (one in 32768 of ours do): its
// first two packets are two packets, in the counters and in the report.
TEST_F(LoneReceiver, SequenceNumberZeroIsAPacket)
{
    for (const uint16_t first : {uint16_t(0), uint16_t(65535), uint16_t(1)}) {
        SCOPED_TRACE(first);
        rx.ResetStatistics();
        for (uint16_t i = 0; i < 5; ++i)
            feed(static_cast<uint16_t>(first + i));
        uint32_t bytes = 0, packets = 0;
        ASSERT_EQ(rx.DataCounters(&bytes, &packets), 0);
        EXPECT_EQ(packets, 5u);
        EXPECT_EQ(bytes, 5u * 160);
        uint8_t f = 255;
        uint32_t cl = 99, em, j, mj, jt;
        ASSERT_EQ(rx.Statistics(&f, &cl, nullptr, &em, &j, &mj, &jt, true), 0);
        EXPECT_EQ(f, 0);
        EXPECT_EQ(cl, 0u);
        EXPECT_EQ(em, first == 65535 ? 0x10003u : first + 4u);
    }
}

} // namespace

namespace {

// Our own sender with RED and ULPFEC makes the packets; the receive path
// must mark FEC packets as empty frames and give back what was dropped.
TEST(VideoReceiveFec, RedFecPacketsAndRecovery)
{
    FakeRtpClock clock;
    CapturingTransport transport;
    ModuleRtpRtcpImpl tx(1, 0, false, &clock);
    tx.RegisterSendTransport(&transport);
    tx.InitSender();
    ASSERT_EQ(tx.RegisterSendPayload(videoCodec("VP8", 100, kVideoCodecVP8)), 0);
    ASSERT_EQ(tx.SetGenericFECStatus(true, 127, 125), 0);
    tx.SetFECCodeRate(128, 128);
    tx.SetMaxTransferUnit(400);
    Bytes frame(1500);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    RTPVideoHeader header{};
    header.codecHeader.VP8.InitRTPVideoHeaderVP8();
    ASSERT_EQ(tx.SendOutgoingData(kVideoFrameKey, 100, 9000, frame.data(), static_cast<uint32_t>(frame.size()),
                                  nullptr, &header),
              0);
    ASSERT_GE(transport.packets.size(), 5u);

    ModuleOnClock m(false);
    ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("VP8", 100, kVideoCodecVP8)), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("red", 127, kVideoCodecRED)), 0);
    ASSERT_EQ(m.module.RegisterReceivePayload(videoCodec("ULPFEC", 125, kVideoCodecULPFEC)), 0);
    // The second packet is lost; FEC brings it back.
    for (size_t i = 0; i < transport.packets.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(m.in(transport.packets[i]), 0) << i;
        }
    }
    size_t empty = 0;
    Bytes media;
    std::map<uint16_t, Bytes> bySeq;
    for (const auto& d : m.rec.data) {
        if (d.header.frameType == kFrameEmpty) {
            ++empty;
            EXPECT_EQ(d.header.type.Video.codec, 12u);   // the stream's VP8
            EXPECT_TRUE(d.payload.empty());
        } else {
            bySeq[d.header.sequenceNumber] = d.payload;
        }
    }
    EXPECT_GE(empty, 1u);
    for (const auto& [seq, p] : bySeq)
        media.insert(media.end(), p.begin(), p.end());
    EXPECT_TRUE(media == frame) << media.size();
}

} // namespace
