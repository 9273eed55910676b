// wexo:sanitize
// Packet streams: two streams over the simulated link on a fake clock (byte-exact delivery at
// the right offsets, restarts from either side, timestamp mode, scrambling checked against a
// Python model of the keystream, the disconnect test), then two streams made by the driver over
// real UDP sockets on loopback.
#include "Common/NetI/NetStreamI.h"
#include "tests/support/channel_link_sim.h"
#include "tests/Channel/channel_test_util.h"
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

using namespace Common;
using channel_sim::LinkParams;

namespace {

// Collects what a stream delivers, assembled by offset: overlaps must repeat the same bytes and
// nothing may leave a hole.
class SimReceiver : public StreamReceiver {
public:
    void onIputData(long long, Stream&) override {}
    void onOputData(long long offset, Stream& data) override
    {
        // This runs before mu is taken, so a callback may look at the collected data or close the
        // stream without locking mu twice.
        if (onData)
            onData();
        std::lock_guard<std::mutex> g(mu);
        chunks.emplace_back(offset, data.size());
        // -1 means that nothing has arrived yet. The first chunk fixes the origin from which later
        // offsets are measured.
        if (start < 0)
            start = offset;
        long long pos = offset - start;
        std::string s = channel_test::bytes(data);
        // A chunk that starts before the origin or past the end is counted and left out, so got
        // stays one contiguous run. It is still listed in chunks.
        if (pos < 0 || pos > static_cast<long long>(got.size())) {
            holes++;
            return;
        }
        // With start 5000 and 100 bytes held, a chunk of 50 at offset 5080 has pos 80: the first
        // 20 bytes must equal those already held, and the other 30 are appended. A full repeat
        // appends nothing.
        size_t overlap = std::min(s.size(), got.size() - static_cast<size_t>(pos));
        if (got.compare(static_cast<size_t>(pos), overlap, s, 0, overlap) != 0)
            mismatches++;
        got += s.substr(overlap);
    }
    void onSendPkt(Stream& p) override
    {
        // An empty packet is the stream's notice that it closed by itself. It is no datagram and
        // must not go to the link or the socket.
        if (p.empty()) {
            closeNotices++;
            return;
        }
        {
            // The lock covers the log only, so the packet is passed on without mu held.
            std::lock_guard<std::mutex> g(mu);
            sent.push_back(channel_test::bytes(p));
        }
        if (link)
            link->send(Common::getCurTicks(), p);
        if (udp)
            udp->send(p);
    }
    // The values keep their order: the tests expect 0 first, when the stream becomes ready, and in
    // timestamp mode a wanted rate after it.
    void onStreamReset(int kbps) override { resets.push_back(kbps); }
    void onSendWantKbps(int kbps) override { wants.push_back(kbps); }

    // Guards the delivered data and the packet log. In the loopback tests the test thread has to
    // hold it while it reads got or start, because the driver's threads deliver there.
    std::mutex mu;
    std::function<void()> onData; // called first, with the stream's lock released
    channel_sim::Link* link = nullptr;
    Handle<NetSender> udp;
    std::string got;
    long long start = -1;
    std::vector<std::pair<long long, int>> chunks;
    std::vector<std::string> sent;
    int holes = 0, mismatches = 0, closeNotices = 0;
    std::vector<int> resets, wants;
};

// Joins two streams by two one-way links and runs them on the calling thread, one simulated
// millisecond per step(). The member order matters: the fake clock is in place before links and
// streams are built, and it goes away after them.
struct StreamPair {
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    channel_sim::Link ab, ba;
    Handle<SimReceiver> ra = new SimReceiver, rb = new SimReceiver;
    Handle<NetStreamI> a, b;
    uint32_t lastA = 0, lastB = 0;

