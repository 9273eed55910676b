// wexo:sanitize  (RTP header reader)
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "platform/clock/wall_clock.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ruvedor;
using namespace rtptest;
using ModuleRTPUtility::RTPHeaderParser;

namespace {

RuveDorRTPHeader parse(const Bytes& b, const RtpHeaderExtensionMap* map, bool* ok = nullptr)
{
    RuveDorRTPHeader h = {};
    const bool r = RTPHeaderParser(b.data(), static_cast<uint32_t>(b.size())).Parse(h, map);
    if (ok)
        *ok = r;
    return h;
}

Bytes build(RTPSender& s, bool marker, bool key = false, int16_t pid = -1, int8_t tid = -1,
            bool cut = true)
{
    uint8_t buf[1500] = {};
    const int32_t len = s.BuildRTPheader(buf, 96, marker, 160, key, true, true, cut, pid, tid);
    EXPECT_GT(len, 0);
    return Bytes(buf, buf + (len > 0 ? len : 0));
}

struct SenderFixture : ::testing::Test {
    FakeRtpClock clock{5000};
    RTPSender sender{0, true, &clock};
    void SetUp() override { sender.Init(0); }
};

} // namespace

TEST(RtpHeaderExtensionMap, RegisterLookupAndWalk)
{
    RtpHeaderExtensionMap map;
    EXPECT_EQ(map.Register(kRtpExtensionTransmissionTimeOffset, 0), -1);
    EXPECT_EQ(map.Register(kRtpExtensionTransmissionTimeOffset, 15), -1);
    EXPECT_EQ(map.Register(kRtpExtensionPtt, 9), 0);
    EXPECT_EQ(map.Register(kRtpExtensionPtt, 9), 0);          // same pair again
    EXPECT_EQ(map.Register(kRtpExtensionPictureId, 9), -1);   // id taken
    EXPECT_EQ(map.Register(kRtpExtensionPtt, 3), -1);         // one id per type
    EXPECT_EQ(map.Register(kRtpExtensionTransmissionTimestamp, 2), 0);
    EXPECT_EQ(map.Register(kRtpExtensionApplicationData, 14), 0);
    EXPECT_EQ(map.Size(), 3);
    // Walk in id order: 2, 9, 14.
    EXPECT_EQ(map.First(), kRtpExtensionTransmissionTimestamp);
    EXPECT_EQ(map.Next(kRtpExtensionTransmissionTimestamp), kRtpExtensionPtt);
    EXPECT_EQ(map.Next(kRtpExtensionPtt), kRtpExtensionApplicationData);
    EXPECT_EQ(map.Next(kRtpExtensionApplicationData), kRtpExtensionNone);
    EXPECT_EQ(map.Next(kRtpExtensionRotateAngle), kRtpExtensionNone);
    // 4 + 5 + 17 = 26 -> 4 + 28.
    EXPECT_EQ(map.GetTotalLengthInBytes(), 32);
    uint8_t id = 0;
    RTPExtensionType type;
    EXPECT_EQ(map.GetId(kRtpExtensionPtt, &id), 0);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(map.GetType(14, &type), 0);
    EXPECT_EQ(type, kRtpExtensionApplicationData);
    EXPECT_EQ(map.GetType(5, &type), -1);
    RtpHeaderExtensionMap copy;
    map.GetCopy(&copy);
    EXPECT_EQ(copy.GetTotalLengthInBytes(), 32);
    EXPECT_EQ(map.Deregister(kRtpExtensionPtt), 0);
    EXPECT_EQ(map.Deregister(kRtpExtensionPtt), -1);
    map.Erase();
    EXPECT_EQ(map.First(), kRtpExtensionNone);
    // Audio level takes no room in the builder's block.
    EXPECT_EQ(map.Register(kRtpExtensionAudioLevel, 1), 0);
    EXPECT_EQ(map.GetTotalLengthInBytes(), 0);
    EXPECT_EQ(copy.Register(kRtpExtensionPtt, 1), -1);
}

