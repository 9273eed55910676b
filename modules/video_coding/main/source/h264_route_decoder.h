// H.264 decoding that hands a stream OpenH264 cannot decode exactly (any
// profile above Baseline: B pictures, 8x8 sub-partitions) to the platform's
// hardware decoder when it has one, as a device would; Baseline streams stay
// with the software decoder.
#pragma once

#include <functional>
#include <memory>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace ruvedor {

class H264RouteDecoder : public VideoDecoder {
public:
    // `platform` makes the hardware decoder, or null when there is none.
    H264RouteDecoder(VideoDecoder* software, std::function<VideoDecoder*()> platform);
    ~H264RouteDecoder() override;

    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    void SetDecodePassThrough(bool enable) override;
    int32_t Flush() override;
    bool BridgedMissingFrames() const override { return active_->BridgedMissingFrames(); }

    bool OnPlatformDecoder() const { return active_ == platform_.get(); }

    // The profile_idc of the first SPS in the picture (NAL units by the
    // fragmentation header, else Annex B start codes); -1 when none.
    static int SpsProfile(const EncodedImage& image, const RTPFragmentationHeader* fragmentation);

private:
    std::unique_ptr<VideoDecoder> software_, platform_;
    VideoDecoder* active_;
    std::function<VideoDecoder*()> makePlatform_;
    VideoCodec settings_{};
    int cores_ = 1;
    bool initialised_ = false, tried_ = false, passThrough_ = false;
    DecodedImageCallback* callback_ = nullptr;
};

} // namespace ruvedor
