#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rtp_sender_audio_test {

using namespace ruvedor;
using namespace rtptest;
using ModuleRTPUtility::RTPHeaderParser;

namespace {

constexpr int8_t kEventPt = 101;
constexpr int8_t kRedPt = 127;
constexpr int8_t kCnPt = 13;

struct PlayedEvents : RtpAudioFeedback {
    void OnReceivedTelephoneEvent(int, uint8_t, bool) override {}
    void OnPlayTelephoneEvent(int id, uint8_t event, uint16_t lengthMs, uint8_t volume) override
    {
        played.push_back({id, event, lengthMs, volume});
    }
    struct Play {
        int id;
        uint8_t event;
        uint16_t lengthMs;
        uint8_t volume;
        bool operator==(const Play&) const = default;
    };
    std::vector<Play> played;
};

struct AudioPath : ::testing::Test {
    FakeRtpClock clock{50000};
    CapturingTransport transport;
    PlayedEvents events;
    RTPSender sender{3, true, &clock};
    void SetUp() override
    {
        sender.Init(0);
        sender.RegisterSendTransport(&transport);
        sender.RegisterAudioCallback(&events);
        sender.SetStartTimestamp(0, true);
        sender.SetSequenceNumber(1000);
        ASSERT_EQ(sender.RegisterPayload("PCMU", 0, 8000, 1, 64000), 0);
        ASSERT_EQ(sender.RegisterPayload("CN", kCnPt, 8000, 1, 0), 0);
        ASSERT_EQ(sender.RegisterPayload("telephone-event", kEventPt, 8000, 1, 0), 0);
    }
    int32_t frame(FrameType type, uint32_t ts, int8_t pt = 0, size_t size = 160)
    {
        std::vector<uint8_t> payload(size, static_cast<uint8_t>(ts));
        return sender.SendOutgoingData(type, pt, ts, payload.data(), static_cast<uint32_t>(size),
                                       nullptr);
    }
    std::vector<Bytes> take()
    {
        std::lock_guard<std::mutex> lock(transport.m);
        std::vector<Bytes> out;
        out.swap(transport.packets);
        return out;
    }
};

// An encoder's RED output: the primary at offset 0, the redundant block after it.
RTPFragmentationHeader redFragments(uint32_t primary, uint32_t redundant)
{
    RTPFragmentationHeader frag;
    frag.SetCapacity(2);
    frag.fragmentationVectorSize = 2;
    frag.fragmentationLength[0] = primary;
    frag.fragmentationOffset[1] = primary;
    frag.fragmentationLength[1] = redundant;
    return frag;
}

RuveDorRTPHeader parse(const Bytes& b, const RtpHeaderExtensionMap* map = nullptr)
{
    RuveDorRTPHeader h = {};
    EXPECT_TRUE(RTPHeaderParser(b.data(), static_cast<uint32_t>(b.size())).Parse(h, map));
    return h;
}

} // namespace

