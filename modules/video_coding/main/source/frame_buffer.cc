#include "modules/video_coding/main/source/frame_buffer.h"

#include <cstring>

#include "modules/utility/interface/video_coder.h"

namespace ruvedor {

VCMFrameBuffer::VCMFrameBuffer() = default;

VCMFrameBuffer::~VCMFrameBuffer() = default;

VCMFrameBuffer::VCMFrameBuffer(const VCMFrameBuffer& other)
    : VCMEncodedFrame(other),
      state_(other.state_),
      countedFrame_(other.countedFrame_),
      session_(other.session_),
      nackCount_(other.nackCount_),
      latestPacketTimeMs_(other.latestPacketTimeMs_),
      firstPacketTimeMs_(other.firstPacketTimeMs_)
{
    session_.UpdateDataPointers(other.buffer, buffer);
}

void VCMFrameBuffer::Reset()
{
    length = 0;
    timeStamp = 0;
    session_.Reset();
    countedFrame_ = false;
    nackCount_ = 0;
    latestPacketTimeMs_ = -1;
    firstPacketTimeMs_ = -1;
    state_ = kFbFree;
    VCMEncodedFrame::Reset();
}

void VCMFrameBuffer::Grow(uint32_t minimum)
{
    const uint8_t* old = buffer;
    VerifyAndAllocate(minimum);
    if (old != nullptr && old != buffer)
        session_.UpdateDataPointers(old, buffer);
}

VCMInsertResult VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t nowMs,
                                             bool decodableWanted, uint32_t rttMs)
{
    if (state_ == kFbDecoding)
        return kInsertNoError;
    if (state_ == kFbFree)
        return kInsertFrameFreed;
    if (timeStamp != 0 && timeStamp != packet.timeStamp)
        return kInsertTimeStampError;
    if (uint64_t{size} + packet.payloadSize > kMaxFrameSizeBytes ||
        (packet.payloadSize > 0 && packet.payload == nullptr))
        return kInsertSizeError;
    if (packet.payloadSize > 0)
        payloadType = packet.payloadType;
    if (state_ == kFbEmpty) {
        timeStamp = packet.timeStamp;
        codec = packet.codec;
        if (packet.frameType != kFrameEmpty)
            state_ = kFbIncomplete;
    }

    const uint64_t required = uint64_t{length} + packet.payloadSize;
    if (required >= size) {
        const uint64_t steps = (required + kBufferIncrementBytes - 1) / kBufferIncrementBytes;
        const uint64_t grown = size + steps * kBufferIncrementBytes;
        if (grown > kMaxFrameSizeBytes)
            return kInsertSizeError;
        Grow(static_cast<uint32_t>(grown));
    }
    CopyCodecSpecific(&packet.videoHeader);

    const int added = session_.InsertPacket(packet, buffer, decodableWanted, static_cast<int>(rttMs));
    if (added == -1)
        return kInsertSizeError;
    if (added == -2)
        return kInsertDuplicate;
    length += static_cast<uint32_t>(added);
    latestPacketTimeMs_ = nowMs;
    if (firstPacketTimeMs_ == -1)
        firstPacketTimeMs_ = nowMs;

    if (session_.complete())
        return kInsertComplete;
    if (session_.decodable()) {
        state_ = kFbDecodable;
        return kInsertDecodable;
    }
    if (state_ == kFbComplete)
        state_ = kFbIncomplete;
    return kInsertIncomplete;
}

void VCMFrameBuffer::SetState(VCMFrameBufferStateEnum state)
{
    if (state == state_)
        return;
    if (state == kFbDecoding) {
        session_.BuildFragmentationHeader(buffer, static_cast<int>(length), &fragmentation);
        frameType = ConvertFrameType(session_.frameType());
        completeFrame = session_.complete();
        missingFrame = session_.PreviousFrameLoss();
    } else if (state == kFbFree) {
        Reset();
    }
    state_ = state;
}

void VCMFrameBuffer::MakeSessionDecodable()
{
    const int dropped = session_.MakeDecodable();
    length = dropped > static_cast<int>(length) ? 0 : length - static_cast<uint32_t>(dropped);
}

int VCMFrameBuffer::BuildHardNackList(int* list, int len)
{
    return session_.BuildHardNackList(list, len) == 0 ? 0 : -1;
}

