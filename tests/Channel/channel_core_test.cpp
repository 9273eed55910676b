// wexo:sanitize
// One channel against hand-made peer datagrams: the first packet of a run, reset requests, the
// receive window, acknowledgement masks, the self-close, and the measurements of the send side.
#include "tests/support/channel_link_sim.h"
#include "tests/Channel/channel_test_util.h"

#include <climits>
#include <deque>

namespace channel_core_test {

using namespace Channel;
using channel_test::bytes;
using channel_test::stream;

namespace {

struct Sent {
    MsgHead h;
    std::string mask, payload;
};

Sent parse(const std::string& d, bool ts = false)
{
    Common::Stream s = stream(d);
    Packet* p = channel_parse_pkt(s, ts, 0);
    EXPECT_TRUE(p);
    Sent r{};
    if (!p)
        return r;
    r.h = p->info.head;
    std::string all = bytes(p->data);
    r.mask = all.substr(0, r.h.msk_len);
    r.payload = all.substr(r.h.msk_len);
    delete p;
    return r;
}

struct Solo {
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    ::Channel::Channel ch;
    std::vector<std::string> out;
    std::vector<std::string> msgs;
    std::deque<std::string> src;
    int ready = 0;

    Solo()
    {
        ch.user = this;
        ch.send_pkt = [](::Channel::Channel* c, Common::Stream& d) { static_cast<Solo*>(c->user)->out.push_back(bytes(d)); };
        ch.recv_msg = [](::Channel::Channel* c, Common::Stream& m) { static_cast<Solo*>(c->user)->msgs.push_back(bytes(m)); };
        ch.reset_ready = [](::Channel::Channel* c) { static_cast<Solo*>(c->user)->ready++; };
        ch.send_want_data = [](::Channel::Channel* c, Common::Stream& s) {
            Solo* o = static_cast<Solo*>(c->user);
            if (!o->src.empty()) {
                s = stream(o->src.front());
                o->src.pop_front();
            }
        };
    }
    // A datagram from the peer.
    void peer(uint16_t seqno, int type, const std::string& payload, uint16_t ack = 0, uint16_t deliver = 0,
              const std::string& mask = "", bool allAcked = false, int prevDlta = 0)
    {
        MsgHead h{};
        h.seqno = seqno;
        h.msg_type = static_cast<uint16_t>(type);
        h.prev_dlta = static_cast<uint16_t>(prevDlta);
        h.ack_seqno = ack;
        h.deliver_seqno = deliver;
        h.msk_len = static_cast<uint16_t>(mask.size());
        h.all_acked = allAcked;
        Common::Stream s = stream(mask + payload);
        channel_put_head(s, h, false, 0, false);
        channel_recv_pkt(&ch, s);
    }
    std::vector<Sent> take()
    {
        std::vector<Sent> v;
        for (const std::string& d : out)
            v.push_back(parse(d));
        out.clear();
        return v;
    }
    // Brings the channel up: the peer starts at peerFirst and acknowledges our type 0 packet.
    void connect(uint16_t peerFirst)
    {
        channel_schd(&ch);
        uint16_t ours = ch.send.info.base_seqno;
        peer(peerFirst, MSG_TYPE_DATA, "", ours, ours);
        ASSERT_TRUE(ch.connected);
        out.clear();
    }
};

const std::string kRecord = std::string("\xFF", 1);

} // namespace

TEST(ChannelCore, FirstPacketIsTheEmptyTypeZeroAndDataWaitsForItsAcknowledgement)
{
    Solo o;
    uint16_t base = o.ch.send.info.base_seqno;
    EXPECT_EQ(static_cast<uint16_t>(o.ch.send.info.next_seqno), base);
    o.src.push_back("queued message");
    channel_schd(&o.ch);
    std::vector<Sent> s = o.take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].h.seqno, base);
    EXPECT_EQ(s[0].h.msg_type, MSG_TYPE_DATA);
    EXPECT_EQ(s[0].payload, "");
    EXPECT_EQ(s[0].h.ack_seqno, 0); // nothing received yet: no acknowledgement fields
    EXPECT_EQ(s[0].h.msk_len, 0);
    // Unacknowledged: only copies of it, after the 200 ms round-trip estimate.
    o.ticks.advance(199);
    channel_schd(&o.ch);
    EXPECT_TRUE(o.take().empty());
    o.ticks.advance(1);
    channel_schd(&o.ch);
    s = o.take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].h.msg_type, MSG_TYPE_RED);
    EXPECT_EQ(s[0].payload, std::string("\x00\x01", 2)); // item 00, one back
    EXPECT_EQ(o.src.size(), 1u);

    // The peer acknowledges it and starts its own run: connected, the message goes out.
    o.peer(0x1000, MSG_TYPE_DATA, "", base, base);
    EXPECT_TRUE(o.ch.connected);
    EXPECT_EQ(o.ready, 1);
    o.ticks.advance(1); // the budget owes the bytes of the type 0 packet and its copy
    channel_schd(&o.ch);
    s = o.take();
    bool sawData = false;
    for (const Sent& x : s)
        if (x.h.msg_type == MSG_TYPE_DATA_NEXT) {
            sawData = true;
            EXPECT_EQ(x.payload, kRecord + "queued message");
            EXPECT_EQ(x.h.ack_seqno, 0x1000);
            EXPECT_EQ(x.h.deliver_seqno, 0x1000);
        }
    EXPECT_TRUE(sawData);
}

