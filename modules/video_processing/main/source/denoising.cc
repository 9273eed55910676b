/*
 * Smooths luma over time with a decaying mean and second moment per pixel. ProcessFrame updates
 * both for every pixel, then writes the mean back where variance and deviation are small; the
 * state restarts when the picture's area changes.
 */
#include "modules/video_processing/main/source/denoising.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
// New value weighs 77/256: 19712 = 77 x 256.
constexpr uint32_t kOldWeight = 179;
constexpr uint32_t kNewWeight = 19712;
constexpr int64_t kMaxVariance = 19200;   // x 256
constexpr int64_t kMaxDeviation = 75;
} // namespace

void VPMDenoising::Reset()
{
    meanFrame_.reset();
    moment2Frame_.reset();
    frameSize_ = 0;
}

int32_t VPMDenoising::ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height)
{
    if (!frame) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
        return -1;
    }
    if (width == 0 || height == 0) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame size");
        return -1;
    }
    const uint32_t area = width * height;
    if (area != frameSize_) {
        Reset();
        frameSize_ = area;
    }
    if (!meanFrame_) {
        // Starting from zero, a steady level 100 first has a mean of 30 and is left alone until
        // the mean catches up.
        meanFrame_.reset(new uint32_t[area]());
        moment2Frame_.reset(new uint32_t[area]());
    }
    int32_t replaced = 0;
    for (uint32_t i = 0; i < area; ++i) {
        const uint32_t v = frame[i];
        const uint32_t mean = static_cast<uint32_t>((uint64_t{meanFrame_[i]} * kOldWeight + v * kNewWeight) >> 8);
        const uint32_t moment =
            static_cast<uint32_t>((uint64_t{moment2Frame_[i]} * kOldWeight + uint64_t{v * v} * kNewWeight) >> 8);
        meanFrame_[i] = mean;
        moment2Frame_[i] = moment;
        const int64_t variance = int64_t{moment} - static_cast<int64_t>((uint64_t{mean} * mean) >> 8);
        const int64_t dev = int64_t{v} * 256 - mean;
        // Both limits amount to 75 squared luma levels. A settled mean of 100 and a new value of
        // 110 give a mean of 26370 (103) and a squared deviation of 48, so 103 is written.
        if (variance < kMaxVariance && ((dev * dev) >> 16) < kMaxDeviation) {
            frame[i] = static_cast<uint8_t>(mean >> 8);
            ++replaced;
        }
    }
    return replaced;
}

} // namespace ruvedor
