#include "modules/video_coding/main/source/media_optimization.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "modules/video_coding/main/source/video_coding_impl.h"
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
      content_(new VCMContentMetricsProcessing()),
      lossProtection_(new VCMLossProtectionLogic(clock->MillisecondTimestamp()))
{
    std::fill(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes, -1);
    for (Sample& s : samples_)
        s = {-1, -1};
    for (auto& layer : sentFrameTimes_)
        std::fill(layer, layer + kFrameTimes, -1);
}

VCMMediaOptimization::~VCMMediaOptimization()
{
    lossProtection_->Release();
}

int32_t VCMMediaOptimization::RegisterVCMCallback(VideoCodingModuleImpl* module)
{
    if (!module)
        return kVcmUninitialized;
    vcm_ = module;
    return 0;
}

int32_t VCMMediaOptimization::RegisterProtectionCallback(VCMProtectionCallback* callback)
{
    protectionCallback_ = callback;
    return 0;
}

int32_t VCMMediaOptimization::RegisterVideoQMCallback(VCMQMSettingsCallback* callback)
{
    qmCallback_ = callback;
    return 0;
}

int32_t VCMMediaOptimization::SetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate,
                                              uint32_t minBitRate, uint32_t frameRate, uint32_t /*startBitRate*/,
                                              uint16_t width, uint16_t height, int layers)
{
    content_->Reset();
    content_->UpdateFrameRate(frameRate);
    maxBitRate_ = maxBitRate;
    minBitRate_ = minBitRate;
    codecType_ = type;
    codecName_ = codecName;
    lossProtection_->frameRate = static_cast<float>(frameRate);
    lossProtection_->UpdateFrameSize(width, height);
    lossProtection_->UpdateNumLayers(layers);
    encodeWidth_ = width;
    encodeHeight_ = height;
    layers_ = std::max(layers, 1);
    return 0;
}

int32_t VCMMediaOptimization::ResetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate,
                                                uint32_t minBitRate, uint32_t frameRate, uint32_t startBitRate,
                                                uint16_t width, uint16_t height, int layers)
{
    lastTarget_ = avgTarget_ = startBitRate;
    maxFrameRate_ = incomingFrameRate_ = static_cast<float>(frameRate);
    maxWidth_ = width;
    maxHeight_ = height;
    SetEncodingData(type, codecName, maxBitRate, minBitRate, frameRate, startBitRate, width, height, layers);
    SetRequiredBr(static_cast<float>(static_cast<int>(incomingFrameRate_)), maxWidth_, maxHeight_);
    return 0;
}

void VCMMediaOptimization::Reset()
{
    int64_t now = clock_->MillisecondTimestamp();
    std::fill(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes, -1);
    for (auto& layer : sentFrameTimes_)
        std::fill(layer, layer + kFrameTimes, -1);
    for (Sample& sample : samples_)
        sample = {-1, -1};
    incomingFrameRate_ = 0;
    sentBitRate_ = 0;
    protectionBitRate_ = 0;
    appliedTarget_ = lastTarget_ = avgTarget_ = 0;
    frameDropper_->Reset();
    frameDropper_->SetRates(0, 0);
    frameDropper_->Enable(frameDropperEnabled_);
    lossProtection_->Reset(now);
    content_->Reset();
    encodeWidth_ = encodeHeight_ = maxWidth_ = maxHeight_ = 0;
    maxFrameRate_ = 0;
    maxRequireBr_ = enoughRequireBr_ = minRequireBr_ = -1;
    requiredRateFrameRate_ = 0;
    frameDropperFrameRate_ = 0;
    lastFractionLost_ = 0;
    keyFrames_ = deltaFrames_ = 0;
    lastNetworkRate_ = 0;
    encoderShare_ = 1.0;
    avgQp_ = lastQp_ = 0;
    vp9Width_ = vp9Height_ = 0;
    psnr_ = 0;
    layers_ = 1;
    lastFrameDropperUpdate_ = -1;
}

