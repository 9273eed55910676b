// Picture preparation before encoding (frame-rate decimation, rescaling or
// cropping to a target size, content metrics) and the picture filters
// (luma statistics, brightness warnings, deflickering, temporal and spatial
// denoising, colour enhancement). Pictures are I420: a width x height luma
// plane followed by two quarter-size chroma planes.
//
// Threads: the module's lock serialises every virtual operation; the statics
// and Denosing keep no state and may run anywhere.
#pragma once

#include <cstdint>

#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Spatial detail and motion of the last analysed picture.
struct VideoContentMetrics {
    float motionMagnitude = 0;
    float spatialPredErr = 0;
    float spatialPredErrH = 0;
    float spatialPredErrV = 0;
};

// 0 copies the picture unchanged, 4 fits it inside the target without
// cropping; every other value crops to the target's aspect and then scales.
enum VideoFrameResampling : int32_t {
    kNoRescaling = 0,
    kFastRescaling = 1,
    kBiLinear = 2,
    kBox = 3,
    kFitInside = 4
};

class VideoProcessingModule : public Module {
public:
    // Luma histogram of every (1 << subSampl)-th pixel in both directions.
    struct FrameStats {
        uint32_t hist[256];
        uint32_t mean;
        uint32_t sum;
        uint32_t numPixels;   // sampled pixels; 0 = invalid
        uint8_t subSamplWidth;
        uint8_t subSamplHeight;
    };

    enum BrightnessWarning { kNoWarning = 0, kDarkWarning = 1, kBrightWarning = 2 };

    static VideoProcessingModule* Create(int32_t id, const char* label = nullptr, const char* file = nullptr,
                                         int line = 0);
    // Null is ignored.
    static void Destroy(VideoProcessingModule* module, const char* label = nullptr, const char* file = nullptr,
                        int line = 0);

    // 0, or -3 for a null picture or a zero size.
    static int32_t GetFrameStats(FrameStats& stats, const VideoFrame& frame);
    static int32_t GetFrameStats(FrameStats& stats, const uint8_t* frame, uint32_t width, uint32_t height);
    static void ClearFrameStats(FrameStats& stats);
    static bool ValidFrameStats(const FrameStats& stats);
    // Chroma planes through colorTable; 0, or -1 for a null picture or zero size.
    static int32_t ColorEnhancement(VideoFrame& frame);
    // The size an area of width x height (in) takes in the source's shape
    // (or the aspect when > 0), each side rounded up to its alignment and
    // kept within the source.
    static void ResizeByAspect(int& width, int& height, int srcWidth, int srcHeight, float aspect,
                               int widthAlignment, int heightAlignment);

    virtual void Reset() = 0;
    // 0, or -1 on bad arguments (the picture is then unchanged).
    virtual int32_t Deflickering(uint8_t* frame, uint32_t width, uint32_t height, uint32_t timestamp,
                                 FrameStats& stats) = 0;
    virtual int32_t Deflickering(VideoFrame& frame, FrameStats& stats) = 0;
    // Number of pixels replaced, or -1.
    virtual int32_t Denoising(uint8_t* frame, uint32_t width, uint32_t height) = 0;
    virtual int32_t Denoising(VideoFrame& frame) = 0;
    // A BrightnessWarning, or -3.
    virtual int32_t BrightnessDetection(const uint8_t* frame, uint32_t width, uint32_t height,
                                        const FrameStats& stats) = 0;
    virtual int32_t BrightnessDetection(const VideoFrame& frame, const FrameStats& stats) = 0;

    virtual void EnableTemporalDecimation(bool enable) = 0;
    // 0, -3 for a zero argument, or the resampler's negative answer.
    virtual int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frameRate,
                                        uint32_t widthAlignment = 1, uint32_t heightAlignment = 1) = 0;
    virtual void EnableAdaptiveAspect(bool enable, float aspect) = 0;
    virtual int32_t SetMaxFrameRate(uint32_t maxFrameRate) = 0;
    virtual uint32_t DecimatedFrameRate() = 0;
    virtual uint32_t DecimatedWidth() const = 0;
    virtual uint32_t DecimatedHeight() const = 0;
    virtual void SetInputFrameResampleMode(VideoFrameResampling mode) = 0;
    // 1 when the picture is dropped (out untouched); 0 with out null (use the
    // picture as it is) or the module's own picture; 2 when that picture was
    // cropped; negative on errors (-3 bad picture, -1 no buffer, -4 scaling).
    virtual int32_t PreprocessFrame(const VideoFrame* frame, VideoFrame** processedFrame) = 0;
    virtual VideoContentMetrics* ContentMetrics() const = 0;
    virtual void EnableContentAnalysis(bool enable) = 0;
};

namespace VideoProcessing {
// Colour enhancement of a bare I420 buffer; 0 or -1.
int32_t ColorEnhancement(uint8_t* frame, uint32_t width, uint32_t height);
} // namespace VideoProcessing

// Spatial 3 x 3 smoothing of the luma (or, with luma false, the chroma bytes
// walked with the luma row length) in place. Mode 0: mean of the 8
// neighbours without their extremes; mode 1: weighted with the centre.
void Denosing(const VideoFrame& frame, bool luma, int centreWeight, int mode);

// New value of chroma component c when the other component is o:
// colorTable[c * 256 + o].
extern const uint8_t* const colorTable;

} // namespace ruvedor
