// wexo:sanitize  (RTCP parser on crafted and damaged datagrams)
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace ruvedor;
using namespace ruvedor::RTCPUtility;
using namespace rtptest;

namespace {

// Datagrams crafted with scapy (its RTCP layer for SR and RR, its SDES
// chunks; struct packing for the rest), one "name hex" line each.
const char* kCraft = R"PY(
import struct
from scapy.contrib.rtcp import RTCP, SenderInfo, ReceptionReport, SDESChunk, SDESItem

def hdr(count, pt, body):
    assert len(body) % 4 == 0
    return struct.pack('!BBH', 0x80 | count, pt, len(body) // 4) + body

def sr(blocks):
    return bytes(RTCP(packet_type=200, count=len(blocks), sourcesync=0x01010101,
        sender_info=SenderInfo(ntp_timestamp=(3900000000 << 32) | 5, rtp_timestamp=160,
                               sender_packet_count=7, sender_octet_count=1120),
        report_blocks=[ReceptionReport(sourcesync=s, fraction_lost=3, cumulative_lost=9,
                                       highest_seqnum_recv=70000, interarrival_jitter=12,
                                       last_SR_timestamp=1, delay_since_last_SR=2) for s in blocks]))

def rr(blocks=()):
    return bytes(RTCP(packet_type=201, count=len(blocks), sourcesync=0x02020202,
        report_blocks=[ReceptionReport(sourcesync=s) for s in blocks]))

def sdes(chunks):
    # scapy writes the chunk without its end byte and padding: add both
    body = b''
    for ssrc, items in chunks:
        c = bytes(SDESChunk(sourcesync=ssrc, items=[SDESItem(chunk_type=t, value=v) for t, v in items])) + b'\0'
        body += c + bytes(-len(c) % 4)
    return hdr(len(chunks), 202, body)

def bye(ssrcs):
    return hdr(len(ssrcs), 203, b''.join(struct.pack('!I', s) for s in ssrcs))

def fb(pt, fmt, fci, media=0x0A0A0A0A):
    return hdr(fmt, pt, struct.pack('!II', 0x03030303, media) + fci)

def tmmb(ssrc, exp, mantissa, oh):
    return struct.pack('!II', ssrc, (exp << 26) | (mantissa << 9) | oh)

remb = b'REMB' + struct.pack('!BBH', 1, (2 << 2) | 3, 0xFFFF) + struct.pack('!I', 0x0B0B0B0B)
voip = struct.pack('!BBH', 7, 0, 8) + struct.pack('!I', 0x0C0C0C0C) + bytes(range(1, 29))
out = {
  'sr_sdes_bye': sr([0x0D0D0D01, 0x0D0D0D02]) + sdes([(0x01010101, [(1, b'alice@host')]),
      (0x0E0E0E0E, [(2, b'Eve'), (1, b'eve@x')]), (0x0F0F0F0F, [(5, b'loc')])]) + bye([1, 2, 3]),
  'sdes_first': sdes([(0x01010101, [(1, b'a')])]),
  'rr_short': struct.pack('!BBH', 0x80, 201, 0),
  'rr_sdes4_bye': rr() + struct.pack('!BBH', 0x81, 202, 0) + bye([5]),
  'cname_percent': rr() + sdes([(1, [(1, b'ab%c')])]) + bye([6]),
  'cname_at_end': rr() + hdr(1, 202, struct.pack('!I', 1) + b'\x01\x02ab'),
  'bye3': rr() + bye([7, 8, 9]),
  'remb': rr() + fb(206, 15, remb, 0),
  'tmmbr': rr() + fb(205, 3, tmmb(0x10101010, 9, 97656, 40), 0),
  'app200': rr() + hdr(2, 204, struct.pack('!I', 0x04040404) + b'TEST' + bytes(200)),
  'xr_other': rr() + hdr(0, 207, struct.pack('!I', 0x05050505) + struct.pack('!BBH', 4, 0, 2) + bytes(8)) + bye([1]),
  'xr_voip': rr() + hdr(0, 207, struct.pack('!I', 0x05050505) + voip),
  'length_wrap': rr() + struct.pack('!BBH', 0x81, 203, 16383) + bytes(8),
  'pli_long': rr() + fb(206, 1, bytes(4)) + fb(205, 1, struct.pack('!HH', 500, 3)),
  'srreq_long': rr() + fb(205, 5, bytes(8)) + bye([4]),
  'fir_sli_rpsi': rr() + fb(206, 4, struct.pack('!IB3x', 0x06060606, 9)) +
      fb(206, 2, struct.pack('!I', (5 << 19) | (100 << 6) | 33)) + fb(206, 3, bytes([16, 96, 0x81, 0x00, 0, 0, 0, 0])),
  'ij': struct.pack('!BBHI', 0x81, 195, 1, 77),
  'unknown_fmt': rr() + fb(205, 9, bytes(4)) + bye([1]),
  'version1': bytes([0x40, 201, 0, 1, 0, 0, 0, 1]),
}
for k, v in out.items():
    print(k, v.hex())
)PY";

// Runs the Python script on the first call and serves later calls from the cache. The map is
// returned by value, so a test can keep or change its copy without touching the others'.
std::map<std::string, Bytes> craft()
{
    // An empty map stands for "not crafted yet", so a script that printed nothing is run again by
    // the next caller.
    static std::map<std::string, Bytes> cache;
    if (!cache.empty())
        return cache;
    auto r = debianPython(kCraft, {}, "");
    // EXPECT and not ASSERT: gtest's fatal assertions work only in functions returning void. The
    // parsing below therefore still runs on whatever a failed script printed, and the callers
    // notice the missing names.
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    std::string name, h;
    // Each output line is two tokens without inner spaces. "ij 81c300010000004d", for example,
    // becomes the 8 bytes 81 C3 00 01 00 00 00 4D under the key "ij".
    while (in >> name >> h) {
        Bytes b;
        // Two hex digits make a byte; writing the bound as i + 1 < size avoids the unsigned wrap
        // that size() - 1 would have on an empty string.
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        cache[name] = b;
    }
    return cache;
}

// Lists the parser's item types in order. Begin() already yields the first item, so it is part of
// the result, and kRtcpNotValidCode ends the walk without being recorded. With reducedSize false,
// a datagram that does not open with an SR or RR gives an empty list, as the two sdes_first cases
// show.
std::vector<int> walk(const Bytes& d, bool reducedSize = false)
{
    RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), reducedSize);
    std::vector<int> types;
    for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate())
        types.push_back(t);
    return types;
}

} // namespace

