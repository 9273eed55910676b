// wexo:sanitize
// Two channels over a simulated lossy, reordering link on a fake clock: every message arrives
// byte-exact and in order.
#include "tests/support/channel_link_sim.h"
#include "tests/Channel/channel_test_util.h"

using namespace Channel;
using channel_sim::LinkParams;

namespace {

struct LinkFixture {
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    std::unique_ptr<channel_sim::Pair> pair;

    LinkFixture(const LinkParams& ab, const LinkParams& ba, uint32_t seed, bool timestamp)
    {
        pair = std::make_unique<channel_sim::Pair>(
            ab, ba, seed, [] { return Common::getCurTicks(); }, [this](int ms) { ticks.advance(ms); });
        pair->a.ch.timestamp = pair->b.ch.timestamp = timestamp;
    }
    bool connect(int maxMs = 10000)
    {
        return pair->runUntil([&] { return pair->a.ch.connected && pair->b.ch.connected; }, maxMs);
    }
};

// Starts a send run at a chosen first number.
void startAt(::Channel::Channel& ch, uint16_t first)
{
    ch.send.info.next_seqno = static_cast<uint16_t>(first - 0x4000);
    ch.send.reset();
}

} // namespace

TEST(ChannelLink, NewChannelsConnectThroughTheirTypeZeroPackets)
{
    LinkFixture f({}, {}, 1, false);
    channel_sim::Pair& p = *f.pair;
    uint16_t first = p.a.ch.send.info.next_seqno;
    ASSERT_TRUE(f.connect());
    EXPECT_EQ(p.a.resetReady, 1);
    EXPECT_EQ(p.b.resetReady, 1);
    EXPECT_EQ(p.b.ch.recv.info.reset_seqno, first);
    EXPECT_TRUE(p.a.ch.send.info.data_acked);
    // The rate controller starts once connected: 4386 kbps of data, 8190 in all.
    p.runUntil([] { return false; }, 20);
    EXPECT_EQ(p.a.ch.send.info.data_kbps, 4386);
    EXPECT_EQ(p.a.ch.send.info.max_kbps, 8190);
}

TEST(ChannelLink, MessagesArriveWholeAndInOrderOverImpairedLinks)
{
    struct Case {
        const char* name;
        LinkParams link;
        bool timestamp;
        int count, maxLen;
        int wrapAt; // first sequence number, -1 random
        int mtu = 0; // "Common.MTU" of both ends, 0 the default
    };
    auto lp = [](int kbps, int delay, int jitter, double loss, double burst, double dup) {
        LinkParams p;
        p.kbps = kbps;
        p.delayMs = delay;
        p.jitterMs = jitter;
        p.loss = loss;
        p.burstLoss = burst;
        p.dup = dup;
        return p;
    };
    const Case cases[] = {
        {"clean", lp(0, 10, 0, 0, 0, 0), false, 300, 4000, -1},
        {"clean timestamp", lp(0, 10, 0, 0, 0, 0), true, 300, 4000, -1},
        {"capacity 2 Mbit/s", lp(2000, 20, 0, 0, 0, 0), false, 300, 3000, -1},
        {"5% loss", lp(4000, 20, 0, 0.05, 0, 0), false, 300, 3000, -1},
        {"30% loss", lp(4000, 20, 0, 0.30, 0, 0), false, 120, 2000, -1},
        {"bursts", lp(4000, 20, 0, 0.01, 0.02, 0), false, 200, 3000, -1},
        {"reorder and duplicate", lp(4000, 20, 15, 0.02, 0, 0.05), false, 200, 3000, -1},
        {"reorder timestamp", lp(4000, 20, 15, 0.05, 0, 0.02), true, 200, 3000, -1},
        {"sequence wrap", lp(4000, 10, 5, 0.05, 0, 0), false, 400, 1500, 0xFF80},
        {"small messages", lp(2000, 15, 5, 0.05, 0, 0), false, 2000, 40, 0xFFF0},
        // Parity is always on: units stay within a parity member however large the datagrams.
        {"large MTU", lp(8000, 10, 5, 0.05, 0, 0), false, 100, 60000, -1, 65536},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f(c.link, c.link, seed++, c.timestamp);
        channel_sim::Pair& p = *f.pair;
        if (c.wrapAt >= 0)
            startAt(p.a.ch, static_cast<uint16_t>(c.wrapAt));
        if (c.mtu) {
            channel_set_mtu(&p.a.ch, c.mtu);
            channel_set_mtu(&p.b.ch, c.mtu);
        }
        std::vector<std::string> ab = channel_sim::randomMessages(c.count, c.maxLen, seed);
        std::vector<std::string> ba = channel_sim::randomMessages(c.count / 2, c.maxLen, seed + 100);
        p.a.out.assign(ab.begin(), ab.end());
        p.b.out.assign(ba.begin(), ba.end());
        ASSERT_TRUE(p.runUntil([&] { return p.b.in.size() >= ab.size() && p.a.in.size() >= ba.size(); }, 120000))
            << p.b.in.size() << "/" << ab.size() << " " << p.a.in.size() << "/" << ba.size();
        EXPECT_TRUE(p.b.in == ab);
        EXPECT_TRUE(p.a.in == ba);
        EXPECT_EQ(p.a.resetReady, 1);
        EXPECT_EQ(p.b.resetReady, 1);
        if (c.wrapAt >= 0) {
            EXPECT_LT(p.a.ch.send.info.next_seqno, 0x8000);
        }
        if (c.mtu)
            EXPECT_EQ(p.a.ch.enc.max_len, FRAG_PARITY_MAX_LEN);
        else
            EXPECT_LE(p.a.ch.enc.max_len, 1208);
    }
}

TEST(ChannelLink, BaseRateFillsAnIdleTimestampChannel)
{
    LinkParams lp;
    lp.kbps = 4000;
    lp.delayMs = 20;
    LinkFixture f(lp, lp, 77, true);
    channel_sim::Pair& p = *f.pair;
    channel_set_kbps(&p.a.ch, 0, 500, 0);
    ASSERT_TRUE(f.connect());
    p.runUntil([] { return false; }, 3000);
    // Nothing to send, yet the link carries at least the floor rate (fillers and copies).
    EXPECT_GE(channel_get_cur_send_kbps(&p.a.ch), 450);
    EXPECT_GE(channel_get_cur_base_kbps(&p.a.ch), 500);
    EXPECT_LT(channel_get_cur_send_kbps(&p.b.ch), 100); // the other side has no floor
    std::vector<std::string> msgs = channel_sim::randomMessages(50, 2000, 78);
    p.a.out.assign(msgs.begin(), msgs.end());
    ASSERT_TRUE(p.runUntil([&] { return p.b.in.size() >= msgs.size(); }, 10000));
    EXPECT_TRUE(p.b.in == msgs);
}
