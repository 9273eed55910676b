// Send side of the reliable channel: numbering and storing packets, pacing by three byte budgets,
// pulling messages from the owner, resends, base-rate filling; then the reading of the peer's
// acknowledgements and the path measurements (round trip, delay samples, loss rate).
#include "Channel/Channel.h"

#include <algorithm>

// One send_schd pass refills the budgets, frees old packets, updates the measurements and then
// sends in a fixed order: new data within the data rate, resends, base-rate filling, and last,
// data up to the maximum rate. New packets get their number, are stored and are charged in
// send_one_pkt. In the other direction send_ack_proc marks stored packets as received, moves the
// confirmed position through send_recv_data and feeds the round trip and delay samples. Both paths
// share ch->send.info, whose sequence cursors point into the packet array and are compared with
// wrap-around through seq_diff. Owner callbacks can close the channel, so closed is tested again
// after sends before work goes on.
#define CH_LOG(level, ...) COMMON_LOGFMT_AT(level, "Channel", __VA_ARGS__)

namespace Channel {

namespace {

const uint8_t kFiller = 0x5A;

// Limit in bytes for both debt and credit. One kbit/s is 128 bytes a second, so 32 * rate is a
// quarter of a second: 32000 bytes at 1000 kbit/s. At 100 kbit/s the 8192 floor applies instead of
// 3200.
int budgetCap(int rate)
{
    return std::max(8192, 32 * rate);
}

// A budget counts debt: sending adds to it, time takes it away, and sending is due at zero or
// below. At 16 kbit/s, 10 ms are worth 20.48 bytes; 20 come off now and 0.48 stays in frac, since
// frequent short passes would otherwise lose rate to rounding.
void refill(int32_t& budget, float& frac, int rate, int elapsed)
{
    float x = frac + static_cast<float>(rate) * static_cast<float>(elapsed) * 0.128f;
    int whole = static_cast<int>(x);
    budget -= whole;
    frac = x - static_cast<float>(whole);
    // Unused credit stops growing here, so an idle spell cannot be followed by an unbounded burst.
    budget = std::max(budget, -budgetCap(rate));
}

// Debt is capped too, so packets sent beyond the budget delay later sending by a limited time
// only.
void charge(int32_t& budget, int size, int rate)
{
    budget = std::min(budget + size, budgetCap(rate));
}

// The earlier of two sequence numbers.
uint16_t earlier(uint16_t a, uint16_t b)
{
    return seq_diff(b, a) >= 0 ? a : b;
}

// Next stored data packet after from, not beyond last.
uint16_t nextDataSeqno(const PacketArray& a, uint16_t from, uint16_t last)
{
    while (from != last) {
        ++from;
        Packet* p = pkt_at(a, from);
        if (p && is_data_type(p->info.head.msg_type))
            break;
    }
    return from;
}

// With every data packet sent so far confirmed, the scan starts on the next one sent since.
void startDataScan(Channel* ch)
{
    SendInfo& si = ch->send.info;
    if (si.confirm_seqno == si.data_scan_seqno && si.data_scan_seqno != si.last_data_seqno)
        si.data_scan_seqno = nextDataSeqno(ch->send.array, si.data_scan_seqno, si.last_data_seqno);
}

} // namespace

Send::Send()
{
    // Only picks a random position; reset() reads it from next_seqno and derives the real start of
    // the run from it.
    info.next_seqno = static_cast<uint16_t>(Common::getRand(0xFFFF));
    reset();
}

// Starts a new run 0x4000 numbers beyond the old next_seqno, which lets send_ack_proc tell late
// reset requests about the old run from new ones. next_seqno must be read before info is replaced.
// Rates and budgets go back to the SendInfo defaults as well.
void Send::reset()
{
    array.reset();
    uint16_t s = info.next_seqno;
    // The peer's first acknowledgement of a run carries the run's first number as ack and deliver and no mask;
    // at 0 that equals the all-zero fields of a packet sent before anything was received, which are ignored;
    // such a run starts one later.
    if (static_cast<uint16_t>(s + 0x4000) == 0)
        ++s;
    info = SendInfo();
    uint32_t now = Common::getCurTicks();
    info.want_more = 1;
    // The cursors start one before the first number of the run, a position that holds no packet.
    uint16_t last = static_cast<uint16_t>(s + 0x3FFF);
    info.confirm_seqno = info.data_scan_seqno = info.ack_max_seqno = info.peer_deliver_seqno = last;
    info.resend_seqno = info.fec_seqno = info.delay_seqno = info.loss_scan_seqno = info.last_data_seqno = last;
    // Five before the first number, so that fec_seqno, set to one before it, already keeps the
    // distance of 4 that send_schd enforces.
    info.free_seqno = static_cast<uint16_t>(s + 0x3FFB);
    info.next_seqno = info.base_seqno = static_cast<uint16_t>(s + 0x4000);
    info.reset_ticks = now;
    // Any value from 256 up makes the next send_null_pkt send an empty data packet, which opens
    // the run.
    info.non_data_pkts = 512;
    info.rtt = 200;
    info.budget_ticks = now;
}

// Drops everything queued and stored for sending. with_rate also clears the bandwidth control; the
// callers here ask for that when the window has filled up. The receive side is reset only if the
// channel was connected, and connected is cleared before that call.
void send_reset(Channel* ch, int with_rate)
{
    if (with_rate)
        ch->bwctrl.reset();
    ch->enc.reset();
    ch->send.reset();
    if (ch->connected) {
        ch->connected = 0;
        ch->disconnect_ticks = Common::getCurTicks();
        recv_reset(ch);
    }
}

// Limits are applied in order, because data and base are both held to the already clamped max. A
// base rate needs timestamps; without them, or when negative, it becomes 0, which turns base
// filling off.
void send_set_kbps(Channel* ch, int max, int base, int data, int fec)
{
    SendInfo& si = ch->send.info;
    max = std::clamp(max, 16, 1048576);
    data = data < 16 ? 16 : std::min(data, max);
    base = ch->timestamp && base >= 0 ? std::min(base, max) : 0;
    fec = std::clamp(fec, 0, 50);
    si.max_kbps = max;
    si.base_kbps = base;
    si.data_kbps = data;
    si.fec_percent = fec;
    // Credit saved under a higher rate is cut to one second of the new one, or 8192 bytes; the
    // next refill trims it further to the limit in budgetCap.
    si.max_budget = std::max(si.max_budget, -std::max(8192, 128 * max));
    si.base_budget = std::max(si.base_budget, -std::max(8192, 128 * base));
    si.data_budget = std::max(si.data_budget, -std::max(8192, 128 * data));
    frag_enc_max_len(&ch->enc, 2 * max, fec > 0);
}

int send_get_data_kbps(Channel* ch)
{
    // 128 bytes a second make one kbit/s, so an average of 128000 reads as 1000.
    return ch->send.info.data_rate.totalAvg() / 128;
}

int send_get_send_kbps(Channel* ch)
{
    return ch->send.info.send_rate.totalAvg() / 128;
}

void send_schd(Channel* ch)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    si.busy = 0;
    si.want_more = 0;
    int32_t e = static_cast<int32_t>(now - si.budget_ticks);
    // If the clock has stepped back, only the reference moves and no credit is given. A long gap
    // counts as at most one second.
    if (e < 0) {
        si.budget_ticks = now;
    } else if (e > 0) {
        e = std::min(e, 1000);
        refill(si.max_budget, si.max_frac, si.max_kbps, e);
        refill(si.base_budget, si.base_frac, si.base_kbps, e);
        refill(si.data_budget, si.data_frac, si.data_kbps, e);
        si.budget_ticks = now;
    }