TEST(RtcpParser, ScapyCraftedItemSequences)
{
    const auto d = craft();
    // The numbers are the values of RTCPPacketTypes. In sr_sdes_bye, 2 is the SR, 3 and 3 its
    // report blocks, 4 the SDES, 5 and 5 the chunks that are reported, and 6 the BYE, one item
    // although it lists three sources. In length_wrap the BYE claims 16383 words after its header:
    // (16383 + 1) * 4 = 65536 bytes, which is 0 in 16 bits, so the walk must stop after the RR. A
    // packet that yields no item, as in unknown_fmt, must not hide the BYE behind it.
    struct Case {
        const char* name;
        bool reduced;
        std::vector<int> items;
    } cases[] = {
        {"sr_sdes_bye", false, {2, 3, 3, 4, 5, 5, 6}},   // the chunk without CNAME or NAME is passed over
        {"sdes_first", false, {}},
        {"sdes_first", true, {4, 5}},
        {"rr_short", false, {}},
        {"rr_sdes4_bye", false, {1, 6}},
        {"cname_percent", false, {1, 4, 6}},
        {"cname_at_end", false, {1, 4}},
        {"bye3", false, {1, 6}},
        {"remb", false, {1, 15, 16}},
        {"tmmbr", false, {1, 17, 18}},
        {"app200", false, {1, 25, 26, 26}},
        {"xr_other", false, {1, 6}},
        {"xr_voip", false, {1, 24}},
        {"length_wrap", false, {1}},
        {"pli_long", false, {1, 11, 9, 10}},
        {"srreq_long", false, {1, 23, 6}},
        {"fir_sli_rpsi", false, {1, 21, 22, 13, 14, 12}},
        {"ij", true, {7, 8}},
        {"unknown_fmt", false, {1, 6}},
        {"version1", true, {}},
    };
    for (const auto& c : cases) {
        // Checked first because at() on the next line throws for a name the script did not
        // deliver.
        ASSERT_TRUE(d.count(c.name)) << c.name;
        EXPECT_EQ(walk(d.at(c.name), c.reduced), c.items) << c.name;
    }
}

