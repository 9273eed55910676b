// wexo:sanitize
#include "tests/Channel/channel_test_util.h"

#include <memory>
#include <random>
#include <sstream>

namespace channel_fec_test {

using namespace Channel;
using channel_test::bytes;
using wexo::test::toHex;

namespace {

// Reference parity in Python: GF(2^8) by shift-and-reduce with 0x11D, no tables.
// Input: one group per line, members as "h:len:hexpayload" separated by spaces.
// Output: per group "P Q" in hex, each max_len + 3 bytes.
const char* kModel = R"PY(
import sys
def mul(a, b):
    r = 0
    while b:
        if b & 1: r ^= a
        a <<= 1
        if a & 0x100: a ^= 0x11D
        b >>= 1
    return r
for line in sys.stdin.read().split("\n"):
    if not line.strip(): continue
    members = []
    for item in line.split(" "):
        h, n, data = item.split(":")
        members.append((int(h), int(n), bytes.fromhex(data)))
    width = 3 + max(n for _, n, _ in members)
    p = [0] * width
    q = [0] * width
    coef = 1
    for h, n, data in members:
        sym = bytes([h, n >> 8, n & 0xFF]) + data + bytes(width - 3 - n)
        row = [mul(b, coef) for b in range(256)]
        for k in range(width):
            p[k] ^= sym[k]
            q[k] ^= row[sym[k]]
        coef = mul(coef, 2)
    print(bytes(p).hex(), bytes(q).hex())
)PY";

struct Group {
    uint16_t first;
    std::vector<std::unique_ptr<Packet>> members;
};

Group makeGroup(std::mt19937& rng, uint16_t first, int count, int maxLen)
{
    Group g{first, {}};
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<Packet>();
        p->info.head.seqno = static_cast<uint16_t>(first + i);
        p->info.head.msg_type = rng() % 3;
        p->info.head.prev_dlta = rng() % 32;
        int n = static_cast<int>(rng() % (maxLen + 1));
        std::string d(n, '\0');
        for (char& c : d)
            c = static_cast<char>(rng());
        p->data = channel_test::stream(d);
        g.members.push_back(std::move(p));
    }
    return g;
}

} // namespace

TEST(ChannelFec, TablesFollowTheField)
{
    // alpha^8 = 0x1D under 0x11D; division undoes multiplication; add gives the log of a sum.
    EXPECT_EQ(fec_rs_mult[8][1], 0x1D);
    EXPECT_EQ(fec_rs_mult[1][0x80], 0x1D);
    EXPECT_EQ(fec_rs_mult[0][0x53], 0x53);
    for (int i = 0; i < 32; ++i)
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(fec_rs_div[i][fec_rs_mult[i][b]], b);
    EXPECT_EQ(fec_rs_add[3][3], 0xFE);
    EXPECT_EQ(fec_rs_mult[fec_rs_add[0][1]][1], 3); // alpha^k = 1 ^ 2
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j)
            if (i != j) {
                ASSERT_EQ(fec_rs_mult[fec_rs_add[i][j] % 32 == fec_rs_add[i][j] ? fec_rs_add[i][j] : 0][1] ==
                              (fec_rs_mult[i][1] ^ fec_rs_mult[j][1]) ||
                              fec_rs_add[i][j] >= 32,
                          true);
                ASSERT_EQ(fec_rs_div[fec_rs_add[i][j]][fec_rs_mult[i][1] ^ fec_rs_mult[j][1]], 1) << i << " " << j;
            }
}