int VCMFrameBuffer::BuildSoftNackList(int* list, int len, int rttMs)
{
    return session_.BuildSoftNackList(list, len, rttMs);
}

void VCMFrameBuffer::AddFragment(uint16_t& count, uint32_t offset, uint32_t len)
{
    if (count >= fragmentation.fragmentationCapacity) {
        const uint32_t wanted = uint32_t{count} * 2 + 4;
        fragmentation.SetCapacity(static_cast<uint16_t>(wanted < 0xFFFF ? wanted : 0xFFFF));
    }
    fragmentation.fragmentationOffset[count] = offset;
    fragmentation.fragmentationLength[count] = len;
    fragmentation.fragmentationTimeDiff[count] = 0;
    fragmentation.fragmentationPlType[count] = 0;
    fragmentation.fragmentationLayer[count] = 0;
    ++count;
    fragmentation.fragmentationVectorSize = count;
}

int VCMFrameBuffer::ExtractFromStorage(const EncodedVideoData& record, bool startCodeForm)
{
    // Stored frames obey the same bound as received ones.
    if (record.payloadSize > kMaxFrameSizeBytes || (record.payloadSize > 0 && record.payload == nullptr))
        return -1;
    frameType = ConvertFrameType(static_cast<enum FrameType>(record.frameType));
    timeStamp = record.timeStamp;
    payloadType = record.payloadType;
    encodedWidth = record.encodedWidth;
    encodedHeight = record.encodedHeight;
    missingFrame = record.missingFrame;
    completeFrame = record.completeFrame;
    renderTimeMs = record.renderTimeMs;
    codec = static_cast<VideoCodecType>(record.codecType);
    fragmentation = record.fragmentation;
    if (codec == kVideoCodecVP8)
        codecSpecificInfo.codecSpecific.VP8.pictureId = -1;

    Grow(record.payloadSize);
    const uint8_t* in = record.payload;
    const uint32_t n = record.payloadSize;
    if (n > 0)
        std::memcpy(buffer, in, n);
    // A fragment array can hold 65535 entries; more NAL units than that in
    // one frame is not video we can hand to a decoder.
    constexpr uint32_t kMaxFragments = 0xFFFF;

    if (codec == kVideoCodecH264 || codec == kVideoCodecH264SVC) {
        uint16_t count = 0;
        fragmentation.fragmentationVectorSize = 0;
        if (!startCodeForm) {
            uint32_t pos = 0;
            while (pos < n && n - pos >= 4) {
                const uint32_t nal = uint32_t{in[pos]} << 24 | uint32_t{in[pos + 1]} << 16 |
                                     uint32_t{in[pos + 2]} << 8 | in[pos + 3];
                if (nal > n - pos - 4)
                    break;
                if (count == kMaxFragments)
                    return -1;
                static const uint8_t kStartCode[4] = {0, 0, 0, 1};
                std::memcpy(buffer + pos, kStartCode, 4);
                AddFragment(count, pos + 4, nal);
                pos += 4 + nal;
            }
        } else {
            uint32_t i = 0;
            while (i < n && in[i] == 0)
                ++i;
            if (i == n || i < 2 || in[i] != 1)
                return -1;
            uint32_t start = i + 1;
            uint32_t zeros = 0;
            for (uint32_t j = start; j < n; ++j) {
                if (in[j] == 0) {
                    ++zeros;
                    continue;
                }
                if (in[j] == 1 && zeros >= 2) {
                    const uint32_t end = j - zeros;
                    if (end > start) {
                        if (count == kMaxFragments)
                            return -1;
                        AddFragment(count, start, end - start);
                    }
                    start = j + 1;
                }
                zeros = 0;
            }
            const uint32_t end = n - zeros;
            if (end > start) {
                if (count == kMaxFragments)
                    return -1;
                AddFragment(count, start, end - start);
            }
        }
    } else {
        // One fragment: the record's own, or the whole payload when it had none.
        if (fragmentation.fragmentationCapacity == 0) {
            uint16_t count = 0;
            AddFragment(count, 0, n);
        }
        fragmentation.fragmentationVectorSize = 1;
    }
    length = n;
    return 0;
}

} // namespace ruvedor
