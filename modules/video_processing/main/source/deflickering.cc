/*
 * Detects mains flicker in the mean luma and evens it out by remapping luma levels. For each
 * accepted picture ProcessFrame first lets PreDetection record mean and timestamp and estimate the
 * frame rate, then asks DetectFlicker. When the answer is 1 it takes the picture's quantiles, adds
 * them to a history and builds a 256-entry map from the recent ones. Pictures must arrive in time
 * order, since the buffers hold the newest first and the rate comes from timestamp differences.
 */
#include "modules/video_processing/main/source/deflickering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_wrappers/interface/sort.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
// Quantile levels of a picture's luma in 1/2048 (q[0] = 0 and q[13] = 255 fixed).
constexpr uint32_t kProbUW16[VPMDeflickering::kNumQuants - 2] = {102, 205, 410,  614,  819,  1024,
                                                                  1229, 1434, 1638, 1843, 1946, 1987};
// The same levels as kProbUW16 scaled to 255, as if luma were spread evenly: 1024/2048 gives 128.
// They fill the history until flickering pictures replace them.
constexpr uint8_t kInitialQuants[VPMDeflickering::kNumQuants] = {0,   13,  26,  51,  76,  102, 128,
                                                                 153, 179, 204, 229, 242, 247, 255};
constexpr uint32_t kOneSecond16 = 90000u * 16;       // 90 kHz ticks x 16
constexpr int32_t kZeroCrossingDeadzone = 10 * 16;   // mean luma x 16
constexpr int32_t kFrequencyDeviation = 40;          // Hz x 16 around 100 and 120 Hz
constexpr uint32_t kMaxSampledPixels = 1u << 21;
} // namespace

VPMDeflickering::VPMDeflickering(int32_t id) : id_(id) { Reset(); }

void VPMDeflickering::Reset()
{
    meanBufferLength_ = 0;
    frameRate_ = 0;
    memset(meanBuffer_, 0, sizeof meanBuffer_);
    memset(timestampBuffer_, 0, sizeof timestampBuffer_);
    for (auto& row : quantHist_)
        memcpy(row, kInitialQuants, sizeof row);
}

void VPMDeflickering::PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats)
{
    const int32_t mean = static_cast<int32_t>((static_cast<uint64_t>(stats.sum) * 16) / stats.numPixels);
    memmove(meanBuffer_ + 1, meanBuffer_, (kMeanBufferLength - 1) * sizeof meanBuffer_[0]);
    meanBuffer_[0] = mean;
    memmove(timestampBuffer_ + 1, timestampBuffer_, (kMeanBufferLength - 1) * sizeof timestampBuffer_[0]);
    timestampBuffer_[0] = timestamp;

    // One second of means: the buffer length follows the frame rate.
    uint32_t span = 0, limit = 0;
    // A timestamp of 0 marks a slot not filled yet; until the buffer is full the newest interval
    // alone gives the rate. Unsigned subtraction keeps spans right when the 32-bit clock wraps.
    if (timestampBuffer_[kMeanBufferLength - 1] != 0) {
        span = timestamp - timestampBuffer_[kMeanBufferLength - 1];
        limit = kOneSecond16 * (kMeanBufferLength - 1);
    } else if (timestampBuffer_[1] != 0) {
        span = timestamp - timestampBuffer_[1];
        limit = kOneSecond16;
    } else {
        meanBufferLength_ = 1;
        frameRate_ = 0;
        return;
    }
    if (span > limit) {
        meanBufferLength_ = 1;
    } else {
        // limit / span is the frame rate x 16. At 30 frames/s the 31 intervals span 93000 ticks,
        // so q = 480 and 30 means are used. From 512 (32 frames/s) the length is 0 and
        // DetectFlicker stays undecided.
        const uint32_t q = span ? limit / span : 512;
        meanBufferLength_ = q >= 512 ? 0 : q / 16;
    }
    if (meanBufferLength_ > 1 && timestampBuffer_[meanBufferLength_ - 1] != 0) {
        const uint32_t d = timestamp - timestampBuffer_[meanBufferLength_ - 1];
        if (d)
            frameRate_ = static_cast<uint32_t>(static_cast<uint64_t>(meanBufferLength_ - 1) * kOneSecond16 / d);
    } else if (timestampBuffer_[1] != 0) {
        const uint32_t d = timestamp - timestampBuffer_[1];
        if (d)
            frameRate_ = kOneSecond16 / d;
    }
}

