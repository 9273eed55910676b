// Two-parity FEC groups: P is the XOR of the member symbols, Q the sum of member i times alpha^i in
// GF(2^8) (polynomial 0x11D, alpha = 2). One lost member comes back from P (or Q), two from both.
#include "Channel/Channel.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Channel {

namespace {

// Arithmetic tables for GF(2^8): mult[i][b] is b times alpha^i, div[k][b] is b divided by alpha^k,
// and add[i][j] is the exponent k for which alpha^k equals alpha^i XOR alpha^j. The decoder chains
// them, since the result of add is an index into div.
struct Tables {
    uint8_t mult[32][256];
    uint8_t div[256][256];
    uint8_t add[32][32];
    uint8_t exp[512];
    int log[256];

    Tables()
    {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(x);
            log[x] = i;
            x <<= 1;
            // Reduces by the polynomial as soon as bit 8 appears, so x stays a byte: 128 doubles
            // to 0x100, which becomes 0x1D, hence exp[8] = 29.
            if (x & 0x100)
                x ^= 0x11D;
        }
        // The powers repeat with period 255. The second copy lets mult index exp with log[b] + i,
        // at most 254 + 31 = 285, without a modulo.
        for (int i = 255; i < 512; ++i)
            exp[i] = exp[i - 255];
        // Zero has no logarithm, so the table builders below test b first and give 0 for it.
        log[0] = -1;
        for (int i = 0; i < 32; ++i)
            for (int b = 0; b < 256; ++b)
                mult[i][b] = b ? exp[log[b] + i] : 0;
        for (int k = 0; k < 256; ++k)
            for (int b = 0; b < 256; ++b)
                div[k][b] = b ? exp[(log[b] + 255 - (k % 255)) % 255] : 0;
        // On the diagonal the sum is zero and has no exponent, so 0xFE is a filler there;
        // fec_dec_loss looks up two different indices. Example: add[0][1] is log(1 ^ 2) = log 3 =
        // 25.
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j)
                add[i][j] = i == j ? 0xFE : static_cast<uint8_t>(log[exp[i] ^ exp[j]]);
    }
};

const Tables& tables()
{
    // Built on the first call, so the references initialised from tables() further down bind to
    // finished tables.
    static const Tables t;
    return t;
}

