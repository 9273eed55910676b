// The audio codec engine of one voice channel. Send side: 10 ms blocks in
// (Add10MsData), adapted to the send codec's channels and rate; each Process
// encodes at most one frame, adds RFC 2198 redundancy when asked, picks the
// payload type (codec, comfort noise or RED) and hands the payload to the
// packetization callback. Receive side: decoders registered in NetEQ by
// payload type, received payloads inserted, 10 ms of playout out at any rate,
// in-band DTMF reported. Adaptive rate switching and loss-driven redundancy
// meet here. Thread rules: the capture thread (Add10MsData, Process), the
// receive thread (IncomingPacket), the playout thread (PlayoutData10Ms) and
// API threads may call at once; callbacks run without the module's locks.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"
#include "modules/audio_coding/main/source/acm_dtmf_detection.h"
#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class AudioPacketizationCallback {
public:
    virtual ~AudioPacketizationCallback() {}
    virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* payload,
                             uint16_t payloadSize, const RTPFragmentationHeader* fragmentation) = 0;
};

class ACMVADCallback {
public:
    virtual ~ACMVADCallback() {}
    virtual int32_t InFrameType(int16_t frameType, bool muted) = 0;
};

class AudioPacketRequestCallback {
public:
    virtual int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) = 0;
    virtual ~AudioPacketRequestCallback() {}
};

class AudioCodingFeedback {
public:
    virtual ~AudioCodingFeedback() {}
    virtual int32_t IncomingDtmf(uint8_t digitDtmf, bool end) = 0;
};

class AudioCodingModule : public Module {
public:
    typedef int64_t (*NowMsFn)();
    // `clock` gives monotonic milliseconds (NACK polling, NetEQ arrival times);
    // null uses the process's monotonic clock.
    static AudioCodingModule* Create(int32_t id, const char* tag = nullptr, const char* file = nullptr, int line = 0,
                                     NowMsFn clock = nullptr);
    static void Destroy(AudioCodingModule* module, const char* tag = nullptr);

    static uint8_t NumberOfCodecs();
    static int32_t Codec(uint8_t index, CodecInst& codec);
    static int32_t Codec(const char* name, CodecInst& codec, int32_t samplingFreqHz = -1);
    static int32_t Codec(const char* name, int32_t samplingFreqHz = -1);
    static bool IsCodecValid(const CodecInst& codec);

    // Send side.
    virtual int32_t InitializeSender() = 0;
    virtual int32_t ResetEncoder() = 0;
    virtual int32_t RegisterSendCodec(const CodecInst& codec) = 0;
    virtual int32_t SendCodec(CodecInst& codec) const = 0;
    virtual int32_t AudioPitch(int32_t& pitch) = 0;
    virtual int32_t SendFrequency() const = 0;
    virtual int32_t SendBitrate() const = 0;
    virtual int32_t SetReceivedEstimatedBandwidth(int32_t bandwidth, uint8_t loss) = 0;
    virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
    virtual int32_t Add10MsData(const AudioFrame& frame) = 0;
    virtual int32_t SetFECStatus(FecMode mode) = 0;
    virtual int32_t SetNackStatus(bool enable) = 0;
    virtual bool FECStatus() const = 0;
    virtual int32_t SetVAD(bool dtx, bool vad, ACMVADMode mode) = 0;
    virtual int32_t VAD(bool& dtx, bool& vad, ACMVADMode& mode) const = 0;
    virtual int32_t ReplaceInternalDTXWithRuveDor(bool replace) = 0;
    virtual int32_t IsInternalDTXReplacedWithRuveDor(bool& replaced) = 0;
    virtual int32_t RegisterVADCallback(ACMVADCallback* callback) = 0;

