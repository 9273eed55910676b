// The per-channel video coding module. Send road: AddVideoFrame drops,
// denoises and encodes captured frames with the send codec (falling back to
// an earlier codec when one fails) and hands the pictures to the packetizer.
// Receive road: IncomingPacket feeds the receivers' jitter buffers, Decode
// takes the next frame at its render time, decodes it and hands the picture
// to the receive callback, asking the sender for key frames, slice-loss
// repair and retransmissions. A module process thread drives Process for
// the statistics, NACK and key-request timers.
//
// Threads: the encoder thread calls AddVideoFrame, the RTP thread
// IncomingPacket, decode threads Decode and DecodeDualFrame, the process
// thread Process, API threads the rest. Send side, receive side and media
// optimisation each have a lock of their own; see video_coding_impl.h.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

struct EncodedVideoData;
class RtpRtcp;
struct VideoContentMetrics;

class VideoCodingModule : public Module {
public:
    enum ReceiverRobustness { kNone = 0, kHardNack = 1, kSoftNack = 2, kDualDecoder = 3, kReferenceSelection = 4 };
    enum DecodeErrors { kNoDecodeErrors = 0, kAllowDecodeErrors = 1 };

    // A module with a clock of its own; the labels and the last value are unused.
    static VideoCodingModule* Create(int32_t id, const char* label1 = nullptr, const char* label2 = nullptr,
                                     int unused = 0);
    // A module on the caller's clock, which must outlive it.
    static VideoCodingModule* Create(int32_t id, TickTimeBase* clock);
    static void Destroy(VideoCodingModule* module, const char* label = nullptr);

    static uint8_t NumberOfCodecs();
    static int32_t Codec(uint8_t listId, VideoCodec* settings);
    static int32_t Codec(VideoCodecType type, VideoCodec* settings);
    static bool IsEncoderSupported(VideoCodecType type, const char* implName = nullptr);
    static bool IsDecoderSupported(VideoCodecType type, const char* name = nullptr);
    // Frames a second the named implementation encodes of the file at the
    // path; -1 when no encoder could be made, else the encoder's own
    // negative answer.
    static int32_t GetEncodeSpeed(VideoCodecType type, const char* implName, const char* samplePath);

    virtual ~VideoCodingModule() {}

