#include "modules/audio_coding/main/source/acm_generic_codec.h"

#include <cstring>
#include <new>

#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_neteq.h"
#include "modules/audio_coding/main/source/acm_trace.h"

namespace ruvedor {

namespace {

class CodecLocks {
public:
    // The codec lock first, then the NetEQ decode lock (when set).
    CodecLocks(RWLockWrapper* codec, RWLockWrapper* netEq, bool netEqExclusive)
        : codec_(codec), netEq_(netEq), exclusive_(netEqExclusive)
    {
        codec_->AcquireLockExclusive();
        if (netEq_) exclusive_ ? netEq_->AcquireLockExclusive() : netEq_->AcquireLockShared();
    }
    ~CodecLocks()
    {
        if (netEq_) exclusive_ ? netEq_->ReleaseLockExclusive() : netEq_->ReleaseLockShared();
        codec_->ReleaseLockExclusive();
    }
    CodecLocks(const CodecLocks&) = delete;
    CodecLocks& operator=(const CodecLocks&) = delete;

private:
    RWLockWrapper* codec_;
    RWLockWrapper* netEq_;
    bool exclusive_;
};

void EmptyParams(RuveDorACMCodecParams* p)
{
    std::memset(p, 0, sizeof *p);
    p->codecInstant.pltype = -1;
}

} // namespace

ACMGenericCodec::ACMGenericCodec(int16_t codecIndex) : codecId_(codecIndex)
{
    EmptyParams(&encoderParams_);
    EmptyParams(&decoderParams_);
    codecWrapperLock_ = RWLockWrapper::CreateRWLock("/ruvedor/audio/codec", __FILE__, __LINE__);
}

ACMGenericCodec::~ACMGenericCodec()
{
    if (ptrVADInst_) RuveDorVad_Free(ptrVADInst_);
    delete[] inAudio_;
    if (ptrDTXInst_) RuveDorCng_FreeEnc(ptrDTXInst_);
    delete codecWrapperLock_;
}

bool ACMGenericCodec::EncoderIs(const char* name) const
{
    return ACMSameName(encoderParams_.codecInstant.plname, name);
}

// ---- adding and encoding ----

int32_t ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t samplesPerChannel,
                                     uint8_t channels)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return Add10MsDataSafe(timestamp, data, samplesPerChannel, channels);
}

int32_t ACMGenericCodec::Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t length, uint8_t channels)
{
    uint16_t freq = 0;
    if (EncoderSampFreq(freq) < 0 || length != freq / 100 || !data || !inAudio_ || channels < 1 || channels > 2)
        return -1;
    if (timestamp == lastInputTimestamp_)
        ACM_CODEC_TRACE(kTraceDebug, "Adding 10ms with previous timestamp, this will sound bad");
    lastInputTimestamp_ = timestamp;
    const int n = length * channels;
    if (inAudioIxWrite_ + n <= kMaxFrameSizeSamples) {
        std::memcpy(inAudio_ + inAudioIxWrite_, data, static_cast<size_t>(n) * 2);
        inAudioIxWrite_ = static_cast<int16_t>(inAudioIxWrite_ + n);
        return 0;
    }
    // Overflow: drop the oldest samples so that the buffer ends full.
    const int drop = inAudioIxWrite_ + n - kMaxFrameSizeSamples;
    const int keep = inAudioIxWrite_ - drop;
    if (keep > 0) std::memmove(inAudio_, inAudio_ + drop, static_cast<size_t>(keep) * 2);
    const int skip = keep < 0 ? -keep : 0;  // more than the buffer: only its tail fits
    std::memcpy(inAudio_ + (keep > 0 ? keep : 0), data + skip, static_cast<size_t>(n - skip) * 2);
    inAudioIxWrite_ = kMaxFrameSizeSamples;
    droppedSamples_ += drop;
    return -drop;
}

int16_t ACMGenericCodec::Encode(uint8_t* bitstream, int16_t* length, uint32_t* timestamp,
                                RuveDorACMEncodingType* type, bool* muted)
{
    CodecLocks lock(codecWrapperLock_, netEqDecodeLock_, false);
    return EncodeSafe(bitstream, length, timestamp, type, muted);
}

