// wexo:sanitize
// A voice channel's RTP/RTCP settings and statistics through VoERTP_RTCP and
// VoENetEqStats: two engines joined by a wire, so that what one channel sets
// is what the other one hears (APP packets, push-to-talk and play-duration
// elements), the bit-rate trace on a fake clock, and the checks of the
// sub-interfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/utility/source/rtp_file_reader.h"
#include "tests/modules/audio_coding/codecs/codec_oracles.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/voice_pair.h"

namespace channel_rtp_rtcp_test {

namespace {

using namespace ruvedor;
namespace voe = ruvedor::voe;
using wexo::test::apm::TraceLines;
using wexo::test::voe::PairUnlink;
using wexo::test::voe::PairWire;
using wexo::test::voe::VoiceEnd;
using wexo::test::voe::waitUntil;

class FakeClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return now; }
    int64_t MicrosecondTimestamp() override { return now * 1000; }
    int64_t now = 0;
};

class RtpLog : public VoERTPObserver {
public:
    void OnIncomingCSRCChanged(int, uint32_t, bool) override {}
    void OnIncomingSSRCChanged(int, uint32_t) override {}
    void OnPttParamsReceived(int channel, uint8_t type, uint8_t squ, uint8_t id, uint8_t pm, uint8_t ptts,
                             uint8_t sct, uint16_t data) override
    {
        std::lock_guard<std::mutex> l(m);
        char text[96];
        std::snprintf(text, sizeof text, "%d:%u,%u,%u,%u,%u,%u,%u", channel, type, squ, id, pm, ptts, sct, data);
        ptt.push_back(text);
    }
    void OnAudioPlayDurationReceived(int, uint16_t duration) override
    {
        std::lock_guard<std::mutex> l(m);
        durations.push_back(duration);
    }
    std::vector<std::string> pttSeen()
    {
        std::lock_guard<std::mutex> l(m);
        return ptt;
    }
    std::vector<int> durationsSeen()
    {
        std::lock_guard<std::mutex> l(m);
        return durations;
    }
    std::mutex m;
    std::vector<std::string> ptt;
    std::vector<int> durations;
};

class RtcpLog : public VoERTCPObserver {
public:
    void OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                   uint16_t length) override
    {
        std::lock_guard<std::mutex> l(m);
        app.push_back(std::to_string(channel) + ":" + std::to_string(subType) + ":" + std::to_string(name) + ":" +
                      std::string(reinterpret_cast<const char*>(data), length));
    }
    void OnSDESNameReceived(int, const uint8_t* name, uint8_t length) override
    {
        std::lock_guard<std::mutex> l(m);
        sdes.emplace_back(reinterpret_cast<const char*>(name), length);
    }
    std::vector<std::string> appSeen()
    {
        std::lock_guard<std::mutex> l(m);
        return app;
    }
    std::vector<std::string> sdesSeen()
    {
        std::lock_guard<std::mutex> l(m);
        return sdes;
    }
    std::mutex m;
    std::vector<std::string> app, sdes;
};

// A sends to B through external wires; B receives and plays.
struct Linked {
    Linked()
    {
        wa.link(b.ch);
        wb.link(a.ch);
        EXPECT_EQ(0, a.ch->RegisterExternalTransport(wa));
        EXPECT_EQ(0, b.ch->RegisterExternalTransport(wb));
        EXPECT_EQ(0, b.ch->StartReceiving());
        EXPECT_EQ(0, b.ch->StartPlayout());
        EXPECT_EQ(0, a.ch->StartReceiving());
    }
    PairWire wa, wb;
    VoiceEnd a, b;
    PairUnlink unlink{&wa, &wb};
};

// The one-byte-header element with `id` of an RTP packet, or empty.
std::vector<uint8_t> extensionElement(const std::vector<uint8_t>& p, int id)
{
    if (p.size() < 12 || !(p[0] & 0x10))
        return {};
    size_t pos = 12 + 4u * (p[0] & 0x0F);
    if (pos + 4 > p.size() || p[pos] != 0xBE || p[pos + 1] != 0xDE)
        return {};
    const size_t end = pos + 4 + 4u * ((p[pos + 2] << 8) | p[pos + 3]);
    pos += 4;
    while (pos < end && pos < p.size()) {
        if (p[pos] == 0) {
            ++pos;
            continue;
        }
        const int elementId = p[pos] >> 4;
        const size_t len = (p[pos] & 0x0F) + 1u;
        if (elementId == id && pos + 1 + len <= p.size())
            return std::vector<uint8_t>(p.begin() + long(pos), p.begin() + long(pos + 1 + len));
        pos += 1 + len;
    }
    return {};
}

} // namespace

