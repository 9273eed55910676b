#include "modules/audio_coding/main/source/audio_coding_module_impl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/audio_coding/main/source/acm_codec_database.h"
#include "modules/audio_coding/main/source/acm_generic_codec.h"
#include "system_wrappers/interface/trace.h"

#define ACM_TRACE(level, ...) Trace::Add(level, kTraceAudioCoding, id_, __VA_ARGS__)

namespace ruvedor {

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EmptyInst(CodecInst& c)
{
    std::memset(&c, 0, sizeof c);
    c.pltype = -1;
}

} // namespace

// ---- static functions ----

AudioCodingModule* AudioCodingModule::Create(int32_t id, const char*, const char*, int, NowMsFn clock)
{
    return new AudioCodingModuleImpl(id, clock);
}

void AudioCodingModule::Destroy(AudioCodingModule* module, const char*)
{
    delete static_cast<AudioCodingModuleImpl*>(module);
}

uint8_t AudioCodingModule::NumberOfCodecs() { return ACMCodecDB::kNumCodecs; }

int32_t AudioCodingModule::Codec(uint8_t index, CodecInst& codec) { return ACMCodecDB::Codec(index, &codec); }

int32_t AudioCodingModule::Codec(const char* name, CodecInst& codec, int32_t samplingFreqHz)
{
    for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
        CodecInst c;
        ACMCodecDB::Codec(i, &c);
        if (ACMSameName(c.plname, name) && (samplingFreqHz == -1 || c.plfreq == samplingFreqHz)) {
            codec = c;
            return 0;
        }
    }
    EmptyInst(codec);
    return -1;
}

int32_t AudioCodingModule::Codec(const char* name, int32_t samplingFreqHz)
{
    for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
        CodecInst c;
        ACMCodecDB::Codec(i, &c);
        if (ACMSameName(c.plname, name) && (samplingFreqHz == -1 || c.plfreq == samplingFreqHz)) return i;
    }
    return -1;
}

bool AudioCodingModule::IsCodecValid(const CodecInst& codec)
{
    int mirror;
    char message[500];
    if (ACMCodecDB::CodecNumber(&codec, &mirror, message, sizeof message) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, -1, "%s", message);
        return false;
    }
    return true;
}

// ---- construction ----

AudioCodingModuleImpl::AudioCodingModuleImpl(int32_t id, NowMsFn clock)
    : id_(id), clock_(clock), netEq_(clock)
{
    EmptyInst(sendCodecInst_);
    std::snprintf(sendCodecInst_.plname, sizeof sendCodecInst_.plname, "noCodecRegistered");
    for (int i = 0; i < kMaxNumCodecs; ++i) {
        mirrorCodecIdx_[i] = -1;
        registeredPlTypes_[i] = -1;
    }
    acmCritSect_ = CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/codec", __FILE__, __LINE__);
    callbackCritSect_ = CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/codec", __FILE__, __LINE__);
    netEq_.SetUniqueId(id_);
    redBuffer_ = new uint8_t[kRedBufferBytes];
    std::memset(redBuffer_, 0, kRedBufferBytes);
    fragmentation_ = new RTPFragmentationHeader;
    fragmentation_->SetCapacity(2);
    ResetRedBuffers();
    for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; --i) {
        CodecInst c;
        ACMCodecDB::Codec(i, &c);
        if (ACMSameName(c.plname, "red")) redPltype_ = static_cast<uint8_t>(c.pltype);
        if (ACMSameName(c.plname, "CN")) {
            if (c.plfreq == 8000) cngNbPltype_ = static_cast<uint8_t>(c.pltype);
            else if (c.plfreq == 16000) cngWbPltype_ = static_cast<uint8_t>(c.pltype);
            else if (c.plfreq == 32000) cngSwbPltype_ = static_cast<uint8_t>(c.pltype);
            else if (c.plfreq == 48000) cngFbPltype_ = static_cast<uint8_t>(c.pltype);
        }
    }
    lastNackPollMs_ = NowMs();
    if (InitializeReceiverSafe() < 0) ACM_TRACE(kTraceError, "Cannot initialize reciever");
    ACM_TRACE(kTraceMemory, "Created");
}

