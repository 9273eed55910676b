// One received, encoded frame as the decoder gets it: the encoded picture
// with its render time, payload type, loss hint, codec information and the
// fragments of its payload. The frame owns its buffer (new[]). The frame
// buffers of the jitter buffer derive from it.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace ruvedor {

class VCMEncodedFrame : public EncodedImage {
public:
    VCMEncodedFrame();
    virtual ~VCMEncodedFrame();
    // Every field; the copy gets its own buffer of exactly length bytes.
    VCMEncodedFrame(const VCMEncodedFrame& other);
    VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;

    // The receive-side fields and the picture description; the buffer stays.
    virtual void Reset();
    // Grows the buffer to exactly minimumSize keeping its bytes. Always 0.
    int32_t VerifyAndAllocate(uint32_t minimumSize);
    // Takes the VP8 details of a packet's header; other codecs clear the
    // codec information. A null header changes nothing.
    void CopyCodecSpecific(const RTPVideoHeader* header);
    // Hands a copy of the frame to the storage callback. Always 0.
    int32_t Store(VCMFrameStorageCallback& storage) const;

    int64_t RenderTimeMs() const { return renderTimeMs; }
    uint8_t PayloadType() const { return payloadType; }
    bool MissingFrame() const { return missingFrame != 0; }
    const CodecSpecificInfo* CodecSpecific() const { return &codecSpecificInfo; }
    const RTPFragmentationHeader* FragmentationHeader() const { return &fragmentation; }
    RTPFragmentationHeader* FragmentationHeader() { return &fragmentation; }
    enum FrameType FrameType() const { return ConvertFrameType(static_cast<VideoFrameType>(frameType)); }

    int64_t renderTimeMs = -1;
    uint8_t payloadType = 0;
    uint8_t missingFrame = 0;
    CodecSpecificInfo codecSpecificInfo;
    VideoCodecType codec = kVideoCodecNone;
    RTPFragmentationHeader fragmentation;
};

} // namespace ruvedor
