// The uncompressed codec: I420 pictures pass through as their own encoded
// form. Buffers hold width x height x 3 / 2 bytes; longer inputs are refused
// rather than copied past the end.
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace ruvedor {

// Passes raw pictures through by copying them, with an encoder and a decoder that share no state.
// Each owns one buffer, which it enlarges on demand and frees in Release. Callbacks are only
// pointed to, so they must stay alive while pictures are passed in.
class I420Encoder : public VideoEncoder {
public:
    ~I420Encoder() override;
    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    // Loss and rate settings are accepted without effect, since the output size follows from the
    // picture alone.
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return 0; }
    // Refused, as Encode already marks every picture as a key frame.
    int32_t SetPeriodicKeyFrames(bool) override { return -1; }
    int32_t CodecConfigParameters(uint8_t*, int) override { return 0; }
    int32_t SetQP(VideoCodecQpMode) override { return -1; }
    int32_t ResetResolution(int, int, int) override { return -1; }
    const char* GetEncodeType() override { return "I420"; }

private:
    EncodedImage encoded_;
    bool inited_ = false;
    EncodedImageCallback* callback_ = nullptr;
};

class I420Decoder : public VideoDecoder {
public:
    ~I420Decoder() override;
    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    // No picture depends on an earlier one, so there is no history to clear.
    int32_t Reset() override { return 0; }

private:
    // Its size is the capacity of the buffer, its length the bytes of the last picture.
    RawImage decoded_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool inited_ = false;
    DecodedImageCallback* callback_ = nullptr;
};

} // namespace ruvedor
