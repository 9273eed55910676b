#include "modules/audio_coding/main/source/acm_neteq.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

int vadInit(void* s) { return RuveDorVad_Init(static_cast<RuveDorVadInst*>(s)); }
int vadMode(void* s, int m) { return RuveDorVad_set_mode(static_cast<RuveDorVadInst*>(s), m); }
int vadProcess(void* s, int16_t fs, const int16_t* x, int16_t n)
{
    return RuveDorVad_Process(static_cast<RuveDorVadInst*>(s), fs, x, n);
}

RuveDorNetEQPlayoutMode mapPlayout(AudioPlayoutMode m)
{
    switch (m) {
    case voice: return kPlayoutOn;
    case fax: return kPlayoutFax;
    case streaming: return kPlayoutStreaming;
    default: return kPlayoutOff;
    }
}

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

#define ACM_TRACE(level, ...) Trace::Add(level, kTraceAudioCoding, id_, __VA_ARGS__)

ACMNetEQ::ACMNetEQ(NowMsFn clock)
    : netEqCritSect_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/neteq")),
      decodeLock_(RWLockWrapper::CreateRWLock("/ruvedor/audio/neteq")),
      clock_(clock)
{
}

ACMNetEQ::~ACMNetEQ()
{
    {
        CriticalSectionScoped lock(netEqCritSect_);
        for (int i = 0; i < 2; ++i) {
            FreeInstance(i);
            std::free(netEqPacketBuffer_[i]);
            netEqPacketBuffer_[i] = nullptr;
            if (ptrVADInst_[i]) RuveDorVad_Free(ptrVADInst_[i]);
            ptrVADInst_[i] = nullptr;
        }
        std::free(masterSlaveInfo_);
        masterSlaveInfo_ = nullptr;
    }
    delete netEqCritSect_;
    delete decodeLock_;
}

int64_t ACMNetEQ::NowMs() const { return clock_ ? clock_() : monotonicMs(); }

void ACMNetEQ::FreeInstance(int i)
{
    std::free(instMem_[i]);
    instMem_[i] = nullptr;
    inst_[i] = nullptr;
    isInitialized_[i] = false;
}

void ACMNetEQ::LogError(const char* fn, int idx) const
{
    char name[41] = {0};
    const int code = RuveDorNetEQ_GetErrorCode(inst_[idx]);
    RuveDorNetEQ_GetErrorName(code, name, 40);
    ACM_TRACE(kTraceError, "NetEq-%d Error in function %s, error-code: %d, error-string: %s", idx, fn, code, name);
}

int16_t ACMNetEQ::InitByIdxSafe(int idx)
{
    int size = 0;
    if (RuveDorNetEQ_AssignSize(&size) != 0) {
        LogError("AssignSize", idx);
        return -1;
    }
    std::free(instMem_[idx]);
    instMem_[idx] = std::calloc(1, static_cast<size_t>(size));
    if (!instMem_[idx]) {
        ACM_TRACE(kTraceError, "InitByIdxSafe: NetEq Initialization error: could not allocate memory for NetEq");
        isInitialized_[idx] = false;
        return -1;
    }
    if (RuveDorNetEQ_Assign(&inst_[idx], instMem_[idx]) != 0) {
        ACM_TRACE(kTraceError, "InitByIdxSafe: NetEq Initialization error: could not Assign");
        FreeInstance(idx);
        return -1;
    }
    if (RuveDorNetEQ_Init(inst_[idx], 8000) != 0) {
        LogError("Init", idx);
        ACM_TRACE(kTraceError, "InitByIdxSafe: NetEq Initialization error: could not initialize NetEq");
        FreeInstance(idx);
        return -1;
    }
    isInitialized_[idx] = true;
    return 0;
}