    // The two directions get neighbouring seeds, so they do not draw the same random sequence, yet
    // a run with the same seed repeats exactly.
    StreamPair(const LinkParams& p, uint32_t seed, bool timestamp, long long offA, long long offB, bool security)
        : ab(p, seed), ba(p, seed + 1)
    {
        // The receivers know their links before the streams exist, so no packet can be sent
        // without one.
        ra->link = &ab;
        rb->link = &ba;
        a = new NetStreamI(nullptr, ra.get(), timestamp, offA, security);
        b = new NetStreamI(nullptr, rb.get(), timestamp, offB, security);
    }
    ~StreamPair()
    {
        // The streams are closed while the links and receivers they call are still alive.
        a->close();
        b->close();
    }
    void tick(NetStreamI* s, uint32_t& last, uint32_t now)
    {
        // A stream with work pending is scheduled every 5 ms, an idle one every 200 ms. The
        // unsigned difference stays right when the tick counter wraps: last 0xFFFFFFFE and now 3
        // give 5.
        bool busy = s->channel.need_schd || !s->sendCompleted();
        if (now - last >= (busy ? 5u : 200u)) {
            last = now;
            s->schd();
        }
    }
    void step()
    {
        ticks.advance(1);
        uint32_t now = Common::getCurTicks();
        // Packets that are due come first, so the scheduling below already sees the data and
        // acknowledgements of this millisecond.
        ab.deliver(now, [&](const Stream& d) { b->recvPkt(d); });
        ba.deliver(now, [&](const Stream& d) { a->recvPkt(d); });
        tick(a.get(), lastA, now);
        tick(b.get(), lastB, now);
    }
    bool runUntil(const std::function<bool()>& done, int maxMs)
    {
        // maxMs is simulated time, not waiting time. The predicate is asked before each step and
        // once more for the result, so a predicate that feeds data must stand one extra call after
        // it has returned true.
        for (int i = 0; i < maxMs && !done(); ++i)
            step();
        return done();
    }
};

std::string randomBytes(size_t n, uint32_t seed)
{
    // The output of mt19937 for a given seed is fixed by the C++ standard, so the test data is the
    // same in each run.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Feeds src to the stream in random pieces of up to maxPiece bytes; returns bytes handed over.
size_t feed(NetStreamI* s, const std::string& src, size_t from, size_t maxPiece, std::mt19937& rng)
{
    // The piece is 1 to maxPiece bytes, cut to what is left, and 0 once all is handed over. from
    // must not exceed src.size(), or the subtraction would wrap to a huge length.
    size_t n = std::min(src.size() - from, 1 + rng() % maxPiece);
    if (n == 0)
        return 0;
    EXPECT_TRUE(s->sendData(reinterpret_cast<const unsigned char*>(src.data() + from), static_cast<int>(n)));
    return n;
}

LinkParams lossy(double loss, int jitter)
{
    LinkParams p;
    // 4000 kbps is 500 bytes per millisecond, and 20 ms each way makes a round trip of at least 40
    // ms. The loss is a fraction, so 0.05 drops 5 % of the packets.
    p.kbps = 4000;
    p.delayMs = 20;
    p.jitterMs = jitter;
    p.loss = loss;
    return p;
}

} // namespace

TEST(NetStream, OffsetModeCarriesBothDirectionsFromTheirStartOffsets)
{
    // The start offsets differ, so a side that used its own offset for the other's data would be
    // caught.
    StreamPair sp(lossy(0.05, 10), 3, false, 5000, 7, false);
    std::string fromA = randomBytes(300000, 1), fromB = randomBytes(80000, 2);
    std::mt19937 rng(9);
    size_t sa = 0, sb = 0;
    ASSERT_TRUE(sp.runUntil(
        [&] {
            // Feeding from the predicate hands over one piece per simulated millisecond, so new
            // data is queued while earlier data is being sent, lost and resent.
            if (sa < fromA.size())
                sa += feed(sp.a.get(), fromA, sa, 20000, rng);
            if (sb < fromB.size())
                sb += feed(sp.b.get(), fromB, sb, 5000, rng);
            // Full delivery is not enough here: the last acknowledgements are still on their way
            // back then, and the send offset checked below needs them.
            return sp.rb->got.size() >= fromA.size() && sp.ra->got.size() >= fromB.size() && sp.a->sendCompleted() &&
                   sp.b->sendCompleted();
        },
        60000));
    EXPECT_EQ(sp.rb->start, 5000);
    EXPECT_EQ(sp.ra->start, 7);
    EXPECT_TRUE(sp.rb->got == fromA);
    EXPECT_TRUE(sp.ra->got == fromB);
    EXPECT_EQ(sp.rb->holes + sp.ra->holes + sp.rb->mismatches + sp.ra->mismatches, 0);
    // Both ends count from the sender's start offset: 5000 + 300000 = 305000.
    EXPECT_EQ(sp.a->getSendOffset(), 5000 + static_cast<long long>(fromA.size()));
    EXPECT_EQ(sp.b->getRecvOffset(), 5000 + static_cast<long long>(fromA.size()));
    EXPECT_EQ(sp.ra->resets, std::vector<int>{0}); // ready once, nothing dropped
}

TEST(NetStream, OffsetModeRestartsResendExactlyTheUnacknowledgedBytes)
{
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "sender restarts" : "receiver restarts");
        StreamPair sp(lossy(0.02, 5), 21 + side, false, 0, 0, false);
        std::string fromA = randomBytes(400000, 5 + side);
        std::mt19937 rng(4);
        size_t sa = 0;
        int restarts = 0;
        // A new base_seqno marks a new run of the sender. Remembering the last one lets the
        // predicate notice a restart whichever side asked for it.
        uint16_t run = sp.a->channel.send.info.base_seqno;
        std::vector<std::pair<long long, size_t>> resumes; // offset, chunks seen by then
        ASSERT_TRUE(sp.runUntil(
            [&] {
                // Holding back above 60000 queued bytes spreads the feeding over the transfer, so
                // the restarts meet a stream that is still being filled.
                if (sa < fromA.size() && sp.a->send_queue.totalSize() < 60000)
                    sa += feed(sp.a.get(), fromA, sa, 30000, rng);
                // Restart three times while data is in flight.
                if (restarts < 3 && sp.rb->got.size() > (restarts + 1) * 90000u) {
                    (side == 0 ? sp.a : sp.b)->setSendReset();
                    // The restarts come when the receiver passes 90000, 180000 and 270000 of the
                    // 400000 bytes, so each one still has data after it.
                    restarts++;
                }
                // When the receiver asks, the sender learns of it only after the link delay, so
                // the change is watched for here and not assumed at the moment of the request.
                if (sp.a->channel.send.info.base_seqno != run) {
                    // The sender's run restarted: what it resends starts at its first unacknowledged byte.
                    run = sp.a->channel.send.info.base_seqno;
                    // The number of chunks seen so far is kept with the offset, so the search
                    // below cannot be satisfied by a chunk that arrived before the restart.
                    resumes.emplace_back(sp.a->getSendOffset(), sp.rb->chunks.size());
                }
                return sp.rb->got.size() >= fromA.size() && sp.a->sendCompleted();
            },
            90000));
        ASSERT_GE(resumes.size(), 3u); // reordering of a new run's first packets may add restarts
        for (const auto& r : resumes) {
            bool found = false;
            // The resumed offset must be the exact start of a later chunk. A run that resumed too
            // early or too late would leave it unmatched.
            for (size_t i = r.second; i < sp.rb->chunks.size() && !found; ++i)
                found = sp.rb->chunks[i].first == r.first;
            EXPECT_TRUE(found) << "no data resent from offset " << r.first;
        }
        EXPECT_EQ(restarts, 3);
        EXPECT_TRUE(sp.rb->got == fromA);
        EXPECT_EQ(sp.rb->holes + sp.rb->mismatches, 0);
        // Restarts drop nothing: the user hears only of restarts before anything was exchanged.
        EXPECT_EQ(sp.ra->resets.front(), 0);
        sp.watch.take();
    }
}

