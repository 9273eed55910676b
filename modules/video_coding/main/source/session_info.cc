#include "modules/video_coding/main/source/session_info.h"

#include <cstring>
#include <iterator>

#include "modules/video_coding/main/source/jitter_buffer_common.h"

namespace ruvedor {

namespace {

uint16_t NextSeq(uint16_t seq)
{
    return static_cast<uint16_t>(seq + 1);
}

// Numbers missing between two stored packets, across the wrap.
int MissingBetween(uint16_t previous, uint16_t current)
{
    return static_cast<uint16_t>(current - previous - 1);
}

// a is strictly later than b.
bool IsLater(int a, int b)
{
    return a != b && LatestSequenceNumber(a, b, nullptr) == a;
}

} // namespace

VCMSessionInfo::VCMSessionInfo() = default;

void VCMSessionInfo::Reset()
{
    nackWanted_ = false;
    complete_ = false;
    decodable_ = false;
    frameType_ = kVideoFrameDelta;
    previousFrameLoss_ = false;
    packets_.clear();
    emptyLowSeqNum_ = -1;
    emptyHighSeqNum_ = -1;
    packetsNotDecodable_ = 0;
}

int VCMSessionInfo::SessionLength() const
{
    int length = 0;
    for (const VCMPacket& p : packets_)
        length += static_cast<int>(p.payloadSize);
    return length;
}

int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frameBuffer,
                                 bool /*decodableWanted*/, int /*rttMs*/)
{
    // Any key packet makes a key frame: its first packet may be missing.
    if (packet.firstPacketOfFrame && frameType_ != kVideoFrameKey)
        frameType_ = packet.frameType;
    else if ((frameType_ == kFrameEmpty && packet.frameType != kFrameEmpty) || packet.frameType == kVideoFrameKey)
        frameType_ = packet.frameType;

    if (packet.frameType == kFrameEmpty) {
        const int seq = packet.sequenceNumber;
        emptyHighSeqNum_ = LatestSequenceNumber(seq, emptyHighSeqNum_, nullptr);
        if (emptyLowSeqNum_ == -1 || LatestSequenceNumber(seq, emptyLowSeqNum_, nullptr) == emptyLowSeqNum_)
            emptyLowSeqNum_ = seq;
        return 0;
    }

    if (packets_.size() >= kMaxPacketsInSession)
        return -1;
    if (packet.payloadSize > 0 && (packet.payload == nullptr || frameBuffer == nullptr))
        return -1;

    // The newest stored packet that is not newer than this one.
    Iter pos = packets_.end();
    for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
        if (LatestSequenceNumber(it->sequenceNumber, packet.sequenceNumber, nullptr) ==
            packet.sequenceNumber) {
            if (it->sequenceNumber == packet.sequenceNumber && it->payloadSize > 0)
                return -2;
            pos = std::next(it).base();   // the element it refers to
            break;
        }
    }
    Iter inserted = pos == packets_.end() ? packets_.insert(packets_.begin(), packet)
                                          : packets_.insert(std::next(pos), packet);

    size_t offset = 0;
    for (Iter it = packets_.begin(); it != inserted; ++it)
        offset += it->payloadSize;
    size_t after = 0;
    for (Iter it = std::next(inserted); it != packets_.end(); ++it) {
        after += it->payloadSize;
        if (it->payload)
            it->payload += packet.payloadSize;
    }
    if (packet.payloadSize > 0) {
        if (after > 0)
            memmove(frameBuffer + offset + packet.payloadSize, frameBuffer + offset, after);
        memcpy(frameBuffer + offset, packet.payload, packet.payloadSize);
        inserted->payload = frameBuffer + offset;
    } else {
        inserted->payload = nullptr;
    }

    if (packets_.front().firstPacketOfFrame && packets_.back().marker) {
        bool contiguous = true;
        uint16_t previous = packets_.front().sequenceNumber;
        for (auto it = std::next(packets_.begin()); it != packets_.end(); ++it) {
            if (it->sequenceNumber != NextSeq(previous)) {
                contiguous = false;
                break;
            }
            previous = it->sequenceNumber;
        }
        complete_ = contiguous;
    }
    return static_cast<int>(packet.payloadSize);
}

