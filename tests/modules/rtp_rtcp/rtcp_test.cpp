// wexo:sanitize  (RTCP parser)
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace rtcp_test {

using namespace ruvedor;
using namespace ruvedor::RTCPUtility;
using namespace rtptest;

namespace {

constexpr uint32_t kOwnSsrc = 0x11223344;
constexpr uint32_t kRemoteSsrc = 0x55667788;

// Calls the packet builders directly, without module or transport. A builder appends to `buf` at
// `pos` and moves `pos` on, so several calls in a row make a compound until `take()` cuts it off.
struct Rtcp : ::testing::Test {
    FakeRtpClock clock{20000};
    RTPSender rtp{1, true, &clock};
    RTCPSender rtcp{1, true, &clock, &rtp};
    uint8_t buf[kRtcpMaxPacketLength] = {};
    uint32_t pos = 0;
    void SetUp() override
    {
        rtp.Init(0);
        rtcp.SetSSRC(kOwnSsrc);
        rtcp.SetRemoteSSRC(kRemoteSsrc);
        ASSERT_EQ(rtcp.SetCNAME("wexo@127.0.0.1"), 0);
    }
    // Rewinds and clears the buffer, so the next packet starts at 0 and a byte its builder failed
    // to write cannot be hidden by one left from the packet before.
    Bytes take()
    {
        Bytes b(buf, buf + pos);
        pos = 0;
        memset(buf, 0, sizeof(buf));
        return b;
    }
};

// The item types our parser yields for a datagram, ending with its first 0.
std::vector<int> walk(const Bytes& d, bool reducedSize = true)
{
    // With `reducedSize` the parser accepts a datagram that does not begin with a report. The
    // limit of 1000 items ends the test even if the parser never returns 0.
    RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), reducedSize);
    std::vector<int> types;
    for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode && types.size() < 1000;
         t = parser.Iterate())
        types.push_back(t);
    return types;
}

// Puts the first character in the highest byte, the order in which an APP name is sent: "ENBR"
// gives 0x454E4252. Needs at least four characters.
uint32_t name4(const char* s)
{
    return static_cast<uint32_t>(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3];
}

// The seed shifts the six fields set here, so blocks can be told apart once decoded. Seed 1 gives
// fraction 1, 66052 lost, highest sequence 65537, jitter 41, last SR 2864381953 and delay 65537.
RTCPReportBlock block(uint32_t seed)
{
    RTCPReportBlock b = {};
    b.fractionLost = static_cast<uint8_t>(seed);
    b.cumulativeLost = 0x010203 + seed;
    b.extendedHighSeqNum = 0x10000 + seed;
    b.jitter = 40 + seed;
    b.lastSR = 0xAABB0000 + seed;
    b.delaySinceLastSR = 65536 + seed;
    return b;
}

} // namespace

