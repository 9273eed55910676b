#include "modules/video_coding/main/source/video_coding_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/utility/interface/video_coder.h"
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// The module's trace id: its id in the upper half, without signed overflow
// for the engines' ids, which already carry a channel in the lower half.
int32_t VcmTraceId(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) << 16); }

const char kLockLabel[] = "/ruvedor/video/codec";
// A lost reference is asked for at once unless a request went out this
// recently; then the process thread's key-request tick serves it.
constexpr int64_t kKeyRequestSpacingMs = 200;
const char kLockSource[] = "modules/video_coding/main/source/video_coding_impl";

bool IsLayered(VideoCodecType type)
{
    return type == kVideoCodecH264SVC || type == kVideoCodecH265 || type == kVideoCodecAV1;
}

bool IsH264(VideoCodecType type)
{
    return type == kVideoCodecH264 || type == kVideoCodecH264SVC;
}

int Layers(const VideoCodec& settings)
{
    if (settings.codecType == kVideoCodecH264SVC)
        return settings.codecSpecific.H264.temporalLayers;
    if (settings.codecType == kVideoCodecVP8)
        return settings.codecSpecific.VP8.numberOfTemporalLayers;
    return 1;
}

// One pass of the 3 x 3 smoothing over rows of width w: the neighbours are
// read as they are at that moment, so rows above are already smoothed.
void Smooth(uint8_t* p, uint32_t w, uint32_t from, uint32_t to, int weight)
{
    for (uint32_t i = from; i < to; ++i) {
        int sum = p[i - w - 1] + p[i - w] + p[i - w + 1] + p[i - 1] + p[i + 1] + p[i + w - 1] + p[i + w] +
                  p[i + w + 1];
        p[i] = static_cast<uint8_t>((sum + weight * p[i]) / (8 + weight));
    }
}

template <typename T>
int32_t StoreLocked(CriticalSectionWrapper& lock, T*& field, T* value)
{
    CriticalSectionScoped scoped(&lock);
    field = value;
    return 0;
}

} // namespace

int64_t VCMProcessTimer::TimeUntilProcess() const
{
    return std::max<int64_t>(periodMs - (clock->MillisecondTimestamp() - lastMs), 0);
}

VideoCodingModule* VideoCodingModule::Create(int32_t id, const char*, const char*, int)
{
    return new VideoCodingModuleImpl(id, new TickTimeBase(), true);
}

VideoCodingModule* VideoCodingModule::Create(int32_t id, TickTimeBase* clock)
{
    return clock ? new VideoCodingModuleImpl(id, clock, false) : nullptr;
}

void VideoCodingModule::Destroy(VideoCodingModule* module, const char*)
{
    delete module;
}

uint8_t VideoCodingModule::NumberOfCodecs()
{
    return VCMCodecDataBase::NumberOfCodecs();
}

int32_t VideoCodingModule::Codec(uint8_t listId, VideoCodec* settings)
{
    return VCMCodecDataBase::Codec(listId, settings);
}

int32_t VideoCodingModule::Codec(VideoCodecType type, VideoCodec* settings)
{
    return VCMCodecDataBase::Codec(type, settings);
}

bool VideoCodingModule::IsEncoderSupported(VideoCodecType type, const char* implName)
{
    return implName ? VCMCodecDataBase::IsEncoderImplSupported(type, implName)
                    : VCMCodecDataBase::IsEncoderSupported(type);
}

int32_t VideoCodingModule::GetEncodeSpeed(VideoCodecType type, const char* implName, const char* samplePath)
{
    return VCMCodecDataBase::GetEncodeSpeed(type, implName, samplePath);
}

bool VideoCodingModule::IsDecoderSupported(VideoCodecType type, const char*)
{
    return VCMCodecDataBase::IsDecoderSupported(type);
}

VideoCodingModuleImpl::VideoCodingModuleImpl(int32_t id, TickTimeBase* clock, bool ownsClock)
    : id_(id),
      clock_(clock),
      ownsClock_(ownsClock),
      receiveLock_(CriticalSectionWrapper::CreateCriticalSection(kLockLabel, kLockSource, __LINE__)),
      sendLock_(CriticalSectionWrapper::CreateCriticalSection(kLockLabel, kLockSource, __LINE__)),
      mediaOptLock_(CriticalSectionWrapper::CreateCriticalSection(kLockLabel, kLockSource, __LINE__)),
      packetRequestLock_(CriticalSectionWrapper::CreateCriticalSection(kLockLabel, kLockSource, __LINE__)),
      timing_(clock, id, 1),
      dualTiming_(clock, id, 2, &timing_),
      receiver_(timing_, clock, id, 1, true),
      dualReceiver_(dualTiming_, clock, id, 2, false),
      decodedFrameCallback_(id, timing_, clock),
      dualDecodedFrameCallback_(id, dualTiming_, clock),
      encodedFrameCallback_(clock, id),
      mediaOpt_(id, clock),
      codecDataBase_(id),
      receiveStatsTimer_(clock, 1000),
      sendStatsTimer_(clock, 1000),
      retransmissionTimer_(clock, kRetransmissionPeriodMs),
      keyRequestTimer_(clock, 500)
{
    std::fill(decodeTimes_, decodeTimes_ + kDecodeTimes, -1);
    mediaOpt_.RegisterVCMCallback(this);
    encodedFrameCallback_.SetMediaOptLock(mediaOptLock_.get());
    encodedFrameCallback_.SetEncoderSendLevel(sendLevel_);
    lastFrame_.label = kLockLabel;
}

VideoCodingModuleImpl::~VideoCodingModuleImpl()
{
    codecDataBase_.ReleaseDecoder(dualDecoder_);
    dualDecoder_ = nullptr;
    if (ownsClock_)
        delete clock_;
}

int32_t VideoCodingModuleImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped receive(receiveLock_.get());
    CriticalSectionScoped send(sendLock_.get());
    id_ = id;
    return 0;
}

int32_t VideoCodingModuleImpl::TimeUntilNextProcess()
{
    int64_t t = std::min({receiveStatsTimer_.TimeUntilProcess(), sendStatsTimer_.TimeUntilProcess(),
                          keyRequestTimer_.TimeUntilProcess()});
    if (!(receiver_.NackMode() == kNackOff && dualReceiver_.State() == kRecvPassive))
        t = std::min(t, retransmissionTimer_.TimeUntilProcess());
    return static_cast<int32_t>(t);
}