AudioCodingModuleImpl::~AudioCodingModuleImpl()
{
    {
        CriticalSectionScoped lock(acmCritSect_);
        // Each object once: through its mirror slot, whether master, slave or both hold it.
        for (int i = 0; i < kMaxNumCodecs; ++i) {
            ACMGenericCodec* master = codecs_[i];
            ACMGenericCodec* slave = slaveCodecs_[i];
            if (master && mirrorCodecIdx_[i] == i) {
                for (int j = 0; j < kMaxNumCodecs; ++j) {
                    if (j != i && codecs_[j] == master) codecs_[j] = nullptr;
                    if (slaveCodecs_[j] == master) slaveCodecs_[j] = nullptr;
                }
                delete master;
            }
            if (slave && slave != master && slaveCodecs_[i] == slave) {
                for (int j = 0; j < kMaxNumCodecs; ++j)
                    if (slaveCodecs_[j] == slave) slaveCodecs_[j] = nullptr;
                delete slave;
            }
            codecs_[i] = nullptr;
            slaveCodecs_[i] = nullptr;
        }
        delete dtmfDetector_;
        delete auxRtpHeader_;
        delete[] redBuffer_;
        delete fragmentation_;
    }
    delete callbackCritSect_;
    delete acmCritSect_;
    ACM_TRACE(kTraceMemory, "Destroyed");
}

int64_t AudioCodingModuleImpl::NowMs() const { return clock_ ? clock_() : SteadyMs(); }

int32_t AudioCodingModuleImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(acmCritSect_);
    id_ = id;
    for (ACMGenericCodec* c : codecs_)
        if (c) c->SetUniqueID(static_cast<uint32_t>(id));
    netEq_.SetUniqueId(id);
    return 0;
}

bool AudioCodingModuleImpl::HaveValidEncoder(const char* caller) const
{
    if (!sendCodecRegistered_ || currentSendCodecIdx_ < 0 || currentSendCodecIdx_ >= ACMCodecDB::kNumCodecs) {
        ACM_TRACE(kTraceError, "%s failed: No send codec is registered.", caller);
        return false;
    }
    if (!codecs_[currentSendCodecIdx_]) {
        ACM_TRACE(kTraceError, "%s failed: Send codec is NULL pointer.", caller);
        return false;
    }
    return true;
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess()
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("TimeUntilNextProcess")) return -1;
    const int perMs = sendCodecInst_.plfreq / 1000;
    return perMs > 0 ? static_cast<int32_t>(codecs_[currentSendCodecIdx_]->SamplesLeftToEncode()) / perMs : -1;
}

// ---- redundancy ----

void AudioCodingModuleImpl::ResetRedBuffers()
{
    std::memset(redBuffer_, 0, kRedBufferBytes);
    fragmentation_->fragmentationVectorSize = 2;
    fragmentation_->fragmentationOffset[0] = 0;
    fragmentation_->fragmentationOffset[1] = kRedBufferBytes;
    for (int i = 0; i < 2; ++i) {
        fragmentation_->fragmentationLength[i] = 0;
        fragmentation_->fragmentationTimeDiff[i] = 0;
        fragmentation_->fragmentationPlType[i] = 0;
    }
}

void AudioCodingModuleImpl::SetRed(bool on)
{
    if (on == fecEnabled_) return;
    ResetRedBuffers();
    fecEnabled_ = on;
    isFirstRed_ = true;
}

void AudioCodingModuleImpl::ApplyFecCommand()
{
    bool fec = false;
    if (codecs_[currentSendCodecIdx_]->GetFecCommand(fec) == 0 && fec != fecEnabled_) SetRed(fec);
}