int16_t ACMNetEQ::EnableVADByIdxSafe(int idx)
{
    if (!ptrVADInst_[idx] && RuveDorVad_Create(&ptrVADInst_[idx]) < 0) {
        ptrVADInst_[idx] = nullptr;
        ACM_TRACE(kTraceError, "EnableVADByIdxSafe: NetEq Initialization error: could not create VAD");
        return -1;
    }
    if (RuveDorNetEQ_SetVADInstance(inst_[idx], ptrVADInst_[idx], vadInit, vadMode, vadProcess) < 0) {
        LogError("setVADinstance", idx);
        ACM_TRACE(kTraceError, "EnableVADByIdxSafe: NetEq Initialization error: could not set VAD instance");
        return -1;
    }
    if (RuveDorNetEQ_SetVADMode(inst_[idx], vadMode_) < 0) {
        LogError("SetVADmode", idx);
        ACM_TRACE(kTraceError, "EnableVADByIdxSafe: NetEq Initialization error: could not set VAD mode");
        return -1;
    }
    return 0;
}

int32_t ACMNetEQ::Init()
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i) {
        if (InitByIdxSafe(i) < 0) return -1;
        if (ptrVADInst_[i]) {
            RuveDorVad_Free(ptrVADInst_[i]);
            ptrVADInst_[i] = nullptr;
        }
        if (vadStatus_ && EnableVADByIdxSafe(i) < 0) {
            if (ptrVADInst_[i]) RuveDorVad_Free(ptrVADInst_[i]);
            ptrVADInst_[i] = nullptr;
            FreeInstance(i);
            return -1;
        }
        isInitialized_[i] = true;
    }
    if (!vadStatus_) {
        for (int i = 0; i <= numSlaves_; ++i) {
            if (!isInitialized_[i]) {
                ACM_TRACE(kTraceError, "SetVADStatus: NetEq is not initialized.");
                return -1;
            }
            if (EnableVADByIdxSafe(i) < 0) return -1;
        }
        previousAudioActivity_ = AudioFrame::kVadPassive;
        vadStatus_ = true;
    }
    lastRecOutMs_ = 0;
    return 0;
}

int16_t ACMNetEQ::AllocatePacketBufferByIdxSafe(const RuveDorNetEQDecoder* decoders, int16_t count, int idx)
{
    if (!isInitialized_[idx]) {
        ACM_TRACE(kTraceError, "AllocatePacketBufferByIdxSafe: NetEq is not initialized.");
        return -1;
    }
    int packets = 0, bytes = 0;
    if (RuveDorNetEQ_GetRecommendedBufferSize(inst_[idx], decoders, count, kTCPXLargeJitter, &packets, &bytes) != 0) {
        LogError("GetRecommendedBufferSize", idx);
        return -1;
    }
    std::free(netEqPacketBuffer_[idx]);
    netEqPacketBuffer_[idx] = nullptr;
    if (avtBufferSize_ > 0 && packets > 0) {
        bytes = static_cast<int>(static_cast<int64_t>(avtBufferSize_) * bytes / packets);
        packets = avtBufferSize_;
    }
    netEqPacketBuffer_[idx] = std::malloc(static_cast<size_t>(std::max(bytes, 2)));
    if (!netEqPacketBuffer_[idx]) {
        ACM_TRACE(kTraceError,
                  "AllocatePacketBufferByIdxSafe: NetEq Initialization error: could not allocate memory for NetEq Packet Buffer");
        return -1;
    }
    if (RuveDorNetEQ_AssignBuffer(inst_[idx], packets, netEqPacketBuffer_[idx], bytes) != 0) {
        std::free(netEqPacketBuffer_[idx]);
        netEqPacketBuffer_[idx] = nullptr;
        LogError("AssignBuffer", idx);
        return -1;
    }
    avtBufferSize_ = packets;
    return 0;
}

int32_t ACMNetEQ::AllocatePacketBuffer(const RuveDorNetEQDecoder* decoders, int16_t count)
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i)
        if (AllocatePacketBufferByIdxSafe(decoders, count, i) < 0) return -1;
    return 0;
}