TEST(ChannelRtpRtcp, JitterInMillisecondsAtThePlayoutRate)
{
    struct {
        uint32_t jitter, maxJitter;
        int32_t frequency;
        uint32_t average, max;  // 99: left as it was
    } cases[] = {
        {160, 320, 16000, 10, 20}, {160, 320, 8000, 20, 40}, {480, 960, 48000, 10, 20},
        {7, 9, 999, 0, 0},  // below 1 kHz: no whole samples per ms
        {160, 320, 0, 99, 99},
    };
    for (const auto& c : cases) {
        uint32_t average = 99, max = 99;
        voe::Channel::JitterToMs(c.jitter, c.maxJitter, c.frequency, average, max);
        EXPECT_EQ(c.average, average) << c.frequency;
        EXPECT_EQ(c.max, max) << c.frequency;
    }
}

// The first call only takes a snapshot, a call within a second traces
// nothing and keeps it, and a later one traces the rates over the time since
// that snapshot, counting 40 header bytes per packet.
TEST(ChannelRtpRtcp, BitRateTraceOnAFakeClock)
{
    TraceLines trace;
    Linked l;
    FakeClock clock;
    l.a.ch->SetStatisticsClock(&clock);
    ASSERT_EQ(0, l.a.ch->StartSend());
    uint32_t ts = 0;
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i, ts += 160)
            ASSERT_EQ(0, l.a.sendPayload(ts));
    };
    CallStatistics s1{}, s2{}, s3{};
    clock.now = 100000;
    ASSERT_EQ(0, l.a.rtp->GetRTCPStatistics(l.a.id, s1));
    send(5);
    clock.now += 500;
    ASSERT_EQ(0, l.a.rtp->GetRTCPStatistics(l.a.id, s2));
    EXPECT_EQ(0u, TraceLines::count(trace.drain(), "voiceSendBitRate"));
    send(7);
    clock.now += 700;
    ASSERT_EQ(0, l.a.rtp->GetRTCPStatistics(l.a.id, s3));
    ASSERT_EQ(12, s3.packetsSent - s1.packetsSent);
    const int sendRate = ((s3.packetsSent - s1.packetsSent) * 40 + (s3.bytesSent - s1.bytesSent)) * 8000 / 1200;
    const int receiveRate =
        ((s3.packetsReceived - s1.packetsReceived) * 40 + (s3.bytesReceived - s1.bytesReceived)) * 8000 / 1200;
    const auto lines = trace.drain();
    const std::string expected = "voiceSendBitRate: " + std::to_string(sendRate) +
                                 ", voiceReceivedBitRate: " + std::to_string(receiveRate);
    EXPECT_EQ(1u, TraceLines::count(lines, expected)) << expected;
    // The snapshot moved to the third call.
    clock.now += 999;
    ASSERT_EQ(0, l.a.rtp->GetRTCPStatistics(l.a.id, s1));
    EXPECT_EQ(0u, TraceLines::count(trace.drain(), "voiceSendBitRate"));
    l.a.ch->SetStatisticsClock(nullptr);
}