TEST_F(AudioPath, ArgumentChecks)
{
    EXPECT_EQ(sender.SetAudioLevelIndicationStatus(false, 0), -1);
    EXPECT_EQ(sender.SetAudioLevelIndicationStatus(true, 15), -1);
    EXPECT_EQ(sender.SetAudioLevel(128), -1);
    EXPECT_EQ(sender.SetRED(-2), -1);
    int8_t red = 0;
    EXPECT_EQ(sender.RED(red), -1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sender.SendTelephoneEvent(1, 100, 10), 0);
    EXPECT_EQ(sender.SendTelephoneEvent(1, 100, 10), -1);   // a 21st is refused
    RTPSender noEvents(4, true, &clock);
    EXPECT_EQ(noEvents.SendTelephoneEvent(1, 100, 10), -1);
    // Empty frames: fine when empty by type, an error otherwise.
    RTPSender quiet(5, true, &clock);
    quiet.RegisterPayload("PCMU", 0, 8000, 1, 64000);
    EXPECT_EQ(quiet.SendOutgoingData(kFrameEmpty, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(quiet.SendOutgoingData(kAudioFrameSpeech, 0, 0, nullptr, 0, nullptr), -1);
}

TEST_F(AudioPath, MarkerRules)
{
    struct Step {
        FrameType type;
        int8_t pt;
        bool marker;
    } steps[] = {
        {kAudioFrameSpeech, 0, true},     // first packet
        {kAudioFrameSpeech, 0, false},
        {kAudioFrameCN, 0, false},        // comfort noise in the codec's own type
        {kAudioFrameSpeech, 0, true},     // talk spurt starts
        {kAudioFrameCN, kCnPt, false},    // switch to the comfort-noise type: never
        {kAudioFrameSpeech, 0, true},
    };
    uint32_t ts = 0;
    for (const auto& s : steps) {
        ASSERT_EQ(frame(s.type, ts, s.pt), 0);
        ts += 160;
    }
    const auto packets = take();
    ASSERT_EQ(packets.size(), std::size(steps));
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(parse(packets[i]).markerBit, steps[i].marker ? 1 : 0) << i;
    // A comfort-noise frame first: no marker.
    RTPSender fresh(6, true, &clock);
    fresh.RegisterSendTransport(&transport);
    fresh.RegisterPayload("PCMU", 0, 8000, 1, 64000);
    std::vector<uint8_t> p(10, 1);
    ASSERT_EQ(fresh.SendOutgoingData(kAudioFrameCN, 0, 0, p.data(), 10, nullptr), 0);
    EXPECT_EQ(parse(take().at(0)).markerBit, 0);
}

TEST_F(AudioPath, DuplicatesAndOversize)
{
    sender.SetStorePacketsStatus(true, 16);
    std::vector<uint8_t> payload(160, 1);
    ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, 0, payload.data(), 160, nullptr,
                                      nullptr, nullptr, true, 200), 0);
    const auto copies = take();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[1], copies[0]);
    EXPECT_EQ(copies[2], copies[0]);
    sender.SetMaxPayloadLength(100, 28);
    EXPECT_EQ(frame(kAudioFrameSpeech, 160, 0, 89), -1);
    EXPECT_EQ(frame(kAudioFrameSpeech, 160, 0, 88), 0);
}

TEST_F(AudioPath, AudioLevelJoinsTheOneBlock)
{
    ASSERT_EQ(sender.SetAudioLevelIndicationStatus(true, 1), 0);
    ASSERT_EQ(sender.SetAudioLevel(33), 0);
    ASSERT_EQ(frame(kAudioFrameSpeech, 0), 0);
    Bytes p = take().at(0);
    EXPECT_EQ(p[0], 0x90);
    EXPECT_EQ(hex(Bytes(p.begin() + 12, p.begin() + 20)), "bede000110a10000");
    EXPECT_EQ(p.size(), 20u + 160);
    // With a builder element the level is appended inside the same block.
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, 2);
    ASSERT_EQ(frame(kAudioFrameCN, 160), 0);
    p = take().at(0);
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionAudioLevel, 1);
    map.Register(kRtpExtensionTransmissionTimestamp, 2);
    const RuveDorRTPHeader h = parse(p, &map);
    EXPECT_EQ(h.headerLength, 12 + 4 + 8);
    EXPECT_EQ(h.transmissionTimestamp, 50000u);
    EXPECT_EQ(hex(Bytes(p.begin() + 12, p.begin() + 24)), "bede0002" "2200c350" "10210000");
    EXPECT_EQ(p.size(), 24u + 160);
}

