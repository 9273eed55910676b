// Brings pictures to the target size: crop to the target's aspect and scale,
// fit inside the target (mode 4), or copy (mode 0); with adaptive aspect the
// target keeps its area but takes the source's (or a given) shape.
// Not thread-safe; the module serialises it.
#pragma once

#include "modules/video_conversion/interface/scaler.h"
#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VPMSimpleSpatialResampler {
public:
    VPMSimpleSpatialResampler();
    virtual ~VPMSimpleSpatialResampler() = default;
    // 0 (unchanged in mode 0 or for the same values), -3 for a side below 1.
    virtual int32_t SetTargetFrameSize(int32_t width, int32_t height, int32_t widthAlignment,
                                       int32_t heightAlignment);
    virtual void EnableAdaptiveAspect(bool enable, float aspect);
    virtual void SetInputFrameResampleMode(VideoFrameResampling mode) { resamplingMode_ = mode; }
    virtual void Reset();
    // 0 (plain copy or scale), 2 (cropped, maybe scaled), or -1 / -4 / the
    // scaler's negative answer.
    virtual int32_t ResampleFrame(const VideoFrame& inFrame, VideoFrame& outFrame);
    virtual int32_t TargetWidth() { return targetWidth_; }
    virtual int32_t TargetHeight() { return targetHeight_; }
    virtual bool ApplyResample(int32_t width, int32_t height);

private:
    static void CopyFrame(const VideoFrame& in, VideoFrame& out);

    VideoFrame workFrame_;
    VideoFrameResampling resamplingMode_ = kFastRescaling;
    int32_t targetWidth_ = 0;
    int32_t targetHeight_ = 0;
    bool adaptiveAspect_ = false;
    int32_t targetArea_ = 0;
    float aspect_ = 0;
    int32_t widthAlignment_ = 1;
    int32_t heightAlignment_ = 1;
    int32_t lastSourceWidth_ = 0;
    int32_t lastSourceHeight_ = 0;
    int32_t configuredWidth_ = 0;
    int32_t configuredHeight_ = 0;
    Scaler scaler_;
};

} // namespace ruvedor
