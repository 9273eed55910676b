/*
 * Builds XOR-based FEC packets for a frame of RTP media packets, and rebuilds lost media packets
 * from them on the receiving side. When sending, GenerateFEC picks a mask saying which media
 * packets go under which FEC packet, stretches it over sequence gaps, XORs the covered packets
 * together and then completes the FEC header. When receiving, DecodeFEC moves queued packets into
 * two sorted lists, media kept by the caller and waiting FEC packets kept in the object, and
 * repeats recovery until no FEC packet has exactly one packet missing. The lists share packet
 * buffers by reference count.
 */
#include "modules/rtp_rtcp/source/forward_error_correction.h"

#include "system_wrappers/interface/trace.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>
#include <mutex>

namespace ruvedor {

namespace internal {

namespace {

// The top bit of a row stands for media packet 0, the next one for packet 1, and so on. {17, 1}
// therefore has the upper 17 of its 48 bits set.
struct ListedRows {
    int k, m;
    std::vector<uint64_t> rows;   // left-aligned in 16 or 48 bits
};

// Rows other peers of this system rely on; every other entry comes from the
// generator below.
const ListedRows kListed[] = {
    {1, 1, {0x8000}},
    {2, 2, {0xc000, 0x8000}},
    {3, 3, {0xc000, 0xa000, 0x6000}},
    {4, 4, {0xc000, 0xa000, 0x3000, 0x5000}},
    {8, 2, {0xaa00, 0xd500}},
    {8, 4, {0x4500, 0xb400, 0x6a00, 0x8900}},
    {12, 3, {0x9b80, 0x4f10, 0x3c60}},
    {16, 1, {0xffff}},
    {16, 2, {0xaeae, 0x7979}},
    {17, 1, {0xffff80000000ull}},
    {48, 2, {0xeccecceccecc, 0x93b93b93b93b}},
};

// These widths must stay equal to kMaskSizeLBitClear and kMaskSizeLBitSet, because GenerateFEC
// steps through the masks with those constants.
int maskBytes(int k) { return k > 16 ? 6 : 2; }

// The pairs of rows a, a+d (mod m) for d = 1, 2, ... without repeats, then the
// single rows (second entry -1); one row alone when m is 1. A pair at
// distance d is the pair at m - d, so d stops at m / 2, where only the first
// half of the rows starts a new pair.
std::vector<std::array<int, 2>> rowSubsets(int m)
{
    // For m = 4, d = 1 gives {0,1}, {1,2}, {2,3}, {0,3}; d = 2 is exactly half, so two starts give
    // {0,2}, {1,3}; the four single rows follow, ten subsets in total.
    std::vector<std::array<int, 2>> out;
    for (int d = 1; 2 * d <= m; ++d) {
        const int starts = 2 * d == m ? d : m;
        for (int a = 0; a < starts; ++a)
            out.push_back({std::min(a, (a + d) % m), std::max(a, (a + d) % m)});
    }
    for (int a = 0; a < m; ++a)
        out.push_back({a, -1});
    return out;
}

// Generator, for random loss: media packet i is covered by the i-th subset of
// rows in the cycle "every pair of rows (nearest first), then every single
// row". A packet covered twice survives the loss of one of its FEC packets or
// of a packet beside it under the other row, and packets on distinct subsets
// are recovered one after the other: with up to m(m-1)/2 packets any two
// losses are repaired, where one row per packet (i mod m) lost a key frame to
// two losses under one row. The first m subsets touch every row, so no row is
// empty and the m rows together cover all k packets.
struct Table {
    // entries[k][m] -> m * maskBytes(k) bytes
    std::vector<std::vector<std::vector<uint8_t>>> entries;
    // The generator runs first and the listed rows then overwrite their entries, so this order
    // must stay. Index 0 is left empty, which lets k and m be used as indexes directly.
    Table() : entries(49)
    {
        std::vector<std::vector<std::array<int, 2>>> subsetsOf(49);
        for (int m = 1; m <= 48; ++m)
            subsetsOf[static_cast<size_t>(m)] = rowSubsets(m);
        for (int k = 1; k <= 48; ++k) {
            entries[k].resize(static_cast<size_t>(k) + 1);
            const int w = maskBytes(k);
            for (int m = 1; m <= k; ++m) {
                std::vector<uint8_t>& e = entries[k][m];
                e.assign(static_cast<size_t>(m * w), 0);
                const std::vector<std::array<int, 2>>& subsets = subsetsOf[static_cast<size_t>(m)];
                for (int i = 0; i < k; ++i) {
                    // Packets beyond the last subset start the cycle again: m = 2 has three
                    // subsets, so packets 0 and 3 both lie under rows 0 and 1.
                    for (int row : subsets[static_cast<size_t>(i) % subsets.size()]) {
                        // The -1 of a single-row subset is skipped. With w = 2, packet 10 under
                        // row 1 sets bit 0x20 of byte 1 * 2 + 10 / 8 = 3.
                        if (row >= 0)
                            e[static_cast<size_t>(row * w + i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
                    }
                }
            }
        }
        for (const ListedRows& l : kListed) {
            const int w = maskBytes(l.k);
            std::vector<uint8_t>& e = entries[l.k][l.m];
            // Writes the high byte first: for 0x4f10 and w = 2 the shifts 8 and 0 give 0x4f and
            // 0x10.
            for (int j = 0; j < l.m; ++j)
                for (int b = 0; b < w; ++b)
                    e[static_cast<size_t>(j * w + b)] =
                        static_cast<uint8_t>(l.rows[static_cast<size_t>(j)] >> (8 * (w - 1 - b)));
        }
    }
};

const Table& table()
{
    // Built once on first use, even if several threads get here together, and kept until the
    // program ends, so the pointers PacketMaskTable hands out stay valid.
    static const Table t;
    return t;
}

} // namespace

const uint8_t* PacketMaskTable(int numMediaPackets, int numFecPackets)
{
    if (numMediaPackets < 1 || numMediaPackets > 48 || numFecPackets < 1 ||
        numFecPackets > numMediaPackets)
        return nullptr;
    return table().entries[numMediaPackets][numFecPackets].data();
}

// Needs 1 <= numFecPackets <= numMediaPackets <= 48 and 0 <= numImpPackets <= numMediaPackets,
// which GenerateFEC checks first; outside that range the table lookup gives null. With unequal
// protection the first mi rows cover just the packets at the head of the frame and the others
// cover the whole frame.
void GeneratePacketMasks(int numMediaPackets, int numFecPackets, int numImpPackets,
                         bool useUnequalProtection, uint8_t* packetMask)
{
    const int w = maskBytes(numMediaPackets);
    // Rows for the important packets can be narrower than w. With 20 media and 5 important
    // packets, 2 of 6 bytes are copied and the other 4 must already be zero.
    memset(packetMask, 0, static_cast<size_t>(numFecPackets * w));
    if (!useUnequalProtection || numImpPackets == 0) {
        memcpy(packetMask, PacketMaskTable(numMediaPackets, numFecPackets),
               static_cast<size_t>(numFecPackets * w));
        return;
    }
    int mi = 0;
    // At most half of the FEC packets go to the important packets: 5 FEC and 3 important packets
    // give mi = min(3, 2) = 2, leaving three rows for the whole frame. The cap at numImpPackets
    // also keeps the table lookup within m <= k.
    if (!(2 * numImpPackets < numMediaPackets && numFecPackets == 1))
        mi = std::min(numImpPackets, static_cast<int>(0.5 * numFecPackets));
    if (mi > 0) {
        const int wi = maskBytes(numImpPackets);
        const uint8_t* src = PacketMaskTable(numImpPackets, mi);
        for (int j = 0; j < mi; ++j)
            memcpy(packetMask + j * w, src + j * wi, static_cast<size_t>(wi));
    }
    const int rest = numFecPackets - mi;
    if (rest > 0)
        memcpy(packetMask + mi * w, PacketMaskTable(numMediaPackets, rest),
               static_cast<size_t>(rest * w));
}

} // namespace internal

// A wrap is assumed just when one number is above 61440 and the other below 4095: 65535 comes
// before 2, while 30000 and 50000 compare as plain integers.
bool ForwardErrorCorrection::SortablePacket::LessThan(uint16_t first, uint16_t second)
{
    if (first == second)
        return false;
    if (first > 61440 && second < 4095)
        return true;
    if (first < 4095 && second > 61440)
        return false;
    return first < second;
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id)
    : _id(id), _fecPacketReceived(false), _lastMediaSeq(0), _lastFecSeq(0), _haveLastMedia(false)
{
    // One buffer per possible FEC packet is enough, because GenerateFEC limits k to 48 and m to k.
    _generatedFecPackets.reserve(kMaxMediaPackets);
    for (int i = 0; i < kMaxMediaPackets; ++i)
        _generatedFecPackets.push_back(new Packet());
}

// Frees what the object itself holds. The recovered list belongs to the caller, who can empty it
// with ResetState beforehand.
ForwardErrorCorrection::~ForwardErrorCorrection()
{
    for (Packet* p : _generatedFecPackets)
        p->Release();
    while (!_fecPacketList.empty())
        DiscardFECPacket(_fecPacketList.begin());
}

// The media list must be in sequence order, since its front and back give the sequence range. The
// checks come before the output buffers are touched, so a rejected call leaves the previous FEC
// packets intact.
int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& mediaPacketList,
                                            uint8_t protectionFactor, int numImportantPackets,
                                            bool useUnequalProtection, PacketList& fecPacketList)
{
    const int k = static_cast<int>(mediaPacketList.size());
    if (k == 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s media packet list is empty", "GenerateFEC");
        return -1;
    }
    if (!fecPacketList.empty()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s FEC packet list is not empty", "GenerateFEC");
        return -1;
    }
    if (k > kMaxMediaPackets) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "%s can only protect %d media packets per frame; %d requested", "GenerateFEC",
                   kMaxMediaPackets, k);
        return -1;
    }
    if (numImportantPackets > k) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "Number of important packets (%d) greater than number of media packets (%d)",
                   numImportantPackets, k);
        return -1;
    }
    if (numImportantPackets < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                   "Number of important packets (%d) less than zero", numImportantPackets);
        return -1;
    }
    for (const Packet* p : mediaPacketList) {
        if (p->length < kRtpHeaderSize) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                       "%s media packet (%d bytes) is smaller than RTP header", "GenerateFEC",
                       p->length);
            return -1;
        }
        // The limit works out at 1500 - 18 - 28 = 1454 bytes. The largest FEC packet is then 1454
        // - 12 + 18 = 1460 bytes, which fits the 1500-byte buffer.
        if (p->length + PacketOverhead() + 28 > kMaxPacketLength) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                       "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                       "GenerateFEC", p->length, static_cast<int>(kMaxPacketLength));
            return -1;
        }
    }
    // Rounds down: 10 packets with factor 100 give 3.92, so 3 FEC packets. 2 packets with factor
    // 50 give 0.39, which the next test raises to 1.
    int m = static_cast<int>(k * protectionFactor / 255.0);
    if (m == 0 && protectionFactor != 0)
        m = 1;
    if (protectionFactor == 0)
        return 0;
    m = std::min(m, k);
    // The buffers still hold the previous frame. They must be cleared because
    // GenerateFecBitStrings XORs into bytes past the end of a shorter first packet and finds the
    // length as a running maximum. The list receives plain pointers, without a reference of its
    // own.
    for (int i = 0; i < m; ++i) {
        Packet* p = _generatedFecPackets[static_cast<size_t>(i)];
        p->length = 0;
        memset(p->data, 0, sizeof(p->data));
        fecPacketList.push_back(p);
    }
    // Sized for 48 rows of 6 bytes whatever k is, because InsertZerosInPacketMasks may widen
    // 2-byte rows to 6 bytes in place.
    uint8_t packetMask[kMaxMediaPackets * kMaskSizeLBitSet];
    const int numMaskBytes = k > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    internal::GeneratePacketMasks(k, m, numImportantPackets, useUnequalProtection, packetMask);
    const int numMaskBits = InsertZerosInPacketMasks(mediaPacketList, packetMask, m, numMaskBytes);
    if (numMaskBits < 0) {
        fecPacketList.clear();
        return -1;
    }
    GenerateFecBitStrings(mediaPacketList, packetMask, m, numMaskBits);

    // The mask width on the wire follows the sequence span, not the packet count: 10 packets
    // spread over 20 numbers need the long mask and an 18-byte header instead of 14.
    const bool lBit = numMaskBits > 16;
    const int maskSize = lBit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    const int headerLength = kFecHeaderSize + (lBit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear);
    const uint8_t* firstMedia = mediaPacketList.front()->data;
    for (int i = 0; i < m; ++i) {
        Packet* p = _generatedFecPackets[static_cast<size_t>(i)];
        // Must run after GenerateFecBitStrings, which leaves the XOR of the first RTP bytes here.
        // The top two bits are replaced by a zero E bit and the L bit; RecoverPacket later puts
        // the RTP version back in their place.
        p->data[0] = static_cast<uint8_t>((p->data[0] & 0x3F) | (lBit ? 0x40 : 0));
        // The first media sequence number becomes the base from which the receiver counts mask
        // bits.
        p->data[2] = firstMedia[2];
        p->data[3] = firstMedia[3];
        const uint16_t protLen = static_cast<uint16_t>(p->length - headerLength);
        p->data[10] = static_cast<uint8_t>(protLen >> 8);
        p->data[11] = static_cast<uint8_t>(protLen);
        memcpy(p->data + 12, packetMask + i * maskSize, static_cast<size_t>(maskSize));
    }
    return 0;
}

