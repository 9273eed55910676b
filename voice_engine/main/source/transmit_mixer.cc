#include "voice_engine/main/source/transmit_mixer.h"

#include <strings.h>

#include <cstring>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_conference_mixer/source/audio_frame_manipulator.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {

enum { VE_TYPING_NOISE_WARNING = 23107, VE_SATURATION_WARNING = 23108 };

// Channels of one walk of the table, in manager order.
struct ChannelSnapshot {
    Channel* items[kVoiceEngineMaxNumOfChannels];
    int count = 0;
    explicit ChannelSnapshot(const ScopedChannel& sc)
    {
        void* iterator = nullptr;
        for (Channel* c = sc.GetFirstChannel(iterator); c && count < kVoiceEngineMaxNumOfChannels;
             c = sc.GetNextChannel(iterator))
            items[count++] = c;
    }
};

int SampleCount(const AudioFrame& f) { return f.samples_per_channel_ * f.num_channels_; }

// Halving before the sum and doubling after it keep the mix of up to five
// inputs inside 16 bits.
void Halve(AudioFrame& f)
{
    if (f.num_channels_ != 1 && f.num_channels_ != 2)
        return;
    for (int i = 0, n = SampleCount(f); i < n; ++i)
        f.data_[i] = static_cast<int16_t>(f.data_[i] >> 1);
    f.energy_ = 0xFFFFFFFF;
    f.volume_ = -1;
}

void DoubleWithSat(AudioFrame& f)
{
    if (f.num_channels_ != 1 && f.num_channels_ != 2)
        return;
    for (int i = 0, n = SampleCount(f); i < n; ++i) {
        const int16_t x = f.data_[i];
        f.data_[i] = x >= 16384 ? 32767 : x < -16384 ? -32768 : static_cast<int16_t>(x * 2);
    }
    f.energy_ = 0xFFFFFFFF;
    f.volume_ = -1;
}

void SetSilence(AudioFrame& f, int frequency, uint8_t channels, int32_t id)
{
    f.id_ = id;
    f.timeStamp_ = 0xFFFFFFFF;
    f.sample_rate_hz_ = frequency;
    f.num_channels_ = channels;
    f.samples_per_channel_ = static_cast<uint16_t>(frequency / 100);
    f.speech_type_ = AudioFrame::kNormalSpeech;
    f.vad_activity_ = AudioFrame::kVadUnknown;
    std::memset(f.data_, 0, sizeof(int16_t) * SampleCount(f));
}

} // namespace

int32_t TransmitMixer::Create(TransmitMixer*& mixer, uint32_t instanceId)
{
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(instanceId, -1), "TransmitMixer::Create(instanceId=%d)",
               instanceId);
    mixer = new TransmitMixer(instanceId);
    return 0;
}

void TransmitMixer::Destroy(TransmitMixer*& mixer)
{
    delete mixer;
    mixer = nullptr;
}

TransmitMixer::TransmitMixer(uint32_t instanceId)
    : _engineStatisticsPtr(nullptr),
      _channelManagerPtr(nullptr),
      _audioProcessingModulePtr(nullptr),
      _voiceEngineObserverPtr(nullptr),
      _processThreadPtr(nullptr),
      _callbackCritSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _externalMedia(false),
      _externalMediaCallbackPtr(nullptr),
      _apmDataOutputEnabled(false),
      _apmDataOutputCookie(nullptr),
      _apmDataOutputCallback(nullptr),
      _timeActive(0),
      _penaltyCounter(0),
      _instanceId(instanceId),
      _fileCritSect(*CriticalSectionWrapper::CreateCriticalSection())
{
    _audioFrame.id_ = -1;
    _audioFrame.energy_ = 0xFFFFFFFF;
    _audioFrame.volume_ = -1;
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "TransmitMixer::TransmitMixer() - ctor");
}

TransmitMixer::~TransmitMixer()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "TransmitMixer::~TransmitMixer() - dtor");
    _monitorModule.DeRegisterObserver();
    if (_processThreadPtr)
        _processThreadPtr->DeRegisterModule(&_monitorModule);
    DeRegisterExternalMediaProcessing();
    StopAllFiles();
    delete &_fileCritSect;
    delete &_callbackCritSect;
}