TEST(NetStream, TimestampModeWaitsForTheWantedRate)
{
    StreamPair sp(lossy(0.02, 5), 8, true, -1, -1, false);
    // Until the stream has reported a wanted rate, timestamp mode refuses data instead of queueing
    // it.
    EXPECT_FALSE(sp.a->sendData(Stream("x", 1)));
    // The second reset carries the rate. The integer arithmetic in the expected value gives 324045
    // / 100 = 3240.
    ASSERT_TRUE(sp.runUntil([&] { return sp.ra->resets.size() >= 2; }, 5000));
    // Ready (0), then the first wanted rate: 95 % of the data rate of a new channel, 3411 kbps.
    EXPECT_EQ(sp.ra->resets, (std::vector<int>{0, 3411 * 95 / 100}));
    EXPECT_EQ(sp.a->getParam("Send.MaxKbps"), "8189");
    std::string data = randomBytes(60000, 3);
    std::mt19937 rng(1);
    size_t sa = 0;
    ASSERT_TRUE(sp.runUntil(
        [&] {
            if (sa < data.size())
                sa += feed(sp.a.get(), data, sa, 3000, rng);
            return sp.rb->got.size() >= data.size();
        },
        20000));
    EXPECT_TRUE(sp.rb->got == data);
    // With -1 as start offset on both sides, the delivered offsets count from 0.
    EXPECT_EQ(sp.rb->start, 0);
}

