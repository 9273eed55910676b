// Sender-side rate control of the coding module. For every captured frame it
// measures the incoming frame rate and asks the frame dropper; for every
// network report it computes the encoder's target rate after the cost of
// loss protection and the rate models, switches the encoder between its full
// and save QP modes, picks the encode size (a step of 1, 0.7 or 0.5 of the
// configured size, from a throughput model of the rate and the CPU capacity)
// and the frame rate (a table of rates by resolution, tuned by the average
// QP), and hands rate and frame rate to the encoder and the frame dropper; for
// every encoded frame it records size, type and QP for the send statistics.
// It hosts the CPU load control and observes it.
//
// Not thread-safe: the coding module calls it under its media-optimisation
// lock. The coding module's callbacks made from here (SetQP, SetRatesCallback,
// SetChannelParametersCallback, ReduceNoise) only record what is to change.
// Rates are kbit/s, times ms of the module clock.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/interface/capture_timeline.h"
#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/content_metrics_processing.h"
#include "modules/video_coding/main/source/cpu_load_control.h"
#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/media_opt_util.h"
#include "modules/video_coding/main/source/qm_select.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class RtpRtcp;
class VideoCodingModuleImpl;

// The lowest share of the channel rate left to the encoder after protection.
extern const float EncodeRatioMin;

// Row 0: resolution classes in kilopixels; row n: the lowest effective rate
// (kbit/s) at which n frames per second are chosen, per class.
extern const uint16_t optimalFpsTable[30][14];

class VCMMediaOptimization : public CpuOverLoadObserver {
public:
    VCMMediaOptimization(int32_t id, TickTimeBase* clock);
    ~VCMMediaOptimization() override;

    void CpuOverloadCallback(int level) override;
    // Called by the CPU load control: asks the remote side to send no more
    // than the decoder manages.
    void MaxDecodeThroughput(float pixelsPerSecond) override;