int16_t ACMGenericCodec::EncodeSafe(uint8_t* bitstream, int16_t* length, uint32_t* timestamp,
                                    RuveDorACMEncodingType* type, bool* muted)
{
    *muted = false;
    if (inAudioIxWrite_ < frameLenSmpl_ * noChannels_ || frameLenSmpl_ <= 0) {
        *length = 0;
        *timestamp = 0;
        *type = kNoEncoding;
        return 0;
    }
    if (ACMCodecDB::BasicCodingBlock(codecId_) < 0 || !encoderExist_ || !encoderInitialized_) {
        *length = 0;
        *timestamp = 0;
        *type = kNoEncoding;
        ACM_CODEC_TRACE(kTraceError, "EncodeSafe: error, basic coding sample block is negative");
        return -1;
    }
    inAudioIxRead_ = 0;
    int16_t cnConsumed = 0;
    int16_t status = ProcessFrameVADDTX(bitstream, length, &cnConsumed, muted);
    if (status < 0) {
        *length = 0;
        *type = kNoEncoding;
    } else if (cnConsumed == 0) {
        sentCNPrevious_ = false;
        status = InternalEncode(bitstream, length);
        if (status < 0) {
            ACM_CODEC_TRACE(kTraceError, "EncodeSafe: error in internalEncode");
            *length = 0;
            *type = kNoEncoding;
        } else {
            *type = vadLabel_[0] == 1 ? kActiveNormalEncoded : kPassiveNormalEncoded;
            if (*length == 0 && inAudioIxWrite_ <= inAudioIxRead_) {
                *length = 1;
                *type = kNoEncoding;
            }
        }
    } else {
        inAudioIxRead_ = cnConsumed;
        uint16_t freq = 0;
        EncoderSampFreq(freq);
        switch (freq) {
        case 8000: *type = kPassiveDTXNB; break;
        case 16000: *type = kPassiveDTXWB; break;
        case 32000: *type = kPassiveDTXSWB; break;
        case 48000: *type = kPassiveDTXFB; break;
        default:
            ACM_CODEC_TRACE(kTraceError, "EncodeSafe: Wrong sampling frequency for DTX.");
            status = -1;
            *type = kNoEncoding;
            break;
        }
        if (status >= 0 && *length == 0 && (sentCNPrevious_ || inAudioIxWrite_ <= inAudioIxRead_)) {
            *length = 1;
            *type = kNoEncoding;
        }
        sentCNPrevious_ = true;
    }
    // Keep what was not consumed.
    if (inAudioIxRead_ > inAudioIxWrite_) inAudioIxRead_ = inAudioIxWrite_;
    const int left = inAudioIxWrite_ - inAudioIxRead_;
    if (left > 0) std::memmove(inAudio_, inAudio_ + inAudioIxRead_, static_cast<size_t>(left) * 2);
    inAudioIxWrite_ = static_cast<int16_t>(left);
    // Running RTP timestamp.
    if (lastTimestamp_ == 0) {
        lastTimestamp_ = lastInputTimestamp_;
    } else {
        const uint32_t k = static_cast<uint32_t>(inAudioIxRead_ / noChannels_);
        if (EncoderIs("G722")) lastTimestamp_ += k / 2;
        else if (EncoderIs("opus")) lastTimestamp_ += 3 * k;
        else lastTimestamp_ += k;
    }
    *timestamp = lastTimestamp_;
    inAudioIxRead_ = 0;
    return status < 0 ? -1 : *length;
}

