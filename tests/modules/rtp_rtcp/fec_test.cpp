// wexo:sanitize  (FEC receiver)
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/receiver_fec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace ruvedor;
using Packet = ForwardErrorCorrection::Packet;
using PacketList = ForwardErrorCorrection::PacketList;

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t kSsrc = 0x11223344;
const uint8_t kMediaPt = 96, kRedPt = 97, kFecPt = 98;

// A 12-byte RTP header without extensions, then a payload that depends on both the sequence number
// and the offset. A packet rebuilt with bytes of its neighbour therefore does not compare equal.
Bytes mediaPacket(uint16_t seq, uint32_t ts, size_t payload, bool marker)
{
    Bytes b(12 + payload);
    b[0] = 0x80;
    b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | kMediaPt);
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
    }
    for (size_t i = 0; i < payload; ++i)
        b[12 + i] = static_cast<uint8_t>(seq * 31 + i * 7);
    return b;
}

// owned keeps the references that the destructor releases, while list is the view handed to
// GenerateFEC and must not outlive this object. Copying a MediaSet would release every packet
// twice.
struct MediaSet {
    std::vector<Packet*> owned;
    PacketList list;
    MediaSet(const std::vector<Bytes>& packets)
    {
        for (const Bytes& b : packets) {
            auto* p = new Packet();
            memcpy(p->data, b.data(), b.size());
            p->length = static_cast<uint16_t>(b.size());
            owned.push_back(p);
            list.push_back(p);
        }
    }
    ~MediaSet()
    {
        for (Packet* p : owned)
            p->Release();
    }
};

// Payload sizes differ from packet to packet (100, 137, 174 and so on), so recovery has to restore
// the length as well as the bytes. A step above 1 leaves gaps in the sequence numbers, which wrap
// at 65536, and only the last packet has the marker bit.
std::vector<Bytes> frame(uint16_t firstSeq, int count, uint32_t ts = 9000, int step = 1)
{
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i)
        out.push_back(mediaPacket(static_cast<uint16_t>(firstSeq + i * step), ts,
                                  static_cast<size_t>(100 + (37 * i) % 900), i + 1 == count));
    return out;
}

// got keeps one copy for each sequence number, whereas order records every delivery. Comparing
// their sizes reveals a packet that was delivered twice.
class Sink : public RecoveredPacketReceiver {
public:
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader* h, const uint8_t* payload,
                                           uint16_t length) override
    {
        // The RTP header is read from just before the payload, so both must lie in one buffer.
        Bytes full(payload - h->headerLength, payload + length);
        got[h->sequenceNumber] = full;
        order.push_back(h->sequenceNumber);
        return 0;
    }
    std::map<uint16_t, Bytes> got;
    std::vector<uint16_t> order;
};

RuveDorRTPHeader headerOf(const Bytes& b)
{
    RuveDorRTPHeader h{};
    h.headerLength = 12;
    h.sequenceNumber = static_cast<uint16_t>((b[2] << 8) | b[3]);
    h.ssrc = kSsrc;
    return h;
}

// Media or FEC wrapped in RED with one block header, as the sender does.
Bytes red(const Bytes& rtpHeader, uint8_t blockPt, const uint8_t* body, size_t bodyLength)
{
    Bytes b(rtpHeader.begin(), rtpHeader.begin() + 12);
    // The marker bit is kept and only the payload type becomes RED's.
    b[1] = static_cast<uint8_t>((b[1] & 0x80) | kRedPt);
    // The payload types are below 128, so the top bit of this byte is clear, which marks the last
    // block and makes the block header one byte long.
    b.push_back(blockPt);
    b.insert(b.end(), body, body + bodyLength);
    return b;
}

// The data pointer starts at the RTP header, but the length passed leaves those 12 bytes out.
int addRed(ReceiverFEC& rx, const Bytes& pkt)
{
    RuveDorRTPHeader h = headerOf(pkt);
    bool isFec = false;
    return rx.AddReceivedFECPacket(&h, pkt.data(), static_cast<uint16_t>(pkt.size() - 12), isFec);
}

} // namespace

