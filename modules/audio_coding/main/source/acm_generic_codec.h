// The base of every codec object the audio coding module owns. It buffers
// 10 ms blocks and releases one frame (the packet size) at a time to the
// codec-specific encoder, runs voice-activity detection and, with DTX on,
// replaces passive blocks by comfort-noise SIDs; keeps the running RTP
// timestamp; initialises encoder and decoder against the codec database; and
// registers the decoder with NetEQ through a codec definition.
//
// Locking: every public operation takes the codec lock (exclusive, or shared
// for the read-only queries) and, around encoding and initialisation, the
// NetEQ decode lock after it (shared for the encoder, exclusive for the
// decoder), so NetEQ never decodes through a decoder being re-initialised.
// The ...Safe bodies run under those locks and call only each other.
#pragma once

#include <cstdint>

#include "modules/audio_coding/codecs/cng/cng.h"
#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"
#include "modules/audio_coding/neteq/mcu_dsp_common.h"
#include "modules/audio_processing/vad/vad.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace ruvedor {

class ACMNetEQ;

enum { kMaxFrameSizeSamples = 7680, kMaxVadBlocks = 12 };

class ACMGenericCodec {
public:
    explicit ACMGenericCodec(int16_t codecIndex = -1);
    virtual ~ACMGenericCodec();
    ACMGenericCodec(const ACMGenericCodec&) = delete;
    ACMGenericCodec& operator=(const ACMGenericCodec&) = delete;

    virtual ACMGenericCodec* CreateInstance() = 0;

    // ---- locking wrappers ----
    int32_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel, uint8_t channels);
    int16_t Encode(uint8_t* bitstream, int16_t* length, uint32_t* timestamp, RuveDorACMEncodingType* type,
                   bool* muted);
    bool EncoderInitialized();
    bool DecoderInitialized();
    int16_t InitEncoder(RuveDorACMCodecParams* params, bool force);
    int16_t InitDecoder(RuveDorACMCodecParams* params, bool force);
    int16_t ResetEncoder();
    int16_t ResetDecoder(int16_t payloadType);
    int16_t RegisterInNetEq(ACMNetEQ* netEq, const CodecInst& codec);
    int16_t EncoderParams(RuveDorACMCodecParams* params);
    virtual bool DecoderParams(RuveDorACMCodecParams* params, uint8_t payloadType);
    int16_t SetBitRate(int32_t rate);
    int32_t GetEstimatedBandwidth();
    int32_t SetEstimatedBandwidth(int32_t bandwidth, uint8_t loss, bool& fec);
    int32_t GetRedPayload(uint8_t* buffer, int16_t* length);
    int32_t ReplaceInternalDTX(bool replace);
    int32_t IsInternalDTXReplaced(bool* replaced);
    int16_t SaveDecoderParam(const RuveDorACMCodecParams* params);
    int16_t SetVAD(bool dtx, bool vad, ACMVADMode mode);
    uint32_t SamplesLeftToEncode();
    void DestructEncoder();
    void DestructDecoder();
    int16_t UnregisterFromNetEq(ACMNetEQ* netEq, int16_t payloadType);
    void SetIsMaster(bool master);
    void SetUniqueID(uint32_t id) { uniqueId_ = id; }
    void SetNetEqDecodeLock(RWLockWrapper* lock) { netEqDecodeLock_ = lock; }
    int16_t CodecIndex() const { return codecId_; }
    int32_t DroppedSamples() const { return droppedSamples_; }

    // ---- codec hooks with defaults ----
    virtual int16_t UpdateDecoderSampFreq(int16_t /*codecId*/) { return 0; }
    virtual int16_t UpdateEncoderSampFreq(uint16_t frequency);
    virtual int16_t EncoderSampFreq(uint16_t& frequency);
    virtual int32_t ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool);
    virtual int32_t SetISACMaxPayloadSize(uint16_t);
    virtual int32_t SetISACMaxRate(uint32_t);
    virtual int32_t GetAACCookie(void** cookie);
    virtual int16_t REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*);
    virtual bool IsTrueStereoCodec() { return false; }
    virtual int16_t SetAMREncoderPackingFormat(ACMAMRPackingFormat format);
    virtual int16_t SetAMRDecoderPackingFormat(ACMAMRPackingFormat format);
    virtual int16_t SetAMRWBEncoderPackingFormat(ACMAMRPackingFormat format);
    virtual int16_t SetAMRWBDecoderPackingFormat(ACMAMRPackingFormat format);
    virtual int16_t SetOpusMode(bool voice);
    virtual int16_t UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t third);
    virtual int16_t GetRedBw(uint8_t& level, uint32_t& rate);
    virtual int16_t SetAudioArs(bool enable);
    virtual int16_t SetAudioArsParams(uint32_t minimum, uint32_t maximum);
    virtual int16_t GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameMs);
    virtual int16_t AudioPitch(int32_t& pitch);
    virtual int16_t GetFecCommand(bool& red);
    virtual int16_t SetFecMode(FecMode mode);
    // In-band FEC asked by the peer; -1 from codecs without it (no trace).
    virtual int16_t SetInbandFec(bool) { return -1; }

