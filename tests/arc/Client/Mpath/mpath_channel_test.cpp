// wexo:sanitize
// A channel's receive side on a fake clock: the window and its duplicate filter, resets, the
// extra delay and loss it measures, and halves joined in either order or pruned.
#include "tests/arc/Client/Mpath/mpath_test_util.h"

#include <gtest/gtest.h>

namespace mpath_channel_test {

namespace {

using namespace mpath_test;
using Mpath::MpathPacket;

class MpathChannel : public ::testing::Test {
protected:
    MpathChannel() { side.selector->openPath(Mpath::PathEndpoint, "udp"); }

    Handle<Mpath::MpathChannelI> ch() { return side.channel(0); }
    // One packet of path 0 sent at `stamp` (sender ticks) arriving now.
    void feed(int kind, unsigned seq, unsigned stamp, const Stream& data)
    {
        side.selector->recvPacket(MpathPacket(kind, 0, static_cast<int>(seq), static_cast<int>(stamp)), data);
    }
    void whole(unsigned seq, const std::string& data = "abc") { feed(0, seq, ticks.now(), payload(7, data)); }
    struct Stats {
        bool ok;
        uint16_t clock, delay, loss;
    };
    Stats stats()
    {
        Stats s{};
        s.ok = ch()->__getStatistics(s.clock, s.delay, s.loss);
        return s;
    }
    size_t delivered() { return side.recorder->takeGot().size(); }

    FakeTicks ticks;
    Side side;
};

TEST_F(MpathChannel, FirstPacketStartsTheWindowAndTheDelayReference)
{
    EXPECT_FALSE(stats().ok) << "nothing received";
    feed(0, 700, ticks.now() - 40, payload(3, "hello"));
    std::vector<Recorder::Got> got = side.recorder->takeGot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, 0);
    EXPECT_EQ(got[0].id, 3);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(ch()->_baseSeq, 700u - 512);
    EXPECT_EQ(ch()->_maxSeq, 700u);
    EXPECT_EQ(ch()->_recvBytes, 6u);
    Stats s = stats();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.delay, 0);
    EXPECT_EQ(s.loss, 0);
    // The sender's clock through the reference: its stamp, plus the time since.
    ticks.advance(30);
    EXPECT_EQ(stats().clock, static_cast<uint16_t>((ticks.now() - 30 - 40) / 4 * 4 + 30));
}

TEST_F(MpathChannel, DuplicatesDeliveredAndCountedOnce)
{
    for (unsigned seq : {10u, 11u, 10u, 12u, 11u, 10u}) whole(seq);
    EXPECT_EQ(delivered(), 3u);
    EXPECT_EQ(ch()->_recvBytes, 3u * 4);
    EXPECT_EQ(stats().loss, 0);
}

TEST_F(MpathChannel, SequencesWrapWithoutReset)
{
    for (unsigned seq = 16370; seq < 16384; ++seq) whole(seq);
    const unsigned base = ch()->_baseSeq;
    for (unsigned seq = 0; seq < 10; ++seq) whole(seq);
    EXPECT_EQ(delivered(), 24u);
    EXPECT_EQ(ch()->_maxSeq, 9u);
    EXPECT_EQ(ch()->_baseSeq, base) << "no reset, and the window did not need to move";
    EXPECT_EQ(ch()->_recvBytes, 24u * 4);
    // 16382 missing: one lost of the 24 + 1 counted.
    Side other;
    other.selector->openPath(Mpath::PathEndpoint, "udp");
    for (unsigned seq = 16370; seq < 16394; ++seq)
        if (seq != 16382) other.selector->recvPacket(MpathPacket(0, 0, static_cast<int>(seq), 0), payload(1, "x"));
    uint16_t clock, delay, loss;
    ASSERT_TRUE(other.channel(0)->__getStatistics(clock, delay, loss));
    EXPECT_EQ(loss, 100 / 24);
}

