// Spatial detail (second differences) and motion (mean absolute change
// against the previous picture, over the spread of the luma) of a picture's
// inner region, for the coding module's media optimisation.
// Not thread-safe; the module serialises it.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VPMContentAnalysis {
public:
    VPMContentAnalysis() = default;
    // 0, or -3 when a side is 32 or less (nothing is then analysed).
    int32_t Initialize(uint16_t width, uint16_t height);
    // The metrics of the picture (valid until the next call), or null.
    VideoContentMetrics* ComputeContentMetrics(const VideoFrame* frame);
    void Release();

private:
    void ComputeSpatialMetrics();
    void ComputeMotionMetrics();

    const uint8_t* origFrame_ = nullptr;
    std::unique_ptr<uint8_t[]> prevFrame_;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    int skipNum_ = 1;
    int border_ = 8;
    float motionMagnitude_ = 0;
    float spatialPredErr_ = 0;
    float spatialPredErrH_ = 0;
    float spatialPredErrV_ = 0;
    bool firstFrame_ = true;
    bool initialized_ = false;
    std::unique_ptr<VideoContentMetrics> metrics_;
};

} // namespace ruvedor
