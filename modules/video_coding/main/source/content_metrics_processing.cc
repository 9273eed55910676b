#include "modules/video_coding/main/source/content_metrics_processing.h"

namespace ruvedor {

void VCMContentMetricsProcessing::Reset()
{
    recursiveAvg = VideoContentMetrics();
    shortTerm = VideoContentMetrics();
    sumMotion = 0;
    sumSpatial = 0;
    frameCount = 0;
}

void VCMContentMetricsProcessing::UpdateFrameRate(uint32_t frameRate)
{
    if (frameRate > 0)   // 0 would make the factor infinite
        recursiveAvgFactor = 1000.0f / (frameRate * 10000.0f);
}

void VCMContentMetricsProcessing::UpdateContentData(const VideoContentMetrics* m)
{
    if (!m)
        return;
    const float f = recursiveAvgFactor;
    recursiveAvg.motionMagnitude = recursiveAvg.motionMagnitude * (1 - f) + m->motionMagnitude * f;
    recursiveAvg.spatialPredErr = recursiveAvg.spatialPredErr * (1 - f) + m->spatialPredErr * f;
    recursiveAvg.spatialPredErrH = recursiveAvg.spatialPredErrH * (1 - f) + m->spatialPredErrH * f;
    recursiveAvg.spatialPredErrV = recursiveAvg.spatialPredErrV * (1 - f) + m->spatialPredErrV * f;
    sumMotion += m->motionMagnitude;
    sumSpatial += m->spatialPredErr;
    ++frameCount;
}

VideoContentMetrics* VCMContentMetricsProcessing::ShortTermAvgData()
{
    if (frameCount == 0)
        return nullptr;
    shortTerm.motionMagnitude = sumMotion / frameCount;
    shortTerm.spatialPredErr = sumSpatial / frameCount;
    return &shortTerm;
}

} // namespace ruvedor