int32_t VideoCodingModuleImpl::Process()
{
    int32_t result = 0;
    if (receiveStatsTimer_.TimeUntilProcess() == 0) {
        receiveStatsTimer_.Processed();
        CriticalSectionScoped lock(receiveLock_.get());
        if (receiveStatsCallback_) {
            uint32_t bitRate = 0, frameRate = 0, decoded = 0;
            receiver_.ReceiveStatistics(bitRate, frameRate);
            ProcessDecodedFrameRate(decoded);
            result = receiveStatsCallback_->ReceiveStatistics(bitRate, frameRate, decoded,
                                                              decoder_ ? decodedFrameCallback_.DecodeTime() : 0);
        }
    }
    if (sendStatsTimer_.TimeUntilProcess() == 0) {
        sendStatsTimer_.Processed();
        bool rudpChange = false;
        {
            CriticalSectionScoped lock(mediaOptLock_.get());
            rudpChange = rudpOn_ && targetBitRate_ != rudpBitRate_;
            if (rudpChange) {
                mediaOpt_.UpdateRUdpEncodeResolution();
                SetRatesCallback(rudpBitRate_, rudpFrameRate_);
            }
        }
        VCMSendStatisticsCallback* stats = nullptr;
        {
            CriticalSectionScoped lock(sendLock_.get());
            stats = sendStatsCallback_;
        }
        if (stats) {
            uint8_t rates[4] = {};
            float bitRate = 0;
            uint8_t avgQp = 0, lastQp = 0;
            double psnr = 0;
            uint32_t vp9First = 0, vp9Second = 0, target = 0;
            {
                CriticalSectionScoped lock(mediaOptLock_.get());
                bitRate = mediaOpt_.SentBitRate();
                mediaOpt_.SentFrameRate(rates);
                avgQp = mediaOpt_.SentAvgQp();
                lastQp = mediaOpt_.SentRealQp();
                psnr = mediaOpt_.SentPSNR();
                mediaOpt_.SentVP9EncodedSize(vp9First, vp9Second);
                target = targetBitRate_;
            }
            CriticalSectionScoped lock(sendLock_.get());
            if (sendStatsCallback_)
                sendStatsCallback_->SendStatistics(static_cast<uint32_t>(bitRate + 0.5f), rates, avgQp, lastQp, psnr,
                                                   vp9Second, vp9First, sliRpsiCount_,
                                                   encodedFrameCallback_.KeyFrameSent(), target,
                                                   encoder_ ? encodedFrameCallback_.EncodeTime() : 0);
        }
    }
    if (retransmissionTimer_.TimeUntilProcess() == 0) {
        retransmissionTimer_.Processed();
        VCMPacketRequestCallback* request = nullptr;
        {
            CriticalSectionScoped lock(packetRequestLock_.get());
            request = packetRequestCallback_;
        }
        if (nackWantsKeyFrame_.exchange(false)) {
            CriticalSectionScoped lock(receiveLock_.get());
            Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "Failed to get NACK list, requesting key frame");
            const int32_t r = RequestKeyFrame();
            if (r != 0 && result == 0)
                result = r;
        }
        if (request) {
            uint16_t list[kNackListCapacity];
            uint16_t size = kNackListCapacity;
            int32_t r = NackList(list, size);
            if (r == 0 && size > 0) {
                CriticalSectionScoped lock(packetRequestLock_.get());
                if (packetRequestCallback_)
                    packetRequestCallback_->ResendPackets(list, size);
            }
            if (r != 0 && result == 0)
                result = r;
        }
    }
    if (keyRequestTimer_.TimeUntilProcess() == 0) {
        keyRequestTimer_.Processed();
        bool due = false;
        {
            CriticalSectionScoped lock(receiveLock_.get());
            due = scheduleKeyRequest_ && frameTypeCallback_;
        }
        if (due) {
            int32_t r = RequestKeyFrame();
            if (r != 0 && result == 0)
                result = r;
        }
    }
    ApplyPendingToInternalSource();
    bool repeat = false;
    CodecSpecificInfo info{};
    // The send lock only once a stored frame may be due: an encode holds it.
    const int64_t keyRequestMs = sendKeyRequestMs_.load();
    if (keyRequestMs != 0 && NowMs() - keyRequestMs > 999) {
        CriticalSectionScoped lock(sendLock_.get());
        repeat = sendKeyRequestMs_ != 0 && NowMs() - sendKeyRequestMs_ > 999 && haveLastFrame_ &&
                 sendCodecType_ != kVideoCodecNone;
        info.codecType = sendCodecType_;
        if (repeat)
            lastFrame_.timeStamp += 90000;
    }
    if (repeat)
        AddVideoFrame(lastFrame_, nullptr, &info);
    // The receive lock only once the report may be due: a decode holds it.
    const int64_t continuityStartMs = continuityStartMs_.load();
    if (continuityStartMs != 0 && NowMs() - continuityStartMs >= 15000) {
        CriticalSectionScoped lock(receiveLock_.get());
        if (continuityStartMs_ != 0 && NowMs() - continuityStartMs_ >= 15000)
            ReportDecodeContinuity();
    }
    return result;
}

// ---------------------------------------------------------------------------
// Send side

const char* VideoCodingModuleImpl::GetEncodeType()
{
    CriticalSectionScoped lock(sendLock_.get());
    return encoder_ ? encoder_->GetEncodeType() : "";
}

int32_t VideoCodingModuleImpl::InitializeSender()
{
    {
        CriticalSectionScoped lock(sendLock_.get());
        codecDataBase_.ResetSender();
        encoder_ = nullptr;
        internalSourceEncoder_ = encoder_ && encoder_->InternalSource();
        encodeType_ = "";
        encodedFrameCallback_.SetTransportCallback(nullptr);
        sendCodecType_ = kVideoCodecNone;
        haveLastFrame_ = false;
        sendKeyRequestMs_ = 0;
    }
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.ResetEncodingData(kVideoCodecNone, nullptr, 0, 0, 0, 0, 0, 0, 0);
    mediaOpt_.Reset();
    return 0;
}

bool VideoCodingModuleImpl::LayeredSendCodec() const
{
    return IsLayered(sendCodecType_);
}

void VideoCodingModuleImpl::ReportFallback(VideoCodecType type, int32_t detail)
{
    Trace::Add(kTraceStateInfo, kTraceVoice, VcmTraceId(id_), "%s(%d, %d)", "ReportFallbackEvent",
               static_cast<int>(type), detail);
}

int32_t VideoCodingModuleImpl::RegisterSendCodec2DB(const VideoCodec* settings, uint32_t numberOfCores,
                                                    uint32_t maxPayloadSize)
{
    haveLastFrame_ = false;
    if (!settings)
        return kVcmParameterError;
    int32_t r = codecDataBase_.RegisterSendCodec(settings, numberOfCores, maxPayloadSize);
    if (r != 0)
        return r;
    encoder_ = codecDataBase_.SetEncoder(settings, &encodedFrameCallback_);
    internalSourceEncoder_ = encoder_ && encoder_->InternalSource();
    if (IsH264(settings->codecType)) {
        fallbackPayloadType_ = settings->payloadType;
        fallbackCodecType_ = settings->codecType;
    }
    bool crossCodec = settings->codecType == kVideoCodecH265 || settings->codecType == kVideoCodecAV1;
    encodedFrameCallback_.SetFallback(
        fallbackCodecType_, crossCodec ? static_cast<uint8_t>(std::max(fallbackPayloadType_, 0)) : 0);
    int32_t detail = 0;
    if (!encoder_) {
        r = SetFallbackCdcLocked();
        if (r != 0) {
            Trace::Add(kTraceInfo, kTraceVideoCoding, VcmTraceId(id_),
                       "VideoCodingModuleImpl::RegisterSendCodec2DB fail to SetFallbackCdc");
            return r;
        }
        detail = -1;
    }
    sendSettings_ = *settings;
    encodeType_ = encoder_->GetEncodeType();
    encoder_->SetEncoderSendLevel(sendLevel_);
    if (encoder_->CodecType() != lastCodecType_ && settings->codecType == kVideoCodecAV1) {
        ReportFallback(lastCodecType_ == kVideoCodecNone ? kVideoCodecAV1 : lastCodecType_, detail);
        if (sendStatsCallback_) {
            if (lastCodecType_ == kVideoCodecNone || lastCodecType_ == kVideoCodecAV1)
                sendStatsCallback_->CodecError(-3, detail);
            else if (IsH264(lastCodecType_) && detail == 0)
                sendStatsCallback_->CodecError(-1, 0);
            else if (IsH264(lastCodecType_))
                sendStatsCallback_->CodecError(-2, detail);
        }
    }
    if (probeEnabled_) {
        probe_.Reset();
        if (encoder_->CodecType() == kVideoCodecAV1) {
            probe_.Start(settings->maxFramerate);
            probeFrames_ = 0;
            probeInterval_ = 2;
        }
    }
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                                 uint32_t maxPayloadSize)
{
    return RegisterSendCodec(settings, numberOfCores, maxPayloadSize, true);
}