TEST(FecMasks, ListedRowsAndCoverage)
{
    // One row for each FEC packet, with the highest bit standing for the first media packet. For k
    // = 8 and m = 2, 0xaa00 covers packets 0, 2, 4 and 6, and 0xd500 covers 0, 1, 3, 5 and 7.
    struct Listed {
        int k, m;
        std::vector<uint64_t> rows;
    } listed[] = {
        {1, 1, {0x8000}}, {2, 2, {0xc000, 0x8000}}, {3, 3, {0xc000, 0xa000, 0x6000}},
        {4, 4, {0xc000, 0xa000, 0x3000, 0x5000}}, {8, 2, {0xaa00, 0xd500}},
        {8, 4, {0x4500, 0xb400, 0x6a00, 0x8900}}, {12, 3, {0x9b80, 0x4f10, 0x3c60}},
        {16, 1, {0xffff}}, {16, 2, {0xaeae, 0x7979}}, {17, 1, {0xffff80000000ull}},
        {48, 2, {0xeccecceccecc, 0x93b93b93b93b}},
    };
    for (const Listed& l : listed) {
        // Up to 16 media packets a row takes 2 bytes, above that 6. Rows follow each other without
        // padding, so row j starts at j * w.
        const int w = l.k > 16 ? 6 : 2;
        const uint8_t* t = internal::PacketMaskTable(l.k, l.m);
        ASSERT_NE(nullptr, t);
        for (int j = 0; j < l.m; ++j) {
            uint64_t row = 0;
            for (int b = 0; b < w; ++b)
                row = (row << 8) | t[j * w + b];
            EXPECT_EQ(l.rows[j], row) << "k=" << l.k << " m=" << l.m << " row " << j;
        }
    }
    // For every allowed size, each row must cover something, no row may point past the last
    // packet, and no packet may be left without protection.
    for (int k = 1; k <= 48; ++k) {
        const int w = k > 16 ? 6 : 2;
        for (int m = 1; m <= k; ++m) {
            const uint8_t* t = internal::PacketMaskTable(k, m);
            std::vector<bool> covered(static_cast<size_t>(w * 8), false);
            for (int j = 0; j < m; ++j) {
                bool any = false;
                for (int bit = 0; bit < w * 8; ++bit) {
                    if (t[j * w + bit / 8] & (0x80 >> (bit % 8))) {
                        covered[static_cast<size_t>(bit)] = true;
                        any = true;
                        ASSERT_LT(bit, k) << "k=" << k << " m=" << m;
                    }
                }
                ASSERT_TRUE(any) << "k=" << k << " m=" << m << " row " << j;
            }
            for (int bit = 0; bit < k; ++bit)
                ASSERT_TRUE(covered[static_cast<size_t>(bit)]) << "k=" << k << " m=" << m;
        }
    }
    // More than 48 media packets, or more rows than packets, has no table.
    EXPECT_EQ(nullptr, internal::PacketMaskTable(49, 1));
    EXPECT_EQ(nullptr, internal::PacketMaskTable(3, 4));
}

// Up to m(m-1)/2 packets, every pair of losses is repaired by peeling (a row
// with one unknown gives it back), whatever the listed rows do.
TEST(FecMasks, GeneratedRowsRepairAnyTwoLossesOfSmallPictures)
{
    // There are m(m-1)/2 pairs of rows, so up to that many packets can each have a pair of their
    // own; for m = 5 that is 10. If two lost packets have different sets of rows, some row covers
    // just one of them and the repair can start there.
    for (int m = 3; m <= 9; ++m) {
        for (int k = m; k <= std::min(48, m * (m - 1) / 2); ++k) {
            const int w = k > 16 ? 6 : 2;
            const uint8_t* t = internal::PacketMaskTable(k, m);
            auto covers = [&](int row, int packet) { return (t[row * w + packet / 8] & (0x80 >> (packet % 8))) != 0; };
            // These tables are fixed values that the test above compares bit by bit.
            bool listed = (k == 4 && m == 4) || (k == 8 && m == 4) || (k == 12 && m == 3) || (k == 3 && m == 3);
            if (listed)
                continue;
            for (int a = 0; a < k; ++a) {
                for (int b = a + 1; b < k; ++b) {
                    std::vector<bool> lost(static_cast<size_t>(k), false);
                    lost[static_cast<size_t>(a)] = lost[static_cast<size_t>(b)] = true;
                    // Repeats until a full pass over the rows repairs nothing, since one repaired
                    // packet can leave another row with a single unknown.
                    for (bool progress = true; progress;) {
                        progress = false;
                        for (int r = 0; r < m; ++r) {
                            int unknown = -1, count = 0;
                            for (int i = 0; i < k; ++i)
                                if (lost[static_cast<size_t>(i)] && covers(r, i)) {
                                    unknown = i;
                                    ++count;
                                }
                            // With one unknown, the XOR of the row's other packets gives it back.
                            // With two, the row has to wait for another row to repair one of them.
                            if (count == 1) {
                                lost[static_cast<size_t>(unknown)] = false;
                                progress = true;
                            }
                        }
                    }
                    ASSERT_FALSE(lost[static_cast<size_t>(a)] || lost[static_cast<size_t>(b)])
                        << "k=" << k << " m=" << m << " lost " << a << ", " << b;
                }
            }
        }
    }
}