TEST_F(Rtcp, NackPacking)
{
    // An entry is a packet ID and a mask in which bit n stands for the ID n + 1 later. 101 is bit
    // 0 after 100, while 116, 16 later, opens a new entry. From 65530 to 3 is 9 steps across the
    // wrap, so bit 8, 0x0100. A repeated 7 gets an entry of its own, and 8 joins the second.
    struct Case {
        std::vector<uint16_t> ids;
        std::vector<std::pair<uint16_t, uint16_t>> entries;
    } cases[] = {
        {{}, {}},
        {{100, 101, 116, 117}, {{100, 0x0001}, {116, 0x0001}}},
        {{65530, 3}, {{65530, 0x0100}}},
        {{65530, 65531}, {{65530, 0}, {65531, 0}}},
        {{65300, 5}, {{65300, 0}, {5, 0}}},
        {{7, 7, 8}, {{7, 0}, {7, 0x0001}}},
    };
    for (const auto& c : cases) {
        // The empty list is accepted as well and gives a bare 12-byte NACK with no entries.
        ASSERT_EQ(rtcp.BuildNACK(buf, pos, static_cast<int32_t>(c.ids.size()), c.ids.data()), 0);
        const Bytes d = take();
        ASSERT_EQ(d.size(), 12 + 4 * c.entries.size());
        EXPECT_EQ(d[0], 0x81);
        EXPECT_EQ(d[1], 205);
        EXPECT_EQ(d[2], 0);
        // The length field is the number of words less one: three words of header and SSRCs plus
        // one for each entry.
        EXPECT_EQ(d[3], 2 + c.entries.size());
        // The datagram starts with feedback and not with a report, so the parser must be told to
        // accept reduced size.
        RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), true);
        ASSERT_EQ(parser.Begin(), kRtcpRtpfbNackCode);
        EXPECT_EQ(parser.Packet().NACK.SenderSSRC, kOwnSsrc);
        EXPECT_EQ(parser.Packet().NACK.MediaSSRC, kRemoteSsrc);
        for (const auto& [pid, blp] : c.entries) {
            // Asserted because the fields read next are meaningful just for a NACK item.
            ASSERT_EQ(parser.Iterate(), kRtcpRtpfbNackItemCode);
            EXPECT_EQ(parser.Packet().NACKItem.PacketID, pid);
            EXPECT_EQ(parser.Packet().NACKItem.BitMask, blp);
        }
        // Nothing may follow the last expected entry.
        EXPECT_EQ(parser.Iterate(), kRtcpNotValidCode);
    }
    std::vector<uint16_t> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(static_cast<uint16_t>(i * 20));
    // The IDs are 20 apart, so no two share an entry and 300 would be needed. The builder still
    // returns 0 but stops at 253, where the length field reaches 2 + 253 = 255 and the packet 1024
    // bytes.
    ASSERT_EQ(rtcp.BuildNACK(buf, pos, 300, many.data()), 0);
    const Bytes d = take();
    EXPECT_EQ(d[3], 255);
    EXPECT_EQ(d.size(), 12u + 4 * 253);
}

TEST_F(Rtcp, FixedLayouts)
{
    // The builders are kept as callables, so each one runs in the loop below on an empty buffer.
    // In the RPSI cases the first byte of the last part counts padding bits and the second is the
    // payload type. The picture ID follows in groups of 7 bits, with the top bit set on all but
    // the last: 128 becomes 81 00, and 2^14 takes three groups plus 24 padding bits. The SLI word
    // is 13 zero bits, 13 one bits and the 6-bit picture ID 0x25.
    struct Case {
        const char* what;
        std::function<int32_t()> build;
        std::string hex;
    } cases[] = {
        {"RPSI 127", [&] { return rtcp.BuildRPSI(buf, pos, 127, 96); },
         "83ce0003" "11223344" "55667788" "08607f00"},
        {"RPSI 128", [&] { return rtcp.BuildRPSI(buf, pos, 128, 96); },
         "83ce0003" "11223344" "55667788" "00608100"},
        {"RPSI 2^14", [&] { return rtcp.BuildRPSI(buf, pos, 1u << 14, 96); },
         "83ce0004" "11223344" "55667788" "18608180" "00000000"},
        {"RPSI 64 bits", [&] { return rtcp.BuildRPSI(buf, pos, ~0ull, 1); },
         "83ce0005" "11223344" "55667788" "000181ff" "ffffffff" "ffffff7f"},
        {"TMMBR 50000 kbit/s", [&] { return rtcp.BuildTMMBR(buf, pos, 50000, 40); },
         // exponent 9, mantissa 97656 (0x17D78), overhead 40
         "83cd0004" "11223344" "00000000" "55667788" "26faf028"},
        {"PLI", [&] { return rtcp.BuildPLI(buf, pos); }, "81ce0002" "11223344" "55667788"},
        {"SLI", [&] { return rtcp.BuildSLI(buf, pos, 0x25); },
         "82ce0003" "11223344" "55667788" "0007ffe5"},
        {"FIR", [&] { return rtcp.BuildFIR(buf, pos); },
         "84ce0004" "11223344" "00000000" "55667788" "00000000"},
        {"IJ", [&] { return rtcp.BuildIJ(buf, pos, 0x1234); }, "81c30001" "00001234"},
        {"BYE", [&] { return rtcp.BuildBYE(buf, pos); }, "81cb0001" "11223344"},
        {"APP", [&] { const uint8_t d[4] = {0, 1, 0x86, 0xA0}; return rtcp.BuildAPP(buf, pos, 1, name4("ENBR"), d, 4); },
         "81cc0003" "11223344" "454e4252" "000186a0"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.build(), 0) << c.what;
        EXPECT_EQ(hex(take()), c.hex) << c.what;
    }
    const uint8_t three[3] = {};
    // APP data must be a multiple of four bytes.
    EXPECT_EQ(rtcp.BuildAPP(buf, pos, 1, 0, three, 3), -1);
    const uint32_t csrcs[16] = {0xC1, 0xC2};
    ASSERT_EQ(rtcp.SetCSRCs(csrcs, 2), 0);
    // Sixteen do not fit the count field: refused, the two stay.
    EXPECT_EQ(rtcp.SetCSRCs(csrcs, 16), -1);
    // A null list with a non-zero count is refused instead of being read.
    EXPECT_EQ(rtcp.SetCSRCs(nullptr, 1), -1);
    ASSERT_EQ(rtcp.BuildBYE(buf, pos), 0);
    // 0x83 counts the own SSRC and two CSRCs, which shows that the refused calls left the earlier
    // list in place.
    EXPECT_EQ(hex(take()), "83cb0003" "11223344" "000000c1" "000000c2");
    // No room: -2 and nothing written.
    pos = 1490;
    // A PLI needs 12 bytes. The room is checked before the first write, otherwise `pos` would have
    // moved.
    EXPECT_EQ(rtcp.BuildPLI(buf, pos), -2);
    // A missing set is an error of its own, told apart from lack of room by -1 instead of -2.
    EXPECT_EQ(rtcp.BuildTMMBN(buf, pos, nullptr), -1);
    EXPECT_EQ(pos, 1490u);
    // Rewound by hand, as these calls were not followed by `take()`.
    pos = 0;
}

