#include "modules/video_coding/main/source/media_optimization.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

const float EncodeRatioMin = 0.34f;

namespace {

bool IsX264(const char* name)
{
    return name && strcasecmp(name, "X264") == 0;
}

} // namespace

double VCMMediaOptimization::CodecFactorByPixels(VideoCodecType type, const char* name, double p)
{
    if (IsX264(name))
        return 0.8;
    if (type == kVideoCodecAV1)
        return 0.55;
    if (type == kVideoCodecH265) {
        if (p <= 57600)
            return 0.8;
        if (p >= 3686400)
            return 0.5;
        return 0.8 - 0.05 * std::log2(p / 57600);
    }
    return 1.0;
}

double VCMMediaOptimization::CodecFactorByRate(VideoCodecType type, const char* name, double r)
{
    if (IsX264(name))
        return 0.8;
    if (type == kVideoCodecAV1)
        return 0.55;
    if (type == kVideoCodecH265) {
        if (r <= 100)
            return 0.8;
        if (r >= 2700)
            return 0.5;
        return 0.8 - 0.1 * std::log(r / 100) / std::log(3.0);
    }
    return 1.0;
}

void VCMMediaOptimization::SetRequiredBr(float frameRate, uint16_t width, uint16_t height)
{
    const double p = static_cast<double>(width) * height;
    const double fr = std::max(std::min<double>(maxFrameRate_, frameRate), 10.0);
    requiredRateFrameRate_ = static_cast<float>(fr);
    const double f = CodecFactorByPixels(codecType_, codecName_, p);
    const double b =
        (-0.0097 * fr + 1.1195) * std::pow(100000 / (p + 0.1), 0.3) * (p / 100000) * (fr / 10) * f;
    maxRequireBr_ = static_cast<float>(400 * b);
    enoughRequireBr_ = static_cast<float>(160 * b);
    const double q = std::max(0.0784 * p, 12288.0);
    minRequireBr_ = static_cast<float>((q / 100000) * 0.5 * std::pow(100000 / (q + 0.1), 0.3) * 1.071 * 100);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
               "SetRequiredBr framerate:%.f,_maxRequireBr:%.f,_enoughRequireBr:%.f,_minRequireBr:%.f,Rh:%.f", fr,
               maxRequireBr_, enoughRequireBr_, minRequireBr_, p);
}

VCMMediaOptimization::VCMMediaOptimization(int32_t id, TickTimeBase* clock)
    : id_(id),
      clock_(clock),
      frameDropper_(new VCMFrameDropper(clock, id)),
      content_(new VCMContentMetricsProcessing())
{
    for (Sample& s : samples_)
        s = {-1, -1};
    for (auto& layer : sentFrameTimes_)
        std::fill(layer, layer + kFrameTimes, -1);
}

VCMMediaOptimization::~VCMMediaOptimization() = default;

void VCMMediaOptimization::EnableFrameDropper(bool enable)
{
    frameDropperEnabled_ = enable;
    frameDropper_->Enable(enable);
}

bool VCMMediaOptimization::DropFrame()
{
    return frameDropper_->DropFrame();
}

void VCMMediaOptimization::UpdateSentBitRate(int64_t now, int32_t bytesToAdd)
{
    int64_t sum = 0;
    int empty = -1;
    for (int i = kFrameSamples - 1; i >= 0; --i) {
        if (samples_[i].timeMs == -1) {
            empty = i;
            break;
        }
        if (now - samples_[i].timeMs <= 999)
            sum += samples_[i].bytes;
    }
    if (bytesToAdd > 0) {
        if (empty < 0) {
            std::copy_backward(samples_, samples_ + kFrameSamples - 1, samples_ + kFrameSamples);
            empty = 0;
        }
        samples_[empty] = {bytesToAdd, now};
    }
    sentBitRate_ = static_cast<float>(sum * 8);
}

int32_t VCMMediaOptimization::UpdateWithEncodedData(int32_t bytes, FrameType frameType, uint8_t layer)
{
    int64_t now = clock_->MillisecondTimestamp();
    UpdateSentBitRate(now, bytes);
    if (bytes > 0) {
        bool key = frameType == kVideoFrameKey || frameType == kVideoFrameGolden;
        frameDropper_->Fill(static_cast<uint32_t>(bytes), !key);
        if (key)
            ++keyFrames_;
        else
            ++deltaFrames_;
        int64_t* times = sentFrameTimes_[std::min<int>(layer, kMaxLayers - 1)];
        if (times[0] != -1)
            std::copy_backward(times, times + kFrameTimes - 1, times + kFrameTimes);
        times[0] = now;
    }
    return ProbePercentage(now);
}

int32_t VCMMediaOptimization::ProbePercentage(int64_t now)
{
    if (probePeriodStart_ == 0)
        probePeriodStart_ = now - 5000;
    int64_t d = now - probePeriodStart_;
    bool compute = false;
    if (d > 10000) {
        probePeriodStart_ = now;
        compute = true;
    } else if (d < 5000) {
        compute = true;
    }
    int32_t p = 0;
    if (compute && lastTarget_ > 0) {
        int u = static_cast<int>(sentBitRate_ / lastTarget_ / 10);
        if (u < 77 && static_cast<uint32_t>(lastNetworkRate_) < maxBitRate_ && lastNetworkRate_ > 100 &&
            lastNetworkRate_ < maxRequireBr_)
            p = u == 0 ? 300 : std::min(300, (90 - u) * 100 / u);
    }
    probePercentage_ = p;
    return p;
}

void VCMMediaOptimization::UpdateQp(uint8_t qp)
{
    lastQp_ = qp;
    avgQp_ = avgQp_ == 255 ? qp : static_cast<uint8_t>(static_cast<int>(0.3 * qp + 0.7 * avgQp_ + 0.5));
}

void VCMMediaOptimization::UpdateVP9EncodedSize(uint32_t first, uint32_t second)
{
    vp9Width_ = first;
    vp9Height_ = second;
}

void VCMMediaOptimization::SentVP9EncodedSize(uint32_t& first, uint32_t& second) const
{
    first = vp9Width_;
    second = vp9Height_;
}

void VCMMediaOptimization::UpdateContentData(const VideoContentMetrics* metrics)
{
    if (metrics)
        content_->UpdateContentData(metrics);
}

float VCMMediaOptimization::SentBitRate()
{
    UpdateSentBitRate(clock_->MillisecondTimestamp(), 0);
    return sentBitRate_ / 1000.0f;
}

int32_t VCMMediaOptimization::SentFrameCount(VCMFrameCount& count) const
{
    count.numKeyFrames = keyFrames_;
    count.numDeltaFrames = deltaFrames_;
    return 0;
}

} // namespace ruvedor