// A run's first acknowledgement is its peer's ack of the type 0 packet, which carries only that number in
// ack and deliver. Runs that begin around the 16-bit wrap are established by it and confirm data at once.
TEST(ChannelCore, RunsStartingAtTheWrapAreEstablishedByTheFirstAcknowledgement)
{
    for (uint16_t previousEnd : {0xBFFF, 0xC000, 0xC001}) {
        SCOPED_TRACE(previousEnd);
        Solo o;
        o.ch.send.info.next_seqno = previousEnd;
        channel_set_reset(&o.ch);
        ASSERT_NO_FATAL_FAILURE(o.connect(0x7000));
        SendInfo& si = o.ch.send.info;
        const uint16_t base = si.base_seqno;
        // A refusal of the previous run's last packet still reads as stale.
        Common::Stream r = channel_reset_request(static_cast<uint16_t>(previousEnd - 1), false, 0);
        channel_recv_pkt(&o.ch, r);
        ASSERT_EQ(si.base_seqno, base);
        o.src.push_back("m");
        o.ticks.advance(1);
        channel_schd(&o.ch);
        uint16_t d = si.last_data_seqno;
        ASSERT_NE(d, si.base_seqno);
        o.peer(0x7001, MSG_TYPE_NULL, "", d, d);
        EXPECT_EQ(si.confirm_seqno, d);
    }
}

TEST(ChannelCore, PacketsOutsideTheWindowGetResetRequests)
{
    Solo o;
    // Before any reset point every packet is refused.
    o.peer(0x2000, MSG_TYPE_DATA_NEXT, kRecord + "x");
    std::vector<Sent> s = o.take();
    ASSERT_EQ(s.size(), 2u); // the refusal, then our own type 0 packet
    EXPECT_EQ(s[1].h.msg_type, MSG_TYPE_DATA);
    EXPECT_EQ(s[0].h.seqno, 0x2000);
    EXPECT_EQ(s[0].h.ack_seqno, 0x2000);
    EXPECT_EQ(s[0].h.msk_len, 4);
    EXPECT_EQ(s[0].mask, std::string(4, '\0'));

    o.connect(0x2000);
    struct {
        int ahead;
        bool refused;
    } cases[] = {{4097, true}, {-769, true}, {4096, false}, {-768, false}};
    for (const auto& c : cases) {
        uint16_t s0 = static_cast<uint16_t>(o.ch.recv.info.max_seqno + c.ahead);
        o.peer(s0, MSG_TYPE_NULL, "");
        s = o.take();
        bool refusal = !s.empty() && s[0].h.msk_len == 4 && s[0].mask == std::string(4, '\0') && s[0].h.seqno == s0;
        EXPECT_EQ(refusal, c.refused) << c.ahead;
    }
    EXPECT_EQ(o.ch.recv.info.max_seqno, 0x2000 + 4096);
}