int32_t AudioCodingModuleImpl::Process()
{
    uint8_t bitstream[kMaxPayloadBytes];
    int16_t length = kMaxPayloadBytes;
    uint32_t timestamp = 0;
    RuveDorACMEncodingType type = kNoEncoding;
    bool muted = false;
    FrameType frameType = kAudioFrameSpeech;
    uint8_t payloadType = 0;
    bool send = true;
    bool redApplied = false;
    int16_t redLength = 0;
    {
        CriticalSectionScoped lock(acmCritSect_);
        if (!HaveValidEncoder("Process")) return -1;
        ApplyFecCommand();
        ACMGenericCodec* codec = codecs_[currentSendCodecIdx_];
        const int16_t r = codec->Encode(bitstream, &length, &timestamp, &type, &muted);
        if (r < 0) {
            ACM_TRACE(kTraceError, "Process(): Encoding Failed");
            return -1;
        }
        if (r == 0) return 0;
        switch (type) {
        case kNoEncoding:
            payloadType = previousPayloadType_;
            frameType = kFrameEmpty;
            length = 0;
            break;
        case kActiveNormalEncoded:
        case kPassiveNormalEncoded:
            payloadType = static_cast<uint8_t>(sendCodecInst_.pltype);
            frameType = kAudioFrameSpeech;
            break;
        default:
            payloadType = type == kPassiveDTXNB ? cngNbPltype_ : type == kPassiveDTXWB ? cngWbPltype_
                          : type == kPassiveDTXSWB                                    ? cngSwbPltype_
                                                                                       : cngFbPltype_;
            frameType = kAudioFrameCN;
            isFirstRed_ = true;
            break;
        }
        previousPayloadType_ = payloadType;
        if (fecEnabled_ && (type == kActiveNormalEncoded || type == kPassiveNormalEncoded)) {
            redApplied = true;
            if (!isFirstRed_) {
                std::memcpy(bitstream + fragmentation_->fragmentationOffset[1], redBuffer_,
                            fragmentation_->fragmentationLength[1]);
                fragmentation_->fragmentationTimeDiff[1] = static_cast<uint16_t>(timestamp - lastFecTimestamp_);
                fragmentation_->fragmentationPlType[1] = fragmentation_->fragmentationPlType[0];
            } else {
                send = false;  // the frame only seeds the chain
            }
            fragmentation_->fragmentationLength[0] = static_cast<uint32_t>(length);
            fragmentation_->fragmentationPlType[0] = payloadType;
            lastFecTimestamp_ = timestamp;
            redLength = length;
            const int16_t primary = length;
            length = static_cast<int16_t>(fragmentation_->fragmentationLength[0] + fragmentation_->fragmentationLength[1]);
            if (codec->GetRedPayload(redBuffer_, &redLength) == -1) {
                redLength = primary;
                std::memcpy(redBuffer_, bitstream, static_cast<size_t>(primary));
            }
            isFirstRed_ = false;
            payloadType = redPltype_;
        }
    }
    if (nackEnabled_) {
        const int64_t now = NowMs();
        if (now > lastNackPollMs_ + nackPollIntervalMs_) {
            uint16_t list[1000];
            uint16_t count = 1000;
            if (netEq_.GetNackList(list, count) == 0 && count > 0) {
                CriticalSectionScoped lock(callbackCritSect_);
                if (packetRequestCallback_) packetRequestCallback_->ResendPackets(list, count);
            }
            lastNackPollMs_ = now;
        }
    }
    if (send) {
        if (vadCallback_) vadCallback_->InFrameType(type, muted);
        if (packetizationCallback_)
            packetizationCallback_->SendData(frameType, payloadType, timestamp, bitstream, static_cast<uint16_t>(length),
                                             redApplied ? fragmentation_ : nullptr);
    }
    if (redApplied) {
        CriticalSectionScoped lock(acmCritSect_);
        fragmentation_->fragmentationLength[1] = static_cast<uint32_t>(redLength);
    }
    return length;
}

