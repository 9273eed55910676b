// Packet records, the sequence-number store and the datagram wire format of the reliable channel.
#include "Channel/Channel.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Channel {

Packet::Packet()
{
    // Only info can be cleared this way: it is plain data. The Stream in data has its own
    // constructor and must stay out of the memset. Zeroing leaves the fec and link pointers null.
    std::memset(&info, 0, sizeof(info));
    info.create_ticks = Common::getCurTicks();
}

// --- PacketArray ---------------------------------------------------------------------------------

PacketArray::~PacketArray()
{
    reset();
}

// The top two bits of seqno play no part in the lookup: 0x0105 and 0x4105 both lead to block 1,
// index 5. The packet returned may therefore carry another number; pkt_at adds that comparison.
Packet* PacketArray::getPacket(uint16_t seqno) const
{
    const PacketBlock* b = _blocks[(seqno >> 8) & 63];
    return b ? b->_array[seqno & 255] : nullptr;
}

// Takes ownership of pkt, whose head.seqno must be final by now, since it picks the slot.
void PacketArray::putPacket(Packet* pkt)
{
    uint16_t s = pkt->info.head.seqno;
    PacketBlock*& b = _blocks[(s >> 8) & 63];
    if (!b)
        b = new PacketBlock;
    int index = s & 255;
    if (b->_array[index]) {
        COMMON_ASSERT(!b->_array[index]);
        // The newer packet replaces the older one; the count stays that of one packet.
        delete b->_array[index];
        b->_array[index] = pkt;
        return;
    }
    b->_array[index] = pkt;
    b->count++;
}

// Frees whatever occupies the slot without comparing numbers, so a packet 16384 away would go too.
// An empty slot or block is no error.
void PacketArray::freePacket(uint16_t seqno)
{
    // A reference, so that setting b to null below clears the table entry and getPacket does not
    // follow a freed block.
    PacketBlock*& b = _blocks[(seqno >> 8) & 63];
    if (!b)
        return;
    Packet*& slot = b->_array[seqno & 255];
    if (!slot)
        return;
    delete slot;
    slot = nullptr;
    if (--b->count <= 0) {
        delete b;
        b = nullptr;
    }
}

void PacketArray::reset()
{
    for (PacketBlock*& b : _blocks) {
        if (!b)
            continue;
        for (Packet* p : b->_array)
            delete p;
        delete b;
        b = nullptr;
    }
}

int PacketArray::blockCount() const
{
    int n = 0;
    for (const PacketBlock* b : _blocks)
        n += b != nullptr;
    return n;
}

// --- Wire format ---------------------------------------------------------------------------------

void channel_put_head(Common::Stream& out, const MsgHead& head, bool timestamp, uint16_t stamp, bool pairBit)
{
    unsigned char* h = out.getHeadBuf(timestamp ? STAMP_LEN + HEAD_LEN : HEAD_LEN);
    // The lowest stamp bit gives way to the pair bit: stamp 0x1235 without a pair goes out as 0x12
    // 0x34.
    if (timestamp) {
        *h++ = static_cast<unsigned char>(stamp >> 8);
        *h++ = static_cast<unsigned char>((stamp & 0xFE) | (pairBit ? 1 : 0));
    }
    h[0] = static_cast<unsigned char>(head.seqno >> 8);
    h[1] = static_cast<unsigned char>(head.seqno);
    // The type takes the top three bits and prev_dlta the low five, so type 3 with delta 0 gives
    // 0x60. The 16-bit fields go out high byte first.
    h[2] = static_cast<unsigned char>((head.msg_type << 5) | head.prev_dlta);
    h[3] = static_cast<unsigned char>((head.all_acked << 7) | head.msk_len);
    h[4] = static_cast<unsigned char>(head.ack_seqno >> 8);
    h[5] = static_cast<unsigned char>(head.ack_seqno);
    h[6] = static_cast<unsigned char>(head.deliver_seqno >> 8);
    h[7] = static_cast<unsigned char>(head.deliver_seqno);
}