int32_t TransmitMixer::TraceId() const { return VoEId(_instanceId, -1); }

int32_t TransmitMixer::SetEngineInformation(ProcessThread& processThread, Statistics& engineStatistics,
                                            ChannelManager& channelManager)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetEngineInformation()");
    _processThreadPtr = &processThread;
    _engineStatisticsPtr = &engineStatistics;
    _channelManagerPtr = &channelManager;
    if (_processThreadPtr->RegisterModule(&_monitorModule) == -1)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "TransmitMixer::SetEngineInformation() failed toregister the monitor module");
    else
        _monitorModule.RegisterObserver(*this);
    return 0;
}

int32_t TransmitMixer::SetAudioProcessingModule(AudioProcessing* audioProcessingModule)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetAudioProcessingModule(audioProcessingModule=0x%p)",
               static_cast<void*>(audioProcessingModule));
    _audioProcessingModulePtr = audioProcessingModule;
    return 0;
}

int32_t TransmitMixer::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RegisterVoiceEngineObserver()");
    CriticalSectionScoped cs(_callbackCritSect);
    if (_voiceEngineObserverPtr) {
        if (_engineStatisticsPtr)
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                               "RegisterVoiceEngineObserver() observer already enabled");
        return -1;
    }
    _voiceEngineObserverPtr = &observer;
    return 0;
}

int32_t TransmitMixer::DeRegisterVoiceEngineObserver()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::DeRegisterVoiceEngineObserver()");
    CriticalSectionScoped cs(_callbackCritSect);
    _voiceEngineObserverPtr = nullptr;
    return 0;
}

// ---- capture path ----

int32_t TransmitMixer::PrepareDemux(const void* audioSamples, uint32_t nSamples, uint8_t nChannels,
                                    uint32_t samplesPerSec, uint16_t totalDelayMS, int32_t clockDrift,
                                    uint16_t currentMicLevel)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(),
               "TransmitMixer::PrepareDemux(nSamples=%u, nChannels=%u, samplesPerSec=%u, totalDelayMS=%u, "
               "clockDrift=%d, currentMicLevel=%u)",
               nSamples, nChannels, samplesPerSec, totalDelayMS, clockDrift, currentMicLevel);

    // 1. The mixing frequency follows the highest send codec rate.
    const int32_t previousFrequency = _mixingFrequency;
    int mixingFrequency = 8000;
    bool opus = false;
    if (_channelManagerPtr) {
        ScopedChannel sc(*_channelManagerPtr);
        ChannelSnapshot channels(sc);
        for (int i = 0; i < channels.count; ++i) {
            Channel* channel = channels.items[i];
            if (!channel->Sending())
                continue;
            CodecInst codec;
            if (channel->GetAudioCodingModule()->SendCodec(codec) != 0)
                continue;
            if (codec.plfreq > mixingFrequency)
                mixingFrequency = codec.plfreq;
            if (strcasecmp(codec.plname, "opus") == 0)
                opus = true;
        }
    }
    _mixingFrequency = mixingFrequency;
    _sendCodecIsOpus = opus;

    // 2. Capture frame; a block that cannot be used leaves silence.
    if (GenerateAudioFrame(static_cast<const int16_t*>(audioSamples), nSamples, nChannels, samplesPerSec,
                           mixingFrequency) != 0) {
        SetSilence(_audioFrame, mixingFrequency, nChannels == 2 ? 2 : 1, static_cast<int32_t>(_instanceId));
        return -1;
    }

    // 3. Audio processing.
    AudioProcessing* apm = _audioProcessingModulePtr;
    if (apm)
        APMProcessStream(apm, totalDelayMS, clockDrift, currentMicLevel);

    // 4. Processed microphone to the application.
    if (_apmDataOutputEnabled) {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_apmDataOutputCallback)
            _apmDataOutputCallback(_apmDataOutputCookie, _audioFrame.sample_rate_hz_, _audioFrame.num_channels_,
                                   _audioFrame.data_, SampleCount(_audioFrame) * 2);
    }

    // 5.-6. Typing detection and level of the processed microphone.
    TypingDetection();
    _audioLevel.ComputeLevel(_audioFrame);

    // 7.-8. Timed and plain mute.
    int32_t muteMs = _remainingMuteMicTimeMs;
    if (muteMs >= 1) {
        AudioFrameOperations::Mute(_audioFrame);
        muteMs -= 10;
        _remainingMuteMicTimeMs = muteMs < 0 ? 0 : muteMs;
    }
    if (_mute)
        AudioFrameOperations::Mute(_audioFrame);

    // 9. File audio.
    FilesIntoFrame(mixingFrequency);

    // 11. Input scaling outside a dead band around 1.
    const float scaling = _inputVolumeScaling;
    if (scaling < 0.99f || scaling > 1.01f)
        AudioFrameOperations::ScaleWithSat(scaling, _audioFrame);

    // 12. Microphone and call recording.
    RecordFrame();

    // 13. External processing of the mixed microphone.
    if (_externalMedia) {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_externalMediaCallbackPtr)
            _externalMediaCallbackPtr->Process(-1, kRecordingAllChannelsMixed, _audioFrame.data_,
                                               _audioFrame.samples_per_channel_, _audioFrame.sample_rate_hz_,
                                               _audioFrame.num_channels_);
    }

    if (mixingFrequency != previousFrequency)
        Trace::Add(kTraceStream, kTraceVoice, TraceId(),
                   "TransmitMixer::TransmitMixer::PrepareDemux() => mixing frequency = %d", mixingFrequency);
    return 0;
}