int16_t ACMGenericCodec::ProcessFrameVADDTX(uint8_t* bitstream, int16_t* length, int16_t* consumed, bool* muted)
{
    *consumed = 0;
    if (!vadEnabled_) {
        for (int16_t& l : vadLabel_) l = 1;
        return 0;
    }
    uint16_t freq = 0;
    EncoderSampFreq(freq);
    const int s10 = freq / 100;
    const int d = freq ? frameLenSmpl_ * 1000 / freq : 0;
    int blocks[4] = {frameLenSmpl_, 0, 0, 0};
    int count = 1;
    if (d == 40) {
        blocks[0] = blocks[1] = 2 * s10;
        count = 2;
    } else if (d == 120) {
        for (int& b : blocks) b = 3 * s10;
        count = 4;
    } else if (d > 30) {
        blocks[0] = 3 * s10;
        blocks[1] = frameLenSmpl_ - 3 * s10;
        count = 2;
    }
    int offset = 0;  // per channel
    for (int b = 0; b < count; ++b) {
        const int len = blocks[b];
        int16_t mono[1440];
        if (len <= 0 || len > 1440) return -1;
        if (noChannels_ == 2) {
            for (int i = 0; i < len; ++i)
                mono[i] = static_cast<int16_t>((inAudio_[2 * (offset + i)] + inAudio_[2 * (offset + i) + 1]) / 2);
        } else {
            std::memcpy(mono, inAudio_ + offset, static_cast<size_t>(len) * 2);
        }
        const int vad = RuveDorVad_Process(ptrVADInst_, static_cast<int16_t>(freq), mono, static_cast<int16_t>(len));
        if (vad < 0) return -1;
        vadLabel_[b] = static_cast<int16_t>(vad);
        int cn = 0;
        if (b == 0 && vad == 0 && dtxEnabled_) {
            *length = 0;
            if (vadMode_ == VADAggr || vadMode_ == VADVeryAggr) {
                std::memset(inAudio_ + offset * noChannels_, 0, static_cast<size_t>(len * noChannels_) * 2);
                std::memset(mono, 0, static_cast<size_t>(len) * 2);
                *muted = true;
            }
            for (int piece = 0; s10 > 0 && piece < len / s10; ++piece) {
                int16_t sidLen = 0;
                const int16_t r = RuveDorCng_Encode(ptrDTXInst_, mono + piece * s10, static_cast<int16_t>(s10), bitstream,
                                                    &sidLen, prevFrameCNG_ == 0 ? 1 : 0);
                if (r < 0) return -1;
                prevFrameCNG_ = 1;
                cn += noChannels_ * s10;
                *length = static_cast<int16_t>(*length + sidLen);
            }
            if (cn != len * noChannels_) cn = 0;
        } else {
            prevFrameCNG_ = 0;
        }
        if (cn > 0) {
            *consumed = static_cast<int16_t>(cn);
            break;
        }
        offset += len;
    }
    return 0;
}

// ---- encoder and decoder set-up ----

int16_t ACMGenericCodec::InitEncoder(RuveDorACMCodecParams* params, bool force)
{
    CodecLocks lock(codecWrapperLock_, netEqDecodeLock_, false);
    return InitEncoderSafe(params, force);
}

int16_t ACMGenericCodec::InitEncoderSafe(RuveDorACMCodecParams* params, bool force)
{
    int mirror = -1;
    const int number = ACMCodecDB::CodecNumber(&params->codecInstant, &mirror);
    if (number < 0) {
        ACM_CODEC_TRACE(kTraceError, "InitEncoderSafe: error, codec number negative");
        return -1;
    }
    if (codecId_ >= 0 && codecId_ != number && codecId_ != mirror) {
        ACM_CODEC_TRACE(kTraceError, "InitEncoderSafe: current codec is not the same as the one given by codecParams");
        return -1;
    }
    if (!CanChangeEncodingParam(params->codecInstant)) {
        ACM_CODEC_TRACE(kTraceError, "InitEncoderSafe: cannot change encoding parameters");
        return -1;
    }
    if (encoderInitialized_ && !force) return 0;
    if (!encoderExist_) {
        if (InternalCreateEncoder() < 0) {
            ACM_CODEC_TRACE(kTraceError, "CreateEncoder: error in internal create encoder");
            ACM_CODEC_TRACE(kTraceError, "InitEncoderSafe: cannot create encoder");
            return -1;
        }
        encoderExist_ = true;
    }
    frameLenSmpl_ = static_cast<int16_t>(params->codecInstant.pacsize);
    configuredFrameLen_ = frameLenSmpl_;
    if (ACMSameName(params->codecInstant.plname, "opus") && params->codecInstant.rate > 32000) {
        const int limit = params->codecInstant.plfreq * 60 / 1000;
        if (frameLenSmpl_ > limit) frameLenSmpl_ = configuredFrameLen_ = static_cast<int16_t>(limit);
    }
    noChannels_ = static_cast<uint16_t>(params->codecInstant.channels);
    if (InternalInitEncoder(params) < 0) {
        encoderInitialized_ = false;
        ACM_CODEC_TRACE(kTraceError, "InitEncoderSafe: error in init encoder");
        return -1;
    }
    encoderParams_ = *params;
    encoderInitialized_ = true;
    if (!inAudio_) {
        inAudio_ = new (std::nothrow) int16_t[kMaxFrameSizeSamples];
        if (!inAudio_) return -1;
        std::memset(inAudio_, 0, kMaxFrameSizeSamples * sizeof(int16_t));
    }
    return SetVADSafe(encoderParams_.enableDTX, encoderParams_.enableVAD, encoderParams_.vadMode);
}