// Statistics of a real exchange: B's receive view matches A's send view,
// the jitter-buffer statistics answer, and CNAME and name cross in SDES.
TEST(ChannelRtpRtcp, StatisticsOfAnExchange)
{
    Linked l;
    RtcpLog log;
    ASSERT_EQ(0, l.a.rtp->SetRTCP_CNAME(l.a.id, "alice@wexo"));
    ASSERT_EQ(0, l.a.rtp->SetRTCPName(l.a.id, reinterpret_cast<const unsigned char*>("Alice"), 5));
    ASSERT_EQ(0, l.b.rtp->RegisterRTCPObserver(l.b.id, log));
    ASSERT_EQ(0, l.a.ch->StartSend());
    for (int i = 0; i < 100; ++i)
        l.a.pushTone(16000, long(i) * 160);
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    ASSERT_EQ(0, l.a.rtp->GetTotalDataCounters(l.a.id, bs, ps, br, pr));
    EXPECT_EQ(50u, ps);
    ASSERT_EQ(0, l.b.rtp->GetTotalDataCounters(l.b.id, bs, ps, br, pr));
    EXPECT_EQ(50u, pr);
    CallStatistics stats{};
    ASSERT_EQ(0, l.b.rtp->GetRTCPStatistics(l.b.id, stats));
    EXPECT_EQ(50, stats.packetsReceived);
    EXPECT_EQ(0u, stats.cumulativeLost);
    unsigned localA = 0, remoteB = 0;
    ASSERT_EQ(0, l.a.rtp->GetLocalSSRC(l.a.id, localA));
    ASSERT_EQ(0, l.b.rtp->GetRemoteSSRC(l.b.id, remoteB));
    EXPECT_EQ(localA, remoteB);
    NetworkStatistics ns{};
    EXPECT_EQ(0, l.b.neteq->GetNetworkStatistics(l.b.id, ns));

    // A report from each side: B learns A's CNAME and name, A gets B's
    // report block.
    ASSERT_EQ(0, l.a.module->SendRTCP(kRtcpReport));
    ASSERT_EQ(0, l.b.module->SendRTCP(kRtcpReport));
    ASSERT_TRUE(waitUntil([&] { return !log.sdesSeen().empty(); }));
    EXPECT_EQ("Alice", log.sdesSeen()[0]);
    char cname[256] = {};
    ASSERT_EQ(0, l.b.rtp->GetRemoteRTCP_CNAME(l.b.id, cname));
    EXPECT_STREQ("alice@wexo", cname);
    unsigned short fraction = 9;
    unsigned cumulative = 9, average = 9, extMax = 0, jitter = 0;
    int rtt = 0;
    ASSERT_EQ(0, l.a.rtp->GetSentRTCPStatistics(l.a.id, fraction, cumulative, average, extMax, jitter, rtt));
    EXPECT_EQ(0, fraction);
    EXPECT_EQ(0u, cumulative);
}

// The peer's report of a loss in our Opus stream, arriving before we have
// reported on anything ourselves (the first reports of a call cross), still
// reaches the encoder: it codes in-band FEC, within the codec's rate.
TEST(ChannelRtpRtcp, PeersLossReportBeforeOursReachesTheEncoder)
{
    PairWire wa, wb;
    VoiceEnd a, b;
    PairUnlink unlink{&wa, &wb};
    wb.link(a.ch);   // A's packets stay on its wire; the test hands them to B
    ASSERT_EQ(0, a.ch->RegisterExternalTransport(wa));
    ASSERT_EQ(0, b.ch->RegisterExternalTransport(wb));
    CodecInst opus{};
    ASSERT_EQ(0, AudioCodingModule::Codec("opus", opus, 16000));
    opus.rate = 32000;
    ASSERT_EQ(0, a.ch->SetSendCodec(opus));
    ASSERT_EQ(0, b.ch->SetRecPayloadType(opus));
    ASSERT_EQ(0, b.ch->StartReceiving());
    ASSERT_EQ(0, a.ch->StartReceiving());
    ASSERT_EQ(0, a.ch->StartSend());
    // Speech: the encoder's speech layer codes it, and with it its in-band
    // FEC.
    const std::vector<int16_t>& speech = wexo::test::codecs::speech(16000);
    size_t n = 0;
    auto send = [&](int packets) {
        for (int i = 0; i < 2 * packets; ++i) {
            AudioFrame f;
            f.sample_rate_hz_ = 16000;
            f.samples_per_channel_ = 160;
            f.num_channels_ = 1;
            for (int k = 0; k < 160; ++k, ++n)
                f.data_[k] = speech[n % speech.size()];
            ASSERT_EQ(0, a.ch->Demultiplex(f));
            ASSERT_EQ(0, a.ch->PrepareEncodeAndSend(16000));
            ASSERT_GE(a.ch->EncodeAndSend(true, true), 0);
        }
    };
    auto meanSize = [&](size_t from, size_t to) {
        const auto p = wa.packets(false);
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += double(p[i].size());
        return sum / double(to - from);
    };
    auto fecPackets = [&](size_t from, size_t to) {
        const auto p = wa.packets(false);
        int fec = 0;
        for (size_t i = from; i < to; ++i) {
            const auto* d = reinterpret_cast<const uint8_t*>(p[i].data());
            size_t head = 12 + 4 * size_t(d[0] & 0x0F);
            if (d[0] & 0x10)
                head += 4 + 4 * size_t((d[head + 2] << 8) | d[head + 3]);
            fec += RuveDorOpus_PacketHasFec(d + head, int(p[i].size() - head));
        }
        return fec;
    };
    // B talks too: A knows B's stream, but has not reported on it.
    ASSERT_EQ(0, b.ch->StartSend());
    for (int i = 0; i < 10; ++i)
        b.pushTone(16000, long(i) * 160);
    ASSERT_FALSE(wb.packets(false).empty());
    send(25);
    const auto sent = wa.packets(false);
    ASSERT_EQ(25u, sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i != 7) {   // one lost of 25: 4 % of the stream
            ASSERT_EQ(0, b.ch->ReceivedRTPPacket(reinterpret_cast<const int8_t*>(sent[i].data()),
                                                 int32_t(sent[i].size())));
        }
    }
    ASSERT_EQ(0, b.module->SendRTCP(kRtcpReport));
    unsigned short fraction = 0;
    unsigned cumulative = 0, average = 0, extMax = 0, jitter = 0;
    int rtt = 0;
    ASSERT_TRUE(waitUntil([&] {
        return a.rtp->GetSentRTCPStatistics(a.id, fraction, cumulative, average, extMax, jitter, rtt) == 0 &&
               cumulative == 1;
    }));
    send(25);
    // The report turns the encoder's in-band FEC on, within its 32 kbit/s: 80
    // bytes a packet after the RTP header, a little more at times (the rate
    // varies with the speech). B's description asked for none, so none came
    // before it.
    EXPECT_EQ(0, fecPackets(15, 25));
    EXPECT_GE(fecPackets(40, 50), 8);
    EXPECT_LE(meanSize(25, 50), 12 + 1.1 * 80);
}