TEST_F(MpathChannel, FarAheadResetsOnceASecondPacketAgrees)
{
    for (unsigned seq = 100; seq < 110; ++seq)
        if (seq != 105) whole(seq);
    EXPECT_EQ(stats().loss, 10);
    EXPECT_EQ(delivered(), 9u);
    const unsigned base = ch()->_baseSeq;
    const unsigned ahead = (base + 3000) & Mpath::kSeqMask;
    ticks.advance(20);
    whole(ahead, "first");
    EXPECT_EQ(delivered(), 0u) << "held until a second packet shows the sender jumped";
    EXPECT_EQ(ch()->_baseSeq, base);
    whole(ahead + 2, "third");
    std::vector<Recorder::Got> got = side.recorder->takeGot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "first");
    EXPECT_EQ(got[1].data, "third");
    EXPECT_EQ(ch()->_baseSeq, ahead - 512);
    EXPECT_EQ(ch()->_recvBytes, 12u) << "statistics restart from the held packet";
    Stats s = stats();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.loss, 33) << "one of ahead..ahead+2 missing, the loss before the reset forgotten";
}

TEST_F(MpathChannel, LoneStalePacketsFarFromTheWindowLeaveTheLiveStreamAlone)
{
    // Half the sequence space away reads as ahead: a packet 8200 late, a replay, a stray.
    unsigned seq = 4000;
    for (; seq < 4010; ++seq) whole(seq);
    EXPECT_EQ(delivered(), 10u);
    const uint64_t bytes = ch()->_recvBytes;
    for (unsigned stale : {seq - 8200, seq + 3000, seq - 8300}) {
        whole(stale & Mpath::kSeqMask);
        ticks.advance(10);
        whole(seq++);
        EXPECT_EQ(delivered(), 1u) << "the live packet after " << stale;
    }
    EXPECT_EQ(ch()->_recvBytes, bytes + 3 * 4);
    // Two stale packets far apart from each other confirm nothing either.
    whole((seq + 3000) & Mpath::kSeqMask);
    whole((seq + 5000) & Mpath::kSeqMask);
    whole(seq++);
    EXPECT_EQ(delivered(), 1u);
    whole(4003);
    EXPECT_EQ(delivered(), 0u) << "the duplicate filter kept";
}

TEST_F(MpathChannel, BehindTheWindowDroppedUntilThePeerLooksRestarted)
{
    for (unsigned seq = 5000; seq < 5010; ++seq) whole(seq);
    const unsigned base = ch()->_baseSeq;
    const uint64_t bytes = ch()->_recvBytes;
    const unsigned behind = base - 3000;
    whole(behind);
    whole(base - 1);
    EXPECT_EQ(delivered(), 10u);
    EXPECT_EQ(ch()->_baseSeq, base);
    EXPECT_EQ(ch()->_recvBytes, bytes);
    // The duplicate filter survived: the window's packets are still refused.
    whole(5003);
    EXPECT_EQ(delivered(), 0u);
    // Packets in the window keep it; 2 s with none, and one behind starts anew.
    ticks.advance(1500);
    whole(5010);
    ticks.advance(1999);
    whole(behind);
    EXPECT_EQ(delivered(), 1u);
    ticks.advance(1);
    whole(behind);
    EXPECT_EQ(delivered(), 1u);
    EXPECT_EQ(ch()->_baseSeq, behind - 512);
}

TEST_F(MpathChannel, WindowMovesAndForgetsOldSequences)
{
    whole(1000);
    // 1024 ahead of the base: the base moves in steps of 32 so the packet is in the first half.
    whole(1000 - 512 + 1100);
    EXPECT_EQ(ch()->_baseSeq, (1000u - 512 + 96) & Mpath::kSeqMask);
    EXPECT_EQ(ch()->_bitsBase, 3);
    whole(1000);
    EXPECT_EQ(delivered(), 2u) << "still in the window: a duplicate";
}

TEST_F(MpathChannel, LossOfOnePeriod)
{
    for (unsigned seq = 1; seq <= 10; ++seq) {
        if (seq != 5) whole(seq);
        ticks.advance(50);
    }
    Stats s = stats();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.loss, 10);
}