int16_t ACMGenericCodec::SetVAD(bool dtx, bool vad, ACMVADMode mode)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return SetVADSafe(dtx, vad, mode);
}

int16_t ACMGenericCodec::SetVADSafe(bool dtx, bool vad, ACMVADMode mode)
{
    if (dtx) {
        if (EnableDTX() < 0) {
            ACM_CODEC_TRACE(kTraceError, "SetVADSafe: error in enable DTX");
            return -1;
        }
        const bool vadWasOn = vadEnabled_;
        if (EnableVAD(mode) < 0) {
            if (!vadWasOn) DisableDTX();
            ACM_CODEC_TRACE(kTraceError, "SetVADSafe: error in enable VAD");
            return -1;
        }
        return vad ? 0 : 1;
    }
    DisableDTX();
    if (vad) return EnableVAD(mode);
    DisableVAD();
    return 0;
}

int16_t ACMGenericCodec::EnableVAD(ACMVADMode mode)
{
    if (mode < VADNormal || mode > VADVeryAggr) {
        ACM_CODEC_TRACE(kTraceError, "EnableVAD: error in VAD mode range");
        return -1;
    }
    // The detector takes 10, 20 or 30 ms at 8, 16 or 32 kHz: a rate or frame it cannot
    // split into such blocks (48 kHz, AAC's 1024 samples) is refused here rather than
    // failing every encode.
    uint16_t freq = 0;
    const int ms = EncoderSampFreq(freq) == 0 && freq && frameLenSmpl_ > 0 && frameLenSmpl_ * 1000 % freq == 0
                       ? frameLenSmpl_ * 1000 / freq
                       : -1;
    const bool frameOk = ms == 10 || ms == 20 || ms == 30 || ms == 40 || ms == 50 || ms == 60 || ms == 120;
    if ((freq != 8000 && freq != 16000 && freq != 32000) || (frameLenSmpl_ > 0 && !frameOk)) {
        ACM_CODEC_TRACE(kTraceError, "EnableVAD: the VAD cannot analyse %d Hz frames of %d samples",
                        static_cast<int>(freq), static_cast<int>(frameLenSmpl_));
        return -1;
    }
    bool created = false;
    if (!ptrVADInst_) {
        if (RuveDorVad_Create(&ptrVADInst_) < 0) {
            ptrVADInst_ = nullptr;
            ACM_CODEC_TRACE(kTraceError, "EnableVAD: error in create VAD");
            return -1;
        }
        if (RuveDorVad_Init(ptrVADInst_) < 0) {
            RuveDorVad_Free(ptrVADInst_);
            ptrVADInst_ = nullptr;
            ACM_CODEC_TRACE(kTraceError, "EnableVAD: error in init VAD");
            return -1;
        }
        created = true;
    }
    if (RuveDorVad_set_mode(ptrVADInst_, mode) < 0) {
        if (created) {
            RuveDorVad_Free(ptrVADInst_);
            ptrVADInst_ = nullptr;
        }
        ACM_CODEC_TRACE(kTraceDebug, "EnableVAD: failed to set the VAD mode");
        return -1;
    }
    vadMode_ = mode;
    vadEnabled_ = true;
    return 0;
}

void ACMGenericCodec::DisableVAD()
{
    if (ptrVADInst_) RuveDorVad_Free(ptrVADInst_);
    ptrVADInst_ = nullptr;
    vadEnabled_ = false;
}

int16_t ACMGenericCodec::EnableDTX()
{
    if (dtxEnabled_) return 0;
    uint16_t freq = 0;
    if (EncoderSampFreq(freq) < 0) return -1;
    if (RuveDorCng_CreateEnc(&ptrDTXInst_) < 0) {
        ptrDTXInst_ = nullptr;
        return -1;
    }
    if (RuveDorCng_InitEnc(ptrDTXInst_, freq, 200, numLPCParams_) < 0) {
        RuveDorCng_FreeEnc(ptrDTXInst_);
        ptrDTXInst_ = nullptr;
        return -1;
    }
    dtxEnabled_ = true;
    return 0;
}

int16_t ACMGenericCodec::DisableDTX()
{
    if (ptrDTXInst_) RuveDorCng_FreeEnc(ptrDTXInst_);
    ptrDTXInst_ = nullptr;
    dtxEnabled_ = false;
    return 0;
}