TEST(RtpHeaderExtensionMap, Uris)
{
    EXPECT_STREQ(RtpRtcp::RTPExtensionURI(kRtpExtensionNone), "");
    EXPECT_STREQ(RtpRtcp::RTPExtensionURI(kRtpExtensionApplicationData), "");
    EXPECT_STREQ(RtpRtcp::RTPExtensionURI(kRtpExtensionAudioLevel),
                 "urn:ietf:params:rtp-hdrext:ssrc-audio-level");
    EXPECT_STREQ(RtpRtcp::RTPExtensionURI(kRtpExtensionVideoOrientation), "urn:3gpp:video-orientation");
    EXPECT_STREQ(RtpRtcp::RTPExtensionURI(kRtpExtensionPictureId), "urn:korvane:picture-id");
    const std::string own = RtpRtcp::RTPExtensionURI(kRtpExtensionTransmissionTimeOffset);
    EXPECT_EQ(own.substr(own.size() - 24), "/transmission_timeoffset");
    const std::string ptt = RtpRtcp::RTPExtensionURI(kRtpExtensionPtt);
    EXPECT_EQ(own.substr(0, own.size() - 24), ptt.substr(0, ptt.size() - 4));   // one host
    EXPECT_EQ(RtpRtcp::RTPExtensionURI(kRtpExtensionAudioPlayDuration), nullptr);
    EXPECT_EQ(RtpRtcp::RTPExtensionURI(static_cast<RTPExtensionType>(40)), nullptr);
}

TEST(RtpUtility, ByteOrderAndTimestamps)
{
    uint8_t b[4];
    ModuleRTPUtility::AssignUWord24ToBuffer(b, 0x12345678);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[2], 0x78);
    ModuleRTPUtility::AssignUWord32ToBuffer(b, 0xA1B2C3D4);
    EXPECT_EQ(ModuleRTPUtility::BufferToUWord32(b), 0xA1B2C3D4u);
    EXPECT_EQ(ModuleRTPUtility::BufferToUWord16(b), 0xA1B2);
    EXPECT_EQ(ModuleRTPUtility::pow2(33), 2u);
    EXPECT_TRUE(ModuleRTPUtility::StringCompare("PCMU", "pcmu", 4));
    EXPECT_FALSE(ModuleRTPUtility::StringCompare("PCMU", "pcma", 4));

    struct Case {
        uint32_t n, e;
        bool old, wrapped;
    } cases[] = {
        {5, 0xFFFFFFF0, false, true},
        {0xFFFFFFF0, 5, true, true},
        {10, 20, true, false},
        {20, 10, false, false},
    };
    for (const auto& c : cases) {
        bool wrapped = !c.wrapped;
        EXPECT_EQ(ModuleRTPUtility::OldTimestamp(c.n, c.e, &wrapped), c.old) << c.n << " " << c.e;
        EXPECT_EQ(wrapped, c.wrapped) << c.n << " " << c.e;
    }
    FakeRtpClock clock;
    clock.ntpSecs = 3900000000u;
    clock.ntpFrac = 0x80000000u;
    EXPECT_EQ(ModuleRTPUtility::GetCurrentRTP(&clock, 8000), 3900000000u * 8000u + 4000u);
    EXPECT_EQ(ModuleRTPUtility::ConvertNTPTimeToMS(10, 0x80000000u), 10500u);
    // The system clock's milliseconds are monotonic; its NTP time is the
    // platform wall clock's on any date: 1970, one of today's, and both sides
    // of the NTP seconds' wrap in 2036.
    ModuleRTPUtility::UnixSystemClock sys;
    const uint32_t a = sys.GetTimeInMS();
    EXPECT_GE(sys.GetTimeInMS() - a, 0u);
    const struct {
        int64_t ms;
        uint32_t secs, frac;
    } ntp[] = {
        {0, 2208988800u, 0},
        {1798545600999, 4007534400u, 0xFFBE76C8u},
        {2085978495500, 0xFFFFFFFFu, 0x80000000u},
        {2085978496000, 0, 0},
        {2085978496250, 0, 0x40000000u},
    };
    for (const auto& c : ntp) {
        wexo::test::FakeClock wall(c.ms);
        wall.makeCurrent();
        wexo::platform::setWallClock(&wexo::test::FakeClock::currentNowMs);
        uint32_t secs = 1, frac = 1;
        sys.CurrentNTP(secs, frac);
        wexo::platform::setWallClock(nullptr);
        EXPECT_EQ(secs, c.secs) << c.ms;
        EXPECT_EQ(frac, c.frac) << c.ms;
    }
}