    // Keep 35 packets behind the oldest one still needed, for parity groups and copy chains.
    uint16_t p = earlier(earlier(si.confirm_seqno, si.delay_seqno), si.loss_scan_seqno);
    // free_seqno is the last number freed. With p at 1100 and free_seqno at 1060, 1061 to 1065 are
    // freed and 35 remain. After 15 seconds without a send the reserve goes too, up to p.
    while (seq_diff(p, si.free_seqno) > 0 &&
           (seq_diff(p, si.free_seqno) > 35 || now - si.last_send_ticks >= 15000)) {
        ++si.free_seqno;
        ch->send.array.freePacket(si.free_seqno);
    }
    // The parity cursor must not fall back onto packets that have just been freed.
    if (seq_diff(si.fec_seqno, si.free_seqno) < 4)
        si.fec_seqno = static_cast<uint16_t>(si.free_seqno + 4);

    send_schd_delay(ch);
    send_schd_loss(ch);

    // The first data packet of a run has gone unanswered for a minute, so the run is given up and
    // a new one starts in this same pass.
    if (si.data_sent && !si.data_acked && now - si.reset_ticks >= 60000) {
        CH_LOG(1, "content: channel %p send reset too long", static_cast<void*>(ch));
        send_reset(ch, 0);
    }

