// The layered encoder: up to four spatial layers coded as independent
// single-layer encoders (simulcast). Each layer has its own encoder (the
// media framework's H.264/H.265 encoder for large layers, x264 or OpenH264 in
// software), its own frame-rate decimator, and bit and frame rates that follow
// the receivers' send level of that layer (1..15; 0 stops the layer). A
// framework encoder that fails to reset (-13) is replaced by a software one
// for that layer, and GetCodecError reports it once.
//
// Threads: lock_ serialises everything; the layer encoders' callbacks run
// inside Encode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_processing/main/source/video_decimator.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// Where the wrapper gets its layer encoders; null entries use the defaults
// (the framework's registered encoder, and x264 or OpenH264 from the codec
// database's table).
struct SvcLayerFactories {
    VideoEncoder* (*framework)(VideoCodecType type) = nullptr;
    VideoEncoder* (*software)(const char* implName) = nullptr;
    VideoEncoder* (*av1)() = nullptr; // the AV1 layers' encoder (libaom), null when unavailable
};

// Forwards one layer's pictures with the layer written into them.
class SvcEncoderCallback : public EncodedImageCallback {
public:
    SvcEncoderCallback(uint32_t layerIndex, uint32_t spatialLayerCount, bool temporalFromEncoder, uint32_t codecType)
        : layerIndex(layerIndex), spatialLayerCount(spatialLayerCount), temporalFromEncoder(temporalFromEncoder),
          codecType(codecType)
    {
    }
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                    const RTPFragmentationHeader* fragmentation) override;

    uint32_t layerIndex;
    uint32_t spatialLayerCount;
    EncodedImageCallback* userCallback = nullptr;
    bool temporalFromEncoder;
    uint32_t codecType;
};

class SvcEncoderWrapper : public VideoEncoder {
public:
    explicit SvcEncoderWrapper(const SvcLayerFactories& factories = SvcLayerFactories());
    ~SvcEncoderWrapper() override;

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return 0; }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    void SetEncoderSendLevel(const uint8_t* sendLevel) override;
    int32_t GetCodecError() override;
    const char* GetEncodeType() override;

    // Bit rate factor and frame rate of send level l (1..15) with T temporal layers.
    static double RateFactor(int temporalLayers, int level);
    static uint32_t LevelFrameRate(int temporalLayers, int level, uint32_t layerFrameRate);

    // Tests read the per-layer state.
    const uint32_t* RateTable(int layer) const { return rateTables_[layer]; }
    const uint8_t* SendLevels() const { return sendLevels_; }
    VideoEncoder* LayerEncoder(int layer) const { return layerEncoders_[layer].get(); }
    bool LayerDecimates(int layer) const { return decimators_[layer].GetEnable(); }

private:
    VideoEncoder* Software();
    bool IsSoftware(int layer) const { return !fromFramework_[layer]; }
    VideoCodec LayerSettings(int layer, VideoCodecType type) const;
    void ReleaseLocked();
    int32_t Fallback(int layer, const RawImage& picture, const CodecSpecificInfo* info,
                     const VideoFrameType* frameTypes);

    SvcLayerFactories factories_;
    std::unique_ptr<CriticalSectionWrapper> lock_;
    VideoCodec settings_{};
    int cores_ = 1;
    uint32_t maxPayload_ = 0;
    std::unique_ptr<VideoEncoder> layerEncoders_[4];
    std::unique_ptr<SvcEncoderCallback> layerCallbacks_[4];
    bool fromFramework_[4] = {};
    VPMVideoDecimator decimators_[4];
    uint8_t sendLevels_[4] = {};
    uint32_t rateTables_[4][15] = {};
    std::vector<uint8_t> scratch_[2];
    uint8_t codecErrors_ = 0;
    uint32_t pictureCounter_ = 0;
    EncodedImageCallback* userCallback_ = nullptr;
    char encodeType_[40] = {};
};

} // namespace ruvedor
