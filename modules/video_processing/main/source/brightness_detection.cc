/*
 * Judges a picture's luma from its histogram and pixel spread, and warns once more than two
 * pictures in a row agree. Many bright pixels or a moderate mean settle the result before any
 * pixel is read. The counters carry over between calls, so pictures must come in order; a call
 * rejected with -3 leaves them as they were.
 */
#include "modules/video_processing/main/source/brightness_detection.h"

#include <cmath>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

int32_t VPMBrightnessDetection::ProcessFrame(const uint8_t* frame, uint32_t width, uint32_t height,
                                             const VideoProcessingModule::FrameStats& stats)
{
    if (!frame) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
        return -3;
    }
    if (width == 0 || height == 0) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame size");
        return -3;
    }
    if (!VideoProcessingModule::ValidFrameStats(stats)) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
        return -3;
    }
    const double n = stats.numPixels;
    uint32_t high = 0;
    for (int v = 230; v < 256; ++v)
        high += stats.hist[v];
    const double propHigh = high / n;
    // With 40% of the samples at 230 or above the picture counts as bright whatever its spread,
    // and a dark run ends here.
    if (propHigh >= 0.4) {
        ++brightCount_;
        darkCount_ = 0;
        return brightCount_ > 2 ? VideoProcessingModule::kBrightWarning : VideoProcessingModule::kNoWarning;
    }
    if (stats.mean >= 90 && stats.mean <= 170) {
        brightCount_ = darkCount_ = 0;
        return VideoProcessingModule::kNoWarning;
    }
    uint32_t low = 0;
    for (int v = 0; v < 20; ++v)
        low += stats.hist[v];
    const double propLow = low / n;

    // Spread over the same sampled pixels the histogram counted.
    const uint32_t stepW = 1u << stats.subSamplWidth, stepH = 1u << stats.subSamplHeight;
    double sq = 0;
    for (uint32_t y = 0; y < height; y += stepH)
        for (uint32_t x = 0; x < width; x += stepW) {
            const double d = frame[y * width + x] - static_cast<double>(stats.mean);
            sq += d * d;
        }
    const double stdY = std::sqrt(sq / n);

    uint32_t p5 = 0, median = 0, p95 = 0, cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += stats.hist[v];
        // Each percentile ends as the last level whose cumulative count is still below its share;
        // it stays 0 when level 0 alone reaches that share.
        if (cum < 0.05 * n)
            p5 = v;
        if (cum < 0.5 * n)
            median = v;
        if (cum < 0.95 * n)
            p95 = v;
    }
    // A half-black picture gets a neutral median, 140, which meets neither the dark test (below
    // 60) nor the bright one (above 160).
    if (stats.hist[0] >= 0.5 * n)
        median = 140;
    if (stats.hist[0] >= 0.95 * n)
        p95 = 255;

    if (stdY < 55 && p5 < 50 && (median < 60 || propLow > 0.2 || stats.mean < 80 || p95 < 130))
        ++darkCount_;
    else
        darkCount_ = 0;
    if (stdY < 52 && p95 > 200 && median > 160 &&
        (median > 185 || propHigh > 0.25 || stats.mean > 185 || p5 > 140))
        ++brightCount_;
    else
        brightCount_ = 0;

    // Both counters can pass 2 on the same picture; dark then wins.
    if (darkCount_ > 2)
        return VideoProcessingModule::kDarkWarning;
    if (brightCount_ > 2)
        return VideoProcessingModule::kBrightWarning;
    return VideoProcessingModule::kNoWarning;
}

} // namespace ruvedor
