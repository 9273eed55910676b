// The send side's wrapper of a codec adapter. VCMGenericEncoder turns a video
// frame into the adapter's plain image, remembers when each frame entered the
// encoder and retries one encode of screen content; VCMEncodedFrameCallback
// takes every encoded picture, filters layered pictures by the receivers'
// send level, feeds media optimisation and the capacity probe and hands the
// picture with its RTP video header to the packetizer. Both run under the
// coding module's send lock; an internal-source encoder may call Encoded on
// its own thread, so the callback's time-stamp map has a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/timestamp_map.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VCMMediaOptimization;
class VCMEncoderCapacityProbe;

class VCMEncodedFrameCallback : public EncodedImageCallback {
public:
    explicit VCMEncodedFrameCallback(TickTimeBase* clock, int32_t id = 0);

    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                    const RTPFragmentationHeader* fragmentation) override;

    void SetTransportCallback(VCMPacketizationCallback* transport) { transport_ = transport; }
    void SetMediaOpt(VCMMediaOptimization* mediaOpt) { mediaOpt_ = mediaOpt; }
    VCMMediaOptimization* GetMediaOpt() const { return mediaOpt_; }
    // The lock media optimisation is called under (the coding module's).
    void SetMediaOptLock(CriticalSectionWrapper* lock) { mediaOptLock_ = lock; }
    void SetEncoderCapacityProbe(VCMEncoderCapacityProbe* probe) { probe_ = probe; }
    void SetPayloadType(uint8_t payloadType) { payloadType_ = payloadType; }
    void SetFallback(uint32_t codecType, uint8_t payloadType);
    void SetCodecType(uint32_t codecType) { codecType_ = codecType; }
    void SetInternalSource(bool internalSource) { internalSource_ = internalSource; }
    void SetEncoderSendLevel(const uint8_t* sendLevel);
    // Read by the coding module's statistics on its process thread, while
    // pictures come back on the encoder's or, pre-encoded, the capturer's.
    uint32_t KeyFrameSent() const { return keyFramesSent_.load(std::memory_order_relaxed); }
    int EncodeTime() const { return lastEncodeTimeMs_.load(std::memory_order_relaxed); }
    uint32_t SendLevel() const { return sendLevel_; }

    // Each frame's encode start, kept here: an encoder replaced before its
    // picture came back leaves nothing behind that the next one could find.
    void MapEncodeStart(uint32_t timeStamp, int64_t startMs);

private:
    TickTimeBase* clock_;
    int32_t id_;
    VCMPacketizationCallback* transport_ = nullptr;
    VCMMediaOptimization* mediaOpt_ = nullptr;
    CriticalSectionWrapper* mediaOptLock_ = nullptr;
    VCMEncoderCapacityProbe* probe_ = nullptr;
    uint8_t payloadType_ = 0;
    uint32_t fallbackCodecType_ = kVideoCodecNone;
    uint8_t fallbackPayloadType_ = 0;   // 0: none
    std::atomic<uint32_t> keyFramesSent_{0};
    uint32_t lastKeyFrameTimeStamp_ = 0;
    bool keyFrameCounted_ = false;
    uint32_t codecType_ = kVideoCodecNone;
    bool internalSource_ = false;
    uint32_t sendLevel_ = 0x0F0F0F0F;
    uint8_t topLayer_ = 3;
    std::mutex mapLock_;
    static constexpr int kStartSlots = 10;
    VCMTimestampMap timestampMap_{kStartSlots};
    int64_t encodeStarts_[kStartSlots] = {};
    int nextStart_ = 0;
    std::atomic<int> lastEncodeTimeMs_{0};
};

class VCMGenericEncoder {
public:
    VCMGenericEncoder(VideoEncoder& encoder, bool internalSource = false);
    ~VCMGenericEncoder() {}   // the codec database deletes the encoder

    int32_t InitEncode(const VideoCodec* settings, int32_t numberOfCores, uint32_t maxPayloadSize);
    // kVcmUninitialized without a registered encoded-frame callback.
    int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* info, const FrameType* frameTypes,
                   int64_t encodeStartMs);
    int32_t Release();
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate);
    int32_t SetChannelParameters(int32_t packetLoss, int rtt);
    int32_t SetQP(VideoCodecQpMode mode);
    int32_t ResetResolution(int width, int height, int numberOfCores);
    void SetEncoderSendLevel(const uint8_t* sendLevel);
    int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
    int32_t GetCodecError();
    int32_t SetPeriodicKeyFrames(bool enable);
    const char* GetEncodeType();
    int32_t RequestFrame(const FrameType* frameTypes);
    int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);

    uint32_t BitRate() const { return bitRate_; }
    uint32_t FrameRate() const { return frameRate_; }
    VideoCodecType CodecType() const { return codecType_; }
    bool InternalSource() const { return internalSource_; }
    VideoEncoder& Encoder() const { return encoder_; }

private:
    VideoEncoder& encoder_;
    VCMEncodedFrameCallback* callback_ = nullptr;
    VideoCodecType codecType_ = kVideoCodecNone;
    uint32_t bitRate_ = 0;
    uint32_t frameRate_ = 0;
    bool internalSource_;
    bool screenContent_ = false;
};

} // namespace ruvedor