// APP packets: the length is checked before the RTCP state, and a packet
// sent reaches the peer's RTCP observer with its bytes.
TEST(ChannelRtpRtcp, ApplicationPackets)
{
    Linked l;
    RtcpLog log;
    ASSERT_EQ(0, l.b.rtp->RegisterRTCPObserver(l.b.id, log));
    EXPECT_EQ(-1, l.b.rtp->RegisterRTCPObserver(l.b.id, log));
    EXPECT_EQ(23088, l.b.base->LastError());

    ASSERT_EQ(0, l.a.rtp->SetRTCPStatus(l.a.id, false));
    bool on = true;
    ASSERT_EQ(0, l.a.rtp->GetRTCPStatus(l.a.id, on));
    EXPECT_FALSE(on);
    EXPECT_EQ(-1, l.a.rtp->SendApplicationDefinedRTCPPacket(l.a.id, 1, 0x41424344, "abcdef", 6));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(-1, l.a.rtp->SendApplicationDefinedRTCPPacket(l.a.id, 1, 0x41424344, "abcdefgh", 8));
    EXPECT_EQ(23087, l.a.base->LastError());

    ASSERT_EQ(0, l.a.rtp->SetRTCPStatus(l.a.id, true));
    ASSERT_EQ(0, l.a.rtp->SendApplicationDefinedRTCPPacket(l.a.id, 5, 0x41424344, "abcdefgh", 8));
    ASSERT_TRUE(waitUntil([&] { return !log.appSeen().empty(); }));
    EXPECT_EQ(std::to_string(l.b.id) + ":5:" + std::to_string(0x41424344) + ":abcdefgh", log.appSeen()[0]);
    EXPECT_EQ(0, l.b.rtp->DeRegisterRTCPObserver(l.b.id));
    EXPECT_EQ(0, l.b.rtp->DeRegisterRTCPObserver(l.b.id));
    EXPECT_EQ(23088, l.b.base->LastError());
}

// The push-to-talk element: its bytes on the wire, the id cut to 6 bits,
// no element for id 0, and the receive registration left by a disable.
TEST(ChannelRtpRtcp, PushToTalkElement)
{
    Linked l;
    RtpLog log;
    ASSERT_EQ(0, l.b.rtp->RegisterRTPObserver(l.b.id, log));
    ASSERT_EQ(0, l.a.rtp->SetPttHeaderExtension(l.a.id, true));
    ASSERT_EQ(0, l.b.rtp->SetPttHeaderExtension(l.b.id, true));
    ASSERT_EQ(0, l.a.ch->StartSend());

    ASSERT_EQ(0, l.a.rtp->SetPttParams(l.a.id, 5, 1, 65, 1, 0, 1, true, 0xBEEF, 7));
    ASSERT_EQ(0, l.a.sendPayload(160));
    const auto sent = l.wa.packets(false);
    ASSERT_FALSE(sent.empty());
    const std::vector<uint8_t> element = extensionElement(sent.back(), 9);
    EXPECT_EQ((std::vector<uint8_t>{0x93, 0xB0, 0x69, 0xBE, 0xEF}), element);
    ASSERT_TRUE(waitUntil([&] { return !log.pttSeen().empty(); }));
    EXPECT_EQ(std::to_string(l.b.id) + ":5,1,1,1,0,1,48879", log.pttSeen()[0]);

    // Without extension data the receiver reports 0.
    ASSERT_EQ(0, l.a.rtp->SetPttParams(l.a.id, 2, 0, 3, 0, 1, 0, false, 0xBEEF, 0));
    ASSERT_EQ(0, l.a.sendPayload(320));
    ASSERT_TRUE(waitUntil([&] { return log.pttSeen().size() == 2; }));
    EXPECT_EQ(std::to_string(l.b.id) + ":2,0,3,0,1,0,0", log.pttSeen()[1]);

    ASSERT_EQ(0, l.a.rtp->SetPttParams(l.a.id, 5, 1, 0, 1, 0, 1, true, 1, 0));
    ASSERT_EQ(0, l.a.sendPayload(480));
    EXPECT_TRUE(extensionElement(l.wa.packets(false).back(), 9).empty());

    ASSERT_EQ(0, l.b.rtp->SetPttHeaderExtension(l.b.id, false));
    uint8_t id = 0;
    EXPECT_NE(0, l.b.module->GetReceiveRtpHeaderExtension(kRtpExtensionPtt, id));
    EXPECT_EQ(9, id);
}