TEST(ChannelCore, ResetRequestsRestartOnlyTheirOwnRunOrAStaleOne)
{
    Solo o;
    o.ch.send.info.next_seqno = 0x1000; // runs away from the wrap, where a run starts one later
    channel_set_reset(&o.ch);
    o.connect(0x3000);
    uint16_t base = o.ch.send.info.base_seqno;
    auto request = [&](uint16_t refused) {
        Common::Stream r = channel_reset_request(refused, false, 0);
        channel_recv_pkt(&o.ch, r);
    };
    request(static_cast<uint16_t>(base - 0x4000)); // an older run, 0 s into this one
    EXPECT_EQ(o.ch.send.info.base_seqno, base);
    EXPECT_TRUE(o.ch.connected);
    o.ticks.advance(6000);
    uint16_t next = o.ch.send.info.next_seqno;
    request(static_cast<uint16_t>(base - 0x4000)); // the same 6 s later
    EXPECT_EQ(o.ch.send.info.base_seqno, static_cast<uint16_t>(next + 0x4000)); // a new run
    EXPECT_FALSE(o.ch.connected);
    base = o.ch.send.info.base_seqno;
    next = o.ch.send.info.next_seqno;
    request(base); // this run
    EXPECT_EQ(o.ch.send.info.base_seqno, static_cast<uint16_t>(next + 0x4000));
}

TEST(ChannelCore, AcknowledgementRangesMasksAndStaleAcknowledgements)
{
    Solo o;
    o.connect(0x4000);
    const uint16_t ours = o.ch.send.info.base_seqno; // the peer has delivered our type 0 packet only
    for (int i = 0; i < 12; ++i)
        o.src.push_back("m" + std::to_string(i));
    o.ticks.advance(1);
    channel_schd(&o.ch);
    std::vector<Sent> s = o.take();
    ASSERT_GE(s.size(), 12u);
    uint16_t first = 0;
    for (const Sent& x : s)
        if (x.h.msg_type == MSG_TYPE_DATA_NEXT) {
            first = x.h.seqno;
            break;
        }
    auto avail = [&](int i) {
        Packet* p = pkt_at(o.ch.send.array, static_cast<uint16_t>(first + i));
        return p ? p->info.available : -1;
    };
    // Mask of one byte ending with the byte that holds ack - 1; only bit set: first + 2.
    uint16_t ack = static_cast<uint16_t>(first + 5);
    uint8_t m[2];
    channel_make_mask(m, ack, 2, [&](uint16_t s) { return s == static_cast<uint16_t>(first + 2); });
    std::string mask(reinterpret_cast<char*>(m), 2);
    o.peer(0x4001, MSG_TYPE_NULL, "", ack, ours, mask);
    EXPECT_EQ(avail(2), 2);
    EXPECT_EQ(avail(5), 2);
    EXPECT_EQ(avail(1), 0);
    EXPECT_EQ(avail(3), 0);
    // all_acked with no mask: everything after the last highest up to ack.
    o.peer(0x4002, MSG_TYPE_NULL, "", static_cast<uint16_t>(first + 9), ours, "", true);
    for (int i = 6; i <= 9; ++i)
        EXPECT_EQ(avail(i), 2) << i;
    EXPECT_EQ(avail(3), 0);
    // An older acknowledgement changes nothing, not even by its mask.
    o.peer(0x4003, MSG_TYPE_NULL, "", ack, ours, std::string(1, '\xFF'), true);
    EXPECT_EQ(avail(3), 0);
    EXPECT_EQ(o.ch.send.info.ack_max_seqno, static_cast<uint16_t>(first + 9));
}

// A data packet can leave after the last scan of the data positions and be acknowledged before the next
// scan: an answer received during a pass is read first thing in the next pass; a filler turned data or the
// sixteenth pass has no later scan in its tick.
TEST(ChannelCore, DataSentAfterTheLastScanIsConfirmedByAnEarlyAcknowledgement)
{
    for (bool filler : {false, true}) {
        SCOPED_TRACE(filler ? "filler" : "message");
        Solo o;
        o.connect(0x6000);
        SendInfo& si = o.ch.send.info;
        const uint16_t base = si.base_seqno;
        o.src.push_back("first");
        o.ticks.advance(1);
        channel_schd(&o.ch);
        uint16_t d1 = si.last_data_seqno;
        o.peer(0x6001, MSG_TYPE_NULL, "", d1, d1);
        ASSERT_EQ(si.confirm_seqno, d1);
        ASSERT_GE(si.acked_bytes, 1);
        o.out.clear();

        if (filler) {
            si.non_data_pkts = 256;
            send_null_pkt(&o.ch, 0);
        } else {
            o.src.push_back("second");
            o.ticks.advance(1);
            send_proc_data(&o.ch, 1);
        }
        uint16_t d2 = si.last_data_seqno;
        ASSERT_NE(d2, d1);
        o.peer(0x6002, MSG_TYPE_NULL, "", d2, d2);
        EXPECT_EQ(si.base_seqno, base) << "the run was reset";
        EXPECT_EQ(si.confirm_seqno, d2);
        EXPECT_EQ(si.peer_deliver_seqno, d2);
        // A position past everything sent is still refused.
        o.peer(0x6003, MSG_TYPE_NULL, "", d2, static_cast<uint16_t>(d2 + 1));
        EXPECT_NE(si.base_seqno, base);
    }
}

