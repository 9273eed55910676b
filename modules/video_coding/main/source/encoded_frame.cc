#include "modules/video_coding/main/source/encoded_frame.h"

#include <cstring>

#include "modules/utility/interface/video_coder.h"

namespace ruvedor {

VCMEncodedFrame::VCMEncodedFrame()
{
    std::memset(&codecSpecificInfo, 0, sizeof(codecSpecificInfo));
    codecSpecificInfo.codecType = kVideoCodecNone;
    fragmentation.label = "/ruvedor/video/codec";
}

VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame& other)
    : EncodedImage(other),
      renderTimeMs(other.renderTimeMs),
      payloadType(other.payloadType),
      missingFrame(other.missingFrame),
      codecSpecificInfo(other.codecSpecificInfo),
      codec(other.codec),
      fragmentation(other.fragmentation)
{
    buffer = nullptr;
    size = 0;
    if (other.buffer != nullptr && other.length > 0) {
        buffer = new uint8_t[other.length];
        std::memcpy(buffer, other.buffer, other.length);
        size = other.length;
    }
}

VCMEncodedFrame::~VCMEncodedFrame()
{
    delete[] buffer;
}

void VCMEncodedFrame::Reset()
{
    renderTimeMs = -1;
    payloadType = 0;
    missingFrame = 0;
    timeStamp = 0;
    frameType = kDeltaFrame;
    encodedWidth = 0;
    encodedHeight = 0;
    completeFrame = 0;
    length = 0;
    codecSpecificInfo.codecType = kVideoCodecNone;
    codec = kVideoCodecNone;
}

int32_t VCMEncodedFrame::VerifyAndAllocate(uint32_t minimumSize)
{
    GrowPictureBuffer(buffer, size, minimumSize);
    return 0;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header)
{
    if (header == nullptr)
        return;
    constexpr uint32_t kHeaderVP8 = 8;
    if (header->codec != kHeaderVP8) {
        codecSpecificInfo.codecType = kVideoCodecNone;
        return;
    }
    CodecSpecificInfoVP8& vp8 = codecSpecificInfo.codecSpecific.VP8;
    if (codecSpecificInfo.codecType != kVideoCodecVP8) {
        codecSpecificInfo.codecType = kVideoCodecVP8;
        vp8.pictureId = -1;
        vp8.temporalIdx = 0;
        vp8.layerSync = false;
        vp8.keyIdx = 255;
    }
    const RTPVideoHeaderVP8& in = header->codecHeader.VP8;
    vp8.nonReference = in.nonReference;
    if (in.pictureId != -1)
        vp8.pictureId = in.pictureId;
    if (in.temporalIdx != -1) {
        vp8.temporalIdx = static_cast<uint8_t>(in.temporalIdx);
        vp8.layerSync = in.layerSync;
    }
    if (in.keyIdx != -1)
        vp8.keyIdx = in.keyIdx;
}

int32_t VCMEncodedFrame::Store(VCMFrameStorageCallback& storage) const
{
    EncodedVideoData record;
    record.payloadType = payloadType;
    record.timeStamp = timeStamp;
    record.renderTimeMs = renderTimeMs;
    record.encodedWidth = encodedWidth;
    record.encodedHeight = encodedHeight;
    record.completeFrame = completeFrame;
    record.missingFrame = missingFrame;
    if (buffer != nullptr && length > 0) {
        record.payload = new uint8_t[length];
        std::memcpy(record.payload, buffer, length);
        record.payloadSize = length;
        record.bufferSize = length;
    }
    record.frameType = FrameType();
    record.codecType = codec;
    storage.StoreReceivedFrame(record);
    return 0;
}

} // namespace ruvedor
