// The coding module object behind VideoCodingModule.
//
// Locks (all recursive): the send lock guards the encoder, the codec
// database's send side and the send-side state; the media-optimisation lock
// guards media optimisation and the pending changes it and the network
// report record (applied by the next AddVideoFrame); the receive lock guards
// the decoders, the receive-side callbacks and the statistics. The send side
// never holds two of them: AddVideoFrame takes the media-optimisation lock,
// releases it, denoises without a lock and then takes the send lock. Only
// ChangeUniqueId holds the receive lock and then the send lock.
// IncomingPacket takes no module lock (the receivers lock themselves), and
// Decode and DecodeDualFrame release the receive lock while they wait for a
// frame, so the process thread's reports never stall behind a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/frame_buffer.h"
#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "modules/video_coding/main/source/receiver.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// A period on the module clock.
struct VCMProcessTimer {
    VCMProcessTimer(TickTimeBase* clock, int64_t periodMs)
        : clock(clock), periodMs(periodMs), lastMs(clock->MillisecondTimestamp())
    {
    }
    int64_t TimeUntilProcess() const;
    void Processed() { lastMs = clock->MillisecondTimestamp(); }

    TickTimeBase* clock;
    int64_t periodMs;
    int64_t lastMs;
};

class VideoCodingModuleImpl : public VideoCodingModule {
public:
    VideoCodingModuleImpl(int32_t id, TickTimeBase* clock, bool ownsClock);
    ~VideoCodingModuleImpl() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    const char* GetEncodeType() override;
    int32_t InitializeSender() override;
    int32_t RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores, uint32_t maxPayloadSize) override;
    int32_t ReRegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                uint32_t maxPayloadSize) override;
    int32_t RegisterDecodeProcess(ViEDecodeProcess* process, bool preDecode) override;
    int32_t SendCodec(VideoCodec* settings) const override;
    VideoCodecType SendCodec() const override;
    int32_t RegisterExternalEncoder(VideoEncoder* encoder, const VideoCodec* settings, uint8_t payloadType,
                                    bool internalSource) override;
    int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
    int32_t Bitrate(uint32_t* bitRateKbps) const override;
    int32_t FrameRate(uint32_t* frameRate) const override;
    int32_t SetChannelParameters(uint32_t networkRateKbps, uint8_t fractionLost, uint32_t rttMs) override;
    int32_t SetReceiveChannelParameters(uint32_t rttMs) override;
    int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
    int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) override;
    int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) override;
    int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) override;
    int32_t SetVideoProtection(VCMVideoProtection method, bool enable, int lowRttNackThresholdMs,
                               int highRttNackThresholdMs) override;
    int32_t AddVideoFrame(VideoFrame& frame, const VideoContentMetrics* metrics,
                          CodecSpecificInfo* codecInfo) override;
    int32_t FrameTypeRequest(FrameType frameType, uint8_t layerIndex) override;
    int32_t EnableFrameDropper(bool enable) override;
    int32_t SentFrameCount(VCMFrameCount& frameCount) const override;

    int32_t InitializeReceiver() override;
    int32_t ReleaseReceiver() override;
    int32_t RegisterReceiveCodec(const VideoCodec* settings, uint32_t numberOfCores, bool requireKeyFrame,
                                 int8_t previousPayloadType) override;
    int32_t RegisterExternalDecoder(VideoDecoder* decoder, const char* payloadName, uint8_t payloadType,
                                    bool internalRenderTiming) override;
    int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) override;
    int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) override;
    int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override;
    int32_t RegisterFrameStorageCallback(VCMFrameStorageCallback* callback) override;
    int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override;
    int32_t Decode(uint16_t maxWaitTimeMs) override;
    int32_t DecodeDualFrame(uint16_t maxWaitTimeMs) override;
    int32_t DecodeFromStorage(const EncodedVideoData& frame, bool startCodeForm) override;
    int32_t ResetDecoder() override;
    int32_t FlushDecoder() override;
    int32_t ReceiveCodec(VideoCodec* settings) const override;
    int32_t ReceiveCodec(uint8_t listId, VideoCodec* settings) const override;
    int32_t ReceiveCodec(const char* payloadName, VideoCodec* settings) const override;
    VideoCodecType ReceiveCodec() const override;
    int32_t IncomingPacket(const uint8_t* payload, uint32_t payloadLength,
                           const RuveDorRTPHeader& rtpHeader) override;
    int32_t SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) override;
    int32_t SetRenderDelay(uint32_t timeMs) override;
    int32_t Delay() const override;
    int32_t ReceivedFrameCount(VCMFrameCount& frameCount) const override;
    uint32_t DiscardedPackets() const override;

    int32_t SetSenderNackMode(int mode) override;
    int32_t SetSenderReferenceSelection(bool enable) override;
    int32_t SetSenderFEC(bool enable) override;
    int32_t SetSenderKeyFramePeriod(uint32_t periodMs) override;
    int32_t SetReceiverRobustnessMode(ReceiverRobustness robustness, DecodeErrors errorMode) override;

    int32_t UpdateRUdpEncodeResolution() override;
    int32_t SetDecodeResolution(uint16_t width, uint16_t height) override;
    int32_t SetDecodeFrameRate(uint16_t frameRate) override;
    int32_t EnableResolutionControl(bool on) override;
    int32_t EnableResolutionControl(bool on, uint16_t level) override;
    int32_t EnableCpuControl(bool on) override;
    int32_t RUdpSetParm(bool on, uint32_t rateKbps) override;
    int32_t SetCpuControlTarget(uint16_t overall, uint16_t process) override;
    int32_t SetCameraResolution(uint16_t width, uint16_t height) override;
    int32_t InformFrameRotation() override;
    int32_t RegisterDefaultRtpRtcp(RtpRtcp* rtp) override;
    int32_t EnableQpModeSwitch(bool on) override;
    int32_t PreferSpatialOverTemporal(bool on) override;
    int32_t SetRatesCallback(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t SetChannelParametersCallback(uint8_t fractionLost, uint32_t rttMs) override;
    int32_t CameraOveruseAlert() override;
    int32_t SetQP(int mode) override;
    int32_t OnSLIReceived(uint32_t id, uint8_t pictureId) override;
    int32_t OnRPSIReceived(uint32_t id, uint64_t pictureId) override;
    int32_t SetEncoderSendLevel(uint8_t sendLevel[4]) override;
    int32_t SetEncoderCapacityProbe(bool on) override;
    int32_t ProcessDecodedFrameRate(uint32_t& frameRate) override;

    int32_t RestartSend() override;
    int32_t RegisterGeneralProcessObserver(int instanceId, int streamId, int trackId) override;
    int32_t DeRegisterGeneralProcessObserver() override;
    int32_t GetRegisteredCdc(VideoCodecType type, VideoCodec* settings) const override;
    int32_t SetFallbackCdc() override;

    // Receive side, also used by Process.
    int32_t NackList(uint16_t* nackList, uint16_t& size);
    void NackOnGap(uint16_t sequenceNumber);
    // The changes media optimisation and the network left for the encoder:
    // taken (and the network report run through media optimisation) under
    // the media-optimisation lock, applied under the send lock.
    struct PendingChanges {
        uint32_t bits = 0;   // bit 0 rates, 1 channel, 2 QP mode, 3 send level, 4 network report
        uint32_t bitRate = 0, frameRate = 0, rtt = 0;
        uint8_t fractionLost = 0;
        int qpMode = 0;
        uint8_t sendLevel[4] = {};
    };
    PendingChanges TakePendingLocked();
    void ApplyPendingLocked(const PendingChanges& changes);
    // Process: the pending changes AddVideoFrame would apply, for an encoder
    // with a source of its own.
    void ApplyPendingToInternalSource();
    int32_t RequestKeyFrame();
    // Key-request mode: 0 none, 1 after a lost key frame, 2 after any loss.
    int KeyRequestMode() const;
    // Media optimisation's denoise level for the next frames; true when on.
    bool ReduceNoise(int denoiseType);
    // The send side's noise reduction of one picture in place (types 1..8).
    static void DenoiseFrame(VideoFrame& frame, int denoiseType);

private:
    static constexpr int kDecodeTimes = VCMMediaOptimization::kFrameTimes;
    static constexpr int kNackListCapacity = 1000;
    static constexpr int64_t kRetransmissionPeriodMs = 30;

    int32_t RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores, uint32_t maxPayloadSize,
                              bool resetRates);
    int32_t RegisterSendCodec2DB(const VideoCodec* settings, uint32_t numberOfCores, uint32_t maxPayloadSize);
    int32_t SetFallbackCdcLocked();
    void ReportFallback(VideoCodecType type, int32_t detail);
    bool LayeredSendCodec() const;
    int32_t Decode(VCMEncodedFrame& frame);
    int32_t PreDecode(VCMEncodedFrame& frame);
    void DecodeContinuityStarted(int32_t result);
    void CountDecodeGap(int64_t nowMs);
    void ReportDecodeContinuity();
    int64_t NowMs() const { return clock_->MillisecondTimestamp(); }

    int32_t id_;
    TickTimeBase* clock_;
    bool ownsClock_;
    std::unique_ptr<CriticalSectionWrapper> receiveLock_;
    std::unique_ptr<CriticalSectionWrapper> sendLock_;
    std::unique_ptr<CriticalSectionWrapper> mediaOptLock_;
    // Guards the packet request callback alone: the retransmission timer
    // reads it and calls it under this lock, so that a NACK list does not
    // wait for a decode, which holds the receive lock throughout.
    std::unique_ptr<CriticalSectionWrapper> packetRequestLock_;
    uint16_t highestSeq_ = 0;        // the newest packet taken in, under packetRequestLock_
    bool haveHighestSeq_ = false;
    bool missingAsked_ = false;      // the last list asked for on an arrival was not empty
    int64_t lastArrivalNackMs_ = 0;
    std::atomic<bool> nackWantsKeyFrame_{false};   // an arrival's list asked for a key frame

    // Receive side.
    VCMTiming timing_;
    VCMTiming dualTiming_;
    VCMReceiver receiver_;
    VCMReceiver dualReceiver_;
    VCMDecodedFrameCallback decodedFrameCallback_;
    VCMDecodedFrameCallback dualDecodedFrameCallback_;
    VCMFrameBuffer storageFrame_;
    VCMGenericDecoder* decoder_ = nullptr;       // kept by the codec database
    VCMGenericDecoder* dualDecoder_ = nullptr;   // ours
    bool receiverInitialized_ = false;
    int keyRequestMode_ = 0;
    bool scheduleKeyRequest_ = false;
    int64_t lastKeyRequestMs_ = 0;
    int64_t keyAskedMs_ = 0;   // the last request sent (0: none)
    uint32_t keyRequestCount_ = 0;
    VCMFrameTypeCallback* frameTypeCallback_ = nullptr;
    VCMFrameStorageCallback* frameStorageCallback_ = nullptr;
    VCMReceiveStatisticsCallback* receiveStatsCallback_ = nullptr;
    VCMPacketRequestCallback* packetRequestCallback_ = nullptr;
    ViEDecodeProcess* preDecodeProcess_ = nullptr;
    int64_t decodeTimes_[kDecodeTimes];
    // Atomic beside the receive lock that guards it: Process looks at it on
    // every cycle without waiting for a decode.
    std::atomic<int64_t> continuityStartMs_{0};
    int64_t lastDecodeMs_ = 0;
    int64_t discontinuityMs_ = 0;
    uint32_t discontinuityCount_ = 0;

    // Send side.
    VCMGenericEncoder* encoder_ = nullptr;   // kept by the codec database
    std::atomic<bool> internalSourceEncoder_{false};   // encoder_ has a source of its own
    const char* encodeType_ = "";
    VCMEncodedFrameCallback encodedFrameCallback_;
    uint32_t pending_ = 0;   // bit 0 rates, 1 channel, 2 QP mode, 3 send level, 4 network report
    uint32_t targetBitRate_ = 0;
    uint32_t targetFrameRate_ = 0;
    uint8_t fractionLost_ = 0;
    uint32_t rttMs_ = 0;
    uint32_t networkRate_ = 0;
    int qpMode_ = 0;
    uint8_t sendLevel_[4] = {15, 15, 15, 15};
    // A level given while the send codec is not layered, applied when a layered one is registered.
    uint8_t heldLevel_[4] = {};
    bool heldLevelSet_ = false;
    std::atomic<bool> noLayerWanted_{false};   // sendLevel_ all zero
    FrameType nextFrameTypes_[4] = {kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta};
    VCMMediaOptimization mediaOpt_;
    VCMEncoderCapacityProbe probe_;
    bool probeEnabled_ = false;
    int probeFrames_ = 0;
    int probeInterval_ = 2;
    VideoCodecType sendCodecType_ = kVideoCodecNone;
    VCMSendStatisticsCallback* sendStatsCallback_ = nullptr;
    VCMCodecDataBase codecDataBase_;
    VideoCodec sendSettings_{};
    uint32_t lastEncodedWidth_ = 0;
    uint32_t lastEncodedHeight_ = 0;
    int denoiseType_ = 0;
    VideoCodecType lastCodecType_ = kVideoCodecNone;
    int fallbackPayloadType_ = -1;
    VideoCodecType fallbackCodecType_ = kVideoCodecH264SVC;
    uint32_t sliRpsiCount_ = 0;
    bool pendingSli_ = false;
    uint8_t pendingSliId_ = 0;
    bool pendingRpsi_ = false;
    uint64_t pendingRpsiId_ = 0;
    VideoFrame lastFrame_;
    bool haveLastFrame_ = false;
    // Atomic beside the send lock that guards it: Process looks at it on
    // every cycle without waiting for an encode.
    std::atomic<int64_t> sendKeyRequestMs_{0};
    bool rudpOn_ = false;
    uint32_t rudpBitRate_ = 100;
    uint16_t rudpFrameRate_ = 15;

    VCMProcessTimer receiveStatsTimer_;
    VCMProcessTimer sendStatsTimer_;
    VCMProcessTimer retransmissionTimer_;
    VCMProcessTimer keyRequestTimer_;
};

} // namespace ruvedor