int32_t TransmitMixer::GenerateAudioFrame(const int16_t* audioSamples, uint32_t nSamples, uint8_t nChannels,
                                          uint32_t samplesPerSec, int mixingFrequency)
{
    const ResamplerType type = nChannels == 1 ? kResamplerSynchronous : kResamplerSynchronousStereo;
    if (!audioSamples || (nChannels != 1 && nChannels != 2) || samplesPerSec > 0x7FFFFFFF ||
        _audioResampler.ResetIfNeeded(static_cast<int>(samplesPerSec), mixingFrequency, type) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() unable to resample");
        return -1;
    }
    int outLen = 0;
    if (nSamples > AudioFrame::kMaxAudioFrameSizeSamples ||
        _audioResampler.Push(audioSamples, static_cast<int>(nSamples * nChannels), _audioFrame.data_,
                             AudioFrame::kMaxAudioFrameSizeSamples, outLen) == -1) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() resampling failed");
        return -1;
    }
    _audioFrame.samples_per_channel_ = static_cast<uint16_t>(outLen / nChannels);
    _audioFrame.id_ = static_cast<int32_t>(_instanceId);
    _audioFrame.timeStamp_ = 0xFFFFFFFF;
    _audioFrame.sample_rate_hz_ = mixingFrequency;
    _audioFrame.speech_type_ = AudioFrame::kNormalSpeech;
    _audioFrame.vad_activity_ = AudioFrame::kVadUnknown;
    _audioFrame.num_channels_ = nChannels;
    return 0;
}

void TransmitMixer::APMProcessStream(AudioProcessing* apm, uint16_t totalDelayMS, int32_t clockDrift,
                                     uint16_t currentMicLevel)
{
    if (apm->num_input_channels() != _audioFrame.num_channels_ &&
        apm->set_num_channels(_audioFrame.num_channels_, apm->num_output_channels()) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::set_num_channels(%d, %d) => error",
                   _audioFrame.num_channels_, apm->num_output_channels());
    if (apm->sample_rate_hz() != _audioFrame.sample_rate_hz_ &&
        apm->set_sample_rate_hz(_audioFrame.sample_rate_hz_) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::set_sample_rate_hz(%u) => error",
                   _audioFrame.sample_rate_hz_);
    if (apm->set_stream_delay_ms(totalDelayMS) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::set_stream_delay_ms(%u) => error",
                   totalDelayMS);
    if (apm->gain_control()->set_stream_analog_level(currentMicLevel) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::set_stream_analog_level(%u) => error",
                   currentMicLevel);
    if (apm->echo_cancellation()->is_drift_compensation_enabled() &&
        apm->echo_cancellation()->set_stream_drift_samples(clockDrift) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::set_stream_drift_samples(%u) => error",
                   clockDrift);
    if (apm->ProcessStream(&_audioFrame) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessing::ProcessStream() => error");
    _captureLevel = static_cast<uint32_t>(apm->gain_control()->stream_analog_level()) & 0xFFFF;
    if (apm->gain_control()->stream_is_saturated()) {
        if (_saturationWarning)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "TransmitMixer::APMProcessStream() pending saturation warning exists");
        _saturationWarning = true;
    }
}