// Folds one member's symbol into p and q (either may be null) with coefficient alpha^idx.
void fold(uint8_t* p, uint8_t* q, int idx, const Packet* pkt, int len)
{
    const uint8_t* m = tables().mult[idx];
    // The parity also covers the type, prev_dlta and length, because a lost member has no header
    // left to take them from. prev_dlta 2 with type 1 gives 2 * 8 + 1 = 17.
    uint8_t h = static_cast<uint8_t>((pkt->info.head.prev_dlta << 3) | pkt->info.head.msg_type);
    uint8_t sym[3] = {h, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    int n = 0;
    const unsigned char* d = len > 0 ? pkt->data.getData(n, 0) : nullptr;
    if (n > len)
        n = len;
    if (p) {
        for (int k = 0; k < 3; ++k)
            p[k] ^= sym[k];
        // Members may differ in length. The bytes past a short one count as zero, and folding a
        // zero changes neither P nor Q, so no padding is needed.
        for (int k = 0; k < n; ++k)
            p[3 + k] ^= d[k];
    }
    if (q) {
        for (int k = 0; k < 3; ++k)
            q[k] ^= m[sym[k]];
        for (int k = 0; k < n; ++k)
            q[3 + k] ^= m[d[k]];
    }
}

// Marks a member as folded in: its index in the group (-1 when outside it or already folded)
// and the payload length that counts.
int takeMember(uint32_t& mask, uint16_t base, int count, const Packet* pkt, int& len)
{
    // The 16-bit difference survives wrap-around: base 65534 and seqno 1 give index 3. A seqno
    // before the base becomes a huge index and is turned away by the range check.
    int idx = static_cast<uint16_t>(pkt->info.head.seqno - base);
    if (idx >= count || idx >= FEC_MAX_PKTS) {
        COMMON_ASSERT(idx < count);
        return -1;
    }
    // Folding the same member twice would cancel it out of the XOR, so a repeat must leave p and q
    // untouched.
    if (mask & (1u << idx)) {
        Common::assertPrint("(fec->mask &(1<<idx)) == 0", __FILE__, __LINE__);
        return -1;
    }
    mask |= 1u << idx;
    len = pkt->data.size();
    COMMON_ASSERT(len <= 1470);
    if (len > FEC_MAX_DATA)
        len = FEC_MAX_DATA;
    return idx;
}

// Builds a parity packet, P for which = 0 and Q for which = 1. The caller owns it and still has to
// get it numbered.
Packet* result(const FecEnc* fec, int which)
{
    COMMON_ASSERT(fec->ref_pkt_cnt >= 1);
    // Each member must have been folded in by now: 5 members need mask 0x1F. The count of 32 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    COMMON_ASSERT(fec->mask == (fec->ref_pkt_cnt >= 32 ? 0xFFFFFFFFu : ((1u << fec->ref_pkt_cnt) - 1)));
    Packet* pkt = new Packet;
    pkt->info.head.msg_type = MSG_TYPE_FEC;
    pkt->info.fec_idx = static_cast<uint8_t>(which);
    pkt->info.fec_ref_cnt = static_cast<uint8_t>(fec->ref_pkt_cnt);
    // The head byte holds the parity index above bit 5 and the count minus one in the low five
    // bits, so 32 members still fit. Q over 10 members is 0x20 | 9 = 0x29; recv_recv_fec_pkt takes
    // it apart again.
    pkt->data.putTail(static_cast<unsigned char>((which << 5) | ((fec->ref_pkt_cnt - 1) & 0x1F)));
    // Sends the three header bytes and as many data bytes as the longest member has; beyond that
    // the parity is zero anyway.
    pkt->data.putTail(which ? fec->q : fec->p, fec->max_len + 3);
    return pkt;
}

// Copies a parity payload (after its head byte) into buf, zero-filling the rest.
void load(uint8_t* buf, const Packet* pkt)
{
    // The payload stops at the longest member, while the decoder works on the full buffer, so the
    // rest must read as zero.
    std::memset(buf, 0, FEC_BUF_LEN);
    int n = 0;
    const unsigned char* d = pkt->data.size() > 1 ? pkt->data.getData(n, 1) : nullptr;
    if (n > FEC_BUF_LEN)
        n = FEC_BUF_LEN;
    if (n > 0)
        std::memcpy(buf, d, n);
}

} // namespace

const uint8_t (&fec_rs_mult)[32][256] = tables().mult;
const uint8_t (&fec_rs_div)[256][256] = tables().div;
const uint8_t (&fec_rs_add)[32][32] = tables().add;

// Begins a group of count members numbered from first. The cleared mask, parities and max_len are
// what the folding starts from, so a FecEnc has to pass through here before each group.
void fec_enc_start(FecEnc* fec, uint16_t first, int count)
{
    COMMON_ASSERT(count <= FEC_MAX_PKTS);
    std::memset(fec, 0, sizeof(*fec));
    fec->base_seqno = first;
    fec->ref_pkt_cnt = static_cast<uint16_t>(count < 0 ? 0 : (count > FEC_MAX_PKTS ? FEC_MAX_PKTS : count));
}

void fec_enc_pkt(FecEnc* fec, const Packet* pkt)
{
    int len;
    int idx = takeMember(fec->mask, fec->base_seqno, fec->ref_pkt_cnt, pkt, len);
    if (idx < 0)
        return;
    if (len > fec->max_len)
        fec->max_len = len;
    fold(fec->p, fec->q, idx, pkt, len);
}

Packet* fec_enc_result1(FecEnc* fec)
{
    return result(fec, 0);
}

Packet* fec_enc_result2(FecEnc* fec)
{
    return result(fec, 1);
}

// Recovers the group's range from the parity numbers, which directly follow the members: with
// first member 100 and 5 members, P is 105 and Q is 106. Returns false when the two do not
// describe the same group.
bool fec_dec_start(FecDec* fec, const Packet* p, const Packet* q)
{
    std::memset(fec, 0, sizeof(*fec));
    if (p && q &&
        (p->info.fec_ref_cnt != q->info.fec_ref_cnt || static_cast<uint16_t>(p->info.head.seqno + 1) != q->info.head.seqno))
        return false;
    if (p) {
        int n = p->info.fec_ref_cnt;
        fec->ref_pkt_cnt = static_cast<uint16_t>(n);
        fec->base_seqno = static_cast<uint16_t>(p->info.head.seqno - n);
        fec->has_p = 1;
        load(fec->p, p);
    }
    if (q) {
        int n = q->info.fec_ref_cnt;
        fec->ref_pkt_cnt = static_cast<uint16_t>(n);
        fec->base_seqno = static_cast<uint16_t>(q->info.head.seqno - n - 1);
        fec->has_q = 1;
        load(fec->q, q);
    }
    return true;
}

