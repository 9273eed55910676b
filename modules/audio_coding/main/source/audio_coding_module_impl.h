// The audio coding module's implementation: one codec object per database
// entry in use (shared with its mirror entry), a slave table for stereo
// reception, two resamplers, the NetEQ wrapper and an optional DTMF detector.
// The module lock (recursive) guards the tables and settings; the callback
// lock only the DTMF and packet-request callback pointers and the DTMF call.
#pragma once

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_coding/main/source/acm_neteq.h"
#include "modules/audio_coding/main/source/acm_resampler.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// The tables below hold only pointers, so a forward declaration is enough here. Code that calls
// into a codec object must include acm_generic_codec.h, as the receive half does.
class ACMGenericCodec;

// kMaxNumCodecs sizes the per-entry tables, which are indexed by position in the codec database.
// ACMCodecDB::kNumCodecs must therefore not exceed 50, because loops up to that count write into
// these arrays.
enum { kMaxNumCodecs = 50, kRedBufferBytes = 7680, kMaxPayloadBytes = 15360 };

class AudioCodingModuleImpl : public AudioCodingModule {
public:
    explicit AudioCodingModuleImpl(int32_t id, NowMsFn clock = nullptr);
    ~AudioCodingModuleImpl() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    int32_t InitializeSender() override;
    int32_t ResetEncoder() override;
    int32_t RegisterSendCodec(const CodecInst& codec) override;
    int32_t SendCodec(CodecInst& codec) const override;
    int32_t AudioPitch(int32_t& pitch) override;
    int32_t SendFrequency() const override;
    int32_t SendBitrate() const override;
    int32_t SetReceivedEstimatedBandwidth(int32_t bandwidth, uint8_t loss) override;
    int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override;
    int32_t Add10MsData(const AudioFrame& frame) override;
    int32_t SetFECStatus(FecMode mode) override;
    int32_t SetNackStatus(bool enable) override;
    bool FECStatus() const override;
    int32_t SetVAD(bool dtx, bool vad, ACMVADMode mode) override;
    int32_t VAD(bool& dtx, bool& vad, ACMVADMode& mode) const override;
    int32_t ReplaceInternalDTXWithRuveDor(bool replace) override;
    int32_t IsInternalDTXReplacedWithRuveDor(bool& replaced) override;
    int32_t RegisterVADCallback(ACMVADCallback* callback) override;

    int32_t InitializeReceiver() override;
    int32_t ResetDecoder() override;
    int32_t ReceiveFrequency() const override;
    int32_t PlayoutFrequency() const override;
    int32_t RegisterReceiveCodec(const CodecInst& codec) override;
    int32_t UnregisterReceiveCodec(int16_t payloadType) override;
    int32_t ReceiveCodec(CodecInst& codec) const override;
    int32_t ReceiveCodec(uint8_t index, CodecInst& codec) const override;
    int32_t IncomingPacket(const uint8_t* payload, int32_t length, const RuveDorRTPHeader& header) override;
    int32_t IncomingPayload(const uint8_t* payload, int32_t length, uint8_t payloadType, uint32_t timestamp) override;
    int32_t SetMinimumPlayoutDelay(int32_t ms) override;
    int32_t GetMinimumPlayoutDelay(int32_t& ms) override;
    int32_t RegisterIncomingMessagesCallback(AudioCodingFeedback* callback, ACMCountries country) override;
    int32_t SetDtmfPlayoutStatus(bool enable) override;
    bool DtmfPlayoutStatus() const override;
    int32_t SetBackgroundNoiseMode(ACMBackgroundNoiseMode mode) override;
    int32_t BackgroundNoiseMode(ACMBackgroundNoiseMode& mode) override;
    int32_t SetBufferSize(int32_t packets) override;
    int32_t GetBufferSize(int32_t& packets) override;
    int32_t PlayoutTimestamp(uint32_t& timestamp) override;
    int32_t DecoderEstimatedBandwidth() const override;
    int32_t SetPlayoutMode(AudioPlayoutMode mode) override;
    AudioPlayoutMode PlayoutMode() const override;
    int32_t PlayoutData10Ms(int32_t desiredFreqHz, AudioFrame& frame) override;
    int32_t SetReceiveVADMode(ACMVADMode mode) override;
    ACMVADMode ReceiveVADMode() const override;

    int32_t SetISACMaxRate(uint32_t rate) override;
    int32_t GetAACCookie(void** cookie) override;
    int32_t SetISACMaxPayloadSize(uint16_t bytes) override;
    int32_t ConfigISACBandwidthEstimator(uint8_t frameSizeMs, uint16_t rateBitPerSec, bool enforce) override;
    int32_t NetworkStatistics(ACMNetworkStatistics& stats) const override;
    int32_t SetAMREncoderPackingFormat(AmrMode mode) override;
    int32_t SetAMRDecoderPackingFormat(AmrMode mode) override;
    int32_t SetAMRWBEncoderPackingFormat(AmrMode mode) override;
    int32_t SetAMRWBDecoderPackingFormat(AmrMode mode) override;
    int32_t SetOpusMode(OpusMode mode) override;
    int32_t SetOpusInbandFec(bool asked) override;
    int16_t UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t loss) override;
    int16_t GetRedBw(uint8_t& level, uint32_t& rate) override;
    int16_t SetAudioArs(bool enable) override;
    int16_t SetAudioArsParams(uint32_t low, uint32_t high) override;
    int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameLength) override;
    int32_t ProcessOutPutMixedFrame(uint8_t* buffer) override;
    int32_t RegisterPacketRequestCallback(AudioPacketRequestCallback* callback) override;

