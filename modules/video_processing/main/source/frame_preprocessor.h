// The processing chain in front of the encoder: decimation, resampling and
// content analysis. Not thread-safe; the module serialises it.
#pragma once

#include <memory>

#include "modules/video_processing/main/source/content_analysis.h"
#include "modules/video_processing/main/source/spatial_resampler.h"
#include "modules/video_processing/main/source/video_decimator.h"

namespace ruvedor {

// Owns the stages of the chain and the picture they write into. Most settings go straight through
// to the stage that keeps them.
class VPMFramePreprocessor {
public:
    VPMFramePreprocessor();
    int32_t ChangeUniqueId(int32_t id)
    {
        id_ = id;
        return 0;
    }
    // Also switches decimation, adaptive aspect and content analysis off, so a caller that wants
    // them must enable them again.
    void Reset();
    void EnableTemporalDecimation(bool enable) { vd_.EnableTemporalDecimation(enable); }
    void SetInputFrameResampleMode(VideoFrameResampling mode) { spatialResampler_.SetInputFrameResampleMode(mode); }
    void EnableAdaptiveAspect(bool enable, float aspect) { spatialResampler_.EnableAdaptiveAspect(enable, aspect); }
    int32_t SetMaxFrameRate(uint32_t maxFrameRate);
    int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t widthAlignment,
                                uint32_t heightAlignment);
    uint32_t DecimatedFrameRate() { return vd_.DecimatedFrameRate(); }
    // With adaptive aspect or fit-inside this can differ from the size asked for, since resampling
    // a picture reshapes the target.
    uint32_t DecimatedWidth() { return static_cast<uint32_t>(spatialResampler_.TargetWidth()); }
    uint32_t DecimatedHeight() { return static_cast<uint32_t>(spatialResampler_.TargetHeight()); }
    // Returns -3 for a null or empty picture, 1 for a dropped one, otherwise the resampler's
    // result. When *processedFrame comes back null without an error or a drop, the input is to be
    // used as it is.
    int32_t PreprocessFrame(const VideoFrame* frame, VideoFrame** processedFrame);
    // Null before the first analysis and after Reset; otherwise what ca_ returned for the last
    // analysed picture, even if analysis has been switched off since.
    VideoContentMetrics* ContentMetrics() const { return contentMetrics_; }
    void EnableContentAnalysis(bool enable) { enableContentAnalysis_ = enable; }

private:
    int32_t id_ = 0;
    VideoContentMetrics* contentMetrics_ = nullptr;
    uint32_t maxFrameRate_ = 0;
    // Reused for each resampled picture, so a pointer to it from PreprocessFrame shows new content
    // after the next one.
    VideoFrame resampledFrame_;
    VPMSimpleSpatialResampler spatialResampler_;
    VPMContentAnalysis ca_;
    VPMVideoDecimator vd_;
    bool enableContentAnalysis_ = false;
};

} // namespace ruvedor