    // A nonzero result means that the channel was closed or the run reset, and the rest of the
    // pass is skipped. The forced call comes last, so data beyond the data rate gets only what
    // resends and filling leave of the maximum rate.
    int r = send_proc_data(ch, 0);
    if (r == 0)
        r = send_proc_resend(ch);
    if (r == 0 && (ch->send.info.base_kbps < 1 || send_proc_base(ch) == 0))
        send_proc_data(ch, 1);
}

// The first packet needs budget, the next three follow regardless, and from the fifth on the
// budget is tested again, so sending goes in bursts of at least four when data and window allow.
// With force the data budget is ignored and only the maximum rate counts.
int send_proc_data(Channel* ch, int force)
{
    SendInfo& si = ch->send.info;
    int n = 0;
    while (seq_diff(si.next_seqno, si.confirm_seqno) < 4096 && seq_diff(si.next_seqno, si.free_seqno) < 12288 &&
           (((force || si.data_budget <= 0) && si.max_budget <= 0) || (n >= 1 && n <= 3))) {
        // Until the opening packet of the run is acknowledged, nothing else is sent here: it goes
        // out once, and later calls return at once.
        if (!si.data_acked) {
            if (si.data_sent)
                return 0;
            // After a reset non_data_pkts is 512, so this leaves as the empty type 0 packet.
            send_null_pkt(ch, 0);
            return ch->closed ? -1 : 0;
        }
        if (!ch->connected)
            return 0;
        // Packets the encoder already holds go first. Otherwise messages are pulled and fed in
        // until one comes out; an empty message means that the owner has nothing more, and
        // frag_enc_timeout is asked for a packet from what is left.
        Packet* pkt = frag_enc_more(&ch->enc);
        while (!pkt) {
            Common::Stream msg;
            if (ch->send_want_data)
                ch->send_want_data(ch, msg);
            if (ch->closed)
                return -1;
            if (msg.empty()) {
                pkt = frag_enc_timeout(&ch->enc);
                if (!pkt)
                    return 0;
                break;
            }
            si.busy = 1;
            pkt = frag_enc_iput(&ch->enc, msg);
        }
        si.busy = 1;
        uint32_t now = Common::getCurTicks();
        pkt->info.head.msg_type = si.data_sent ? MSG_TYPE_DATA_NEXT : MSG_TYPE_DATA;
        if (!si.data_sent) {
            si.data_sent = 1;
            si.reset_ticks = now;
        }
        pkt->info.send_ticks = now;
        send_one_pkt(ch, pkt, 1);
        if (ch->closed)
            return -1;
        ++n;
    }
    // Reached only when window or budget ended the loop, not when the data ran out, so it tells
    // that another pass is worthwhile.
    si.want_more = 1;
    return 0;
}

// After 256 packets in a row without data, the next empty packet is sent as data. confirm_seqno
// stands on data packets only, so on an idle channel fillers would otherwise use up numbers behind
// it until send_proc_base hits its limit and resets.
void send_null_pkt(Channel* ch, int filler)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    Packet* pkt = new Packet;
    pkt->info.head.msg_type = MSG_TYPE_NULL;
    pkt->info.send_ticks = now;
    if (si.non_data_pkts < 256) {
        if (ch->timestamp) {
            // With no pair time measured yet the report is 0, which also avoids dividing by zero.
            int m = ch->recv.info.pair_time.totalAvg();
            channel_put_rate_report(pkt->data, m < 1 ? 0 : static_cast<uint32_t>(781250 / m));
        }
        if (filler > 0) {
            unsigned char* b = pkt->data.getTailBuf(filler);
            std::fill(b, b + filler, kFiller);
        }
    } else {
        si.non_data_pkts = 0;
        pkt->info.head.msg_type = si.data_sent ? MSG_TYPE_DATA_NEXT : MSG_TYPE_DATA;
        if (!si.data_sent) {
            si.data_sent = 1;
            si.reset_ticks = now;
        }
    }
    send_one_pkt(ch, pkt, 0);
}

