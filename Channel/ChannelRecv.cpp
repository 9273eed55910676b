// Receive side of the reliable channel: the wait queue, reset points, the bitmap of received
// numbers, acknowledgement fields and standalone acknowledgements, ordered delivery.
#include "Channel/Channel.h"

#include <algorithm>
#include <vector>

#define CH_LOG(level, ...) COMMON_LOGFMT_AT(level, "Channel", __VA_ARGS__)

namespace Channel {

namespace {

const int kMaxRebuildDepth = 24;

void* vp(Channel* ch)
{
    return static_cast<void*>(ch);
}

void waitAppend(PacketList& l, Packet* p)
{
    p->info.link.prev = l.tail;
    p->info.link.next = nullptr;
    if (l.tail)
        l.tail->info.link.next = p;
    else
        l.head = p;
    l.tail = p;
    l.node_num++;
}

// Hands ownership to the caller and clears the links, so the packet carries no pointers into the
// old list. Returns null when the list is empty.
Packet* waitPop(PacketList& l)
{
    Packet* p = l.head;
    if (!p)
        return nullptr;
    l.head = p->info.link.next;
    if (l.head)
        l.head->info.link.prev = nullptr;
    else
        l.tail = nullptr;
    l.node_num--;
    COMMON_ASSERT(l.node_num >= 0 && (l.node_num == 0) == (l.head == nullptr));
    p->info.link.prev = p->info.link.next = nullptr;
    return p;
}

// Logs a reception error and restarts the receive side.
int recvError(Channel* ch, const char* fmt)
{
    CH_LOG(0, fmt, vp(ch));
    recv_reset(ch);
    return -1;
}

// One packet-pair sample: the later packet's arrival after the earlier one, per byte.
void pairSample(Channel* ch, const Packet* earlier, const Packet* later)
{
    // The signed difference copes with tick wrap and with reversed arrival. The product is 64-bit
    // because a gap above 21474 ticks would overflow 32 bits. Example: 12 ticks and 1136 bytes
    // give 1200000 / 1200 = 1000.
    int64_t dt = static_cast<int32_t>(later->info.create_ticks - earlier->info.create_ticks);
    int64_t v = dt * 100000 / (later->data.size() + 64);
    ch->recv.info.pair_time.totalAdd(static_cast<int>(std::clamp<int64_t>(v, -100000, 100000)));
}

} // namespace

Recv::~Recv()
{
    reset();
}

void Recv::reset()
{
    array.reset();
    while (Packet* p = waitPop(wait))
        delete p;
    info = RecvInfo();
    rebuild_depth = 0;
}

// Just parses and queues; the work is done in recv_schd. The value 2 marks a packet that arrived
// itself, and only such packets are used for pair timing.
void recv_data(Channel* ch, const Common::Stream& dgram)
{
    Packet* p = channel_parse_pkt(dgram, ch->timestamp != 0, Common::getCurTicks());
    if (!p)
        return;
    p->info.available = 2;
    waitAppend(ch->recv.wait, p);
    ch->recv.info.busy = 1;
    channel_schd(ch);
}

void recv_schd(Channel* ch)
{
    RecvInfo& ri = ch->recv.info;
    uint32_t now = Common::getCurTicks();
    ri.busy = 0;
    ri.ack_pending = 0;
    // Delivered packets stay for up to 35 numbers because a late parity may still need them as
    // group members. With delivery at 200, freeing stops at 165. After 30000 ticks without a newer
    // number all delivered ones go.
    while (seq_diff(ri.deliver_seqno, ri.free_seqno) > 0 &&
           (seq_diff(ri.deliver_seqno, ri.free_seqno) > 35 || now - ri.max_ticks >= 30000)) {
        ++ri.free_seqno;
        ch->recv.array.freePacket(ri.free_seqno);
    }
    while (Packet* p = waitPop(ch->recv.wait))
        if (recv_proc_data(ch, p) != 0)
            return;
    if (ri.started && ri.unacked_cnt > 0) {
        // Holds the acknowledgement back briefly, so that an outgoing packet may carry it, unless
        // the oldest unacknowledged packet is 10 ticks old or the last acknowledgement 100.
        if (now - ri.unacked_ticks < 10 && now - ri.ack_ticks < 100) {
            ri.ack_pending = 1;
            return;
        }
        // Under loss the acknowledgement is repeated: two copies from level 250, three from 500.
        int copies = 1 + (ch->bwctrl.loss_level >= 250) + (ch->bwctrl.loss_level >= 500);
        for (int i = 0; i < copies && !ch->closed; ++i)
            send_null_pkt(ch, 0);
    }
}

// Owns pkt until recv_recv_pkt stores it; the earlier exits delete it. Returns -1 when the caller
// must stop working on this channel.
int recv_proc_data(Channel* ch, Packet* pkt)
{
    RecvInfo& ri = ch->recv.info;
    MsgHead& h = pkt->info.head;
    int mskLen = h.msk_len;
    uint8_t mask[127];
    for (int i = 0; i < mskLen; ++i)
        mask[i] = pkt->data[i];
    // The peer's acknowledgement is handled first, from a copy of its bitmap, which is then cut
    // off so that the payload starts at the front.
    if (send_ack_proc(ch, &h, mask, pkt->info.stamp) != 0 || ch->closed) {
        delete pkt;
        return ch->closed ? -1 : 0;
    }
    pkt->data.cutHead(mskLen);
    uint32_t now = Common::getCurTicks();

    uint16_t rs;
    // The same reset point seen again within 60000 ticks is a repeat and must not wipe the running
    // state.
    if (recv_reset_pkt(pkt, &rs) == 0 && (!ri.started || now - ri.reset_ticks >= 60000 || rs != ri.reset_seqno)) {
        if (ri.started) {
            CH_LOG(2, "content: channel %p receive reset pkt again", vp(ch));
            recv_reset(ch);
        }
        // All counters start one below the first data packet, so for 500 they become 499 and 500
        // is the next one expected.
        uint16_t b = static_cast<uint16_t>(rs - 1);
        ri.mask_base = ri.acked_max_seqno = ri.free_seqno = ri.deliver_seqno = ri.scan_seqno = ri.max_seqno = b;
        ri.unacked_cnt = 0;
        // Backdated, so the first acknowledgement is not held back by the 100-tick wait.
        ri.ack_ticks = now - 200;
        ri.started = 1;
        ri.reset_seqno = rs;
        ri.reset_ticks = now;
        ri.busy = 1;
        send_set_acked_seqno(ch, b);
    }

    uint16_t s = h.seqno;
    int ahead = seq_diff(s, ri.max_seqno);
    // Numbers this far off cannot be placed in the current window, so the peer gets a reset
    // instead.
    if (!ri.started || ahead < -768 || ahead > 4096) {
        send_reset_pkt(ch, s);
        delete pkt;
        return ch->closed ? -1 : 0;
    }
    if (ahead <= 0) {
        if (seq_diff(s, ri.free_seqno) <= 0) {
            delete pkt;
            return 0;
        }
    } else {
        // Keep the bitmap bytes 4096 numbers ahead clean.
        int from = ((ri.max_seqno + 4096) & 0xFFFF) >> 3;
        int to = ((s + 4096) & 0xFFFF) >> 3;
        // The 2048 bytes hold 16384 numbers and are reused in a circle, so old bits must go before
        // the window reaches them. Moving from 1000 to 1010 takes the byte index from 637 to 638
        // and clears byte 637.
        for (int i = from; (i & 2047) != (to & 2047); ++i)
            ri.bitmap[i & 2047] = 0;
        ri.max_seqno = s;
        ri.max_ticks = now;
    }
    ri.bitmap[(s >> 3) & 2047] |= static_cast<uint8_t>(1u << (s & 7));
    if (seq_diff(s, ri.acked_max_seqno) <= 0) {
        // It came after an acknowledgement that did not include it.
        ri.late = 1;
        // Moves the bitmap's start back so that the next acknowledgement covers this number again.
        if (seq_diff(s, ri.mask_base) <= 0)
            ri.mask_base = static_cast<uint16_t>(s - 1);
        send_set_acked_seqno(ch, static_cast<uint16_t>(s - 1));
    }
    // Null packets do not count as unacknowledged, otherwise two idle sides would keep
    // acknowledging each other's acknowledgements.
    if (h.msg_type == MSG_TYPE_NULL) {
        int n = 0;
        const uint8_t* d = pkt->data.size() > 0 ? pkt->data.getData(n, 0) : nullptr;
        uint32_t kbps = 0;
        if (d && channel_read_rate_report(d, n, kbps) && kbps >= 1) {
            ri.peer_kbps = static_cast<int32_t>(kbps);
            ri.peer_kbps_ticks = now;
        }
    } else {
        if (ri.unacked_cnt == 0)
            ri.unacked_ticks = now;
        ri.unacked_cnt++;
    }
    if (ch->timestamp) {
        Packet* prev = pkt_at(ch->recv.array, static_cast<uint16_t>(s - 1));
        // Bit 0 of the stamp marks the later packet of a pair. Both neighbours are tried because
        // the two may arrive in either order.
        if ((pkt->info.stamp & 1) && prev && prev->info.available == 2)
            pairSample(ch, prev, pkt);
        Packet* next = pkt_at(ch->recv.array, static_cast<uint16_t>(s + 1));
        if (next && next->info.available == 2 && (next->info.stamp & 1))
            pairSample(ch, pkt, next);
    }
    // The number was already received or rebuilt. The stored payload stays, as it has been
    // processed, while header and arrival data are taken from the real packet.
    if (Packet* old = pkt_at(ch->recv.array, s)) {
        old->info.head = h;
        old->info.create_ticks = pkt->info.create_ticks;
        old->info.stamp = pkt->info.stamp;
        old->info.available = pkt->info.available;
        delete pkt;
        return 0;
    }
    if (recv_recv_pkt(ch, pkt) != 0)
        return -1;
    if (!ch->connected) {
        // Connected requires both directions: our data acknowledged and a reset point received.
        // Until then packets are stored but not delivered.
        if (!ch->send.info.data_acked || !ri.started)
            return 0;
        if (ch->reset_ready)
            ch->reset_ready(ch);
        // The callback may have closed the channel.
        if (ch->closed)
            return -1;
        ch->connected = 1;
        ch->disconnect_ticks = Common::getCurTicks();
    }
    return recv_recv_data(ch);
}

// Finds the number of the DATA packet that a packet is or stands for, by walking back through the
// items. Packet 125 with distances 15 and 10 leads to 110, then to 100. Returns -1 for chains that
// end in another kind.
int recv_reset_pkt(const Packet* pkt, uint16_t* out)
{
    int type = pkt->info.head.msg_type;
    if (type == MSG_TYPE_DATA) {
        *out = pkt->info.head.seqno;
        return 0;
    }
    if (type != MSG_TYPE_RED)
        return -1;
    uint16_t cur = pkt->info.head.seqno;
    int n = pkt->data.size();
    for (int i = 0; i + 2 <= n; i += 2) {
        uint16_t item = static_cast<uint16_t>((pkt->data[i] << 8) | pkt->data[i + 1]);
        cur = static_cast<uint16_t>(cur - (item & 0x3FFF));
        int kind = item >> 14;
        if (kind == RED_KIND_RED)
            continue;
        if (kind == RED_KIND_DATA) {
            *out = cur;
            return 0;
        }
        return -1;
    }
    return -1;
}

int recv_recv_pkt(Channel* ch, Packet* pkt)
{
    // Stored first, since the linking and rebuilding below find packets by looking them up in the
    // array.
    ch->recv.array.putPacket(pkt);
    MsgHead& h = pkt->info.head;
    if (h.msg_type == MSG_TYPE_DATA_NEXT) {
        if (h.prev_dlta == 31) {
            if (pkt->data.size() < 2)
                return recvError(ch, "content: channel %p receive invalid data");
            pkt->info.prev_data_seqno = static_cast<uint16_t>((pkt->data[0] << 8) | pkt->data[1]);
        } else {
            // prev_dlta counts the numbers in between: seqno 50 with 3 points to 46, and 0 means
            // directly before. The value 31 is an escape for a full number in the payload.
            pkt->info.prev_data_seqno = static_cast<uint16_t>(h.seqno - h.prev_dlta - 1);
        }
    }
    // Linking updates the group's count, which recv_fec_dec_pkt relies on, so it must come before
    // it.
    int r = h.msg_type == MSG_TYPE_FEC ? recv_recv_fec_pkt(ch, pkt) : recv_recv_nfec_pkt(ch, pkt);
    if (r != 0)
        return -1;
    // A sender's chains are at most 8 copies deep; deeper nesting only comes from crafted packets.
    if (ch->recv.rebuild_depth >= kMaxRebuildDepth)
        return 0;
    ch->recv.rebuild_depth++;
    r = h.msg_type == MSG_TYPE_RED ? recv_recv_red_pkt(ch, pkt) : 0;
    if (r == 0)
        r = recv_fec_dec_pkt(ch, pkt);
    ch->recv.rebuild_depth--;
    return r;
}

// Delivers data packets in order until one has to wait. scan_seqno remembers how far the array has
// no holes, so finished numbers are not scanned again.
int recv_recv_data(Channel* ch)
{
    RecvInfo& ri = ch->recv.info;
    for (;;) {
        Packet* p = nullptr;
        bool gap = false;
        for (uint16_t s = static_cast<uint16_t>(ri.scan_seqno + 1); seq_diff(s, ri.max_seqno) <= 0; ++s) {
            Packet* q = pkt_at(ch->recv.array, s);
            if (!q) {
                gap = true;
                continue;
            }
            if (is_data_type(q->info.head.msg_type)) {
                p = q;
                break;
            }
            if (!gap)
                ri.scan_seqno = s;
        }
        if (!p)
            return 0;
        if (p->info.head.msg_type == MSG_TYPE_DATA_NEXT) {
            // Equality means nothing is missing between the two data packets, so delivery may step
            // over a hole. With 46 delivered and 50 pointing to 46, a lost 48 was not data.
            int d = seq_diff(p->info.prev_data_seqno, ri.deliver_seqno);
            if (d < 0)
                return recvError(ch, "content: channel %p data error");
            if (d > 0) {
                // With a hole, the missing data may still arrive. Without one, every number is
                // present and none is that data packet, so the stream is inconsistent.
                if (gap)
                    return 0;
                return recvError(ch, "content: channel %p missing data");
            }
        }
        ri.deliver_seqno = ri.scan_seqno = p->info.head.seqno;
        frag_dec_iput(&ch->dec, p);
        for (;;) {
            Common::Stream msg;
            int r = frag_dec_more(&ch->dec, msg);
            if (r < 0)
                break;
            if (r > 0)
                return recvError(ch, "content: channel %p receive invalid data");
            if (ch->recv_msg)
                ch->recv_msg(ch, msg);
            if (ch->closed)
                return -1;
        }
    }
}

// Fills in the acknowledgement fields of an outgoing packet and puts the bitmap in front of out.
void recv_add_ack_info(Channel* ch, Packet* pkt, Common::Stream& out)
{
    RecvInfo& ri = ch->recv.info;
    if (!ri.started)
        return;
    uint32_t now = Common::getCurTicks();
    MsgHead& h = pkt->info.head;
    h.ack_seqno = ri.max_seqno;
    h.deliver_seqno = ri.deliver_seqno;
    pkt->info.stamp = static_cast<uint16_t>(ri.max_ticks);
    pkt->info.has_ack = 1;
    pkt->info.ack_ref_seqno = ri.max_seqno;
    ri.acked_max_seqno = ri.max_seqno;
    ri.unacked_cnt = 0;
    // Moves in steps of 200 after a pause, so a few acknowledgements can follow without delay: at
    // t = 500 the new value is still 300 ticks old. The credit is limited to 1000.
    uint32_t t = now - ri.ack_ticks;
    if (t >= 1201)
        ri.ack_ticks = now - 1000;
    else if (t < 200)
        ri.ack_ticks = now;
    else
        ri.ack_ticks += 200;

    h.msk_len = 0;
    h.all_acked = 0;
    // The newest number is already told by ack_seqno, so there is nothing between it and mask_base
    // to report.
    if (seq_diff(ri.max_seqno, ri.mask_base) <= 1)
        return;
    int firstByte = static_cast<uint16_t>(ri.mask_base + 1) >> 3;
    int lastByte = static_cast<uint16_t>(ri.max_seqno - 1) >> 3;
    // Byte indices wrap at 65536 / 8 = 8192, hence the mask. With mask_base 999 and newest 1021
    // the bytes are 125 to 127, so len is 3.
    int len = ((lastByte - firstByte) & 0x1FFF) + 1;
    int start = 0;
    auto byteAt = [&](int i) { return ri.bitmap[(firstByte + i) & 2047]; };
    // Leading full bytes are replaced by the all_acked flag. After a late arrival they are sent in
    // full, because the peer was told earlier that something there was missing.
    if (!ri.late && byteAt(0) == 0xFF) {
        h.all_acked = 1;
        while (start < len && byteAt(start) == 0xFF)
            ++start;
    } else {
        while (start < len && byteAt(start) == 0x00)
            ++start;
    }
    if (len - start > 127) {
        start = len - 127;
        // Only the newest 127 bytes fit. The dropped ones may contain gaps, so all_acked can no
        // longer be claimed.
        h.all_acked = 0;
    }
    ri.late = 0;
    int n = len - start;
    if (n > 0) {
        unsigned char* b = out.getHeadBuf(n);
        for (int i = 0; i < n; ++i)
            b[i] = byteAt(start + i);
    }
    h.msk_len = static_cast<uint16_t>(n);
}

// Moves the start of the bitmap forward; a lower number is ignored here, and only late packets in
// recv_proc_data move it back.
void recv_acked_seqno_received(Channel* ch, uint16_t s)
{
    if (seq_diff(s, ch->recv.info.mask_base) > 0)
        ch->recv.info.mask_base = s;
}

// Drops the half-joined message together with the packets, as neither can be continued. send_reset
// is called just when a connection existed, so repeated errors before connecting do not trigger
// it.
void recv_reset(Channel* ch)
{
    ch->dec.reset();
    ch->recv.reset();
    if (ch->connected) {
        ch->connected = 0;
        ch->disconnect_ticks = Common::getCurTicks();
        send_reset(ch, 0);
    }
    send_clr_acked_seqno(ch);
}

} // namespace Channel