    // -7 for null.
    int32_t RegisterVCMCallback(VideoCodingModuleImpl* module);
    int32_t RegisterProtectionCallback(VCMProtectionCallback* callback);
    int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback);
    int32_t RegisterDefaultRtpRtcp(RtpRtcp* rtp);

    // The send codec: SetEncodingData keeps the rate history, ResetEncodingData
    // restarts the targets from the start rate and the sizes from the settings.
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
    int32_t EnableQpModeSwitch(bool on);
    void PreferSpatialOverTemporal(bool on) { preferSpatial_ = on; }
    // RUdp pins save mode and the rate; frameRate receives the frame rate to use.
    void RUdpSetParm(bool on, uint32_t rate, uint16_t& frameRate);

    // One captured frame at the time it was captured (ms, 0: unknown), on
    // the camera's clock: the rate is the camera's, however late a busy
    // thread hands the frame on (capture_timeline.h).
    void UpdateIncomingFrameRate(int64_t captureMs = 0);
    float IncomingFrameRate() const { return incomingFrameRate_; }
    // For the frame of the last UpdateIncomingFrameRate, whose time on the
    // camera's clock the dropper measures its kept rate by (a late thread's
    // burst read as a fast camera until the first statistics); a frame that
    // came without (an internal source's) is timed on the module clock.
    bool DropFrame();
    // Network report: new encoder rates, QP mode and size through the coding
    // module. Answers its SetChannelParametersCallback (0 in RUdp mode).
    int32_t OnNetStatChangeCallback(int rate, uint8_t& fractionLost, uint32_t rtt);
    uint32_t GetTargetRates(uint32_t rate, uint8_t& fractionLost, uint32_t rtt);
    uint32_t LastTarget() const { return lastTarget_; }
    // One encoded frame; returns the probe percentage handed to the packetizer.
    int32_t UpdateWithEncodedData(int32_t encodedLength, FrameType frameType, uint8_t temporalLayer);
    void UpdateQp(uint8_t qp);
    void UpdatePSNR(double psnr) { psnr_ = psnr; }
    void UpdateVP9EncodedSize(uint32_t first, uint32_t second);
    void UpdateContentData(const VideoContentMetrics* metrics);
    void SetMtu(int32_t mtu) { mtu_ = mtu; }

    void SentFrameRate(uint8_t rates[4]);
    float SentBitRate();   // kbit/s
    int32_t SentFrameCount(VCMFrameCount& count) const;
    uint8_t SentAvgQp() const { return avgQp_; }
    uint8_t SentRealQp() const { return lastQp_; }
    double SentPSNR() const { return psnr_; }
    void SentVP9EncodedSize(uint32_t& first, uint32_t& second) const;
    void SentAV1EncodedSize(uint32_t& first, uint32_t& second) const;
    VideoCodecType GetVideoCodecType() const { return codecType_; }

    // Encode size and frame rate.
    uint16_t GetOptimalFrameRate(uint32_t rate);
    void GetTargetLevel(uint16_t* width, uint16_t* height, uint32_t rate);
    int32_t ResetEncodeResolution(uint16_t width, uint16_t height, uint32_t minIntervalMs);
    int32_t UpdateRUdpEncodeResolution();
    void EnableResolutionControl(bool on) { resolutionControl_ = on; }
    void EnableResolutionControl(bool on, uint16_t level);

    // CPU load control.
    int32_t EnableCpuControl(bool on);
    void SetCpuControlTarget(uint16_t overall, uint16_t process);
    void SetDecodeResolution(uint16_t width, uint16_t height);
    void SetDecodeFrameRate(uint16_t frameRate);
    void SetCameraResolution(uint16_t width, uint16_t height);
    void InformFrameRotation() { rotated_ = !rotated_; }

    // Read by the coding module's reports, the tools and the tests.
    int QpMode() const { return qpMode_; }
    uint32_t ProtectionBitRate() const { return protectionBitRate_; }
    double EncoderShare() const { return encoderShare_; }
    uint8_t FecMultiplier() const { return fecMultiplier_; }
    uint16_t EncodeWidth() const { return encodeWidth_; }
    uint16_t EncodeHeight() const { return encodeHeight_; }
    uint16_t MinWidth() const { return minWidth_; }
    uint16_t MinHeight() const { return minHeight_; }
    uint32_t AppliedTarget() const { return appliedTarget_; }
    int DenoiseLevel() const { return denoiseLevel_; }
    bool CpuControlEnabled() const { return cpuControlEnabled_; }
    float CpuThroughput() const { return cpuThroughput_; }
    CpuLoadControl* CpuControl() { return cpuControl_.get(); }
    VCMLossProtectionLogic& LossProtection() { return *lossProtection_; }
    VCMFrameDropper& FrameDropper() { return *frameDropper_; }

    // Frame rate of a newest-first list of kFrameTimes frame times (-1 empty):
    // the entries after the newest within 2 s of now, over their span; 0 for
    // none, -1 when the span is below 1 ms.
    static constexpr int kFrameTimes = 90;
    static float FrameRateOf(const int64_t* times, int64_t nowMs);
    // The time a rate of such a list is read at: its newest entry while now
    // lies within kRateGraceMs of it (a rate read between two frames, or
    // while a busy thread holds the next ones back, is the camera's, not
    // lower by how far the reading lies after the last), else now, so that a
    // camera that stops reads slower.
    static constexpr int64_t kRateGraceMs = 1000;
    static int64_t RateTime(const int64_t* times, int64_t nowMs);

    // Encoder rate (kbit/s) a throughput of T kilopixels per second needs.
    static double RateModelKbps(double kilopixelsPerSecond) { return 0.066 * kilopixelsPerSecond + 72.919; }
    // Codec efficiency beside H.264 by pixels per picture and by rate (kbit/s).
    static double CodecFactorByPixels(VideoCodecType type, const char* codecName, double pixels);
    static double CodecFactorByRate(VideoCodecType type, const char* codecName, double rateKbps);
    // The resolution class (column of optimalFpsTable) of a picture area.
    static int ResolutionClass(uint32_t pixels);
    // The required, enough and minimum rates of a picture size at a frame rate.
    void SetRequiredBr(float frameRate, uint16_t width, uint16_t height);
    float MaxRequireBr() const { return maxRequireBr_; }
    float EnoughRequireBr() const { return enoughRequireBr_; }
    float MinRequireBr() const { return minRequireBr_; }
    void SetMaxFrameRate(float frameRate) { maxFrameRate_ = frameRate; }