TEST_F(Rtcp, SdesPadding)
{
    // A chunk needs at least one zero byte after its text and must end on a word. Header, SSRC,
    // item type and length take 10 bytes: ten characters end at 20 and need four zeros, eleven end
    // at 21 and need three, eight end at 18 and need two.
    struct Case {
        const char* cname;
        size_t size;
        std::string tail;
    } cases[] = {
        {"abcdefghij", 24, "00000000"},   // ends on a boundary: four zero bytes
        {"abcdefghijk", 24, "000000"},
        {"abcdefgh", 20, "0000"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(rtcp.SetCNAME(c.cname), 0);
        ASSERT_EQ(rtcp.BuildSDEC(buf, pos), 0);
        const Bytes d = take();
        ASSERT_EQ(d.size(), c.size) << c.cname;
        EXPECT_EQ(d[0], 0x81);
        EXPECT_EQ(d[3], c.size / 4 - 1);
        const std::string h = hex(d);
        // Two hex digits per byte: the tail must be zero and the byte before it must not be, so
        // the number of zero bytes is checked exactly.
        EXPECT_EQ(h.substr(h.size() - c.tail.size()), c.tail) << c.cname;
        EXPECT_NE(h.substr(h.size() - c.tail.size() - 2, 2), "00") << c.cname;
    }
    // A percent sign and a line break are refused in a CNAME, for the own name and for mixed ones
    // alike.
    EXPECT_EQ(rtcp.SetCNAME("bad%name"), -1);
    EXPECT_EQ(rtcp.AddMixedCNAME(1, "a\nb"), -1);
}

TEST_F(Rtcp, ReportBlocksStopAt31)
{
    // Fills the 31 blocks that the 5-bit count of a report can express, under the keys 1000 to
    // 1030.
    for (uint32_t i = 0; i < 31; ++i)
        ASSERT_EQ(rtcp.AddReportBlock(1000 + i, &[&] { static RTCPReportBlock b; b = block(i); return &b; }()[0]), 0);
    RTCPReportBlock extra = block(99);
    EXPECT_EQ(rtcp.AddReportBlock(5000, &extra), -1);
    RTCPReportBlock own = block(77);
    // The own block and the 31 stored ones would make 32. The builder succeeds but writes 31, so
    // the own block costs one stored block its place.
    ASSERT_EQ(rtcp.BuildRR(buf, pos, 100, 0, &own), 0);
    Bytes d = take();
    EXPECT_EQ(d[0], 0x80 + 31);
    // 8 bytes of header and SSRC and 24 for each block, 752 in total.
    EXPECT_EQ(d.size(), 8u + 24 * 31);
    auto types = walk(d);
    EXPECT_EQ(types.size(), 32u);   // RR and 31 blocks
    // Without the own block all 31 stored ones go.
    ASSERT_EQ(rtcp.BuildRR(buf, pos, 100, 0, nullptr), 0);
    d = take();
    EXPECT_EQ(d[0], 0x80 + 31);
    // The datagram starts with a receiver report, so it passes without the reduced-size allowance.
    RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), false);
    ASSERT_EQ(parser.Begin(), kRtcpRrCode);
    ASSERT_EQ(parser.Iterate(), kRtcpReportBlockItemCode);
    EXPECT_EQ(parser.Packet().ReportBlockItem.SSRC, 1000u);   // ascending key order
}

