// Motion JPEG: every picture is one baseline JPEG made by libjpeg-turbo from
// the raw 4:2:0 planes (no colour conversion); decoding goes through the JPEG
// decoder of the conversion module. No locks: one thread per object.
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace ruvedor {

class MjpgEncoder : public VideoEncoder {
public:
    MjpgEncoder() = default;
    ~MjpgEncoder() override;

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return 0; }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "Mjpg"; }

    int Quality() const { return quality_; }
    // The quality for a bit rate: kbit/s x 1000 / (width x frame rate x height) bits per pixel.
    static int QualityForRate(uint32_t kbps, uint32_t width, uint32_t height, uint32_t frameRate);

private:
    EncodedImage encoded_;
    EncodedImageCallback* callback_ = nullptr;
    int quality_ = 75;
};

class MjpgDecoder : public VideoDecoder {
public:
    MjpgDecoder() = default;
    ~MjpgDecoder() override;

    int32_t InitDecode(const VideoCodec*, int) override { return 0; }
    // 0 for a picture (or a hook that took the bytes); 1 for anything that gives none.
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }

private:
    RawImage decoded_;
    DecodedImageCallback* callback_ = nullptr;
};

} // namespace ruvedor
