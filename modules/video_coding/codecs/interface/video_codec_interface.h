// The interfaces between the video coding module and the codec adapters:
// encoders and decoders, their completion callbacks, and the side
// information that travels with each picture. Every adapter implements
// VideoEncoder or VideoDecoder; one thread drives an adapter at a time.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace ruvedor {

// H.264 family (H.264, H.264 SVC, H.265, AV1).
struct CodecSpecificInfoH264 {
    uint8_t hasReceivedSLI;
    uint8_t pictureIdSLI;
    uint8_t hasReceivedRPSI;
    uint64_t pictureIdRPSI;
    uint16_t pictureId;          // 0xFFFF: none
    uint32_t layerSyncInfo;      // 2 by default
    uint8_t layerIndex;          // spatial layer of the picture
    uint8_t sendLevel[4];        // per spatial layer, kSendLevelAll = everything
};

struct CodecSpecificInfoVP8 {
    uint8_t hasReceivedSLI;
    uint8_t pictureIdSLI;
    uint8_t hasReceivedRPSI;
    uint64_t pictureIdRPSI;
    int16_t pictureId;
    bool nonReference;
    uint8_t simulcastIdx;
    uint8_t temporalIdx;
    bool layerSync;
    int32_t tl0PicIdx;
    int32_t keyIdx;
};

struct CodecSpecificInfoVP9 {
    bool interPicPredicted;
    bool flexibleMode;
    bool ssDataAvailable;
    int16_t pictureId;
    uint8_t temporalIdx;
    uint8_t spatialIdx;
    bool temporalUpSwitch;
    bool interLayerPredicted;
    uint8_t gofIdx;
    // Scalability description, when ssDataAvailable.
    uint8_t numSpatialLayers;
    uint16_t width[kVp9MaxSpatialLayers];
    uint16_t height[kVp9MaxSpatialLayers];
    uint8_t numFramesInGof;
    uint8_t gofTemporalIdx[kVp9MaxFramesInGof];
    bool gofTemporalUpSwitch[kVp9MaxFramesInGof];
    uint8_t gofNumRefPics[kVp9MaxFramesInGof];
    uint8_t gofPidDiff[kVp9MaxFramesInGof][kVp9MaxRefPics];
};

union CodecSpecificInfoUnion {
    CodecSpecificInfoH264 H264;
    CodecSpecificInfoVP8 VP8;
    CodecSpecificInfoVP9 VP9;
};

// Side information of one picture: coding module to encoder, encoder to packetizer.
struct CodecSpecificInfo {
    VideoCodecType codecType;
    CodecSpecificInfoUnion codecSpecific;
};

// The layered codecs, which use send levels and the layered encoder wrapper.
inline bool IsLayeredCodec(VideoCodecType type)
{
    return type < 8 && ((0xA8u >> type) & 1) != 0;
}

// Rate-protection modes of an encoder's quantiser.
enum VideoCodecQpMode : int32_t {
    kVideoCodecQpFull = 0,
    kVideoCodecQpSave = 1,
    kVideoCodecQpProtect = 2,
    kVideoCodecQpProtectMore = 3
};

class EncodedImageCallback {
public:
    virtual ~EncodedImageCallback() {}
    // Once per encoded picture (per layer for layered encoders); may change
    // the layer descriptors inside fragmentation.
    virtual int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                            const RTPFragmentationHeader* fragmentation) = 0;
};

class DecodedImageCallback {
public:
    virtual ~DecodedImageCallback() {}
    // The decoder's input bitstream; 0 or less skips decoding it.
    virtual int32_t OnEncodedImage(uint8_t* /*data*/, int /*length*/) { return 1; }
    // One decoded picture; the callee may swap buffers with the image.
    virtual int32_t Decoded(RawImage& image) = 0;
    virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*pictureId*/) { return -1; }
    virtual int32_t ReceivedDecodedFrame(uint64_t /*pictureId*/) { return -1; }
};

// What a codec holds before a real callback is registered.
class EmptyEncodedImageCallback : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage&, const CodecSpecificInfo*, const RTPFragmentationHeader*) override { return 0; }
};

class EmptyDecodedImageCallback : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage&) override { return 0; }
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() {}
    // kVcmParameterError for null settings or a zero width or height.
    virtual int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) = 0;
    // frameTypes points to four requested types, one per spatial layer.
    virtual int32_t Encode(const RawImage& image, const CodecSpecificInfo* info,
                           const VideoFrameType* frameTypes) = 0;
    virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
    // Frees codec resources; InitEncode may follow.
    virtual int32_t Release() = 0;
    virtual int32_t SetChannelParameters(uint32_t packetLoss, int rtt) = 0;
    virtual int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) = 0;
    virtual int32_t SetPeriodicKeyFrames(bool /*enable*/) { return -1; }
    // Bytes written, or -1.
    virtual int32_t CodecConfigParameters(uint8_t* /*buffer*/, int /*size*/) { return -1; }
    virtual int32_t SetQP(VideoCodecQpMode mode) = 0;
    // A new picture size without a new InitEncode.
    virtual int32_t ResetResolution(int /*width*/, int /*height*/, int /*numberOfCores*/) { return -1; }
    // Four sendLevel bytes.
    virtual void SetEncoderSendLevel(const uint8_t* /*sendLevel*/) {}
    // A pending codec error, reported once.
    virtual int32_t GetCodecError() { return 0; }
    // Name of the implementation ("I420", "ZezH264" ...).
    virtual const char* GetEncodeType() { return ""; }
    // Self-measured encoding speed on a sample file.
    virtual int32_t GetEncodeSpeed(const char* /*sampleFile*/) { return kVcmNotSupported; }
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() {}
    virtual int32_t InitDecode(const VideoCodec* settings, int numberOfCores) = 0;
    // Negative on error; 1 or 2: no picture will come for this input;
    // kVcmPictureHeld: its picture comes out with a later input or Flush.
    virtual int32_t Decode(const EncodedImage& image, bool missingFrames,
                           const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                           int64_t renderTimeMs) = 0;
    virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t SetCodecConfigParameters(const uint8_t* /*buffer*/, int /*size*/) { return -1; }
    // A new decoder with the same state, or null when it cannot be copied.
    virtual VideoDecoder* Copy() { return nullptr; }
    virtual void SetDecodePassThrough(bool /*enable*/) {}
    // Hands out the pictures held back for reordering (end of a stream);
    // decoding goes on afterwards. The number of pictures delivered.
    virtual int32_t Flush() { return 0; }
    // True when the last Decode was told of missing frames and found its
    // input to follow the last reference picture all the same (the gap
    // carried no media: a lost FEC packet), so nothing needs repairing.
    virtual bool BridgedMissingFrames() const { return false; }
};

} // namespace ruvedor