// Numbers, stores, sends and charges one packet. counted tells whether it belongs to the parity
// accounting; an uncounted packet restarts those sums.
void send_one_pkt(Channel* ch, Packet* pkt, int counted)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    si.prev_send_ticks = si.last_send_ticks;
    si.last_send_ticks = now;
    MsgHead& h = pkt->info.head;
    h.seqno = si.next_seqno++;
    ch->send.array.putPacket(pkt);
    bool data = is_data_type(h.msg_type);
    if (data) {
        si.non_data_pkts = 0;
        // Each data packet names the data packet before it. If that was 100 and this one is 105,
        // prev_dlta is 4. At 140 the gap of 40 does not fit, so 31 is written as an escape and the
        // full number 100 goes in front of the payload, high byte first.
        int d = seq_diff(h.seqno, si.last_data_seqno);
        if (d < 32) {
            h.prev_dlta = static_cast<uint16_t>(d - 1);
        } else {
            unsigned char b[2] = {static_cast<unsigned char>(si.last_data_seqno >> 8),
                                  static_cast<unsigned char>(si.last_data_seqno)};
            pkt->data.putHead(b, 2);
            h.prev_dlta = 31;
        }
        si.last_data_seqno = h.seqno;
        // ack_delay in send_schd_delay thus runs from the later of the last data sent and the last
        // progress in acknowledgements.
        si.ack_ticks = now;
    } else {
        si.non_data_pkts++;
    }

    Common::Stream dgram(pkt->data);
    recv_add_ack_info(ch, pkt, dgram);
    channel_put_head(dgram, h, ch->timestamp != 0, pkt->info.stamp, si.prev_send_ticks == si.last_send_ticks);
    if (ch->send_pkt)
        ch->send_pkt(ch, dgram);
    if (ch->closed)
        return;

    // Every packet counts 64 bytes beyond its payload; the delay samples use the same sum, so both
    // agree.
    int size = pkt->data.size() + 64;
    si.send_rate.totalAdd(size);
    charge(si.max_budget, size, si.max_kbps);
    charge(si.base_budget, size, si.base_kbps);
    if (data) {
        si.data_rate.totalAdd(size);
        charge(si.data_budget, size, si.data_kbps);
    }
    int g = si.fec_percent;
    if (counted && g != 0) {
        si.fec_acc += size;
        si.fec_max = std::max(si.fec_max, size);
        // Parity is due once the group is large enough for the percentage. At 20 percent and equal
        // sizes the test reads 20 * n >= 160, so it fires at the eighth packet; at 50 percent, at
        // the second. The largest size is the yardstick, so small packets make longer groups.
        if (static_cast<int64_t>(g) * si.fec_acc >= static_cast<int64_t>(200 - 2 * g) * si.fec_max)
            send_proc_fec(ch);
    } else {
        si.fec_acc = 0;
        si.fec_max = 0;
    }
}

// Walks resend_seqno forward, skipping packets that are gone, received or of a type above
// MSG_TYPE_RED. Returns -1 after a reset or close. As in send_proc_data, a burst once begun runs
// to four packets before the budget stops it.
int send_proc_resend(Channel* ch)
{
    SendInfo& si = ch->send.info;
    int rto = std::clamp(si.rtt, 50, 1000);
    int n = 0;
    for (;;) {
        if (si.max_kbps != 0 && si.max_budget >= 1 && (n == 0 || n >= 4)) {
            si.want_more = 1;
            return 0;
        }
        // Keeps the span of stored numbers below 0x4000, the jump between two runs.
        if (seq_diff(si.next_seqno, si.free_seqno) >= 0x3FE1) {
            CH_LOG(1, "content: channel %p send too many unconfirmed data", static_cast<void*>(ch));
            send_reset(ch, 1);
            return -1;
        }
        if (si.resend_seqno == si.next_seqno)
            return 0;
        Packet* p = pkt_at(ch->send.array, si.resend_seqno);
        if (!p || p->info.available != 0 || p->info.head.msg_type > MSG_TYPE_RED) {
            ++si.resend_seqno;
            continue;
        }
        // Later packets are younger, so the first one too young ends the walk. The wait is the
        // round trip held within 50 to 1000 ms, or 50 ms per earlier resend if longer: with rtt
        // 200 and six resends it is 300 ms.
        uint32_t age = Common::getCurTicks() - p->info.create_ticks;
        if (age < static_cast<uint32_t>(rto) || age < 50u * p->info.resend_cnt) {
            si.want_more = 1;
            return 0;
        }
        ++si.resend_seqno;
        send_resend_pkt(ch, p);
        if (ch->closed)
            return -1;
        ++n;
        int cnt = p->info.resend_cnt;
        // On the first few resends, while newer data follows, a second copy goes out at once, as
        // the loss of one copy would hold up that data further.
        if (si.data_acked && cnt >= 1 && cnt <= 3 && seq_diff(si.last_data_seqno, si.resend_seqno) > 0) {
            send_resend_pkt(ch, p);
            if (ch->closed)
                return -1;
            ++n;
        }
    }
}