// Folding a received member in again removes it from the parity. Once the present members are
// done, p and q hold just the contribution of the lost ones.
void fec_dec_pkt(FecDec* fec, const Packet* pkt)
{
    int len;
    int idx = takeMember(fec->mask, fec->base_seqno, fec->ref_pkt_cnt, pkt, len);
    if (idx >= 0)
        fold(fec->has_p ? fec->p : nullptr, fec->has_q ? fec->q : nullptr, idx, pkt, len);
}

// Rebuilds one lost member after the present ones went through fec_dec_pkt. Returns null if the
// number is outside the group or already folded, if too much is lost, or if the result is
// implausible. The caller owns the packet and must set its seqno.
Packet* fec_dec_loss(FecDec* fec, uint16_t missing)
{
    const Tables& t = tables();
    int i = static_cast<uint16_t>(missing - fec->base_seqno);
    if (i >= fec->ref_pkt_cnt || i >= FEC_MAX_PKTS || (fec->mask & (1u << i)))
        return nullptr;
    int others = 0, j = -1;
    for (int k = 0; k < fec->ref_pkt_cnt; ++k)
        if (k != i && !(fec->mask & (1u << k))) {
            ++others;
            j = k;
        }
    if (others > 1)
        return nullptr;
    uint8_t sym[FEC_BUF_LEN];
    // One loss: p is already the member itself, while q is the member times alpha^i and has to be
    // divided by that.
    if (others == 0) {
        if (fec->has_p)
            std::memcpy(sym, fec->p, FEC_BUF_LEN);
        else if (fec->has_q)
            for (int b = 0; b < FEC_BUF_LEN; ++b)
                sym[b] = t.div[i][fec->q[b]];
        else
            return nullptr;
    } else {
        if (!fec->has_p || !fec->has_q)
            return nullptr;
        // Two losses: p = a ^ b and q = a*alpha^i ^ b*alpha^j, so alpha^j * p ^ q = a * (alpha^i ^
        // alpha^j), and dividing by alpha^k leaves a. With i = 0, j = 1, a = 5, b = 7: p = 2, q =
        // 5 ^ 14 = 11, then 4 ^ 11 = 15, and 15 / 3 = 5.
        int k = t.add[i][j];
        for (int b = 0; b < FEC_BUF_LEN; ++b)
            sym[b] = t.div[k][static_cast<uint8_t>(t.mult[j][fec->p[b]] ^ fec->q[b])];
    }
    // The length was folded in with the data, so it tells where the member ends and the zero
    // padding begins.
    int len = (sym[1] << 8) | sym[2];
    // Types 4 to 7 and lengths beyond the buffer's data area are refused; the length check also
    // keeps the copy below inside sym.
    if ((sym[0] & 4) || len > FEC_MAX_DATA)
        return nullptr;
    Packet* pkt = new Packet;
    std::memset(&pkt->info, 0, sizeof(pkt->info));
    pkt->info.head.msg_type = sym[0] & 7;
    pkt->info.head.prev_dlta = sym[0] >> 3;
    pkt->data.putTail(sym + 3, len);
    return pkt;
}

} // namespace Channel

// --- Parity groups and copies in the channel -----------------------------------------------------