TEST(NetStream, TimestampModeDropsAQueueOlderThanASecond)
{
    StreamPair sp(lossy(0, 0), 9, true, -1, -1, false);
    ASSERT_TRUE(sp.runUntil([&] { return sp.ra->resets.size() >= 2; }, 5000));
    int want = sp.ra->resets.back();
    // Far more than the rate carries in a second.
    std::string chunk(100000, 'm');
    // This is 5000000 bytes, or 40000 kbit. The 4000 kbps link would need 10 seconds for it, so
    // most of the queue is sure to grow older than a second.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(sp.a->sendData(Stream(chunk.data(), static_cast<int>(chunk.size()))));
    // The result is left to the next line, which shows the real number of resets if the third has
    // not come. 1500 ms leaves some room beyond the one second limit.
    sp.runUntil([&] { return sp.ra->resets.size() >= 3; }, 1500);
    ASSERT_EQ(sp.ra->resets.size(), 3u);
    // If the wanted rate changed meanwhile, the reset reports the latest value given to
    // onSendWantKbps, otherwise the one from the start.
    EXPECT_EQ(sp.ra->resets[2], sp.ra->wants.empty() ? want : sp.ra->wants.back()); // the rate now wanted
    EXPECT_EQ(sp.a->send_queue.count(), 0);
    // Together with the empty queue this proves a drop: the queue did not empty by delivering
    // everything.
    EXPECT_LT(sp.rb->got.size(), 50 * chunk.size());
}

// "SendTicksAt": each message carries the ticks at which the channel took it, not those at which
// it was queued; the rest of its bytes, the caller's copy and a message too short for the offset
// stay as they were; a value that is no offset switches the stamp off.
TEST(NetStream, SendTicksAtStampsEachMessageAsItLeaves)
{
    StreamPair sp(lossy(0, 0), 12, true, -1, -1, false);
    ASSERT_TRUE(sp.runUntil([&] { return sp.ra->resets.size() >= 2; }, 5000));
    // The stamp is four bytes long, so offset 3 covers bytes 3 to 6, and a message needs at least
    // 7 bytes to hold it.
    sp.a->setParam("SendTicksAt", "3");
    ASSERT_TRUE(sp.a->setFragTimeout(0));
    // Half a second of the rate at once: the pacing spreads the messages over that time.
    const int kMsgs = 200, kLen = 1000;
    const std::string data = randomBytes(size_t(kMsgs) * kLen, 6);
    const uint32_t queued = Common::getCurTicks();
    for (int i = 0; i < kMsgs; ++i) {
        Stream m(reinterpret_cast<const unsigned char*>(data.data()) + i * kLen, kLen);
        ASSERT_TRUE(sp.a->sendData(m));
        ASSERT_TRUE(channel_test::bytes(m) == data.substr(size_t(i) * kLen, kLen));
    }
    ASSERT_TRUE(sp.a->sendData(Stream("tiny", 4)));
    const size_t total = data.size() + 4;
    ASSERT_TRUE(sp.runUntil([&] { return sp.rb->got.size() >= total; }, 20000));
    ASSERT_EQ(sp.rb->got.size(), total);
    uint32_t first = 0, last = 0;
    // Delivery is in order and the messages are equally long, so message i starts at byte i * 1000
    // of what was received.
    for (int i = 0; i < kMsgs; ++i) {
        SCOPED_TRACE(i);
        std::string want = data.substr(size_t(i) * kLen, kLen), got = sp.rb->got.substr(size_t(i) * kLen, kLen);
        uint32_t at = 0;
        // The stamp is stored low byte first, so the loop goes from byte 6 down to byte 3. The
        // bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
        for (int k = 3; k >= 0; --k)
            at = at << 8 | static_cast<unsigned char>(got[3 + size_t(k)]);
        // Taking the difference as signed keeps the comparison right when the tick counter wraps
        // between queueing and sending.
        EXPECT_GE(static_cast<int32_t>(at - queued), 0);
        EXPECT_GE(static_cast<int32_t>(at - last), 0) << "stamps go back";
        EXPECT_TRUE(got.substr(0, 3) == want.substr(0, 3) && got.substr(7) == want.substr(7));
        if (i == 0)
            first = at;
        last = at;
    }
    // 200000 bytes are 1600 kbit, about 490 ms at 3240 kbps. Stamps taken while queueing would all
    // be equal, because the fake clock stands still in that loop.
    EXPECT_GE(last - first, 200u) << "the stamps are the queueing time";
    EXPECT_EQ(sp.rb->got.substr(data.size()), "tiny");
    // Each round switches the stamp on again first, so each value has to switch it off by itself.
    // The nine bytes sent are long enough for a stamp at offset 3, so one that stayed on would
    // show.
    for (const char* off : {"-1", "x", ""}) {
        SCOPED_TRACE(off);
        sp.a->setParam("SendTicksAt", "3");
        sp.a->setParam("SendTicksAt", off);
        const size_t before = sp.rb->got.size();
        ASSERT_TRUE(sp.a->sendData(Stream("unstamped", 9)));
        ASSERT_TRUE(sp.runUntil([&] { return sp.rb->got.size() >= before + 9; }, 5000));
        EXPECT_EQ(sp.rb->got.substr(before), "unstamped");
    }
}