// The table numbers packets by list position, but the receiver counts by distance from the first
// sequence number, so bits are moved to match. Packets 10, 11, 13 with row bits 101 become 1001
// and the result is 4, the number of mask bits in use. A span above 48 cannot be expressed and
// gives -1.
int ForwardErrorCorrection::InsertZerosInPacketMasks(const PacketList& mediaPacketList,
                                                     uint8_t* packetMask, int numFecPackets,
                                                     int numMaskBytes)
{
    const int k = static_cast<int>(mediaPacketList.size());
    const uint8_t* first = mediaPacketList.front()->data;
    const uint8_t* last = mediaPacketList.back()->data;
    const uint16_t firstSeq = static_cast<uint16_t>((first[2] << 8) | first[3]);
    const uint16_t lastSeq = static_cast<uint16_t>((last[2] << 8) | last[3]);
    // The 16-bit cast carries the difference across a wrap: from 65534 to 3 it is 5, so the span
    // is 6.
    const int span = static_cast<uint16_t>(lastSeq - firstSeq) + 1;
    if (k == 1 || span == k)
        return k;
    if (span > kMaxMediaPackets)
        return -1;
    const int newBytes = span > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    // Bits move and rows can change width, so writing straight into packetMask could overwrite
    // bits not yet read.
    uint8_t out[kMaxMediaPackets * kMaskSizeLBitSet] = {};
    for (int j = 0; j < numFecPackets; ++j) {
        int i = 0;
        for (const Packet* p : mediaPacketList) {
            const uint16_t seq = static_cast<uint16_t>((p->data[2] << 8) | p->data[3]);
            const int d = static_cast<uint16_t>(seq - firstSeq);
            const bool set = packetMask[j * numMaskBytes + i / 8] & (0x80 >> (i % 8));
            if (set && d < kMaxMediaPackets)
                out[j * newBytes + d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
            ++i;
        }
    }
    memcpy(packetMask, out, static_cast<size_t>(numFecPackets * newBytes));
    return span;
}

// XORs the covered packets field by field into the FEC layout. Lengths are combined too: payloads
// of 100 and 60 bytes store 88, and a receiver holding the 60-byte one gets 88 ^ 60 = 100. The
// mask must already be in sequence positions.
void ForwardErrorCorrection::GenerateFecBitStrings(const PacketList& mediaPacketList,
                                                   const uint8_t* packetMask, int numFecPackets,
                                                   int numMaskBits)
{
    const bool lBit = numMaskBits > 16;
    const int maskSize = lBit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    const int fecHeader = kFecHeaderSize + (lBit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear);
    const uint8_t* first = mediaPacketList.front()->data;
    const uint16_t firstSeq = static_cast<uint16_t>((first[2] << 8) | first[3]);
    for (int j = 0; j < numFecPackets; ++j) {
        Packet* fec = _generatedFecPackets[static_cast<size_t>(j)];
        const uint8_t* row = packetMask + j * maskSize;
        bool any = false;
        for (const Packet* p : mediaPacketList) {
            const uint16_t seq = static_cast<uint16_t>((p->data[2] << 8) | p->data[3]);
            const int d = static_cast<uint16_t>(seq - firstSeq);
            if (d >= numMaskBits || !(row[d / 8] & (0x80 >> (d % 8))))
                continue;
            // Counts everything after the fixed 12 bytes, so CSRC entries and header extensions
            // are protected as part of the payload.
            const uint16_t payloadLength = static_cast<uint16_t>(p->length - kRtpHeaderSize);
            const uint8_t lenRec[2] = {static_cast<uint8_t>(payloadLength >> 8),
                                       static_cast<uint8_t>(payloadLength)};
            // Copying into the cleared buffer gives the same bytes as an XOR with zeros. Bytes
            // past a short first packet stay zero, ready for longer packets that follow.
            if (!any) {
                fec->data[0] = p->data[0];
                fec->data[1] = p->data[1];
                memcpy(fec->data + 4, p->data + 4, 4);
                fec->data[8] = lenRec[0];
                fec->data[9] = lenRec[1];
                memcpy(fec->data + fecHeader, p->data + kRtpHeaderSize, payloadLength);
                any = true;
            } else {
                fec->data[0] ^= p->data[0];
                fec->data[1] ^= p->data[1];
                // These bytes are the timestamp. Sequence number and SSRC are left out: the
                // receiver gets them from the mask position and from the received FEC packet's
                // ssrc.
                for (int b = 4; b < 8; ++b)
                    fec->data[b] ^= p->data[b];
                fec->data[8] ^= lenRec[0];
                fec->data[9] ^= lenRec[1];
                for (int b = 0; b < payloadLength; ++b)
                    fec->data[fecHeader + b] ^= p->data[kRtpHeaderSize + b];
            }
            fec->length = std::max<uint16_t>(fec->length, static_cast<uint16_t>(payloadLength + fecHeader));
        }
        // GenerateFEC subtracts the header length from this value, so a row that covers nothing
        // still needs the bare header length to yield a protection length of 0.
        if (!any)
            fec->length = static_cast<uint16_t>(fecHeader);
    }
}


// ---- Receive side --------------------------------------------------------

namespace {

uint16_t seqOf(const uint8_t* d) { return static_cast<uint16_t>((d[2] << 8) | d[3]); }

// Sorted insert from the back: new packets mostly arrive in order.
template <typename List, typename T>
void insertSorted(List& list, T* item)
{
    // With 5, 7, 9 in the list, item 8 steps over 9, stops at 7 and lands between them. An equal
    // number goes behind the existing one.
    auto it = list.end();
    while (it != list.begin()) {
        auto prev = std::prev(it);
        if (!ForwardErrorCorrection::SortablePacket::LessThan(item->seqNum, (*prev)->seqNum))
            break;
        it = prev;
    }
    list.insert(it, item);
}

} // namespace

// The list takes over the entry and its packet reference. Adding here and removing through
// TrimRecovered keeps _undelivered equal to the number of entries with wasRecovered false.
void ForwardErrorCorrection::InsertRecovered(RecoveredPacketList& list, RecoveredPacket* packet)
{
    insertSorted(list, packet);
    if (!packet->wasRecovered)
        ++_undelivered;
}

// Removes from the front, the oldest end. A packet buffer can outlive its entry while a waiting
// FEC packet still references it.
void ForwardErrorCorrection::TrimRecovered(RecoveredPacketList& list, size_t limit)
{
    while (list.size() > limit) {
        RecoveredPacket* r = list.front();
        list.pop_front();
        if (!r->wasRecovered)
            --_undelivered;
        r->pkt->Release();
        delete r;
    }
}

// Deletes the entries of the caller's list as well, so pointers to them are invalid afterwards.
void ForwardErrorCorrection::ResetState(RecoveredPacketList& recoveredPacketList)
{
    _fecPacketReceived = false;
    TrimRecovered(recoveredPacketList, 0);
    while (!_fecPacketList.empty())
        DiscardFECPacket(_fecPacketList.begin());
}

// A filled slot holds its own reference, taken in AssignRecoveredPackets or
// UpdateCoveringFECPackets, and it is given back here. The iterator is invalid after the call, so
// a loop must fetch the next one first.
void ForwardErrorCorrection::DiscardFECPacket(FecPacketList::iterator it)
{
    FecPacket* f = *it;
    for (ProtectedPacket& p : f->protectedPkts)
        if (p.pkt)
            p.pkt->Release();
    f->pkt->Release();
    delete f;
    _fecPacketList.erase(it);
}

int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList& receivedPacketList,
                                          RecoveredPacketList& recoveredPacketList)
{
    if (!receivedPacketList.empty() && recoveredPacketList.size() >= 300) {
        const uint16_t firstQueued = receivedPacketList.front()->seqNum;
        const uint16_t lastRecovered = recoveredPacketList.back()->seqNum;
        // With a full list, a jump in sequence numbers starts afresh. The cast makes this true
        // when the first queued number is at least 512 ahead of the newest stored one or more than
        // 1024 behind it; smaller steps, such as reordering, keep the state.
        if (static_cast<uint16_t>(firstQueued - lastRecovered - 512) < 64000)
            ResetState(recoveredPacketList);
    }
    // The whole batch is stored before recovery starts, so a packet that sits later in the queue
    // is not taken for missing.
    InsertPackets(receivedPacketList, recoveredPacketList);
    AttemptRecover(recoveredPacketList);
    return 0;
}