protected:
    virtual int16_t DecodeSafe(uint8_t*, int16_t, int16_t*, int16_t*, int8_t*) { return 0; }
    virtual int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels);
    virtual int32_t CodecDef(RuveDorNetEQ_CodecDef& def, const CodecInst& codec) = 0;
    virtual int16_t DecoderParamsSafe(RuveDorACMCodecParams* params, uint8_t payloadType);
    virtual void DestructEncoderSafe() = 0;
    virtual void DestructDecoderSafe() = 0;
    virtual int16_t SetBitRateSafe(int32_t rate);
    virtual int32_t GetEstimatedBandwidthSafe() { return -1; }
    virtual int32_t SetEstimatedBandwidthSafe(int32_t, uint8_t, bool&) { return -1; }
    virtual int32_t GetRedPayloadSafe(uint8_t*, int16_t*) { return -1; }
    virtual int32_t ReplaceInternalDTXSafe(bool) { return -1; }
    virtual int32_t IsInternalDTXReplacedSafe(bool* replaced);
    virtual int16_t UnregisterFromNetEqSafe(ACMNetEQ* netEq, int16_t payloadType) = 0;
    virtual int16_t EnableDTX();
    virtual int16_t DisableDTX();
    virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* length) = 0;
    virtual int16_t InternalInitEncoder(RuveDorACMCodecParams* params) = 0;
    virtual int16_t InternalInitDecoder(RuveDorACMCodecParams* params) = 0;
    virtual int16_t InternalCreateEncoder() = 0;
    virtual int16_t InternalCreateDecoder() = 0;
    virtual void InternalDestructEncoderInst(void* inst) = 0;
    virtual int16_t InternalResetEncoder();
    virtual bool CanChangeEncodingParam(CodecInst&) { return true; }
    virtual void CurrentRate(int32_t& /*rate*/) {}
    virtual void SaveDecoderParamSafe(const RuveDorACMCodecParams* params);

    // Bodies shared by the wrappers and the codec classes.
    int16_t EncodeSafe(uint8_t* bitstream, int16_t* length, uint32_t* timestamp, RuveDorACMEncodingType* type,
                       bool* muted);
    int16_t InitEncoderSafe(RuveDorACMCodecParams* params, bool force);
    int16_t InitDecoderSafe(RuveDorACMCodecParams* params, bool force);
    int16_t ResetEncoderSafe();
    int16_t SetVADSafe(bool dtx, bool vad, ACMVADMode mode);
    int16_t EnableVAD(ACMVADMode mode);
    void DisableVAD();
    int16_t ProcessFrameVADDTX(uint8_t* bitstream, int16_t* length, int16_t* consumed, bool* muted);
    int16_t EncoderParamsSafe(RuveDorACMCodecParams* params);
    // Names of the current encoder (case-insensitive).
    bool EncoderIs(const char* name) const;

    // State (see the header comment of each field in the implementation).
    int16_t* inAudio_ = nullptr;
    int16_t inAudioIxWrite_ = 0;
    int16_t inAudioIxRead_ = 0;
    int16_t frameLenSmpl_ = -1;
    int16_t configuredFrameLen_ = -1;
    uint16_t noChannels_ = 1;
    int16_t codecId_ = -1;
    int32_t droppedSamples_ = 0;
    bool encoderExist_ = false;
    bool decoderExist_ = false;
    bool encoderInitialized_ = false;
    bool decoderInitialized_ = false;
    bool registeredInNetEq_ = false;
    RuveDorVadInst* ptrVADInst_ = nullptr;
    bool vadEnabled_ = false;
    ACMVADMode vadMode_ = VADNormal;
    int16_t vadLabel_[kMaxVadBlocks] = {};
    bool dtxEnabled_ = false;
    RuveDorCngEncInst* ptrDTXInst_ = nullptr;
    uint8_t numLPCParams_ = 8;
    bool sentCNPrevious_ = false;
    bool isMaster_ = true;
    int16_t prevFrameCNG_ = 0;
    RuveDorACMCodecParams encoderParams_;
    RuveDorACMCodecParams decoderParams_;
    RWLockWrapper* netEqDecodeLock_ = nullptr;
    RWLockWrapper* codecWrapperLock_;
    uint32_t lastTimestamp_ = 0;
    uint32_t lastInputTimestamp_ = 0xD87F3F9F;
    uint32_t uniqueId_ = 0;
    int32_t fecMode_ = 0;
};

} // namespace ruvedor