TEST_F(Rtcp, SenderReportTimesAndCameraDelay)
{
    clock.ntpSecs = 3900000000u;
    clock.ntpFrac = 0x80000000u;
    // 1001 is refused before 100 is set, and the times below show the 100 in use.
    ASSERT_EQ(rtcp.SetCameraDelay(1001), -1);
    ASSERT_EQ(rtcp.SetCameraDelay(100), 0);
    // The fraction 0x10000000 is a sixteenth of a second, 62.5 ms. Taking off the 100 ms of camera
    // delay therefore has to borrow a second.
    ASSERT_EQ(rtcp.BuildSR(buf, pos, 3900000000u, 0x10000000u), 0);
    const Bytes d = take();
    ASSERT_EQ(d.size(), 28u);
    RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), false);
    ASSERT_EQ(parser.Begin(), kRtcpSrCode);
    // 100 ms earlier borrows from the seconds.
    EXPECT_EQ(parser.Packet().SR.NTPMostSignificant, 3900000000u - 1);
    // One millisecond is about 4294967 units of the NTP fraction. The unsigned subtraction wraps,
    // which gives the fraction left after the borrow.
    EXPECT_EQ(parser.Packet().SR.NTPLeastSignificant, 0x10000000u - 100u * 4294967u);
    // The RTP time follows the clock set above and not the time passed to BuildSR. The fraction
    // 0x80000000 is half a second, 4000 samples at 8 kHz, and the product with the seconds is
    // meant to wrap at 32 bits.
    EXPECT_EQ(parser.Packet().SR.RTPTimestamp, 3900000000u * 8000u + 4000u);   // audio: the clock's NTP time
    uint32_t sendTime = 0;
    const uint32_t lsr = rtcp.LastSendReport(&sendTime);
    // The compact form is built from the moved time, the one that is in the packet and that a
    // receiver echoes. The send time checked next stays at the time passed in, without the camera
    // delay.
    EXPECT_EQ(lsr, ((3900000000u - 1) << 16) | ((0x10000000u - 100u * 4294967u) >> 16));
    EXPECT_EQ(sendTime, ModuleRTPUtility::ConvertNTPTimeToMS(3900000000u, 0x10000000u));
    // A video sender ties its RTP time to the moved NTP time at 90 kHz.
    RTCPSender video(2, false, &clock, nullptr);
    ASSERT_EQ(video.BuildSR(buf, pos, 100, 0x80000000u), 0);
    const Bytes v = take();
    RTCPParserV2 vp(v.data(), static_cast<uint32_t>(v.size()), false);
    ASSERT_EQ(vp.Begin(), kRtcpSrCode);
    // This sender has no camera delay, so its time stays at 100.5 s. Dividing the fraction by
    // 429496 gives 5000 tenths of a millisecond, at 9 ticks each 45000, so 9045000 in total.
    EXPECT_EQ(vp.Packet().SR.RTPTimestamp, 100u * 90000 + (0x80000000u / 429496) * 9);
}

