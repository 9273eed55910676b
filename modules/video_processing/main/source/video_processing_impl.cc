/*
 * Holds the module's factory, stateless picture helpers and the class that serialises the filters
 * and the preprocessor. The helpers take no lock and work only on what they are given. In the
 * class, the overloads taking a VideoFrame unpack it and call the raw-buffer overloads, which take
 * the lock, so it is taken once per call. Settings and pictures pass through the same mutex, so a
 * setting takes effect between pictures and not in the middle of one.
 */
#include "modules/video_processing/main/source/video_processing_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// Only the id is used. The caller owns the result and gives it back through Destroy.
VideoProcessingModule* VideoProcessingModule::Create(int32_t id, const char*, const char*, int)
{
    return new VideoProcessingModuleImpl(id);
}

void VideoProcessingModule::Destroy(VideoProcessingModule* module, const char*, const char*, int)
{
    // Deleting null does nothing, so a null module is accepted.
    delete module;
}

int32_t VideoProcessingModule::GetFrameStats(FrameStats& stats, const VideoFrame& frame)
{
    return GetFrameStats(stats, frame.buffer, frame.width, frame.height);
}

// Samples the first width * height bytes as rows without gaps, so the luma plane must come first
// and be packed. Larger pictures are sampled more thinly to keep the cost down.
int32_t VideoProcessingModule::GetFrameStats(FrameStats& stats, const uint8_t* frame, uint32_t width,
                                             uint32_t height)
{
    if (!frame) {
        Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Null frame pointer");
        return -3;
    }
    if (width == 0 || height == 0) {
        Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
        return -3;
    }
    // Cleared only after the checks, so a call that returns -3 leaves stats as it was.
    ClearFrameStats(stats);
    const uint64_t area = uint64_t{width} * height;
    uint8_t e = 3;
    if (area < 25344)
        e = 0;
    else if (area < 101376)
        e = 1;
    else if (area < 307200)
        e = 2;
    stats.subSamplWidth = stats.subSamplHeight = e;
    // The same step is used in both directions: 640x480 has an area of 307200, which gives e = 3
    // and a step of 8, so 80 * 60 = 4800 pixels are read.
    const uint32_t step = 1u << e;
    for (uint32_t y = 0; y < height; y += step) {
        const uint8_t* row = frame + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; x += step) {
            ++stats.hist[row[x]];
            stats.sum += row[x];
        }
    }
    // Thinning both directions by 2^e divides the area by 2^(2e): 307200 >> 6 = 4800.
    stats.numPixels = static_cast<uint32_t>(area >> (2 * e));
    stats.mean = stats.numPixels ? stats.sum / stats.numPixels : 0;
    return 0;
}

// Zeroes the raw bytes, so FrameStats must remain a plain struct without members that need
// construction.
void VideoProcessingModule::ClearFrameStats(FrameStats& stats) { memset(&stats, 0, sizeof stats); }

// Cleared statistics have numPixels 0 and therefore count as invalid until GetFrameStats has
// filled them.
bool VideoProcessingModule::ValidFrameStats(const FrameStats& stats) { return stats.numPixels != 0; }

int32_t VideoProcessingModule::ColorEnhancement(VideoFrame& frame)
{
    return VideoProcessing::ColorEnhancement(frame.buffer, frame.width, frame.height);
}

// On entry width and height give the area to spend, on return the shaped size; they stay unchanged
// if a source side or an alignment is below 1. Example: 640x480 for a 1280x720 source with aspect
// 0 has area 307200 and ratio 1.778, which gives about 739x416, and an alignment of 16 makes it
// 752x416.
void VideoProcessingModule::ResizeByAspect(int& width, int& height, int srcWidth, int srcHeight, float aspect,
                                           int widthAlignment, int heightAlignment)
{
    const int wantW = width, wantH = height;
    const float given = aspect;
    if (srcWidth < 1 || srcHeight < 1 || widthAlignment < 1 || heightAlignment < 1)
        return;
    const double a = aspect > 0 ? aspect : static_cast<double>(srcWidth) / srcHeight;
    // The smaller area counts, so a small source is not enlarged: 320x240 asked to fill 640x480
    // stays 320x240.
    const double area =
        std::min(static_cast<double>(srcWidth) * srcHeight, static_cast<double>(width) * height);
    // A source narrower than the wanted shape is limited by its width, a wider one by its height.
    // The limiting side is settled first and the other derived from it.
    if (srcWidth <= a * srcHeight) {
        const double s = std::min(static_cast<double>(srcWidth), std::sqrt(area * a));
        // Rounds to the nearest whole number, then up to the alignment, but never past the source.
        // At that limit it rounds down instead: 98 wanted from a source side of 100 with alignment
        // 16 gives 100 / 16 * 16 = 96.
        height = std::min(static_cast<int>(std::floor(s / a + 0.5)) + heightAlignment - 1, srcHeight) /
                 heightAlignment * heightAlignment;
        width = std::min(static_cast<int>(std::floor(s + 0.5)) + widthAlignment - 1, srcWidth) / widthAlignment *
                widthAlignment;
    } else {
        const double t = std::min(static_cast<double>(srcHeight), std::sqrt(area / a));
        width = std::min(static_cast<int>(std::floor(a * t + 0.5)) + widthAlignment - 1, srcWidth) /
                widthAlignment * widthAlignment;
        height = std::min(static_cast<int>(std::floor(t + 0.5)) + heightAlignment - 1, srcHeight) /
                 heightAlignment * heightAlignment;
    }
    Trace::Add(kTraceStateInfo, kTraceVideoProcessing, -1, "ResizeByAspect:%dx%d-[%dx%d,%f,%d,%d]->%dx%d",
               srcWidth, srcHeight, wantW, wantH, static_cast<double>(given), widthAlignment, heightAlignment,
               width, height);
}