int32_t AudioCodingModuleImpl::ProcessOutPutMixedFrame(uint8_t* buffer)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("Process") || !buffer) return -1;
    ApplyFecCommand();
    int16_t length = kMaxPayloadBytes;
    uint32_t timestamp;
    RuveDorACMEncodingType type;
    bool muted;
    const int16_t r = codecs_[currentSendCodecIdx_]->Encode(buffer, &length, &timestamp, &type, &muted);
    if (r < 0) {
        ACM_TRACE(kTraceError, "Process(): Encoding Failed");
        return -1;
    }
    return r;
}

int32_t AudioCodingModuleImpl::SetFECStatus(FecMode mode)
{
    CriticalSectionScoped lock(acmCritSect_);
    fecMode_ = mode;
    SetRed(mode > 0);
    isFirstRed_ = true;
    if (HaveValidEncoder("SetFecMode")) codecs_[currentSendCodecIdx_]->SetFecMode(mode);
    return 0;
}

bool AudioCodingModuleImpl::FECStatus() const
{
    CriticalSectionScoped lock(acmCritSect_);
    return fecEnabled_;
}

int16_t AudioCodingModuleImpl::UpdateRttAndLoss(uint16_t rtt, uint16_t second, uint32_t loss)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (fecMode_ > 0 && !arsEnabled_) SetRed(loss >= 11 || (loss >= 6 && fecEnabled_));
    if (!HaveValidEncoder("UpdateRttAndLoss")) return -1;
    return codecs_[currentSendCodecIdx_]->UpdateRttAndLoss(rtt, second, loss);
}

int32_t AudioCodingModuleImpl::SetReceivedEstimatedBandwidth(int32_t bandwidth, uint8_t loss)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("SetReceivedEstimatedBandwidth")) return 0;
    bool fec = fecEnabled_;
    if (codecs_[currentSendCodecIdx_]->SetEstimatedBandwidth(bandwidth, loss, fec) != 0)
        fec = fecMode_ > 0 && (loss >= 26 || (loss >= 13 && fecEnabled_));
    SetRed(fec);
    return 0;
}

int16_t AudioCodingModuleImpl::SetAudioArs(bool enable)
{
    CriticalSectionScoped lock(acmCritSect_);
    arsEnabled_ = enable;
    if (!HaveValidEncoder("SetAudioArs")) {
        arsEnabled_ = false;
        return -1;
    }
    const int16_t r = codecs_[currentSendCodecIdx_]->SetAudioArs(enable);
    if (r < 0) arsEnabled_ = false;
    return r;
}

int16_t AudioCodingModuleImpl::SetAudioArsParams(uint32_t low, uint32_t high)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("SetAudioArsParams")) return -1;
    return codecs_[currentSendCodecIdx_]->SetAudioArsParams(low, high);
}

int16_t AudioCodingModuleImpl::GetCodecRateAndFrameLength(int32_t& rate, int32_t& frameLength)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("GetCodecRateAndFrameLength")) return -1;
    return codecs_[currentSendCodecIdx_]->GetCodecRateAndFrameLength(rate, frameLength);
}

int16_t AudioCodingModuleImpl::GetRedBw(uint8_t& level, uint32_t& rate)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("GetRedBw")) return -1;
    return codecs_[currentSendCodecIdx_]->GetRedBw(level, rate);
}

int32_t AudioCodingModuleImpl::SetNackStatus(bool enable)
{
    nackEnabled_ = enable;
    return 0;
}

// ---- send codec ----

int32_t AudioCodingModuleImpl::InitializeSender()
{
    CriticalSectionScoped lock(acmCritSect_);
    sendCodecRegistered_ = false;
    currentSendCodecIdx_ = -1;
    sendCodecInst_.plname[0] = '\0';
    for (ACMGenericCodec* c : codecs_)
        if (c) c->DestructEncoder();
    isFirstRed_ = true;
    if (fecEnabled_) ResetRedBuffers();
    return 0;
}

int32_t AudioCodingModuleImpl::ResetEncoder()
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("ResetEncoder")) return -1;
    return codecs_[currentSendCodecIdx_]->ResetEncoder();
}