void ForwardErrorCorrection::InsertPackets(ReceivedPacketList& receivedPacketList,
                                           RecoveredPacketList& recoveredPacketList)
{
    bool media = false, fec = false;
    while (!receivedPacketList.empty()) {
        ReceivedPacket* rx = receivedPacketList.front();
        receivedPacketList.pop_front();
        if (rx->isFec) {
            _lastFecSeq = rx->seqNum;
            fec = true;
            InsertFECPacket(rx, recoveredPacketList);
        } else {
            _lastMediaSeq = rx->seqNum;
            media = true;
            InsertMediaPacket(rx, recoveredPacketList);
        }
        // The insert functions take their own reference to what they keep, so this drops the
        // queue's share. For a duplicate or a refused FEC packet nothing else was taken.
        if (rx->pkt)
            rx->pkt->Release();
        delete rx;
    }
    TrimRecovered(recoveredPacketList, 300);
    // _lastMediaSeq means nothing until a first media packet has come in. With 5000 as the last
    // number, a front entry of 1990 is 3010 behind and goes; across a wrap, 65000 is just 636
    // behind 100 and stays.
    if (media || _haveLastMedia) {
        _haveLastMedia = true;
        while (!recoveredPacketList.empty() &&
               static_cast<uint16_t>(_lastMediaSeq - recoveredPacketList.front()->seqNum) >= 3000)
            TrimRecovered(recoveredPacketList, recoveredPacketList.size() - 1);
    }
    // FEC packets age by their own sequence numbers, so the distance changes only when a new one
    // has arrived.
    if (fec) {
        while (!_fecPacketList.empty() &&
               static_cast<uint16_t>(_lastFecSeq - _fecPacketList.front()->seqNum) >= 3000)
            DiscardFECPacket(_fecPacketList.begin());
    }
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* rx,
                                               RecoveredPacketList& recoveredPacketList)
{
    // Sorted list: search back from the newest, stop once past the number.
    for (auto it = recoveredPacketList.rbegin(); it != recoveredPacketList.rend(); ++it) {
        if ((*it)->seqNum == rx->seqNum)
            return;   // duplicate
        if (SortablePacket::LessThan((*it)->seqNum, rx->seqNum))
            break;
    }
    auto* r = new RecoveredPacket();
    r->seqNum = rx->seqNum;
    r->wasRecovered = false;
    r->pkt = rx->pkt;
    r->pkt->AddRef();
    // Storing the entry serves FEC packets that arrive later, through AssignRecoveredPackets; the
    // update after it serves those already waiting.
    InsertRecovered(recoveredPacketList, r);
    UpdateCoveringFECPackets(r);
}