// The play-mark table (0, 1), (5000, 2), (10000, 3): each entry is sent
// once, when the position enters its range, and again only after the
// position went back before it.
TEST(ChannelRtpRtcp, PlayMarksSendEachDurationOnce)
{
    Linked l;
    RtpLog log;
    ASSERT_EQ(0, l.b.rtp->RegisterRTPObserver(l.b.id, log));
    AudioDurationObserver marks[] = {{0, 1}, {5000, 2}, {10000, 3}};
    ASSERT_EQ(0, l.a.rtp->SetAudioPlayMark(l.a.id, true, marks, 3));
    // A receiver without a table still hears durations.
    ASSERT_EQ(0, l.b.rtp->SetAudioPlayMark(l.b.id, true, nullptr, 0));
    uint8_t id = 0;
    EXPECT_NE(0, l.b.module->GetReceiveRtpHeaderExtension(kRtpExtensionAudioPlayDuration, id));
    EXPECT_EQ(11, id);
    ASSERT_EQ(0, l.a.ch->StartSend());

    // Each step: clear the module's value, move the position, send one
    // packet; what arrives is what the step sent.
    struct {
        uint32_t position;
        int expected;  // 0: no element
    } steps[] = {{0, 1}, {100, 0}, {5200, 2}, {5300, 0}, {3000, 1}, {12000, 3}, {20000, 0}};
    uint32_t ts = 0;
    std::vector<int> expected;
    for (const auto& s : steps) {
        l.a.module->SetAudioPlayDuration(0);
        ASSERT_EQ(0, l.a.ch->SetAudioPlayDuration(s.position, 0));
        ASSERT_EQ(0, l.a.sendPayload(ts += 160));
        if (s.expected)
            expected.push_back(s.expected);
        const auto element = extensionElement(l.wa.packets(false).back(), 11);
        EXPECT_EQ(s.expected ? 3u : 0u, element.size()) << s.position;
    }
    ASSERT_TRUE(waitUntil([&] { return log.durationsSeen().size() >= expected.size(); }));
    EXPECT_EQ(expected, log.durationsSeen());

    // A duration given directly goes out at once; disabling drops the table.
    ASSERT_EQ(0, l.a.ch->SetAudioPlayDuration(0, 65535));
    ASSERT_EQ(0, l.a.sendPayload(ts += 160));
    EXPECT_EQ((std::vector<uint8_t>{0xB1, 0xFF, 0xFF}), extensionElement(l.wa.packets(false).back(), 11));
    ASSERT_EQ(0, l.a.rtp->SetAudioPlayMark(l.a.id, false, nullptr, 0));
}