int32_t AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& codec)
{
    if (codec.channels != 1 && codec.channels != 2) {
        ACM_TRACE(kTraceError,
                  "Registering Send codec failed due to wrong number of channels, %d. Onlymono codecs are supported, "
                  "i.e. channels=1.",
                  codec.channels);
        return -1;
    }
    int mirror = -1;
    char message[500];
    const int number = ACMCodecDB::CodecNumber(&codec, &mirror, message, sizeof message);
    CriticalSectionScoped lock(acmCritSect_);
    if (number < 0) {
        ACM_TRACE(kTraceError, "%s", message);
        if (!sendCodecRegistered_) currentSendCodecIdx_ = -1;
        return -1;
    }
    if (ACMSameName(codec.plname, "telephone-event")) {
        ACM_TRACE(kTraceError, "telephone-event cannot be registered as send codec");
        return -1;
    }
    if (ACMSameName(codec.plname, "red")) {
        if (!ACMCodecDB::ValidPayloadType(codec.pltype)) {
            ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", codec.pltype, codec.plname);
            return -1;
        }
        redPltype_ = static_cast<uint8_t>(codec.pltype);
        return 0;
    }
    if (ACMSameName(codec.plname, "CN")) {
        switch (codec.plfreq) {
        case 8000: cngNbPltype_ = static_cast<uint8_t>(codec.pltype); return 0;
        case 16000: cngWbPltype_ = static_cast<uint8_t>(codec.pltype); return 0;
        case 32000: cngSwbPltype_ = static_cast<uint8_t>(codec.pltype); return 0;
        case 48000: cngFbPltype_ = static_cast<uint8_t>(codec.pltype); return 0;
        default:
            ACM_TRACE(kTraceError, "RegisterSendCodec() failed, invalid frequency for CNG registeration");
            return -1;
        }
    }
    if (!ACMCodecDB::ValidPayloadType(codec.pltype)) {
        ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", codec.pltype, codec.plname);
        return -1;
    }
    if (codec.channels > ACMCodecDB::Settings(number).channel_support) {
        ACM_TRACE(kTraceError, "%d number of channels not supportedn for %s.", codec.channels, codec.plname);
        return -1;
    }
    const bool newCodec = !sendCodecRegistered_ ||
                          (currentSendCodecIdx_ != number && currentSendCodecIdx_ != mirror);
    if (newCodec) {
        if (!codecs_[mirror]) {
            codecs_[mirror] = ACMCodecDB::CreateCodecInstance(&codec);
            if (!codecs_[mirror]) {
                ACM_TRACE(kTraceError, "ACMCodecDB::CreateCodecInstance() failed in CreateCodec()");
                ACM_TRACE(kTraceError, "Cannot Create the codec");
                return -1;
            }
            codecs_[mirror]->SetUniqueID(static_cast<uint32_t>(id_));
            codecs_[mirror]->SetNetEqDecodeLock(netEq_.DecodeLock());
            mirrorCodecIdx_[mirror] = static_cast<int16_t>(mirror);
        }
        if (number != mirror) {
            codecs_[number] = codecs_[mirror];
            mirrorCodecIdx_[number] = static_cast<int16_t>(mirror);
        }
        ACMGenericCodec* c = codecs_[number];
        RuveDorACMCodecParams params;
        params.codecInstant = codec;
        params.enableDTX = dtxEnabled_;
        params.enableVAD = vadEnabled_;
        params.vadMode = vadMode_;
        const int16_t r = c->InitEncoder(&params, true);
        if (r == 1) vadEnabled_ = true;
        if (r < 0) {
            if (!sendCodecRegistered_) {
                currentSendCodecIdx_ = -1;
                ACM_TRACE(kTraceError, "Cannot Initialize the encoder No Encoder is registered");
            } else {
                ACM_TRACE(kTraceError, "Cannot Initialize the encoder, continue encoding with the previously "
                                       "registered codec");
            }
            return -1;
        }
        if (sendCodecRegistered_) {
            isFirstRed_ = true;
            if (c->SetVAD(dtxEnabled_, vadEnabled_, vadMode_) < 0) {
                vadEnabled_ = false;
                dtxEnabled_ = false;
            }
            c->SetFecMode(static_cast<FecMode>(fecMode_));
            c->SetInbandFec(opusInbandFec_);
        }
        currentSendCodecIdx_ = number;
        sendCodecRegistered_ = true;
        sendCodecInst_ = codec;
        previousPayloadType_ = static_cast<uint8_t>(codec.pltype);
        return 0;
    }
    // Same codec: only what changed.
    if (number != mirror && codecs_[number] != codecs_[mirror]) {
        codecs_[number] = codecs_[mirror];
        mirrorCodecIdx_[number] = static_cast<int16_t>(mirror);
    }
    ACMGenericCodec* c = codecs_[currentSendCodecIdx_];
    if (codec.pltype != sendCodecInst_.pltype && !ACMCodecDB::ValidPayloadType(codec.pltype)) {
        ACM_TRACE(kTraceError, "Out of range payload type");
        return -1;
    }
    if (codec.plfreq != sendCodecInst_.plfreq) isFirstRed_ = true;
    if (codec.pacsize != sendCodecInst_.pacsize || codec.plfreq != sendCodecInst_.plfreq ||
        codec.channels != sendCodecInst_.channels) {
        RuveDorACMCodecParams params;
        params.codecInstant = codec;
        params.enableDTX = dtxEnabled_;
        params.enableVAD = vadEnabled_;
        params.vadMode = vadMode_;
        if (c->InitEncoder(&params, true) < 0) {
            ACM_TRACE(kTraceError, "Could not change the codec packet-size.");
            return -1;
        }
        c->SetFecMode(static_cast<FecMode>(fecMode_));
        c->SetInbandFec(opusInbandFec_);
        sendCodecInst_.plfreq = codec.plfreq;
        sendCodecInst_.pacsize = codec.pacsize;
        sendCodecInst_.channels = codec.channels;
    }
    sendCodecInst_.pltype = codec.pltype;
    if (codec.rate != sendCodecInst_.rate) {
        if (c->SetBitRate(codec.rate) < 0) {
            ACM_TRACE(kTraceError, "Could not change the codec rate.");
            return -1;
        }
        sendCodecInst_.rate = codec.rate;
    }
    previousPayloadType_ = static_cast<uint8_t>(codec.pltype);
    return 0;
}

