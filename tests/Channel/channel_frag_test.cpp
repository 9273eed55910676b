// wexo:sanitize
#include "tests/Channel/channel_test_util.h"

#include <memory>
#include <random>

namespace channel_frag_test {

using namespace Channel;
using channel_test::bytes;
using channel_test::stream;
using wexo::test::toHex;

namespace {

struct Unit {
    std::string data;
    int dataBytes;
    int doneBytes;
};

Unit take(Packet* p)
{
    std::unique_ptr<Packet> own(p);
    if (!p) {
        ADD_FAILURE() << "no packet";
        return {"", -1, -1};
    }
    return {bytes(p->data), p->info.data_bytes, p->info.done_bytes};
}

std::string msg(int n, char c = 'm')
{
    std::string s(n, c);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<char>(c + i % 7);
    return s;
}

// Joins units with a decoder; every message out in order.
std::vector<std::string> join(FragDec& dec, const std::string& unit, int* err = nullptr)
{
    Packet p;
    p.data = stream(unit);
    frag_dec_iput(&dec, &p);
    std::vector<std::string> out;
    for (;;) {
        Common::Stream m;
        int r = frag_dec_more(&dec, m);
        if (r == -1)
            break;
        if (r == 1) {
            if (err)
                ++*err;
            break;
        }
        out.push_back(bytes(m));
    }
    return out;
}

} // namespace

TEST(ChannelFrag, SizeLimits)
{
    struct {
        int mtu;
        int mtuLen;
    } mtus[] = {{-5, 1208}, {0, 1208}, {1, 256}, {100, 256}, {255, 256}, {256, 164}, {1500, 1408},
                {1048484, 1048392}, {1048485, 1048484}, {0x7FFFFFFF, 1048484}};
    for (const auto& c : mtus) {
        FragEnc e;
        frag_enc_mtu(&e, c.mtu);
        EXPECT_EQ(e.mtu_len, c.mtuLen) << c.mtu;
    }
    struct {
        int mtu;
        int n;
        bool parity;
        int maxLen;
    } lens[] = {{1500, 5000, false, 1408}, {1500, 100, false, 256}, {1500, 1000, false, 1000},
                {0x7FFFFFFF, 1 << 30, false, 65152}, {0x7FFFFFFF, 1 << 30, true, 1452},
                {1500, 1500, true, 1408}, {256, 1000, false, 256}};
    for (const auto& c : lens) {
        FragEnc e;
        frag_enc_mtu(&e, c.mtu);
        frag_enc_max_len(&e, c.n, c.parity);
        EXPECT_EQ(e.max_len, c.maxLen) << c.mtu << " " << c.n;
    }
    FragEnc e;
    frag_enc_timeout(&e, -1);
    EXPECT_EQ(e.timeout, 0);
    frag_enc_timeout(&e, 5000);
    EXPECT_EQ(e.timeout, 1000);
}

TEST(ChannelFrag, CuttingWithTheDefaults)
{
    channel_test::AssertWatch watch;
    FragEnc e;
    std::string m1 = msg(1207);
    Unit u = take(frag_enc_iput(&e, stream(m1)));
    EXPECT_EQ(u.data, "\xff" + m1);
    EXPECT_EQ(u.dataBytes, 1207);
    EXPECT_EQ(u.doneBytes, 1207);
    EXPECT_EQ(frag_enc_more(&e), nullptr);

    std::string m2 = msg(1208, 'a');
    u = take(frag_enc_iput(&e, stream(m2)));
    EXPECT_EQ(u.data, "\xfe" + m2.substr(0, 1207));
    EXPECT_EQ(u.dataBytes, 1207);
    EXPECT_EQ(u.doneBytes, 0);
    u = take(frag_enc_more(&e));
    EXPECT_EQ(u.data, "\xff" + m2.substr(1207));
    EXPECT_EQ(u.dataBytes, 1);
    EXPECT_EQ(u.doneBytes, 1208);
    EXPECT_EQ(frag_enc_more(&e), nullptr);
}

TEST(ChannelFrag, GatheringWaitsForTheLastMessage)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    FragEnc e;
    frag_enc_timeout(&e, 10);
    std::string a = msg(100, 'a'), b = msg(100, 'b'), c = msg(100, 'c');
    EXPECT_EQ(frag_enc_iput(&e, stream(a)), nullptr);
    ticks.advance(6);
    EXPECT_EQ(frag_enc_iput(&e, stream(b)), nullptr);
    ticks.advance(6);
    EXPECT_EQ(frag_enc_iput(&e, stream(c)), nullptr);
    ticks.advance(9);
    EXPECT_EQ(frag_enc_timeout(&e), nullptr); // counts from the third, not the first
    ticks.advance(1);
    Unit u = take(frag_enc_timeout(&e));
    EXPECT_EQ(toHex(u.data.substr(0, 2)), "0064");
    EXPECT_EQ(u.data, std::string("\x00\x64", 2) + a + std::string("\x00\x64", 2) + b + std::string("\x00\x64", 2) + c);
    EXPECT_EQ(u.dataBytes, 300);
    EXPECT_EQ(u.doneBytes, 300);
    EXPECT_EQ(frag_enc_timeout(&e), nullptr);