TEST(ChannelCore, LatePacketsKeepTheMaskOpenWithoutAllAcked)
{
    Solo o;
    o.connect(0x5000);
    // 0x5001 is missing; 0x5002..0x5009 arrive and get acknowledged.
    for (int i = 2; i <= 9; ++i)
        o.peer(static_cast<uint16_t>(0x5000 + i), MSG_TYPE_NULL, "");
    o.ch.recv.info.unacked_cnt = 1;
    o.ticks.advance(200);
    channel_schd(&o.ch);
    std::vector<Sent> s = o.take();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().h.ack_seqno, 0x5009);
    EXPECT_FALSE(s.back().h.all_acked); // the byte holding 0x5001 is not full
    // 0x5001 arrives late: the next mask covers it and claims nothing before it.
    o.peer(0x5001, MSG_TYPE_NULL, "");
    EXPECT_EQ(o.ch.recv.info.late, 1);
    o.ch.recv.info.unacked_cnt = 1;
    o.ticks.advance(200);
    channel_schd(&o.ch);
    s = o.take();
    ASSERT_FALSE(s.empty()); // at loss level 300 each acknowledgement goes out twice; the first counts
    EXPECT_FALSE(s.front().h.all_acked);
    uint16_t mf = channel_mask_first(s.front().h.ack_seqno, s.front().h.msk_len);
    EXPECT_LE(seq_diff(0x5001, mf), 0x5001 - 0x5000);
    EXPECT_GE(seq_diff(0x5001, mf), 0);
}

TEST(ChannelCore, SelfCloseAfterThirtySecondsAndClosedGetters)
{
    Solo o;
    o.connect(0x6000);
    EXPECT_GE(channel_get_cur_max_kbps(&o.ch), 16);
    o.ticks.advance(30000);
    channel_schd(&o.ch);
    EXPECT_TRUE(o.ch.closed);
    EXPECT_EQ(channel_get_cur_max_kbps(&o.ch), -1);
    EXPECT_EQ(channel_get_cur_base_kbps(&o.ch), -1);
    EXPECT_EQ(channel_get_cur_send_kbps(&o.ch), -1);
    EXPECT_EQ(channel_get_cur_data_kbps(&o.ch), -1);
    EXPECT_EQ(channel_get_cur_lossrate(&o.ch), -1);
    EXPECT_EQ(channel_get_cur_data_delay(&o.ch), INT_MAX);
    EXPECT_EQ(channel_get_cur_ack_delay(&o.ch), INT_MAX);
    o.out.clear();
    o.peer(0x6001, MSG_TYPE_DATA_NEXT, kRecord + "late");
    channel_set_reset(&o.ch);
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(o.msgs.empty());
}

TEST(ChannelCore, TypeZeroTwiceStartsOnceAndACopyAMinuteLaterRestarts)
{
    Solo o;
    o.connect(0x7000);
    uint32_t started = o.ch.recv.info.reset_ticks;
    o.ticks.advance(10);
    o.peer(0x7000, MSG_TYPE_DATA, ""); // again, soon after
    EXPECT_EQ(o.ch.recv.info.reset_ticks, started);
    EXPECT_TRUE(o.ch.connected);
    for (int i = 0; i < 61; ++i) { // ticked, or it would close itself
        o.ticks.advance(1000);
        channel_schd(&o.ch);
    }
    o.peer(0x7005, MSG_TYPE_RED, std::string("\x00\x05", 2)); // copy of the type 0 packet
    EXPECT_FALSE(o.ch.connected); // the receive reset took the send side with it
    EXPECT_EQ(o.ch.recv.info.reset_seqno, 0x7000);
    EXPECT_EQ(o.ch.recv.info.reset_ticks, Common::getCurTicks());
}