int32_t VideoCodingModuleImpl::ReRegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                                   uint32_t maxPayloadSize)
{
    return RegisterSendCodec(settings, numberOfCores, maxPayloadSize, false);
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                                 uint32_t maxPayloadSize, bool resetRates)
{
    VideoCodec registered{};
    {
        CriticalSectionScoped lock(sendLock_.get());
        int32_t r = RegisterSendCodec2DB(settings, numberOfCores, maxPayloadSize);
        if (r < 0)
            return r;
        sendCodecType_ = settings->codecType;
        registered = *settings;
        codecDataBase_.SendCodec(&registered);
    }
    uint8_t held[4];
    bool applyHeld = false;
    {
        // The send lock is released before the media-optimisation lock is taken.
        CriticalSectionScoped lock(mediaOptLock_.get());
        const VideoCodec& c = registered;
        if (resetRates) {
            targetBitRate_ = c.startBitrateKbps;
            targetFrameRate_ = c.maxFramerate;
            mediaOpt_.ResetEncodingData(c.codecType, encodeType_, c.maxBitrateKbps, c.minBitrateKbps, c.maxFramerate,
                                        c.startBitrateKbps, c.width, c.height, Layers(c));
        } else {
            mediaOpt_.SetEncodingData(c.codecType, encodeType_, c.maxBitrateKbps, c.minBitrateKbps, c.maxFramerate,
                                      c.startBitrateKbps, c.width, c.height, Layers(c));
        }
        mediaOpt_.SetMtu(static_cast<int32_t>(maxPayloadSize));
        applyHeld = IsLayered(c.codecType) && heldLevelSet_;
        std::memcpy(held, heldLevel_, 4);
        if (applyHeld)
            heldLevelSet_ = false;
    }
    // A level given before the codec was layered (a room's "no layer wanted yet") holds for it.
    if (applyHeld)
        SetEncoderSendLevel(held);
    return 0;
}

int32_t VideoCodingModuleImpl::SetFallbackCdcLocked()
{
    Trace::Add(kTraceInfo, kTraceVideoCoding, VcmTraceId(id_), "Try to fallback");
    VideoCodec settings{};
    int32_t r = codecDataBase_.GetRegisteredCdc(fallbackCodecType_, &settings);
    if (r != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Fallback codec error %d", r);
        return kVcmCodecError;
    }
    encoder_ = codecDataBase_.ResetEncoder(&settings, &encodedFrameCallback_);
    internalSourceEncoder_ = encoder_ && encoder_->InternalSource();
    if (!encoder_) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Failed to initialize encoder");
        return kVcmCodecError;
    }
    encoder_->SetEncoderSendLevel(sendLevel_);
    encodedFrameCallback_.SetEncoderSendLevel(sendLevel_);
    encodedFrameCallback_.SetCodecType(fallbackCodecType_);
    return 0;
}

int32_t VideoCodingModuleImpl::SetFallbackCdc()
{
    CriticalSectionScoped lock(sendLock_.get());
    return SetFallbackCdcLocked();
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* settings) const
{
    if (!settings)
        return kVcmParameterError;
    CriticalSectionScoped lock(sendLock_.get());
    return codecDataBase_.SendCodec(settings);
}

VideoCodecType VideoCodingModuleImpl::SendCodec() const
{
    CriticalSectionScoped lock(sendLock_.get());
    return codecDataBase_.SendCodec();
}

int32_t VideoCodingModuleImpl::GetRegisteredCdc(VideoCodecType type, VideoCodec* settings) const
{
    if (!settings)
        return kVcmParameterError;
    CriticalSectionScoped lock(sendLock_.get());
    return codecDataBase_.GetRegisteredCdc(type, settings);
}

VideoCodingModuleImpl::PendingChanges VideoCodingModuleImpl::TakePendingLocked()
{
    PendingChanges c;
    c.bits = pending_;
    pending_ = 0;
    if (c.bits & (1u << 4)) {
        uint8_t lost = fractionLost_;
        mediaOpt_.OnNetStatChangeCallback(static_cast<int>(networkRate_), lost, rttMs_);
        c.bits |= pending_;
        pending_ = 0;
    }
    c.bitRate = targetBitRate_;
    c.frameRate = targetFrameRate_;
    c.fractionLost = fractionLost_;
    c.rtt = rttMs_;
    c.qpMode = qpMode_;
    std::memcpy(c.sendLevel, sendLevel_, 4);
    return c;
}

void VideoCodingModuleImpl::ApplyPendingLocked(const PendingChanges& c)
{
    if (c.bits & (1u << 0))
        encoder_->SetRates(c.bitRate, c.frameRate);
    if (c.bits & (1u << 1))
        encoder_->SetChannelParameters(c.fractionLost, static_cast<int>(c.rtt));
    if (c.bits & (1u << 2))
        encoder_->SetQP(static_cast<VideoCodecQpMode>(c.qpMode));
    if (c.bits & (1u << 3)) {
        encoder_->SetEncoderSendLevel(c.sendLevel);
        encodedFrameCallback_.SetEncoderSendLevel(c.sendLevel);
    }
}

void VideoCodingModuleImpl::ApplyPendingToInternalSource()
{
    // An encoder with a source of its own (a camera that delivers its video
    // encoded) takes no frames through AddVideoFrame, where pending changes
    // are applied: without this its network reports never reached media
    // optimisation, so neither the FEC code rates nor the rates and loss
    // ever reached the camera. The same steps, in the same lock order.
    // Read without the send lock, which an encode holds throughout.
    if (!internalSourceEncoder_.load())
        return;
    PendingChanges c;
    {
        CriticalSectionScoped lock(mediaOptLock_.get());
        c = TakePendingLocked();
    }
    if ((c.bits & 0xF) == 0)
        return;
    CriticalSectionScoped lock(sendLock_.get());
    if (encoder_ && encoder_->InternalSource())
        ApplyPendingLocked(c);
}

int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* encoder, const VideoCodec* settings,
                                                       uint8_t payloadType, bool internalSource)
{
    CriticalSectionScoped lock(sendLock_.get());
    if (!encoder) {
        bool wasSendCodec = false;
        codecDataBase_.DeRegisterExternalEncoder(payloadType, wasSendCodec);
        if (wasSendCodec)
            encoder_ = nullptr;
        internalSourceEncoder_ = encoder_ && encoder_->InternalSource();
        return 0;
    }
    if (!settings)
        return kVcmParameterError;
    codecDataBase_.RegisterExternalEncoder(encoder, settings->payloadName, payloadType, internalSource);
    encodedFrameCallback_.SetInternalSource(internalSource);
    encoder_ = codecDataBase_.SetEncoder(settings, &encodedFrameCallback_);
    internalSourceEncoder_ = encoder_ && encoder_->InternalSource();
    if (!encoder_) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Failed to initialize encoder");
        return kVcmCodecError;
    }
    encoder_->SetEncoderSendLevel(sendLevel_);
    return 0;
}

int32_t VideoCodingModuleImpl::CodecConfigParameters(uint8_t* buffer, int32_t size)
{
    CriticalSectionScoped lock(sendLock_.get());
    return encoder_ ? encoder_->CodecConfigParameters(buffer, size) : kVcmUninitialized;
}

int32_t VideoCodingModuleImpl::Bitrate(uint32_t* bitRateKbps) const
{
    CriticalSectionScoped lock(sendLock_.get());
    if (!encoder_)
        return kVcmUninitialized;
    if (bitRateKbps)
        *bitRateKbps = encoder_->BitRate();
    return 0;
}

int32_t VideoCodingModuleImpl::FrameRate(uint32_t* frameRate) const
{
    CriticalSectionScoped lock(sendLock_.get());
    if (!encoder_)
        return kVcmUninitialized;
    if (frameRate)
        *frameRate = encoder_->FrameRate();
    return 0;
}

int32_t VideoCodingModuleImpl::SetChannelParameters(uint32_t networkRateKbps, uint8_t fractionLost, uint32_t rttMs)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    networkRate_ = networkRateKbps;
    fractionLost_ = fractionLost;
    rttMs_ = rttMs;
    pending_ |= 1u << 4;
    return 0;
}

int32_t VideoCodingModuleImpl::SetRatesCallback(uint32_t bitRateKbps, uint32_t frameRate)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    targetBitRate_ = bitRateKbps;
    targetFrameRate_ = frameRate;
    pending_ |= 1u << 0;
    return 0;
}

