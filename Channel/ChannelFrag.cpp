// Messages cut into (or gathered into) packet units, and joined again on the receive side.
#include "Channel/Channel.h"

namespace Channel {

namespace {

const int kDefaultLen = 1208;
const unsigned char kTail = 0xFF; // the rest ends a message
const unsigned char kPart = 0xFE; // the rest continues in the next packet

// Takes the bytes out of unit by swapping. dataBytes counts message bytes in this packet, while
// doneBytes counts the bytes of messages that end with it, including parts sent in earlier
// packets.
Packet* makePacket(Common::Stream& unit, int dataBytes, int doneBytes)
{
    Packet* p = new Packet;
    p->data.swap(unit);
    p->info.data_bytes = dataBytes;
    p->info.done_bytes = doneBytes;
    return p;
}

void putLen(Common::Stream& s, int len)
{
    unsigned char b[2] = {static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    s.putTail(b, 2);
}

// The gathered packet alone; a single record becomes a plain tail unit.
Packet* emitPend(FragEnc* frag)
{
    Common::Stream unit;
    unit.swap(frag->pend);
    // A lone record needs no length: its two-byte prefix is replaced by the one-byte tail mark.
    if (frag->pend_cnt == 1) {
        unit.cutHead(2);
        unit.putHead(kTail);
    }
    Packet* p = makePacket(unit, frag->pend_bytes, frag->done_acc);
    frag->pend_cnt = 0;
    frag->pend_bytes = 0;
    frag->done_acc = 0;
    return p;
}

} // namespace

FragEnc::FragEnc() : mtu_len(kDefaultLen), max_len(kDefaultLen), timeout(0), iput_ticks(0), pend_cnt(0),
                     pend_bytes(0), done_acc(0)
{
}

// Drops unsent input and gathered records but keeps mtu_len, max_len and timeout, which are
// settings.
void FragEnc::reset()
{
    iput_data.clear();
    pend.clear();
    iput_ticks = 0;
    pend_cnt = 0;
    pend_bytes = 0;
    done_acc = 0;
}

// Also discards a half-joined message, so its beginning is not glued to later data.
void FragDec::reset()
{
    data.clear();
    msg.clear();
}

// Example: an mtu of 1300 gives 1208, the same as the default. max_len does not follow until
// frag_enc_max_len is called.
void frag_enc_mtu(FragEnc* frag, int mtu)
{
    if (mtu <= 0)
        frag->mtu_len = kDefaultLen;
    else if (mtu < 256)
        frag->mtu_len = 256;
    else if (mtu <= DATA_MAX_SIZE)
        frag->mtu_len = mtu - 92;
    else
        frag->mtu_len = DATA_MAX_SIZE;
}

void frag_enc_max_len(FragEnc* frag, int n, bool parity)
{
    if (n > frag->mtu_len)
        n = frag->mtu_len;
    // A parity member holds at most 1470 bytes and a record length must stay below 0xFE00.
    int cap = parity ? FRAG_PARITY_MAX_LEN : FRAG_RECORD_MAX_LEN;
    if (n > cap)
        n = cap;
    // The lower bound is applied last and therefore wins over the limits above.
    frag->max_len = n < 256 ? 256 : n;
}

void frag_enc_timeout(FragEnc* frag, int ms)
{
    frag->timeout = ms < 0 ? 0 : (ms > 1000 ? 1000 : ms);
}

// Takes one message; the previous one must be used up. While a packet is returned, the caller goes
// on with frag_enc_more until it gives null. The clock restarts with each message, so the
// gathering time runs from the latest one.
Packet* frag_enc_iput(FragEnc* frag, const Common::Stream& data)
{
    COMMON_ASSERT(data.size() <= DATA_MAX_SIZE);
    COMMON_ASSERT(frag->iput_data.size() == 0);
    frag->iput_data = data;
    frag->iput_ticks = Common::getCurTicks();
    return frag_enc_more(frag);
}

Packet* frag_enc_more(FragEnc* frag)
{
    int L = frag->iput_data.size();
    int P = frag->pend.size();
    if (L == 0)
        return nullptr;
    Common::Stream unit;
    if (P == 0) {
        // Nearly full messages, or all of them when timeout is 0, go out without waiting for
        // company.
        if (L >= frag->max_len - 128 || frag->timeout == 0) {
            if (L < frag->max_len) {
                unit.swap(frag->iput_data);
                unit.putHead(kTail);
                int done = frag->done_acc + L;
                frag->done_acc = 0;
                return makePacket(unit, L, done);
            }
            // With max_len 1208 and timeout 0, a message of 3000 bytes leaves as 1207, 1207 and
            // 586 bytes, and done_bytes is 0, 0 and 3000.
            int n = frag->max_len - 1;
            unit.putTail(kPart);
            unit.putTail(frag->iput_data, 0, n);
            frag->iput_data.cutHead(n);
            frag->done_acc += n;
            return makePacket(unit, n, 0);
        }
        // The record may also be the last piece of a split message; frag_dec_more appends it to
        // what it already joined.
        putLen(frag->pend, L);
        frag->pend.putTail(frag->iput_data);
        frag->iput_data.clear();
        frag->pend_cnt = 1;
        frag->pend_bytes = L;
        frag->done_acc += L;
        return nullptr;
    }
    if (P + L < frag->max_len - 128 && frag->timeout != 0) {
        putLen(frag->pend, L);
        frag->pend.putTail(frag->iput_data);
        frag->iput_data.clear();
        frag->pend_cnt++;
        frag->pend_bytes += L;
        frag->done_acc += L;
        return nullptr;
    }
    // One byte is set aside for the mark. If fewer than 64 bytes would fit, the gathered packet
    // goes alone and the input waits for the next call.
    int room = frag->max_len - P - 1;
    if (room < 64)
        return emitPend(frag);
    unit.swap(frag->pend);
    frag->pend_cnt = 0;
    // With max_len 1208, 500 bytes gathered and 1000 new ones, room is 707: the packet is filled
    // exactly and 293 bytes remain. Those 707 move to done_acc, since their message has not ended.
    if (room < L) {
        unit.putTail(kPart);
        unit.putTail(frag->iput_data, 0, room);
        frag->iput_data.cutHead(room);
        Packet* p = makePacket(unit, frag->pend_bytes + room, frag->done_acc);
        frag->pend_bytes = 0;
        frag->done_acc = room;
        return p;
    }
    unit.putTail(kTail);
    unit.putTail(frag->iput_data);
    frag->iput_data.clear();
    Packet* p = makePacket(unit, frag->pend_bytes + L, frag->done_acc + L);
    frag->pend_bytes = 0;
    frag->done_acc = 0;
    return p;
}

// Sends gathered records once they have waited long enough. The unsigned subtraction stays correct
// when the tick counter wraps.
Packet* frag_enc_timeout(FragEnc* frag)
{
    if (frag->pend.size() == 0)
        return nullptr;
    if (Common::getCurTicks() - frag->iput_ticks < static_cast<uint32_t>(frag->timeout))
        return nullptr;
    COMMON_ASSERT(frag->iput_data.size() == 0);
    return emitPend(frag);
}

void frag_dec_iput(FragDec* frag, const Packet* pkt)
{
    frag->data = pkt->data;
    // A prev_dlta of 31 means that the number of the previous data packet takes up the first two
    // bytes, so they are not message data.
    if (pkt->info.head.prev_dlta == 31) {
        if (frag->data.size() < 2)
            frag->data.clear();
        else
            frag->data.cutHead(2);
    }
}

// Returns 0 with a message in out, -1 when more packets are needed, and 1 on malformed data. Call
// it repeatedly, as one packet can hold several records.
int frag_dec_more(FragDec* frag, Common::Stream& out)
{
    int n = frag->data.size();
    if (n == 0)
        return -1;
    unsigned char first = frag->data[0];
    // Record lengths stay below 0xFE00, so a first byte under 0xFE must be the high half of a
    // length.
    if (first < kPart) {
        if (n < 3)
            return 1;
        int L = (first << 8) | frag->data[1];
        if (L == 0 || L > n - 2)
            return 1;
        frag->msg.putTail(frag->data, 2, L);
        frag->data.cutHead(L + 2);
    } else {
        frag->msg.putTail(frag->data, 1, -1);
        frag->data.clear();
        // The joined bytes stay in msg until a later packet brings the end.
        if (first == kPart)
            return -1;
    }
    out.clear();
    out.swap(frag->msg);
    return 0;
}

} // namespace Channel
