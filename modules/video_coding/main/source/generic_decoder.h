// The receive side's wrapper of a codec adapter. VCMGenericDecoder refuses
// delta frames until a key frame when asked to and remembers each frame's
// render time and decode start; VCMDecodedFrameCallback turns decoded
// pictures back into video frames for the renderer and times the decoder.
// The callback's lock serialises the decode thread adding to its map with
// decoder output threads taking from it and with the setting of its hooks.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/interface/module_common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/timestamp_map.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

struct VCMFrameInformation {
    int64_t renderTimeMs;
    int64_t decodeStartTimeMs;
};

class VCMDecodedFrameCallback : public DecodedImageCallback {
public:
    VCMDecodedFrameCallback(int32_t id, VCMTiming& timing, TickTimeBase* clock);
    ~VCMDecodedFrameCallback() override;

    void SetUserReceiveCallback(VCMReceiveCallback* callback);
    void SetDecodeProcess(ViEDecodeProcess* process);
    void Map(uint32_t timeStamp, VCMFrameInformation* info);
    VCMFrameInformation* Pop(uint32_t timeStamp);
    // An access unit that gave no picture, its decode started at startMs.
    void Failed(int64_t startMs);

    int32_t OnEncodedImage(uint8_t* data, int length) override;
    int32_t Decoded(RawImage& image) override;
    int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) override;
    int32_t ReceivedDecodedFrame(uint64_t pictureId) override;

    uint64_t LastReceivedPictureID() const { return lastPictureId_; }
    int DecodeTime() const { return lastDecodeTimeMs_; }

private:
    std::unique_ptr<CriticalSectionWrapper> lock_;
    VideoFrame frame_;
    VCMReceiveCallback* receiveCallback_ = nullptr;
    ViEDecodeProcess* decodeProcess_ = nullptr;
    VCMTiming& timing_;
    TickTimeBase* clock_;
    int32_t id_;
    VCMTimestampMap timestampMap_{100};
    uint64_t lastPictureId_ = 0;
    int lastDecodeTimeMs_ = 0;
    int64_t lastFailedStartMs_ = -1;
};

class VCMGenericDecoder {
public:
    VCMGenericDecoder(VideoDecoder& decoder, int32_t id = 0, bool external = false);

    int32_t InitDecode(const VideoCodec* settings, int32_t numberOfCores, bool requireKeyFrame);
    int32_t Decode(const VCMEncodedFrame& frame, int64_t nowMs);
    int32_t Release();
    int32_t Reset();
    // The pictures the codec holds back, delivered now; their number.
    int32_t Flush() { return decoder_.Flush(); }
    bool BridgedMissingFrames() const { return decoder_.BridgedMissingFrames(); }
    int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);
    bool External() const { return external_; }
    VideoCodecType CodecType() const { return codecType_; }
    VideoDecoder& Decoder() const { return decoder_; }
    VCMDecodedFrameCallback* Callback() const { return callback_; }

private:
    static constexpr int kInfoSlots = 100;

    VideoDecoder& decoder_;
    int32_t id_;
    bool external_;
    VCMFrameInformation frameInfos_[kInfoSlots] = {};
    int nextInfoIx_ = 0;
    VCMDecodedFrameCallback* callback_ = nullptr;
    VideoCodecType codecType_ = kVideoCodecNone;
    bool requireKeyFrame_ = false;
    bool keyFrameSeen_ = false;
};

} // namespace ruvedor