TEST(RtcpParser, ScapyCraftedFields)
{
    const auto d = craft();
    // Parses the named datagram afresh and steps index times past the first item, so index 0 is
    // what Begin() found. The pair holds its own copy of the packet, which stays valid after the
    // parser is gone.
    auto at = [&](const char* name, int index, bool reduced = false) {
        static RTCPPacket copy;
        const Bytes& b = d.at(name);
        RTCPParserV2 p(b.data(), static_cast<uint32_t>(b.size()), reduced);
        RTCPPacketTypes t = p.Begin();
        for (int i = 0; i < index; ++i)
            t = p.Iterate();
        copy = p.Packet();
        return std::make_pair(t, copy);
    };
    auto [t0, sr] = at("sr_sdes_bye", 0);
    EXPECT_EQ(t0, kRtcpSrCode);
    EXPECT_EQ(sr.SR.SenderSSRC, 0x01010101u);
    EXPECT_EQ(sr.SR.NTPMostSignificant, 3900000000u);
    EXPECT_EQ(sr.SR.NTPLeastSignificant, 5u);
    EXPECT_EQ(sr.SR.SenderOctetCount, 1120u);
    EXPECT_EQ(sr.SR.NumberOfReportBlocks, 2);
    auto [t2, rb] = at("sr_sdes_bye", 2);
    EXPECT_EQ(rb.ReportBlockItem.SSRC, 0x0D0D0D02u);
    EXPECT_EQ(rb.ReportBlockItem.CumulativeNumOfPacketsLost, 9u);
    // An extended number: 70000 = 1 * 65536 + 4464, so one wrap of the 16-bit sequence number is
    // counted in.
    EXPECT_EQ(rb.ReportBlockItem.ExtendedHighestSequenceNumber, 70000u);
    auto [t4, c1] = at("sr_sdes_bye", 4);
    EXPECT_STREQ(c1.CName.CName, "alice@host");
    // The second chunk carries NAME before CNAME; both end up in the one item for that chunk,
    // whichever comes first.
    auto [t5, c2] = at("sr_sdes_bye", 5);
    EXPECT_EQ(c2.CName.SenderSSRC, 0x0E0E0E0Eu);
    EXPECT_STREQ(c2.CName.CName, "eve@x");
    // Built from pointer and length, so the check does not depend on a terminator after the name.
    EXPECT_EQ(std::string(c2.CName.Name, c2.CName.Name + c2.CName.NameLength), "Eve");
    auto [t6, bye] = at("bye3", 1);
    // Of the three sources 7, 8 and 9 in the BYE, the first one is reported.
    EXPECT_EQ(bye.BYE.SenderSSRC, 7u);
    auto [t16, remb] = at("remb", 3);   // the call after type 16
    EXPECT_EQ(t16, kRtcpNotValidCode);
    // The REMB fields are filled in by the time the walk ends. The exponent is 2 and the 18-bit
    // mantissa 0x3FFFF: 262143 << 2 = 1048572 bit/s.
    EXPECT_EQ(remb.REMBItem.BitRate, 1048572u);
    auto [t18, tmmbr] = at("tmmbr", 2);
    EXPECT_EQ(tmmbr.TMMBRItem.SSRC, 0x10101010u);
    // 97656 << 9 = 49999872 bit/s, given in whole kbit/s and rounded down.
    EXPECT_EQ(tmmbr.TMMBRItem.MaxTotalMediaBitRate, 49999u);
    EXPECT_EQ(tmmbr.TMMBRItem.MeasuredOverhead, 40u);
    auto [a1, app1] = at("app200", 2);
    // The 200 data bytes come out in pieces of at most 128: 128 here and the remaining 72 in the
    // next item.
    EXPECT_EQ(app1.APP.Size, 128);
    auto [a2, app2] = at("app200", 3);
    EXPECT_EQ(app2.APP.Size, 72);
    auto [tx, xr] = at("xr_voip", 1);
    EXPECT_EQ(xr.XRVOIPMetricItem.SSRC, 0x0C0C0C0Cu);
    // The metric bytes are numbered 1 to 28, so each value tells its offset: the loss rate is byte
    // 1, the burst duration bytes 5 and 6 in network order, and the last field bytes 27 and 28.
    EXPECT_EQ(xr.XRVOIPMetricItem.metric.lossRate, 1);
    EXPECT_EQ(xr.XRVOIPMetricItem.metric.burstDuration, 0x0506);
    EXPECT_EQ(xr.XRVOIPMetricItem.metric.RXconfig, 21);
    EXPECT_EQ(xr.XRVOIPMetricItem.metric.JBabsMax, 0x1B1C);
    auto [ts, sli] = at("fir_sli_rpsi", 4);
    // One 32-bit word holds 13 bits of first macroblock, 13 bits of count and 6 bits of picture
    // id.
    EXPECT_EQ(sli.SLIItem.FirstMB, 5);
    EXPECT_EQ(sli.SLIItem.NumberOfMB, 100);
    EXPECT_EQ(sli.SLIItem.PictureId, 33);
    auto [tr, rpsi] = at("fir_sli_rpsi", 5);
    EXPECT_EQ(rpsi.RPSI.PayloadType, 96);
    // The first of the 8 feedback bytes says that 16 bits are padding and the second is the
    // payload type; 6 bytes are left, so 48 - 16 = 32 bits are valid.
    EXPECT_EQ(rpsi.RPSI.NumberOfValidBits, 6 * 8 - 16);
    auto [tf, fir] = at("fir_sli_rpsi", 2);
    EXPECT_EQ(fir.FIRItem.SSRC, 0x06060606u);
    EXPECT_EQ(fir.FIRItem.CommandSequenceNumber, 9);
    auto [tn, nack] = at("pli_long", 3);
    // The base id is 500; mask bits 0 and 1 ask for 501 and 502 as well.
    EXPECT_EQ(nack.NACKItem.PacketID, 500);
    EXPECT_EQ(nack.NACKItem.BitMask, 3);
}