TEST_F(AudioPath, RedundantAudio)
{
    ASSERT_EQ(sender.SetRED(kRedPt), 0);
    int8_t red = 0;
    EXPECT_EQ(sender.RED(red), 0);
    EXPECT_EQ(red, kRedPt);
    uint8_t data[1200];
    for (size_t i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<uint8_t>(i);
    RTPFragmentationHeader frag;
    frag.SetCapacity(2);
    frag.fragmentationVectorSize = 2;
    frag.fragmentationOffset[0] = 0;
    frag.fragmentationLength[0] = 40;
    frag.fragmentationPlType[0] = 0;
    frag.fragmentationOffset[1] = 40;
    frag.fragmentationLength[1] = 42;
    frag.fragmentationPlType[1] = 0;
    frag.fragmentationTimeDiff[1] = 160;
    auto send = [&](uint32_t ts) {
        const uint32_t size = frag.fragmentationLength[0] + frag.fragmentationLength[1];
        return sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, data, size, &frag);
    };
    ASSERT_EQ(send(0), 0);     // marker packet: plain type, fragment 0 only
    ASSERT_EQ(send(160), 0);   // RED, offset 160
    auto packets = take();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(parse(packets[0]).payloadType, 0);
    EXPECT_EQ(packets[0].size(), 12u + 40);
    const RuveDorRTPHeader h = parse(packets[1]);
    EXPECT_EQ(h.payloadType, kRedPt);
    ASSERT_EQ(packets[1].size(), 12u + 5 + 42 + 40);
    const uint8_t* pl = packets[1].data() + 12;
    EXPECT_EQ(pl[0], 0x80);
    EXPECT_EQ((pl[1] << 16 | pl[2] << 8 | pl[3]), (160 << 10) | 42);
    EXPECT_EQ(pl[4], 0x00);
    EXPECT_EQ(memcmp(pl + 5, data + 40, 42), 0);
    EXPECT_EQ(memcmp(pl + 47, data, 40), 0);
    // A redundant fragment of 1024 bytes: nothing sent.
    frag.fragmentationLength[1] = 1024;
    EXPECT_EQ(send(320), -1);
    EXPECT_TRUE(take().empty());
    // Fragments outside the payload handed over are refused.
    frag.fragmentationLength[1] = 42;
    EXPECT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, 480, data, 60, &frag), -1);
    frag.fragmentationOffset[0] = 1190;
    EXPECT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, 480, data, 1200, &frag), -1);
    EXPECT_TRUE(take().empty());
    // Handed under the RED type itself, as the coding module does, the marker
    // packet is still RED: the primary block alone.
    frag.fragmentationOffset[0] = 0;
    ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, kRedPt, 640, data, 82, &frag), 0);
    packets = take();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(parse(packets[0]).payloadType, kRedPt);
    EXPECT_EQ(parse(packets[0]).markerBit, 1);
    ASSERT_EQ(packets[0].size(), 12u + 1 + 40);
    EXPECT_EQ(packets[0][12], 0x00);
    EXPECT_EQ(memcmp(packets[0].data() + 13, data, 40), 0);

}