int32_t ACMNetEQ::SetExtraDelay(int32_t ms)
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetExtraDelay: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetExtraDelay(inst_[i], ms) < 0) {
            LogError("SetExtraDelay", i);
            return -1;
        }
    }
    extraDelay_ = ms;
    return 0;
}

int32_t ACMNetEQ::GetExtraDelay(int32_t& ms) const
{
    CriticalSectionScoped lock(netEqCritSect_);
    ms = extraDelay_;
    return 0;
}

int32_t ACMNetEQ::SetBufferSize(int32_t packets)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (packets < 1) {
        ACM_TRACE(kTraceError, "SetBufferSize: wrong buffer size %d.", packets);
        return -1;
    }
    avtBufferSize_ = packets;
    return 0;
}

int32_t ACMNetEQ::GetBufferSize(int32_t& packets) const
{
    CriticalSectionScoped lock(netEqCritSect_);
    packets = avtBufferSize_;
    return 0;
}

int32_t ACMNetEQ::SetAVTPlayout(bool enable)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (avtPlayout_ == enable) return 0;
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetAVTPlayout: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetAVTPlayout(inst_[i], enable ? 1 : 0) < 0) {
            LogError("SetAVTPlayout", i);
            return -1;
        }
    }
    avtPlayout_ = enable;
    return 0;
}

bool ACMNetEQ::AVTPlayout() const
{
    CriticalSectionScoped lock(netEqCritSect_);
    return avtPlayout_;
}

int32_t ACMNetEQ::CurrentSampFreqHz() const
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0]) {
        ACM_TRACE(kTraceError, "CurrentSampFreqHz: NetEq is not initialized.");
        return -1;
    }
    return static_cast<int32_t>(currentSampFreqKHz_ * 1000);
}

int32_t ACMNetEQ::SetPlayoutMode(AudioPlayoutMode mode)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (playoutMode_ == mode) return 0;
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetPlayoutMode: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetPlayoutMode(inst_[i], mapPlayout(mode)) < 0) {
            LogError("SetPlayoutMode", i);
            return -1;
        }
    }
    playoutMode_ = mode;
    return 0;
}

AudioPlayoutMode ACMNetEQ::PlayoutMode() const
{
    CriticalSectionScoped lock(netEqCritSect_);
    return playoutMode_;
}

int32_t ACMNetEQ::NetworkStatistics(ACMNetworkStatistics* stats) const
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0]) {
        ACM_TRACE(kTraceError, "NetworkStatistics: NetEq is not initialized.");
        return -1;
    }
    RuveDorNetEQ_NetworkStatistics s;
    if (RuveDorNetEQ_GetNetworkStatistics(inst_[0], &s) != 0) {
        LogError("getNetworkStatistics", 0);
        return -1;
    }
    stats->currentBufferSize = s.currentBufferSize;
    stats->preferredBufferSize = s.preferredBufferSize;
    stats->jitterPeaksFound = s.jitterPeaksFound > 0;
    stats->currentPacketLossRate = s.currentPacketLossRate;
    stats->currentDiscardRate = s.currentDiscardRate;
    stats->currentExpandRate = s.currentExpandRate;
    stats->currentPreemptiveRate = s.currentPreemptiveRate;
    stats->currentAccelerateRate = s.currentAccelerateRate;
    stats->clockDriftPPM = s.clockDriftPPM;
    std::vector<int32_t> times(100);
    const int n = RuveDorNetEQ_GetRawFrameWaitingTimes(inst_[0], 100, times.data());
    if (n < 0) {
        LogError("getRawFrameWaitingTimes", 0);
        return -1;
    }
    if (n == 0) {
        stats->meanWaitingTimeMs = stats->medianWaitingTimeMs = stats->minWaitingTimeMs = stats->maxWaitingTimeMs = -1;
        return 0;
    }
    times.resize(static_cast<size_t>(n));
    std::sort(times.begin(), times.end());
    stats->medianWaitingTimeMs = (n & 1) ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    stats->minWaitingTimeMs = times.front();
    stats->maxWaitingTimeMs = times.back();
    double sum = 0;
    for (int32_t t : times) sum += t;
    stats->meanWaitingTimeMs = static_cast<int32_t>(sum / n);
    return 0;
}