// Fills the base rate, preferably with early resends, else with filler. The oldest unreceived
// packet is resent if any waiting one has fewer than 4 resends, more than 128 bytes of payload or
// an age of 100 ms.
int send_proc_base(Channel* ch)
{
    SendInfo& si = ch->send.info;
    int n = 0;
    for (;;) {
        if ((si.base_budget > 0 || si.max_budget > 0) && (n == 0 || n >= 4)) {
            si.want_more = 1;
            return 0;
        }
        if (seq_diff(si.next_seqno, si.confirm_seqno) >= 0x3000) {
            CH_LOG(1, "content: channel %p send too many unconfirmed data 3/4 buffer", static_cast<void*>(ch));
            send_reset(ch, 1);
            return -1;
        }
        uint32_t now = Common::getCurTicks();
        Packet* cand = nullptr;
        bool stop = false;
        for (uint16_t s = si.resend_seqno; s != si.next_seqno; ++s) {
            Packet* p = pkt_at(ch->send.array, s);
            if (!p || p->info.available != 0 || p->info.head.msg_type > MSG_TYPE_RED)
                continue;
            if (!cand)
                cand = p;
            if (p->info.resend_cnt < 4 || p->data.size() > 128 || now - p->info.create_ticks >= 100) {
                stop = true;
                break;
            }
        }
        if (stop && cand) {
            // The number is taken before the send; the cursor then moves past the packet, so
            // send_proc_resend does not send it again.
            uint16_t cs = cand->info.head.seqno;
            send_resend_pkt(ch, cand);
            if (!ch->closed)
                si.resend_seqno = static_cast<uint16_t>(cs + 1);
        } else {
            // Half the saved credit goes into one filler: a base_budget of -1000 gives 500 bytes,
            // while -100 or any debt gives the minimum of 128.
            send_null_pkt(ch, std::max(128, std::min(ch->enc.max_len - 32, -si.base_budget / 2)));
        }
        if (ch->closed)
            return -1;
        ++n;
    }
}

// Goes straight to the owner: it takes no sequence number, is not stored and is not charged to the
// budgets.
void send_reset_pkt(Channel* ch, uint16_t seqno)
{
    Common::Stream dgram = channel_reset_request(seqno, ch->timestamp != 0, Common::getCurTicks());
    if (ch->send_pkt)
        ch->send_pkt(ch, dgram);
}

// Lowers the receive position noted in packets under way to s at most, so their acknowledgement
// cannot report more than that to the receive side. Packets before ack_max_seqno need no change,
// since send_ack_proc ignores acknowledgements that name them.
void send_set_acked_seqno(Channel* ch, uint16_t s)
{
    SendInfo& si = ch->send.info;
    for (uint16_t q = si.ack_max_seqno; q != si.next_seqno; ++q) {
        Packet* p = pkt_at(ch->send.array, q);
        if (p && p->info.has_ack && seq_diff(p->info.ack_ref_seqno, s) > 0)
            p->info.ack_ref_seqno = s;
    }
}

void send_clr_acked_seqno(Channel* ch)
{
    SendInfo& si = ch->send.info;
    for (uint16_t q = si.free_seqno; q != si.next_seqno; ++q)
        if (Packet* p = pkt_at(ch->send.array, q))
            p->info.has_ack = 0;
}

// --- acknowledgements ----------------------------------------------------------------------------

namespace {

void ackPacket(Channel* ch, Packet* p)
{
    if (!p)
        return;
    if (p->info.available == 0)
        send_recv_pkt(ch, p);
    // 2 means acknowledged by itself, while 1, set in send_recv_pkt, means known to be received in
    // some other way. send_proc_loss counts everything but 2 as lost, so the loss rate includes
    // packets that were made good later.
    p->info.available = 2;
}

bool isResetRequest(const MsgHead* h, const uint8_t* mask)
{
    // The length is tested before the mask bytes are read.
    return h->msg_type == MSG_TYPE_NULL && h->prev_dlta == 0 && h->msk_len == 4 && !h->all_acked && mask[0] == 0 &&
           mask[1] == 0 && mask[2] == 0 && mask[3] == 0;
}

} // namespace