// Telephone events read by tshark: event, end bit, volume, duration and the
// three end copies; a long event split at 0xFFFF; then a RED packet's blocks.
TEST_F(AudioPath, TelephoneEventsReadByTshark)
{
    ASSERT_EQ(sender.SendTelephoneEvent(5, 100, 10), 0);
    ASSERT_EQ(sender.SendTelephoneEvent(11, 100, 20), 0);
    std::vector<Bytes> all;
    uint32_t ts = 8000;
    int8_t key = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(frame(kAudioFrameSpeech, ts), 0);
        ts += 160;
        clock.advance(20);
    }
    EXPECT_TRUE(sender.SendTelephoneEventActive(key));   // within 100 ms of the end
    EXPECT_EQ(key, 5);
    // The second event waits more than 100 ms after the first ended.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frame(kAudioFrameSpeech, ts), 0);
        ts += 160;
        clock.advance(20);
    }
    auto first = take();
    // 1 silent start frame, 4 steps, 1 end step x 3, then 5 audio frames
    // (the queued event starts on the frame after 100 ms have passed).
    ASSERT_EQ(first.size(), 4u + 3 + 5);
    all.insert(all.end(), first.begin(), first.end());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(frame(kAudioFrameSpeech, ts), 0);
        ts += 160;
        clock.advance(20);
    }
    clock.advance(200);
    EXPECT_FALSE(sender.SendTelephoneEventActive(key));
    EXPECT_EQ(key, -1);
    auto second = take();
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(events.played, (std::vector<PlayedEvents::Play>{{3, 5, 100, 10}, {3, 11, 100, 20}}));

    // A 10-second event passes 65536 samples: split at 0xFFFF.
    ASSERT_EQ(sender.SendTelephoneEvent(1, 10000, 0), 0);
    const uint32_t longStart = ts;
    uint32_t splitAt = 0;
    for (int i = 0; i < 501; ++i) {
        EXPECT_EQ(frame(kAudioFrameSpeech, ts), 0);
        if (!splitAt && ts - longStart >= 65536)
            splitAt = ts;
        ts += 160;
        clock.advance(20);
    }
    for (int i = 0; i < 100 && sender.SendTelephoneEventActive(key); ++i) {
        EXPECT_EQ(frame(kAudioFrameSpeech, ts), 0);
        ts += 160;
        clock.advance(20);
    }
    auto longEvent = take();
    all.insert(all.end(), longEvent.begin(), longEvent.end());
    // RED: the second frame carries the first as its redundant block.
    sender.SetRED(kRedPt);
    uint8_t data[82] = {};
    const RTPFragmentationHeader frag = redFragments(40, 42);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, data, 82, &frag), 0);
        ts += 160;
    }
    all.push_back(take().at(1));

    wexo::test::TempDir dir;
    writePcap(dir.file("dtmf.pcap"), all, 5004);
    auto rows = tsharkFields(dir.file("dtmf.pcap"),
                             "-d udp.port==5004,rtp -d rtp.pt==101,rtpevent -d rtp.pt==127,rtp_rfc2198",
                             {"rtp.p_type", "rtp.timestamp", "rtpevent.event_id",
                              "rtpevent.end_of_event", "rtpevent.volume", "rtpevent.duration",
                              "rtp.follow", "rtp.timestamp-offset", "rtp.block-length",
                              "rtp.marker"});
    ASSERT_EQ(rows.size(), all.size());
    struct Expect {
        std::string event, end, volume, duration;
    };
    std::vector<Expect> firstEvent = {{"5", "0", "10", "160"}, {"5", "0", "10", "320"},
                                      {"5", "0", "10", "480"}, {"5", "0", "10", "640"},
                                      {"5", "1", "10", "800"}, {"5", "1", "10", "800"},
                                      {"5", "1", "10", "800"}};
    for (size_t i = 0; i < firstEvent.size(); ++i) {
        EXPECT_EQ(rows[i][0], "101") << i;
        EXPECT_EQ(rows[i][1], "8000") << i;   // the event's start timestamp
        EXPECT_EQ(rows[i][2], firstEvent[i].event) << i;
        EXPECT_EQ(rows[i][3], firstEvent[i].end) << i;
        EXPECT_EQ(rows[i][4], firstEvent[i].volume) << i;
        EXPECT_EQ(rows[i][5], firstEvent[i].duration) << i;
    }
    for (size_t i = 7; i < 12; ++i)
        EXPECT_EQ(rows[i][0], "0") << i;   // audio again until the gap passed
    EXPECT_EQ(rows[12][2], "11");
    // The marker opens each event, and only there: not on the steps, the end
    // copies (same timestamp) or the second segment of a long event.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i][0] != "101")
            continue;
        const bool opens = i == 0 || rows[i - 1][0] != "101" ||
                           (rows[i - 1][3] == "1" && rows[i - 1][1] != rows[i][1]);
        EXPECT_EQ(rows[i][9], opens ? "1" : "0") << i;
    }
    // The long event: a packet of 65535 at the old timestamp, then the rest at the new one.
    bool split = false;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1][5] == "65535" && rows[i - 1][2] == "1") {
            EXPECT_EQ(std::stoul(rows[i - 1][1]), longStart);
            EXPECT_EQ(std::stoul(rows[i][1]), splitAt);
            EXPECT_EQ(std::stoul(rows[i][5]), splitAt - longStart - 0xFFFF);
            EXPECT_EQ(rows[i - 1][9], "0");   // a new segment, not a new event
            EXPECT_EQ(rows[i][9], "0");
            split = true;
            break;
        }
    }
    EXPECT_TRUE(split);
    // The RED packet: a redundant block of 42 bytes 160 samples back, then the primary.
    const auto& red = rows.back();
    EXPECT_EQ(red[0], "127,0,0");
    EXPECT_EQ(red[6], "1,0");
    EXPECT_EQ(red[7], "160");
    EXPECT_EQ(red[8], "42");
}

// An event that ends on its first step: the marker on the first of the three
// end packets, not on the copies.
TEST_F(AudioPath, ShortEventMarksItsFirstPacketOnly)
{
    ASSERT_EQ(sender.SendTelephoneEvent(9, 20, 10), 0);
    for (uint32_t ts = 0; ts <= 160; ts += 160)
        ASSERT_EQ(frame(kAudioFrameSpeech, ts), 0);
    const auto packets = take();
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < packets.size(); ++i) {
        const RuveDorRTPHeader h = parse(packets[i]);
        EXPECT_EQ(h.payloadType, kEventPt);
        EXPECT_EQ(h.markerBit, i == 0 ? 1 : 0) << i;
        EXPECT_EQ(packets[i][13] & 0x80, 0x80) << i;   // end bit
    }
}

