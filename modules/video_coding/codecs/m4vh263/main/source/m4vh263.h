// The H.263 codec (kVideoCodecH263) over the AVideo_ layer. The encoder
// picks the standard picture size below the settings' width and scales each
// input picture to it; the decoder drops everything after a lost or broken
// picture until a complete key picture arrives. The encoder's InitEncode and
// Encode hold its lock; the decoder has none (one decoding thread).
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/codecs/m4vh263/main/source/avideo.h"

namespace ruvedor {

class CriticalSectionWrapper;

class m4vH263Encoder : public VideoEncoder {
public:
    m4vH263Encoder();
    ~m4vH263Encoder() override;

    // The encoded size and frame-rate cap (0: none) for a settings width.
    static void EncodedSize(int width, int& encWidth, int& encHeight, int& frameRateCap);

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t CodecConfigParameters(uint8_t*, int) override { return 0; }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "m4v"; }

    // The parameter record last handed to the codec.
    const AVideoEncParam& Param() const { return param_; }

private:
    int32_t InitLocked(const VideoCodec* settings, uint32_t maxPayload);
    void ReleaseLocked();
    void FillParam(uint32_t frameRate);

    CriticalSectionWrapper* lock_;
    EncodedImage encoded_;
    VideoCodec settings_{};
    uint32_t maxPayload_ = 0;
    AVideoEncParam param_{};
    AVideoEncOutput output_{};
    void* handle_ = nullptr;
    EncodedImageCallback* callback_ = nullptr;
    bool inited_ = false;
};

class m4vH263Decoder : public VideoDecoder {
public:
    m4vH263Decoder() = default;
    ~m4vH263Decoder() override;

    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override { return 0; }
    int32_t SetCodecConfigParameters(const uint8_t*, int) override { return 0; }

private:
    RawImage decoded_;
    uint32_t width_ = 0, height_ = 0;
    void* handle_ = nullptr;
    std::vector<uint8_t> scratch_;
    DecodedImageCallback* callback_ = nullptr;
    bool inited_ = false;
    bool waitingForKey_ = true;
};

} // namespace ruvedor