// Returns -1 for a reset request, else 0, also when the acknowledgement is ignored. Packets are
// marked first and the deliver position is handled last, because send_recv_data relies on those
// marks.
int send_ack_proc(Channel* ch, const MsgHead* head, const uint8_t* mask, uint16_t stamp)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    if (isResetRequest(head, mask)) {
        // If the old run ended before 1000, the new one starts at 17384. A late request naming 990
        // is 16394 behind and is ignored for 6 seconds, whereas one naming a packet of the new run
        // resets at once.
        if (seq_diff(si.base_seqno, head->ack_seqno) < 0x4000 || now - si.reset_ticks >= 6000)
            send_reset(ch, 0);
        return -1;
    }
    // A packet sent before its sender heard from us carries all-zero fields: no acknowledgement.
    if (head->ack_seqno == 0 && head->deliver_seqno == 0 && head->msk_len == 0 && !head->all_acked)
        return 0;
    Packet* p = pkt_at(ch->send.array, head->ack_seqno);
    if (!p)
        return 0;
    // An acknowledgement older than the newest is dropped whole. An equal one is still read for
    // its mask and deliver position, but gives no new time sample.
    if (seq_diff(si.ack_max_seqno, head->ack_seqno) > 0)
        return 0;
    uint16_t old = si.ack_max_seqno;
    if (seq_diff(head->ack_seqno, si.ack_max_seqno) > 0) {
        si.ack_max_seqno = head->ack_seqno;
        si.ack_ticks = now;
        send_proc_ack_timestamp(ch, p, stamp);
    }
    uint16_t first = head->msk_len == 0 ? head->ack_seqno : channel_mask_first(head->ack_seqno, head->msk_len);
    // all_acked covers the gap between the previous newest number and the mask. With old at 100
    // and a mask starting at 113, 101 to 112 are marked here and the mask settles the rest.
    if (head->all_acked)
        for (uint16_t s = static_cast<uint16_t>(old + 1); seq_diff(first, s) > 0; ++s)
            ackPacket(ch, pkt_at(ch->send.array, s));
    channel_read_mask(mask, head->ack_seqno, head->msk_len, [&](uint16_t s, bool got) {
        if (got)
            ackPacket(ch, pkt_at(ch->send.array, s));
    });
    ackPacket(ch, p);
    if (p->info.has_ack)
        recv_acked_seqno_received(ch, p->info.ack_ref_seqno);
    send_recv_data(ch, head->deliver_seqno);
    return 0;
}

void send_recv_pkt(Channel* ch, Packet* pkt)
{
    SendInfo& si = ch->send.info;
    pkt->info.available = 1;
    int type = pkt->info.head.msg_type;
    // The opening packet of the run has arrived. Data may flow from now on, and the delay and loss
    // measurements start behind this point.
    if (type == MSG_TYPE_DATA) {
        si.busy = 1;
        si.data_acked = 1;
        si.delay_seqno = static_cast<uint16_t>(pkt->info.head.seqno + 1);
        si.loss_scan_seqno = si.resend_seqno;
        si.reset_ticks = Common::getCurTicks();
    }
    if (pkt->info.fec0)
        pkt->info.fec0->info.fec_got_cnt++;
    if (pkt->info.fec1)
        pkt->info.fec1->info.fec_got_cnt++;
    if (type == MSG_TYPE_RED)
        send_recv_red_pkt(ch, pkt);
    else if (type == MSG_TYPE_FEC)
        send_recv_fec_pkt(ch, pkt);
    send_fec_dec_pkt(ch, pkt);
}

// Moves the confirmed position over data packets in order, taking each that is already marked or
// lies at or before deliver, and stops at the first that is neither.
void send_recv_data(Channel* ch, uint16_t deliver)
{
    SendInfo& si = ch->send.info;
    // Data sent since the last scan may already be acknowledged: an answer that came in during a pass is
    // read by the next pass before its scan, and a filler turned data or the last pass has no later scan.
    // Without this its confirmation looks like a bogus position.
    startDataScan(ch);
    while (si.confirm_seqno != si.data_scan_seqno) {
        Packet* q = pkt_at(ch->send.array, si.data_scan_seqno);
        if (!q) {
            COMMON_ASSERT(q);
            break;
        }
        if (!q->info.available && seq_diff(q->info.head.seqno, deliver) > 0)
            break;
        if (!q->info.available)
            send_recv_pkt(ch, q);
        si.confirm_seqno = si.data_scan_seqno;
        si.acked_bytes += q->info.data_bytes;
        if (q->info.done_bytes > 0) {
            si.acked_msg_bytes += q->info.done_bytes;
            si.busy = 1;
            ch->acked_changed = 1;
        }
        si.data_scan_seqno = nextDataSeqno(ch->send.array, si.data_scan_seqno, si.last_data_seqno);
    }
    if (seq_diff(deliver, si.peer_deliver_seqno) > 0)
        si.peer_deliver_seqno = deliver;
    // Both positions must name the same data packet. If data packets end at 102 and the peer
    // claims 103, the scan stops at 102, the values differ and the run is reset.
    if (si.acked_bytes >= 1 && si.confirm_seqno != si.peer_deliver_seqno) {
        CH_LOG(0, "content: channel %p send invalid ack seqno", static_cast<void*>(ch));
        send_reset(ch, 0);
    } else if (ch->connected && ch->acked_changed) {
        // Cleared before the callback, so a change made during it is kept. Without a connection
        // the change stays pending. The total is passed as high and low 32 bits.
        ch->acked_changed = 0;
        if (ch->send_acked_size)
            ch->send_acked_size(ch, static_cast<uint32_t>(static_cast<uint64_t>(si.acked_msg_bytes) >> 32),
                                static_cast<uint32_t>(si.acked_msg_bytes));
    }
}