int16_t ACMGenericCodec::ResetEncoder()
{
    CodecLocks lock(codecWrapperLock_, netEqDecodeLock_, false);
    return ResetEncoderSafe();
}

int16_t ACMGenericCodec::ResetEncoderSafe()
{
    if (!encoderExist_ || !encoderInitialized_) return 0;
    inAudioIxWrite_ = 0;
    inAudioIxRead_ = 0;
    droppedSamples_ = 0;
    if (inAudio_) std::memset(inAudio_, 0, kMaxFrameSizeSamples * sizeof(int16_t));
    const bool dtx = dtxEnabled_, vad = vadEnabled_;
    const ACMVADMode mode = vadMode_;
    if (InternalResetEncoder() < 0) {
        ACM_CODEC_TRACE(kTraceError, "ResetEncoderSafe: error in reset encoder");
        return -1;
    }
    DisableDTX();
    DisableVAD();
    return SetVADSafe(dtx, vad, mode);
}

int16_t ACMGenericCodec::InternalResetEncoder() { return InternalInitEncoder(&encoderParams_); }

int16_t ACMGenericCodec::InitDecoder(RuveDorACMCodecParams* params, bool force)
{
    CodecLocks lock(codecWrapperLock_, netEqDecodeLock_, true);
    return InitDecoderSafe(params, force);
}

int16_t ACMGenericCodec::InitDecoderSafe(RuveDorACMCodecParams* params, bool force)
{
    int mirror = -1;
    const int number = ACMCodecDB::ReceiverCodecNumber(&params->codecInstant, &mirror);
    if (number < 0) {
        ACM_CODEC_TRACE(kTraceError, "InitDecoderSafe: error, invalid codec number");
        return -1;
    }
    if (codecId_ >= 0 && codecId_ != number && codecId_ != mirror) {
        ACM_CODEC_TRACE(kTraceError, "InitDecoderSafe: current codec is not the same as the one given by codecParams");
        return -1;
    }
    if (decoderInitialized_ && !force) return 0;
    if (!decoderExist_) {
        if (InternalCreateDecoder() < 0) {
            ACM_CODEC_TRACE(kTraceError, "CreateDecoder: error in internal create decoder");
            ACM_CODEC_TRACE(kTraceError, "InitDecoderSafe: cannot create decoder");
            return -1;
        }
        decoderExist_ = true;
    }
    if (InternalInitDecoder(params) < 0) {
        ACM_CODEC_TRACE(kTraceError, "InitDecoderSafe: cannot init decoder");
        decoderInitialized_ = false;
        return -1;
    }
    SaveDecoderParamSafe(params);
    decoderInitialized_ = true;
    return 0;
}

int16_t ACMGenericCodec::ResetDecoder(int16_t payloadType)
{
    CodecLocks lock(codecWrapperLock_, netEqDecodeLock_, true);
    if (!decoderExist_ || !decoderInitialized_) return 0;
    RuveDorACMCodecParams p;
    DecoderParamsSafe(&p, static_cast<uint8_t>(payloadType));
    return InternalInitDecoder(&p);
}

int16_t ACMGenericCodec::RegisterInNetEq(ACMNetEQ* netEq, const CodecInst& codec)
{
    WriteLockScoped lock(*codecWrapperLock_);
    RuveDorNetEQ_CodecDef def{};
    if (CodecDef(def, codec) < 0) {
        ACM_CODEC_TRACE(kTraceError, "RegisterInNetEq: error, failed to register");
        registeredInNetEq_ = false;
        return -1;
    }
    if (!netEq || netEq->AddCodec(&def, isMaster_) < 0) {
        ACM_CODEC_TRACE(kTraceError, "RegisterInNetEq: error, failed to add codec");
        registeredInNetEq_ = false;
        return -1;
    }
    registeredInNetEq_ = true;
    return 0;
}

int16_t ACMGenericCodec::UnregisterFromNetEq(ACMNetEQ* netEq, int16_t payloadType)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return UnregisterFromNetEqSafe(netEq, payloadType);
}

// ---- parameters ----

bool ACMGenericCodec::EncoderInitialized()
{
    ReadLockScoped lock(*codecWrapperLock_);
    return encoderInitialized_;
}

bool ACMGenericCodec::DecoderInitialized()
{
    ReadLockScoped lock(*codecWrapperLock_);
    return decoderInitialized_;
}