int32_t ACMNetEQ::RecIn(const uint8_t* payload, int32_t length, const RuveDorRTPHeader& header)
{
    RuveDorNetEQ_RTPInfo info{header.payloadType, header.sequenceNumber, header.timestamp, header.ssrc,
                              header.markerBit};
    CriticalSectionScoped lock(netEqCritSect_);
    // Running sample count: never jumps back at a clock wrap or a rate change.
    const int64_t now = NowMs();
    if (arrivalLastMs_ >= 0 && now > arrivalLastMs_) arrivalSamples_ += double(now - arrivalLastMs_) * currentSampFreqKHz_;
    arrivalLastMs_ = now;
    const uint32_t arrival = static_cast<uint32_t>(static_cast<uint64_t>(arrivalSamples_));
    const int ch = header.type.Audio.channel;
    if (ch != 1 && ch != 2) {
        ACM_TRACE(kTraceError,
                  "RecIn: NetEq, error invalid numbe of channels %d (1, for Master stream, and 2, for slave stream, are valid values)",
                  ch);
        return -1;
    }
    const int idx = ch - 1;
    if (!isInitialized_[idx]) {
        ACM_TRACE(kTraceError, "RecIn: NetEq is not initialized.");
        return -1;
    }
    if (length < 0 || length > 32767) return -1;
    if (RuveDorNetEQ_RecInRTPStruct(inst_[idx], &info, payload, static_cast<int16_t>(length), arrival) != 0) {
        LogError("RecInRTPStruct", idx);
        ACM_TRACE(kTraceError, idx == 0 ? "RecIn: NetEq, error in pushing in Master" : "RecIn: NetEq, error in pushing in Slave");
        return -1;
    }
    return 0;
}

