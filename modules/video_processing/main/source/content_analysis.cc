/*
 * Measures how much detail a picture holds and how far it moved since the previous one.
 * ComputeContentMetrics sets up again when the size changes, runs the spatial pass and, from the
 * second picture on, the motion pass, then keeps a copy of the luma for the next call. Both passes
 * walk the same inner region and row step, and leave their results in members that are copied into
 * the returned metrics.
 */
#include "modules/video_processing/main/source/content_analysis.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ruvedor {

int32_t VPMContentAnalysis::Initialize(uint16_t width, uint16_t height)
{
    width_ = width;
    height_ = height;
    firstFrame_ = true;
    skipNum_ = 1;
    if (height >= 576 && width >= 704)
        skipNum_ = 2;
    // Overrides the step of 2 set above, so 1920 x 1080 reads every 4th row; columns are never
    // skipped.
    if (width >= 1920 && height >= 1080)
        skipNum_ = 4;
    metrics_.reset();
    prevFrame_.reset();
    // Leaves initialized_ false, so ComputeContentMetrics tries again with each picture and
    // returns null while the size stays this small.
    if (width <= 32 || height <= 32) {
        initialized_ = false;
        return -3;
    }
    metrics_ = std::make_unique<VideoContentMetrics>();
    prevFrame_.reset(new uint8_t[size_t{width} * height]());
    initialized_ = true;
    return 0;
}

void VPMContentAnalysis::Release()
{
    metrics_.reset();
    prevFrame_.reset();
    width_ = height_ = 0;
    firstFrame_ = true;
    initialized_ = false;
}

VideoContentMetrics* VPMContentAnalysis::ComputeContentMetrics(const VideoFrame* frame)
{
    if (!frame || !frame->buffer)
        return nullptr;
    if (frame->width != width_ || frame->height != height_ || !initialized_) {
        if (frame->width > 0xFFFF || frame->height > 0xFFFF ||
            Initialize(static_cast<uint16_t>(frame->width), static_cast<uint16_t>(frame->height)) != 0)
            return nullptr;
    }
    if (frame->length < uint32_t{width_} * height_)
        return nullptr;
    origFrame_ = frame->buffer;
    ComputeSpatialMetrics();
    if (!firstFrame_)
        ComputeMotionMetrics();
    // Must follow the motion pass, which still needs the older picture in prevFrame_.
    memcpy(prevFrame_.get(), origFrame_, size_t{width_} * height_);
    firstFrame_ = false;
    metrics_->motionMagnitude = motionMagnitude_;
    metrics_->spatialPredErr = spatialPredErr_;
    metrics_->spatialPredErrH = spatialPredErrH_;
    metrics_->spatialPredErrV = spatialPredErrV_;
    return metrics_.get();
}

void VPMContentAnalysis::ComputeSpatialMetrics()
{
    const int w = width_, h = height_;
    // The width inside the borders is cut to a multiple of 16: for w = 100, 84 becomes 80 and
    // colEnd is 88. The border also keeps the neighbour reads at x - 1, x + 1 and one row up or
    // down inside the plane.
    const int colEnd = border_ + ((w - 2 * border_) & ~15);
    uint64_t hSum = 0, vSum = 0, fSum = 0, pixSum = 0;
    for (int y = border_; y < h - border_; y += skipNum_) {
        const uint8_t* row = origFrame_ + static_cast<size_t>(y) * w;
        for (int x = border_; x < colEnd; ++x) {
            const int c = row[x], l = row[x - 1], r = row[x + 1], u = row[x - w], d = row[x + w];
            hSum += std::abs(2 * c - l - r);
            vSum += std::abs(2 * c - u - d);
            fSum += std::abs(4 * c - u - d - l - r);
            pixSum += c;
        }
    }
    // An all-black region has no detail to speak of.
    if (pixSum == 0) {
        spatialPredErr_ = spatialPredErrH_ = spatialPredErrV_ = 0;
        return;
    }
    // Dividing by the luma sum makes the error relative to brightness: a pixel of 100 between left
    // and right neighbours of 90 adds 20 to hSum, halved to 10, a ratio of 0.1.
    spatialPredErr_ = static_cast<float>(static_cast<double>(fSum >> 2) / pixSum);
    spatialPredErrH_ = static_cast<float>(static_cast<double>(hSum >> 1) / pixSum);
    spatialPredErrV_ = static_cast<float>(static_cast<double>(vSum >> 1) / pixSum);
}

void VPMContentAnalysis::ComputeMotionMetrics()
{
    const int w = width_, h = height_;
    const int colEnd = border_ + ((w - 2 * border_) & ~15);
    uint64_t n = 0, sum = 0, sumSq = 0, diff = 0;
    for (int y = border_; y < h - border_; y += skipNum_) {
        const size_t base = static_cast<size_t>(y) * w;
        for (int x = border_; x < colEnd; ++x) {
            const int c = origFrame_[base + x], p = prevFrame_[base + x];
            ++n;
            sum += c;
            sumSq += uint64_t(c) * c;
            diff += std::abs(c - p);
        }
    }
    motionMagnitude_ = 0;
    if (n == 0 || diff == 0)
        return;
    const double mean = static_cast<double>(sum) / n;
    const double variance = static_cast<double>(sumSq) / n - mean * mean;
    // Mean change in units of the luma's standard deviation: a mean change of 6 with a deviation
    // of 30 gives 0.2. A flat picture has no variance to divide by and keeps 0.
    if (variance > 0)
        motionMagnitude_ = static_cast<float>((static_cast<double>(diff) / n) / std::sqrt(variance));
}

} // namespace ruvedor