int32_t AudioCodingModuleImpl::SendCodec(CodecInst& codec) const
{
    ACM_TRACE(kTraceStream, "SendCodec()");
    CriticalSectionScoped lock(acmCritSect_);
    if (!sendCodecRegistered_ || !codecs_[currentSendCodecIdx_]) {
        ACM_TRACE(kTraceStream, "SendCodec Failed, no codec is registered");
        return -1;
    }
    RuveDorACMCodecParams p;
    codecs_[currentSendCodecIdx_]->EncoderParams(&p);
    codec = p.codecInstant;
    codec.pltype = sendCodecInst_.pltype;
    return 0;
}

int32_t AudioCodingModuleImpl::SendFrequency() const
{
    ACM_TRACE(kTraceStream, "SendFrequency()");
    CriticalSectionScoped lock(acmCritSect_);
    if (!sendCodecRegistered_) {
        ACM_TRACE(kTraceStream, "SendFrequency Failed, no codec is registered");
        return -1;
    }
    return sendCodecInst_.plfreq;
}

int32_t AudioCodingModuleImpl::SendBitrate() const
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!sendCodecRegistered_ || !codecs_[currentSendCodecIdx_]) {
        ACM_TRACE(kTraceStream, "SendBitrate Failed, no codec is registered");
        return -1;
    }
    RuveDorACMCodecParams p;
    codecs_[currentSendCodecIdx_]->EncoderParams(&p);
    return p.codecInstant.rate;
}

int32_t AudioCodingModuleImpl::AudioPitch(int32_t& pitch)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("AudioPitch")) return -1;
    return codecs_[currentSendCodecIdx_]->AudioPitch(pitch);
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport)
{
    packetizationCallback_ = transport;
    return 0;
}