TEST(ChannelCore, DataDeliveredAcrossMissingNonDataAndTheEscapedPredecessor)
{
    Solo o;
    o.connect(0x8000);
    // 0x8001 (an acknowledgement) is lost; 0x8002 names 0x8000 as its predecessor.
    o.peer(0x8002, MSG_TYPE_DATA_NEXT, kRecord + "one", 0, 0, "", false, 1);
    ASSERT_EQ(o.msgs.size(), 1u);
    EXPECT_EQ(o.msgs[0], "one");
    // 40 numbers later, with the previous data number carried in front of the unit.
    o.peer(0x802A, MSG_TYPE_DATA_NEXT, std::string("\x80\x02", 2) + kRecord + "two", 0, 0, "", false, 31);
    ASSERT_EQ(o.msgs.size(), 2u);
    EXPECT_EQ(o.msgs[1], "two");
    // A predecessor that was never there, with nothing missing in between: reception restarts.
    o.peer(0x802B, MSG_TYPE_DATA_NEXT, kRecord + "bad", 0, 0, "", false, 3);
    EXPECT_EQ(o.msgs.size(), 2u);
    EXPECT_FALSE(o.ch.recv.info.started);
}

TEST(ChannelCore, SendSideNumbersAndBudgets)
{
    Solo o;
    o.connect(0x9000);
    SendInfo& si = o.ch.send.info;
    // A data packet 32 after the previous one escapes its predecessor; 31 after does not.
    for (int gap : {31, 32}) {
        si.non_data_pkts = 0;
        while (seq_diff(si.next_seqno, si.last_data_seqno) < gap)
            send_null_pkt(&o.ch, 0);
        o.out.clear();
        Packet* p = new Packet;
        p->info.head.msg_type = MSG_TYPE_DATA_NEXT;
        p->data = stream(kRecord + "x");
        uint16_t prev = si.last_data_seqno;
        send_one_pkt(&o.ch, p, 1);
        Sent s = o.take().at(0);
        if (gap == 31) {
            EXPECT_EQ(s.h.prev_dlta, 30);
            EXPECT_EQ(s.payload, kRecord + "x");
        } else {
            EXPECT_EQ(s.h.prev_dlta, 31);
            std::string escaped;
            escaped += static_cast<char>(prev >> 8);
            escaped += static_cast<char>(prev & 0xFF);
            EXPECT_EQ(s.payload, escaped + kRecord + "x");
        }
    }
    // 256 non-data packets in a row: the next null packet is an empty data packet.
    si.non_data_pkts = 256;
    send_null_pkt(&o.ch, 100);
    Sent e = o.take().at(0);
    EXPECT_EQ(e.h.msg_type, MSG_TYPE_DATA_NEXT);
    EXPECT_EQ(e.payload, "");
    // Budgets: caps and floors.
    send_set_kbps(&o.ch, 16, 0, 16, 0);
    si.max_budget = -1000000;
    send_set_kbps(&o.ch, 16, 0, 16, 0);
    EXPECT_EQ(si.max_budget, -8192);
    send_set_kbps(&o.ch, 1000, 0, 1000, 0);
    si.max_budget = -1000000;
    send_set_kbps(&o.ch, 1000, 0, 1000, 0);
    EXPECT_EQ(si.max_budget, -128000);
    o.ticks.advance(5);
    send_schd(&o.ch);
    EXPECT_EQ(si.max_budget, -32000);
    // Base rate needs timestamp mode.
    send_set_kbps(&o.ch, 1000, 100, 1000, 0);
    EXPECT_EQ(si.base_kbps, 0);
}

