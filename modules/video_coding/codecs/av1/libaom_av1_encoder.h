// AV1 encoder over libaom: real-time, one pass, constant bit rate, one
// spatial layer and up to three temporal layers. Each encoded picture goes
// out with a fragmentation header whose layer descriptors carry the
// temporal id, the drop level and the key flag. The input picture is not
// copied: libaom's image points into the caller's buffer for the call.
// No lock of its own: one thread drives an encoder (the generic encoder's).
#pragma once

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace ruvedor {

class LibaomAv1Encoder : public VideoEncoder {
public:
    LibaomAv1Encoder();
    ~LibaomAv1Encoder() override;

    static bool IsSupported(bool force = false);

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "libaom"; }
    // Pictures per second over an IVF sample (decoded by dav1d first); the
    // encoder must be initialised. -1 no picture encoded, -3 no file, -4 not IVF.
    int32_t GetEncodeSpeed(const char* sampleFile) override;

    // What InitEncode chose, for tests and traces.
    struct Choice {
        unsigned threads;
        int speed;
        int tileColumns;
        int superblockSize;
        int temporalLayers;
        int minQuantizer, maxQuantizer;
    };
    Choice LastChoice() const { return choice_; }
    // Cumulative layer targets (kbit/s) in use; zeros without layers.
    void LayerTargets(int out[3]) const;

    // Layer tables by number of temporal layers (1..3) and pattern index.
    static int PatternLength(int layers);
    static int TemporalId(int layers, int index);
    static int LevelValue(int layers, int index);

private:
    int32_t ApplyControls();
    void SetLayerTargets(uint32_t target);
    void SetReferences();
    int32_t CollectOutput(const RawImage& image);

    EncodedImage encoded_;
    VideoCodec settings_{};
    int cores_ = 1;
    aom_codec_ctx_t ctx_{};
    bool ctxOpen_ = false;
    aom_codec_enc_cfg_t cfg_{};
    aom_image_t image_{};
    int speed_ = 9;
    int layers_ = 1;
    aom_svc_params_t svc_{};
    RTPFragmentationHeader fragmentation_;
    int64_t pts_ = 0;
    uint32_t frameCount_ = 0;
    int patternIndex_ = 0;
    EncodedImageCallback* callback_ = nullptr;
    bool inited_ = false;
    Choice choice_{};
};

} // namespace ruvedor