    // A single gathered message leaves as a plain tail unit.
    EXPECT_EQ(frag_enc_iput(&e, stream(a)), nullptr);
    ticks.advance(10);
    u = take(frag_enc_timeout(&e));
    EXPECT_EQ(u.data, "\xff" + a);
    EXPECT_EQ(u.doneBytes, 100);

    // max_len - 128 bytes or more is never gathered.
    Packet* p = frag_enc_iput(&e, stream(msg(1080)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(take(p).data.size(), 1081u);
    EXPECT_EQ(frag_enc_iput(&e, stream(msg(1079))), nullptr);
    ticks.advance(10);
    EXPECT_EQ(take(frag_enc_timeout(&e)).data.size(), 1080u);
}

TEST(ChannelFrag, AGatheredPacketFullOrSplitByTheNextMessage)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    FragEnc e;
    frag_enc_timeout(&e, 10);
    std::string a = msg(800, 'a');
    EXPECT_EQ(frag_enc_iput(&e, stream(a)), nullptr);

    // 500 bytes do not fit beside 802 gathered: the packet takes 1208 - 802 - 1 of them.
    std::string b = msg(500, 'b');
    Unit u = take(frag_enc_iput(&e, stream(b)));
    EXPECT_EQ(u.data, std::string("\x03\x20", 2) + a + "\xfe" + b.substr(0, 405));
    EXPECT_EQ(u.dataBytes, 1205);
    EXPECT_EQ(u.doneBytes, 800);
    // The last part is small enough to be gathered itself; it ends its message as a record.
    EXPECT_EQ(frag_enc_more(&e), nullptr);
    ticks.advance(10);
    u = take(frag_enc_timeout(&e));
    EXPECT_EQ(u.data, "\xff" + b.substr(405));
    EXPECT_EQ(u.dataBytes, 95);
    EXPECT_EQ(u.doneBytes, 500);

    // Only 60 bytes of room left: the gathered packet leaves alone, the message follows.
    e.pend = stream(std::string("\x04\x79", 2) + msg(1145, 'p'));
    e.pend_cnt = 1;
    e.pend_bytes = 1145;
    e.done_acc = 1145;
    e.iput_data = stream(b);
    u = take(frag_enc_more(&e));
    EXPECT_EQ(u.data, "\xff" + msg(1145, 'p'));
    EXPECT_EQ(u.doneBytes, 1145);
    EXPECT_EQ(frag_enc_more(&e), nullptr); // gathered in turn
    ticks.advance(10);
    u = take(frag_enc_timeout(&e));
    EXPECT_EQ(u.data, "\xff" + b);
    EXPECT_EQ(u.doneBytes, 500);

    // Room for the whole message: records then a tail.
    std::string c = msg(300, 'c');
    EXPECT_EQ(frag_enc_iput(&e, stream(a)), nullptr);
    u = take(frag_enc_iput(&e, stream(c)));
    EXPECT_EQ(u.data, std::string("\x03\x20", 2) + a + "\xff" + c);
    EXPECT_EQ(u.dataBytes, 1100);
    EXPECT_EQ(u.doneBytes, 1100);
}

TEST(ChannelFrag, DecoderRejectsBadRecords)
{
    struct {
        std::string unit;
        std::vector<std::string> msgs;
        bool err;
    } cases[] = {
        {std::string("\x00\x00", 2), {}, true},
        {std::string("\x00\x03" "ab", 4), {}, true},
        {std::string("\x00", 1), {}, true},
        {std::string("\x00\x02" "ab\x00\x01", 6), {"ab"}, true},
        {std::string("\x00\x02" "ab\x00\x01" "c\xff" "de", 10), {"ab", "c", "de"}, false},
        {std::string("\xff", 1), {""}, false},
        {std::string(""), {}, false},
    };
    for (const auto& c : cases) {
        FragDec d;
        int err = 0;
        EXPECT_EQ(join(d, c.unit, &err), c.msgs) << toHex(c.unit);
        EXPECT_EQ(err != 0, c.err) << toHex(c.unit);
    }

    // Parts join across units; the escaped previous number in front is skipped.
    FragDec d;
    EXPECT_TRUE(join(d, "\xfe" "abc").empty());
    Packet p;
    p.info.head.prev_dlta = 31;
    p.data = stream("\x12\x34\xff" "de");
    frag_dec_iput(&d, &p);
    Common::Stream out;
    ASSERT_EQ(frag_dec_more(&d, out), 0);
    EXPECT_EQ(bytes(out), "abcde");
    p.data = stream("\x12");
    frag_dec_iput(&d, &p);
    EXPECT_EQ(frag_dec_more(&d, out), -1);
}

TEST(ChannelFrag, RandomMessagesRoundTrip)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    std::mt19937 rng(19);
    struct {
        int mtu;
        int maxLen;
        bool parity;
        int timeout;
        int maxMsg;
    } setups[] = {{0, 1208, false, 0, 5000}, {0, 1208, false, 10, 3000}, {0, 300, false, 10, 1000},
                  {0x7FFFFFFF, 1 << 30, false, 10, 70000}, {100000, 1 << 30, true, 10, 4000}};
    for (const auto& s : setups) {
        FragEnc e;
        FragDec d;
        frag_enc_mtu(&e, s.mtu);
        frag_enc_max_len(&e, s.maxLen, s.parity);
        frag_enc_timeout(&e, s.timeout);
        std::vector<std::string> sent, got;
        long long total = 0, dataSum = 0, doneSum = 0;
        auto emit = [&](Packet* p) {
            Unit u = take(p);
            EXPECT_LE(static_cast<int>(u.data.size()), e.max_len);
            dataSum += u.dataBytes;
            doneSum += u.doneBytes;
            int err = 0;
            for (auto& m : join(d, u.data, &err))
                got.push_back(m);
            EXPECT_EQ(err, 0);
        };
        for (int i = 0; i < 300; ++i) {
            int n = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? s.maxMsg : 150));
            std::string m(n, '\0');
            for (char& ch : m)
                ch = static_cast<char>(rng());
            sent.push_back(m);
            total += n;
            for (Packet* p = frag_enc_iput(&e, stream(m)); p; p = frag_enc_more(&e))
                emit(p);
            ticks.advance(static_cast<int>(rng() % 6));
            if (Packet* p = frag_enc_timeout(&e))
                emit(p);
        }
        ticks.advance(1000);
        if (Packet* p = frag_enc_timeout(&e))
            emit(p);
        EXPECT_EQ(got, sent) << s.maxLen;
        EXPECT_EQ(dataSum, total);
        EXPECT_EQ(doneSum, total);
    }
}

}  // namespace channel_frag_test