// Measures how much longer a packet took than the fastest one seen. Both clocks are compared only
// by differences, so their offset cancels: 300 ms later here and 330 ms later in the peer's stamps
// is a delay of 30. A negative result means a faster packet, which becomes the new reference.
void send_proc_ack_timestamp(Channel* ch, Packet* pkt, uint16_t stamp)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    int delay = -1;
    if (si.ref_ticks != 0) {
        int l = static_cast<int>(pkt->info.create_ticks - si.ref_ticks);
        delay = static_cast<int16_t>(static_cast<uint16_t>(stamp - si.ref_stamp)) - l;
        if (delay >= 0 && l > 999) {
            // The reference drifts 1 ms per second so that a new minimum is found after a route change.
            int k = (l - std::min(l, 1999) + 999) / 1000;
            si.ref_ticks += 1000u * static_cast<uint32_t>(k + 1);
            si.ref_stamp = static_cast<uint16_t>(si.ref_stamp + 1001 * (k + 1));
        }
    }
    if (si.ref_ticks == 0 || delay < 0) {
        si.ref_ticks = pkt->info.create_ticks;
        si.ref_stamp = stamp;
        delay = 0;
    }
    uint16_t s = pkt->info.head.seqno;
    if (!si.data_acked) {
        si.delay_seqno = static_cast<uint16_t>(s + 1);
    } else {
        int bytes = 0;
        // Sums the packets sent since the last sample, which is why send_schd does not free beyond
        // delay_seqno while sending is active.
        for (uint16_t q = si.delay_seqno; seq_diff(s, q) > 0; ++q)
            if (Packet* p = pkt_at(ch->send.array, q))
                bytes += p->data.size() + 64;
        si.delay_seqno = static_cast<uint16_t>(s + 1);
        send_proc_delay(ch, pkt->info.create_ticks, bytes, pkt->data.size() + 64, delay);
    }
    if (si.rtt_ticks == 0) {
        si.rtt_ticks = now;
    } else {
        // The round trip is a slowly falling peak, 1 ms down per 10 ms. After 55 ms, 200 becomes
        // 195 and the odd 5 ms stay for next time; a sample of 180 then changes nothing, one of
        // 240 raises it.
        uint32_t steps = (now - si.rtt_ticks) / 10;
        si.rtt = static_cast<int32_t>(std::max<int64_t>(0, si.rtt - static_cast<int64_t>(steps)));
        si.rtt_ticks += steps * 10;
    }
    si.rtt = std::max(si.rtt, static_cast<int32_t>(now - pkt->info.create_ticks));
}

// Groups samples into intervals of at least 200 ms, each keeping its length, bytes and smallest
// delay in a ring of 32. The packet that closes an interval counts towards the next one.
void send_proc_delay(Channel* ch, uint32_t ticks, int bytes, int size, int delay)
{
    SendInfo& si = ch->send.info;
    si.dly_bytes += bytes;
    if (si.dly_ticks == 0) {
        si.dly_idx = -1;
        si.dly_cnt = 0;
        si.dly_ticks = ticks;
        si.dly_bytes = size;
        si.dly_min = delay;
    } else if (ticks - si.dly_ticks < 200) {
        si.dly_bytes += size;
        si.dly_min = std::min(si.dly_min, delay);
    } else {
        si.dly_idx = (si.dly_idx + 1) % 32;
        si.dly_cnt = std::min(si.dly_cnt + 1, 32);
        si.dly_interval[si.dly_idx] = static_cast<int32_t>(ticks - si.dly_ticks);
        si.dly_size[si.dly_idx] = si.dly_bytes;
        si.dly_delay[si.dly_idx] = si.dly_min;
        si.dly_ticks = ticks;
        si.dly_bytes = size;
        si.dly_min = delay;
    }
}