void ForwardErrorCorrection::UpdateCoveringFECPackets(RecoveredPacket* packet)
{
    for (FecPacket* f : _fecPacketList) {
        for (ProtectedPacket& p : f->protectedPkts) {
            // The test for an empty slot keeps a second reference from being taken, which
            // DiscardFECPacket would release just once.
            if (p.seqNum == packet->seqNum && !p.pkt) {
                p.pkt = packet->pkt;
                p.pkt->AddRef();
            }
        }
    }
}

void ForwardErrorCorrection::AssignRecoveredPackets(FecPacket* fecPacket,
                                                    const RecoveredPacketList& recoveredPackets)
{
    // Both lists are sorted: one walk back from the newest entries.
    auto r = recoveredPackets.rbegin();
    // For slots 10, 12 and stored packets 9, 10, 13, slot 12 skips 13 and finds no match at 10,
    // then slot 10 takes it. Unmatched slots stay null, which marks them as missing.
    for (auto p = fecPacket->protectedPkts.rbegin(); p != fecPacket->protectedPkts.rend(); ++p) {
        while (r != recoveredPackets.rend() && SortablePacket::LessThan(p->seqNum, (*r)->seqNum))
            ++r;
        if (r == recoveredPackets.rend())
            break;
        if ((*r)->seqNum == p->seqNum) {
            p->pkt = (*r)->pkt;
            p->pkt->AddRef();
        }
    }
}

