/*
 * Takes one picture at a time through rate decimation, spatial resampling and optional content
 * analysis, in that order, so a dropped picture costs no scaling or analysis. The setters check
 * their values and pass them to the decimator and the resampler, which hold the working state.
 * Content analysis looks at the resampled picture if there is one, otherwise at the input.
 */
#include "modules/video_processing/main/source/frame_preprocessor.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VPMFramePreprocessor::VPMFramePreprocessor() { resampledFrame_.label = "/ruvedor/video/processing"; }

void VPMFramePreprocessor::Reset()
{
    ca_.Release();
    vd_.Reset();
    contentMetrics_ = nullptr;
    spatialResampler_.Reset();
    enableContentAnalysis_ = false;
}

int32_t VPMFramePreprocessor::SetMaxFrameRate(uint32_t maxFrameRate)
{
    if (maxFrameRate == 0)
        return -3;
    maxFrameRate_ = maxFrameRate;
    return vd_.SetMaxFrameRate(maxFrameRate);
}

int32_t VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frameRate,
                                                  uint32_t widthAlignment, uint32_t heightAlignment)
{
    if (width == 0 || height == 0 || frameRate == 0)
        return -3;
    int32_t r = spatialResampler_.SetTargetFrameSize(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                     static_cast<int32_t>(widthAlignment),
                                                     static_cast<int32_t>(heightAlignment));
    if (r < 0)
        return r;
    // Runs only once the size has been accepted, so a refused size leaves the frame rate as it
    // was.
    r = vd_.SetTargetFrameRate(frameRate);
    return r < 0 ? r : 0;
}

int32_t VPMFramePreprocessor::PreprocessFrame(const VideoFrame* frame, VideoFrame** processedFrame)
{
    if (!frame || frame->width == 0 || frame->height == 0)
        return -3;
    // The measurement must take in this picture before DropFrame decides, and dropped pictures
    // count too, because it is the incoming rate that is measured.
    vd_.UpdateIncomingFrameRate(frame->renderTimeMs);
    if (vd_.DropFrame()) {
        Trace::Add(kTraceStream, kTraceVideo, id_, "Drop frame due to frame rate");
        return 1;
    }
    *processedFrame = nullptr;
    int32_t r = 0;
    if (spatialResampler_.ApplyResample(static_cast<int32_t>(frame->width), static_cast<int32_t>(frame->height))) {
        r = spatialResampler_.ResampleFrame(*frame, resampledFrame_);
        if (r < 0)
            return r;
        *processedFrame = &resampledFrame_;
    }
    // The pointer is still null when no resampling was needed, hence the fallback to the input.
    if (enableContentAnalysis_)
        contentMetrics_ = ca_.ComputeContentMetrics(*processedFrame ? *processedFrame : frame);
    return r;
}

} // namespace ruvedor