TEST(ChannelFec, ParityMatchesTheModelAndRebuildsEveryErasurePair)
{
    channel_test::AssertWatch watch;
    std::mt19937 rng(0x11D);
    std::vector<Group> groups;
    int counts[] = {1, 2, 3, 5, 8, 17, 31, 32, 32};
    int idx = 0;
    for (int c : counts) {
        uint16_t first = idx == 0 ? 65530 : static_cast<uint16_t>(rng()); // one group across the wrap
        groups.push_back(makeGroup(rng, first, c, idx == 7 ? 1470 : 200));
        ++idx;
    }
    std::ostringstream in;
    for (const Group& g : groups) {
        for (size_t i = 0; i < g.members.size(); ++i) {
            const Packet& p = *g.members[i];
            in << (i ? " " : "") << ((p.info.head.prev_dlta << 3) | p.info.head.msg_type) << ':' << p.data.size()
               << ':' << toHex(bytes(p.data));
        }
        in << '\n';
    }
    auto r = wexo::test::runPython(kModel, {}, in.str());
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);

    for (const Group& g : groups) {
        int n = static_cast<int>(g.members.size());
        FecEnc enc;
        fec_enc_start(&enc, g.first, n);
        for (const auto& m : g.members)
            fec_enc_pkt(&enc, m.get());
        std::unique_ptr<Packet> P(fec_enc_result1(&enc)), Q(fec_enc_result2(&enc));
        std::string wantP, wantQ;
        out >> wantP >> wantQ;
        std::string head(1, static_cast<char>(n - 1));
        EXPECT_EQ(toHex(bytes(P->data)), toHex(head) + wantP) << n;
        head[0] = static_cast<char>(0x20 | (n - 1));
        EXPECT_EQ(toHex(bytes(Q->data)), toHex(head) + wantQ) << n;
        EXPECT_EQ(P->info.head.msg_type, MSG_TYPE_FEC);
        P->info.head.seqno = static_cast<uint16_t>(g.first + n);
        Q->info.head.seqno = static_cast<uint16_t>(g.first + n + 1);

        // Every one-member loss with P, Q or both received; every two-member loss with both (and,
        // for one pair, that a single parity cannot do it).
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j)
                for (int have = i == j ? 1 : (i == 0 && j == 1 ? 1 : 3); have <= 3; ++have) {
                    FecDec dec;
                    ASSERT_TRUE(fec_dec_start(&dec, (have & 1) ? P.get() : nullptr, (have & 2) ? Q.get() : nullptr));
                    for (int k = 0; k < n; ++k)
                        if (k != i && k != j)
                            fec_dec_pkt(&dec, g.members[k].get());
                    bool possible = i == j || have == 3;
                    for (int lost : {i, j}) {
                        std::unique_ptr<Packet> got(fec_dec_loss(&dec, static_cast<uint16_t>(g.first + lost)));
                        ASSERT_EQ(got != nullptr, possible) << n << " " << i << " " << j << " " << have;
                        if (!got)
                            continue;
                        const Packet& want = *g.members[lost];
                        ASSERT_EQ(bytes(got->data), bytes(want.data)) << n << " " << i << " " << j << " " << have;
                        ASSERT_EQ(got->info.head.msg_type, want.info.head.msg_type);
                        ASSERT_EQ(got->info.head.prev_dlta, want.info.head.prev_dlta);
                    }
                }
    }
}

TEST(ChannelFec, BadGroupsAndSymbolsAreRefused)
{
    channel_test::AssertWatch watch;
    std::mt19937 rng(7);
    Group g = makeGroup(rng, 100, 4, 50);
    FecEnc enc;
    fec_enc_start(&enc, 100, 4);
    for (const auto& m : g.members)
        fec_enc_pkt(&enc, m.get());
    fec_enc_pkt(&enc, g.members[1].get()); // folded twice
    EXPECT_EQ(watch.take().size(), 1u);
    std::unique_ptr<Packet> P(fec_enc_result1(&enc)), Q(fec_enc_result2(&enc));
    P->info.head.seqno = 104;
    P->info.fec_ref_cnt = 4;
    Q->info.head.seqno = 105;
    Q->info.fec_ref_cnt = 4;

    FecDec dec;
    Q->info.head.seqno = 106;
    EXPECT_FALSE(fec_dec_start(&dec, P.get(), Q.get())); // not consecutive
    Q->info.head.seqno = 105;
    Q->info.fec_ref_cnt = 5;
    EXPECT_FALSE(fec_dec_start(&dec, P.get(), Q.get())); // counts differ
    Q->info.fec_ref_cnt = 4;

    // Three lost with both parities: impossible; a member outside the group: impossible.
    ASSERT_TRUE(fec_dec_start(&dec, P.get(), Q.get()));
    fec_dec_pkt(&dec, g.members[0].get());
    EXPECT_EQ(fec_dec_loss(&dec, 101), nullptr);
    EXPECT_EQ(fec_dec_loss(&dec, 99), nullptr);
    EXPECT_EQ(fec_dec_loss(&dec, 100), nullptr); // present

    // A rebuilt symbol whose head names a parity packet, or whose length is above 1470.
    for (int spoil : {0, 1}) {
        Packet bad;
        bad.info.head.seqno = 104;
        bad.info.fec_ref_cnt = 4;
        bad.data = P->data;
        std::string d = bytes(bad.data);
        if (spoil == 0)
            d[1] = static_cast<char>(d[1] ^ 0x04);
        else
            d[2] = static_cast<char>(d[2] ^ 0x08);
        bad.data = channel_test::stream(d);
        ASSERT_TRUE(fec_dec_start(&dec, &bad, nullptr));
        for (int k = 1; k < 4; ++k)
            fec_dec_pkt(&dec, g.members[k].get());
        EXPECT_EQ(fec_dec_loss(&dec, 100), nullptr) << spoil;
    }

    // A truncated parity payload is zero-filled, never read past its end.
    Packet shortP;
    shortP.info.head.seqno = 104;
    shortP.info.fec_ref_cnt = 4;
    shortP.data = channel_test::stream(std::string("\x03\x01", 2));
    ASSERT_TRUE(fec_dec_start(&dec, &shortP, nullptr));
    std::unique_ptr<Packet> r(fec_dec_loss(&dec, 100));
    (void)r;
}

}  // namespace channel_fec_test