    // Send side.
    virtual const char* GetEncodeType() = 0;
    virtual int32_t InitializeSender() = 0;
    virtual int32_t RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                      uint32_t maxPayloadSize) = 0;
    virtual int32_t ReRegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                        uint32_t maxPayloadSize) = 0;
    // With preDecode the hook decodes instead of the module; without, decoders
    // reach it through the decoded-frame callback.
    virtual int32_t RegisterDecodeProcess(ViEDecodeProcess* process, bool preDecode) = 0;
    virtual int32_t SendCodec(VideoCodec* settings) const = 0;
    virtual VideoCodecType SendCodec() const = 0;
    virtual int32_t RegisterExternalEncoder(VideoEncoder* encoder, const VideoCodec* settings, uint8_t payloadType,
                                            bool internalSource = false) = 0;
    virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) = 0;
    virtual int32_t Bitrate(uint32_t* bitRateKbps) const = 0;
    virtual int32_t FrameRate(uint32_t* frameRate) const = 0;
    virtual int32_t SetChannelParameters(uint32_t networkRateKbps, uint8_t fractionLost, uint32_t rttMs) = 0;
    virtual int32_t SetReceiveChannelParameters(uint32_t rttMs) = 0;
    virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
    virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) = 0;
    virtual int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) = 0;
    virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) = 0;
    virtual int32_t SetVideoProtection(VCMVideoProtection method, bool enable, int lowRttNackThresholdMs = 30,
                                       int highRttNackThresholdMs = 300) = 0;
    virtual int32_t AddVideoFrame(VideoFrame& frame, const VideoContentMetrics* metrics = nullptr,
                                  CodecSpecificInfo* codecInfo = nullptr) = 0;
    // kVcmParameterError for a layer index above 3.
    virtual int32_t FrameTypeRequest(FrameType frameType, uint8_t layerIndex = 0) = 0;
    virtual int32_t EnableFrameDropper(bool enable) = 0;
    // The size chosen for RUdp mode, at most every 5 s; -1 with resolution control off.
    virtual int32_t UpdateRUdpEncodeResolution() = 0;
    virtual int32_t SentFrameCount(VCMFrameCount& frameCount) const = 0;

    // Receive side.
    virtual int32_t InitializeReceiver() = 0;
    virtual int32_t ReleaseReceiver() = 0;
    virtual int32_t RegisterReceiveCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                         bool requireKeyFrame = false, int8_t previousPayloadType = -1) = 0;
    virtual int32_t RegisterExternalDecoder(VideoDecoder* decoder, const char* payloadName, uint8_t payloadType,
                                            bool internalRenderTiming) = 0;
    virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) = 0;
    virtual int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) = 0;
    virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) = 0;
    virtual int32_t RegisterFrameStorageCallback(VCMFrameStorageCallback* callback) = 0;
    virtual int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) = 0;
    virtual int32_t Decode(uint16_t maxWaitTimeMs = 200) = 0;
    // 1 when the dual decoder decoded a frame, 0 when it had none, -6 on failure.
    virtual int32_t DecodeDualFrame(uint16_t maxWaitTimeMs = 200) = 0;
    virtual int32_t DecodeFromStorage(const EncodedVideoData& frame, bool startCodeForm) = 0;
    virtual int32_t ResetDecoder() = 0;
    // End of a stream: the pictures the decoder holds back for reordering go
    // to the receive callback now. Their number, or a negative error.
    virtual int32_t FlushDecoder() = 0;
    virtual int32_t ReceiveCodec(VideoCodec* settings) const = 0;
    virtual int32_t ReceiveCodec(uint8_t listId, VideoCodec* settings) const = 0;
    virtual int32_t ReceiveCodec(const char* payloadName, VideoCodec* settings) const = 0;
    virtual VideoCodecType ReceiveCodec() const = 0;
    virtual int32_t IncomingPacket(const uint8_t* payload, uint32_t payloadLength,
                                   const RuveDorRTPHeader& rtpHeader) = 0;
    virtual int32_t SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) = 0;
    virtual int32_t SetRenderDelay(uint32_t timeMs) = 0;
    virtual int32_t Delay() const = 0;
    virtual int32_t ReceivedFrameCount(VCMFrameCount& frameCount) const = 0;
    virtual uint32_t DiscardedPackets() const = 0;

    virtual int32_t SetSenderNackMode(int mode) = 0;
    virtual int32_t SetSenderReferenceSelection(bool enable) = 0;
    virtual int32_t SetSenderFEC(bool enable) = 0;
    virtual int32_t SetSenderKeyFramePeriod(uint32_t periodMs) = 0;
    virtual int32_t SetReceiverRobustnessMode(ReceiverRobustness robustness, DecodeErrors errorMode) = 0;

    // Media optimisation's CPU and resolution control.
    virtual int32_t SetDecodeResolution(uint16_t width, uint16_t height) = 0;
    virtual int32_t SetDecodeFrameRate(uint16_t frameRate) = 0;
    virtual int32_t EnableResolutionControl(bool on) = 0;
    virtual int32_t EnableResolutionControl(bool on, uint16_t level) = 0;
    virtual int32_t EnableCpuControl(bool on) = 0;
    virtual int32_t RUdpSetParm(bool on, uint32_t rateKbps) = 0;
    // overall and process are percentages; 0 switches the control off.
    virtual int32_t SetCpuControlTarget(uint16_t overall, uint16_t process) = 0;
    virtual int32_t SetCameraResolution(uint16_t width, uint16_t height) = 0;
    virtual int32_t InformFrameRotation() = 0;
    // What media optimisation asks for; applied by the next AddVideoFrame.
    virtual int32_t SetRatesCallback(uint32_t bitRateKbps, uint32_t frameRate) = 0;
    virtual int32_t SetChannelParametersCallback(uint8_t fractionLost, uint32_t rttMs) = 0;
    // The RTP module told of RUdp mode and of the rate the decoder manages.
    virtual int32_t RegisterDefaultRtpRtcp(RtpRtcp* rtp) = 0;
    virtual int32_t CameraOveruseAlert() = 0;
    virtual int32_t SetQP(int mode) = 0;
    virtual int32_t EnableQpModeSwitch(bool on) = 0;
    virtual int32_t OnSLIReceived(uint32_t id, uint8_t pictureId) = 0;
    virtual int32_t OnRPSIReceived(uint32_t id, uint64_t pictureId) = 0;
    // Clears the levels above the send codec's spatial layers in sendLevel too.
    virtual int32_t SetEncoderSendLevel(uint8_t sendLevel[4]) = 0;
    virtual int32_t SetEncoderCapacityProbe(bool on) = 0;
    virtual int32_t ProcessDecodedFrameRate(uint32_t& frameRate) = 0;

    virtual int32_t PreferSpatialOverTemporal(bool on) = 0;
    virtual int32_t RestartSend() = 0;
    virtual int32_t RegisterGeneralProcessObserver(int instanceId, int streamId, int trackId) = 0;
    virtual int32_t DeRegisterGeneralProcessObserver() = 0;
    virtual int32_t GetRegisteredCdc(VideoCodecType type, VideoCodec* settings) const = 0;
    virtual int32_t SetFallbackCdc() = 0;
};

} // namespace ruvedor