int32_t VPMDeflickering::DetectFlicker()
{
    const uint32_t len = meanBufferLength_;
    if (len < 2)
        return 2;
    int64_t sum = 0;
    for (uint32_t i = 0; i < len; ++i)
        sum += meanBuffer_[i];
    const int32_t m = static_cast<int32_t>((sum + len / 2) / len);

    int crossings = 0, state = 0;
    for (uint32_t i = 0; i < len; ++i) {
        int cls = 0;
        if (meanBuffer_[i] >= m + kZeroCrossingDeadzone)
            cls = 1;
        else if (meanBuffer_[i] <= m - kZeroCrossingDeadzone)
            cls = -1;
        // Starts opposite to the first mean outside the dead zone, so that mean counts as a
        // crossing. Means inside the zone leave the state alone, so small noise around the average
        // adds none.
        if (state == 0)
            state = -cls;
        if (cls != 0 && cls == -state) {
            ++crossings;
            state = cls;
        }
    }
    const uint32_t window = timestampBuffer_[0] - timestampBuffer_[len - 1];
    if (window == 0)
        return 2;
    // Two crossings make one period, hence the half second. 20 crossings in 87000 ticks give f =
    // 165, about 10.3 Hz.
    const int64_t f = static_cast<int64_t>(crossings) * (kOneSecond16 / 2) / window;   // Hz x 16
    if (f <= 32 || frameRate_ == 0)
        return 2;
    // Aliases of the sampled frequency: k * rate -/+ f.
    const int64_t fr = frameRate_;
    // At fr = 480 and f = 165, k = 3 gives 1440 + 165 = 1605, within 40 of 1600 (100 Hz): flicker.
    // The loop ends because frameRate_ is not 0 here, so the aliases keep growing past 1959.
    for (int64_t k = 1;; ++k) {
        for (int64_t alias : {k * fr - f, k * fr + f}) {
            if (std::llabs(alias - 1600) < kFrequencyDeviation || std::llabs(alias - 1920) < kFrequencyDeviation)
                return 1;
            if (alias > 1959)
                return 0;
        }
    }
}

int32_t VPMDeflickering::ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height, uint32_t timestamp,
                                      VideoProcessingModule::FrameStats& stats)
{
    if (!frame) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
        return -1;
    }
    if (width == 0 || height < 2) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame size");
        return -1;
    }
    if (!VideoProcessingModule::ValidFrameStats(stats)) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
        return -1;
    }
    PreDetection(timestamp, stats);
    // No flicker and undecided both leave picture, stats and quantile history untouched.
    if (DetectFlicker() != 1)
        return 0;

    // Quantiles of every 8th row.
    const uint32_t rows = (height + 7) / 8;
    const uint64_t t = static_cast<uint64_t>(rows) * width;
    if (t >= kMaxSampledPixels) {
        Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Subsampled number of pixels too large");
        return -1;
    }
    std::vector<uint8_t> sample(t);
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(&sample[r * width], frame + static_cast<size_t>(r) * 8 * width, width);
    Sort(sample.data(), static_cast<uint32_t>(t), TYPE_UWord8);
    uint8_t q[kNumQuants];
    q[0] = 0;
    q[kNumQuants - 1] = 255;
    // Needs the sorted sample. The levels stay below 2048, so the index stays below t: with t =
    // 38400 the median is sample[19200].
    for (int i = 0; i < kNumQuants - 2; ++i)
        q[i + 1] = sample[(t * kProbUW16[i]) >> 11];

    memmove(quantHist_[1], quantHist_[0], (kFrameHistorySize - 1) * sizeof quantHist_[0]);
    memcpy(quantHist_[0], q, sizeof q);
    // Half a second of pictures, at most 15: a rate of 240 (15 frames/s) gives 8. Adding 32 keeps
    // n at 1 or more, so lo and hi are always set from real entries.
    const uint32_t n = std::min<uint32_t>((frameRate_ + 32) >> 5, kFrameHistorySize);
    int32_t target[kNumQuants];
    for (int i = 0; i < kNumQuants; ++i) {
        int32_t lo = 255, hi = 0;
        for (uint32_t r = 0; r < n; ++r) {
            lo = std::min<int32_t>(lo, quantHist_[r][i]);
            hi = std::max<int32_t>(hi, quantHist_[r][i]);
        }
        // Targets are x 128. The lowest quantile aims midway between lo and hi, higher ones lean
        // towards hi, and from index 8 hi alone counts. For i = 4, lo = 90 and hi = 110: 110 * 96
        // + 90 * 32 = 13440, which is level 105.
        target[i] = i < 8 ? hi * (64 + 8 * i) + lo * (64 - 8 * i) : hi * 128;
    }

    uint8_t map[256];
    for (int v = 0; v < 256; ++v)
        map[v] = static_cast<uint8_t>(v);
    for (int i = 1; i < kNumQuants; ++i) {
        if (q[i] < q[i - 1])
            continue;
        const int32_t dq = q[i] - q[i - 1];
        const int32_t slope = dq ? (target[i] - target[i - 1]) / dq : 0;
        // Straight line between neighbouring targets, rounded back from x 128. If levels 100 and
        // 120 aim at 105 and 125, the slope is 128 and 110 becomes 115. Neighbouring segments
        // share an end level, which the later one overwrites.
        for (int v = q[i - 1]; v <= q[i]; ++v)
            map[v] = static_cast<uint8_t>(std::clamp((target[i - 1] + slope * (v - q[i - 1]) + 64) >> 7, 0, 255));
    }
    const size_t area = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < area; ++i)
        frame[i] = map[frame[i]];
    // The stats counted the luma before the map and no longer describe this picture.
    VideoProcessingModule::ClearFrameStats(stats);
    return 0;
}

} // namespace ruvedor
