// Sender-side rate control of the coding module: for every captured frame
// the frame dropper's decision, for every encoded frame its size, type, QP
// and quality, from which the sent bit rate, the frame counts and the
// encoder probe percentage follow. Not thread-safe: the coding module calls
// it under its media-optimisation lock; callbacks made from here only record
// what is to change.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/content_metrics_processing.h"
#include "modules/video_coding/main/source/frame_dropper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

// The lowest share of the channel rate left to the encoder after protection.
extern const float EncodeRatioMin;

class VCMMediaOptimization {
public:
    VCMMediaOptimization(int32_t id, TickTimeBase* clock);
    virtual ~VCMMediaOptimization();

    void EnableFrameDropper(bool enable);
    bool DropFrame();
    // One encoded frame; returns the probe percentage handed to the packetizer.
    int32_t UpdateWithEncodedData(int32_t encodedLength, FrameType frameType, uint8_t temporalLayer);
    void UpdateQp(uint8_t qp);
    void UpdatePSNR(double psnr) { psnr_ = psnr; }
    void UpdateVP9EncodedSize(uint32_t first, uint32_t second);
    void UpdateContentData(const VideoContentMetrics* metrics);

    void SetMtu(int32_t mtu) { mtu_ = mtu; }
    float SentBitRate();   // kbit/s
    int32_t SentFrameCount(VCMFrameCount& count) const;
    uint8_t SentAvgQp() const { return avgQp_; }
    uint8_t SentRealQp() const { return lastQp_; }
    double SentPSNR() const { return psnr_; }
    void SentVP9EncodedSize(uint32_t& first, uint32_t& second) const;
    VideoCodecType GetVideoCodecType() const { return codecType_; }

    VCMFrameDropper& FrameDropper() { return *frameDropper_; }

    // Encoder rate (kbit/s) a throughput of T kilopixels per second needs.
    static double RateModelKbps(double kilopixelsPerSecond) { return 0.066 * kilopixelsPerSecond + 72.919; }
    // Codec efficiency beside H.264 by pixels per picture and by rate (kbit/s).
    static double CodecFactorByPixels(VideoCodecType type, const char* codecName, double pixels);
    static double CodecFactorByRate(VideoCodecType type, const char* codecName, double rateKbps);
    // The required, enough and minimum rates of a picture size at a frame rate.
    void SetRequiredBr(float frameRate, uint16_t width, uint16_t height);
    float MaxRequireBr() const { return maxRequireBr_; }
    float EnoughRequireBr() const { return enoughRequireBr_; }
    float MinRequireBr() const { return minRequireBr_; }
    void SetMaxFrameRate(float frameRate) { maxFrameRate_ = frameRate; }

private:
    static constexpr int kFrameSamples = 120;
    static constexpr int kFrameTimes = 90;
    static constexpr int kMaxLayers = 4;

    void UpdateSentBitRate(int64_t nowMs, int32_t bytesToAdd);
    int32_t ProbePercentage(int64_t nowMs);

    int32_t id_;
    TickTimeBase* clock_;
    VideoCodecType codecType_ = kVideoCodecNone;
    uint32_t maxBitRate_ = 0;
    const char* codecName_ = nullptr;
    float maxRequireBr_ = -1;
    float enoughRequireBr_ = -1;
    float minRequireBr_ = -1;
    float requiredRateFrameRate_ = 0;
    float maxFrameRate_ = 0;
    int lastNetworkRate_ = 0;
    uint32_t lastTarget_ = 0;
    std::unique_ptr<VCMFrameDropper> frameDropper_;
    std::unique_ptr<VCMContentMetricsProcessing> content_;
    int32_t mtu_ = 0;
    struct Sample {
        int64_t bytes;
        int64_t timeMs;
    };
    Sample samples_[kFrameSamples];
    int64_t sentFrameTimes_[kMaxLayers][kFrameTimes];
    float sentBitRate_ = 0;
    uint32_t keyFrames_ = 0;
    uint32_t deltaFrames_ = 0;
    bool frameDropperEnabled_ = true;
    uint8_t avgQp_ = 255;
    uint8_t lastQp_ = 0;
    uint32_t vp9Width_ = 0;
    uint32_t vp9Height_ = 0;
    double psnr_ = 0;
    int32_t probePercentage_ = 0;
    int64_t probePeriodStart_ = 0;
};

} // namespace ruvedor