TEST(NetStream, LevelOneScramblingMatchesAPythonKeystreamModel)
{
    StreamPair sp(LinkParams{}, 5, false, -1, -1, true);
    ASSERT_TRUE(sp.runUntil([&] { return !sp.ra->resets.empty() && !sp.rb->resets.empty(); }, 5000));
    std::string m1 = "hello, scrambled world: " + randomBytes(100, 7), m2 = randomBytes(300, 8);
    ASSERT_TRUE(sp.a->sendData(Stream(m1.data(), static_cast<int>(m1.size()))));
    ASSERT_TRUE(sp.a->sendData(Stream(m2.data(), static_cast<int>(m2.size()))));
    ASSERT_TRUE(sp.runUntil([&] { return sp.rb->got.size() >= m1.size() + m2.size() && sp.a->sendCompleted(); }, 5000));
    EXPECT_EQ(sp.rb->got, m1 + m2);
    // Both offsets count the user's bytes only, not the seed.
    EXPECT_EQ(sp.rb->holes, 0);
    EXPECT_EQ(sp.b->getRecvOffset(), static_cast<long long>(m1.size() + m2.size()));
    EXPECT_EQ(sp.a->getSendOffset(), static_cast<long long>(m1.size() + m2.size()));

    // The data datagrams as sent: header (8), mask, unit (0xFF and the message).
    std::ostringstream hex;
    for (const std::string& d : sp.ra->sent) {
        // The top three bits of byte 2 are the packet type, of which only 1 is wanted, and the low
        // seven bits of byte 3 are the mask length. With 0x20 and 0x83 the type is 1 and the mask
        // 3 bytes long, so the unit starts at byte 11.
        unsigned char h2 = static_cast<unsigned char>(d[2]);
        int type = h2 >> 5, mskLen = static_cast<unsigned char>(d[3]) & 0x7F;
        if (type != 1)
            continue;
        std::string unit = d.substr(8 + mskLen);
        if (unit.empty() || static_cast<unsigned char>(unit[0]) != 0xFF)
            continue;
        // Each message becomes one line of hex, without the 0xFF. The model runs one keystream
        // over all lines, so the comparison holds only if each message leaves once and in order.
        for (unsigned char c : unit.substr(1))
            hex << std::hex << std::setw(2) << std::setfill('0') << int(c);
        hex << "\n";
    }
    // In the first message byte 0 is clear and bytes 1 to 4 are the seed, high byte first; in
    // later ones only byte 0 is clear. The keystream comes in blocks of 16 bytes and runs on
    // across messages: m1 has 124 bytes and uses 123 of it, so m2 starts at byte 11 of the eighth
    // block.
    const char* model = R"PY(
import sys
K1, K2 = 0x9E3779B9, 0x85EBCA6B
M = 0xFFFFFFFF
class Ks:
    def __init__(s, seed): s.m = s.h = seed; s.c = 0; s.b = b""
    def block(s):
        out = []
        s.h = (s.h + K1) & M; out.append(s.h)
        s.h = (s.h * s.m) & M; s.m = (s.m + K2) & M; out.append(s.h)
        s.h ^= (s.h << 16) & M; out.append(s.h)
        s.h ^= (s.m + s.c // 16) & M; out.append(s.h)
        s.b = b"".join(v.to_bytes(4, "big") for v in out)
    def next(s):
        i = s.c % 16
        if i == 0: s.block()
        s.c += 1
        return s.b[i]
msgs = [bytes.fromhex(l) for l in sys.stdin.read().split()]
first = msgs[0]
ks = Ks(int.from_bytes(first[1:5], "big"))
out = [first[:1] + bytes(b ^ ks.next() for b in first[5:])]
for m in msgs[1:]:
    out.append(m[:1] + bytes(b ^ ks.next() for b in m[1:]))
print(b"".join(out).hex())
)PY";
    auto r = wexo::test::runPython(model, {}, hex.str());
    ASSERT_EQ(r.exitCode, 0);
    std::ostringstream want;
    for (unsigned char c : m1 + m2)
        want << std::hex << std::setw(2) << std::setfill('0') << int(c);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), want.str());
    // The wire does not carry the text in clear.
    for (const std::string& d : sp.ra->sent)
        EXPECT_EQ(d.find("scrambled world"), std::string::npos);
}