int32_t VideoCodingModuleImpl::SetChannelParametersCallback(uint8_t fractionLost, uint32_t rttMs)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    fractionLost_ = fractionLost;
    rttMs_ = rttMs;
    pending_ |= 1u << 1;
    return 0;
}

int32_t VideoCodingModuleImpl::SetQP(int mode)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    qpMode_ = mode;
    pending_ |= 1u << 2;
    return 0;
}

int32_t VideoCodingModuleImpl::SetEncoderSendLevel(uint8_t sendLevel[4])
{
    if (!sendLevel)
        return kVcmParameterError;
    int spatial = 0;
    {
        CriticalSectionScoped lock(sendLock_.get());
        if (!LayeredSendCodec()) {
            CriticalSectionScoped held(mediaOptLock_.get());
            std::memcpy(heldLevel_, sendLevel, 4);
            heldLevelSet_ = true;
            return 0;
        }
        spatial = encoder_ ? sendSettings_.codecSpecific.H264.spatialLayers : 0;
    }
    if (spatial <= 3) {
        bool any = false;
        for (int i = spatial; i < 4; ++i) {
            any = any || sendLevel[i] != 0;
            sendLevel[i] = 0;
        }
        if (spatial > 0 && any)
            sendLevel[spatial - 1] = 15;
    }
    {
        CriticalSectionScoped lock(mediaOptLock_.get());
        heldLevelSet_ = false;
        if (std::memcmp(sendLevel, sendLevel_, 4) == 0)
            return 0;
        std::memcpy(sendLevel_, sendLevel, 4);
        noLayerWanted_ = std::all_of(sendLevel, sendLevel + 4, [](uint8_t l) { return l == 0; });
        pending_ |= 1u << 3;
    }
    CriticalSectionScoped lock(sendLock_.get());
    if (encoder_ && encoder_->InternalSource()) {
        encoder_->SetEncoderSendLevel(sendLevel);
        encodedFrameCallback_.SetEncoderSendLevel(sendLevel);
    }
    if (sendStatsCallback_)
        sendStatsCallback_->SendSvcLevel(lastEncodedWidth_, lastEncodedHeight_, static_cast<uint32_t>(spatial),
                                         sendLevel);
    return 0;
}

int32_t VideoCodingModuleImpl::FrameTypeRequest(FrameType frameType, uint8_t layerIndex)
{
    if (layerIndex > 3)
        return kVcmParameterError;
    CriticalSectionScoped lock(sendLock_.get());
    nextFrameTypes_[layerIndex] = frameType;
    if (frameType == kVideoFrameKey)
        sendKeyRequestMs_ = NowMs();
    if (encoder_ && encoder_->InternalSource() && encoder_->RequestFrame(nextFrameTypes_) == 0)
        nextFrameTypes_[layerIndex] = kVideoFrameDelta;
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* transport)
{
    CriticalSectionScoped lock(sendLock_.get());
    encodedFrameCallback_.SetMediaOpt(&mediaOpt_);
    encodedFrameCallback_.SetTransportCallback(transport);
    encodedFrameCallback_.SetEncoderCapacityProbe(&probe_);
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback)
{
    return StoreLocked(*sendLock_, sendStatsCallback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* callback)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.RegisterVideoQMCallback(callback);
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* callback)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.RegisterProtectionCallback(callback);
}

int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection method, bool enable, int low, int high)
{
    switch (method) {
    case kProtectNackBoth:
        SetVideoProtection(kProtectNackSend, enable, 30, 300);
        return SetVideoProtection(kProtectNackReceive, enable, 30, 300);
    case kProtectNackSend: {
        CriticalSectionScoped lock(mediaOptLock_.get());
        mediaOpt_.EnableProtectionMethod(enable, kNack, 30, 300);
        return 0;
    }
    case kProtectNackReceive: {
        CriticalSectionScoped lock(receiveLock_.get());
        receiver_.SetNackMode(enable ? kNackAlways : kNackOff, 30, 300);
        return 0;
    }
    case kProtectDualDecoder: {
        CriticalSectionScoped lock(receiveLock_.get());
        if (enable) {
            receiver_.SetNackMode(kNackOff, 30, 300);
            dualReceiver_.SetNackMode(kNackAlways, 30, 300);
        } else {
            dualReceiver_.SetNackMode(kNackOff, 30, 300);
        }
        return 0;
    }
    case kProtectFec: {
        CriticalSectionScoped lock(mediaOptLock_.get());
        mediaOpt_.EnableProtectionMethod(enable, kFec, 30, 300);
        return 0;
    }
    case kProtectNackFec: {
        {
            CriticalSectionScoped lock(receiveLock_.get());
            if (enable)
                receiver_.SetNackMode(kNackHybridFec, low, high);
            else
                receiver_.SetNackMode(kNackOff, 30, 300);
        }
        CriticalSectionScoped lock(mediaOptLock_.get());
        mediaOpt_.EnableProtectionMethod(enable, kNackFec, low, high);
        return 0;
    }
    case kProtectKeyOnLoss:
    case kProtectKeyOnKeyLoss: {
        const int mode = method == kProtectKeyOnLoss ? 2 : 1;
        CriticalSectionScoped lock(receiveLock_.get());
        if (enable) {
            keyRequestMode_ = mode;
        } else {
            if (keyRequestMode_ != mode)
                return kVcmParameterError;
            keyRequestMode_ = 0;
        }
        return 0;
    }
    case kProtectPeriodicKey: {
        CriticalSectionScoped lock(sendLock_.get());
        return codecDataBase_.SetPeriodicKeyFrames(enable);
    }
    }
    return 0;
}

int32_t VideoCodingModuleImpl::SetSenderNackMode(int mode)
{
    if (mode == 2)
        return kVcmNotImplemented;
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.EnableProtectionMethod(mode == 1, kNack, 30, 300);
    return 0;
}

int32_t VideoCodingModuleImpl::SetSenderReferenceSelection(bool)
{
    return kVcmNotImplemented;
}

int32_t VideoCodingModuleImpl::SetSenderFEC(bool enable)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.EnableProtectionMethod(enable, kFec, 30, 300);
    return 0;
}

int32_t VideoCodingModuleImpl::SetSenderKeyFramePeriod(uint32_t)
{
    return kVcmNotImplemented;
}

int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.EnableFrameDropper(enable);
    return 0;
}

int32_t VideoCodingModuleImpl::SentFrameCount(VCMFrameCount& frameCount) const
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.SentFrameCount(frameCount);
}

int32_t VideoCodingModuleImpl::RUdpSetParm(bool on, uint32_t rateKbps)
{
    {
        CriticalSectionScoped lock(mediaOptLock_.get());
        bool wasOn = rudpOn_;
        rudpOn_ = on;
        if (on && rateKbps != 0) {
            rudpBitRate_ = rateKbps;
            mediaOpt_.RUdpSetParm(true, rateKbps, rudpFrameRate_);
        } else if (!on && wasOn) {
            // Media optimisation leaves its pinned save mode and tells the RTP module.
            uint16_t unused = 0;
            mediaOpt_.RUdpSetParm(false, 0, unused);
        }
    }
    if (on && rateKbps == 0) {
        CriticalSectionScoped lock(receiveLock_.get());
        receiver_.RUdpSetEnable(true);
    }
    return 0;
}

int32_t VideoCodingModuleImpl::UpdateRUdpEncodeResolution()
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.UpdateRUdpEncodeResolution();
}

int32_t VideoCodingModuleImpl::SetDecodeResolution(uint16_t width, uint16_t height)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.SetDecodeResolution(width, height);
    return 0;
}

int32_t VideoCodingModuleImpl::SetDecodeFrameRate(uint16_t frameRate)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.SetDecodeFrameRate(frameRate);
    return 0;
}

int32_t VideoCodingModuleImpl::EnableResolutionControl(bool on)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.EnableResolutionControl(on);
    return 0;
}

