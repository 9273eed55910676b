// wexo:sanitize
#include "tests/Channel/channel_test_util.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace channel_wire_test {

using namespace Channel;
using channel_test::bytes;
using channel_test::stream;
using wexo::test::toHex;

namespace {

MsgHead head(uint16_t seq, int type, int dlta, int msk, int all, uint16_t ack, uint16_t deliver)
{
    MsgHead h{};
    h.seqno = seq;
    h.msg_type = type;
    h.prev_dlta = dlta;
    h.msk_len = msk;
    h.all_acked = all;
    h.ack_seqno = ack;
    h.deliver_seqno = deliver;
    return h;
}

} // namespace

TEST(ChannelWire, HeaderBitFieldsShareOneWordLowestFirst)
{
    MsgHead h = head(0, 5, 0x11, 0x2A, 1, 0, 0);
    uint16_t word;
    static_assert(sizeof(MsgHead) == 8);
    std::memcpy(&word, reinterpret_cast<const char*>(&h) + 2, 2);
    EXPECT_EQ(word, (1u << 15) | (0x2Au << 8) | (5u << 5) | 0x11u);
}

TEST(ChannelWire, HeaderAndPrefixGoldenBytes)
{
    struct {
        MsgHead h;
        bool ts;
        uint16_t stamp;
        bool pair;
        const char* hex;
    } cases[] = {
        {head(0x1234, 1, 5, 3, 1, 0xABCD, 0x0102), false, 0, false, "1234258 3abcd0102"},
        {head(0xFFFF, 0, 31, 0, 0, 0, 0), false, 0, false, "ffff1f0000000000"},
        {head(0x0001, 3, 0, 127, 0, 0x8000, 0xFFFE), false, 0, false, "0001607f8000fffe"},
        {head(0x0001, 4, 0, 0, 1, 2, 3), true, 0x5679, false, "567800018080 00020003"},
        {head(0x0001, 2, 7, 1, 0, 2, 3), true, 0x5678, true, "567900014701 00020003"},
    };
    for (const auto& c : cases) {
        Common::Stream payload = stream("xy");
        channel_put_head(payload, c.h, c.ts, c.stamp, c.pair);
        std::string want = c.hex;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(toHex(bytes(payload)), want + "7879") << c.hex;

        // And back: the parser keeps what follows the header as data; a mask longer than the
        // two bytes that follow makes the datagram truncated.
        Packet* p = channel_parse_pkt(payload, c.ts, 0x00AB1234u);
        if (c.h.msk_len > 2) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->info.head.seqno, c.h.seqno);
        EXPECT_EQ(p->info.head.msg_type, c.h.msg_type);
        EXPECT_EQ(p->info.head.prev_dlta, c.h.prev_dlta);
        EXPECT_EQ(p->info.head.msk_len, c.h.msk_len);
        EXPECT_EQ(bytes(p->data), "xy");
        EXPECT_EQ(p->info.head.all_acked, c.h.all_acked);
        EXPECT_EQ(p->info.head.ack_seqno, c.h.ack_seqno);
        EXPECT_EQ(p->info.head.deliver_seqno, c.h.deliver_seqno);
        EXPECT_EQ(p->info.stamp, c.ts ? ((c.stamp & 0xFFFE) | (c.pair ? 1 : 0)) : 0x1234);
        EXPECT_EQ(p->info.create_ticks, 0x00AB1234u);
        delete p;
    }
}

TEST(ChannelWire, ShortOrTruncatedDatagramsAreDropped)
{
    struct {
        int len;
        int mskLen;
        bool ts;
        bool ok;
    } cases[] = {
        {0, 0, false, false}, {7, 0, false, false}, {8, 0, false, true},  {9, 0, true, false},
        {10, 0, true, true},  {11, 4, false, false}, {12, 4, false, true}, {13, 4, true, false},
        {14, 4, true, true},  {100, 127, false, false}, {135, 127, false, true},
    };
    for (const auto& c : cases) {
        std::string d(c.len, '\0');
        if (c.len > 3 + (c.ts ? 2 : 0))
            d[3 + (c.ts ? 2 : 0)] = static_cast<char>(c.mskLen);
        Packet* p = channel_parse_pkt(stream(d), c.ts, 0);
        EXPECT_EQ(p != nullptr, c.ok) << c.len << " " << c.mskLen << " " << c.ts;
        if (p) {
            EXPECT_EQ(p->data.size(), c.len - HEAD_LEN - (c.ts ? 2 : 0));
        }
        delete p;
    }
}

TEST(ChannelWire, MaskGoldenBytesAcrossTheWrap)
{
    struct {
        uint16_t ack;
        int mskLen;
        std::set<uint16_t> got;
        uint16_t first;
        const char* hex;
    } cases[] = {
        // Received up to 19: two bytes covering 8..23, the bits for 20..23 left clear.
        {20, 2, {8, 10, 16, 17, 19, 20, 21}, 8, "050b"},
        // Across the wrap: 65528..2.
        {3, 2, {65535, 0, 2, 65528}, 65528, "8105"},
        // ack 0: the last byte holds 65535.
        {0, 1, {65528, 65535}, 65528, "81"},
        {17, 1, {16}, 16, "01"},
        {16, 3, {0, 8, 15}, 65528, "000181"},
    };
    for (const auto& c : cases) {
        uint8_t mask[8];
        channel_make_mask(mask, c.ack, c.mskLen, [&](uint16_t s) { return c.got.count(s) > 0; });
        EXPECT_EQ(channel_mask_first(c.ack, c.mskLen), c.first);
        EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(mask), c.mskLen)), c.hex) << c.ack;

        // Reading a mask with every bit set still stops at ack - 1.
        std::set<uint16_t> seen, set;
        int covered = 0;
        channel_read_mask(mask, c.ack, c.mskLen, [&](uint16_t s, bool r) {
            ++covered;
            if (r)
                set.insert(s);
            seen.insert(s);
        });
        EXPECT_EQ(covered, static_cast<int>(static_cast<uint16_t>(c.ack - c.first)));
        for (uint16_t s : c.got)
            if (seq_diff(c.ack, s) > 0) {
                EXPECT_TRUE(set.count(s)) << s;
            }
        EXPECT_EQ(seen.count(c.ack), 0u);
    }
}