// Smooths one part of the picture in place with a 3x3 window. Since it writes as it goes, the
// neighbours above and to the left are already filtered values. The outermost rows and columns are
// left alone, as they lack neighbours.
void Denosing(const VideoFrame& frame, bool luma, int centreWeight, int mode)
{
    if (!frame.buffer || frame.width < 3 || (mode != 0 && mode != 1))
        return;
    const uint32_t w = frame.width;
    const size_t lumaSize = size_t{w} * frame.height;
    uint8_t* plane = frame.buffer;
    size_t rows = frame.height;
    if (!luma) {
        if (frame.length <= lumaSize)
            return;
        plane += lumaSize;
        rows = (frame.length - lumaSize) / w;
    } else if (frame.length && frame.length < lumaSize) {
        // A buffer that holds less than the full luma plane limits the rows, so nothing past its
        // data is touched. A length of 0 is taken as not set, and the height is used.
        rows = frame.length / w;
    }
    // This weight would make the divisor in mode 1 zero.
    if (mode == 1 && centreWeight + 8 == 0)
        return;
    // Written as y + 1 < rows because rows is unsigned and can be 0, where rows - 1 would wrap to
    // a huge count.
    for (size_t y = 1; y + 1 < rows; ++y) {
        uint8_t* row = plane + y * w;
        // A signed copy of the width, because the offsets to the row above are negative.
        const ptrdiff_t s = w;
        for (ptrdiff_t x = 1; x + 1 < s; ++x) {
            const uint8_t n[8] = {row[x - s - 1], row[x - s], row[x - s + 1], row[x - 1],
                                  row[x + 1],     row[x + s - 1], row[x + s], row[x + s + 1]};
            int sum = 0, lo = 255, hi = 0;
            for (uint8_t v : n) {
                sum += v;
                lo = std::min<int>(lo, v);
                hi = std::max<int>(hi, v);
            }
            // Mode 0 averages the neighbours without the highest and lowest: seven of 10 and one
            // of 250 give (320 - 250 - 10) / 6 = 10, so the outlier vanishes. Mode 1 is a weighted
            // mean: centre 100 with weight 8 among neighbours of 50 gives 1200 / 16 = 75. A
            // negative weight can leave the byte range, hence the clamp.
            const int value = mode == 0 ? (sum - hi - lo) / 6 : (sum + centreWeight * row[x]) / (centreWeight + 8);
            row[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

VideoProcessingModuleImpl::VideoProcessingModuleImpl(int32_t id)
    : id_(id),
      mutex_(*CriticalSectionWrapper::CreateCriticalSection(
          "/ruvedor/video/processing", "modules/video_processing/main/source/video_processing_impl", 133)),
      deflickering_(id),
      denoising_(id),
      brightnessDetection_(id)
{
    // The preprocessor is default-constructed, so unlike the filters it gets its id here.
    framePreProcessor_.ChangeUniqueId(id);
    Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Created");
}

VideoProcessingModuleImpl::~VideoProcessingModuleImpl()
{
    Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Destroyed");
    // The constructor obtained this object as a pointer and kept it as a reference; it is given
    // back here. No other call may be running on the module by then.
    delete &mutex_;
}

int32_t VideoProcessingModuleImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(mutex_);
    id_ = id;
    // Each part keeps its own id, so a part added to the class has to be told here as well.
    brightnessDetection_.ChangeUniqueId(id);
    deflickering_.ChangeUniqueId(id);
    denoising_.ChangeUniqueId(id);
    framePreProcessor_.ChangeUniqueId(id);
    return 0;
}

void VideoProcessingModuleImpl::Reset()
{
    // One lock spans all four resets, so no picture can meet a half-reset set of stages.
    CriticalSectionScoped lock(mutex_);
    deflickering_.Reset();
    denoising_.Reset();
    brightnessDetection_.Reset();
    framePreProcessor_.Reset();
}

int32_t VideoProcessingModuleImpl::Deflickering(uint8_t* frame, uint32_t width, uint32_t height, uint32_t timestamp,
                                                FrameStats& stats)
{
    CriticalSectionScoped lock(mutex_);
    return deflickering_.ProcessFrame(frame, width, height, timestamp, stats);
}

int32_t VideoProcessingModuleImpl::Deflickering(VideoFrame& frame, FrameStats& stats)
{
    // Turns milliseconds into 90 ticks each: 1000 ms becomes 90000. The cast comes before the
    // multiplication, so the result wraps in unsigned 32-bit arithmetic.
    return Deflickering(frame.buffer, frame.width, frame.height, static_cast<uint32_t>(frame.renderTimeMs) * 90,
                        stats);
}

int32_t VideoProcessingModuleImpl::Denoising(uint8_t* frame, uint32_t width, uint32_t height)
{
    CriticalSectionScoped lock(mutex_);
    return denoising_.ProcessFrame(frame, width, height);
}

int32_t VideoProcessingModuleImpl::Denoising(VideoFrame& frame)
{
    return Denoising(frame.buffer, frame.width, frame.height);
}

int32_t VideoProcessingModuleImpl::BrightnessDetection(const uint8_t* frame, uint32_t width, uint32_t height,
                                                       const FrameStats& stats)
{
    CriticalSectionScoped lock(mutex_);
    return brightnessDetection_.ProcessFrame(frame, width, height, stats);
}

int32_t VideoProcessingModuleImpl::BrightnessDetection(const VideoFrame& frame, const FrameStats& stats)
{
    return BrightnessDetection(frame.buffer, frame.width, frame.height, stats);
}

void VideoProcessingModuleImpl::EnableTemporalDecimation(bool enable)
{
    CriticalSectionScoped lock(mutex_);
    framePreProcessor_.EnableTemporalDecimation(enable);
}

// The rate is capped at the maximum in force, which starts at 30. To raise both, call
// SetMaxFrameRate first; otherwise 60 is stored as 30.
int32_t VideoProcessingModuleImpl::SetTargetResolution(uint32_t width, uint32_t height, uint32_t frameRate,
                                                       uint32_t widthAlignment, uint32_t heightAlignment)
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.SetTargetResolution(width, height, frameRate, widthAlignment, heightAlignment);
}

// An aspect above 0 fixes the shape of the target; 0 or less takes the shape of each source.
void VideoProcessingModuleImpl::EnableAdaptiveAspect(bool enable, float aspect)
{
    CriticalSectionScoped lock(mutex_);
    framePreProcessor_.EnableAdaptiveAspect(enable, aspect);
}

int32_t VideoProcessingModuleImpl::SetMaxFrameRate(uint32_t maxFrameRate)
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.SetMaxFrameRate(maxFrameRate);
}

// More than a getter: the decimator recomputes its measured rate here, so the lock protects a
// write.
uint32_t VideoProcessingModuleImpl::DecimatedFrameRate()
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.DecimatedFrameRate();
}