VCMSessionInfo::Iter VCMSessionInfo::FindNaluEnd(Iter start)
{
    if (start->naluPart == kNaluLast)
        return start;
    for (Iter it = std::next(start); it != packets_.end(); ++it) {
        if (it->naluPart == kNaluFirst || (it->naluPart == kNaluWhole && it->payloadSize > 0))
            return std::prev(it);
        if (it->naluPart == kNaluLast)
            return it;
    }
    return std::prev(packets_.end());
}

int VCMSessionInfo::DeletePackets(Iter start, Iter end)
{
    uint8_t* gap = nullptr;   // where the first dropped byte lay
    size_t dropped = 0;
    const Iter stop = std::next(end);
    for (Iter it = start; it != stop; ++it) {
        if (it->payloadSize > 0 && gap == nullptr)
            gap = const_cast<uint8_t*>(it->payload);
        dropped += it->payloadSize;
        it->payloadSize = 0;
        it->payload = nullptr;
        ++packetsNotDecodable_;
    }
    if (dropped == 0)
        return 0;
    size_t following = 0;
    uint8_t* from = nullptr;
    for (Iter it = stop; it != packets_.end(); ++it) {
        if (it->payload == nullptr)
            continue;
        if (from == nullptr)
            from = const_cast<uint8_t*>(it->payload);
        following += it->payloadSize;
        it->payload -= dropped;
    }
    if (following > 0)
        memmove(gap, from, following);
    return static_cast<int>(dropped);
}

int VCMSessionInfo::MakeDecodable()
{
    if (packets_.empty())
        return 0;
    int dropped = 0;
    Iter it = packets_.begin();
    if (it->naluPart == kNaluMiddle || it->naluPart == kNaluLast) {
        Iter end = FindNaluEnd(it);
        dropped += DeletePackets(it, end);
        it = end;
    }
    Iter previous = it;
    for (it = std::next(it); it != packets_.end(); ++it) {
        if (it->naluPart != kNaluWhole && it->naluPart != kNaluFirst &&
            it->sequenceNumber != NextSeq(previous->sequenceNumber)) {
            Iter end = FindNaluEnd(it);
            dropped += DeletePackets(it, end);
            it = end;
        }
        previous = it;
    }
    return dropped;
}

int VCMSessionInfo::BuildHardNackList(int* list, int length)
{
    if (list == nullptr || length < 1)
        return -1;
    if (packets_.empty())
        return 0;
    const int low = packets_.front().sequenceNumber;
    int index = 0;
    while (index < length && list[index] != low)
        ++index;
    if (index < length) {
        list[index++] = -1;
        uint16_t previous = packets_.front().sequenceNumber;
        for (auto it = std::next(packets_.begin()); it != packets_.end() && index < length; ++it) {
            if (it->sequenceNumber != NextSeq(previous)) {
                index += MissingBetween(previous, it->sequenceNumber);
                nackWanted_ = true;
            }
            if (index < length)
                list[index] = -1;
            ++index;
            previous = it->sequenceNumber;
        }
    }
    if (!packets_.front().firstPacketOfFrame)
        nackWanted_ = true;
    return 0;
}

