// Two-parity FEC groups: P is the XOR of the member symbols, Q the sum of member i times alpha^i in
// GF(2^8) (polynomial 0x11D, alpha = 2). One lost member comes back from P (or Q), two from both.
#include "Channel/Channel.h"

#include <cstring>

namespace Channel {

namespace {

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
            if (x & 0x100)
                x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i)
            exp[i] = exp[i - 255];
        log[0] = -1;
        for (int i = 0; i < 32; ++i)
            for (int b = 0; b < 256; ++b)
                mult[i][b] = b ? exp[log[b] + i] : 0;
        for (int k = 0; k < 256; ++k)
            for (int b = 0; b < 256; ++b)
                div[k][b] = b ? exp[(log[b] + 255 - (k % 255)) % 255] : 0;
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j)
                add[i][j] = i == j ? 0xFE : static_cast<uint8_t>(log[exp[i] ^ exp[j]]);
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

// Folds one member's symbol into p and q (either may be null) with coefficient alpha^idx.
void fold(uint8_t* p, uint8_t* q, int idx, const Packet* pkt, int len)
{
    const uint8_t* m = tables().mult[idx];
    uint8_t h = static_cast<uint8_t>((pkt->info.head.prev_dlta << 3) | pkt->info.head.msg_type);
    uint8_t sym[3] = {h, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    int n = 0;
    const unsigned char* d = len > 0 ? pkt->data.getData(n, 0) : nullptr;
    if (n > len)
        n = len;
    if (p) {
        for (int k = 0; k < 3; ++k)
            p[k] ^= sym[k];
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
    int idx = static_cast<uint16_t>(pkt->info.head.seqno - base);
    if (idx >= count || idx >= FEC_MAX_PKTS) {
        COMMON_ASSERT(idx < count);
        return -1;
    }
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

Packet* result(const FecEnc* fec, int which)
{
    COMMON_ASSERT(fec->ref_pkt_cnt >= 1);
    COMMON_ASSERT(fec->mask == (fec->ref_pkt_cnt >= 32 ? 0xFFFFFFFFu : ((1u << fec->ref_pkt_cnt) - 1)));
    Packet* pkt = new Packet;
    pkt->info.head.msg_type = MSG_TYPE_FEC;
    pkt->info.fec_idx = static_cast<uint8_t>(which);
    pkt->info.fec_ref_cnt = static_cast<uint8_t>(fec->ref_pkt_cnt);
    pkt->data.putTail(static_cast<unsigned char>((which << 5) | ((fec->ref_pkt_cnt - 1) & 0x1F)));
    pkt->data.putTail(which ? fec->q : fec->p, fec->max_len + 3);
    return pkt;
}

// Copies a parity payload (after its head byte) into buf, zero-filling the rest.
void load(uint8_t* buf, const Packet* pkt)
{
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

void fec_dec_pkt(FecDec* fec, const Packet* pkt)
{
    int len;
    int idx = takeMember(fec->mask, fec->base_seqno, fec->ref_pkt_cnt, pkt, len);
    if (idx >= 0)
        fold(fec->has_p ? fec->p : nullptr, fec->has_q ? fec->q : nullptr, idx, pkt, len);
}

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
        int k = t.add[i][j];
        for (int b = 0; b < FEC_BUF_LEN; ++b)
            sym[b] = t.div[k][static_cast<uint8_t>(t.mult[j][fec->p[b]] ^ fec->q[b])];
    }
    int len = (sym[1] << 8) | sym[2];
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