TEST(RtpHeaderParser, RtcpClassification)
{
    for (int pt = 0; pt < 256; ++pt) {
        const uint8_t b[2] = {0x80, static_cast<uint8_t>(pt)};
        const bool expected = pt == 192 || pt == 195 || (pt >= 200 && pt <= 207);
        EXPECT_EQ(RTPHeaderParser(b, 2).RTCP(), expected) << pt;
    }
    EXPECT_FALSE(RTPHeaderParser(nullptr, 0).RTCP());
}

TEST(RtpHeaderParser, MalformedHeadersFail)
{
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionTransmissionTimeOffset, 1);
    Bytes fixed = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
    } cases[] = {
        {"11 bytes", Bytes(fixed.begin(), fixed.end() - 1), false},
        {"version 1", [&] { Bytes b = fixed; b[0] = 0x40; return b; }(), false},
        {"version 3", [&] { Bytes b = fixed; b[0] = 0xC0; return b; }(), false},
        {"15 CSRCs in 40 bytes", [&] { Bytes b = fixed; b[0] = 0x8F; b.resize(40); return b; }(), false},
        {"X without block head", [&] { Bytes b = fixed; b[0] = 0x90; b.push_back(0xBE); return b; }(), false},
        {"block past end", [&] { Bytes b = fixed; b[0] = 0x90; Bytes e = {0xBE, 0xDE, 0, 2, 0x12, 0, 0, 1}; b.insert(b.end(), e.begin(), e.end()); return b; }(), false},
        {"plain", fixed, true},
        {"null", Bytes(), false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        parse(c.data, &map, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(RtpHeaderParser, ExtensionElements)
{
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionTransmissionTimeOffset, 1);
    map.Register(kRtpExtensionAudioLevel, 2);
    map.Register(kRtpExtensionPictureId, 3);
    map.Register(kRtpExtensionAudioArs, 4);
    map.Register(kRtpExtensionPtt, 5);
    map.Register(kRtpExtensionTemporalId, 6);
    map.Register(kRtpExtensionApplicationData, 7);
    const Bytes fixed = {0x90, 0x60, 0x12, 0x34, 0, 0, 0x10, 0, 0xCA, 0xFE, 0xBA, 0xBE};
    auto packet = [&](Bytes elements) {
        while (elements.size() % 4)
            elements.push_back(0);
        Bytes b = fixed;
        Bytes head = {0xBE, 0xDE, 0, static_cast<uint8_t>(elements.size() / 4)};
        b.insert(b.end(), head.begin(), head.end());
        b.insert(b.end(), elements.begin(), elements.end());
        b.push_back(0xAA);   // payload
        return b;
    };
    // Audio level (skipped with its data), then offset, picture id, ARS, PTT with data, temporal id.
    Bytes all = packet({0x20, 0x85, 0x12, 0xFF, 0xFF, 0xFE, 0x31, 0x01, 0x2C, 0x00, 0x42, 0x00, 0x40,
                        0x01, 0x53, 0x8B, 0x41, 0xAB, 0xCD, 0x60, 0x07, 0x72, 0x09, 0x01, 0x02});
    bool ok = false;
    RuveDorRTPHeader h = parse(all, &map, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(h.sequenceNumber, 0x1234);
    EXPECT_EQ(h.ssrc, 0xCAFEBABEu);
    EXPECT_EQ(h.headerLength, all.size() - 1);
    EXPECT_EQ(h.transmissionTimeOffset, 0xFFFFFEu);   // not sign-extended
    EXPECT_EQ(h.pictureId, 300);
    EXPECT_EQ(h.arsRate, 64 * 1000);
    EXPECT_EQ(h.arsByte, 0x01);
    // 0x8B 0x41: type 4, squ 0, id 0b101101 = 45, pm 0, ptts 0, sct 0, flag 1.
    EXPECT_EQ(h.pttType, 4);
    EXPECT_EQ(h.pttId, 45);
    EXPECT_EQ(h.extensionData, 0xABCD);
    EXPECT_EQ(h.temporalId, 7);
    EXPECT_EQ(h.applicationDataType, 9u);
    EXPECT_EQ(h.applicationDataLength, 2);
    EXPECT_EQ(h.applicationData[0], 1);
    EXPECT_EQ(h.applicationData[1], 2);
    EXPECT_EQ(h.rotateAngle, -1);

    struct Case {
        const char* what;
        Bytes elements;
        int16_t pictureId;
        uint32_t offset;
    } cases[] = {
        {"id 15 first", {0xF0, 0x01, 0x31, 0x00, 0x05}, -1, 0},
        {"unknown id stops", {0x91, 0x00, 0x00, 0x12, 0x00, 0x00, 0x01}, -1, 0},
        {"wrong L stops, keeps earlier", {0x31, 0x00, 0x05, 0x00, 0x11, 0x00, 0x00, 0x12, 0x00, 0x00, 0x01}, 5, 0},
        {"element past block", {0x12, 0x00, 0x00, 0x01, 0x3F}, -1, 1},
        {"audio level then id", {0x20, 0x7F, 0x31, 0x00, 0x05}, 5, 0},
    };
    for (const auto& c : cases) {
        RuveDorRTPHeader r = parse(packet(c.elements), &map, &ok);
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(r.pictureId, c.pictureId) << c.what;
        EXPECT_EQ(r.transmissionTimeOffset, c.offset) << c.what;
        EXPECT_EQ(r.temporalId, -1) << c.what;
        EXPECT_EQ(r.headerLength, 16 + (c.elements.size() + 3) / 4 * 4) << c.what;
    }
    // Other profiles and a missing map leave the block unread.
    Bytes other = packet({0x31, 0x00, 0x05});
    other[12] = 0x10;
    EXPECT_EQ(parse(other, &map).pictureId, -1);
    EXPECT_EQ(parse(packet({0x31, 0x00, 0x05}), nullptr).pictureId, -1);
}

TEST_F(SenderFixture, BuilderWritesNoBlockForAudioLevelAlone)
{
    sender.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1);
    Bytes h = build(sender, false);
    EXPECT_EQ(h.size(), 12u);
    EXPECT_EQ(h[0], 0x80);
    EXPECT_EQ(sender.RTPHeaderLength(), 12);
}

TEST_F(SenderFixture, BuilderByteExamples)
{
    const uint32_t ssrc = sender.SSRC();
    const uint16_t seq = sender.SequenceNumber();
    sender.SetStartTimestamp(1000, true);
    const uint32_t csrcs[2] = {0x01020304, 0x0A0B0C0D};
    sender.SetCSRCs(csrcs, 2);
    sender.RegisterRtpHeaderExtension(kRtpExtensionPtt, 3);
    sender.SetPttParams(5, 1, 0x2B, 1, 0, 1, false, 0x1234, 99);
    EXPECT_EQ(sender.RTPHeaderLength(), 12 + 8 + 12);
    Bytes h = build(sender, true);
    // PTT alone: 0xBEDE, length 2, the 5-byte element, three zero bytes.
    Bytes expected = {0x92, 0xE0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                      0, 0, 0x04, 0x88,   // 1000 + 160
                      static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                      static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc),
                      1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D,
                      0xBE, 0xDE, 0x00, 0x02,
                      0x33, 0xB0 | 0x0A, 0xC0 | 0x20 | 0x08, 0x00, 0x00, 0, 0, 0};
    EXPECT_EQ(hex(h), hex(expected));
    EXPECT_EQ(sender.SequenceNumber(), static_cast<uint16_t>(seq + 1));
    sender.SetCSRCStatus(false);
    EXPECT_EQ(build(sender, false)[0] & 0x0F, 0);
    // A count above 15 is never stored.
    uint32_t many[16] = {};
    EXPECT_EQ(sender.SetCSRCs(many, 16), -1);
}

TEST_F(SenderFixture, RotateAnglePictureAndTemporalIds)
{
    sender.RegisterRtpHeaderExtension(kRtpExtensionRotateAngle, 1);
    sender.RegisterRtpHeaderExtension(kRtpExtensionPictureId, 2);
    sender.RegisterRtpHeaderExtension(kRtpExtensionTemporalId, 3);
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionRotateAngle, 1);
    map.Register(kRtpExtensionPictureId, 2);
    map.Register(kRtpExtensionTemporalId, 3);
    sender.SetEncodeRotateAngle(1);
    sender.SetEncodeIsBackCamera(true);
    struct Step {
        bool marker, key;
        int16_t pid;
        int8_t tid;
        int rotate;   // expected; -1 absent
    } steps[] = {
        {true, false, 0, 0, 0x09},      // changed: written
        {false, false, -1, -1, -1},     // no marker: never
        {true, false, 7, -1, 0x09},     // forced until a key frame carried it
        {true, true, -1, 2, 0x09},      // key frame carries it
        {true, false, -1, -1, -1},      // then quiet
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        Bytes h = build(sender, s.marker, s.key, s.pid, s.tid);
        h.push_back(0);
        RuveDorRTPHeader r = parse(h, &map);
        EXPECT_EQ(r.rotateAngle, s.rotate) << i;
        EXPECT_EQ(r.pictureId, s.pid) << i;
        EXPECT_EQ(r.temporalId, s.tid) << i;
        EXPECT_EQ(r.headerLength, h.size() - 1) << i;
    }
}