void ForwardErrorCorrection::InsertFECPacket(ReceivedPacket* rx,
                                             const RecoveredPacketList& recoveredPacketList)
{
    for (const FecPacket* f : _fecPacketList)
        if (f->seqNum == rx->seqNum)
            return;   // duplicate
    const Packet* pkt = rx->pkt;
    // 14 bytes is the smallest complete header. It has to be there before the L bit and the
    // protection length are read; the L bit then decides whether 18 are needed.
    if (pkt->length < kFecHeaderSize + kUlpHeaderSizeLBitClear)
        return;
    const bool lBit = pkt->data[0] & 0x40;
    const int maskSize = lBit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    const int headerLength = kFecHeaderSize + (lBit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear);
    // A protection length beyond the packet would make recovery read past it.
    const int protLength = (pkt->data[10] << 8) | pkt->data[11];
    if (pkt->length < headerLength || protLength > pkt->length - headerLength)
        return;
    const uint16_t base = seqOf(pkt->data);
    auto* f = new FecPacket();
    f->seqNum = rx->seqNum;
    f->ssrc = rx->ssrc;
    for (int i = 0; i < maskSize; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // Bits are read from the top down, which leaves the slots sorted as
            // AssignRecoveredPackets needs. Byte 1, bit 5 stands for base + 8 + 2, and the 16-bit
            // cast wraps past 65535.
            if (pkt->data[12 + i] & (1 << bit))
                f->protectedPkts.push_back({{static_cast<uint16_t>(base + 8 * i + (7 - bit))}, nullptr});
        }
    }
    // No reference has been taken at this point, so a plain delete is enough.
    if (f->protectedPkts.empty()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "FEC packet %u has an all-zero packet mask.",
                   rx->seqNum);
        delete f;
        return;
    }
    f->pkt = rx->pkt;
    f->pkt->AddRef();
    AssignRecoveredPackets(f, recoveredPacketList);
    insertSorted(_fecPacketList, f);
    _fecPacketReceived = true;
    // Drops the lowest number, which can be the packet just added if it came late.
    if (_fecPacketList.size() > kMaxMediaPackets)
        DiscardFECPacket(_fecPacketList.begin());
}