Packet* channel_parse_pkt(const Common::Stream& dgram, bool timestamp, uint32_t now)
{
    int len = dgram.size();
    int off = timestamp ? STAMP_LEN : 0;
    if (len < off + HEAD_LEN)
        return nullptr;
    unsigned char raw[STAMP_LEN + HEAD_LEN];
    for (int i = 0; i < off + HEAD_LEN; ++i)
        dgram.getByte(i, raw[i]);
    const unsigned char* h = raw + off;
    int mskLen = h[3] & 0x7F;
    // The mask length, up to 127, comes from the datagram itself and must fit before anything
    // relies on it. Without a prefix, 10 bytes announcing a 4-byte mask need 12 and are refused.
    if (len < off + HEAD_LEN + mskLen)
        return nullptr;
    // The caller owns the new packet.
    Packet* p = new Packet;
    p->info.create_ticks = now;
    MsgHead& m = p->info.head;
    m.seqno = static_cast<uint16_t>((h[0] << 8) | h[1]);
    m.msg_type = h[2] >> 5;
    m.prev_dlta = h[2] & 0x1F;
    m.all_acked = h[3] >> 7;
    m.msk_len = mskLen;
    m.ack_seqno = static_cast<uint16_t>((h[4] << 8) | h[5]);
    m.deliver_seqno = static_cast<uint16_t>((h[6] << 8) | h[7]);
    p->info.stamp = timestamp ? static_cast<uint16_t>((raw[0] << 8) | raw[1]) : static_cast<uint16_t>(now);
    p->data.putTail(dgram, off + HEAD_LEN, -1);
    return p;
}

uint16_t channel_mask_first(uint16_t ackSeqno, int mskLen)
{
    // Rounds ackSeqno - 1 down to a multiple of 8, then goes back mskLen - 1 further bytes. For
    // ackSeqno 100 and 4 bytes: 99 becomes 96, minus 32 plus 8 is 72, so the mask covers 72 to 99.
    // The cast keeps the result right when numbers wrap at 65536.
    return static_cast<uint16_t>((static_cast<uint16_t>(ackSeqno - 1) & ~7u) - 8 * mskLen + 8);
}

Common::Stream channel_reset_request(uint16_t seqno, bool timestamp, uint32_t sendTicks)
{
    Common::Stream out;
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    // The mask bytes go in first because channel_put_head puts the header in front of what the
    // stream holds.
    out.putTail(zeros, 4);
    // Fields not set here must stay zero: channel_is_reset_request compares whole bytes, so a
    // nonzero prev_dlta or all_acked would hide the request.
    MsgHead h{};
    h.seqno = seqno;
    h.ack_seqno = seqno;
    h.msg_type = MSG_TYPE_NULL;
    h.msk_len = 4;
    // The prefix carries the whole 16 low tick bits, pair bit included.
    channel_put_head(out, h, timestamp, static_cast<uint16_t>(sendTicks), (sendTicks & 1) != 0);
    return out;
}

bool channel_is_reset_request(const uint8_t* head, int len)
{
    // head must point past any time stamp prefix. 0x60 is type 3 with delta 0, and 0x04 is a
    // 4-byte mask with all_acked clear.
    return len >= HEAD_LEN + 4 && head[2] == 0x60 && head[3] == 0x04 && head[8] == 0 && head[9] == 0 &&
           head[10] == 0 && head[11] == 0;
}

namespace {
const unsigned char kRateMagic[4] = {0x89, 0x87, 0x22, 0x83};
}

void channel_put_rate_report(Common::Stream& out, uint32_t kbps)
{
    // The value has 24 bits on the wire; a larger rate is reported as the maximum instead of
    // losing its high bits.
    if (kbps > 0xFFFFFF)
        kbps = 0xFFFFFF;
    // After the magic comes one five-byte record: tag, a zero byte and the value, high byte first.
    // 70000 is sent as 0x01 0x11 0x70.
    unsigned char b[10] = {kRateMagic[0], kRateMagic[1], kRateMagic[2], kRateMagic[3], 0x00, 0x00,
                           static_cast<unsigned char>(kbps >> 16), static_cast<unsigned char>(kbps >> 8),
                           static_cast<unsigned char>(kbps), 0xFF};
    out.putTail(b, 10);
}

bool channel_read_rate_report(const uint8_t* p, int len, uint32_t& kbps)
{
    if (len < 4 || std::memcmp(p, kRateMagic, 4) != 0)
        return false;
    bool found = false;
    for (int i = 4; i < len;) {
        uint8_t tag = p[i];
        // Stops at the end tag or at a record cut short, before its value bytes are read.
        if (tag == 0xFF || i + 5 > len)
            break;
        if (tag == 0) {
            kbps = (static_cast<uint32_t>(p[i + 2]) << 16) | (p[i + 3] << 8) | p[i + 4];
            found = true;
        }
        // Records of other tags are skipped on the assumption that they are five bytes long too.
        // If tag 0 occurs twice, the last value wins; if it is absent, kbps is left untouched.
        i += 5;
    }
    return found;
}