TEST_F(SenderFixture, ApplicationDataRotation)
{
    RtpHeaderExtensionMap map;
    map.Register(kRtpExtensionApplicationData, 4);
    sender.RegisterRtpHeaderExtension(kRtpExtensionApplicationData, 4);
    const uint8_t a[3] = {1, 2, 3}, b[1] = {9};
    EXPECT_EQ(sender.SetRTPApplicationSpecificData(10, a, 3, 3, false), 0);
    EXPECT_EQ(sender.SetRTPApplicationSpecificData(20, b, 1, 1, false), 0);
    EXPECT_EQ(sender.SetRTPApplicationSpecificData(1, nullptr, 2, 1, false), -1);
    EXPECT_EQ(sender.SetRTPApplicationSpecificData(1, a, 16, 1, false), -1);
    struct Step {
        bool marker;
        uint8_t type;   // 0: no element
    } steps[] = {{false, 10}, {false, 20}, {false, 0}, {true, 10}, {false, 0},
                 {true, 10}, {false, 0}, {true, 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        Bytes h = build(sender, steps[i].marker);
        h.push_back(0);
        RuveDorRTPHeader r = parse(h, &map);
        EXPECT_EQ(r.applicationDataLength != 0 ? r.applicationDataType : 0u, steps[i].type) << i;
    }
    // A priority entry jumps the queue on the next packet with the cut flag.
    const uint8_t p[2] = {7, 7};
    sender.SetRTPApplicationSpecificData(30, p, 2, 2, true);
    sender.SetRTPApplicationSpecificData(40, p, 2, 5, false);
    Bytes h = build(sender, false, false, -1, -1, false);
    h.push_back(0);
    EXPECT_EQ(parse(h, &map).applicationDataLength, 0);
    h = build(sender, false, false, -1, -1, true);
    h.push_back(0);
    RuveDorRTPHeader r = parse(h, &map);
    EXPECT_EQ(r.applicationDataType, 30u);
    EXPECT_EQ(r.applicationDataLength, 2);
    // A zero repeat count removes an entry.
    EXPECT_EQ(sender.SetRTPApplicationSpecificData(40, nullptr, 0, 0, false), 0);
}

// Headers with CSRCs and every element the builder writes, decoded by tshark.
TEST_F(SenderFixture, TsharkDecodesBuiltHeaders)
{
    wexo::test::TempDir dir;
    sender.SetStartTimestamp(0, true);
    const uint32_t csrcs[3] = {0x11111111, 0x22222222, 0x33333333};
    struct Case {
        std::vector<std::pair<RTPExtensionType, uint8_t>> exts;
        int csrcCount;
        bool marker;
        int16_t pid;
        int8_t tid;
        std::string ids;    // element ids as tshark lists them
        std::string lens;   // data lengths (L + 1)
    } cases[] = {
        {{{kRtpExtensionTransmissionTimeOffset, 1}, {kRtpExtensionTransmissionTimestamp, 2}}, 3,
         true, -1, -1, "1,2", "3,3"},
        {{{kRtpExtensionPtt, 14}}, 0, false, -1, -1, "14", "4"},
        {{{kRtpExtensionPictureId, 5}, {kRtpExtensionTemporalId, 6}}, 1, false, 300, 2, "5,6", "2,1"},
        {{{kRtpExtensionApplicationData, 7}, {kRtpExtensionAudioPlayDuration, 8}}, 2, false, -1, -1,
         "7,8", "4,2"},
        {{{kRtpExtensionPaddingSize, 9}, {kRtpExtensionVideoOrientation, 10}}, 0, true, -1, -1,
         "9,10", "2,1"},
    };
    sender.SetPttParams(1, 1, 5, 0, 1, 0, true, 0xBEEF);
    const uint8_t app[3] = {0xA1, 0xA2, 0xA3};
    sender.SetRTPApplicationSpecificData(0x42, app, 3, 9, false);
    sender.SetAudioPlayDuration(480);
    sender.SetPaddingSize(16, 8);
    sender.SetEncodeRotateAngle(3);
    std::vector<Bytes> packets;
    std::vector<RuveDorRTPHeader> ours;
    for (const auto& c : cases) {
        sender.SetCSRCs(csrcs, static_cast<uint8_t>(c.csrcCount));
        RtpHeaderExtensionMap map;
        for (const auto& [type, id] : c.exts) {
            sender.RegisterRtpHeaderExtension(type, id);
            map.Register(type, id);
        }
        Bytes p = build(sender, c.marker, false, c.pid, c.tid);
        for (int i = 0; i < 20; ++i)
            p.push_back(static_cast<uint8_t>(i));
        bool ok = false;
        ours.push_back(parse(p, &map, &ok));
        EXPECT_TRUE(ok);
        packets.push_back(p);
        for (const auto& e : c.exts)
            sender.DeregisterRtpHeaderExtension(e.first);
    }
    const std::string pcap = dir.file("rtp.pcap");
    writePcap(pcap, packets, 5004);
    auto rows = tsharkFields(pcap, "-d udp.port==5004,rtp",
                             {"rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.p_type", "rtp.ssrc",
                              "rtp.csrc.item", "rtp.ext.profile", "rtp.ext.rfc5285.id",
                              "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data"});
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto& h = ours[i];
        EXPECT_EQ(std::stoul(r[0]), h.sequenceNumber) << i;
        EXPECT_EQ(std::stoul(r[1]), h.timestamp) << i;
        EXPECT_EQ(r[2], cases[i].marker ? "1" : "0") << i;
        EXPECT_EQ(r[3], "96") << i;
        EXPECT_EQ(std::stoul(r[4], nullptr, 16), sender.SSRC()) << i;
        std::string csrcList;
        for (int k = 0; k < cases[i].csrcCount; ++k) {
            char t[16];
            snprintf(t, sizeof(t), "%s0x%08x", k ? "," : "", csrcs[k]);
            csrcList += t;
        }
        EXPECT_EQ(r[5], csrcList) << i;
        EXPECT_EQ(r[6], "0xbede") << i;
        EXPECT_EQ(r[7], cases[i].ids) << i;
        EXPECT_EQ(r[8], cases[i].lens) << i;
    }
    // Element data as tshark shows it equals what our reader took.
    EXPECT_EQ(rows[1][9], "3151beef");                  // PTT fields and extension data
    EXPECT_EQ(rows[2][9], "012c,02");                   // picture id 300, temporal id 2
    EXPECT_EQ(rows[3][9], "42a1a2a3,01e0");             // application data, duration 480
    EXPECT_EQ(rows[4][9], "1008,03");                   // padding size, rotate byte
    EXPECT_EQ(ours[1].pttId, 5);
    EXPECT_EQ(ours[1].extensionData, 0xBEEF);
    EXPECT_EQ(ours[3].audioPlayDuration, 480);
    EXPECT_EQ(ours[4].paddingWidth, 16);
    EXPECT_EQ(ours[4].rotateAngle, 3);
}