TEST(ChannelWire, ResetRequestGoldenAndRecognised)
{
    EXPECT_EQ(toHex(bytes(channel_reset_request(0x0102, false, 0))), "010260040102000000000000");
    EXPECT_EQ(toHex(bytes(channel_reset_request(0xFFFE, true, 0x12345679))), "5679fffe6004fffe000000000000");

    std::string req = bytes(channel_reset_request(7, false, 0));
    EXPECT_TRUE(channel_is_reset_request(reinterpret_cast<const uint8_t*>(req.data()), 12));
    struct {
        int at;
        int v;
    } spoil[] = {{2, 0x61}, {3, 0x84}, {3, 0x05}, {8, 1}, {11, 1}};
    for (const auto& s : spoil) {
        std::string d = req;
        d[s.at] = static_cast<char>(s.v);
        EXPECT_FALSE(channel_is_reset_request(reinterpret_cast<const uint8_t*>(d.data()), 12)) << s.at;
    }
    EXPECT_FALSE(channel_is_reset_request(reinterpret_cast<const uint8_t*>(req.data()), 11));
}

TEST(ChannelWire, NullPacketWithRateReportAndFiller)
{
    Common::Stream pkt;
    channel_put_rate_report(pkt, 0x012345);
    for (int i = 0; i < 3; ++i)
        pkt.putTail(static_cast<unsigned char>(0x5A));
    channel_put_head(pkt, head(0x0010, MSG_TYPE_NULL, 0, 0, 0, 0, 0), false, 0, false);
    EXPECT_EQ(toHex(bytes(pkt)), "00106000000000008987228300000123" "45ff5a5a5a");

    Common::Stream big;
    channel_put_rate_report(big, 0x7FFFFFFF);
    EXPECT_EQ(toHex(bytes(big)), "898722830000ffffffff");

    struct {
        const char* hex;
        bool found;
        uint32_t kbps;
    } reads[] = {
        {"898722830000012345ff5a5a", true, 0x012345},
        {"8987228307aabbccdd00000000 10ff", true, 0x10},  // unknown tag skipped
        {"89872283ff000000ff", false, 0},                // ends at once
        {"8987228300000012", false, 0},                  // truncated item
        {"8987228400000012 34ff", false, 0},             // wrong magic
        {"5a5a5a5a", false, 0},
    };
    for (const auto& r : reads) {
        std::string hex = r.hex;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        std::string raw;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        uint32_t kbps = 0;
        EXPECT_EQ(channel_read_rate_report(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int>(raw.size()), kbps),
                  r.found)
            << r.hex;
        if (r.found) {
            EXPECT_EQ(kbps, r.kbps) << r.hex;
        }
    }
}

TEST(ChannelWire, CopyChainItems)
{
    EXPECT_EQ(channel_red_item(RED_KIND_RED, 5), 0x8005);
    EXPECT_EQ(channel_red_item(RED_KIND_DATA, 0x3FFF), 0x3FFF);
    EXPECT_EQ(channel_red_item(RED_KIND_DATA_NEXT, 1), 0x4001);
    EXPECT_EQ(channel_red_item(RED_KIND_INVALID, 0), 0xC000);
    EXPECT_EQ(channel_red_item(RED_KIND_DATA, 0x4001), 0x0001); // distance keeps 14 bits
}

TEST(ChannelStore, SlotsBlocksAndTheWrap)
{
    channel_test::AssertWatch watch;
    PacketArray arr;
    auto put = [&](uint16_t s) {
        Packet* p = new Packet;
        p->info.head.seqno = s;
        arr.putPacket(p);
        return p;
    };
    Packet* a = put(65535);
    Packet* b = put(0);
    Packet* c = put(255);
    EXPECT_EQ(arr.getPacket(65535), a);
    EXPECT_EQ(arr.getPacket(0), b);
    EXPECT_EQ(arr.getPacket(255), c);
    EXPECT_EQ(arr.getPacket(1), nullptr);
    EXPECT_EQ(arr.getPacket(65535 - 16384), a); // numbers 16384 apart share a slot
    EXPECT_EQ(arr.blockCount(), 2);
    arr.freePacket(65535);
    EXPECT_EQ(arr.blockCount(), 1);
    arr.freePacket(0);
    EXPECT_EQ(arr.blockCount(), 1);
    arr.freePacket(0); // already empty
    arr.freePacket(300);
    arr.freePacket(255);
    EXPECT_EQ(arr.blockCount(), 0);

    // A taken slot is reported; the newer packet stays and the block count stays one.
    put(5);
    Packet* d = put(5 + 16384);
    EXPECT_EQ(watch.take().size(), 1u);
    EXPECT_EQ(arr.getPacket(5), d);
    arr.freePacket(5);
    EXPECT_EQ(arr.blockCount(), 0);

    for (int s = 0; s < 16384; s += 7)
        put(static_cast<uint16_t>(s + 60000));
    EXPECT_EQ(arr.blockCount(), 64);
    arr.reset();
    EXPECT_EQ(arr.blockCount(), 0);
    put(1); // freed by the destructor
}

}  // namespace channel_wire_test