int16_t ACMGenericCodec::EncoderParams(RuveDorACMCodecParams* params)
{
    ReadLockScoped lock(*codecWrapperLock_);
    return EncoderParamsSafe(params);
}

int16_t ACMGenericCodec::EncoderParamsSafe(RuveDorACMCodecParams* params)
{
    if (!encoderInitialized_) {
        EmptyParams(params);
        ACM_CODEC_TRACE(kTraceError, "EncoderParamsSafe: error, encoder not initialized");
        return -1;
    }
    *params = encoderParams_;
    int32_t rate = params->codecInstant.rate;
    CurrentRate(rate);
    params->codecInstant.rate = rate;
    return 0;
}

bool ACMGenericCodec::DecoderParams(RuveDorACMCodecParams* params, uint8_t payloadType)
{
    ReadLockScoped lock(*codecWrapperLock_);
    return DecoderParamsSafe(params, payloadType) == 0;
}

int16_t ACMGenericCodec::DecoderParamsSafe(RuveDorACMCodecParams* params, uint8_t payloadType)
{
    if (decoderInitialized_ && payloadType == decoderParams_.codecInstant.pltype) {
        *params = decoderParams_;
        return 0;
    }
    // Zeroed apart from the emptied fields: a reset with it configures nothing stale.
    EmptyParams(params);
    return -1;
}

int16_t ACMGenericCodec::SaveDecoderParam(const RuveDorACMCodecParams* params)
{
    WriteLockScoped lock(*codecWrapperLock_);
    SaveDecoderParamSafe(params);
    return 0;
}

void ACMGenericCodec::SaveDecoderParamSafe(const RuveDorACMCodecParams* params) { decoderParams_ = *params; }

int16_t ACMGenericCodec::SetBitRate(int32_t rate)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return SetBitRateSafe(rate);
}

int16_t ACMGenericCodec::SetBitRateSafe(int32_t rate)
{
    CodecInst entry;
    if (ACMCodecDB::Codec(codecId_, &entry) < 0) {
        ACM_CODEC_TRACE(kTraceError, "SetBitRateSafe: error in ACMCodecDB::Codec");
        return -1;
    }
    if (entry.rate == rate) return 0;
    ACM_CODEC_TRACE(kTraceError, "SetBitRateSafe: rate value is not acceptable");
    return -1;
}

int32_t ACMGenericCodec::GetEstimatedBandwidth()
{
    WriteLockScoped lock(*codecWrapperLock_);
    return GetEstimatedBandwidthSafe();
}

int32_t ACMGenericCodec::SetEstimatedBandwidth(int32_t bandwidth, uint8_t loss, bool& fec)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return SetEstimatedBandwidthSafe(bandwidth, loss, fec);
}

int32_t ACMGenericCodec::GetRedPayload(uint8_t* buffer, int16_t* length)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return GetRedPayloadSafe(buffer, length);
}

int32_t ACMGenericCodec::ReplaceInternalDTX(bool replace)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return ReplaceInternalDTXSafe(replace);
}

int32_t ACMGenericCodec::IsInternalDTXReplaced(bool* replaced)
{
    WriteLockScoped lock(*codecWrapperLock_);
    return IsInternalDTXReplacedSafe(replaced);
}

int32_t ACMGenericCodec::IsInternalDTXReplacedSafe(bool* replaced)
{
    *replaced = false;
    return 0;
}

uint32_t ACMGenericCodec::SamplesLeftToEncode()
{
    ReadLockScoped lock(*codecWrapperLock_);
    const int left = frameLenSmpl_ * noChannels_ - inAudioIxWrite_;
    return left > 0 ? static_cast<uint32_t>(left / noChannels_) : 0;
}

void ACMGenericCodec::DestructEncoder()
{
    WriteLockScoped lock(*codecWrapperLock_);
    DisableVAD();
    vadMode_ = VADNormal;
    DisableDTX();
    numLPCParams_ = 8;
    DestructEncoderSafe();
}

void ACMGenericCodec::DestructDecoder()
{
    WriteLockScoped lock(*codecWrapperLock_);
    decoderParams_.codecInstant.pltype = -1;
    DestructDecoderSafe();
}

void ACMGenericCodec::SetIsMaster(bool master)
{
    WriteLockScoped lock(*codecWrapperLock_);
    isMaster_ = master;
}

// ---- defaults of the optional hooks ----