void TransmitMixer::TypingDetection()
{
    if (_audioFrame.vad_activity_ == AudioFrame::kVadUnknown)
        return;
    const int keyPressed = EventWrapper::KeyPressed();
    if (keyPressed < 0)
        return;
    if (_audioFrame.vad_activity_ != AudioFrame::kVadActive) {
        _timeActive = 0;
    } else {
        if (keyPressed && _timeActive < 9) {
            if (_penaltyCounter > 200) {
                if (_typingNoiseWarning)
                    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                               "TransmitMixer::TypingDetection() pending noise-saturation warning exists");
                _typingNoiseWarning = true;
            }
            _penaltyCounter += 100;
        }
        ++_timeActive;
    }
    if (_penaltyCounter > 0)
        --_penaltyCounter;
}

int32_t TransmitMixer::DemuxAndMix()
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::DemuxAndMix()");
    if (!_channelManagerPtr)
        return 0;
    ScopedChannel sc(*_channelManagerPtr);
    ChannelSnapshot channels(sc);
    SetActiveForMix(channels.items, channels.count);

    for (int i = 0; i < channels.count; ++i) {
        Channel* channel = channels.items[i];
        if (channel->InputIsOnHold()) {
            channel->UpdateLocalTimeStamp();
            continue;
        }
        if (!channel->Sending())
            continue;
        Trace::Add(kTraceStream, kTraceVoice, TraceId(), "start a voice mix");
        AudioFrameOperations::Copy(_mixSendFrame, _audioFrame);
        if (channel->IncludedInConference())
            MixConference(*channel);
        channel->Demultiplex(_mixSendFrame);
        channel->PrepareEncodeAndSend(_mixingFrequency);
    }
    for (int i = 0; i < channels.count; ++i) {
        ConferenceMember& member = channels.items[i]->Conference();
        if (member.mixingState == ConferenceMember::kRampOut)
            member.selected = 0;
    }
    return 0;
}

void TransmitMixer::MixConference(Channel& channel)
{
    ConferenceMember& member = channel.Conference();
    Halve(_mixSendFrame);
    const auto mixList = [&](ConferenceMember::List& list, bool rampOut) {
        for (int k = 0; k < list.count; ++k) {
            Channel* other = list.items[k];
            const AudioFrame& recv = other->RecvAudioFrame();
            if (recv.id_ == -1 || !AudioFrameOperations::Copyable(recv))
                continue;
            AudioFrameOperations::Copy(_mixPartFrame, recv);
            if (rampOut)
                RampOut(_mixPartFrame);
            else if (other->Conference().mixingState == ConferenceMember::kRampIn)
                RampIn(_mixPartFrame);
            Halve(_mixPartFrame);
            AddFrame(_mixSendFrame, _mixPartFrame);
            Trace::Add(kTraceStream, kTraceVoice, TraceId(),
                       rampOut ? "voice channel %d mix ramp out channelId:%d" : "voice channel %d mix channelId:%d",
                       channel.ChannelId(), other->ChannelId());
        }
        list.Clear();
    };
    mixList(member.mixIn, false);
    mixList(member.rampOut, true);
    DoubleWithSat(_mixSendFrame);
}

