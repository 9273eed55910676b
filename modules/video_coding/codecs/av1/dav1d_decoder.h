// AV1 decoder over dav1d. Output pictures are packed I420; pictures of more
// than 8 bits per sample or of other chroma layouts are refused. With
// temporal layers, a short run of failed upper-layer pictures is answered
// with 1 (no picture, go on) before an error is reported. One decoding
// thread drives a decoder; dav1d runs one or two threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

struct Dav1dContext;

namespace ruvedor {

class LibDav1Decoder : public VideoDecoder {
public:
    // The summary of an AV1 sequence header, in this byte order.
    struct SequenceHeader {
        uint8_t seq_profile;
        uint8_t seq_level_idx_0;
        uint8_t seq_tier_0;
        uint8_t high_bitdepth;      // always 0
        uint8_t twelve_bit;         // always 0
        uint8_t mono_chrome;
        uint8_t chroma_subsampling_x;
        uint8_t chroma_subsampling_y;
        uint8_t chroma_sample_position;
        uint8_t reserved;           // 0
    };

    LibDav1Decoder() = default;
    ~LibDav1Decoder() override;

    static bool IsSupported() { return true; }
    // 0, or dav1d's error code with the record untouched.
    static int ParseSequenceHeader(SequenceHeader& header, const uint8_t* data, size_t length);
    // The temporal id in the first OBU header of a picture (0 without an
    // extension header or when the bytes are too few to hold it).
    static int FirstTemporalId(const uint8_t* data, size_t length);

    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;

private:
    int32_t CountFailure(int temporalId);

    RawImage decoded_;
    Dav1dContext* ctx_ = nullptr;
    VideoCodec settings_{};
    DecodedImageCallback* callback_ = nullptr;
    bool inited_ = false;
    bool needSequenceHeader_ = true;
    int tolerance_ = 0;
    int failures_ = 0;
};

} // namespace ruvedor