int32_t VideoCodingModuleImpl::EnableResolutionControl(bool on, uint16_t level)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.EnableResolutionControl(on, level);
    return 0;
}

int32_t VideoCodingModuleImpl::EnableCpuControl(bool on)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.EnableCpuControl(on);
}

int32_t VideoCodingModuleImpl::SetCpuControlTarget(uint16_t overall, uint16_t process)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.SetCpuControlTarget(overall, process);
    return 0;
}

int32_t VideoCodingModuleImpl::SetCameraResolution(uint16_t width, uint16_t height)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.SetCameraResolution(width, height);
    return 0;
}

int32_t VideoCodingModuleImpl::InformFrameRotation()
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.InformFrameRotation();
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterDefaultRtpRtcp(RtpRtcp* rtp)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.RegisterDefaultRtpRtcp(rtp);
}

int32_t VideoCodingModuleImpl::EnableQpModeSwitch(bool on)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    return mediaOpt_.EnableQpModeSwitch(on);
}

int32_t VideoCodingModuleImpl::PreferSpatialOverTemporal(bool on)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    mediaOpt_.PreferSpatialOverTemporal(on);
    return 0;
}

int32_t VideoCodingModuleImpl::CameraOveruseAlert()
{
    CriticalSectionScoped lock(sendLock_.get());
    return sendStatsCallback_ ? sendStatsCallback_->CameraOveruseAlert() : kVcmUninitialized;
}

int32_t VideoCodingModuleImpl::OnSLIReceived(uint32_t, uint8_t pictureId)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    pendingSli_ = true;
    pendingSliId_ = pictureId;
    ++sliRpsiCount_;
    Trace::Add(kTraceTest, kTraceVideoCoding, VcmTraceId(id_), "RIDAVEZUDA_TEST:  SLIF: %d", sliRpsiCount_);
    return 0;
}

int32_t VideoCodingModuleImpl::OnRPSIReceived(uint32_t, uint64_t pictureId)
{
    CriticalSectionScoped lock(mediaOptLock_.get());
    pendingRpsi_ = true;
    pendingRpsiId_ = pictureId;
    if (pictureId >> 63) {
        ++sliRpsiCount_;
        Trace::Add(kTraceTest, kTraceVideoCoding, VcmTraceId(id_), "RIDAVEZUDA_TEST:  SLIF: %d", sliRpsiCount_);
    }
    return 0;
}

int32_t VideoCodingModuleImpl::SetEncoderCapacityProbe(bool on)
{
    CriticalSectionScoped lock(sendLock_.get());
    probeEnabled_ = on;
    return 0;
}

int32_t VideoCodingModuleImpl::RestartSend()
{
    CriticalSectionScoped lock(sendLock_.get());
    lastEncodedWidth_ = lastEncodedHeight_ = 0;
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterGeneralProcessObserver(int instanceId, int streamId, int trackId)
{
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmTraceId(id_), "%s gd_instance_id:%d, gd_stream_id:%d, gd_track_id:%d",
               "RegisterGeneralProcessObserver", instanceId, streamId, trackId);
    return 0;
}

int32_t VideoCodingModuleImpl::DeRegisterGeneralProcessObserver()
{
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmTraceId(id_), "%s gd_stream_id:%d, gd_track_id:%d",
               "DeRegisterGeneralProcessObserver", -1, -1);
    return 0;
}

bool VideoCodingModuleImpl::ReduceNoise(int denoiseType)
{
    // Called by media optimisation with the media-optimisation lock held.
    if (denoiseType != denoiseType_)
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, VcmTraceId(id_), "%s %d ", "ReduceNoise", denoiseType);
    denoiseType_ = denoiseType;
    return denoiseType != 0;
}

void VideoCodingModuleImpl::DenoiseFrame(VideoFrame& frame, int type)
{
    const uint32_t w = frame.width, h = frame.height;
    if (type == 0 || w < 3 || h < 3 || frame.length < w * h || !frame.buffer)
        return;
    if (type > 5) {
        Denosing(frame, true, 0, 0);
        Denosing(frame, false, 0, 0);
        return;
    }
    static const int kWeights[] = {10, 7, 5, 3, 2};
    const int weight = kWeights[type - 1];
    for (uint32_t y = 1; y + 1 < h; ++y)
        Smooth(frame.buffer, w, y * w + 1, y * w + w - 1, weight);
    if (type >= 2 && frame.length >= w * h + 2 * w + 2)
        Smooth(frame.buffer, w, w * h + w + 1, frame.length - w - 2, weight);
}