void VCMMediaOptimization::EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method, int low, int high)
{
    if (enable) {
        if (lossProtection_->SetMethod(method, low, high))
            lossProtection_->UpdateMethod();
    } else {
        lossProtection_->RemoveMethod(method);
    }
}

bool VCMMediaOptimization::IsProtectionMethodEnabled(VCMProtectionMethodEnum method) const
{
    VCMProtectionMethod* m = lossProtection_->SelectedMethod();
    return m && m->Type() == method;
}

float VCMMediaOptimization::FrameRateOf(const int64_t* times, int64_t now)
{
    int n = 0;
    for (int i = 1; i < kFrameTimes - 1 && n < kFrameTimes - 2; ++i) {
        if (times[i] < 1 || now - times[i] > 2000)
            break;
        ++n;
    }
    if (n == 0)
        return 0;
    int64_t d = now - times[n];
    return d < 1 ? -1 : static_cast<float>(n * 1000.0 / d);
}

void VCMMediaOptimization::UpdateIncomingFrameRate()
{
    if (incomingFrameTimes_[0] != -1)
        std::copy_backward(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes - 1,
                           incomingFrameTimes_ + kFrameTimes);
    incomingFrameTimes_[0] = clock_->MillisecondTimestamp();
}

void VCMMediaOptimization::ProcessIncomingFrameRate(int64_t now)
{
    float rate = FrameRateOf(incomingFrameTimes_, now);
    if (rate < 0)
        return;
    if (std::fabs(requiredRateFrameRate_ - rate) >= 5 ||
        (requiredRateFrameRate_ < maxFrameRate_ && maxFrameRate_ <= rate + 0.5f))
        SetRequiredBr(static_cast<float>(static_cast<int>(rate + 0.5f)), maxWidth_, maxHeight_);
    incomingFrameRate_ = rate;
}

void VCMMediaOptimization::SentFrameRate(uint8_t rates[4])
{
    int64_t now = clock_->MillisecondTimestamp();
    ProcessIncomingFrameRate(now);
    for (int i = 0; i < kMaxLayers; ++i) {
        float r = FrameRateOf(sentFrameTimes_[i], now);
        rates[i] = r < 0 ? 0 : static_cast<uint8_t>(std::min(255, static_cast<int>(r + 0.5f)));
    }
}

int32_t VCMMediaOptimization::OnNetStatChangeCallback(int rate, uint8_t& fractionLost, uint32_t rtt)
{
    Trace::Add(kTraceInfo, kTraceVideoCoding, id_, "setrates:%d", rate);
    lastNetworkRate_ = rate;
    uint32_t target = GetTargetRates(static_cast<uint32_t>(std::max(rate, 0)), fractionLost, rtt);
    int32_t result = vcm_ ? vcm_->SetChannelParametersCallback(fractionLost, rtt) : 0;
    ApplyOptSet(target);
    return result;
}

