// Packet insertion: receive statistics, stream reset, RED, timestamp scaling,
// telephone events, comfort noise and the split of speech payloads into frames.
// Every split reads only inside its payload; a payload whose inner lengths
// point past its end is refused.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "modules/audio_coding/neteq/mcu.h"

namespace ruvedor {

// Indexed by the frame type of an AMR narrowband table-of-contents entry. The values are bits, not
// bytes: 95 bits take exactly 95 bits in the bandwidth-efficient format but are padded to 12 bytes
// in the octet-aligned one.
const uint8_t m_aucCodecAmrnbfBitSizeTblCopy[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};

namespace {

// The largest length an int16_t can hold, the type payload lengths are cast to here; it sizes the
// work buffers of the Opus split and of the bandwidth estimate.
enum { kMaxPayload = 32767 };

// Types 0 to 8 have a size from the table, type 15 is an entry without speech data and needs 0
// bits. The -1 for the rest makes the count pass refuse the payload, because the start of the
// following frame could not be computed.
int amrFrameBits(int ft)
{
    if (ft >= 0 && ft <= 8) return m_aucCodecAmrnbfBitSizeTblCopy[ft];
    if (ft == 15) return 0;
    return -1;
}

// Reads n bits, most significant first, across byte borders: bitPos 4 with n 6 takes the low four
// bits of the first byte and the top two of the next. There is no bounds check, so the caller must
// know that bitPos + n lies inside the data.
uint32_t readBits(const uint8_t* d, uint32_t bitPos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t b = bitPos + static_cast<uint32_t>(i);
        v = (v << 1) | ((d[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return v;
}

// The counterpart of readBits, with the same bit order: v 5 with n 4 writes 0, 1, 0, 1. Bits
// outside the range keep their value, so the fields of one header can be written one after
// another.
void writeBits(uint8_t* d, uint32_t bitPos, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t b = bitPos + static_cast<uint32_t>(i);
        const uint8_t bit = static_cast<uint8_t>((v >> (n - 1 - i)) & 1u);
        // The target bit is cleared before the new one is merged in; a plain OR could not turn a 1
        // back into a 0.
        d[b >> 3] = static_cast<uint8_t>((d[b >> 3] & ~(0x80 >> (b & 7))) | (bit << (7 - (b & 7))));
    }
}

// Opus frame duration in tenths of a millisecond from the TOC byte.
int opusFrameTenths(uint8_t toc)
{
    // The top five bits choose the coding mode and the frame duration.
    const int config = toc >> 3;
    // The low two bits double the duration from 2.5 ms: 25, 50, 100 or 200 tenths.
    if (config >= 16) return 25 << (config & 3);
    // Configurations 12 to 15 know just two durations. Bit 3 of the byte is the lowest
    // configuration bit, so 12 gives 10 ms and 13 gives 20 ms.
    if (config >= 12) return (toc & 0x08) ? 200 : 100;
    static const int kSilk[4] = {100, 200, 400, 600};
    return kSilk[config & 3];
}

// Frames of an Opus packet, or -1 when the count cannot be read or is invalid.
int opusFrameCount(const uint8_t* p, int len)
{
    if (len < 1) return -1;
    // The low two bits give the packing: one frame, two frames, or a count in the next byte.
    switch (p[0] & 3) {
    case 0: return 1;
    case 1:
    case 2: return 2;
    default:
        // The count sits in the low six bits of the second byte, so that byte must exist; a count
        // of zero is invalid.
        if (len < 2) return -1;
        return (p[1] & 0x3F) == 0 ? -1 : (p[1] & 0x3F);
    }
}

// One payload may need several insertions, so the flush flag is gathered with OR: a flush caused
// by an early part stays reported even if the later parts cause none.
int store(PacketBuf_t* buf, const RTPPacket_t* pkt, int16_t* flushed)
{
    int16_t f = 0;
    const int rc = RuveDorNetEQ_PacketBufferInsert(buf, pkt, &f);
    *flushed = static_cast<int16_t>(*flushed | f);
    return rc;
}

// Splits one shape of packet, two 60 ms frames with an explicit count, into two packets of one
// frame each, so that the halves can be played separately. Other valid packets are stored whole
// with their duration noted.
int splitOpus(const RTPPacket_t* pkt, PacketBuf_t* buf, const SplitInfo_t* s, int16_t* flushed)
{
    // With oddStart set the data begins one byte after the pointer, and payloadLen still counts
    // the skipped byte; both must be corrected together.
    const uint8_t* p = pkt->payload + (pkt->oddStart ? 1 : 0);
    const int len = pkt->payloadLen - (pkt->oddStart ? 1 : 0);
    if (len < 1) return -PBUFFER_INSERT_ERROR5;
    const uint8_t toc = p[0];
    const int config = toc >> 3;
    const int frames = opusFrameCount(p, len);
    if (frames < 0 || frames > 48) return -PBUFFER_INSERT_ERROR4;
    const int tenths = frames * opusFrameTenths(toc);
    // At most 120 ms per packet: two 60 ms frames make 1200 tenths and pass, three make 1800 and
    // are refused.
    if (tenths > 1200) return -PBUFFER_INSERT_ERROR4;

    // Configurations 3, 7 and 11 are the ones for which opusFrameTenths returns 600, so this
    // selects 120 ms packets made of two frames.
    if ((toc & 3) == 3 && frames == 2 && (config == 3 || config == 7 || config == 11)) {
        const bool vbr = p[1] & 0x80;
        const bool padded = p[1] & 0x40;
        int pos = 2, padLen = 0;
        if (padded) {
            if (len < 3) return -PBUFFER_INSERT_ERROR4;
            padLen = p[2];
            pos = 3;
        }
        // A padding byte of 255 means that more padding length bytes follow. That form is not
        // taken apart here and goes on to be stored whole.
        if (!padded || padLen != 255) {
            // Padding lies at the end of the packet, so the frame data runs from pos to dataEnd.
            const int dataEnd = len - padLen;
            if (dataEnd < pos) return -PBUFFER_INSERT_ERROR4;
            int firstLen;
            if (!vbr) {
                // With constant bit rate both frames have the same size, so an odd number of bytes
                // cannot be divided.
                if ((dataEnd - pos) % 2) return -PBUFFER_INSERT_ERROR4;
                firstLen = (dataEnd - pos) / 2;
            } else {
                if (pos >= dataEnd) return -PBUFFER_INSERT_ERROR4;
                // A frame length below 252 takes one byte. From 252 on a second byte counts in
                // fours: 252 followed by 10 means 252 + 40 = 292 bytes.
                if (p[pos] < 252) {
                    firstLen = p[pos];
                    pos += 1;
                } else {
                    if (pos + 2 > dataEnd) return -PBUFFER_INSERT_ERROR4;
                    firstLen = p[pos] + 4 * p[pos + 1];
                    pos += 2;
                }
                // The first frame's stated length must leave zero or more bytes for the second,
                // whose size is simply the rest.
                if (dataEnd - pos - firstLen < 0) return -PBUFFER_INSERT_ERROR4;
            }
            // Each part gets a header no longer than the one it came with, so neither can outgrow
            // the source packet. The buffer is reused for the second frame once the first is
            // stored, which relies on the insertion keeping its own copy of the bytes.
            uint8_t out[kMaxPayload + 4];
            RTPPacket_t part = *pkt;
            part.oddStart = 0;
            part.durationMs = 60;
            // First frame: keeps the padding.
            int n = 0;
            out[n++] = static_cast<uint8_t>(toc | 3);
            // Count 1 with the variable-rate bit left clear: a single frame needs no length field,
            // its size follows from the packet size.
            out[n++] = static_cast<uint8_t>((padded ? 0x40 : 0) | 1);
            if (padded) out[n++] = static_cast<uint8_t>(padLen);
            std::memcpy(out + n, p + pos, static_cast<size_t>(firstLen));
            n += firstLen;
            // padLen is 0 for an unpadded packet, which makes this copy empty.
            std::memcpy(out + n, p + dataEnd, static_cast<size_t>(padLen));
            n += padLen;
            part.payload = out;
            part.payloadLen = static_cast<int16_t>(n);
            if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
            // Second frame: no padding.
            n = 0;
            out[n++] = static_cast<uint8_t>(toc | 3);
            out[n++] = 1;
            const int secondLen = dataEnd - pos - firstLen;
            std::memcpy(out + n, p + pos + firstLen, static_cast<size_t>(secondLen));
            n += secondLen;
            part.payloadLen = static_cast<int16_t>(n);
            // The second half starts deltaTime later; the unsigned addition wraps as the RTP clock
            // does.
            part.timeStamp = pkt->timeStamp + static_cast<uint32_t>(s->deltaTime);
            if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
            return 0;
        }
    }
    // The copy keeps the original pointer and oddStart, since the bytes are passed on untouched.
    RTPPacket_t whole = *pkt;
    whole.durationMs = static_cast<int16_t>(tenths / 10);
    if (store(buf, &whole, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
    return 0;
}

// Turns a packet of several AMR frames into single-frame packets of the same format, each with its
// own timestamp. The count pass comes first because it checks the lengths and sets the read
// positions in r that the frame pass advances. A packet with one frame is inserted unchanged.
int splitAmr(const RTPPacket_t* pkt, PacketBuf_t* buf, const SplitInfo_t* s, int16_t* flushed,
             int amrFormat)
{
    const uint8_t* p = pkt->payload + (pkt->oddStart ? 1 : 0);
    const int len = pkt->payloadLen - (pkt->oddStart ? 1 : 0);
    tagCODEC_AMRNB_DECODER_COPY r;
    int count = 0;
    r.octetAligned = amrFormat;
    // A table of contents that runs past the data is refused, never stored.
    if (RuveDorAmr_GetFrmCnt_Copy(&r, p, len, &count) != 1) return -PBUFFER_INSERT_ERROR4;
    if (count > 1) {
        const uint8_t cmr = static_cast<uint8_t>(p[0] >> 4);
        uint32_t ts = pkt->timeStamp;
        for (int i = 0; i < count; ++i) {
            int q = 0, ft = 0, bytes = 0;
            // The largest frame type has 244 bits, or 31 bytes; GetFrame clears all 32.
            uint8_t frame[32];
            RuveDorAmr_GetFrame_Copy(&r, &q, &ft, frame, &bytes);
            // Starting from zero leaves the unused bits after the last speech bit at zero.
            uint8_t out[40] = {0};
            int n;
            if (amrFormat) {
                out[0] = p[0];
                // The top bit stays clear because this entry is the last one. Frame type 7 with q
                // 1 gives 0x3C.
                out[1] = static_cast<uint8_t>((ft << 3) | (q << 2));
                std::memcpy(out + 2, frame, static_cast<size_t>(bytes));
                n = 2 + bytes;
            } else {
                writeBits(out, 0, cmr, 4);
                // The bit that announces another entry is zero, as each new packet holds one
                // frame.
                writeBits(out, 4, 0, 1);
                writeBits(out, 5, static_cast<uint32_t>(ft), 4);
                writeBits(out, 9, static_cast<uint32_t>(q), 1);
                const int bits = ft <= 8 ? amrFrameBits(ft) : 0;
                // Speech starts at bit 10, after 4 header bits and a 6-bit entry, so it is not
                // byte aligned and has to be moved bit by bit.
                for (int b = 0; b < bits; ++b)
                    writeBits(out, 10 + static_cast<uint32_t>(b), (frame[b >> 3] >> (7 - (b & 7))) & 1u, 1);
                // Rounds up to whole bytes: type 7 needs 10 + 244 = 254 bits, hence 32 bytes.
                n = (10 + bits + 7) / 8;
            }
            RTPPacket_t part = *pkt;
            part.payload = out;
            part.payloadLen = static_cast<int16_t>(n);
            part.oddStart = 0;
            part.timeStamp = ts;
            if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
            ts += static_cast<uint32_t>(s->deltaTime);
        }
        return 0;
    }
    if (store(buf, pkt, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
    return 0;
}

} // namespace

// Walks the table of contents and checks that header, entries and frames fit before a frame is
// read. On success it returns 1 and leaves r at the first entry and the first frame, ready for
// GetFrame; on -1 those positions are not set. The caller must set octetAligned beforehand.
int RuveDorAmr_GetFrmCnt_Copy(tagCODEC_AMRNB_DECODER_COPY* r, const uint8_t* p, int len, int* count)
{
    *count = 0;
    r->data = p;
    r->length = len;
    if (!p || len < 1) return -1;
    const bool oa = r->octetAligned != 0;
    const uint32_t avail = static_cast<uint32_t>(len) * 8;
    // Counts the header and the first entry: 8 + 8 bits octet-aligned, 4 + 6 bits otherwise.
    // Further entries are added in the loop.
    uint32_t needed = oa ? 16 : 10;
    uint32_t pos = oa ? 8 : 4;  // first entry
    int n = 0;
    for (;;) {
        if (n > 0) needed += oa ? 8 : 6;
        // The entry itself must lie inside the data before it is read.
        if (pos + (oa ? 8 : 6) > avail) return -1;
        uint32_t f, ft;
        if (oa) {
            const uint8_t e = p[pos >> 3];
            f = e >> 7;
            ft = (e >> 3) & 0xF;
        } else {
            const uint32_t e = readBits(p, pos, 6);
            f = e >> 5;
            ft = (e >> 1) & 0xF;
        }
        const int bits = amrFrameBits(static_cast<int>(ft));
        if (bits < 0) return -1;
        // Octet-aligned frames are padded one by one, so 95 bits count as 96. Two type 7 frames in
        // the other format need 10 + 244 + 6 + 244 = 504 bits, which is exactly 63 bytes.
        needed += oa ? static_cast<uint32_t>((bits + 7) / 8 * 8) : static_cast<uint32_t>(bits);
        // Testing on every round also limits the number of entries, since each one adds to the
        // need.
        if (needed > avail) return -1;
        ++n;
        pos += oa ? 8 : 6;
        if (!f) break;
    }
    r->tocByte = oa ? 1 : 0;
    r->tocBit = oa ? 0 : 4;
    // Frames begin after the last entry, so this must wait until n is known. Two packed entries
    // give bit 4 + 12 = 16, which is byte 2, bit 0.
    const uint32_t frameStart = oa ? 8 + 8 * static_cast<uint32_t>(n) : 4 + 6 * static_cast<uint32_t>(n);
    r->frameByte = frameStart >> 3;
    r->frameBit = frameStart & 7;
    *count = n;
    return 1;
}

// Takes the next entry and its frame, then moves both read positions on. It must follow a
// successful count pass on the same r and be called no more often than that pass counted, because
// it checks no bounds itself. The frame array must hold 32 bytes.
int RuveDorAmr_GetFrame_Copy(tagCODEC_AMRNB_DECODER_COPY* r, int* q, int* frameType, uint8_t* frame,
                             int* bytes)
{
    const bool oa = r->octetAligned != 0;
    const uint32_t tocPos = r->tocByte * 8 + r->tocBit;
    uint32_t e;
    if (oa) {
        e = r->data[tocPos >> 3];
        *frameType = static_cast<int>((e >> 3) & 0xF);
        *q = static_cast<int>((e >> 2) & 1);
    } else {
        e = readBits(r->data, tocPos, 6);
        *frameType = static_cast<int>((e >> 1) & 0xF);
        *q = static_cast<int>(e & 1);
    }
    const uint32_t nextToc = tocPos + (oa ? 8 : 6);
    r->tocByte = nextToc >> 3;
    r->tocBit = nextToc & 7;
    int bits = *frameType <= 8 ? m_aucCodecAmrnbfBitSizeTblCopy[*frameType] : 0;
    // Octet-aligned padding bits are copied along with the speech, which also puts the next frame
    // position on a byte border.
    if (oa) bits = (bits + 7) / 8 * 8;
    const uint32_t framePos = r->frameByte * 8 + r->frameBit;
    // The bits are merged with OR below, so old contents would show through without this.
    std::memset(frame, 0, 32);
    // The count pass checked that every frame lies inside the payload.
    for (int b = 0; b < bits; ++b) {
        const uint32_t bit = readBits(r->data, framePos + static_cast<uint32_t>(b), 1);
        frame[b >> 3] = static_cast<uint8_t>(frame[b >> 3] | (bit << (7 - (b & 7))));
    }
    const uint32_t next = framePos + static_cast<uint32_t>(bits);
    r->frameByte = next >> 3;
    r->frameBit = next & 7;
    *bytes = bits / 8 + ((!oa && bits % 8) ? 1 : 0);
    return 1;
}

// The received count stays zero, so the update for the same packet counts it as the first and
// skips the jitter step.
int RuveDorNetEQ_RTCPInit(RuveDorNetEQ_RTCP_t* s, uint16_t seq)
{
    std::memset(s, 0, sizeof(*s));
    s->base_seq = seq;
    s->max_seq = seq;
    return 0;
}

int RuveDorNetEQ_RTCPUpdate(RuveDorNetEQ_RTCP_t* s, uint16_t seq, uint32_t ts, uint32_t arrival)
{
    ++s->received;
    // The signed 16-bit difference tells newer from reordered packets across a wrap. After 65535,
    // sequence number 0 is ahead by 1 yet numerically smaller, so it counts a cycle. A late packet
    // raises the received count but leaves max_seq alone.
    if (static_cast<int16_t>(seq - s->max_seq) >= 0) {
        if (seq < s->max_seq) ++s->cycles;
        s->max_seq = seq;
    }
    if (s->received > 1) {
        // A timestamp jump makes |D| as large as 2^31: 16 |D| needs 64 bits, and
        // the Q4 jitter stays at the largest int32 rather than turning negative.
        int64_t d = static_cast<int32_t>(arrival + static_cast<uint32_t>(s->transit) - ts);
        if (d < 0) d = -d;
        // Moves the jitter a sixteenth of the way, kept with four fraction bits: from 0 a
        // difference of 160 gives (2560 + 8) >> 4 = 160, which stands for 10 timestamp units.
        const int64_t j = s->jitter + ((16 * d - s->jitter + 8) >> 4);
        s->jitter = static_cast<int32_t>(std::min<int64_t>(j, INT32_MAX));
    }
    // Stored as timestamp minus arrival, which is why adding it to the next arrival above yields
    // the change in transit time.
    s->transit = static_cast<int32_t>(ts - arrival);
    return 0;
}

// Unpacks a RED payload into the primary block in pk[0] and, if count allows, one redundant block
// in pk[1]. The payload pointers keep pointing into the original data, so that data must outlive
// them. The array must have count entries.
int RuveDorNetEQ_RedundancySplit(RTPPacket_t* pk, int count, int* number)
{
    *number = 0;
    const uint8_t* p = pk[0].payload + (pk[0].oddStart ? 1 : 0);
    const int len = pk[0].payloadLen - (pk[0].oddStart ? 1 : 0);
    if (!p || len < 1) return -RED_SPLIT_ERROR2;
    // Marks the extra entries as unused before parsing, so they are defined on every later return.
    for (int i = 1; i < count; ++i) {
        pk[i].payloadType = -1;
        pk[i].payloadLen = 0;
    }
    pk[0].oddStart = 0;
    if (!(p[0] & 0x80)) {
        pk[0].payloadType = p[0] & 0x7F;
        pk[0].payload = p + 1;
        pk[0].payloadLen = static_cast<int16_t>(len - 1);
        *number = 1;
        return 0;
    }
    int pos = 0, blocks = 0, redPt = 0, redOffset = 0, redLen = 0, redStart = 0;
    // Redundant headers take four bytes: type, 14-bit timestamp offset and 10-bit length. Each
    // round overwrites the previous values, so with several blocks the last one is kept, while
    // blocks adds up all lengths to find the primary data.
    while (pos < len && (p[pos] & 0x80)) {
        if (pos + 4 > len) return -RED_SPLIT_ERROR2;
        redStart = blocks;  // data offset of this block within the block data
        redPt = p[pos] & 0x7F;
        // Offset 160 arrives as 2 in the second byte and 32 in the top six bits of the third: 2 *
        // 64 + 32.
        redOffset = (p[pos + 1] << 6) | (p[pos + 2] >> 2);
        redLen = ((p[pos + 2] & 3) << 8) | p[pos + 3];
        blocks += redLen;
        pos += 4;
    }
    if (pos + 1 > len) return -RED_SPLIT_ERROR2;
    const int primaryPt = p[pos] & 0x7F;
    pos += 1;
    if (pos + blocks > len) return -RED_SPLIT_ERROR2;

    // The copy preserves the packet's header fields for pk[1] before the entry is narrowed to the
    // primary block.
    const RTPPacket_t primary = pk[0];
    pk[0].payloadType = primaryPt;
    pk[0].payload = p + pos + blocks;
    pk[0].payloadLen = static_cast<int16_t>(len - pos - blocks);
    pk[0].rcuPlCntr = 0;
    *number = 1;
    if (count >= 2 && redLen > 0) {
        pk[1] = primary;
        pk[1].payloadType = redPt;
        pk[1].timeStamp = primary.timeStamp - static_cast<uint32_t>(redOffset);
        pk[1].payload = p + pos + redStart;
        pk[1].payloadLen = static_cast<int16_t>(redLen);
        pk[1].durationMs = 0;
        pk[1].oddStart = 0;
        pk[1].rcuPlCntr = 1;
        *number = 2;
    }
    return 0;
}

// deltaBytes chooses the way to split: a named kind, a positive frame size in bytes, or a value of
// -11 and below for sample-based codecs. A failed insertion ends the split, and parts already
// inserted stay in the buffer.
int RuveDorNetEQ_SplitAndInsertPayload(const RTPPacket_t* pkt, PacketBuf_t* buf,
                                       const SplitInfo_t* s, int16_t* flushed, int amrFormat)
{
    *flushed = 0;
    const int len = pkt->payloadLen - (pkt->oddStart ? 1 : 0);
    if (s->deltaBytes == kSplitOpus) return splitOpus(pkt, buf, s, flushed);
    if (s->deltaBytes == kSplitAmr) return splitAmr(pkt, buf, s, flushed, amrFormat);
    if (s->deltaBytes == kSplitWhole || s->deltaBytes == 0) {
        if (store(buf, pkt, flushed) < 0) return -PBUFFER_INSERT_ERROR5;
        return 0;
    }
    const uint8_t* p = pkt->payload + (pkt->oddStart ? 1 : 0);
    RTPPacket_t part = *pkt;
    part.oddStart = 0;
    if (s->deltaBytes > 0) {
        int pos = 0;
        // 50 bytes with frames of 20 give parts of 20, 20 and a shorter last one of 10.
        while (len - pos >= s->deltaBytes) {
            part.payload = p + pos;
            part.payloadLen = s->deltaBytes;
            if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR3;
            part.timeStamp += static_cast<uint32_t>(s->deltaTime);
            pos += s->deltaBytes;
        }
        if (pos < len) {
            part.payload = p + pos;
            part.payloadLen = static_cast<int16_t>(len - pos);
            if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR4;
        }
        return 0;
    }
    if (s->deltaBytes > -11) return -PBUFFER_INSERT_ERROR5;
    // Sample-based: chunks below 40 ms at the kind's rate.
    const int limit = (80 << s->deltaTime) * (-s->deltaBytes - 10);
    // Halves the length until it is below the limit: with a limit of 160, 500 bytes become 250,
    // then 125, and 124 after the rounding to an even size.
    int chunk = len;
    while (chunk >= limit && chunk > 1) chunk >>= 1;
    if (chunk >= 2) chunk &= ~1;
    // Reached for an empty payload, where there is nothing to insert.
    if (chunk < 1) return -PBUFFER_INSERT_ERROR2;
    int pos = 0;
    // Stopping at two chunks lets the last part absorb the remainder instead of leaving a tiny
    // packet: 500 bytes in chunks of 124 give three of 124 and one of 128.
    while (len - pos >= 2 * chunk) {
        part.payload = p + pos;
        part.payloadLen = static_cast<int16_t>(chunk);
        if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR1;
        // The same conversion as in GetPacketLen: with deltaTime 1, a chunk of 124 bytes advances
        // the clock by 124.
        part.timeStamp += static_cast<uint32_t>((2 * chunk) >> s->deltaTime);
        pos += chunk;
    }
    part.payload = p + pos;
    part.payloadLen = static_cast<int16_t>(len - pos);
    if (store(buf, &part, flushed) < 0) return -PBUFFER_INSERT_ERROR2;
    return 0;
}

// Estimates the length in samples without decoding. -1 means the kind cannot be measured here, 0
// means no usable estimate; the insertion and the output call treat the two differently.
int RuveDorNetEQ_GetPacketLen(const RTPPacket_t* pkt, const SplitInfo_t* s, uint16_t fs, int amrFormat)
{
    const uint8_t* p = pkt->payload + (pkt->oddStart ? 1 : 0);
    const int len = pkt->payloadLen - (pkt->oddStart ? 1 : 0);
    if (s->deltaBytes == kSplitWhole) return -1;
    if (s->deltaBytes == kSplitAmr) {
        tagCODEC_AMRNB_DECODER_COPY r;
        r.octetAligned = amrFormat;
        int count = 0;
        if (RuveDorAmr_GetFrmCnt_Copy(&r, p, len, &count) != 1) return 0;
        return fs * count * 20 / 1000;
    }
    if (s->deltaBytes == kSplitOpus) {
        const int frames = opusFrameCount(p, len);
        if (frames <= 0) return 0;
        const int tenths = frames * opusFrameTenths(p[0]);
        if (tenths > 1200) return 0;
        return static_cast<int>(static_cast<int64_t>(fs) * tenths / 10000);
    }
    if (s->deltaBytes <= -11) return (2 * len) >> s->deltaTime;
    if (s->deltaBytes > 0 && len > 0 && len % s->deltaBytes == 0)
        return len / s->deltaBytes * s->deltaTime;
    return 0;
}

// The reverse of the scaling done at insertion, measured from the latest pair of external and
// internal timestamps. With factor 4 an internal distance of 320 becomes 960 outside.
uint32_t RuveDorNetEQ_ScaleTimestampInternalToExternal(const MCUInst_t* m, uint32_t ts)
{
    // 64-bit so that a hostile timestamp jump wraps like the clock instead of overflowing.
    int64_t d = static_cast<int32_t>(ts - m->internalTS);
    switch (m->scalingFactor) {
    case 1: d >>= 1; break;
    case 2: d = (3 * d) >> 1; break;
    case 3: d = (3 * d) >> 2; break;
    case 4: d = 3 * d; break;
    default: break;
    }
    return m->externalTS + static_cast<uint32_t>(d);
}

// Takes one RTP packet: resets on a new stream, updates the receive statistics, unpacks RED,
// converts timestamps, stores each payload and finally feeds the arrival statistics. An error
// returns at once, with the steps before it already in effect.
int RuveDorNetEQ_RecInInternal(MCUInst_t* m, RTPPacket_t* rtp, uint32_t arrival)
{
    // A new source shares neither sequence numbers nor timestamps with the old one, so statistics,
    // buffer and timestamp scaling all start over.
    if (rtp->ssrc != m->ssrc || m->first_packet) {
        RuveDorNetEQ_RTCPInit(&m->RTCP_inst, rtp->seqNumber);
        m->first_packet = 0;
        RuveDorNetEQ_PacketBufferFlush(&m->PacketBuffer_inst);
        m->ssrc = rtp->ssrc;
        m->timeStamp = rtp->timeStamp;
        m->current_Payload = static_cast<int16_t>(rtp->payloadType);
        m->new_codec = 1;
        m->stream_unplayed = 1;
        m->TSscalingInitialized = 0;
    }
    m->PacketBuffer_inst.fs = m->fs;
    // Counts the packet as it came from the network, before RED is unpacked and while its
    // timestamp is still on the external clock.
    RuveDorNetEQ_RTCPUpdate(&m->RTCP_inst, rtp->seqNumber, rtp->timeStamp, arrival);

    RTPPacket_t pk[2];
    pk[0] = *rtp;
    int n = 1;
    const int redPt = RuveDorNetEQ_DbGetPayload(&m->codec_DB_inst, kDecoderRED);
    if (redPt >= 0 && rtp->payloadType == redPt) {
        const int rc = RuveDorNetEQ_RedundancySplit(pk, 2, &n);
        if (rc < 0) return rc;
        // A redundant block of another codec is dropped: the loop below would treat it as a codec
        // change and flush the primary just stored. Telephone events and comfort noise do not
        // change the speech codec, so they are kept.
        if (n == 2 && pk[0].payloadType != pk[1].payloadType) {
            const int avtPt = RuveDorNetEQ_DbGetPayload(&m->codec_DB_inst, kDecoderAVT);
            const bool special = pk[0].payloadType == avtPt || pk[1].payloadType == avtPt ||
                                 RuveDorNetEQ_DbIsCNGPayload(&m->codec_DB_inst, pk[0].payloadType) ||
                                 RuveDorNetEQ_DbIsCNGPayload(&m->codec_DB_inst, pk[1].payloadType);
            if (!special) n = 1;
        }
    }

    AutomodeInst_t& a = m->BufferStat_inst.Automode_inst;
    PacketBuf_t& buf = m->PacketBuffer_inst;
    const int before = buf.numPacketsInBuffer;
    int durationEst = 0;
    int primaryKind = -1;
    int16_t flushedAny = 0;
    for (int i = 0; i < n; ++i) {
        RTPPacket_t& p = pk[i];
        // The iLBC split depends on the payload length, so it is looked up for each packet and not
        // just on a codec change.
        const int iLBCpt = RuveDorNetEQ_DbGetPayload(&m->codec_DB_inst, kDecoderILBC);
        if (iLBCpt >= 0 && p.payloadType == iLBCpt) {
            const int rc = RuveDorNetEQ_DbGetSplitInfo(&m->PayloadSplit_inst, kDecoderILBC,
                                                       p.payloadLen - (p.oddStart ? 1 : 0));
            if (rc < 0) return rc;
        }
        const int kind = RuveDorNetEQ_DbGetCodec(&m->codec_DB_inst, p.payloadType);
        if (kind < 0) return -CODEC_DB_NOT_EXIST3;
        if (i == 0) primaryKind = kind;

        if (kind == kDecoderG722)
            m->scalingFactor = 1;
        else if (kind == kDecoderOpus)
            m->scalingFactor = 4;
        else if (kind == kDecoderAVT || kind == kDecoderCNG) {
            if (RuveDorNetEQ_DbGetSampleRate(&m->codec_DB_inst, p.payloadType) == 48000)
                m->scalingFactor = 2;
        } else
            m->scalingFactor = 0;

        // The first payload that needs scaling fixes the common starting point of both clocks.
        if (!m->TSscalingInitialized && m->scalingFactor != 0) {
            m->externalTS = p.timeStamp;
            m->internalTS = p.timeStamp;
            m->TSscalingInitialized = 1;
        }
        // Once started, the conversion also runs for factor 0, so the internal timeline continues
        // without a jump when the codec changes.
        if (m->TSscalingInitialized) {
            int64_t d = static_cast<int32_t>(p.timeStamp - m->externalTS);
            switch (m->scalingFactor) {
            case 1: d = 2 * d; break;
            case 2: d = 2 * d / 3; break;
            case 3: d = 4 * d / 3; break;
            case 4: d = d / 3; break;
            default: break;
            }
            // The signed distance handles reordered packets and redundant blocks that lie in the
            // past. An Opus step of 960 becomes 320 internally.
            const uint32_t internal = m->internalTS + static_cast<uint32_t>(d);
            m->externalTS = p.timeStamp;
            m->internalTS = internal;
            p.timeStamp = internal;
        }

        // Telephone events go to the tone queue and skip the packet buffer.
        if (kind == kDecoderAVT) {
            if (m->AVT_PlayoutOn) {
                const int rc = RuveDorNetEQ_DtmfInsertEvent(&m->DTMF_inst, p.payload + (p.oddStart ? 1 : 0),
                                                            static_cast<int16_t>(p.payloadLen - (p.oddStart ? 1 : 0)),
                                                            p.timeStamp);
                if (rc < 0) return rc;
            }
            if (!m->usingStereo) a.lastPackCNGorDTMF = 1;
            continue;
        }
        int16_t flushed = 0;
        if (kind == kDecoderCNG) {
            uint16_t rate = RuveDorNetEQ_DbGetSampleRate(&m->codec_DB_inst, p.payloadType);
            if (rate > 32000) rate = 32000;
            // Comfort noise at another wideband rate means a new codec follows; clearing
            // current_Codec makes the next speech payload take the codec change branch.
            if (rate != m->fs && rate > 8000) {
                RuveDorNetEQ_PacketBufferFlush(&buf);
                m->new_codec = 1;
                m->current_Codec = -1;
            }
            if (RuveDorNetEQ_PacketBufferInsert(&buf, &p, &flushed) < 0) return -RECIN_CNG_ERROR;
            a.lastPackCNGorDTMF = 1;
        } else {
            if (kind != m->current_Codec) {
                m->current_Codec = static_cast<int16_t>(kind);
                m->current_Payload = static_cast<int16_t>(p.payloadType);
                const int rc = RuveDorNetEQ_DbGetSplitInfo(&m->PayloadSplit_inst,
                                                           static_cast<RuveDorNetEQDecoder>(kind),
                                                           p.payloadLen - (p.oddStart ? 1 : 0));
                if (rc < 0) return rc;
                // Packets of the old codec cannot be decoded by the new one, so they go before the
                // new payload is inserted.
                RuveDorNetEQ_PacketBufferFlush(&buf);
                m->new_codec = 1;
            }
            // The redundant copy is left out of the estimate, which describes the primary packet.
            if (i == 0)
                durationEst = RuveDorNetEQ_GetPacketLen(&p, &m->PayloadSplit_inst, m->fs,
                                                        m->amrPackingFormat);
            const int rc = RuveDorNetEQ_SplitAndInsertPayload(&p, &buf, &m->PayloadSplit_inst,
                                                              &flushed, m->amrPackingFormat);
            if (rc < 0) return rc;
            // The first speech after comfort noise or tones is marked -1, so the arrival
            // statistics below restart and do not measure the pause as jitter.
            if (a.lastPackCNGorDTMF == 1) a.lastPackCNGorDTMF = -1;
        }
        if (flushed) {
            m->new_codec = 1;
            flushedAny = 1;
        }
    }
    (void)flushedAny;

    if (primaryKind > 0) {
        const int pos = m->codec_DB_inst.position[primaryKind];
        if (pos >= 0 && m->codec_DB_inst.funcUpdBWEst[pos]) {
            const int len = pk[0].payloadLen - (pk[0].oddStart ? 1 : 0);
            // The payload may start at an odd address, so it is copied into a word array for the
            // callback.
            uint16_t words[(kMaxPayload + 1) / 2 + 1];
            if (len > 0) std::memcpy(words, pk[0].payload + (pk[0].oddStart ? 1 : 0), static_cast<size_t>(len));
            m->codec_DB_inst.funcUpdBWEst[pos](m->codec_DB_inst.codec_state[pos], words, len,
                                               rtp->seqNumber, pk[0].timeStamp, arrival,
                                               static_cast<int16_t>(n - 1));
        }
    }

    if (a.lastPackCNGorDTMF == -1) {
        a.lastPackCNGorDTMF = 0;
        a.packetIatCountSamp = 0;
        a.lastArrivalSamp = arrival;
        a.arrivalKnown = 1;
        return 0;
    }
    if (a.lastPackCNGorDTMF == 1) return 0;
    // Taken before lastArrivalSamp is overwritten; the unsigned difference survives a wrap of the
    // arrival clock.
    const uint32_t sinceLastArrival = arrival - a.lastArrivalSamp;

    if (durationEst > 0) {
        if (durationEst != a.packetSpeechLenSamp)
            RuveDorNetEQ_SetPacketSpeechLen(&a, static_cast<int16_t>(durationEst), m->fs);
    } else if (durationEst < 0 || a.packetSpeechLenSamp == 0) {
        // With no length from the payload, it is taken from what was stored: three new packets of
        // 160 samples make 480. A flush can make the difference negative, and then the old length
        // stays.
        const int d = (buf.numPacketsInBuffer - before) * buf.packSizeSamples;
        if (d > 0) RuveDorNetEQ_SetPacketSpeechLen(&a, static_cast<int16_t>(d), m->fs);
    }
    // The time since the last packet by the arrival clock (a new packet
    // length starts it over, as it does the count of calls).
    if (a.arrivalKnown) a.packetIatCountSamp = sinceLastArrival;
    a.lastArrivalSamp = arrival;
    a.arrivalKnown = 1;
    // While a new codec is pending the arrival pattern belongs to no settled stream, so it is not
    // recorded.
    if (!m->new_codec)
        RuveDorNetEQ_UpdateIatStatistics(&a, buf.maxInsertPositions, pk[0].seqNumber, pk[0].timeStamp,
                                         m->fs, 0, m->NetEqPlayoutMode == kPlayoutStreaming);
    return 0;
}

} // namespace ruvedor