// RTP dumps: the direction is checked, a stopped dump stops quietly, and
// the outgoing dump holds what went on the wire.
TEST(ChannelRtpRtcp, RtpDumps)
{
    Linked l;
    wexo::test::TempDir dir;
    const std::string path = dir.file("out.rtp");
    EXPECT_EQ(0, l.a.rtp->StopRTPDump(l.a.id, kRtpOutgoing));
    EXPECT_EQ(-1, l.a.rtp->StartRTPDump(l.a.id, path.c_str(), RTPDirections(2)));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(-1, l.a.rtp->StopRTPDump(l.a.id, RTPDirections(2)));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(0, l.a.rtp->RTPDumpIsActive(l.a.id, RTPDirections(2)));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(-1, l.a.rtp->StartRTPDump(l.a.id, "/nonexistent-dir/x.rtp", kRtpOutgoing));
    EXPECT_EQ(23316, l.a.base->LastError());

    ASSERT_EQ(0, l.a.rtp->StartRTPDump(l.a.id, path.c_str(), kRtpOutgoing));
    EXPECT_EQ(1, l.a.rtp->RTPDumpIsActive(l.a.id, kRtpOutgoing));
    EXPECT_EQ(0, l.a.rtp->RTPDumpIsActive(l.a.id, kRtpIncoming));
    ASSERT_EQ(0, l.a.ch->StartSend());
    for (uint32_t ts = 0; ts < 10 * 160; ts += 160)
        ASSERT_EQ(0, l.a.sendPayload(ts));
    ASSERT_EQ(0, l.a.rtp->StopRTPDump(l.a.id, kRtpOutgoing));
    EXPECT_EQ(0, l.a.rtp->RTPDumpIsActive(l.a.id, kRtpOutgoing));

    std::unique_ptr<RtpFileReader> reader(RtpFileReader::Create(RtpFileReader::kRtpDump, path.c_str()));
    ASSERT_TRUE(reader);
    std::vector<std::vector<uint8_t>> dumped;
    RtpFileReader::Packet packet;
    while (reader->NextPacket(&packet))
        dumped.emplace_back(packet.data, packet.data + packet.length);
    std::vector<std::vector<uint8_t>> rtpOnly;
    for (const auto& p : dumped)
        if (p.size() > 1 && (p[1] < 200 || p[1] > 204))
            rtpOnly.push_back(p);
    EXPECT_EQ(l.wa.packets(false), rtpOnly);
}

// RED, anti-loss, keep-alive, SSRC while sending and the observers' double
// registration.
TEST(ChannelRtpRtcp, SwitchesAndTheirRefusals)
{
    Linked l;
    VoERTP_RTCP* rtp = l.a.rtp;
    const int ch = l.a.id;
    bool enabled = true;
    int pt = 0;
    ASSERT_EQ(0, rtp->SetFECStatus(ch, kFecOff, 99));
    ASSERT_EQ(0, rtp->GetFECStatus(ch, enabled, pt));
    EXPECT_FALSE(enabled);
    CodecInst send;
    ASSERT_EQ(0, l.a.ch->GetAudioCodingModule()->SendCodec(send));
    EXPECT_STREQ("PCMU", send.plname);
    ASSERT_EQ(0, rtp->SetFECStatus(ch, kFecOn, -1));
    ASSERT_EQ(0, rtp->GetFECStatus(ch, enabled, pt));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(114, pt);
    ASSERT_EQ(0, rtp->SetFECStatus(ch, kFecOn, 120));
    ASSERT_EQ(0, rtp->GetFECStatus(ch, enabled, pt));
    EXPECT_EQ(120, pt);
    ASSERT_EQ(0, rtp->SetFECStatus(ch, kFecOff, -1));
    ASSERT_EQ(0, rtp->GetFECStatus(ch, enabled, pt));
    EXPECT_FALSE(enabled);

    int red = -1;
    ASSERT_EQ(0, rtp->SetAntiLossStatus(ch, true));
    ASSERT_EQ(0, rtp->GetRedNum(ch, red));
    EXPECT_EQ(0, red);

    ASSERT_EQ(0, rtp->SetRTPKeepaliveStatus(ch, true, 120, 3));
    int kpt = 0, seconds = 0;
    ASSERT_EQ(0, rtp->GetRTPKeepaliveStatus(ch, enabled, kpt, seconds));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(120, kpt);
    EXPECT_EQ(3, seconds);
    ASSERT_EQ(0, rtp->SetRTPKeepaliveStatus(ch, false, 120, 3));

    ASSERT_EQ(0, rtp->SetLocalSSRC(ch, 0x1234));
    unsigned ssrc = 0;
    ASSERT_EQ(0, rtp->GetLocalSSRC(ch, ssrc));
    EXPECT_EQ(0x1234u, ssrc);
    ASSERT_EQ(0, l.a.ch->StartSend());
    EXPECT_EQ(-1, rtp->SetLocalSSRC(ch, 1));
    EXPECT_EQ(23018, l.a.base->LastError());
    EXPECT_EQ(-1, rtp->SetRTPKeepaliveStatus(ch, true, 120, 3));
    EXPECT_EQ(23018, l.a.base->LastError());

    RtpLog log;
    ASSERT_EQ(0, rtp->RegisterRTPObserver(ch, log));
    EXPECT_EQ(-1, rtp->RegisterRTPObserver(ch, log));
    EXPECT_EQ(23088, l.a.base->LastError());
    EXPECT_EQ(0, rtp->DeRegisterRTPObserver(ch));
    EXPECT_EQ(0, rtp->DeRegisterRTPObserver(ch));
    EXPECT_EQ(23088, l.a.base->LastError());

    EXPECT_EQ(-1, rtp->GetRemoteCSRCs(ch, nullptr));
    EXPECT_EQ(23005, l.a.base->LastError());
    unsigned csrcs[15];
    EXPECT_EQ(0, rtp->GetRemoteCSRCs(ch, csrcs));
    EXPECT_EQ(-1, rtp->GetRemoteRTCP_CNAME(ch, nullptr));
    EXPECT_EQ(23005, l.a.base->LastError());

    // Audio-level ids: refused before the channel is looked up.
    EXPECT_EQ(-1, rtp->SetRTPAudioLevelIndicationStatus(77, true, 15));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(-1, rtp->SetRTPAudioLevelIndicationStatus(77, false, 15));
    EXPECT_EQ(23002, l.a.base->LastError());
    // A level for the application alone (no extension in RTP) takes no id.
    EXPECT_EQ(0, rtp->SetRTPAudioLevelIndicationStatus(ch, true, 0, false));
    ASSERT_EQ(0, rtp->SetRTPAudioLevelIndicationStatus(ch, true, 3));
    unsigned char levelId = 0;
    ASSERT_EQ(0, rtp->GetRTPAudioLevelIndicationStatus(ch, enabled, levelId));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(3, levelId);
}

