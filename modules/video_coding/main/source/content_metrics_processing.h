// Running averages of the content metrics that media optimisation reads:
// a slow recursive average of all four values and a short-term mean of the
// first two since the last reset. No lock.
#pragma once

#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VCMContentMetricsProcessing {
public:
    void Reset();
    void UpdateFrameRate(uint32_t frameRate);
    void UpdateContentData(const VideoContentMetrics* metrics);
    // Null when nothing came since the last reset.
    VideoContentMetrics* ShortTermAvgData();
    const VideoContentMetrics& RecursiveAvg() const { return recursiveAvg; }

private:
    VideoContentMetrics recursiveAvg;
    float recursiveAvgFactor = 1.0f / 150.0f;
    float sumMotion = 0;
    float sumSpatial = 0;
    uint32_t frameCount = 0;
    VideoContentMetrics shortTerm;
};

} // namespace ruvedor