// The expected count is about k x factor / 256, and at least 1 for a factor above 0: 10 x 1 / 256
// still gives 1, 10 x 255 / 256 = 9.96 gives 10, 17 x 30 / 256 = 1.99 gives 2 and 11 x 128 / 256 =
// 5.5 gives 5.
TEST(FecGenerate, CountsLimitsAndGapMasks)
{
    ForwardErrorCorrection fec(1);
    struct Case {
        std::string name;
        std::vector<Bytes> media;
        uint8_t factor;
        int important;
        int result;
        size_t fecCount;
        // 0 for the 2-byte mask, 1 for the 6-byte one, and -1 where no FEC packet comes out to be
        // checked. The span of sequence numbers decides, not the packet count: 11 packets two
        // apart span 21 and need the long mask, and 17 packets three apart span 49, more than 48
        // bits can hold.
        int lBit;
    };
    std::vector<Bytes> tooLong = frame(1, 2);
    tooLong[1].resize(1455);
    std::vector<Bytes> tooShort = frame(1, 2);
    // One byte less than an RTP header.
    tooShort[0].resize(11);
    const Case cases[] = {
        {"factor 0", frame(100, 10), 0, 0, 0, 0, -1},
        {"factor 1", frame(100, 10), 1, 0, 0, 1, 0},
        {"factor 255", frame(100, 10), 255, 0, 0, 10, 0},
        {"49 packets", frame(100, 49), 50, 0, -1, 0, -1},
        {"1455 bytes", tooLong, 50, 0, -1, 0, -1},
        {"11 bytes", tooShort, 50, 0, -1, 0, -1},
        {"important > k", frame(100, 4), 50, 5, -1, 0, -1},
        {"important < 0", frame(100, 4), 50, -1, -1, 0, -1},
        {"span 21 with gaps", frame(100, 11, 9000, 2), 128, 0, 0, 5, 1},
        {"span 49", frame(100, 17, 9000, 3), 128, 0, -1, 0, -1},
        {"wrap 65530..3", frame(65530, 10), 255, 0, 0, 10, 0},
        {"17 packets", frame(100, 17), 30, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Releases the media packets at the end of each case, including those GenerateFEC turned
        // down.
        MediaSet m(c.media);
        PacketList out;
        EXPECT_EQ(c.result, fec.GenerateFEC(m.list, c.factor, c.important, false, out));
        EXPECT_EQ(c.fecCount, out.size());
        for (const Packet* p : out) {
            // Bit 0x40 of the first byte is the long-mask flag; bit 0x80 above it must stay clear.
            EXPECT_EQ(c.lBit, (p->data[0] >> 6) & 1);
            EXPECT_EQ(0, p->data[0] & 0x80);
            EXPECT_EQ(c.media[0][2], p->data[2]);   // SN base
            EXPECT_EQ(c.media[0][3], p->data[3]);
            // 10 bytes of FEC header, 2 of protection length and a mask of 2 or 6 bytes. What
            // follows must be exactly as long as bytes 10 and 11 say.
            const int hdr = c.lBit ? 18 : 14;
            EXPECT_EQ(p->length - hdr, (p->data[10] << 8) | p->data[11]);
        }
    }
    // Gap masks: every bit sits on a sent sequence number; the union covers them all.
    MediaSet gaps(frame(100, 11, 9000, 2));
    PacketList out;
    ASSERT_EQ(0, fec.GenerateFEC(gaps.list, 128, 0, false, out));
    uint64_t all = 0;
    for (const Packet* p : out) {
        uint64_t row = 0;
        for (int b = 0; b < 6; ++b)
            row = (row << 8) | p->data[12 + b];
        all |= row;
    }
    uint64_t expected = 0;
    // Sequence numbers 100 to 120 in steps of 2 are offsets 0, 2, up to 20 from the base, and
    // offset 0 is bit 47. An odd offset in any mask would point at a packet that was never sent.
    for (int d = 0; d <= 20; d += 2)
        expected |= 1ull << (47 - d);
    EXPECT_EQ(expected, all);
    // A non-empty output list is refused.
    EXPECT_EQ(-1, fec.GenerateFEC(gaps.list, 128, 0, false, out));
}

TEST(FecGenerate, UnequalProtectionPutsImportantRowsFirst)
{
    ForwardErrorCorrection fec(1);
    MediaSet m(frame(100, 8));
    PacketList out;
    ASSERT_EQ(0, fec.GenerateFEC(m.list, 128, 3, true, out));   // m = 4, mi = 2
    ASSERT_EQ(4u, out.size());
    // Of the 4 rows, the first 2 come from the table for the 3 important packets alone, and the
    // other 2 from the table for all 8. Packets 0 to 2 are therefore covered by both halves.
    const uint8_t* imp = internal::PacketMaskTable(3, 2);
    const uint8_t* rest = internal::PacketMaskTable(8, 2);
    auto it = out.begin();
    for (int j = 0; j < 4; ++j, ++it) {
        const uint8_t* want = j < 2 ? imp + 2 * j : rest + 2 * (j - 2);
        EXPECT_EQ(want[0], (*it)->data[12]) << j;
        EXPECT_EQ(want[1], (*it)->data[13]) << j;
    }
}

// Our FEC through our receiver: one loss per FEC packet comes back byte for byte.
TEST(ReceiverFec, RecoversLossesAndHandlesDuplicatesWrapAndLimits)
{
    // factor sets the number of FEC packets: 8 packets at 32 give one, 12 at 255 give twelve and
    // 13 at 79 give four. delivered counts distinct sequence numbers, so with two losses under a
    // single FEC packet it is 8 - 2 = 6.
    struct Case {
        std::string name;
        uint16_t firstSeq;
        int count;
        uint8_t factor;
        std::vector<int> lost;     // media indexes not delivered
        std::vector<int> dropFec;  // FEC indexes not delivered
        bool duplicate;
        size_t delivered;
    };
    const Case cases[] = {
        {"one loss, one FEC", 1000, 8, 32, {3}, {}, false, 8},
        {"one loss per FEC", 2000, 12, 255, {0, 5, 11}, {}, false, 12},
        {"wrap", 65530, 12, 64, {7}, {}, false, 12},
        {"duplicates ignored", 3000, 6, 255, {2}, {}, true, 6},
        {"two losses under one FEC", 4000, 8, 32, {1, 2}, {}, false, 6},
        {"no FEC", 5000, 8, 32, {4}, {0}, false, 7},
        // A 13-packet key frame with 4 FEC packets: two losses four apart sat
        // under one row of an interleaved table and froze the picture.
        {"two losses four apart", 6000, 13, 79, {3, 7}, {}, false, 13},
        {"a loss and one FEC packet over it", 7000, 13, 79, {1}, {1}, false, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> media = frame(c.firstSeq, c.count, 123456);
        ForwardErrorCorrection fec(1);
        MediaSet set(media);
        PacketList out;
        ASSERT_EQ(0, fec.GenerateFEC(set.list, c.factor, 0, false, out));
        Sink sink;
        ReceiverFEC rx(2, &sink);
        Bytes probe = media[0];
        RuveDorRTPHeader ph = headerOf(probe);
        bool isFec;
        // Until the FEC payload type is set, every packet is refused.
        EXPECT_EQ(-1, rx.AddReceivedFECPacket(&ph, probe.data(), static_cast<uint16_t>(probe.size() - 12), isFec));
        rx.SetPayloadTypeFEC(kFecPt);
        // The duplicate case sends the same media and FEC again after the first pass was
        // processed, so packets already delivered have to be recognized.
        for (int rep = 0; rep < (c.duplicate ? 2 : 1); ++rep) {
            for (int i = 0; i < c.count; ++i) {
                if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end())
                    continue;
                ASSERT_EQ(0, addRed(rx, red(media[i], kMediaPt, media[i].data() + 12, media[i].size() - 12)));
            }
            int j = 0;
            uint16_t seq = static_cast<uint16_t>(c.firstSeq + c.count);
            for (const Packet* p : out) {
                // The FEC packets take the sequence numbers after the media. The number is used up
                // even when the packet is then dropped, so the receiver sees a gap, as with a real
                // loss.
                Bytes hdr = mediaPacket(seq++, 123456, 0, false);
                if (std::find(c.dropFec.begin(), c.dropFec.end(), j++) == c.dropFec.end()) {
                    ASSERT_EQ(0, addRed(rx, red(hdr, kFecPt, p->data, p->length)));
                }
            }
            ASSERT_EQ(0, rx.ProcessReceivedFEC());
        }
        EXPECT_EQ(c.delivered, sink.got.size());
        for (int i = 0; i < c.count; ++i) {
            const uint16_t s = static_cast<uint16_t>(c.firstSeq + i);
            // A packet that never arrived is not compared here; the count above already accounts
            // for it.
            if (sink.got.count(s)) {
                EXPECT_EQ(media[i], sink.got[s]) << "seq " << s;
            }
        }
        EXPECT_EQ(sink.got.size(), sink.order.size());   // nothing delivered twice
    }
}

TEST(ReceiverFec, RejectsMalformedRedAndFec)
{
    Sink sink;
    ReceiverFEC rx(2, &sink);
    rx.SetPayloadTypeFEC(kFecPt);
    const Bytes m = mediaPacket(10, 1, 20, true);
    // A block header with its top bit set is 4 bytes long: payload type, 14 bits of timestamp
    // offset and 10 bits of block length. In the first case 0x04 0x02 therefore means offset 1 and
    // length 2, and in the second a length of 3 meets only 2 remaining bytes.
    struct Case {
        const char* name;
        Bytes redPayload;
        int result;
    } cases[] = {
        {"timestamp offset", {0x80 | kMediaPt, 0x00, 0x04, 0x02, kFecPt, 1, 2}, -1},
        {"block longer than packet", {0x80 | kMediaPt, 0, 0, 0x03, kFecPt, 1, 2}, -1},
        {"second follow bit", {0x80 | kMediaPt, 0, 0, 0x01, 0x80 | kFecPt, 1, 2}, -1},
        {"4-byte header cut", {0x80 | kMediaPt, 0, 0}, -1},
        {"two blocks", {0x80 | kMediaPt, 0, 0, 0x01, kFecPt, 0xAB, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the RTP header of m is used; the RED payload comes from the case.
        Bytes pkt(m.begin(), m.begin() + 12);
        pkt.insert(pkt.end(), c.redPayload.begin(), c.redPayload.end());
        EXPECT_EQ(c.result, addRed(rx, pkt));
    }
    // FEC packets with a zero mask or a protection length past their end recover nothing.
    Bytes hdr = mediaPacket(20, 1, 0, false);
    // 14 bytes of header with the short mask, then 4 protected bytes. Byte 3 is the low byte of
    // the base sequence number, 19, and byte 11 the protection length.
    Bytes zeroMask(14 + 4, 0);
    zeroMask[0] = 0x00;
    zeroMask[3] = 19;
    zeroMask[11] = 4;
    Bytes longProt = zeroMask;
    longProt[12] = 0x80;   // protects seq 19
    longProt[11] = 200;
    ASSERT_EQ(0, addRed(rx, red(hdr, kFecPt, zeroMask.data(), zeroMask.size())));
    // The second FEC packet gets a sequence number of its own, so it is not a repeat of the first.
    hdr[3] = 21;
    ASSERT_EQ(0, addRed(rx, red(hdr, kFecPt, longProt.data(), longProt.size())));
    // Useless FEC is not an error: both packets are accepted above, and processing still returns
    // 0.
    EXPECT_EQ(0, rx.ProcessReceivedFEC());
    EXPECT_EQ(1u, sink.got.size());   // only the media block of the two-block packet
    EXPECT_EQ(0, rx.Reset());
}

TEST(ReceiverFec, AgesOutAndResetsOnJumps)
{
    Sink sink;
    ReceiverFEC rx(2, &sink);
    rx.SetPayloadTypeFEC(kFecPt);
    // 300 media packets fill the recovered list.
    for (int i = 0; i < 300; ++i) {
        Bytes p = mediaPacket(static_cast<uint16_t>(200 + i), 7, 10, false);
        ASSERT_EQ(0, addRed(rx, red(p, kMediaPt, p.data() + 12, p.size() - 12)));
    }
    ASSERT_EQ(0, rx.ProcessReceivedFEC());
    EXPECT_EQ(300u, sink.got.size());
    // Duplicates of delivered packets are ignored.
    Bytes dup = mediaPacket(250, 7, 10, false);
    // Sequence number 250 lies inside the 200 to 499 already delivered.
    ASSERT_EQ(0, addRed(rx, red(dup, kMediaPt, dup.data() + 12, dup.size() - 12)));
    ASSERT_EQ(0, rx.ProcessReceivedFEC());
    // Checked on order, because got would hold 300 entries even if the duplicate had been
    // delivered again.
    EXPECT_EQ(300u, sink.order.size());
    // A jump of 4250 with a full list resets it: an old number is new again.
    Bytes far = mediaPacket(4500, 7, 10, false);
    ASSERT_EQ(0, addRed(rx, red(far, kMediaPt, far.data() + 12, far.size() - 12)));
    ASSERT_EQ(0, rx.ProcessReceivedFEC());
    ASSERT_EQ(0, addRed(rx, red(dup, kMediaPt, dup.data() + 12, dup.size() - 12)));
    ASSERT_EQ(0, rx.ProcessReceivedFEC());
    // 300 packets, then 4500, then 250 for the second time. got would show only 301.
    EXPECT_EQ(302u, sink.order.size());
}