int32_t ACMNetEQ::RecOut(AudioFrame& frame)
{
    CriticalSectionScoped lock(netEqCritSect_);
    const int64_t now = NowMs();
    if (lastRecOutMs_ != 0 && now - lastRecOutMs_ > 1000) {
        ACM_TRACE(kTraceWarning, "It take more than 1000ms since last recout: flush buffer");
        if (isInitialized_[0]) RuveDorNetEQ_FlushBuffers(inst_[0]);
        if (receivedStereo_ && isInitialized_[1]) RuveDorNetEQ_FlushBuffers(inst_[1]);
    }
    lastRecOutMs_ = now;
    // A failing call leaves silence, never the previous block.
    const auto silence = [&](int len) {
        std::memset(frame.data_, 0, sizeof(int16_t) * static_cast<size_t>(std::max(len, 0)) *
                                               (receivedStereo_ ? 2 : 1));
    };
    int16_t length = 0;
    RuveDorNetEQOutputType type = kOutputNormal;
    if (!receivedStereo_) {
        if (!isInitialized_[0]) {
            ACM_TRACE(kTraceError, "RecOut: NetEq is not initialized.");
            silence(static_cast<int>(currentSampFreqKHz_ * 10));
            return -1;
        }
        int rc;
        {
            WriteLockScoped w(*decodeLock_);
            rc = RuveDorNetEQ_RecOut(inst_[0], frame.data_, &length);
        }
        if (rc != 0) {
            LogError("RecOut", 0);
            ACM_TRACE(kTraceError, "RecOut: NetEq, error in pulling out for mono case");
            if (RuveDorNetEQ_GetErrorCode(inst_[0]) != RECOUT_ERROR_SAMPLEUNDERRUN) {
                silence(length > 0 ? length : static_cast<int>(currentSampFreqKHz_ * 10));
                return -1;
            }
        }
        RuveDorNetEQ_GetSpeechOutputType(inst_[0], &type);
        frame.num_channels_ = 1;
    } else {
        if (!isInitialized_[0] || !isInitialized_[1]) {
            ACM_TRACE(kTraceError, "RecOut: NetEq is not initialized.");
            silence(static_cast<int>(currentSampFreqKHz_ * 10));
            return -1;
        }
        int16_t master[480], slave[480];
        int16_t mlen = 0, slen = 0;
        {
            WriteLockScoped w(*decodeLock_);
            if (RuveDorNetEQ_RecOutMasterSlave(inst_[0], master, &mlen, masterSlaveInfo_, 1) != 0) {
                LogError("RecOutMasterSlave", 0);
                ACM_TRACE(kTraceError, "RecOut: NetEq, error in pulling out for master");
                if (RuveDorNetEQ_GetErrorCode(inst_[0]) != RECOUT_ERROR_SAMPLEUNDERRUN) {
                    silence(static_cast<int>(currentSampFreqKHz_ * 10));
                    return -1;
                }
            }
            if (RuveDorNetEQ_RecOutMasterSlave(inst_[1], slave, &slen, masterSlaveInfo_, 0) != 0) {
                LogError("RecOutMasterSlave", 1);
                ACM_TRACE(kTraceError, "RecOut: NetEq, error in pulling out for slave");
                if (RuveDorNetEQ_GetErrorCode(inst_[1]) != RECOUT_ERROR_SAMPLEUNDERRUN) {
                    silence(std::max<int>(mlen, static_cast<int>(currentSampFreqKHz_ * 10)));
                    return -1;
                }
            }
        }
        mlen = std::clamp<int16_t>(mlen, 0, 480);
        slen = std::clamp<int16_t>(slen, 0, 480);
        if (mlen != slen) {
            ACM_TRACE(kTraceWarning,
                      "RecOut: mismatch between the lenght of the decoded audio by Master (%d samples) and Slave (%d samples).",
                      mlen, slen);
            if (slen < mlen) std::memset(slave + slen, 0, static_cast<size_t>(mlen - slen) * 2);
        }
        for (int i = 0; i < mlen; ++i) {
            frame.data_[2 * i] = master[i];
            frame.data_[2 * i + 1] = slave[i];
        }
        length = mlen;
        RuveDorNetEQOutputType mt = kOutputNormal, st = kOutputNormal;
        RuveDorNetEQ_GetSpeechOutputType(inst_[0], &mt);
        RuveDorNetEQ_GetSpeechOutputType(inst_[1], &st);
        type = (mt == kOutputNormal || st == kOutputNormal) ? kOutputNormal : mt;
        frame.num_channels_ = 2;
    }
    frame.samples_per_channel_ = static_cast<uint16_t>(length);
    currentSampFreqKHz_ = static_cast<float>(length) / 10.0f;
    frame.sample_rate_hz_ = length * 100;
    if (vadStatus_) {
        switch (type) {
        case kOutputNormal:
            frame.speech_type_ = AudioFrame::kNormalSpeech;
            frame.vad_activity_ = AudioFrame::kVadActive;
            break;
        case kOutputPLC:
            frame.speech_type_ = AudioFrame::kPLC;
            frame.vad_activity_ = previousAudioActivity_;
            break;
        case kOutputCNG:
            frame.speech_type_ = AudioFrame::kCNG;
            frame.vad_activity_ = AudioFrame::kVadPassive;
            break;
        case kOutputVADPassive:
            frame.speech_type_ = AudioFrame::kNormalSpeech;
            frame.vad_activity_ = AudioFrame::kVadPassive;
            break;
        default:
            frame.speech_type_ = AudioFrame::kPLCCNG;
            frame.vad_activity_ = AudioFrame::kVadPassive;
            break;
        }
    } else {
        frame.vad_activity_ = AudioFrame::kVadUnknown;
        if (type >= kOutputVADPassive) {
            ACM_TRACE(kTraceWarning, "RecOut: NetEq returned kVadPassive while _vadStatus is false.");
            frame.speech_type_ = AudioFrame::kNormalSpeech;
        } else {
            frame.speech_type_ = static_cast<AudioFrame::SpeechType>(type);
        }
    }
    previousAudioActivity_ = frame.vad_activity_;
    return 0;
}