// Every operation: 23026 before Init, 23002 for an unknown channel after.
TEST(ChannelRtpRtcp, UnknownChannelAndNotInitialised)
{
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoERTP_RTCP* r = VoERTP_RTCP::GetInterface(engine);
    VoENetEqStats* n = VoENetEqStats::GetInterface(engine);
    RtpLog rtpLog;
    RtcpLog rtcpLog;
    unsigned u = 0;
    unsigned short us = 0;
    int i = 0;
    bool b = false;
    unsigned char uc = 0;
    char text[256] = {};
    unsigned arr[15];
    CallStatistics cs{};
    NetworkStatistics ns{};
    const int c = 5;
    const std::vector<std::function<int()>> ops = {
        [&] { return r->RegisterRTPObserver(c, rtpLog); },
        [&] { return r->DeRegisterRTPObserver(c); },
        [&] { return r->RegisterRTCPObserver(c, rtcpLog); },
        [&] { return r->DeRegisterRTCPObserver(c); },
        [&] { return r->SetLocalSSRC(c, 1); },
        [&] { return r->GetLocalSSRC(c, u); },
        [&] { return r->GetRemoteSSRC(c, u); },
        [&] { return r->SetRTPAudioLevelIndicationStatus(c, true, 1); },
        [&] { return r->GetRTPAudioLevelIndicationStatus(c, b, uc); },
        [&] { return r->GetRemoteCSRCs(c, arr); },
        [&] { return r->SetRTCPStatus(c, true); },
        [&] { return r->GetRTCPStatus(c, b); },
        [&] { return r->SetRTCP_CNAME(c, "x"); },
        [&] { return r->GetRTCP_CNAME(c, text); },
        [&] { return r->SetRTCPName(c, &uc, 1); },
        [&] { return r->GetRemoteRTCP_CNAME(c, text); },
        [&] { return r->GetRemoteRTCPData(c, u, u, u, u); },
        [&] { return r->GetRTPStatistics(c, u, u, u); },
        [&] { return r->GetRTCPStatistics(c, cs); },
        [&] { return r->GetReceivedRTCPStatistics(c, us, u, u, u, u, i); },
        [&] { return r->GetSentRTCPStatistics(c, us, u, u, u, u, i); },
        [&] { return r->GetTotalDataCounters(c, u, u, u, u); },
        [&] { return r->SendApplicationDefinedRTCPPacket(c, 0, 0, "abcd", 4); },
        [&] { return r->SetNACKFECStatus(c, true); },
        [&] { return r->SetRTXReceiveStatus(c, true); },
        [&] { return r->SetRTXReceivePayloadType(c, 96, 0); },
        [&] { return r->SetRTXSendStatus(c, true); },
        [&] { return r->SetRTXSendPayloadType(c, 96, 0); },
        [&] { return r->SetFECStatus(c, kFecOn); },
        [&] { return r->GetFECStatus(c, b, i); },
        [&] { return r->SetAntiLossStatus(c, true); },
        [&] { return r->GetRedNum(c, i); },
        [&] { return r->SetRTPKeepaliveStatus(c, true, 120); },
        [&] { return r->GetRTPKeepaliveStatus(c, b, i, i); },
        [&] { return r->StartRTPDump(c, "x.rtp"); },
        [&] { return r->StopRTPDump(c); },
        [&] { return r->RTPDumpIsActive(c); },
        [&] { return r->InsertExtraRTPPacket(c, 0, false, "abcd", 4); },
        [&] { return r->GetRtpSocket(c); },
        [&] { return r->GetRtcpSocket(c); },
        [&] { return r->EnableRtcpMux(c, true); },
        [&] { return r->ResetSsrcOnSeqWrap(c, true); },
        [&] { return r->SetPttHeaderExtension(c, true); },
        [&] { return r->SetPttParams(c, 1, 1, 1, 1, 1, 1, false, 0, 0); },
        [&] { return r->SetAudioPlayMark(c, true, nullptr, 0); },
        [&] { return n->GetNetworkStatistics(c, ns); },
        [&] { return base->GetReceiveDescription(c, text, nullptr); },
        [&] { return base->SetSendDescription(c, "v=0\n"); },
    };
    wexo::test::voe::RecordingAdm adm;
    for (int pass = 0; pass < 2; ++pass) {
        const int code = pass == 0 ? 23026 : 23002;
        for (size_t k = 0; k < ops.size(); ++k) {
            EXPECT_EQ(-1, ops[k]()) << "operation " << k << " pass " << pass;
            EXPECT_EQ(code, base->LastError()) << "operation " << k << " pass " << pass;
        }
        if (pass == 0) {
            ASSERT_EQ(0, base->Init(&adm));
        }
    }
    EXPECT_EQ(0, base->Terminate());
    EXPECT_EQ(0, n->Release());
    EXPECT_EQ(0, r->Release());
    EXPECT_EQ(0, base->Release());
    EXPECT_TRUE(VoiceEngine::Delete(engine));
}