int32_t AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* callback)
{
    ACM_TRACE(kTraceDebug, "RegisterVADCallback()");
    vadCallback_ = callback;
    return 0;
}

int32_t AudioCodingModuleImpl::RegisterPacketRequestCallback(AudioPacketRequestCallback* callback)
{
    CriticalSectionScoped lock(callbackCritSect_);
    packetRequestCallback_ = callback;
    return 0;
}

int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& frame)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("Add10MsData")) return -1;
    if (frame.samples_per_channel_ == 0) {
        ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, payload length is zero");
        return -1;
    }
    const int fs = frame.sample_rate_hz_;
    if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) {
        ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, input frequency not valid");
        return -1;
    }
    if (frame.samples_per_channel_ != fs / 100 || frame.num_channels_ < 1 || frame.num_channels_ > 2) {
        ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, input frequency and length doesn't match");
        return -1;
    }
    const int n = frame.samples_per_channel_;
    const int outCh = sendCodecInst_.channels;
    int16_t work[960];
    if (frame.num_channels_ == outCh) {
        std::memcpy(work, frame.data_, static_cast<size_t>(n * outCh) * 2);
    } else if (outCh == 2) {
        for (int i = 0; i < n; ++i) work[2 * i] = work[2 * i + 1] = frame.data_[i];
    } else {
        for (int i = 0; i < n; ++i) work[i] = static_cast<int16_t>((frame.data_[2 * i] + frame.data_[2 * i + 1]) >> 1);
    }
    const int16_t* samples = work;
    int perChannel = n;
    uint32_t timestamp = frame.timeStamp_;
    int16_t resampled[960];
    if (fs != sendCodecInst_.plfreq) {
        const int16_t r = inputResampler_.Resample10Msec(work, fs, resampled, sendCodecInst_.plfreq,
                                                         static_cast<uint8_t>(outCh));
        if (r < 0) {
            ACM_TRACE(kTraceError, "Cannot add 10 ms audio, resmapling failed");
            return -1;
        }
        samples = resampled;
        perChannel = r;
        const uint32_t d = frame.timeStamp_ - lastInTimestamp_;
        timestamp = lastTimestamp_ +
                    static_cast<uint32_t>(static_cast<double>(sendCodecInst_.plfreq) / fs * static_cast<double>(d));
    }
    const int32_t r = codecs_[currentSendCodecIdx_]->Add10MsData(timestamp, samples, static_cast<uint16_t>(perChannel),
                                                                 static_cast<uint8_t>(outCh));
    lastTimestamp_ = timestamp;
    lastInTimestamp_ = frame.timeStamp_;
    return r;
}

int32_t AudioCodingModuleImpl::SetVAD(bool dtx, bool vad, ACMVADMode mode)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (mode < VADNormal || mode > VADVeryAggr) {
        ACM_TRACE(kTraceError, "Invalid VAD Mode %d, no change is made to VAD/DTX status", static_cast<int>(mode));
        return -1;
    }
    if (HaveValidEncoder("SetVAD")) {
        const int16_t r = codecs_[currentSendCodecIdx_]->SetVAD(dtx, vad, mode);
        if (r == 1) {
            vadEnabled_ = true;
        } else if (r < 0) {
            ACM_TRACE(kTraceError, "SetVAD failed");
            vadEnabled_ = false;
            dtxEnabled_ = false;
            return -1;
        } else {
            vadEnabled_ = vad;
        }
    } else {
        vadEnabled_ = vad;
    }
    dtxEnabled_ = dtx;
    vadMode_ = mode;
    return 0;
}

int32_t AudioCodingModuleImpl::VAD(bool& dtx, bool& vad, ACMVADMode& mode) const
{
    CriticalSectionScoped lock(acmCritSect_);
    dtx = dtxEnabled_;
    vad = vadEnabled_;
    mode = vadMode_;
    return 0;
}