int32_t ACMNetEQ::AddCodec(RuveDorNetEQ_CodecDef* def, bool toMaster)
{
    if (!def) {
        ACM_TRACE(kTraceError, "ACMNetEQ::AddCodec: error, codecDef is NULL");
        return -1;
    }
    CriticalSectionScoped lock(netEqCritSect_);
    const int idx = toMaster ? 0 : 1;
    if (!isInitialized_[idx]) {
        ACM_TRACE(kTraceError, "ACMNetEQ::AddCodec: NetEq is not initialized.");
        return -1;
    }
    if (RuveDorNetEQ_CodecDbAdd(inst_[idx], def) < 0) {
        LogError("CodecDB_Add", idx);
        ACM_TRACE(kTraceError, "ACMNetEQ::AddCodec: NetEq, error in adding codec");
        return -1;
    }
    return 0;
}

int32_t ACMNetEQ::RemoveCodec(RuveDorNetEQDecoder kind, bool isStereo)
{
    if (kind < kDecoderPCMu || kind > kDecoderAMRWB) {
        ACM_TRACE(kTraceError, "RemoveCodec: NetEq error: could not Remove Codec, codec index out of range");
        return -1;
    }
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0]) {
        ACM_TRACE(kTraceError, "RemoveCodec: NetEq is not initialized.");
        return -1;
    }
    if (RuveDorNetEQ_CodecDbRemove(inst_[0], kind) < 0) {
        LogError("CodecDB_Remove", 0);
        return -1;
    }
    if (isStereo && isInitialized_[1] && RuveDorNetEQ_CodecDbRemove(inst_[1], kind) < 0) {
        LogError("CodecDB_Remove", 1);
        return -1;
    }
    return 0;
}

int32_t ACMNetEQ::SetVADMode(ACMVADMode mode)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (mode < VADNormal || mode > VADVeryAggr) {
        ACM_TRACE(kTraceError, "SetVADMode: NetEq error: could not set VAD mode, mode is not supported");
        return -1;
    }
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetVADMode: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetVADMode(inst_[i], mode) < 0) {
            LogError("SetVADmode", i);
            return -1;
        }
    }
    vadMode_ = mode;
    return 0;
}

ACMVADMode ACMNetEQ::VADMode() const
{
    CriticalSectionScoped lock(netEqCritSect_);
    return vadMode_;
}

int32_t ACMNetEQ::FlushBuffers()
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "FlushBuffers: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_FlushBuffers(inst_[i]) < 0) {
            LogError("FlushBuffers", i);
            return -1;
        }
    }
    return 0;
}

int32_t ACMNetEQ::SetBackgroundNoiseMode(ACMBackgroundNoiseMode mode)
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetBackgroundNoiseMode: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetBGNMode(inst_[i], static_cast<RuveDorNetEQBGNMode>(mode)) < 0) {
            LogError("SetBGNMode", i);
            return -1;
        }
    }
    return 0;
}

int32_t ACMNetEQ::BackgroundNoiseMode(ACMBackgroundNoiseMode& mode)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0]) {
        ACM_TRACE(kTraceError, "BackgroundNoiseMode: NetEq is not initialized.");
        return -1;
    }
    RuveDorNetEQBGNMode m;
    if (RuveDorNetEQ_GetBGNMode(inst_[0], &m) < 0) {
        LogError("GetBGNMode", 0);
        return -1;
    }
    mode = static_cast<ACMBackgroundNoiseMode>(m);
    return 0;
}