TEST_F(MpathChannel, ExtraDelayAboveTheFastestPackets)
{
    const uint32_t t0 = ticks.now();
    feed(0, 1, t0 - 20, payload(1, "a")); // the reference
    ticks.advance(40);
    feed(0, 2, t0 - 20, payload(1, "b")); // sent with the first, 40 ms later
    Stats s = stats();
    EXPECT_EQ(s.delay, 20) << "(0 + 40) / 2";
    // A faster packet re-bases the reference: its delay is 0.
    feed(0, 3, ticks.now() - 8, payload(1, "c"));
    EXPECT_EQ(ch()->_refTicks, ticks.now());
    // The reference ages 1 ms per 100 ms: after 1 s it runs 10 ms slow, so a packet as slow as
    // the last one re-bases it; one 12 ms slower than that then shows 12.
    ticks.advance(1000);
    const unsigned refStamp = ch()->_refStamp;
    feed(0, 4, ticks.now() - 8, payload(1, "d"));
    EXPECT_EQ(ch()->_refTicks, ticks.now());
    EXPECT_NE(ch()->_refStamp, refStamp);
    feed(0, 5, ticks.now() - 8 - 12, payload(1, "e"));
    EXPECT_EQ(ch()->_sections[ch()->_curSection]._delaySum, 12u);
}

TEST_F(MpathChannel, SilenceInvalidatesTheStatistics)
{
    whole(1);
    const int period = side.selector->_period;
    ticks.advance(1000 + 3 * period);
    EXPECT_TRUE(stats().ok);
    // A silent path gains an expected packet per period beyond the first.
    EXPECT_EQ(stats().loss, 2 * 100 / 3);
    ticks.advance(1);
    EXPECT_FALSE(stats().ok);
    // The report entry of the path is then the invalid one (beyond the 1300 ms period the
    // report sets first, as nothing was sent).
    ticks.advance(1000);
    side.selector->_reportTicks = ticks.now() - 100000;
    side.selector->onSchd();
    std::vector<Recorder::Sent> sent = side.recorder->takeSent();
    ASSERT_EQ(sent.size(), 1u);
    Stream w = stream(sent[0].wire);
    MpathPacket h(w);
    EXPECT_EQ(h._kind, Mpath::KindReport);
    int n = 0;
    const unsigned char* p = w.getData(n, 0);
    Mpath::ReportEntry e[4];
    ASSERT_TRUE(Mpath::decodeReport(p, n, e));
    EXPECT_FALSE(e[0].valid);
    EXPECT_EQ(e[0].loss, 0xFFFF);
    EXPECT_FALSE(side.selector->_recvValid[0]);
}

TEST_F(MpathChannel, HalvesJoinedInEitherOrder)
{
    const std::string a(730, 'a'), b(731, 'b');
    // First half, then second.
    feed(1, 20, ticks.now(), payload(5, a));
    feed(2, 21, ticks.now(), stream(b));
    // Second first: stored until the first comes.
    feed(2, 31, ticks.now(), stream(b));
    EXPECT_EQ(ch()->_frags.size(), 1u);
    feed(1, 30, ticks.now(), payload(6, a));
    std::vector<Recorder::Got> got = side.recorder->takeGot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 5);
    EXPECT_EQ(got[0].data, a + b);
    EXPECT_EQ(got[1].id, 6);
    EXPECT_EQ(got[1].data, a + b);
    EXPECT_TRUE(ch()->_frags.empty());
    EXPECT_EQ(ch()->_linkFrags.size(), 0);
    // Two first halves side by side are no pair: both go.
    feed(1, 41, ticks.now(), payload(5, a));
    feed(1, 40, ticks.now(), payload(5, a));
    EXPECT_TRUE(ch()->_frags.empty());
    feed(2, 42, ticks.now(), stream(b));
    feed(2, 42, ticks.now(), stream(b));
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(ch()->_frags.size(), 1u) << "42 waits for 41, once";
}

TEST_F(MpathChannel, LoneHalfPrunedOnceTheWindowPassesIt)
{
    feed(1, 100, ticks.now(), payload(5, std::string(730, 'a')));
    for (unsigned seq = 101; seq < 1000; seq += 50) whole(seq);
    EXPECT_FALSE(Mpath::seqBefore(100, ch()->_baseSeq));
    EXPECT_EQ(ch()->_frags.size(), 1u);
    whole(1200);
    EXPECT_TRUE(Mpath::seqBefore(100, ch()->_baseSeq));
    EXPECT_TRUE(ch()->_frags.empty());
    EXPECT_EQ(ch()->_linkFrags.size(), 0);
}

} // namespace

} // namespace mpath_channel_test
