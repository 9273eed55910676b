/*
 * Crops, scales or copies I420 pictures to a target size. The size asked for is kept apart from
 * the working target, which ResampleFrame may reshape for the source at hand and which TargetWidth
 * and TargetHeight report. ApplyResample is the cheap question to ask first; ResampleFrame then
 * settles the target, crops if the shapes differ, and lets the scaler do the rest. A crop that
 * still needs scaling passes through workFrame_, which is reused between pictures.
 */
#include "modules/video_processing/main/source/spatial_resampler.h"

#include <cstring>

#include "modules/video_conversion/interface/video_conversion.h"

namespace ruvedor {

namespace {
uint32_t I420Size(int w, int h)
{
    return static_cast<uint32_t>(CalcBufferSize(kI420, w, h));
}
} // namespace

VPMSimpleSpatialResampler::VPMSimpleSpatialResampler() { workFrame_.label = "/ruvedor/video/processing"; }

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(int32_t width, int32_t height, int32_t widthAlignment,
                                                      int32_t heightAlignment)
{
    if (resamplingMode_ == kNoRescaling)
        return 0;
    if (width < 1 || height < 1)
        return -3;
    if (width == configuredWidth_ && height == configuredHeight_ && widthAlignment == widthAlignment_ &&
        heightAlignment == heightAlignment_)
        return 0;
    // The request is stored twice: the configured pair stays as asked, while ResampleFrame may
    // change the target pair.
    configuredWidth_ = targetWidth_ = width;
    configuredHeight_ = targetHeight_ = height;
    targetArea_ = width * height;
    widthAlignment_ = widthAlignment;
    heightAlignment_ = heightAlignment;
    // Zero matches no real source size, so with adaptive aspect the next picture works the target
    // out again.
    lastSourceWidth_ = lastSourceHeight_ = 0;
    return 0;
}

void VPMSimpleSpatialResampler::EnableAdaptiveAspect(bool enable, float aspect)
{
    if (enable == adaptiveAspect_)
        return;
    adaptiveAspect_ = enable;
    aspect_ = aspect;
    if (enable) {
        lastSourceWidth_ = lastSourceHeight_ = 0;
    } else {
        // Undoes the reshaping left by the last picture, so that plain scaling aims at the size
        // asked for.
        targetWidth_ = configuredWidth_;
        targetHeight_ = configuredHeight_;
    }
}

void VPMSimpleSpatialResampler::Reset()
{
    resamplingMode_ = kFastRescaling;
    targetWidth_ = targetHeight_ = 0;
    aspect_ = 0;
    lastSourceWidth_ = lastSourceHeight_ = 0;
    adaptiveAspect_ = false;
}

bool VPMSimpleSpatialResampler::ApplyResample(int32_t width, int32_t height)
{
    if (resamplingMode_ == kNoRescaling)
        return false;
    // With adaptive aspect the target depends on the source and is settled only in ResampleFrame,
    // so the answer is yes even when the sizes already match.
    return adaptiveAspect_ || width != targetWidth_ || height != targetHeight_;
}

// Copies the pixels and the fields listed here into the buffer out owns, so out does not depend on
// in afterwards. The label of out is kept.
void VPMSimpleSpatialResampler::CopyFrame(const VideoFrame& in, VideoFrame& out)
{
    out.VerifyAndAllocate(in.length);
    if (in.length)
        memcpy(out.buffer, in.buffer, in.length);
    out.length = in.length;
    out.renderTimeMs = in.renderTimeMs;
    out.frameFlags = in.frameFlags;
    out.timeStamp = in.timeStamp;
    out.width = in.width;
    out.height = in.height;
    out.sourceWidth = in.sourceWidth;
    out.sourceHeight = in.sourceHeight;
    out.rotation = in.rotation;
    out.paddingWidth = in.paddingWidth;
    out.paddingHeight = in.paddingHeight;
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const VideoFrame& inFrame, VideoFrame& outFrame)
{
    if (resamplingMode_ == kNoRescaling) {
        CopyFrame(inFrame, outFrame);
        return 0;
    }
    const int inW = static_cast<int>(inFrame.width), inH = static_cast<int>(inFrame.height);
    if (adaptiveAspect_ && (inW != lastSourceWidth_ || inH != lastSourceHeight_)) {
        // Starts again from the configured size at each change of source. Reshaping the previous
        // result instead would let rounding and the area limit shrink the target step by step.
        targetWidth_ = configuredWidth_;
        targetHeight_ = configuredHeight_;
        lastSourceWidth_ = inW;
        lastSourceHeight_ = inH;
        VideoProcessingModule::ResizeByAspect(targetWidth_, targetHeight_, inW, inH, aspect_, widthAlignment_,
                                              heightAlignment_);
    }
    // Whether the source already fits is known only now that the target has been reshaped; a match
    // needs just a copy.
    if (adaptiveAspect_ && inW == targetWidth_ && inH == targetHeight_) {
        CopyFrame(inFrame, outFrame);
        return 0;
    }
    // Both sides are 0 until a size is set, and the code below divides by them.
    if (targetWidth_ < 1 || targetHeight_ < 1)
        return -1;

    const VideoFrame* source = &inFrame;
    if (resamplingMode_ == kFitInside) {
        // Compares the two shapes by cross-multiplying in 64 bits, which avoids overflow and
        // fractions. Configured 640x480 with a 1280x720 source: 640 * 720 = 460800 is below 480 *
        // 1280 = 614400, so the width is the limit and the target becomes 640x360. Both sides are
        // rounded down to multiples of 8.
        if (static_cast<int64_t>(configuredWidth_) * inH < static_cast<int64_t>(configuredHeight_) * inW) {
            targetWidth_ = configuredWidth_ & ~7;
            targetHeight_ = static_cast<int32_t>(int64_t{targetWidth_} * inH / inW) & ~7;
        } else {
            targetHeight_ = configuredHeight_ & ~7;
            targetWidth_ = static_cast<int32_t>(int64_t{targetHeight_} * inW / inH) & ~7;
        }
    } else if (inW * 64 / inH != targetWidth_ * 64 / targetHeight_) {
        // Reached when the shapes differ in whole 64ths: a 1280x720 source gives 113, a 640x480
        // target 85. Shapes with the same value skip the crop and are only scaled.
        int cropW = inW, cropH = inH;
        // Cuts the side that is too long for the target's shape. For 1280x720 to 640x480 the width
        // is cut to 720 * 640 / 480 = 960 and the height stays 720.
        if (static_cast<int64_t>(inH) * targetWidth_ < static_cast<int64_t>(targetHeight_) * inW)
            cropW = static_cast<int>(int64_t{inH} * targetWidth_ / targetHeight_);
        else
            cropH = static_cast<int>(int64_t{targetHeight_} * inW / targetWidth_);
        // Rounding down keeps the crop within the source; it can reach 0 for very small pictures,
        // hence the check that follows.
        cropW &= ~15;
        cropH &= ~7;
        if (cropW < 1 || cropH < 1)
            return -1;
        // A crop that already has the target size goes straight to outFrame and skips the scaler.
        const bool direct = cropW == targetWidth_ && cropH == targetHeight_;
        VideoFrame& dst = direct ? outFrame : workFrame_;
        int x = 0, y = 0;
        int padW = inFrame.paddingWidth, padH = inFrame.paddingHeight;
        if (padW == 0 && padH == 0) {
            // Centres the crop: (1280 - 960) / 2 = 160. The offsets are kept even because I420
            // chroma has half the resolution, and an odd start would shift colour against luma.
            x = ((inW - cropW) / 2) & ~7;
            y = ((inH - cropH) / 2) & ~3;
        } else {
            // With padding the crop starts at the top left instead, so what is cut at the right
            // and bottom comes off the padding first: 20 columns of padding with 16 cut leave 4.
            padW = padW > inW - cropW ? padW - (inW - cropW) : 0;
            padH = padH > inH - cropH ? padH - (inH - cropH) : 0;
        }
        const uint32_t need = I420Size(cropW, cropH);
        dst.VerifyAndAllocate(need);
        if (!dst.buffer)
            return -1;
        int outW = 0, outH = 0;
        if (Qx_ConvertToI420(kI420, inFrame.buffer, x, y, inW, inH, static_cast<int>(inFrame.length), cropW, cropH,
                             0, dst.buffer, outW, outH) != 0)
            return -1;
        dst.length = need;
        dst.width = static_cast<uint32_t>(cropW);
        dst.height = static_cast<uint32_t>(cropH);
        dst.timeStamp = inFrame.timeStamp;
        dst.renderTimeMs = inFrame.renderTimeMs;
        dst.frameFlags = inFrame.frameFlags;
        dst.rotation = inFrame.rotation;
        dst.sourceWidth = inFrame.sourceWidth;
        dst.sourceHeight = inFrame.sourceHeight;
        dst.paddingWidth = static_cast<uint8_t>(padW);
        dst.paddingHeight = static_cast<uint8_t>(padH);
        if (direct)
            return 2;
        source = &workFrame_;
    }

    const int srcW = static_cast<int>(source->width), srcH = static_cast<int>(source->height);
    const int32_t set =
        scaler_.Set(srcW, srcH, targetWidth_, targetHeight_, kI420, kI420, kScaleBilinear);
    if (set < 0)
        return set;
    outFrame.timeStamp = source->timeStamp;
    outFrame.renderTimeMs = source->renderTimeMs;
    outFrame.width = static_cast<uint32_t>(targetWidth_);
    outFrame.height = static_cast<uint32_t>(targetHeight_);
    if (scaler_.Scale(source->buffer, outFrame.buffer, outFrame.size) != 0)
        return -4;
    outFrame.length = I420Size(targetWidth_, targetHeight_);
    // Padding shrinks or grows with the picture: 8 columns at a source width of 960 become 640 * 8
    // / 960 = 5 at a target width of 640.
    outFrame.paddingWidth = static_cast<uint8_t>(targetWidth_ * source->paddingWidth / srcW);
    outFrame.paddingHeight = static_cast<uint8_t>(targetHeight_ * source->paddingHeight / srcH);
    return source == &workFrame_ ? 2 : 0;
}

} // namespace ruvedor