int32_t ACMNetEQ::SetAMRDecoderPackingFormat(int format)
{
    CriticalSectionScoped lock(netEqCritSect_);
    for (int i = 0; i <= numSlaves_; ++i) {
        if (!isInitialized_[i]) {
            ACM_TRACE(kTraceError, "SetAmrPackingFormat: NetEq is not initialized.");
            return -1;
        }
        if (RuveDorNetEQ_SetAmrPackingFormat(inst_[i], format) < 0) {
            LogError("SetAmrPackingFormat", i);
            return -1;
        }
    }
    return 0;
}

void ACMNetEQ::SetUniqueId(int32_t id)
{
    CriticalSectionScoped lock(netEqCritSect_);
    id_ = id;
}

int32_t ACMNetEQ::PlayoutTimestamp(uint32_t& timestamp)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0] || RuveDorNetEQ_GetSpeechTimeStamp(inst_[0], &timestamp) < 0) {
        if (isInitialized_[0]) LogError("GetSpeechTimeStamp", 0);
        return -1;
    }
    return 0;
}

int32_t ACMNetEQ::AddSlave(const RuveDorNetEQDecoder* decoders, int16_t count)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (numSlaves_ != 0) return 0;
    if (InitByIdxSafe(1) < 0) {
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not Initialize");
        return -1;
    }
    if (AllocatePacketBufferByIdxSafe(decoders, count, 1) < 0) {
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not Allocate Packet Buffer");
        return -1;
    }
    std::free(masterSlaveInfo_);
    masterSlaveInfo_ = std::calloc(1, static_cast<size_t>(RuveDorNetEQ_GetMasterSlaveInfoSize()));
    if (!masterSlaveInfo_) {
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not Allocate memory for Master-Slave Info");
        return -1;
    }
    isInitialized_[1] = true;
    numSlaves_ = 1;
    if (RuveDorNetEQ_SetExtraDelay(inst_[1], extraDelay_) < 0) {
        LogError("SetExtraDelay", 1);
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not set delay");
        return -1;
    }
    if (RuveDorNetEQ_SetAVTPlayout(inst_[1], avtPlayout_ ? 1 : 0) < 0) {
        LogError("SetAVTPlayout", 1);
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not set AVT playout.");
        return -1;
    }
    RuveDorNetEQBGNMode bgn;
    if (RuveDorNetEQ_GetBGNMode(inst_[0], &bgn) < 0) {
        LogError("GetBGNMode", 0);
        ACM_TRACE(kTraceError, "AAddSlave: AddSlave Failed, Could not Get BGN form Master.");
        return -1;
    }
    if (RuveDorNetEQ_SetBGNMode(inst_[1], bgn) < 0) {
        LogError("SetBGNMode", 1);
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not set BGN mode.");
        return -1;
    }
    if (RuveDorNetEQ_SetPlayoutMode(inst_[1], mapPlayout(playoutMode_)) < 0) {
        LogError("SetPlayoutMode", 1);
        ACM_TRACE(kTraceError, "AddSlave: AddSlave Failed, Could not Set Playout Mode.");
        return -1;
    }
    return 0;
}

void ACMNetEQ::SetReceivedStereo(bool stereo)
{
    CriticalSectionScoped lock(netEqCritSect_);
    receivedStereo_ = stereo;
}

uint8_t ACMNetEQ::NumSlaves() const
{
    CriticalSectionScoped lock(netEqCritSect_);
    return numSlaves_;
}

int32_t ACMNetEQ::GetNackList(uint16_t* list, uint16_t& count)
{
    CriticalSectionScoped lock(netEqCritSect_);
    if (!isInitialized_[0]) {
        count = 0;
        return 0;
    }
    return RuveDorNetEQ_GetNackList(inst_[0], list, &count);
}

} // namespace ruvedor