int32_t VideoCodingModuleImpl::AddVideoFrame(VideoFrame& frame, const VideoContentMetrics* metrics,
                                             CodecSpecificInfo* codecInfo)
{
    bool sizeMatched = false;
    {
        CriticalSectionScoped lock(sendLock_.get());
        if (!encoder_)
            return kVcmUninitialized;
        if (nextFrameTypes_[0] == kFrameEmpty)
            return 0;
        sizeMatched = frame.width == sendSettings_.width && frame.height == sendSettings_.height;
    }
    int denoise = 0;
    PendingChanges pending;
    {
        CriticalSectionScoped lock(mediaOptLock_.get());
        mediaOpt_.UpdateIncomingFrameRate(frame.renderTimeMs);
        if (mediaOpt_.DropFrame()) {
            Trace::Add(kTraceStream, kTraceVideoCoding, VcmTraceId(id_), "Drop frame due to bitrate");
            return 0;
        }
        pending = TakePendingLocked();
        mediaOpt_.UpdateContentData(metrics);
        if (codecInfo && (IsH264(codecInfo->codecType) || codecInfo->codecType == kVideoCodecVP8)) {
            CodecSpecificInfoH264& h = codecInfo->codecSpecific.H264;
            CodecSpecificInfoVP8& v = codecInfo->codecSpecific.VP8;
            bool h264 = IsH264(codecInfo->codecType);
            if (pendingSli_) {
                (h264 ? h.hasReceivedSLI : v.hasReceivedSLI) = 1;
                (h264 ? h.pictureIdSLI : v.pictureIdSLI) = pendingSliId_;
                pendingSli_ = false;
            }
            if (pendingRpsi_) {
                (h264 ? h.hasReceivedRPSI : v.hasReceivedRPSI) = 1;
                (h264 ? h.pictureIdRPSI : v.pictureIdRPSI) = pendingRpsiId_;
                pendingRpsi_ = false;
            }
            if (h264)
                std::memcpy(h.sendLevel, sendLevel_, 4);
        }
        denoise = denoiseType_;
    }

    DenoiseFrame(frame, denoise);

    // Changes media optimisation asked for reach the encoder under the send
    // lock alone: the encoded-frame callback takes the media-optimisation
    // lock inside the send lock, never the other way round.
    CriticalSectionScoped lock(sendLock_.get());
    if (!encoder_)
        return kVcmUninitialized;
    ApplyPendingLocked(pending);
    // No receiver wants a layer: nothing to encode. The first picture once one does is then the
    // encoder's first key frame, not a second one close behind a key frame no one received
    // (the rate control skips the top layer of the pictures after such a pair).
    if (LayeredSendCodec() && noLayerWanted_.load())
        return 0;
    if (sizeMatched && (frame.width != sendSettings_.width || frame.height != sendSettings_.height)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_),
                   "VideoCodingModuleImpl::AddVideoFrame drop frame due to resolution change from %dx%d to %dx%d",
                   sendSettings_.width, sendSettings_.height, frame.width, frame.height);
        return 0;
    }
    sendKeyRequestMs_ = 0;
    if (&frame != &lastFrame_) {
        lastFrame_.CopyFrame(frame);
        haveLastFrame_ = true;
    }
    if (frame.width != lastEncodedWidth_ || frame.height != lastEncodedHeight_) {
        lastEncodedWidth_ = frame.width;
        lastEncodedHeight_ = frame.height;
        if (sendStatsCallback_) {
            if (LayeredSendCodec())
                sendStatsCallback_->SendSvcLevel(frame.width, frame.height,
                                                 sendSettings_.codecSpecific.H264.spatialLayers, sendLevel_);
            else
                sendStatsCallback_->SendCodecSize(frame.width, frame.height);
        }
    }
    lastCodecType_ = encoder_->CodecType();
    int32_t r = encoder_->Encode(frame, codecInfo, nextFrameTypes_, NowMs());
    int32_t codecError = encoder_->GetCodecError();
    if (r == kVcmFallbackRequired) {
        int32_t f = SetFallbackCdcLocked();
        if (f != 0) {
            Trace::Add(kTraceInfo, kTraceVideoCoding, VcmTraceId(id_),
                       "VideoCodingModuleImpl::AddVideoFrame fail to SetFallbackCdc");
            return f;
        }
        r = encoder_->Encode(frame, codecInfo, nextFrameTypes_, NowMs());
    }
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Encode error: %d", r);
        return r;
    }
    std::fill(nextFrameTypes_, nextFrameTypes_ + 4, kVideoFrameDelta);
    if (codecError != 0) {
        ReportFallback(encoder_->CodecType(), codecError);
        if (sendStatsCallback_)
            sendStatsCallback_->CodecError(encoder_->CodecType() == kVideoCodecAV1 ? -3 : -2, codecError);
        lastCodecType_ = encoder_->CodecType();
        if (probeEnabled_)
            probe_.Reset();
    }
    if (probeEnabled_ && encoder_->CodecType() == kVideoCodecAV1 && ++probeFrames_ >= probeInterval_) {
        probeFrames_ = 0;
        int e = probe_.Exhausted(NowMs());
        if (e == -1) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "Codec fallback due to cpu exhaused.");
            if (SetFallbackCdcLocked() == 0) {
                ReportFallback(encoder_->CodecType(), 1);
                if (sendStatsCallback_)
                    sendStatsCallback_->CodecError(encoder_->CodecType() == kVideoCodecAV1 ? -3 : -2, 1);
                lastCodecType_ = encoder_->CodecType();
                probe_.Reset();
            }
        } else if (e == 0 && probeInterval_ < 64) {
            probeInterval_ *= 2;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Receive side

int32_t VideoCodingModuleImpl::InitializeReceiver()
{
    CriticalSectionScoped lock(receiveLock_.get());
    int32_t r = receiver_.Initialize();
    if (r < 0)
        return r;
    r = dualReceiver_.Initialize();
    if (r < 0)
        return r;
    codecDataBase_.ResetReceiver();
    timing_.Reset();
    decoder_ = nullptr;
    decodedFrameCallback_.SetUserReceiveCallback(nullptr);
    receiverInitialized_ = true;
    keyRequestMode_ = 0;
    scheduleKeyRequest_ = false;
    frameTypeCallback_ = nullptr;
    frameStorageCallback_ = nullptr;
    receiveStatsCallback_ = nullptr;
    {
        CriticalSectionScoped lock(packetRequestLock_.get());
        packetRequestCallback_ = nullptr;
    }
    std::fill(decodeTimes_, decodeTimes_ + kDecodeTimes, -1);
    return 0;
}

int32_t VideoCodingModuleImpl::ReleaseReceiver()
{
    CriticalSectionScoped lock(receiveLock_.get());
    receiver_.Release();
    dualReceiver_.Release();
    receiverInitialized_ = false;
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* settings, uint32_t numberOfCores,
                                                    bool requireKeyFrame, int8_t previousPayloadType)
{
    if (!settings)
        return kVcmParameterError;
    CriticalSectionScoped lock(receiveLock_.get());
    return codecDataBase_.RegisterReceiveCodec(settings, numberOfCores, requireKeyFrame, previousPayloadType);
}

int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* decoder, const char* payloadName,
                                                       uint8_t payloadType, bool internalRenderTiming)
{
    CriticalSectionScoped lock(receiveLock_.get());
    if (!decoder) {
        decoder_ = nullptr;
        return codecDataBase_.DeRegisterExternalDecoder(payloadType);
    }
    return codecDataBase_.RegisterExternalDecoder(decoder, payloadName, payloadType, internalRenderTiming);
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* callback)
{
    CriticalSectionScoped lock(receiveLock_.get());
    decodedFrameCallback_.SetUserReceiveCallback(callback);
    return 0;
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback)
{
    return StoreLocked(*receiveLock_, receiveStatsCallback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback)
{
    return StoreLocked(*receiveLock_, frameTypeCallback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterFrameStorageCallback(VCMFrameStorageCallback* callback)
{
    return StoreLocked(*receiveLock_, frameStorageCallback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback)
{
    return StoreLocked(*packetRequestLock_, packetRequestCallback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterDecodeProcess(ViEDecodeProcess* process, bool preDecode)
{
    CriticalSectionScoped lock(receiveLock_.get());
    if (preDecode) {
        preDecodeProcess_ = process;
        decodedFrameCallback_.SetDecodeProcess(nullptr);
    } else {
        preDecodeProcess_ = nullptr;
        decodedFrameCallback_.SetDecodeProcess(process);
    }
    return 0;
}

int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* settings) const
{
    if (!settings)
        return kVcmParameterError;
    CriticalSectionScoped lock(receiveLock_.get());
    return codecDataBase_.ReceiveCodec(settings);
}

int32_t VideoCodingModuleImpl::ReceiveCodec(uint8_t listId, VideoCodec* settings) const
{
    CriticalSectionScoped lock(receiveLock_.get());
    return codecDataBase_.ReceiveCodec(listId, settings);
}

int32_t VideoCodingModuleImpl::ReceiveCodec(const char* payloadName, VideoCodec* settings) const
{
    if (!payloadName)
        return kVcmParameterError;
    for (uint8_t i = 0; i < VCMCodecDataBase::NumberOfCodecs(); ++i) {
        VideoCodec listed;
        if (VCMCodecDataBase::Codec(i, &listed) == 0 && std::strcmp(listed.payloadName, payloadName) == 0)
            return ReceiveCodec(i, settings);
    }
    return kVcmParameterError;
}

VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const
{
    CriticalSectionScoped lock(receiveLock_.get());
    return codecDataBase_.ReceiveCodec();
}

int32_t VideoCodingModuleImpl::IncomingPacket(const uint8_t* payload, uint32_t payloadLength,
                                              const RuveDorRTPHeader& rtpHeader)
{
    Trace::Add(kTraceDebug, kTraceVideoCoding, VcmTraceId(id_), "IncomingPacket() seqNo %d ts %u %s",
               rtpHeader.sequenceNumber, rtpHeader.timestamp, rtpHeader.markerBit ? "mark" : "");
    if (!payload && payloadLength > 0)
        return kVcmParameterError;
    const VCMPacket packet(payload, payloadLength, rtpHeader);
    const uint16_t width = rtpHeader.type.Video.width, height = rtpHeader.type.Video.height;
    if (dualReceiver_.State() != kRecvPassive) {
        int32_t r = dualReceiver_.InsertPacket(packet, width, height);
        if (r == kVcmFlushIndicator) {
            RequestKeyFrame();
            ResetDecoder();
        } else if (r < 0) {
            return r;
        }
    }
    int32_t r = receiver_.InsertPacket(packet, width, height);
    if (r == kVcmFlushIndicator) {
        RequestKeyFrame();
        ResetDecoder();
        return 0;
    }
    if (r >= 0)
        NackOnGap(rtpHeader.sequenceNumber);
    return r < 0 ? r : 0;
}

void VideoCodingModuleImpl::NackOnGap(uint16_t sequenceNumber)
{
    // A packet past a gap asks for the missing ones at once, on the thread
    // that took it in, and a later packet asks again for what is still
    // missing once the retransmission period has passed: the 30 ms tick of
    // the process thread, on a busy machine parked for tens of ms more,
    // took that long off the wait the jitter buffer gives a resend (and a
    // resend lost too got its second chance as late). The tick goes on.
    VCMPacketRequestCallback* request = nullptr;
    const int64_t now = NowMs();
    {
        CriticalSectionScoped lock(packetRequestLock_.get());
        const bool gap = haveHighestSeq_ && static_cast<int16_t>(sequenceNumber - highestSeq_) > 1;
        if (!haveHighestSeq_ || static_cast<int16_t>(sequenceNumber - highestSeq_) > 0) {
            highestSeq_ = sequenceNumber;
            haveHighestSeq_ = true;
        }
        const bool retry = missingAsked_ && now - lastArrivalNackMs_ >= kRetransmissionPeriodMs;
        if (!(gap || retry) || !packetRequestCallback_)
            return;
        request = packetRequestCallback_;
        lastArrivalNackMs_ = now;
    }
    if (receiver_.NackMode() == kNackOff && dualReceiver_.State() == kRecvPassive)
        return;
    uint16_t list[kNackListCapacity];
    uint16_t size = kNackListCapacity;
    VCMReceiver* receiver = receiver_.NackMode() == kNackOff ? &dualReceiver_ : &receiver_;
    const VCMNackListStatus status = receiver->NackList(list, size);
    // A gap too wide for a list asks for a key frame: the process thread's
    // next retransmission tick asks, as a decode may hold the receive lock.
    if (status == kNackListKeyFrameRequest)
        nackWantsKeyFrame_ = true;
    const bool listed = status == kNackListOk;
    CriticalSectionScoped lock(packetRequestLock_.get());
    missingAsked_ = listed && size > 0;
    if (missingAsked_ && packetRequestCallback_ == request)
        request->ResendPackets(list, size);
}

int32_t VideoCodingModuleImpl::Decode(uint16_t maxWaitTimeMs)
{
    bool dualWaiting = false;
    bool renderTiming = true;
    {
        CriticalSectionScoped lock(receiveLock_.get());
        if (!receiverInitialized_)
            return kVcmUninitialized;
        if (!codecDataBase_.DecoderRegistered())
            return kVcmNoCodecRegistered;
        dualWaiting = dualReceiver_.State() != kRecvActive && dualReceiver_.NackMode() == kNackAlways;
        if (receiveStatsCallback_ && NowMs() - lastKeyRequestMs_ > 5000) {
            receiveStatsCallback_->SendFirReqPerSec(false);
            lastKeyRequestMs_ = NowMs();
        }
        renderTiming = codecDataBase_.RenderTiming();
    }
    int64_t nextRenderTimeMs = 0;
    VCMEncodedFrame* frame = receiver_.FrameForDecoding(maxWaitTimeMs, nextRenderTimeMs, renderTiming, &dualReceiver_);

    CriticalSectionScoped lock(receiveLock_.get());
    if (dualWaiting && dualReceiver_.State() == kRecvActive) {
        // The dual receiver took over the primary's buffer: it decodes on a
        // copy of the primary's decoder.
        codecDataBase_.ReleaseDecoder(dualDecoder_);
        dualDecoder_ = codecDataBase_.CreateDecoderCopy();
        if (dualDecoder_)
            dualDecoder_->RegisterDecodeCompleteCallback(&dualDecodedFrameCallback_);
        else
            dualReceiver_.Reset();
    }
    if (!frame)
        return kVcmFrameNotReady;
    timing_.UpdateCurrentDelay(frame->RenderTimeMs(), NowMs());
    int32_t r = 0;
    if (frameStorageCallback_ && (r = frame->Store(*frameStorageCallback_)) < 0) {
        if (continuityStartMs_ == 0)
            DecodeContinuityStarted(r);
    } else if (preDecodeProcess_) {
        r = PreDecode(*frame);
    } else {
        r = Decode(*frame);
    }
    receiver_.ReleaseFrame(frame);
    return r;
}

int32_t VideoCodingModuleImpl::PreDecode(VCMEncodedFrame& frame)
{
    constexpr int kFixed = 64;
    uint32_t fixedLengths[kFixed], fixedOffsets[kFixed];
    std::vector<uint32_t> lengths, offsets;
    const RTPFragmentationHeader* f = frame.FragmentationHeader();
    int n = f ? f->fragmentationVectorSize : 0;
    uint32_t* len = fixedLengths;
    uint32_t* off = fixedOffsets;
    if (n > kFixed) {
        lengths.resize(n);
        offsets.resize(n);
        len = lengths.data();
        off = offsets.data();
    }
    if (n > 0) {
        uint32_t running = 0;
        for (int i = 0; i < n; ++i) {
            len[i] = f->fragmentationLength[i];
            off[i] = f->fragmentationOffset ? f->fragmentationOffset[i] : running;
            running += len[i];
        }
    } else {
        n = 1;
        len[0] = frame.length;
        off[0] = 0;
    }
    int r = preDecodeProcess_->Decode(static_cast<uint16_t>(id_), frame.PayloadType(), frame.completeFrame != 0,
                                      frame.timeStamp, frame.buffer, n, len, off);
    DecodeContinuityStarted(r);
    if (r < 0)
        r = RequestKeyFrame();
    return r;
}

void VideoCodingModuleImpl::DecodeContinuityStarted(int32_t result)
{
    int64_t now = NowMs();
    if (continuityStartMs_ == 0) {
        if (result == kVcmFrameNotReady)
            return;
        continuityStartMs_ = lastDecodeMs_ = now;
        discontinuityMs_ = 0;
        discontinuityCount_ = 0;
    } else if (result == 0) {
        CountDecodeGap(now);
    }
}

void VideoCodingModuleImpl::CountDecodeGap(int64_t now)
{
    if (now - lastDecodeMs_ > 300) {
        discontinuityMs_ += now - lastDecodeMs_;
        ++discontinuityCount_;
    }
    lastDecodeMs_ = now;
}

void VideoCodingModuleImpl::ReportDecodeContinuity()
{
    int64_t now = NowMs();
    if (now - lastDecodeMs_ > 300) {
        discontinuityMs_ += now - lastDecodeMs_ - 300;
        ++discontinuityCount_;
        lastDecodeMs_ = now - 300;
    }
    int64_t span = lastDecodeMs_ - continuityStartMs_;
    uint32_t percentage =
        span > 0 ? static_cast<uint32_t>((discontinuityMs_ * 100 + span / 2) / span) : 0;
    Trace::Add(kTraceTest, kTraceVideoCoding, VcmTraceId(id_),
               "RIDAVEZUDA_TEST:  decodeContinuityTime: %d, decodeDiscontinuityTime: %d, decodeDiscontinuityCount: %d",
               static_cast<int>(span - discontinuityMs_), static_cast<int>(discontinuityMs_),
               static_cast<int>(discontinuityCount_));
    discontinuityMs_ = 0;
    discontinuityCount_ = 0;
    continuityStartMs_ = lastDecodeMs_;
    if (percentage > 59 && receiveStatsCallback_)
        receiveStatsCallback_->DecodeDisconStatistics(percentage);
}

int32_t VideoCodingModuleImpl::Decode(VCMEncodedFrame& frame)
{
    const bool renderTiming = codecDataBase_.RenderTiming();
    decoder_ = codecDataBase_.SetDecoder(frame.PayloadType(), decodedFrameCallback_);
    if (renderTiming != codecDataBase_.RenderTiming())
        timing_.ResetDecodeTime();
    if (!decoder_)
        return kVcmNoCodecRegistered;
    int64_t now = NowMs();
    int32_t r = decoder_->Decode(frame, now);
    DecodeContinuityStarted(r);
    if (r == 0) {
        if (decodeTimes_[0] != -1)
            std::copy_backward(decodeTimes_, decodeTimes_ + kDecodeTimes - 1, decodeTimes_ + kDecodeTimes);
        decodeTimes_[0] = now;
    }
    if (r == kVcmErrorRequestSli || r == kVcmRequestSli) {
        if (!frameTypeCallback_) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "No frame type request callback registered");
            return kVcmMissingCallback;
        }
        int32_t s = frameTypeCallback_->SliceLossIndicationRequest(decodedFrameCallback_.LastReceivedPictureID() + 1);
        if (s < 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Failed to request key frame");
            return s;
        }
        r = 0;
    } else if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Failed to decode frame %u, requesting key frame",
                   frame.timeStamp);
        r = RequestKeyFrame();
    }
    if (frame.completeFrame && !frame.MissingFrame())
        return r;
    // A gap the decoder saw no picture missing in (a lost FEC packet): a key
    // frame asked for it would only put a large picture at risk of loss.
    if (r == 0 && frame.completeFrame && decoder_->BridgedMissingFrames())
        return r;
    if (keyRequestMode_ == 2 || (keyRequestMode_ == 1 && frame.FrameType() == kVideoFrameKey)) {
        // The pictures stay broken until a key frame: waiting up to the
        // 500 ms tick cost that much of every loss.
        if (frameTypeCallback_ && (keyAskedMs_ == 0 || now - keyAskedMs_ >= kKeyRequestSpacingMs)) {
            RequestKeyFrame();
            return 0;
        }
        scheduleKeyRequest_ = true;
        return 0;
    }
    return r;
}

int32_t VideoCodingModuleImpl::DecodeDualFrame(uint16_t maxWaitTimeMs)
{
    {
        CriticalSectionScoped lock(receiveLock_.get());
        if (dualReceiver_.State() != kRecvActive || dualReceiver_.NackMode() != kNackAlways)
            return 0;
    }
    // Wait without the lock, so Process and the API threads go on meanwhile.
    int64_t nextRenderTimeMs = 0;
    VCMEncodedFrame* frame = dualReceiver_.FrameForDecoding(maxWaitTimeMs, nextRenderTimeMs, true, nullptr);
    if (!frame)
        return 0;
    CriticalSectionScoped lock(receiveLock_.get());
    int32_t r = 0;
    if (dualDecoder_) {
        Trace::Add(kTraceStream, kTraceVideoCoding, VcmTraceId(id_), "Decoding frame %u with dual decoder",
                   frame->timeStamp);
        if (dualDecoder_->Decode(*frame, NowMs()) != 0) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "Failed to decode frame with dual decoder");
            r = kVcmCodecError;
        } else {
            r = 1;
            if (receiver_.DualDecoderCaughtUp(frame, dualReceiver_)) {
                Trace::Add(kTraceStream, kTraceVideoCoding, VcmTraceId(id_), "Dual decoder caught up");
                codecDataBase_.CopyDecoder(*dualDecoder_);
                decoder_ = nullptr;
                codecDataBase_.ReleaseDecoder(dualDecoder_);
                dualDecoder_ = nullptr;
            }
        }
    }
    dualReceiver_.ReleaseFrame(frame);
    return r;
}