void TransmitMixer::SetActiveForMix(Channel* const* channels, int count)
{
    // 1. Smoothed energy of each channel's received audio.
    for (int i = 0; i < count; ++i) {
        Channel* channel = channels[i];
        ConferenceMember& member = channel->Conference();
        if (!channel->RingReady()) {
            member.smoothedEnergy = 0;
            continue;
        }
        const float kept = 0.7f * static_cast<float>(member.smoothedEnergy);
        if (channel->GetRecvAudioFrame()) {
            AudioFrameOperations::Copy(_mixPartFrame, channel->RecvAudioFrame());
            CalculateEnergy(_mixPartFrame);
            member.smoothedEnergy = static_cast<uint32_t>(static_cast<double>(kept) +
                                                          static_cast<double>(_mixPartFrame.energy_) *
                                                              static_cast<double>(0.3f));
        } else {
            member.smoothedEnergy = static_cast<uint32_t>(kept);
        }
    }

    // 2. The four loudest members; entries are put at the front.
    enum { kMaxActive = 4 };
    Channel* active[kMaxActive];
    int activeCount = 0;
    const auto pushFront = [&](Channel* c) {
        for (int k = activeCount; k > 0; --k)
            active[k] = active[k - 1];
        active[0] = c;
        ++activeCount;
    };
    for (int i = 0; i < count; ++i) {
        Channel* channel = channels[i];
        if (!channel->IncludedInConference())
            continue;
        if (activeCount < kMaxActive) {
            pushFront(channel);
            continue;
        }
        const uint32_t energy = channel->Conference().smoothedEnergy;
        for (int k = 0; k < activeCount; ++k) {
            if (active[k]->Conference().smoothedEnergy < energy) {
                for (int m = k; m + 1 < activeCount; ++m)
                    active[m] = active[m + 1];
                --activeCount;
                pushFront(channel);
                break;
            }
        }
    }

    // 3. Ramp-in marks; the quietest entry moves to the back.
    uint32_t minEnergy = 99999999;
    int minIndex = -1;
    for (int k = 0; k < activeCount; ++k) {
        ConferenceMember& member = active[k]->Conference();
        member.mixingState = member.selected ? ConferenceMember::kStays : ConferenceMember::kRampIn;
        member.selected = 1;
        if (minIndex < 0 || member.smoothedEnergy < minEnergy) {
            minEnergy = member.smoothedEnergy;
            minIndex = k;
        }
    }
    if (minIndex >= 0) {
        Channel* quietest = active[minIndex];
        for (int k = minIndex; k + 1 < activeCount; ++k)
            active[k] = active[k + 1];
        active[activeCount - 1] = quietest;
    }

    const auto isActive = [&](const Channel* c) {
        for (int k = 0; k < activeCount; ++k)
            if (active[k]->ChannelId() == c->ChannelId())
                return true;
        return false;
    };

    // 4.-6. Mix-in and ramp-out lists of every sender.
    for (int i = 0; i < count; ++i) {
        Channel* channel = channels[i];
        ConferenceMember& member = channel->Conference();
        member.mixIn.Clear();
        member.rampOut.Clear();
        if (channel->InputIsOnHold() || !channel->Sending())
            continue;
        const bool quieter = member.smoothedEnergy < minEnergy;
        for (int k = 0; k < activeCount; ++k)
            if (quieter || active[k] != channel)
                member.mixIn.Push(active[k]);
        for (int j = 0; j < count; ++j) {
            Channel* candidate = channels[j];
            ConferenceMember& other = candidate->Conference();
            if (!candidate->IncludedInConference() || isActive(candidate) || !other.selected)
                continue;
            other.mixingState = ConferenceMember::kRampOut;
            if (candidate != channel)
                member.rampOut.Push(candidate);
        }
    }
}

int32_t TransmitMixer::EncodeAndSend(int32_t excludedChannelId, bool first, bool sendRtp)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::EncodeAndSend()");
    if (!_channelManagerPtr)
        return 0;
    ScopedChannel sc(*_channelManagerPtr);
    ChannelSnapshot channels(sc);
    for (int i = 0; i < channels.count; ++i) {
        Channel* channel = channels.items[i];
        if (channel->ChannelId() != excludedChannelId && channel->Sending() && !channel->InputIsOnHold())
            channel->EncodeAndSend(first, sendRtp);
    }
    return 0;
}

int32_t TransmitMixer::SetOutPutMixedFrame(int32_t channelId, bool first, bool sendRtp, const AudioFrame& frame)
{
    if (!_channelManagerPtr)
        return -1;
    ScopedChannel sc(*_channelManagerPtr, channelId);
    Channel* channel = sc.ChannelPtr();
    if (!channel)
        return -1;
    if (AudioFrameOperations::Copyable(frame))
        channel->Demultiplex(frame);
    channel->EncodeAndSend(first, sendRtp);
    return 0;
}