int16_t ACMGenericCodec::UpdateEncoderSampFreq(uint16_t)
{
    ACM_CODEC_TRACE(kTraceError, "It is asked for a change in smapling frequency while the current send-codec "
                                 "supports only one sampling rate.");
    return -1;
}

int16_t ACMGenericCodec::EncoderSampFreq(uint16_t& frequency)
{
    const int f = ACMCodecDB::CodecFreq(codecId_);
    if (f < 0) {
        ACM_CODEC_TRACE(kTraceError, "EncoderSampFreq: codec frequency is negative");
        return -1;
    }
    frequency = static_cast<uint16_t>(f);
    return 0;
}

int32_t ACMGenericCodec::ConfigISACBandwidthEstimator(uint8_t, uint16_t, bool)
{
    ACM_CODEC_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
    return -1;
}

int32_t ACMGenericCodec::SetISACMaxPayloadSize(uint16_t)
{
    ACM_CODEC_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max payload-size.");
    return -1;
}

int32_t ACMGenericCodec::SetISACMaxRate(uint32_t)
{
    ACM_CODEC_TRACE(kTraceWarning, "The send-codec is not iSAC, failed to set iSAC max rate.");
    return -1;
}

int32_t ACMGenericCodec::GetAACCookie(void**)
{
    ACM_CODEC_TRACE(kTraceWarning, "The send-codec is not AAC, failed to get cookie.");
    return -1;
}

int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*)
{
    ACM_CODEC_TRACE(kTraceError, "Error: REDPayloadISAC is an iSAC specific function");
    return -1;
}

int16_t ACMGenericCodec::SetAMREncoderPackingFormat(ACMAMRPackingFormat)
{
    ACM_CODEC_TRACE(kTraceError, "The send-codec is not AMR-NB, failed to set AMR packing format");
    return -1;
}

int16_t ACMGenericCodec::SetAMRDecoderPackingFormat(ACMAMRPackingFormat)
{
    ACM_CODEC_TRACE(kTraceError, "The receive-codec is not AMR-NB, failed to set AMR packing format");
    return -1;
}

int16_t ACMGenericCodec::SetAMRWBEncoderPackingFormat(ACMAMRPackingFormat)
{
    ACM_CODEC_TRACE(kTraceError, "The send-codec is not AMR-WB, failed to set AMR packing format");
    return -1;
}

int16_t ACMGenericCodec::SetAMRWBDecoderPackingFormat(ACMAMRPackingFormat)
{
    ACM_CODEC_TRACE(kTraceError, "The receive-codec is not AMR-WB, failed to set AMR packing format");
    return -1;
}

int16_t ACMGenericCodec::SetOpusMode(bool)
{
    ACM_CODEC_TRACE(kTraceError, "The send-codec is not opus, failed to set opus mode");
    return -1;
}

int16_t ACMGenericCodec::UpdateRttAndLoss(uint16_t, uint16_t, uint32_t)
{
    ACM_CODEC_TRACE(kTraceInfo, "The receive-codec does not support ars, failed to set rtt/loss");
    return -1;
}

int16_t ACMGenericCodec::GetRedBw(uint8_t&, uint32_t&) { return -1; }

int16_t ACMGenericCodec::SetAudioArs(bool)
{
    ACM_CODEC_TRACE(kTraceStateInfo, "The receive-codec does not support internal ARS.");
    return -1;
}

int16_t ACMGenericCodec::SetAudioArsParams(uint32_t, uint32_t)
{
    ACM_CODEC_TRACE(kTraceWarning, "The receive-codec does not support internal ARS.");
    return -1;
}

int16_t ACMGenericCodec::GetCodecRateAndFrameLength(int32_t&, int32_t&)
{
    ACM_CODEC_TRACE(kTraceInfo,
                    "The receive-codec does not support ARS. Hence don't support GetCodecRateAndFrameLength().");
    return -1;
}

int16_t ACMGenericCodec::AudioPitch(int32_t&)
{
    ACM_CODEC_TRACE(kTraceInfo, "The receive-codec does not have AudioPitch.");
    return -1;
}

int16_t ACMGenericCodec::GetFecCommand(bool&)
{
    ACM_CODEC_TRACE(kTraceInfo, "The receive-codec does not support ARS. Hence don't support GetFecCommand().");
    return -1;
}

int16_t ACMGenericCodec::SetFecMode(FecMode mode)
{
    fecMode_ = mode;
    return 0;
}

} // namespace ruvedor