private:
    static constexpr int kFrameSamples = 120;
    static constexpr int kMaxLayers = 4;

    int64_t NowMs() const { return clock_->MillisecondTimestamp(); }
    bool QpSwitchCodec() const;
    bool TakeQp(int mode);
    void UpdateSentBitRate(int64_t nowMs, int32_t bytesToAdd);
    void ProcessIncomingFrameRate(int64_t nowMs);
    int32_t ApplyOptSet(uint16_t width, uint16_t height, uint32_t rate);
    int BitRateProtection(int fps);
    int32_t ProbePercentage(int64_t nowMs);
    // On the default RTP module (media_optimization_rtp.cc: its header and the
    // jitter buffer's both name a kNackOff, so they never meet in one unit).
    void AskRemoteRate(double kilopixelsPerSecond);
    void TellRtpRUdp(bool on);

    int32_t id_;
    TickTimeBase* clock_;
    RtpRtcp* rtp_ = nullptr;
    uint32_t maxBitRate_ = 0;
    uint32_t minBitRate_ = 0;
    VideoCodecType codecType_ = kVideoCodecNone;
    const char* codecName_ = nullptr;
    uint16_t encodeWidth_ = 0;
    uint16_t encodeHeight_ = 0;
    uint16_t maxWidth_ = 0;
    uint16_t maxHeight_ = 0;
    uint16_t minWidth_ = 0;
    uint16_t minHeight_ = 0;
    uint16_t rudpWidth_ = 0;
    uint16_t rudpHeight_ = 0;
    float maxRequireBr_ = -1;
    float enoughRequireBr_ = -1;
    int qpMode_ = 0;
    int64_t congestionTime_ = -1;
    bool qpModeSwitch_ = true;
    int64_t lastModeSwitch_ = -1;
    int lastNetworkRate_ = 0;
    float minRequireBr_ = -1;
    float requiredRateFrameRate_ = 0;
    uint16_t frameDropperFrameRate_ = 0;
    uint16_t cpuLimitedFrameRate_ = 30;
    float cpuThroughput_ = 0;
    float maxFrameRate_ = 0;
    float incomingFrameRate_ = 0;
    int64_t incomingFrameTimes_[kFrameTimes];
    CaptureTimeline captureTimeline_;
    int64_t pendingFrameTimeMs_ = -1;   // the frame DropFrame is asked about
    int64_t sentFrameTimes_[kMaxLayers][kFrameTimes];
    uint16_t cameraWidth_ = 0;
    uint16_t cameraHeight_ = 0;
    bool rotated_ = false;
    float sentFrameRate_ = 0;
    bool cameraSizeChanged_ = false;
    bool encodeStateChanged_ = false;
    uint16_t decodeWidth_ = 0;
    uint16_t decodeHeight_ = 0;
    uint16_t decodeFrameRate_ = 0;
    std::unique_ptr<VCMFrameDropper> frameDropper_;
    std::unique_ptr<VCMLossProtectionLogic> lossProtection_;   // released by the destructor
    uint32_t protectionBitRate_ = 0;
    double protectionPrime_ = 0;   // p' of the last update with sent rates
    uint8_t lastFractionLost_ = 0;
    uint8_t fecMultiplier_ = 2;
    double encoderShare_ = 1.0;
    int32_t mtu_ = 0;
    int64_t smallBitrateTimer_ = 0;
    uint32_t appliedTarget_ = 0;
    uint32_t lastTarget_ = 0;
    uint32_t avgTarget_ = 0;
    VCMProtectionCallback* protectionCallback_ = nullptr;
    VCMQMSettingsCallback* qmCallback_ = nullptr;
    VideoCodingModuleImpl* vcm_ = nullptr;
    struct Sample {
        int64_t bytes;
        int64_t timeMs;
    };
    Sample samples_[kFrameSamples];
    float sentBitRate_ = 0;
    uint32_t keyFrames_ = 0;
    uint32_t deltaFrames_ = 0;
    std::unique_ptr<VCMContentMetricsProcessing> content_;
    std::unique_ptr<VCMQmResolution> qmResolution_;
    int layers_ = 1;
    std::unique_ptr<CpuLoadControl> cpuControl_;
    bool frameDropperEnabled_ = true;
    bool cpuControlEnabled_ = false;
    bool cameraOveruseAlerts_ = true;
    int64_t lastCameraAlert_ = 0;
    int64_t lastDecodeLimit_ = -1;
    int64_t lastResize_ = -1;
    int64_t lastFrameDropperUpdate_ = -1;
    bool resolutionControl_ = true;
    uint16_t resolutionControlLevel_ = 0;
    uint8_t avgQp_ = 255;
    uint8_t lastQp_ = 0;
    int denoiseLevel_ = 0;
    int8_t overshoot_ = 0;
    bool preferSpatial_ = true;
    bool rudp_ = false;
    uint32_t vp9Width_ = 0;
    uint32_t vp9Height_ = 0;
    double psnr_ = 0;
    int32_t probePercentage_ = 0;
    int64_t probePeriodStart_ = 0;
};

} // namespace ruvedor
