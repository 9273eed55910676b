/*
 * Packs and unpacks RFC 4867 payloads at bit level, where all table entries come first and all
 * speech follows. On the sending side Begin sizes the payload and AddFrame fills it, moving one
 * cursor through the table and another through the speech. On the receiving side WalkPayload must
 * accept the payload before ReadFrame is called, because ReadFrame does not check the payload's
 * length.
 */
#include "modules/audio_coding/codecs/amr/amr_payload.h"

#include <cstring>

namespace ruvedor {
namespace amrpayload {

// Clears bits as well as setting them, so old buffer content does not matter. Writing 5 in 3 bits
// at position 6 puts 1, 0 at the end of byte 0 and 1 at the top of byte 1.
void PutBits(uint8_t* buf, int pos, uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i, ++pos) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (pos & 7));
        if ((value >> i) & 1u) buf[pos >> 3] |= mask;
        else buf[pos >> 3] &= static_cast<uint8_t>(~mask);
    }
}

uint32_t GetBits(const uint8_t* buf, int pos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((buf[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return v;
}

void CopyBits(uint8_t* dst, int dstPos, const uint8_t* src, int srcPos, int n)
{
    if ((dstPos & 7) == 0 && (srcPos & 7) == 0) {
        std::memcpy(dst + dstPos / 8, src + srcPos / 8, static_cast<size_t>(n / 8));
        const int done = n & ~7;
        // The leftover bits go one by one so that the rest of the last target byte is preserved.
        if (n & 7) PutBits(dst, dstPos + done, GetBits(src, srcPos + done, n & 7), n & 7);
        return;
    }
    while (n > 0) {
        // Pieces of 24 bits fit the 32-bit value that GetBits returns.
        const int k = n > 24 ? 24 : n;
        PutBits(dst, dstPos, GetBits(src, srcPos, k), k);
        dstPos += k;
        srcPos += k;
        n -= k;
    }
}

static int SpeechBitsOf(int ft, bool octetAligned, const FrameTable& t)
{
    const int bits = t.speechBits[ft & 15];
    return octetAligned ? (bits + 7) / 8 * 8 : bits;
}

// `out` is written only on success. One mode 7 frame needs 4 + 6 + 244 bits, so 32 bytes, or 33
// when octet-aligned.
int WalkPayload(const uint8_t* payload, int len, bool octetAligned, const FrameTable& table, int maxFrames,
                Walk* out)
{
    if (!payload || len < 1) return -1;
    Walk w;
    w.cmr = payload[0] >> 4;
    if (octetAligned) {
        w.lengthRequest = (payload[0] >> 2) & 3;
        w.fecRequest = payload[0] & 3;
    }
    const int tocStart = octetAligned ? 8 : 4;
    const int entryBits = octetAligned ? 8 : 6;
    int pos = tocStart;
    int sum = tocStart;
    bool more = true;
    while (more) {
        if (pos + 6 > len * 8) return -1;
        const uint32_t entry = GetBits(payload, pos, 6);
        more = (entry >> 5) & 1u;
        const int ft = static_cast<int>((entry >> 1) & 15u);
        // Refused types have a size of zero, so the length check would not catch them. Type 15
        // passes as an empty frame.
        if (ft >= table.firstRefusedFt && ft <= 14) return -1;
        if (w.frames == 0) w.firstFt = ft;
        if (++w.frames > maxFrames) return -1;
        sum += entryBits + SpeechBitsOf(ft, octetAligned, table);
        if ((sum + 7) / 8 > len) return -1;
        pos += entryBits;
    }
    w.tocPos = tocStart;
    w.speechPos = pos;
    *out = w;
    return 0;
}

// Speech begins right after `frames` entries, so AddFrame must be called exactly that many times.
bool Assembler::Begin(int frames, bool octetAligned, uint8_t high4, uint8_t low4, int maxSpeechBits)
{
    octet_ = octetAligned;
    const int entryBits = octetAligned ? 8 : 6;
    const int perFrame = entryBits + (octetAligned ? (maxSpeechBits + 7) / 8 * 8 : maxSpeechBits);
    const int head = octetAligned ? 8 : 4;
    if (frames < 0 || (head + frames * perFrame + 7) / 8 > capacity_) return false;
    std::memset(buf_, 0, static_cast<size_t>(capacity_));
    // In the bandwidth-efficient format the first table entry already starts in these low four
    // bits.
    buf_[0] = static_cast<uint8_t>((high4 << 4) | (octetAligned ? (low4 & 15) : 0));
    tocPos_ = head;
    speechPos_ = head + frames * entryBits;
    return true;
}

void Assembler::AddFrame(int ft, bool last, const uint8_t* storage, int speechBits)
{
    PutBits(buf_, tocPos_, (last ? 0u : 0x20u) | (static_cast<uint32_t>(ft & 15) << 1) | 1u, 6);
    tocPos_ += octet_ ? 8 : 6;
    if (speechBits > 0) CopyBits(buf_, speechPos_, storage + 1, 0, speechBits);
    speechPos_ += octet_ ? (speechBits + 7) / 8 * 8 : speechBits;
}

int ReadFrame(const uint8_t* payload, bool octetAligned, const FrameTable& table, int& tocPos, int& speechPos,
              uint8_t* storage, int storageCapacity)
{
    const uint32_t entry = GetBits(payload, tocPos, 6);
    tocPos += octetAligned ? 8 : 6;
    const int ft = static_cast<int>((entry >> 1) & 15u);
    const int bits = table.speechBits[ft];
    const int bytes = (bits + 7) / 8;
    std::memset(storage, 0, static_cast<size_t>(storageCapacity));
    // Drops the F bit and keeps type and Q: entry 0x2F becomes header 0x3C.
    storage[0] = static_cast<uint8_t>((entry << 2) & 0x7C);
    if (bits > 0 && 1 + bytes <= storageCapacity) CopyBits(storage + 1, 0, payload, speechPos, bits);
    speechPos += octetAligned ? bytes * 8 : bits;
    return ft;
}

} // namespace amrpayload
} // namespace ruvedor