// --- The channel object and its interface --------------------------------------------------------

Channel::Channel()
    : need_schd(1), in_schd(0), schd_ticks(Common::getCurTicks()), closed(0), debug(0), timestamp(0), connected(0),
      disconnect_ticks(schd_ticks), acked_changed(0), reset_ready(nullptr), send_want_kbps(nullptr),
      send_want_data(nullptr), send_acked_size(nullptr), send_pkt(nullptr), recv_msg(nullptr), user(nullptr)
{
}

// Drops the stored data but does not free ch itself. A second call returns at once.
void channel_uninit(Channel* ch)
{
    if (ch->closed)
        return;
    ch->closed = 1;
    ch->send.reset();
    ch->recv.reset();
    ch->enc.reset();
    ch->dec.reset();
}

void channel_set_timeout(Channel* ch, int ms)
{
    // The two-argument overload sets the timeout; the one-argument overload of the same name
    // returns a packet.
    if (!ch->closed)
        frag_enc_timeout(&ch->enc, ms);
}

void channel_set_mtu(Channel* ch, int mtu)
{
    if (!ch->closed)
        frag_enc_mtu(&ch->enc, mtu);
}

void channel_set_reset(Channel* ch)
{
    if (!ch->closed)
        send_reset(ch, 0);
}

void channel_set_kbps(Channel* ch, int start, int base, int max)
{
    if (!ch->closed)
        bwctrl_set_kbps(&ch->bwctrl, start, base, max);
}

int channel_get_cur_max_kbps(Channel* ch)
{
    return ch->closed ? -1 : ch->send.info.max_kbps;
}

int channel_get_cur_base_kbps(Channel* ch)
{
    return ch->closed ? -1 : ch->send.info.base_kbps;
}

int channel_get_cur_send_kbps(Channel* ch)
{
    return ch->closed ? -1 : send_get_send_kbps(ch);
}

int channel_get_cur_data_kbps(Channel* ch)
{
    return ch->closed ? -1 : send_get_data_kbps(ch);
}

int channel_get_cur_lossrate(Channel* ch)
{
    return ch->closed ? -1 : ch->send.info.loss_avg4;
}

namespace {
// While not connected a delay is at least the time since the link went down.
int heldDelay(const Channel* ch, int delay)
{
    if (ch->closed)
        return INT_MAX;
    // With a stored delay of 200 and the link down for 5000 ms the result is 5000. The unsigned
    // subtraction stays right when the tick counter wraps.
    if (!ch->connected)
        delay = std::max(delay, static_cast<int>(Common::getCurTicks() - ch->disconnect_ticks));
    return delay;
}
} // namespace

int channel_get_cur_data_delay(Channel* ch)
{
    return heldDelay(ch, ch->send.info.data_delay);
}

int channel_get_cur_ack_delay(Channel* ch)
{
    return heldDelay(ch, ch->send.info.ack_delay);
}

void channel_schd(Channel* ch)
{
    // in_schd turns away a nested call, for example from one of the owner's callbacks, while a run
    // is in progress.
    if (ch->in_schd || ch->closed)
        return;
    // Cleared before the work starts, so a request raised during the run survives it.
    ch->need_schd = 0;
    ch->in_schd = 1;
    uint32_t now = Common::getCurTicks();
    if (now - ch->schd_ticks >= 30000) {
        // Not ticked for 30 s: the owner is gone.
        channel_uninit(ch);
        ch->in_schd = 0;
        return;
    }
    ch->schd_ticks = now;
    for (int pass = 1;; ++pass) {
        // Rate control goes first, so that send_schd runs after any new rates were handed to
        // send_set_kbps.
        bwctrl_schd(ch);
        recv_schd(ch);
        // A step may leave the channel closed; the next one must not run on the dropped state.
        if (ch->closed)
            break;
        send_schd(ch);
        if (ch->closed)
            break;
        if (ch->recv.info.busy || ch->send.info.busy) {
            // Busy sides are served again at once, but after 16 passes the rest is left to the
            // next call, so one call cannot hold the owner indefinitely.
            if (pass >= 16) {
                ch->need_schd = 1;
                break;
            }
            continue;
        }
        // Waiting acknowledgements or data ask for another call rather than another pass.
        if (ch->recv.info.ack_pending || ch->send.info.want_more)
            ch->need_schd = 1;
        break;
    }
    ch->in_schd = 0;
}

void channel_recv_pkt(Channel* ch, const Common::Stream& dgram)
{
    if (!ch->closed)
        recv_data(ch, dgram);
}

} // namespace Channel