int32_t VideoCodingModuleImpl::DecodeFromStorage(const EncodedVideoData& data, bool startCodeForm)
{
    CriticalSectionScoped lock(receiveLock_.get());
    int r = storageFrame_.ExtractFromStorage(data, startCodeForm);
    if (r < 0)
        return r;
    return Decode(storageFrame_);
}

int32_t VideoCodingModuleImpl::FlushDecoder()
{
    CriticalSectionScoped lock(receiveLock_.get());
    return decoder_ ? decoder_->Flush() : 0;
}

int32_t VideoCodingModuleImpl::ResetDecoder()
{
    CriticalSectionScoped lock(receiveLock_.get());
    if (decoder_) {
        receiver_.Initialize();
        timing_.Reset();
        scheduleKeyRequest_ = false;
        decoder_->Reset();
    }
    if (dualReceiver_.State() != kRecvPassive)
        dualReceiver_.Initialize();
    codecDataBase_.ReleaseDecoder(dualDecoder_);
    dualDecoder_ = nullptr;
    return 0;
}

int32_t VideoCodingModuleImpl::NackList(uint16_t* nackList, uint16_t& size)
{
    VCMReceiver* receiver = &receiver_;
    if (receiver_.NackMode() == kNackOff) {
        receiver = &dualReceiver_;
        if (dualReceiver_.State() == kRecvPassive) {
            size = 0;
            return 0;
        }
    }
    VCMNackListStatus status = receiver->NackList(nackList, size);
    if (status == kNackListKeyFrameRequest) {
        CriticalSectionScoped lock(receiveLock_.get());
        Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "Failed to get NACK list, requesting key frame");
        return RequestKeyFrame();
    }
    if (status == kNackListNeedMoreMemory) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Out of memory");
        return kVcmMemory;
    }
    return 0;
}