// An FEC packet can rebuild one missing packet, so those with more stay waiting and those with
// none are dropped. Each recovery may complete another: if just packet 3 arrived, the FEC packet
// over 2 and 3 gives 2, and then the one over 1 and 2 gives 1.
void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList& recoveredPacketList)
{
    auto it = _fecPacketList.begin();
    while (it != _fecPacketList.end()) {
        int missing = 0;
        for (const ProtectedPacket& p : (*it)->protectedPkts)
            if (!p.pkt)
                ++missing;
        if (missing == 0) {
            auto next = std::next(it);
            DiscardFECPacket(it);
            it = next;
            continue;
        }
        if (missing > 1) {
            ++it;
            continue;
        }
        auto* rec = new RecoveredPacket();
        const int result = RecoverPacket(*it, rec);
        // RecoverPacket can give up before it creates a buffer; the value-initialized entry then
        // still has a null pkt.
        if (result <= 0) {
            if (rec->pkt)
                rec->pkt->Release();
            delete rec;
            if (result < 0) {
                // The reset empties the FEC list, which invalidates the iterator, so the loop
                // cannot go on.
                ResetState(recoveredPacketList);
                return;
            }
            // A recovery beyond the packet buffer: only this FEC packet goes.
            auto next = std::next(it);
            DiscardFECPacket(it);
            it = next;
            continue;
        }
        InsertRecovered(recoveredPacketList, rec);
        // Has to come before the trim, which may delete rec itself when it is the oldest entry of
        // a full list. The slots hold their own references and survive that.
        UpdateCoveringFECPackets(rec);
        TrimRecovered(recoveredPacketList, 300);
        DiscardFECPacket(it);
        // Starts over because the new packet may have filled a slot in an FEC packet already
        // passed. The list has just lost one entry, so the loop ends.
        it = _fecPacketList.begin();
    }
}