TEST(NetStream, KxSeedsScrambleAllButTheClearType)
{
    StreamPair sp(LinkParams{}, 6, false, 0, 0, true);
    // With this set on both sides the scrambling waits for seeds given by the user, so they are
    // set below before any data is sent.
    sp.a->setParam("NeedKx", "1");
    sp.b->setParam("NeedKx", "1");
    ASSERT_TRUE(sp.runUntil([&] { return !sp.ra->resets.empty() && !sp.rb->resets.empty(); }, 5000));
    // The two seeds are swapped between the sides, so what one uses for sending the other uses for
    // receiving. Messages whose first byte is 0x7E go out unscrambled.
    EXPECT_TRUE(sp.a->setSecurityParam(11, 22, 0x7E));
    EXPECT_TRUE(sp.b->setSecurityParam(22, 11, 0x7E));
    EXPECT_FALSE(sp.a->setSecurityParam(1, 2, 3)); // once only
    // The literal is split because a hex escape takes in all hex digits that follow, and the c of
    // "clear" is one. The searches below leave out the first byte of each message, which tells its
    // type.
    std::string clear = "\x7E" "clear text message", secret = "Xsecret text message";
    sp.a->sendData(Stream(clear.data(), static_cast<int>(clear.size())));
    sp.a->sendData(Stream(secret.data(), static_cast<int>(secret.size())));
    ASSERT_TRUE(sp.runUntil([&] { return sp.rb->got.size() >= clear.size() + secret.size(); }, 5000));
    EXPECT_EQ(sp.rb->got, clear + secret);
    bool clearSeen = false, secretSeen = false;
    for (const std::string& d : sp.ra->sent) {
        clearSeen |= d.find("clear text message") != std::string::npos;
        secretSeen |= d.find("secret text message") != std::string::npos;
    }
    EXPECT_TRUE(clearSeen);
    EXPECT_FALSE(secretSeen);
}

TEST(NetStream, DisconnectClosesWithAnEmptyPacket)
{
    LinkParams dead;
    dead.loss = 1.0;
    StreamPair sp(dead, 7, false, 0, 0, false);
    EXPECT_FALSE(sp.a->isDisconnect(30000, 60000));
    // The predicate never holds, so the whole time passes. The extra 200 ms cover the idle
    // interval of tick(), since the stream can notice the silence only when it is scheduled.
    sp.runUntil([] { return false; }, 30001 + 200);
    EXPECT_EQ(sp.ra->closeNotices, 1);
    EXPECT_TRUE(sp.a->isDisconnect(30000, 60000));
    // A stream that closed by itself takes neither data nor packets, and its parameters read as
    // empty.
    EXPECT_FALSE(sp.a->sendData(Stream("x", 1)));
    EXPECT_FALSE(sp.a->recvPkt(Stream("xxxxxxxxxx", 10)));
    EXPECT_EQ(sp.a->getParam("Send.MaxKbps"), "");
}

TEST(NetStream, ParamsAndTheQueueLimit)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    Handle<SimReceiver> r = new SimReceiver;
    Handle<NetStreamI> s = new NetStreamI(nullptr, r.get(), false, 0, false);
    s->channel.send.info.loss_avg4 = 25;
    EXPECT_EQ(s->getParam("Send.Lossrate"), "3");
    EXPECT_EQ(s->getParam("Nothing"), "");
    EXPECT_EQ(s->getParam("Set.MaxKbps"), "1048576");
    s->setKbps(0, 0, 1000);
    EXPECT_EQ(s->getParam("Set.MaxKbps"), "1000");
    s->setParam("Debug", "1");
    EXPECT_EQ(s->channel.debug, 1);
    EXPECT_FALSE(s->setSecurityParam(1, 2, 3)); // no security

    // Not connected, so nothing leaves the queue: 64 MiB is accepted, one more too, then no more.
    std::string piece(524288, 'q');
    Stream chunk(piece.data(), static_cast<int>(piece.size()));
    // 128 * 524288 = 67108864 bytes, exactly 64 MiB. The limit looks at what is already queued, so
    // one more message passes at exactly 64 MiB and the next is refused at 64 MiB + 1.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(s->sendData(chunk));
    EXPECT_TRUE(s->sendData(Stream("x", 1)));
    EXPECT_FALSE(s->sendData(Stream("y", 1)));
    // An empty message is accepted even when the queue is full.
    EXPECT_TRUE(s->sendData(Stream()));
    EXPECT_FALSE(s->sendCompleted());
    s->close();
    EXPECT_FALSE(s->sendData(Stream("z", 1)));
}