// An extra packet: refused while not sending and for bad arguments; sent,
// it carries its own payload type and marker with the channel's sequence
// and last timestamp, and the next packet is the channel's again.
TEST(ChannelRtpRtcp, ExtraPacket)
{
    Linked l;
    VoERTP_RTCP* rtp = l.a.rtp;
    EXPECT_EQ(-1, rtp->InsertExtraRTPPacket(l.a.id, 96, true, "abcd", 4));
    EXPECT_EQ(23027, l.a.base->LastError());
    ASSERT_EQ(0, l.a.ch->StartSend());
    EXPECT_EQ(-1, rtp->InsertExtraRTPPacket(l.a.id, 128, true, "abcd", 4));
    EXPECT_EQ(23009, l.a.base->LastError());
    EXPECT_EQ(-1, rtp->InsertExtraRTPPacket(l.a.id, 96, true, nullptr, 4));
    EXPECT_EQ(23005, l.a.base->LastError());
    EXPECT_EQ(-1, rtp->InsertExtraRTPPacket(l.a.id, 96, true, "abcd", 65000));
    EXPECT_EQ(23005, l.a.base->LastError());

    for (int i = 0; i < 4; ++i)
        l.a.pushTone(16000, long(i) * 160);
    ASSERT_EQ(2u, l.wa.packets(false).size());
    ASSERT_EQ(0, rtp->InsertExtraRTPPacket(l.a.id, 96, true, "abcd", 4));
    for (int i = 4; i < 6; ++i)
        l.a.pushTone(16000, long(i) * 160);
    const auto p = l.wa.packets(false);
    ASSERT_EQ(4u, p.size());
    auto seq = [](const std::vector<uint8_t>& v) { return (v[2] << 8) | v[3]; };
    auto ts = [](const std::vector<uint8_t>& v) {
        return (uint32_t(v[4]) << 24) | (uint32_t(v[5]) << 16) | (uint32_t(v[6]) << 8) | v[7];
    };
    EXPECT_EQ(0x80 | 96, p[2][1]);
    EXPECT_EQ(std::string("abcd"), std::string(p[2].end() - 4, p[2].end()));
    EXPECT_EQ(ts(p[1]), ts(p[2]));
    EXPECT_EQ((seq(p[1]) + 1) & 0xFFFF, seq(p[2]));
    EXPECT_EQ(0, p[3][1]);  // PCMU, no marker
    EXPECT_EQ((seq(p[2]) + 1) & 0xFFFF, seq(p[3]));
}

}  // namespace channel_rtp_rtcp_test