void send_schd_delay(Channel* ch)
{
    SendInfo& si = ch->send.info;
    uint32_t now = Common::getCurTicks();
    startDataScan(ch);
    if (si.data_delay_ticks == 0) {
        si.data_delay_ticks = now;
    } else {
        uint32_t steps = (now - si.data_delay_ticks) / 5;
        // data_delay falls by 1 ms per 5 ms and is lifted again to the age of the oldest
        // unconfirmed data packet.
        si.data_delay = static_cast<int32_t>(std::max<int64_t>(0, si.data_delay - static_cast<int64_t>(steps)));
        si.data_delay_ticks += steps * 5;
    }
    si.ack_delay = 0;
    if (si.confirm_seqno != si.data_scan_seqno) {
        if (Packet* q = pkt_at(ch->send.array, si.data_scan_seqno))
            si.data_delay = std::max(si.data_delay, static_cast<int32_t>(now - q->info.send_ticks));
        si.ack_delay = static_cast<int32_t>(now - si.ack_ticks);
        // Silence raises the round trip even without samples, which slows resends: after 2000 ms
        // without progress, 200 becomes 500. It stops at 1000.
        if (si.rtt < 1000 && si.rtt < si.ack_delay / 4)
            si.rtt = si.ack_delay >= 4004 ? 1000 : si.ack_delay / 4;
    }
}

void send_schd_loss(Channel* ch)
{
    SendInfo& si = ch->send.info;
    if (!si.data_acked) {
        si.loss_scan_seqno = si.resend_seqno;
        return;
    }
    uint32_t now = Common::getCurTicks();
    for (; si.loss_scan_seqno != si.resend_seqno; ++si.loss_scan_seqno) {
        Packet* p = pkt_at(ch->send.array, si.loss_scan_seqno);
        if (!p)
            continue;
        // A packet is judged only when its acknowledgement has had time to come, 500 ms at an rtt
        // of 200, or when the peer has acknowledged 512 numbers beyond it.
        if (now - p->info.create_ticks < static_cast<uint32_t>(2 * si.rtt + 100) &&
            seq_diff(si.ack_max_seqno, si.loss_scan_seqno) < 512)
            break;
        send_proc_loss(ch, p);
    }
}

void send_proc_loss(Channel* ch, Packet* pkt)
{
    SendInfo& si = ch->send.info;
    if (si.loss_ticks == 0) {
        si.loss_ticks = pkt->info.create_ticks;
        si.loss_total = si.loss_lost = 0;
        si.loss_idx = 0;
        si.loss_avg4 = si.loss_avg6 = 0;
        si.loss_prev_smooth = si.loss_smooth = 0;
        si.loss_updates = 0;
        si.loss_max_excess = 0;
    }
    si.loss_total++;
    if (pkt->info.available != 2)
        si.loss_lost++;
    // A sample needs both 30 packets and one second, so that a few packets cannot swing it.
    if (si.loss_total < 30 || static_cast<int32_t>(pkt->info.create_ticks - si.loss_ticks) < 1000)
        return;
    si.loss_ticks = pkt->info.create_ticks;
    si.loss_idx = (si.loss_idx + 1) % 8;
    // In thousandths: 3 lost of 60 gives 50.
    int sample = si.loss_lost * 1000 / si.loss_total;
    si.loss_ring[si.loss_idx] = static_cast<int16_t>(sample);
    si.loss_total = si.loss_lost = 0;
    int sum4 = 0, sum6 = 0;
    for (int i = 0; i < 6; ++i) {
        int v = si.loss_ring[(si.loss_idx - i + 8) % 8];
        if (i < 4)
            sum4 += v;
        sum6 += v;
    }
    int a4 = (sum4 + 3) / 4, a6 = (sum6 + 5) / 6;
    // The smoothed rate moves only when the short average crosses the long one, and then takes
    // their middle. After a first sample of 60 the averages are 15 and 10, no crossing, so it
    // waits until the short one has come back down.
    bool cross = (si.loss_avg4 < si.loss_avg6 && a6 <= a4) || (si.loss_avg4 >= si.loss_avg6 && a4 <= a6);
    if (cross) {
        si.loss_prev_smooth = si.loss_smooth;
        si.loss_smooth = (a4 + a6) / 2;
        si.loss_updates++;
        si.loss_max_excess = 0;
    }
    si.loss_max_excess = std::max(si.loss_max_excess, sample - si.loss_smooth);
    si.loss_avg4 = a4;
    si.loss_avg6 = a6;
}

} // namespace Channel