uint32_t TransmitMixer::CaptureLevel() const { return _captureLevel; }

int32_t TransmitMixer::GetMixingFrequency() const { return _mixingFrequency; }

// ---- microphone state ----

int32_t TransmitMixer::SetMute(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetMute(enable=%d)", enable);
    _mute = enable;
    return 0;
}

bool TransmitMixer::Mute() const { return _mute; }

int32_t TransmitMixer::UpdateMuteMicrophoneTime(uint32_t lengthMs)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::UpdateMuteMicrophoneTime(lengthMs=%d)",
               lengthMs);
    _remainingMuteMicTimeMs = static_cast<int32_t>(lengthMs > 0x7FFFFFFF ? 0x7FFFFFFF : lengthMs);
    return 0;
}

int32_t TransmitMixer::SetInputVolumeScaling(float scaling)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetInputVolumeScaling(scale=%5.3f)",
               static_cast<double>(scaling));
    _inputVolumeScaling = scaling;
    return 0;
}

int32_t TransmitMixer::GetInputVolumeScaling(float& scaling) const
{
    scaling = _inputVolumeScaling;
    return 0;
}

int8_t TransmitMixer::AudioLevel() const { return static_cast<int8_t>(_audioLevel.Level()); }

int16_t TransmitMixer::AudioLevelFullRange() const { return _audioLevel.LevelFullRange(); }

int32_t TransmitMixer::AudioPitch(int& pitch)
{
    if (!_sendCodecIsOpus || !_channelManagerPtr)
        return -1;
    ScopedChannel sc(*_channelManagerPtr);
    ChannelSnapshot channels(sc);
    for (int i = 0; i < channels.count; ++i) {
        Channel* channel = channels.items[i];
        if (!channel->Sending())
            continue;
        CodecInst codec;
        AudioCodingModule* acm = channel->GetAudioCodingModule();
        if (acm->SendCodec(codec) == 0 && strcasecmp(codec.plname, "opus") == 0) {
            int32_t value = 0;
            const int32_t result = acm->AudioPitch(value);
            pitch = value;
            return result;
        }
    }
    return -1;
}

void TransmitMixer::SetMixWithMicStatus(bool mix) { _mixFileWithMicrophone = mix; }

// ---- hooks ----

int32_t TransmitMixer::RegisterExternalMediaProcessing(VoEMediaProcess& processObject)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    _externalMediaCallbackPtr = &processObject;
    _externalMedia = true;
    return 0;
}

int32_t TransmitMixer::DeRegisterExternalMediaProcessing()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::DeRegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    _externalMedia = false;
    _externalMediaCallbackPtr = nullptr;
    return 0;
}

int32_t TransmitMixer::RegisterAPMDataOutput(void* cookie, APMDataOutputCallback callback)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RegisterAPMDataOutput()");
    CriticalSectionScoped cs(_callbackCritSect);
    _apmDataOutputCookie = cookie;
    _apmDataOutputCallback = callback;
    _apmDataOutputEnabled = true;
    return 0;
}

int32_t TransmitMixer::DeRegisterAPMDataOutput()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::DeRegisterAPMDataOutput()");
    CriticalSectionScoped cs(_callbackCritSect);
    _apmDataOutputEnabled = false;
    _apmDataOutputCookie = nullptr;
    _apmDataOutputCallback = nullptr;
    return 0;
}

void TransmitMixer::OnPeriodicProcess()
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::OnPeriodicProcess()");
    if (_typingNoiseWarning.exchange(false)) {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_voiceEngineObserverPtr) {
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                       "TransmitMixer::OnPeriodicProcess() => CallbackOnError(VE_TYPING_NOISE_WARNING)");
            _voiceEngineObserverPtr->CallbackOnError(-1, VE_TYPING_NOISE_WARNING);
        }
    }
    if (_saturationWarning.exchange(false)) {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_voiceEngineObserverPtr) {
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                       "TransmitMixer::OnPeriodicProcess() => CallbackOnError(VE_SATURATION_WARNING)");
            _voiceEngineObserverPtr->CallbackOnError(-1, VE_SATURATION_WARNING);
        }
    }
}

} // namespace voe
} // namespace ruvedor