// The first RED packet after a telephone event: its redundant block lies as
// far back as the encoder says, not back at the event's start.
TEST_F(AudioPath, RedAfterAnEventKeepsTheEncodersOffset)
{
    ASSERT_EQ(sender.SetRED(kRedPt), 0);
    uint8_t data[82] = {};
    RTPFragmentationHeader frag = redFragments(40, 42);
    frag.fragmentationTimeDiff[1] = 160;
    clock.advance(1000);
    for (uint32_t ts = 0; ts < 10 * 160; ts += 160) {
        if (ts == 320) {
            ASSERT_EQ(sender.SendTelephoneEvent(9, 40, 10), 0);
        }
        ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, data, 82, &frag), 0) << ts;
        clock.advance(20);
    }
    const auto packets = take();
    size_t i = 0;
    while (i < packets.size() && parse(packets[i]).payloadType != kEventPt)
        ++i;
    while (i < packets.size() && parse(packets[i]).payloadType == kEventPt)
        ++i;
    ASSERT_LT(i, packets.size());
    EXPECT_EQ(parse(packets[i]).payloadType, kRedPt);
    ASSERT_EQ(packets[i].size(), 12u + 5 + 42 + 40);
    const uint8_t* pl = packets[i].data() + 12;
    EXPECT_EQ((pl[1] << 16 | pl[2] << 8 | pl[3]), (160 << 10) | 42);
}

// The sender report's octet count is every RTP payload octet sent, RED block
// headers included, as tshark reads the packets and the report: plain,
// redundant, primary-only RED (timestamp offset too large) and audio level.
TEST_F(AudioPath, SenderReportCountsRedPayloadOctets)
{
    FakeRtcpModule module;
    RTCPSender rtcp(3, true, &clock, &sender, &module);
    module.ownSsrc = sender.SSRC();
    rtcp.SetSSRC(sender.SSRC());
    rtcp.SetCNAME("wexo@127.0.0.1");
    rtcp.RegisterSendTransport(&transport);
    ASSERT_EQ(rtcp.SetRTCPStatus(kRtcpCompound), 0);
    ASSERT_EQ(rtcp.SetSendingStatus(true), 0);
    ASSERT_EQ(sender.SetRED(kRedPt), 0);
    uint8_t data[120] = {};
    const RTPFragmentationHeader frag = redFragments(50, 47);
    const uint32_t steps[] = {0, 160, 160, 160, 0x5000, 160, 160};
    uint32_t ts = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i == 5) {
            ASSERT_EQ(sender.SetAudioLevelIndicationStatus(true, 1), 0);
        }
        ts += steps[i];
        ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, data, 97, &frag), 0) << i;
    }
    ASSERT_EQ(rtcp.SendRTCP(kRtcpReport), 0);
    const auto rtpPackets = take();
    Bytes report;
    {
        std::lock_guard<std::mutex> lock(transport.m);
        ASSERT_FALSE(transport.rtcp.empty());
        report = transport.rtcp.back();
    }

    wexo::test::TempDir dir;
    writePcap(dir.file("rtp.pcap"), rtpPackets, 5004);
    writePcap(dir.file("rtcp.pcap"), {report}, 5005);
    const auto rtpRows = tsharkFields(dir.file("rtp.pcap"), "-d udp.port==5004,rtp",
                                      {"rtp.p_type", "rtp.payload", "rtp.ext"});
    ASSERT_EQ(rtpRows.size(), std::size(steps));
    size_t octets = 0;
    std::string kinds;
    for (const auto& r : rtpRows) {
        octets += r[1].size() / 2;
        kinds += r[0] + (r[2] == "1" || r[2] == "True" ? "x " : " ");
    }
    EXPECT_EQ(kinds, "0 127 127 127 127 127x 127x ");
    // 50 plain, 3 x (5 + 47 + 50) redundant, 1 + 50 primary only, 2 x 102.
    EXPECT_EQ(octets, 50u + 3 * 102 + 51 + 2 * 102);
    const auto srRows = tsharkFields(dir.file("rtcp.pcap"), "-d udp.port==5005,rtcp",
                                     {"rtcp.sender.packetcount", "rtcp.sender.octetcount"});
    ASSERT_EQ(srRows.size(), 1u);
    EXPECT_EQ(srRows[0][0], std::to_string(rtpPackets.size()));
    EXPECT_EQ(srRows[0][1], std::to_string(octets));
}

}  // namespace rtp_sender_audio_test
