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
#include "modules/video_coding/main/source/media_opt_util.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VideoCodingModuleImpl;

// The lowest share of the channel rate left to the encoder after protection.
extern const float EncodeRatioMin;

class VCMMediaOptimization {
public:
    VCMMediaOptimization(int32_t id, TickTimeBase* clock);
    virtual ~VCMMediaOptimization();

    // -7 for null. Its SetQP, SetRatesCallback and SetChannelParametersCallback
    // are called with the caller's media-optimisation lock held.
    int32_t RegisterVCMCallback(VideoCodingModuleImpl* module);
    int32_t RegisterProtectionCallback(VCMProtectionCallback* callback);
    int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback);

    // The send codec: SetEncodingData keeps the rate history, ResetEncodingData
    // restarts the targets from the start rate.
    int32_t SetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate, uint32_t minBitRate,
                            uint32_t frameRate, uint32_t startBitRate, uint16_t width, uint16_t height, int layers);
    int32_t ResetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate,
                              uint32_t minBitRate, uint32_t frameRate, uint32_t startBitRate, uint16_t width,
                              uint16_t height, int layers);
    void Reset();

    void EnableFrameDropper(bool enable);
    void EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method, int lowRttNackThresholdMs,
                                int highRttNackThresholdMs);
    bool IsProtectionMethodEnabled(VCMProtectionMethodEnum method) const;
    void UpdateIncomingFrameRate();
    float IncomingFrameRate() const { return incomingFrameRate_; }
    bool DropFrame();
    // Network report: new encoder rates through the coding module. Answers its
    // SetChannelParametersCallback.
    int32_t OnNetStatChangeCallback(int rate, uint8_t& fractionLost, uint32_t rtt);
    uint32_t GetTargetRates(uint32_t rate, uint8_t& fractionLost, uint32_t rtt);
    uint32_t LastTarget() const { return lastTarget_; }
    void SentFrameRate(uint8_t rates[4]);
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

    // Frame rate of a newest-first list of kFrameTimes frame times (-1 empty):
    // the entries after the newest within 2 s of now, over their span; 0 for
    // none, -1 when the span is below 1 ms.
    static constexpr int kFrameTimes = 90;
    static float FrameRateOf(const int64_t* times, int64_t nowMs);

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
    static constexpr int kMaxLayers = 4;

    void UpdateSentBitRate(int64_t nowMs, int32_t bytesToAdd);
    void ProcessIncomingFrameRate(int64_t nowMs);
    void ApplyOptSet(uint32_t rate);
    int32_t ProbePercentage(int64_t nowMs);

    int32_t id_;
    TickTimeBase* clock_;
    VideoCodingModuleImpl* vcm_ = nullptr;
    VCMProtectionCallback* protectionCallback_ = nullptr;
    VCMQMSettingsCallback* qmCallback_ = nullptr;
    uint32_t minBitRate_ = 0;
    uint16_t maxWidth_ = 0;
    uint16_t maxHeight_ = 0;
    uint16_t encodeWidth_ = 0;
    uint16_t encodeHeight_ = 0;
    int layers_ = 1;
    float incomingFrameRate_ = 0;
    int64_t incomingFrameTimes_[kFrameTimes];
    uint16_t frameDropperFrameRate_ = 0;
    int64_t lastFrameDropperUpdate_ = -1;
    uint32_t protectionBitRate_ = 0;
    double protectionPrime_ = 0;   // p' of the last update with sent rates
    uint8_t lastFractionLost_ = 0;
    uint8_t fecMultiplier_ = 2;
    double encoderShare_ = 1.0;
    uint32_t appliedTarget_ = 0;
    uint32_t avgTarget_ = 0;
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
    std::unique_ptr<VCMLossProtectionLogic> lossProtection_;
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