int VCMSessionInfo::BuildSoftNackList(int* list, int length, int /*rttMs*/)
{
    if (list == nullptr || length < 1)
        return -1;
    if (packets_.empty() && emptyLowSeqNum_ == -1)
        return 0;
    const int low = packets_.empty() ? emptyLowSeqNum_ : packets_.front().sequenceNumber;
    int index = 0;
    while (index < length && list[index] != low)
        ++index;
    const bool found = index < length;
    bool allowNack = true;
    if (found) {
        if (index > 0 && (list[index - 1] == -1 || list[index - 1] == -2))
            allowNack = false;
        list[index++] = -1;
    }
    if (!packets_.empty() && !packets_.front().firstPacketOfFrame)
        allowNack = true;

    if (!packets_.empty() && found) {
        int mediaHigh;
        if (packets_.back().marker)
            mediaHigh = packets_.back().sequenceNumber;
        else if (emptyLowSeqNum_ >= 0)
            mediaHigh = static_cast<uint16_t>(emptyLowSeqNum_ - 1);
        else
            mediaHigh = NextSeq(packets_.back().sequenceNumber);
        // Only the base layer (or a stream without layers) is worth asking for.
        const double score = TemporalId() <= 0 ? 1.0 : 0.0;
        uint16_t previous = packets_.front().sequenceNumber;
        for (auto it = std::next(packets_.begin()); it != packets_.end() && index < length; ++it) {
            if (IsLater(it->sequenceNumber, mediaHigh))
                break;
            for (int missing = MissingBetween(previous, it->sequenceNumber);
                 missing > 0 && index < length; --missing, ++index) {
                if (score > 0.25)
                    allowNack = true;
                else
                    list[index] = -1;
            }
            if (index < length)
                list[index++] = -1;
            previous = it->sequenceNumber;
        }
    }

    if (emptyLowSeqNum_ >= 0 && emptyHighSeqNum_ >= 0 && index < length) {
        while (index < length && IsLater(emptyLowSeqNum_, list[index]) && list[index] >= 0)
            ++index;
        while (index < length) {
            const int entry = list[index];
            if (entry >= 0 && IsLater(entry, emptyHighSeqNum_))
                break;
            list[index++] = -2;
            if (entry == emptyHighSeqNum_)
                break;
        }
    }
    nackWanted_ = allowNack;
    return 0;
}

int VCMSessionInfo::BuildFragmentationHeader(const uint8_t* /*frameBuffer*/, int frameLength,
                                             RTPFragmentationHeader* fragmentation) const
{
    if (fragmentation == nullptr)
        return frameLength;
    const uint16_t count = static_cast<uint16_t>(packets_.size());
    if (count > 0)
        fragmentation->SetCapacity(count);
    uint32_t offset = 0;
    uint16_t i = 0;
    for (const VCMPacket& p : packets_) {
        fragmentation->fragmentationOffset[i] = offset;
        fragmentation->fragmentationLength[i] = p.payloadSize;
        offset += p.payloadSize;
        ++i;
    }
    fragmentation->fragmentationVectorSize = count;
    return frameLength;
}

void VCMSessionInfo::UpdateDataPointers(const uint8_t* oldBase, const uint8_t* newBase)
{
    for (VCMPacket& p : packets_) {
        if (p.payload)
            p.payload = newBase + (p.payload - oldBase);
    }
}

int VCMSessionInfo::LowSequenceNumber() const
{
    return packets_.empty() ? emptyLowSeqNum_ : packets_.front().sequenceNumber;
}

int VCMSessionInfo::HighSequenceNumber() const
{
    if (packets_.empty())
        return emptyHighSeqNum_;
    return LatestSequenceNumber(packets_.back().sequenceNumber, emptyHighSeqNum_, nullptr);
}

int VCMSessionInfo::PictureId() const
{
    if (packets_.empty())
        return -1;
    const VCMPacket& first = packets_.front();
    const int id = static_cast<int16_t>(first.extPictureId);
    if (id < 0 && first.codec == kVideoCodecVP8)
        return first.videoHeader.codecHeader.VP8.pictureId;
    return id;
}

int VCMSessionInfo::TemporalId() const
{
    if (packets_.empty())
        return -1;
    const VCMPacket& first = packets_.front();
    const int id = static_cast<int8_t>(first.extTemporalId);
    if (id < 0 && first.codec == kVideoCodecVP8)
        return first.videoHeader.codecHeader.VP8.temporalIdx;
    return id;
}

bool VCMSessionInfo::LayerSync() const
{
    if (packets_.empty() || packets_.front().codec != kVideoCodecVP8)
        return false;
    return packets_.front().videoHeader.codecHeader.VP8.layerSync;
}

int VCMSessionInfo::Tl0PicId() const
{
    if (packets_.empty() || packets_.front().codec != kVideoCodecVP8)
        return -1;
    return packets_.front().videoHeader.codecHeader.VP8.tl0PicIdx;
}

bool VCMSessionInfo::HaveFirstPacket() const
{
    return !packets_.empty() && packets_.front().firstPacketOfFrame;
}

} // namespace ruvedor