int32_t AudioCodingModuleImpl::ReplaceInternalDTXWithRuveDor(bool replace)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("ReplaceInternalDTX")) {
        ACM_TRACE(kTraceError, "Cannot replace codec internal DTX when no send codec is registered.");
        return -1;
    }
    const int32_t r = codecs_[currentSendCodecIdx_]->ReplaceInternalDTX(replace);
    if (r == 1) {
        vadEnabled_ = true;
        return 0;
    }
    if (r < 0) {
        ACM_TRACE(kTraceError, "Failed to set ReplaceInternalDTX(%d)", replace ? 1 : 0);
        return r;
    }
    return 0;
}

int32_t AudioCodingModuleImpl::IsInternalDTXReplacedWithRuveDor(bool& replaced)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("IsInternalDTXReplaced")) return -1;
    return codecs_[currentSendCodecIdx_]->IsInternalDTXReplaced(&replaced) < 0 ? -1 : 0;
}

int32_t AudioCodingModuleImpl::SetISACMaxRate(uint32_t rate)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("SetISACMaxRate")) return -1;
    return codecs_[currentSendCodecIdx_]->SetISACMaxRate(rate);
}

int32_t AudioCodingModuleImpl::GetAACCookie(void** cookie)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("GetAACCookie")) return -1;
    return codecs_[currentSendCodecIdx_]->GetAACCookie(cookie);
}

int32_t AudioCodingModuleImpl::SetISACMaxPayloadSize(uint16_t bytes)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("SetISACMaxPayloadSize")) return -1;
    return codecs_[currentSendCodecIdx_]->SetISACMaxPayloadSize(bytes);
}

int32_t AudioCodingModuleImpl::ConfigISACBandwidthEstimator(uint8_t frameSizeMs, uint16_t rate, bool enforce)
{
    CriticalSectionScoped lock(acmCritSect_);
    if (!HaveValidEncoder("ConfigISACBandwidthEstimator")) return -1;
    return codecs_[currentSendCodecIdx_]->ConfigISACBandwidthEstimator(frameSizeMs, rate, enforce);
}

ACMGenericCodec* AudioCodingModuleImpl::CodecByName(const char* name) const
{
    const int index = AudioCodingModule::Codec(name, -1);
    return index >= 0 ? codecs_[index] : nullptr;
}

int32_t AudioCodingModuleImpl::SetAMREncoderPackingFormat(AmrMode mode)
{
    ACMGenericCodec* c = CodecByName("AMR");
    return c && c->EncoderInitialized() ? c->SetAMREncoderPackingFormat(mode) : -1;
}

int32_t AudioCodingModuleImpl::SetAMRWBEncoderPackingFormat(AmrMode mode)
{
    ACMGenericCodec* c = CodecByName("AMR-WB");
    return c && c->EncoderInitialized() ? c->SetAMRWBEncoderPackingFormat(mode) : -1;
}

int32_t AudioCodingModuleImpl::SetOpusMode(OpusMode mode)
{
    ACMGenericCodec* c = CodecByName("opus");
    return c && c->EncoderInitialized() ? c->SetOpusMode(mode == kOpusVoice) : -1;
}

int32_t AudioCodingModuleImpl::SetOpusInbandFec(bool asked)
{
    CriticalSectionScoped lock(acmCritSect_);
    opusInbandFec_ = asked;
    // Also before the codec is registered for sending: it takes the setting then.
    ACMGenericCodec* c = CodecByName("opus");
    if (c && c->EncoderInitialized()) c->SetInbandFec(asked);
    return 0;
}

int32_t AudioCodingModuleImpl::SetAMRDecoderPackingFormat(AmrMode mode)
{
    ACMGenericCodec* c = CodecByName("AMR");
    if (!c || !c->DecoderInitialized()) return -1;
    netEq_.SetAMRDecoderPackingFormat(mode);
    return c->SetAMRDecoderPackingFormat(mode);
}

int32_t AudioCodingModuleImpl::SetAMRWBDecoderPackingFormat(AmrMode mode)
{
    ACMGenericCodec* c = CodecByName("AMR-WB");
    return c && c->DecoderInitialized() ? c->SetAMRWBDecoderPackingFormat(mode) : -1;
}

} // namespace ruvedor