int32_t VideoCodingModuleImpl::RequestKeyFrame()
{
    CriticalSectionScoped lock(receiveLock_.get());
    if (!frameTypeCallback_) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, VcmTraceId(id_), "No frame type request callback registered");
        return kVcmMissingCallback;
    }
    int32_t r = frameTypeCallback_->RequestKeyFrame();
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, VcmTraceId(id_), "Failed to request key frame");
        return r;
    }
    scheduleKeyRequest_ = false;
    lastKeyRequestMs_ = keyAskedMs_ = NowMs();
    ++keyRequestCount_;
    Trace::Add(kTraceTest, kTraceVideoCoding, VcmTraceId(id_), "RIDAVEZUDA_TEST:  FIRF: %d", keyRequestCount_);
    return 0;
}

int VideoCodingModuleImpl::KeyRequestMode() const
{
    CriticalSectionScoped lock(receiveLock_.get());
    return keyRequestMode_;
}

int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t ms)
{
    timing_.SetMinimumTotalDelay(ms);
    return 0;
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t ms)
{
    timing_.SetRenderDelay(ms);
    return 0;
}

int32_t VideoCodingModuleImpl::Delay() const
{
    return static_cast<int32_t>(timing_.TargetVideoDelay());
}

int32_t VideoCodingModuleImpl::ReceivedFrameCount(VCMFrameCount& frameCount) const
{
    return receiver_.ReceivedFrameCount(frameCount);
}

uint32_t VideoCodingModuleImpl::DiscardedPackets() const
{
    return receiver_.DiscardedPackets();
}

int32_t VideoCodingModuleImpl::SetReceiveChannelParameters(uint32_t rttMs)
{
    receiver_.UpdateRtt(rttMs);
    return 0;
}

int32_t VideoCodingModuleImpl::SetReceiverRobustnessMode(ReceiverRobustness robustness, DecodeErrors errorMode)
{
    CriticalSectionScoped lock(receiveLock_.get());
    switch (robustness) {
    case kNone:
        receiver_.SetNackMode(kNackOff, 30, 300);
        dualReceiver_.SetNackMode(kNackOff, 30, 300);
        keyRequestMode_ = errorMode != kNoDecodeErrors ? 0 : 2;
        return 0;
    case kHardNack:
        if (errorMode == kAllowDecodeErrors)
            return kVcmParameterError;
        receiver_.SetNackMode(kNackAlways, 30, 300);
        dualReceiver_.SetNackMode(kNackOff, 30, 300);
        keyRequestMode_ = 0;
        return 0;
    case kSoftNack:
    case kReferenceSelection:
        return kVcmNotImplemented;
    case kDualDecoder:
        if (errorMode == kNoDecodeErrors)
            return kVcmParameterError;
        receiver_.SetNackMode(kNackOff, 30, 300);
        dualReceiver_.SetNackMode(kNackAlways, 30, 300);
        keyRequestMode_ = 0;
        return 0;
    }
    return 0;
}

int32_t VideoCodingModuleImpl::ProcessDecodedFrameRate(uint32_t& frameRate)
{
    CriticalSectionScoped lock(receiveLock_.get());
    const float rate = VCMMediaOptimization::FrameRateOf(decodeTimes_, NowMs());
    frameRate = rate <= 0 ? 0 : std::min<uint32_t>(60, static_cast<uint32_t>(rate + 0.5f));
    return 0;
}

} // namespace ruvedor