// Every packet the builders write, decoded by tshark, fields equal to the inputs;
// then walked by our parser.
TEST_F(Rtcp, TsharkDecodesEveryPacket)
{
    std::vector<Bytes> datagrams;
    // 1: SR with two blocks, SDES with a NAME and two mixed CNAMEs, BYE.
    RTCPReportBlock own = block(1), stored = block(2);
    rtcp.AddReportBlock(0xBBBB0001, &stored);
    const uint8_t userName[] = {'W', 'e', 'x', 'o'};
    rtcp.SetNAME(userName, 4);
    rtcp.AddMixedCNAME(0xCCCC0001, "mixer-one");
    rtcp.AddMixedCNAME(0xCCCC0002, "m2");
    // The three builders write one behind the other before `take()`, which makes a single
    // compound. It starts with a report, as the parser demands when reduced size is off.
    ASSERT_EQ(rtcp.BuildSR(buf, pos, 3900000123u, 0x40000000u, &own), 0);
    ASSERT_EQ(rtcp.BuildSDEC(buf, pos), 0);
    ASSERT_EQ(rtcp.BuildBYE(buf, pos), 0);
    datagrams.push_back(take());
    // 2: RR, APP "ENBR" and "SVCL". (tshark's IJ reader stops after one byte: the IJ
    // layout is checked byte by byte in FixedLayouts.)
    rtcp.RemoveReportBlock(0xBBBB0001);
    ASSERT_EQ(rtcp.BuildRR(buf, pos, 1, 0, &own), 0);
    const uint8_t enbr[4] = {0x00, 0x0F, 0x42, 0x40};
    ASSERT_EQ(rtcp.BuildAPP(buf, pos, 1, name4("ENBR"), enbr, 4), 0);
    const uint8_t svcl[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(rtcp.BuildAPP(buf, pos, 4, name4("SVCL"), svcl, 8), 0);
    datagrams.push_back(take());
    // 3: RR, NACK across a wrap, PLI, SLI, RPSI, FIR.
    ASSERT_EQ(rtcp.BuildRR(buf, pos, 1, 0, nullptr), 0);
    // Three IDs but a count of 2: 65531 must not show up in the decoded mask, which holds just the
    // bit for 3.
    const uint16_t ids[] = {65530, 3, 65531};
    ASSERT_EQ(rtcp.BuildNACK(buf, pos, 2, ids), 0);
    ASSERT_EQ(rtcp.BuildPLI(buf, pos), 0);
    ASSERT_EQ(rtcp.BuildSLI(buf, pos, 9), 0);
    ASSERT_EQ(rtcp.BuildRPSI(buf, pos, 300, 100), 0);
    ASSERT_EQ(rtcp.BuildRPSI(buf, pos, 1u << 14, 96), 0);
    ASSERT_EQ(rtcp.BuildFIR(buf, pos), 0);
    datagrams.push_back(take());
    // 4: RR, TMMBR, TMMBN (the first entry capped by the target), REMB, XR VoIP metrics.
    rtp.SetTargetSendBitrate(300000);
    ASSERT_EQ(rtcp.BuildRR(buf, pos, 1, 0, nullptr), 0);
    ASSERT_EQ(rtcp.BuildTMMBR(buf, pos, 50000, 40), 0);
    // An entry is SSRC, kbit/s and overhead. 0xD1 is lowered from 1000 to the target of 300, 0xD2
    // with a bitrate of 0 is left out, and 0xD3 stays at 2000.
    std::vector<RTCPTmmbnEntry> set = {{0xD1, 1000, 10}, {0xD2, 0, 0}, {0xD3, 2000, 20}};
    ASSERT_EQ(rtcp.BuildTMMBN(buf, pos, &set), 0);
    const uint32_t rembSsrcs[2] = {0xE1, 0xE2};
    // 1048572 is 262143 << 2, the largest 18-bit mantissa, so it comes back without rounding.
    rtcp.SetREMBData(1048572, 2, rembSsrcs);
    ASSERT_EQ(rtcp.BuildREMB(buf, pos), 0);
    RTCPVoIPMetric m = {};
    m.lossRate = 12;
    m.discardRate = 3;
    m.burstDensity = 40;
    m.gapDensity = 5;
    m.burstDuration = 120;
    m.gapDuration = 3000;
    m.roundTripDelay = 80;
    m.endSystemDelay = 60;
    m.signalLevel = 0xE0;
    m.noiseLevel = 0xB0;
    m.RERL = 25;
    m.Gmin = 16;
    m.Rfactor = 85;
    m.extRfactor = 127;
    m.MOSLQ = 41;
    m.MOSCQ = 40;
    m.RXconfig = 0x40;
    m.JBnominal = 60;
    m.JBmax = 200;
    m.JBabsMax = 400;
    // The metrics must be handed over before BuildVoIPMetric, which takes no values of its own.
    rtcp.SetRTCPVoIPMetrics(&m);
    ASSERT_EQ(rtcp.BuildVoIPMetric(buf, pos), 0);
    datagrams.push_back(take());

    wexo::test::TempDir dir;
    writePcap(dir.file("rtcp.pcap"), datagrams, 5005);
    // The order matters: the loop below finds `rtcp.length_check` as the third field from the end,
    // so new fields belong before it.
    const std::vector<std::string> fields = {
        "rtcp.pt", "rtcp.senderssrc", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction",
        "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter", "rtcp.ssrc.lsr",
        "rtcp.ssrc.dlsr", "rtcp.timestamp.ntp.msw", "rtcp.sdes.type", "rtcp.sdes.text",
        "rtcp.app.subtype", "rtcp.app.name", "rtcp.app.data", "rtcp.rtpfb.nack_pid",
        "rtcp.rtpfb.nack_blp", "rtcp.psfb.fir.sli.picture_id", "rtcp.psfb.fir.fci.csn",
        "rtcp.rtpfb.tmmbr.fci.ssrc", "rtcp.rtpfb.tmmbr.fci.exp", "rtcp.rtpfb.tmmbr.fci.mantissa",
        "rtcp.rtpfb.tmmbr.fci.measuredoverhead", "rtcp.psfb.remb.fci.br_exp", "rtcp.psfb.remb.fci.br_mantissa",
        "rtcp.psfb.remb.fci.ssrc", "rtcp.xr.bt", "rtcp.xr.voipmetrics.burstduration",
        "rtcp.xr.voipmetrics.rfactor", "rtcp.xr.voipmetrics.moslq", "rtcp.xr.voipmetrics.jbabsmax",
        "rtcp.length_check", "rtcp.fci", "rtcp.mediassrc"};
    auto rows = tsharkFields(dir.file("rtcp.pcap"), "-d udp.port==5005,rtcp", fields);
    // The rows are matched with the datagrams by index, so the counts must agree before any is
    // read.
    ASSERT_EQ(rows.size(), datagrams.size());
    // Each map lists just the fields worth checking for that datagram. Bitrates are split into
    // exponent and mantissa: 300000 is 75000 << 2 and 2000000 is 125000 << 4. RPSI 300 is 2 * 128
    // + 44, so its groups are 82 and 2c behind the payload type 0x64.
    std::vector<std::map<std::string, std::string>> expected = {
        {{"rtcp.pt", "200,202,203"},
         {"rtcp.senderssrc", "0x11223344"},
         // report blocks, SDES chunks, BYE
         {"rtcp.ssrc.identifier",
          "0x55667788,0xbbbb0001,0x11223344,0xcccc0001,0xcccc0002,0x11223344"},
         {"rtcp.ssrc.fraction", "1,2"},
         {"rtcp.ssrc.cum_nr", "66052,66053"},
         {"rtcp.ssrc.ext_high", "65537,65538"},
         {"rtcp.ssrc.jitter", "41,42"},
         {"rtcp.ssrc.lsr", "2864381953,2864381954"},
         {"rtcp.ssrc.dlsr", "65537,65538"},
         {"rtcp.timestamp.ntp.msw", "3900000123"},
         {"rtcp.sdes.type", "1,2,0,1,0,1,0"},
         {"rtcp.sdes.text", "wexo@127.0.0.1,Wexo,mixer-one,m2"}},
        {{"rtcp.pt", "201,204,204"},
         {"rtcp.app.subtype", "1,4"},
         {"rtcp.app.name", "ENBR,SVCL"},
         {"rtcp.app.data", "000f4240,0102030405060708"}},
        {{"rtcp.pt", "201,205,206,206,206,206,206"},
         // RPSI 300 in two groups (length 3), 2^14 in three with 24 padding bits (length 4)
         {"rtcp.fci", "0064822c,1860818000000000"},
         {"rtcp.rtpfb.nack_pid", "65530,65539"},   // tshark counts on past 65535
         {"rtcp.rtpfb.nack_blp", "0x0100"},
         {"rtcp.psfb.fir.sli.picture_id", "9"},
         {"rtcp.psfb.fir.fci.csn", "0"}},
        {{"rtcp.pt", "201,205,205,206,207"},
         {"rtcp.rtpfb.tmmbr.fci.ssrc", "0x55667788,0x000000d1,0x000000d3"},
         {"rtcp.rtpfb.tmmbr.fci.exp", "9,2,4"},
         {"rtcp.rtpfb.tmmbr.fci.mantissa", "97656,75000,125000"},
         {"rtcp.rtpfb.tmmbr.fci.measuredoverhead", "40,10,20"},
         {"rtcp.psfb.remb.fci.br_exp", "2"},
         {"rtcp.psfb.remb.fci.br_mantissa", "262143"},
         {"rtcp.psfb.remb.fci.ssrc", "0x000000e1,0x000000e2"},
         {"rtcp.xr.bt", "7"},
         {"rtcp.xr.voipmetrics.burstduration", "120"},
         {"rtcp.xr.voipmetrics.rfactor", "85"},
         {"rtcp.xr.voipmetrics.moslq", "4.1"},
         {"rtcp.xr.voipmetrics.jbabsmax", "400"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t f = 0; f < fields.size(); ++f) {
            // `find` leaves fields without an expectation unchecked, where indexing would add an
            // empty string and compare with that.
            auto it = expected[i].find(fields[f]);
            if (it != expected[i].end()) {
                EXPECT_EQ(rows[i][f], it->second) << "datagram " << i + 1 << " " << fields[f];
            }
        }
        // tshark's length check of the compound.
        EXPECT_EQ(rows[i][fields.size() - 3], "1") << "datagram " << i + 1;
    }

    // Our parser walks the same datagrams.
    const std::vector<std::vector<int>> items = {
        {2, 3, 3, 4, 5, 5, 5, 6},
        {1, 3, 25, 26, 25, 26},
        {1, 9, 10, 11, 13, 14, 12, 12, 21, 22},
        {1, 17, 18, 19, 20, 20, 15, 16},
    };
    for (size_t i = 0; i < datagrams.size(); ++i)
        EXPECT_EQ(walk(datagrams[i], false), items[i]) << "datagram " << i + 1;
    // Field values as the parser reads them.
    RTCPParserV2 p(datagrams[3].data(), static_cast<uint32_t>(datagrams[3].size()), false);
    RTCPPacketTypes t = p.Begin();
    uint32_t remb = 0;
    std::vector<uint32_t> kbits;
    RTCPVoIPMetric got = {};
    // Goes on after a 0 while bytes are left, unlike `walk()`, which stops at the first one. This
    // lets the loop reach the VoIP metrics at the end of the datagram.
    while (t != kRtcpNotValidCode || p.LengthLeft() > 0) {
        if (t == kRtcpRtpfbTmmbrItemCode)
            kbits.push_back(p.Packet().TMMBRItem.MaxTotalMediaBitRate);
        if (t == kRtcpRtpfbTmmbnItemCode)
            kbits.push_back(p.Packet().TMMBNItem.MaxTotalMediaBitRate);
        if (t == kRtcpPsfbRembCode) {
            t = p.Iterate();   // the bitrate arrives with the next call
            remb = p.Packet().REMBItem.BitRate;
            // Skips the call at the bottom of the loop, so the type just fetched is looked at and
            // not passed over.
            continue;
        }
        if (t == kRtcpXrVoipMetricCode)
            got = p.Packet().XRVOIPMetricItem.metric;
        t = p.Iterate();
    }
    // The parser gives whole kbit/s: 97656 << 9 is 49999872 bit/s, so the 50000 that went in reads
    // back as 49999. The other two lose nothing.
    EXPECT_EQ(kbits, (std::vector<uint32_t>{49999, 300, 2000}));
    EXPECT_EQ(remb, 1048572u);
    // Lists the fields as integers, so that a mismatch is printed value by value and struct
    // padding plays no part.
    auto metricValues = [](const RTCPVoIPMetric& v) {
        return std::vector<int>{v.lossRate, v.discardRate, v.burstDensity, v.gapDensity,
                                v.burstDuration, v.gapDuration, v.roundTripDelay,
                                v.endSystemDelay, v.signalLevel, v.noiseLevel, v.RERL, v.Gmin,
                                v.Rfactor, v.extRfactor, v.MOSLQ, v.MOSCQ, v.RXconfig,
                                v.JBnominal, v.JBmax, v.JBabsMax};
    };
    EXPECT_EQ(metricValues(got), metricValues(m));
}

}  // namespace rtcp_test