TEST(NetStream, CloseOrResetFromInsideACallbackWaitsForTheChannelCall)
{
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode == 0 ? "reset" : "close");
        StreamPair sp(lossy(0.02, 3), 30 + mode, false, 0, 0, false);
        int calls = 0;
        // The third delivery acts on the stream from inside its own recvPkt(), so the channel must
        // not be torn down or restarted before that call has returned.
        sp.rb->onData = [&] {
            if (++calls == 3) {
                if (mode == 0)
                    EXPECT_TRUE(sp.b->setSendReset());
                else
                    sp.b->close();
            }
        };
        std::string data = randomBytes(200000, 40 + mode);
        std::mt19937 rng(2);
        size_t sa = 0;
        sp.runUntil(
            [&] {
                if (sa < data.size())
                    sa += feed(sp.a.get(), data, sa, 10000, rng);
                // A closed receiver never gets the rest of the data, so that mode ends at the
                // third delivery.
                return mode == 0 ? sp.rb->got.size() >= data.size() && sp.a->sendCompleted() : calls >= 3;
            },
            60000);
        if (mode == 0) {
            EXPECT_TRUE(sp.rb->got == data); // offset mode: the restart loses nothing
            EXPECT_EQ(sp.rb->holes + sp.rb->mismatches, 0);
        } else {
            // The sender's packets still on the link arrive during these 200 ms. The closed stream
            // must not deliver them, so calls stays at 3.
            sp.runUntil([] { return false; }, 200);
            EXPECT_TRUE(sp.b->channel.closed);
            EXPECT_FALSE(sp.b->recvPkt(Stream("0123456789", 10)));
            EXPECT_EQ(sp.rb->closeNotices, 0); // a close by the user is silent
            EXPECT_EQ(calls, 3);
        }
    }
}

TEST(NetStream, AFirstMessageTooShortForTheOffsetClosesTheStream)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    LinkParams lp;
    channel_sim::Link toStream(lp, 1), toChannel(lp, 2);
    // The other side is a bare channel without a stream on top, so its first message can be these
    // three raw bytes in place of a proper start offset.
    channel_sim::End peer;
    peer.link = &toStream;
    peer.now = [] { return Common::getCurTicks(); };
    Handle<SimReceiver> r = new SimReceiver;
    r->link = &toChannel;
    Handle<NetStreamI> s = new NetStreamI(nullptr, r.get(), false, 0, false);
    peer.out.push_back("abc");
    for (int i = 0; i < 2000 && r->closeNotices == 0; ++i) {
        ticks.advance(1);
        uint32_t now = Common::getCurTicks();
        toStream.deliver(now, [&](const Stream& d) { s->recvPkt(d); });
        toChannel.deliver(now, [&](const Stream& d) { Channel::channel_recv_pkt(&peer.ch, d); });
        // Both ends are scheduled every 5 ms, after the packets of that millisecond have been
        // delivered.
        if (i % 5 == 0) {
            Channel::channel_schd(&peer.ch);
            s->schd();
        }
    }
    EXPECT_EQ(r->closeNotices, 1);
    // At most 2000 ms have passed, far below both limits, so the answer comes from the stream
    // being closed and not from silence.
    EXPECT_TRUE(s->isDisconnect(30000, 60000));
    EXPECT_TRUE(r->got.empty());
}

// --- real UDP through the driver --------------------------------------------------------------------

namespace {

// Hands the datagrams of one UDP socket to a stream.
class UdpToStream : public NetReceiver {
public:
    void recv(const unsigned char* data, int len) override
    {
        // The handle is copied under the lock and used outside it. The copy keeps the stream alive
        // if the test clears the field meanwhile, and the stream's callbacks run without mu held.
        // Datagrams that come before a stream is set are dropped.
        Handle<NetStream> s;
        {
            std::lock_guard<std::mutex> g(mu);
            s = stream;
        }
        if (s)
            s->recvPkt(data, len);
    }
    std::mutex mu;
    Handle<NetStream> stream;
};

} // namespace

TEST(NetStream, RefilingMovesAStreamBetweenTheDriverLists)
{
    Handle<NetDriverI> driver = NetDriver::create(1000, 1).dynamicCast<NetDriverI>();
    ASSERT_TRUE(driver);
    Handle<SimReceiver> r = new SimReceiver;
    Handle<NetStream> h = driver->stream(r.get(), false, 0, false);
    // The plain pointer is borrowed from h, which has to live until the last list check.
    NetStreamI* s = dynamic_cast<NetStreamI*>(h.get());
    ASSERT_TRUE(s);
    {
        // Under the driver's stream lock its tick cannot take the stream meanwhile.
        RecLock g(driver->_streamMutex);
        driver->fileStream(s, true);
        EXPECT_TRUE(driver->_streams2.contains(s));
        driver->fileStream(s, false);
        EXPECT_TRUE(driver->_streams1.contains(s));
        EXPECT_FALSE(driver->_streams2.contains(s)); // in one list only
    }
    h->close();
    {
        RecLock g(driver->_streamMutex);
        // Closing takes the stream out of whichever list it was in.
        EXPECT_FALSE(driver->_streams1.contains(s) || driver->_streams2.contains(s));
    }
    driver->shutdown();
}