// Every prefix and many byte flips of every crafted datagram end cleanly;
// the sanitizer build checks that nothing outside the datagram is read.
TEST(RtcpParser, TruncatedAndDamagedDatagramsEndCleanly)
{
    const auto d = craft();
    // A fixed seed, and a map walked in key order, give the same damage on every run, so a failure
    // can be repeated.
    std::mt19937 rng(7);
    for (const auto& [name, full] : d) {
        // Both ends are included: the empty datagram and the whole one.
        for (size_t len = 0; len <= full.size(); ++len) {
            // A copy of exactly len bytes, so reading past it is caught.
            std::vector<uint8_t> cut(full.begin(), full.begin() + len);
            for (bool reduced : {false, true}) {
                RTCPParserV2 p(cut.data(), static_cast<uint32_t>(cut.size()), reduced);
                int n = 0;
                // The cap turns a walk that never ends into a failed assertion instead of a hung
                // test.
                for (RTCPPacketTypes t = p.Begin(); t != kRtcpNotValidCode && n < 1000; t = p.Iterate())
                    ++n;
                ASSERT_LT(n, 1000) << name << " cut at " << len;
                EXPECT_GE(p.LengthLeft(), 0);
            }
        }
        for (int k = 0; k < 200; ++k) {
            Bytes bad = full;
            // Flips exactly one bit of one byte, which may hit a length, a count or a type as well
            // as plain data.
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            bad.resize(bad.size() + rng() % 3);   // and sometimes overlong
            // Reduced size is allowed here, so damage to the leading packet's type does not by
            // itself stop the walk at the door.
            RTCPParserV2 p(bad.data(), static_cast<uint32_t>(bad.size()), true);
            int n = 0;
            for (RTCPPacketTypes t = p.Begin(); t != kRtcpNotValidCode && n < 1000; t = p.Iterate())
                ++n;
            ASSERT_LT(n, 1000) << name;
        }
    }
    // A null pointer with a claimed length of 100: the parser has to refuse it before looking at a
    // byte.
    RTCPParserV2 none(nullptr, 100, true);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.Begin(), kRtcpNotValidCode);
}