uint32_t VCMMediaOptimization::GetTargetRates(uint32_t r, uint8_t& fractionLost, uint32_t rtt)
{
    int64_t now = clock_->MillisecondTimestamp();
    VCMLossProtectionLogic& lp = *lossProtection_;
    lp.UpdateBitRate(static_cast<float>(r));
    lp.UpdateRtt(rtt);
    lp.UpdateResidualPacketLoss(static_cast<float>(fractionLost));
    lp.frameRate = 1;   // the sent frame rate field is never measured
    lastFractionLost_ = fractionLost;
    lp.UpdateFilteredLossPr(lp.FilteredLoss(now, kMaxFilter, fractionLost));
    lp.UpdateFilteredLossPrF(fractionLost);

    VCMProtectionMethod* method = lp.SelectedMethod();
    if (!method) {
        encoderShare_ = 1.0;
    } else if (r > 0) {
        method->UpdateContentMetrics(content_->ShortTermAvgData());
        lp.UpdateMethod();
        uint32_t v = 0, n = 0, x = 0;
        double s = 0;
        if (protectionCallback_) {
            uint8_t d = lastNetworkRate_ < 120 ? 0 : method->RequiredProtectionFactorD();
            uint8_t k = method->RequiredProtectionFactorK();
            protectionCallback_->ProtectionRequest(d, k, false, false, fecMultiplier_,
                                                   method->Type() == kNack || method->Type() == kNackFec, &v,
                                                   &n, &x);
            s = (d / 255.0) / (d / 255.0 + 1);
        }
        double t = static_cast<double>(v) + n + x;
        double w = lastNetworkRate_ < 80 ? 1.3
                   : lastNetworkRate_ > 300 ? 1.1
                                            : (300 - lastNetworkRate_) * 0.2 / 220 + 1.1;
        int m = 2;
        for (;;) {
            if (t != 0)
                protectionPrime_ = (n / t + s * w * m) * r;
            double p = protectionBitRate_ != 0 ? 0.15 * protectionPrime_ + 0.85 * protectionBitRate_ + 0.5 : protectionPrime_;
            double share = 1 - p / r;
            if (share >= EncodeRatioMin) {
                encoderShare_ = share;
                protectionBitRate_ = static_cast<uint32_t>(p);
                break;
            }
            if (m <= 1) {
                protectionBitRate_ = static_cast<uint32_t>(r * 0.66);
                encoderShare_ = EncodeRatioMin;
                break;
            }
            --m;
        }
        fecMultiplier_ = static_cast<uint8_t>(m);
    }

    double a = static_cast<double>(r) - protectionBitRate_;
    if (a > lastTarget_ && enoughRequireBr_ > 0) {
        double k = std::clamp(lastTarget_ / enoughRequireBr_ * -0.2 + 1.2, 0.8, 1.2);
        a = (a - lastTarget_) * k + lastTarget_;
    }
    if (maxRequireBr_ > 0)
        a = std::min<double>(a, maxRequireBr_);
    if (maxBitRate_ != 0)
        a = std::min(a, encoderShare_ * maxBitRate_);
    if (minBitRate_ != 0)
        a = std::max(a, encoderShare_ * minBitRate_);
    lastTarget_ = static_cast<uint32_t>(std::max(a, 0.0));
    return lastTarget_;
}

void VCMMediaOptimization::ApplyOptSet(uint32_t rate)
{
    // The frame rate follows the camera up to the codec's maximum; the
    // rate-by-resolution choice of the encode size and frame rate is not here.
    float cap = incomingFrameRate_ > 0 && incomingFrameRate_ + 0.5f < maxFrameRate_ ? incomingFrameRate_ + 0.5f
                                                                                     : maxFrameRate_;
    int fps = std::max(static_cast<int>(cap), 1);
    if (fps < 6)
        fps = 5;
    double kpps = static_cast<double>(encodeWidth_) * encodeHeight_ * fps / 1000;
    uint32_t rateCap =
        3 * static_cast<uint32_t>(RateModelKbps(kpps) * CodecFactorByPixels(codecType_, codecName_, kpps * 1000 / 20));
    rate = std::min(rate, rateCap);
    uint32_t target = rate;
    if (maxBitRate_ != 0)
        target = std::min(target, static_cast<uint32_t>(encoderShare_ * maxBitRate_));
    target = std::max(target, static_cast<uint32_t>(encoderShare_ * minBitRate_));
    lastTarget_ = appliedTarget_ = target;
    if (vcm_)
        vcm_->SetRatesCallback(target, static_cast<uint32_t>(fps));
    if (fps != frameDropperFrameRate_) {
        int64_t now = clock_->MillisecondTimestamp();
        int diff = std::abs(fps - frameDropperFrameRate_);
        if (!(lastFrameDropperUpdate_ >= 0 && now - lastFrameDropperUpdate_ <= 2000 / diff)) {
            frameDropperFrameRate_ = static_cast<uint16_t>(fps);
            lastFrameDropperUpdate_ = now;
            frameDropper_->SetRates(static_cast<float>(target), static_cast<float>(fps));
        }
    }
    Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  encodeSetBitRate: %d, throughput: %d",
               static_cast<int>(target * 1000), encodeWidth_ * encodeHeight_);
}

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