private:
    bool HaveValidEncoder(const char* caller) const;
    void SetRed(bool on);
    void ResetRedBuffers();
    void ApplyFecCommand();
    // The Safe suffix means that the method doesn't take the module lock itself: the caller must
    // already hold it, as InitializeReceiver() and RegisterReceiveCodec() do.
    int32_t InitializeReceiverSafe();
    // Creates or reuses the object for one entry and registers it in NetEQ; instance 0 is the
    // master table and 1 the slave table. Register the master first, since a true stereo codec is
    // shared from there.
    int32_t RegisterRecCodecMSSafe(const CodecInst& codec, int16_t index, int16_t mirror, int instance);
    int32_t UnregisterReceiveCodecSafe(int16_t index);
    ACMGenericCodec* CodecByName(const char* name) const;
    int64_t NowMs() const;

    int32_t id_;
    NowMsFn clock_;
    CodecInst sendCodecInst_;
    bool sendCodecRegistered_ = false;
    int32_t currentSendCodecIdx_ = -1;
    // 13 is the static RTP payload type for CN; 97, 98, 99 and 114 lie in the dynamic range 96 to
    // 127.
    uint8_t cngNbPltype_ = 13, cngWbPltype_ = 98, cngSwbPltype_ = 99, cngFbPltype_ = 97;
    uint8_t redPltype_ = 114;
    bool vadEnabled_ = false, dtxEnabled_ = false;
    ACMVADMode vadMode_ = VADNormal;
    // Several slots may point to the same object, and a slot keeps its object after
    // unregistration. A filled slot therefore doesn't mean a registered codec: check
    // registeredPlTypes_ as well.
    ACMGenericCodec* codecs_[kMaxNumCodecs] = {};
    // Filled for stereo reception only. For a true stereo codec the slot holds the same pointer as
    // codecs_, so code that destroys or tears down both tables must compare the pointers first.
    ACMGenericCodec* slaveCodecs_[kMaxNumCodecs] = {};
    // Index of the entry that owns the object used by this one. An entry that maps to itself is
    // the owner, and only the owner destructs the decoder.
    int16_t mirrorCodecIdx_[kMaxNumCodecs];
    bool stereoReceive_[kMaxNumCodecs] = {};
    // True once a stereo codec has been registered; a CN entry registered after that goes into the
    // slave as well.
    bool stereoReceiveRegistered_ = false;
    // Set by IncomingPacket() when the payload type changes: 2 if the matching entry is marked
    // stereo, otherwise 1.
    int32_t expectedChannels_ = 1;
    // Channel number of the last accepted packet while two channels are expected; 0 after a codec
    // change, so that the first packet has no predecessor to be checked against.
    int32_t prevReceivedChannel_ = 0;
    ACMResampler inputResampler_;
    ACMResampler outputResampler_;
    ACMNetEQ netEq_;
    CriticalSectionWrapper* acmCritSect_;
    CriticalSectionWrapper* callbackCritSect_;
    AudioPacketizationCallback* packetizationCallback_ = nullptr;
    ACMVADCallback* vadCallback_ = nullptr;
    AudioPacketRequestCallback* packetRequestCallback_ = nullptr;
    AudioCodingFeedback* dtmfCallback_ = nullptr;
    // 255 stands for no codec yet. RTP payload types have seven bits, so no real one equals it.
    uint8_t lastRecvAudioCodecPltype_ = 255;
    bool isFirstRed_ = true;
    bool fecEnabled_ = false;
    int32_t fecMode_ = 0;
    bool opusInbandFec_ = false;
    bool arsEnabled_ = false;
    bool nackEnabled_ = false;
    uint8_t* redBuffer_;
    RTPFragmentationHeader* fragmentation_;
    uint32_t lastFecTimestamp_ = 0;
    // 255 means that no RED payload type is registered.
    uint8_t receiveRedPayloadType_ = 255;
    uint8_t previousPayloadType_ = 255;
    // Payload type under which each entry is registered for receiving, or -1 for none. It is
    // written only after NetEQ has accepted the codec.
    int16_t registeredPlTypes_[kMaxNumCodecs];
    bool receiverInitialized_ = false;
    bool cngRegistered_ = false;
    // Running header that IncomingPayload() creates on first use and advances after each accepted
    // payload, for callers that have no RTP header of their own.
    RuveDorRTPHeader* auxRtpHeader_ = nullptr;
    uint16_t packSizeSamp_ = 0;
    // Exists only while an incoming-message callback is registered, so a null pointer also means
    // that playout skips detection.
    ACMDTMFDetection* dtmfDetector_ = nullptr;
    // 999 means no tone. The value outlives a playout call because the end of a tone is reported
    // with the number of the tone before it.
    uint16_t lastDetectedTone_ = 999;
    int64_t lastNackPollMs_;
    int32_t nackPollIntervalMs_ = 20;
    uint32_t lastTimestamp_ = 0xD87F3F9F;
    uint32_t lastInTimestamp_ = 0xD87F3F9F;
    AudioFrame audioFrame_;
};

} // namespace ruvedor