// Two driver-made streams carry 1 MB one way and a reply the other over real
// UDP on 127.0.0.1; `sendLoss` (per mille) goes to the driver's UDP emulator.
static void loopbackStreams(const char* sendLoss)
{
    channel_test::AssertWatch watch;
    Handle<NetDriverI> driver = NetDriver::create(1000, 1).dynamicCast<NetDriverI>();
    ASSERT_TRUE(driver);
    driver->setConfig("NetEmulator.Udp.SendLoss", sendLoss);
    // Both ports are chosen in advance, because each socket needs the other's number when it is
    // opened.
    int pa = wexo::test::freeLoopbackPort(true), pb = wexo::test::freeLoopbackPort(true);
    Handle<UdpToStream> ua = new UdpToStream, ub = new UdpToStream;
    Handle<NetSender> sa = driver->connect("udp", "127.0.0.1", pa, "127.0.0.1", pb, ua.get(), false);
    Handle<NetSender> sb = driver->connect("udp", "127.0.0.1", pb, "127.0.0.1", pa, ub.get(), false);
    ASSERT_TRUE(sa && sb);
    Handle<SimReceiver> ra = new SimReceiver, rb = new SimReceiver;
    // The senders are set before the streams are made, so the first packets already have a socket
    // to go out on.
    ra->udp = sa;
    rb->udp = sb;
    Handle<NetStream> a = driver->stream(ra.get(), false, 100, false);
    Handle<NetStream> b = driver->stream(rb.get(), false, 200, false);
    ASSERT_TRUE(a && b);
    {
        // The sockets are already open and may be delivering, so the field is set under the lock
        // that recv() takes.
        std::lock_guard<std::mutex> g(ua->mu);
        ua->stream = a;
    }
    {
        std::lock_guard<std::mutex> g(ub->mu);
        ub->stream = b;
    }
    a->setFragMtu(1400);
    a->setKbps(40000, 0, 0);
    std::string data = randomBytes(1000000, 12);
    // The data goes in as ten pieces of 100000 bytes. Its size has to stay a multiple of that, or
    // the last piece would read past the end.
    for (size_t off = 0; off < data.size(); off += 100000)
        ASSERT_TRUE(a->sendData(reinterpret_cast<const unsigned char*>(data.data() + off), 100000));
    ASSERT_TRUE(b->sendData(Stream("pong", 4)));
    ASSERT_TRUE(wexo::test::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(rb->mu);
            return rb->got.size() >= data.size();
        },
        20000));
    // Delivery is complete before the last acknowledgement is back, and the send offset of 1000100
    // checked below depends on it.
    ASSERT_TRUE(wexo::test::waitFor([&] { return a->sendCompleted(); }, 5000));
    // The reply crosses on its own: when it was lost it comes with its
    // resend, which may well be after the megabyte.
    ASSERT_TRUE(wexo::test::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(ra->mu);
            return ra->got.size() >= 4;
        },
        5000));
    {
        std::lock_guard<std::mutex> g(rb->mu);
        EXPECT_TRUE(rb->got == data);
        EXPECT_EQ(rb->start, 100);
    }
    {
        std::lock_guard<std::mutex> g(ra->mu);
        EXPECT_EQ(ra->got, "pong");
        EXPECT_EQ(ra->start, 200);
    }
    EXPECT_EQ(a->getSendOffset(), 100 + static_cast<long long>(data.size()));
    // The streams close first, then the receivers let go of them, so datagrams still arriving are
    // ignored. The sockets and the driver go last.
    a->close();
    b->close();
    {
        std::lock_guard<std::mutex> g(ua->mu);
        ua->stream = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(ub->mu);
        ub->stream = nullptr;
    }
    sa->close();
    sb->close();
    driver->shutdown();
}

TEST(NetStream, TwoStreamsOverLoopbackUdpThroughTheDriver)
{
    loopbackStreams("0");
}

TEST(NetStream, TwoStreamsOverLoopbackUdpWithFivePercentLoss)
{
    // 50 per mille is 5 %. Both streams send through the same driver, so data, acknowledgements
    // and the reply can all be lost.
    loopbackStreams("50");
}