TEST(ChannelCore, MeasurementsRoundTripDelayReferenceAndLossWindows)
{
    Solo o;
    o.connect(0xA000);
    SendInfo& si = o.ch.send.info;
    // No acknowledgement for 2 s with data outstanding: the round trip rises to 500, never past 1000.
    o.src.push_back("waiting");
    o.ticks.advance(1); // the budget owes the bytes of the type 0 packet
    channel_schd(&o.ch);
    ASSERT_TRUE(o.src.empty());
    ASSERT_NE(si.confirm_seqno, si.data_scan_seqno);
    si.rtt = 200;
    o.ticks.advance(2000);
    send_schd_delay(&o.ch);
    EXPECT_EQ(si.rtt, 500);
    o.ticks.advance(10000);
    send_schd_delay(&o.ch);
    EXPECT_EQ(si.rtt, 1000);

    // The delay reference moves 2000 ms locally and 2002 ms on the peer's clock.
    Packet p;
    p.info.create_ticks = 50000;
    si.ref_ticks = 47500;
    si.ref_stamp = 100;
    send_proc_ack_timestamp(&o.ch, &p, static_cast<uint16_t>(100 + 2500));
    EXPECT_EQ(si.ref_ticks, 49500u);
    EXPECT_EQ(si.ref_stamp, 2102);

    // Loss windows: 29 packets never close one; the 30th does once 1000 ms have passed.
    si.loss_ticks = 0;
    Packet q;
    q.info.available = 2;
    for (int i = 0; i < 29; ++i) {
        q.info.create_ticks = 1000 + static_cast<uint32_t>(i) * 100;
        send_proc_loss(&o.ch, &q);
    }
    EXPECT_EQ(si.loss_idx, 0);
    q.info.available = 1; // known delivered only through a copy: counts as lost
    q.info.create_ticks = 5000;
    send_proc_loss(&o.ch, &q);
    EXPECT_EQ(si.loss_idx, 1);
    EXPECT_EQ(si.loss_ring[1], 1000 / 30);
    EXPECT_EQ(si.loss_avg4, (1000 / 30 + 3) / 4);
}

TEST(ChannelCore, ParityRebuildsALostMemberWithoutAResend)
{
    channel_test::AssertWatch watch;
    channel_test::FakeTicks ticks;
    channel_sim::LinkParams lp;
    lp.delayMs = 10;
    channel_sim::Pair pair(
        lp, lp, 5, [] { return Common::getCurTicks(); }, [&](int ms) { ticks.advance(ms); });
    ASSERT_TRUE(pair.runUntil([&] { return pair.a.ch.connected && pair.b.ch.connected; }, 2000));
    pair.runUntil([] { return false; }, 50);
    int dataSeen = 0, copies = 0;
    uint16_t dropped = 0;
    // Watch the datagrams on the way: drop the third data packet, count copies.
    struct Tap {
        int* data;
        int* copies;
        uint16_t* dropped;
    };
    static Tap tap;
    tap = {&dataSeen, &copies, &dropped};
    pair.a.ch.send_pkt = [](::Channel::Channel* c, Common::Stream& d) {
        channel_sim::End* e = static_cast<channel_sim::End*>(c->user);
        Sent s = parse(bytes(d));
        if (s.h.msg_type == MSG_TYPE_RED)
            (*tap.copies)++;
        if (s.h.msg_type == MSG_TYPE_DATA_NEXT && ++*tap.data == 3) {
            *tap.dropped = s.h.seqno;
            return;
        }
        e->link->send(e->now(), d);
    };
    // Equal sizes: parity follows every 18 counted packets at the 10 % share.
    std::vector<std::string> msgs;
    for (int i = 0; i < 30; ++i)
        msgs.push_back(std::string(1000, static_cast<char>('a' + i % 26)));
    pair.a.out.assign(msgs.begin(), msgs.end());
    ASSERT_TRUE(pair.runUntil([&] { return pair.b.in.size() >= msgs.size(); }, 5000));
    EXPECT_TRUE(pair.b.in == msgs);
    EXPECT_EQ(copies, 0);
    EXPECT_NE(dropped, 0);
}

TEST(ChannelCore, CraftedCopyChainsAndBadParityAreBounded)
{
    Solo o;
    o.connect(0xB000);
    // A copy whose chain steps back one number 600 times: unwrapped only to a bounded depth.
    std::string chain;
    for (int i = 0; i < 600; ++i)
        chain += std::string("\x80\x01", 2);
    o.peer(0xB000 + 700, MSG_TYPE_RED, chain + kRecord + "x");
    EXPECT_TRUE(o.ch.recv.info.started);
    int stored = 0;
    for (int i = 1; i <= 700; ++i)
        stored += pkt_at(o.ch.recv.array, static_cast<uint16_t>(0xB000 + i)) != nullptr;
    EXPECT_LE(stored, 30);
    // Parity with an index above 1 resets reception.
    o.peer(0xB000 + 701, MSG_TYPE_FEC, std::string("\x45\x00\x00\x00", 4));
    EXPECT_FALSE(o.ch.recv.info.started);
    EXPECT_TRUE(o.msgs.empty());
}

}  // namespace channel_core_test