namespace Channel {

namespace {

#define CH_LOG(level, ...) COMMON_LOGFMT_AT(level, "Channel", __VA_ARGS__)

// Callers must return the -1 at once, because the receive state they were working on has just been
// reset.
int fecError(Channel* ch, const char* fmt)
{
    CH_LOG(0, fmt, static_cast<void*>(ch));
    recv_reset(ch);
    return -1;
}

// Puts a 16-bit item in front of the payload, high byte first, which is how recv_recv_red_pkt and
// recv_reset_pkt read it.
void putItem(Common::Stream& s, uint16_t item)
{
    unsigned char b[2] = {static_cast<unsigned char>(item >> 8), static_cast<unsigned char>(item)};
    s.putHead(b, 2);
}

// Accepts a null packet, so lookups can be passed in directly. A negative idx matches either
// parity.
bool isParity(const Packet* p, int idx)
{
    return p && p->info.head.msg_type == MSG_TYPE_FEC && (idx < 0 || p->info.fec_idx == idx);
}

// The count decides when a group can be decoded, so a member must be linked to a given parity
// once: either when the parity arrives and finds it, or when the member arrives later.
void linkFec(Packet* member, Packet* parity)
{
    if (parity->info.fec_idx == 0)
        member->info.fec0 = parity;
    else
        member->info.fec1 = parity;
    parity->info.fec_got_cnt++;
}

// The P and Q packets that cover pkt: a parity packet and its neighbour, or the member's links.
// With onlyDelivered a neighbouring parity counts only when it is delivered itself.
void parityOf(const PacketArray& a, Packet* pkt, Packet*& P, Packet*& Q, bool onlyDelivered)
{
    uint16_t s = pkt->info.head.seqno;
    P = Q = nullptr;
    auto ok = [&](Packet* p) { return p && (!onlyDelivered || p->info.available != 0); };
    if (isParity(pkt, 0)) {
        P = pkt;
        Packet* q = pkt_at(a, static_cast<uint16_t>(s + 1));
        if (isParity(q, 1) && ok(q))
            Q = q;
    } else if (isParity(pkt, 1)) {
        Packet* p = pkt_at(a, static_cast<uint16_t>(s - 1));
        if (isParity(p, 0) && ok(p))
            P = p;
        Q = pkt;
    } else {
        P = pkt->info.fec0;
        Q = pkt->info.fec1;
    }
}

} // namespace

// Protects the packets sent since the last group with a P and Q pair.
void send_proc_fec(Channel* ch)
{
    SendInfo& si = ch->send.info;
    int n = seq_diff(si.next_seqno, si.fec_seqno);
    // Skips leading packets that are gone or already delivered. With fec_seqno 120, next_seqno 140
    // and 123 the first undelivered one, the group becomes 123 to 139, n = 17, if that is below
    // FEC_MAX_PKTS.
    while (n > 0) {
        Packet* p = pkt_at(ch->send.array, si.fec_seqno);
        if (p && p->info.available == 0)
            break;
        ++si.fec_seqno;
        --n;
    }
    if (n <= 1)
        return;
    // Too many for one group: the newest FEC_MAX_PKTS are kept and the older ones go without
    // parity.
    if (n >= FEC_MAX_PKTS) {
        si.fec_seqno = static_cast<uint16_t>(si.next_seqno - FEC_MAX_PKTS);
        n = FEC_MAX_PKTS;
    }
    FecEnc enc;
    fec_enc_start(&enc, si.fec_seqno, n);
    for (int i = 0; i < n; ++i) {
        Packet* p = pkt_at(ch->send.array, static_cast<uint16_t>(si.fec_seqno + i));
        if (!p) {
            Common::assertPrint("pkt", __FILE__, __LINE__);
            return;
        }
        fec_enc_pkt(&enc, p);
    }
    uint32_t now = Common::getCurTicks();
    Packet* P = fec_enc_result1(&enc);
    Packet* Q = fec_enc_result2(&enc);
    P->info.send_ticks = Q->info.send_ticks = now;
    // P has to go out first with Q right behind it, because the decoder computes the group's first
    // number from the position of either.
    send_one_pkt(ch, P, 0);
    if (ch->closed) {
        // Q has not been handed to send_one_pkt yet, so it is still owned here.
        delete Q;
        return;
    }
    send_one_pkt(ch, Q, 0);
    // next_seqno has moved past both parities by now, so the next group starts after them and does
    // not take them as members.
    if (!ch->closed)
        si.fec_seqno = si.next_seqno;
}

// Sends a packet again under a new number as a RED packet: the old payload behind a two-byte item
// naming the old type and the distance back to the old number. Copies of copies stack their items.
// Original 100 resent as 110 and again as 125 carries distance 15, then distance 10.
void send_resend_pkt(Channel* ch, Packet* pkt)
{
    SendInfo& si = ch->send.info;
    uint16_t N = si.next_seqno;
    const PacketInfo& pi = pkt->info;
    int type = pi.head.msg_type;
    if (type > MSG_TYPE_RED) {
        Common::assertPrint("pkt->info.head.msg_type <= MSG_TYPE_DATA_NEXT", __FILE__, __LINE__);
        return;
    }
    Packet* copy = new Packet;
    PacketInfo& ci = copy->info;
    int dist;
    if (type == MSG_TYPE_RED) {
        Packet* orig = pkt_at(ch->send.array, pi.red_orig_seqno);
        // The original is gone or delivered, so another copy would serve nothing.
        if (!orig || orig->info.available != 0) {
            delete copy;
            return;
        }
        ci.red_orig_seqno = pi.red_orig_seqno;
        if (pi.resend_cnt < 8) {
            dist = static_cast<uint16_t>(N - pi.head.seqno);
            copy->data = pkt->data;
            ci.resend_cnt = static_cast<uint16_t>(pi.resend_cnt + 1);
            ci.red_prev_seqno = pi.head.seqno;
        } else {
            // The chain never grows beyond 8 items: the first item is replaced.
            dist = static_cast<uint16_t>(N - pi.red_prev_seqno);
            // Dropping the first two bytes removes the item that led to red_prev_seqno, and the
            // new item spans that distance directly. The skipped copy is no longer named, and the
            // list stays at 8 items.
            copy->data.putTail(pkt->data, 2, -1);
            ci.resend_cnt = static_cast<uint16_t>(std::min(pi.resend_cnt + 1, 100));
            ci.red_prev_seqno = pi.red_prev_seqno;
        }
        // The distance shares its 16 bits with a two-bit kind, so it must stay below 16384.
        COMMON_ASSERT((dist & 0xC000) == 0);
        putItem(copy->data, channel_red_item(RED_KIND_RED, dist));
    } else {
        dist = static_cast<uint16_t>(N - pi.head.seqno);
        COMMON_ASSERT((dist & 0xC000) == 0);
        copy->data = pkt->data;
        putItem(copy->data, channel_red_item(type, dist));
        ci.resend_cnt = 1;
        ci.red_prev_seqno = ci.red_orig_seqno = pi.head.seqno;
    }
    ci.head.msg_type = MSG_TYPE_RED;
    // The receiver hands prev_dlta on to the packet it rebuilds, so the copy has to carry the
    // original value.
    ci.head.prev_dlta = pi.head.prev_dlta;
    ci.send_ticks = pi.send_ticks;
    send_one_pkt(ch, copy, 1);
}

// When a copy is delivered, the peer can rebuild the packet named by its first item, so that one
// counts as delivered too.
void send_recv_red_pkt(Channel* ch, Packet* pkt)
{
    Packet* prev = pkt_at(ch->send.array, pkt->info.red_prev_seqno);
    if (prev && prev != pkt && prev->info.available == 0)
        send_recv_pkt(ch, prev);
}

// Links a parity packet to the members it covers and counts those already delivered, which is the
// figure send_fec_dec_pkt decides on.
void send_recv_fec_pkt(Channel* ch, Packet* pkt)
{
    int idx = pkt->info.fec_idx;
    if (idx != 0 && idx != 1) {
        Common::assertPrint("pkt->info.fec_idx == 1", __FILE__, __LINE__);
        return;
    }
    int n = pkt->info.fec_ref_cnt;
    // P 105 and Q 106 over 5 members both give 100, since idx makes up for Q standing one number
    // later.
    uint16_t first = static_cast<uint16_t>(pkt->info.head.seqno - n - idx);
    for (int i = 0; i < n; ++i) {
        Packet* ref = pkt_at(ch->send.array, static_cast<uint16_t>(first + i));
        if (!ref)
            break;
        if (ref->info.head.msg_type == MSG_TYPE_FEC) {
            Common::assertPrint("ref->info.head.msg_type != MSG_TYPE_FEC", __FILE__, __LINE__);
            continue;
        }
        Packet*& link = idx == 0 ? ref->info.fec0 : ref->info.fec1;
        if (link) {
            Common::assertPrint(idx == 0 ? "!ref->info.fec0" : "!ref->info.fec1", __FILE__, __LINE__);
            continue;
        }
        link = pkt;
        if (ref->info.available != 0)
            pkt->info.fec_got_cnt++;
    }
}

// Mirrors the peer's decoding on the send side: once enough of a group is delivered, a missing
// member is one the peer can rebuild, so it is reported as received without a resend.
void send_fec_dec_pkt(Channel* ch, Packet* pkt)
{
    Packet *P, *Q;
    parityOf(ch->send.array, pkt, P, Q, true);
    if (!P)
        return;
    int n = P->info.fec_ref_cnt, m = P->info.fec_got_cnt;
    // With 5 members, P alone needs 4 delivered, P and Q together need 3. A full group has nothing
    // left to infer.
    if (!(m < n && m >= (Q ? n - 2 : n - 1)))
        return;
    uint16_t first = static_cast<uint16_t>(P->info.head.seqno - n);
    Packet* missing = nullptr;
    for (int i = 0; i < n; ++i) {
        Packet* ref = pkt_at(ch->send.array, static_cast<uint16_t>(first + i));
        if (!ref)
            return;
        if (!missing && ref->info.available == 0)
            missing = ref;
    }
    if (missing)
        send_recv_pkt(ch, missing);
}

// Reads the head byte written by result(), checks it against the neighbouring parity, and links
// the members already here. Members arriving later link themselves in recv_recv_nfec_pkt.
int recv_recv_fec_pkt(Channel* ch, Packet* pkt)
{
    RecvInfo& ri = ch->recv.info;
    if (pkt->data.size() < 3)
        return fecError(ch, "content: channel %p receive invalid fec pkt");
    uint8_t b = pkt->data[0];
    if (b >= 0x40)
        return fecError(ch, "content: channel %p receive invalid idx fec pkt");
    int idx = b >> 5, n = (b & 0x1F) + 1;
    pkt->info.fec_idx = static_cast<uint8_t>(idx);
    pkt->info.fec_ref_cnt = static_cast<uint8_t>(n);
    uint16_t s = pkt->info.head.seqno;
    uint16_t first;
    if (idx == 0) {
        Packet* q = pkt_at(ch->recv.array, static_cast<uint16_t>(s + 1));
        if (isParity(q, -1) && !(q->info.fec_idx == 1 && q->info.fec_ref_cnt == n))
            return fecError(ch, "content: channel %p receive invalid first idx fec");
        first = static_cast<uint16_t>(s - n);
    } else {
        Packet* p = pkt_at(ch->recv.array, static_cast<uint16_t>(s - 1));
        if (p && !(isParity(p, 0) && p->info.fec_ref_cnt == n))
            return fecError(ch, "content: channel %p receive invalid 2nd idx fec");
        first = static_cast<uint16_t>(s - n - 1);
    }
    // Part of the group has been freed already, so it could not be decoded; the parity stays
    // without links.
    if (seq_diff(first, ri.free_seqno) <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        Packet* ref = pkt_at(ch->recv.array, static_cast<uint16_t>(first + i));
        if (!ref)
            continue;
        if (ref->info.head.msg_type == MSG_TYPE_FEC)
            return fecError(ch, idx == 0 ? "content: channel %p receive invalid first idx fec ref pkt"
                                         : "content: channel %p receive invalid 2nd idx fec ref pkt");
        linkFec(ref, pkt);
    }
    return 0;
}

int recv_recv_nfec_pkt(Channel* ch, Packet* pkt)
{
    RecvInfo& ri = ch->recv.info;
    uint16_t s = pkt->info.head.seqno;
    Packet* q = nullptr;
    // Finds the nearest stored packet after this one, which reveals the group. 33 steps are
    // enough: in a group of 32 the first member is 32 before P and 33 before Q.
    for (int d = 1; d <= 33; ++d) {
        uint16_t t = static_cast<uint16_t>(s + d);
        if (seq_diff(t, ri.max_seqno) > 0)
            break;
        if ((q = pkt_at(ch->recv.array, t)))
            break;
    }
    if (!q)
        return 0;
    auto dist = [&](const Packet* p) { return static_cast<int>(static_cast<uint16_t>(p->info.head.seqno - s)); };
    if (isParity(q, 0)) {
        // P follows its n members directly, so P 105 with n = 5 covers 100 at distance 5 but not
        // 99 at distance 6. For Q the limit is one higher.
        if (dist(q) <= q->info.fec_ref_cnt) {
            linkFec(pkt, q);
            Packet* r = pkt_at(ch->recv.array, static_cast<uint16_t>(q->info.head.seqno + 1));
            if (isParity(r, -1)) {
                COMMON_ASSERT(r->info.fec_idx == 1);
                COMMON_ASSERT(r->info.fec_ref_cnt == q->info.fec_ref_cnt);
                if (r->info.fec_idx == 1 && r->info.fec_ref_cnt == q->info.fec_ref_cnt)
                    linkFec(pkt, r);
            }
        }
    } else if (isParity(q, 1)) {
        // With Q as the nearest packet, P has not arrived; if it does later, it links this member
        // itself.
        if (dist(q) <= q->info.fec_ref_cnt + 1)
            linkFec(pkt, q);
    } else if (q->info.fec0) {
        // The neighbour is a member, and groups are contiguous, so its parity covers this packet
        // too if the distance allows.
        if (dist(q->info.fec0) <= q->info.fec0->info.fec_ref_cnt) {
            linkFec(pkt, q->info.fec0);
            if (q->info.fec1)
                linkFec(pkt, q->info.fec1);
        }
    } else if (q->info.fec1) {
        if (dist(q->info.fec1) <= q->info.fec1->info.fec_ref_cnt + 1)
            linkFec(pkt, q->info.fec1);
    }
    return 0;
}

// Rebuilds the packet a copy stands for. The rest of the payload may start with another item, in
// which case the rebuilt packet is a RED packet again and recv_recv_pkt unwinds the chain step by
// step.
int recv_recv_red_pkt(Channel* ch, Packet* pkt)
{
    RecvInfo& ri = ch->recv.info;
    if (pkt->data.size() < 2)
        return fecError(ch, "content: channel %p receive invalid red pkt");
    uint16_t item = static_cast<uint16_t>((pkt->data[0] << 8) | pkt->data[1]);
    uint16_t ref = static_cast<uint16_t>(pkt->info.head.seqno - (item & 0x3FFF));
    pkt->info.red_prev_seqno = ref;
    // Nothing to do when the number is already freed, not below the newest one received, or
    // already stored.
    if (seq_diff(ref, ri.free_seqno) <= 0 || seq_diff(ri.max_seqno, ref) <= 0 || pkt_at(ch->recv.array, ref))
        return 0;
    int kind = item >> 14;
    if (kind == RED_KIND_INVALID)
        return fecError(ch, "content: channel %p receive invalid red pkt");
    Packet* r = new Packet;
    r->data.putTail(pkt->data, 2, -1);
    r->info.head.seqno = ref;
    r->info.head.msg_type = static_cast<uint16_t>(kind);
    r->info.head.prev_dlta = pkt->info.head.prev_dlta;
    return recv_recv_pkt(ch, r);
}

// Rebuilds a lost member as soon as the counts allow it. Q without P is not used here, which
// matches send_fec_dec_pkt.
int recv_fec_dec_pkt(Channel* ch, Packet* pkt)
{
    RecvInfo& ri = ch->recv.info;
    Packet *P, *Q;
    parityOf(ch->recv.array, pkt, P, Q, false);
    if (!P)
        return 0;
    int n = P->info.fec_ref_cnt, m = P->info.fec_got_cnt;
    if (!Q) {
        if (seq_diff(P->info.head.seqno, ri.scan_seqno) <= 0 || m != n - 1)
            return 0;
    } else {
        if (seq_diff(Q->info.head.seqno, ri.scan_seqno) <= 0 || m < n - 2 || m >= n)
            return 0;
        // One member is missing, so P is enough and the two-loss calculation is avoided.
        if (m != n - 2)
            Q = nullptr;
    }
    uint16_t first = static_cast<uint16_t>(P->info.head.seqno - n);
    if (seq_diff(first, ri.free_seqno) <= 0)
        return 0;
    // On the heap: rebuilds nest, and two 1600-byte parities per frame add up.
    std::unique_ptr<FecDec> dec(new FecDec);
    if (!fec_dec_start(dec.get(), P, Q))
        return fecError(ch, "content: channel %p fec decode error");
    int missing = -1;
    for (int i = 0; i < n; ++i) {
        uint16_t t = static_cast<uint16_t>(first + i);
        if (Packet* r = pkt_at(ch->recv.array, t))
            fec_dec_pkt(dec.get(), r);
        else if (missing < 0)
            missing = t;
    }
    if (missing < 0) {
        Common::assertPrint("loss_seqno != -1", __FILE__, __LINE__);
        return 0;
    }
    // With two losses this yields the lower one. Storing it raises P's count to n - 1, and the
    // nested recv_recv_pkt call can then rebuild the other from P alone.
    Packet* r = fec_dec_loss(dec.get(), static_cast<uint16_t>(missing));
    if (!r)
        return fecError(ch, "content: channel %p fec decode error");
    // The number must be set before recv_recv_pkt, which files the packet and looks for its group
    // by it.
    r->info.head.seqno = static_cast<uint16_t>(missing);
    r->info.create_ticks = Common::getCurTicks();
    return recv_recv_pkt(ch, r);
}

} // namespace Channel