    // Receive side.
    virtual int32_t InitializeReceiver() = 0;
    virtual int32_t ResetDecoder() = 0;
    virtual int32_t ReceiveFrequency() const = 0;
    virtual int32_t PlayoutFrequency() const = 0;
    virtual int32_t RegisterReceiveCodec(const CodecInst& codec) = 0;
    virtual int32_t UnregisterReceiveCodec(int16_t payloadType) = 0;
    virtual int32_t ReceiveCodec(CodecInst& codec) const = 0;
    virtual int32_t ReceiveCodec(uint8_t index, CodecInst& codec) const = 0;
    virtual int32_t IncomingPacket(const uint8_t* payload, int32_t length, const RuveDorRTPHeader& header) = 0;
    virtual int32_t IncomingPayload(const uint8_t* payload, int32_t length, uint8_t payloadType,
                                    uint32_t timestamp = 0) = 0;
    virtual int32_t SetMinimumPlayoutDelay(int32_t ms) = 0;
    virtual int32_t GetMinimumPlayoutDelay(int32_t& ms) = 0;
    virtual int32_t RegisterIncomingMessagesCallback(AudioCodingFeedback* callback,
                                                     ACMCountries country = ACMDisableCountryDetection) = 0;
    virtual int32_t SetDtmfPlayoutStatus(bool enable) = 0;
    virtual bool DtmfPlayoutStatus() const = 0;
    virtual int32_t SetBackgroundNoiseMode(ACMBackgroundNoiseMode mode) = 0;
    virtual int32_t BackgroundNoiseMode(ACMBackgroundNoiseMode& mode) = 0;
    virtual int32_t SetBufferSize(int32_t packets) = 0;
    virtual int32_t GetBufferSize(int32_t& packets) = 0;
    virtual int32_t PlayoutTimestamp(uint32_t& timestamp) = 0;
    virtual int32_t DecoderEstimatedBandwidth() const = 0;
    virtual int32_t SetPlayoutMode(AudioPlayoutMode mode) = 0;
    virtual AudioPlayoutMode PlayoutMode() const = 0;
    virtual int32_t PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame& frame) = 0;
    virtual int32_t SetReceiveVADMode(ACMVADMode mode) = 0;
    virtual ACMVADMode ReceiveVADMode() const = 0;

    virtual int32_t SetISACMaxRate(uint32_t rate) = 0;
    virtual int32_t GetAACCookie(void** cookie) = 0;
    virtual int32_t SetISACMaxPayloadSize(uint16_t bytes) = 0;
    virtual int32_t ConfigISACBandwidthEstimator(uint8_t frameSizeMs, uint16_t rateBitPerSec,
                                                 bool enforceFrameSize) = 0;
    virtual int32_t NetworkStatistics(ACMNetworkStatistics& stats) const = 0;
    virtual int32_t SetAMREncoderPackingFormat(AmrMode mode) = 0;
    virtual int32_t SetAMRDecoderPackingFormat(AmrMode mode) = 0;
    virtual int32_t SetAMRWBEncoderPackingFormat(AmrMode mode) = 0;
    virtual int32_t SetAMRWBDecoderPackingFormat(AmrMode mode) = 0;
    virtual int32_t SetOpusMode(OpusMode mode) = 0;
    virtual int16_t UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t loss) = 0;
    virtual int16_t GetRedBw(uint8_t& level, uint32_t& rate) = 0;
    virtual int16_t SetAudioArs(bool enable) = 0;
    virtual int16_t SetAudioArsParams(uint32_t low, uint32_t high) = 0;
    virtual int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameLength) = 0;
    virtual int32_t ProcessOutPutMixedFrame(uint8_t* buffer) = 0;
    virtual int32_t RegisterPacketRequestCallback(AudioPacketRequestCallback* callback) = 0;
    // The peer asked for Opus in-band FEC (its description's useinbandfec=1):
    // the Opus send codec codes it from its first packet, within its rate.
    virtual int32_t SetOpusInbandFec(bool asked) = 0;

    ~AudioCodingModule() override {}
};

} // namespace ruvedor