uint32_t VideoProcessingModuleImpl::DecimatedWidth() const
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.DecimatedWidth();
}

uint32_t VideoProcessingModuleImpl::DecimatedHeight() const
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.DecimatedHeight();
}

// Choose the mode before the size: under kNoRescaling a call to SetTargetResolution succeeds
// without storing the width and height.
void VideoProcessingModuleImpl::SetInputFrameResampleMode(VideoFrameResampling mode)
{
    CriticalSectionScoped lock(mutex_);
    framePreProcessor_.SetInputFrameResampleMode(mode);
}

int32_t VideoProcessingModuleImpl::PreprocessFrame(const VideoFrame* frame, VideoFrame** processedFrame)
{
    CriticalSectionScoped lock(mutex_);
    // Checked here because the preprocessor writes through this pointer without testing it.
    if (!processedFrame)
        return -3;
    // The picture handed back belongs to the preprocessor and is used after the lock is gone, so
    // the caller must finish with it before the next PreprocessFrame call or the module's
    // destruction.
    return framePreProcessor_.PreprocessFrame(frame, processedFrame);
}

// The lock covers only fetching the pointer, not reading the metrics behind it, so callers have to
// keep that reading apart from PreprocessFrame and Reset.
VideoContentMetrics* VideoProcessingModuleImpl::ContentMetrics() const
{
    CriticalSectionScoped lock(mutex_);
    return framePreProcessor_.ContentMetrics();
}

void VideoProcessingModuleImpl::EnableContentAnalysis(bool enable)
{
    CriticalSectionScoped lock(mutex_);
    framePreProcessor_.EnableContentAnalysis(enable);
}

} // namespace ruvedor