// Starts from the FEC data and XORs in the packets that are present, which leaves the missing one.
// Exactly one slot must be empty, as AttemptRecover ensures.
int ForwardErrorCorrection::RecoverPacket(const FecPacket* fecPacket, RecoveredPacket* recovered)
{
    const Packet* fec = fecPacket->pkt;
    const bool lBit = fec->data[0] & 0x40;
    const int headerLength = kFecHeaderSize + (lBit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear);
    const int protLength = (fec->data[10] << 8) | fec->data[11];
    if (protLength > fec->length - headerLength || protLength + kRtpHeaderSize > kMaxPacketLength)
        return 0;
    recovered->pkt = new Packet();
    // False marks the entry as not yet delivered, so InsertRecovered counts it; it does not say
    // how the packet was obtained.
    recovered->wasRecovered = false;
    uint8_t* d = recovered->pkt->data;
    memcpy(d + kRtpHeaderSize, fec->data + headerLength, static_cast<size_t>(protLength));
    recovered->lengthRecovery[0] = fec->data[8];
    recovered->lengthRecovery[1] = fec->data[9];
    d[0] = fec->data[0];
    d[1] = fec->data[1];
    memcpy(d + 4, fec->data + 4, 4);
    d[8] = static_cast<uint8_t>(fecPacket->ssrc >> 24);
    d[9] = static_cast<uint8_t>(fecPacket->ssrc >> 16);
    d[10] = static_cast<uint8_t>(fecPacket->ssrc >> 8);
    d[11] = static_cast<uint8_t>(fecPacket->ssrc);
    uint16_t missingSeq = 0;
    for (const ProtectedPacket& p : fecPacket->protectedPkts) {
        if (!p.pkt) {
            missingSeq = p.seqNum;
            continue;
        }
        // XorPackets
        const Packet* src = p.pkt;
        if (src->length >= kMaxPacketLength || src->length < kRtpHeaderSize)
            return -1;
        d[0] ^= src->data[0];
        d[1] ^= src->data[1];
        for (int b = 4; b < 8; ++b)
            d[b] ^= src->data[b];
        const uint16_t len = static_cast<uint16_t>(src->length - kRtpHeaderSize);
        recovered->lengthRecovery[0] ^= static_cast<uint8_t>(len >> 8);
        recovered->lengthRecovery[1] ^= static_cast<uint8_t>(len);
        // Runs over the source's own length. The new buffer starts zeroed, so bytes past the
        // protection length combine correctly.
        for (int b = kRtpHeaderSize; b < src->length; ++b)
            d[b] ^= src->data[b];
    }
    recovered->seqNum = missingSeq;
    // Sets the top two bits to binary 10, RTP version 2, since the FEC header used them for its
    // own flags.
    d[0] = static_cast<uint8_t>((d[0] | 0x80) & 0xBF);
    d[2] = static_cast<uint8_t>(missingSeq >> 8);
    d[3] = static_cast<uint8_t>(missingSeq);
    // The XOR can yield a length up to 65535 + 12, so it is checked before it is narrowed and
    // stored.
    const int length = ((recovered->lengthRecovery[0] << 8) | recovered->lengthRecovery[1]) + kRtpHeaderSize;
    if (length > kMaxPacketLength)
        return 0;
    recovered->pkt->length = static_cast<uint16_t>(length);
    return 1;
}

} // namespace ruvedor
