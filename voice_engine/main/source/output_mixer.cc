#include "voice_engine/main/source/output_mixer.h"

#include <cstring>

#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {

// Howling must be absent this long before its end is reported.
const int64_t kHowlingEndNs = 5001000000LL;
// The DTMF generator's rate for a mix at a rate it does not make.
const uint16_t kDtmfFallbackHz = 16000;

bool GeneratorRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000; }

} // namespace

int32_t OutputMixer::Create(OutputMixer*& mixer, uint32_t instanceId)
{
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(instanceId, -1), "OutputMixer::Create(instanceId=%d)", instanceId);
    mixer = new OutputMixer(instanceId);
    return 0;
}

void OutputMixer::Destroy(OutputMixer*& mixer)
{
    delete mixer;
    mixer = nullptr;
}

OutputMixer::OutputMixer(uint32_t instanceId)
    : _engineStatisticsPtr(nullptr),
      _audioProcessingModulePtr(nullptr),
      _voiceEngineObserverPtr(nullptr),
      _callbackCritSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _mixerModule(*AudioConferenceMixer::Create(static_cast<int>(instanceId))),
      _dtmfGenerator(static_cast<int32_t>(instanceId)),
      _instanceId(static_cast<int32_t>(instanceId)),
      _externalMediaCallbackPtr(nullptr),
      _externalMedia(false),
      _panLeft(1.0f),
      _panRight(1.0f),
      _mixingFrequencyHz(8000),
      _mute(false),
      _outputVolumeScaling(1.0f),
      _howlingReported(false),
      _lastHowlingTimeNs(0),
      _howlingSeen(false),
      _howlSuppress(false),
      _gdStreamId(-1),
      _gdTrackId(-1),
      _clock(nullptr),
      _fileCritSect(*CriticalSectionWrapper::CreateCriticalSection())
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "OutputMixer::OutputMixer() - ctor");
    _audioFrame.energy_ = 0xFFFFFFFF;
    _audioFrame.volume_ = -1;
    if (_mixerModule.RegisterMixedStreamCallback(*this) == -1 ||
        _mixerModule.RegisterMixerStatusCallback(*this, 100) == -1)
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "OutputMixer::OutputMixer() failed to register mixercallbacks");
    _dtmfGenerator.Init();
}

OutputMixer::~OutputMixer()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "OutputMixer::~OutputMixer() - dtor");
    if (_externalMedia)
        DeRegisterExternalMediaProcessing();
    StopAllFiles();
    _mixerModule.UnRegisterMixerStatusCallback();
    _mixerModule.UnRegisterMixedStreamCallback();
    delete &_mixerModule;
    delete &_fileCritSect;
    delete &_callbackCritSect;
}

int32_t OutputMixer::TraceId() const { return VoEId(static_cast<uint32_t>(_instanceId), -1); }

int64_t OutputMixer::NowNs() const
{
    const ClockNs clock = _clock.load();
    return clock ? clock() : TickTime::Now().Ticks();
}

int32_t OutputMixer::SetEngineInformation(Statistics& engineStatistics)
{
    _engineStatisticsPtr = &engineStatistics;
    return 0;
}

int32_t OutputMixer::SetAudioProcessingModule(AudioProcessing* audioProcessingModule)
{
    _audioProcessingModulePtr = audioProcessingModule;
    return 0;
}

int OutputMixer::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_voiceEngineObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterVoiceEngineObserver() observer already enabled");
        return -1;
    }
    _voiceEngineObserverPtr = &observer;
    return 0;
}

void OutputMixer::DeRegisterVoiceEngineObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    _voiceEngineObserverPtr = nullptr;
}

int OutputMixer::DeRegisterGeneralProcessObserver()
{
    Trace::Add(kTraceStateInfo, kTraceGeneralProcessing, TraceId(), "%s gd_stream_id:%d, gd_track_id:%d",
               "DeRegisterGeneralProcessObserver", _gdStreamId, _gdTrackId);
    return 0;
}

int OutputMixer::RegisterExternalMediaProcessing(VoEMediaProcess& process)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::RegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    _externalMediaCallbackPtr = &process;
    _externalMedia = true;
    return 0;
}

int OutputMixer::DeRegisterExternalMediaProcessing()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::DeRegisterExternalMediaProcessing()");
    CriticalSectionScoped cs(_callbackCritSect);
    _externalMedia = false;
    _externalMediaCallbackPtr = nullptr;
    return 0;
}

// ---- conference mixer ----

int32_t OutputMixer::SetMixabilityStatus(MixerParticipant& participant, bool mixable)
{
    return _mixerModule.SetMixabilityStatus(participant, mixable);
}

int32_t OutputMixer::SetAnonymousMixabilityStatus(MixerParticipant& participant, bool mixable)
{
    return _mixerModule.SetAnonymousMixabilityStatus(participant, mixable);
}

int32_t OutputMixer::MixActiveChannels() { return _mixerModule.Process(); }

int32_t OutputMixer::setMixingFrequency(int32_t frequencyHz) { return _mixerModule.SetMixingFrequency(frequencyHz); }

int32_t OutputMixer::SetSpkGain(int32_t gain) { return _mixerModule.SetSpkGain(gain); }

void OutputMixer::NewMixedAudio(const int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame**,
                                const uint32_t)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "OutputMixer::NewMixedAudio(id=%d)", id);
    if (&generalAudioFrame != &_audioFrame && AudioFrameOperations::Copyable(generalAudioFrame))
        AudioFrameOperations::Copy(_audioFrame, generalAudioFrame);
    _audioFrame.id_ = id;
}

void OutputMixer::MixedParticipants(const int32_t id, const ParticipantStatistics*, const uint32_t size)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "OutputMixer::MixedParticipants(id=%d, size=%u)", id, size);
}

void OutputMixer::VADPositiveParticipants(const int32_t id, const ParticipantStatistics*, const uint32_t size)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "OutputMixer::VADPositiveParticipants(id=%d, size=%u)", id,
               size);
}

void OutputMixer::MixedAudioLevel(const int32_t id, const uint32_t level)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(), "OutputMixer::MixedAudioLevel(id=%d, level=%u)", id, level);
}

// ---- per block ----

int32_t OutputMixer::DoOperationsOnCombinedSignal()
{
    if (_audioFrame.sample_rate_hz_ != _mixingFrequencyHz) {
        Trace::Add(kTraceStream, kTraceVoice, TraceId(),
                   "OutputMixer::DoOperationsOnCombinedSignal() => mixing frequency = %d", _audioFrame.sample_rate_hz_);
        _mixingFrequencyHz = _audioFrame.sample_rate_hz_;
    }

    if (_dtmfGenerator.IsAddingTone())
        InsertInbandDtmfTone();

    const float left = _panLeft, right = _panRight;
    if (left != 1.0f || right != 1.0f) {
        if (_audioFrame.num_channels_ == 1)
            AudioFrameOperations::MonoToStereo(_audioFrame);
        AudioFrameOperations::Scale(left, right, _audioFrame);
    }

    APMAnalyzeReverseStream();

    if (_externalMedia) {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_externalMediaCallbackPtr)
            _externalMediaCallbackPtr->Process(-1, kPlaybackAllChannelsMixed, _audioFrame.data_,
                                               _audioFrame.samples_per_channel_, _audioFrame.sample_rate_hz_,
                                               _audioFrame.num_channels_);
    }

    _audioLevel.ComputeLevel(_audioFrame);
    return 0;
}

void OutputMixer::InsertInbandDtmfTone()
{
    const int frameRate = _audioFrame.sample_rate_hz_;
    // The generator makes 8, 16 and 32 kHz; any other mix gets a 16 kHz tone
    // resampled to its rate, so the tone covers the block at its pitch.
    const uint16_t toneRate = GeneratorRate(frameRate) ? static_cast<uint16_t>(frameRate) : kDtmfFallbackHz;
    uint16_t current = 0;
    _dtmfGenerator.GetSampleRate(current);
    if (current != toneRate) {
        _dtmfGenerator.SetSampleRate(toneRate);
        _dtmfGenerator.ResetTone();
    }

    int16_t tone[320];
    uint16_t toneSamples = 0;
    if (_dtmfGenerator.Get10msTone(tone, toneSamples) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "OutputMixer::InsertInbandDtmfTone() inserting Dtmftone failed");
        return;
    }
    const int16_t* samples = tone;
    int count = toneSamples;
    int16_t resampled[AudioFrame::kMaxAudioFrameSizeSamples];
    if (toneRate != frameRate) {
        int outLen = 0;
        if (_dtmfResampler.ResetIfNeeded(toneRate, frameRate, kResamplerSynchronous) != 0 ||
            _dtmfResampler.Push(tone, toneSamples, resampled, AudioFrame::kMaxAudioFrameSizeSamples, outLen) != 0) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "OutputMixer::InsertInbandDtmfTone() inserting Dtmftone failed");
            return;
        }
        samples = resampled;
        count = outLen;
    }
    if (count > _audioFrame.samples_per_channel_)
        count = _audioFrame.samples_per_channel_;
    if (_audioFrame.num_channels_ == 1) {
        std::memcpy(_audioFrame.data_, samples, sizeof(int16_t) * count);
    } else {
        for (int i = 0; i < count; ++i) {
            _audioFrame.data_[2 * i] = samples[i];
            _audioFrame.data_[2 * i + 1] = 0;
        }
    }
}

void OutputMixer::APMAnalyzeReverseStream()
{
    AudioProcessing* apm = _audioProcessingModulePtr;
    if (!apm || _audioFrame.samples_per_channel_ == 0)
        return;

    AudioFrame frame;
    AudioFrameOperations::Copy(frame, _audioFrame);
    const int apmRate = apm->sample_rate_hz();
    if (apmRate != frame.sample_rate_hz_) {
        const ResamplerType type = frame.num_channels_ == 1 ? kResamplerSynchronous : kResamplerSynchronousStereo;
        int outLen = 0;
        if (_apmResampler.ResetIfNeeded(frame.sample_rate_hz_, apmRate, type) == 0 &&
            _apmResampler.Push(_audioFrame.data_, _audioFrame.samples_per_channel_ * _audioFrame.num_channels_,
                               frame.data_, AudioFrame::kMaxAudioFrameSizeSamples, outLen) == 0) {
            frame.samples_per_channel_ = static_cast<uint16_t>(outLen / frame.num_channels_);
            frame.sample_rate_hz_ = apmRate;
        }
    }
    if (frame.num_channels_ == 2)
        AudioFrameOperations::StereoToMono(frame);

    const int factor = apm->AnalyzeReverseStream(&frame);
    if (factor < 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "AudioProcessingModule::AnalyzeReverseStream() => error");

    const int64_t now = NowNs();
    // Before the first detection no howling has ever been reported: the
    // first one is always told.
    const int64_t elapsed = _howlingSeen ? now - _lastHowlingTimeNs : kHowlingEndNs;
    if (factor >= 2) {
        _lastHowlingTimeNs = now;
        _howlingSeen = true;
        if (_howlSuppress) {
            const int n = _audioFrame.samples_per_channel_ * _audioFrame.num_channels_;
            for (int i = 0; i < n; ++i)
                _audioFrame.data_[i] = static_cast<int16_t>(_audioFrame.data_[i] / factor);
        }
        if (!_howlingReported) {
            _howlingReported = true;
            CriticalSectionScoped cs(_callbackCritSect);
            if (_voiceEngineObserverPtr && elapsed >= kHowlingEndNs)
                _voiceEngineObserverPtr->CallbackOnError(-1, 23041);
        }
    } else if (_howlingReported && elapsed >= kHowlingEndNs) {
        _howlingReported = false;
        CriticalSectionScoped cs(_callbackCritSect);
        if (_voiceEngineObserverPtr)
            _voiceEngineObserverPtr->CallbackOnError(-1, 23042);
    }
}

int32_t OutputMixer::ResampleInto(int32_t desiredFreqHz, AudioFrame& frame)
{
    const bool mono = _audioFrame.num_channels_ == 1;
    if (_resampler.ResetIfNeeded(_audioFrame.sample_rate_hz_, desiredFreqHz,
                                 mono ? kResamplerSynchronous : kResamplerSynchronousStereo) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(),
                   mono ? "OutputMixer::GetMixedAudio() unable to resample - 1"
                        : "OutputMixer::GetMixedAudio() unable to resample - 2");
        return -1;
    }
    int outLen = 0;
    if (_resampler.Push(_audioFrame.data_, _audioFrame.samples_per_channel_ * _audioFrame.num_channels_, frame.data_,
                        AudioFrame::kMaxAudioFrameSizeSamples, outLen) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "OutputMixer::GetMixedAudio() resampling failed");
        return -1;
    }
    frame.samples_per_channel_ = static_cast<uint16_t>(outLen / _audioFrame.num_channels_);
    frame.sample_rate_hz_ = desiredFreqHz;
    return 0;
}

void OutputMixer::Finish(uint8_t channels, AudioFrame& frame)
{
    if (channels == 2 && frame.num_channels_ == 1)
        AudioFrameOperations::MonoToStereo(frame);
    const float scaling = _outputVolumeScaling;
    if (scaling < 0.99f || scaling > 1.01f)
        AudioFrameOperations::ScaleWithSat(scaling, frame);
    if (_mute)
        AudioFrameOperations::Mute(frame);
}

int32_t OutputMixer::GetMixedAudio(int32_t desiredFreqHz, uint8_t channels, AudioFrame& frame)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceId(),
               "OutputMixer::GetMixedAudio(desiredFreqHz=%d, channels=%d)", desiredFreqHz, channels);
    FilesIntoMix();
    if (AudioFrameOperations::Copyable(_audioFrame))
        AudioFrameOperations::Copy(frame, _audioFrame);
    if (ResampleInto(desiredFreqHz, frame) != 0)
        return -1;
    Finish(channels, frame);
    return 0;
}

int32_t OutputMixer::ResamplerAudio(int32_t desiredFreqHz, uint8_t channels, AudioFrame& frame)
{
    if (AudioFrameOperations::Copyable(_audioFrame))
        AudioFrameOperations::Copy(frame, _audioFrame);
    if (desiredFreqHz > 0 && ResampleInto(desiredFreqHz, frame) != 0)
        return -1;
    Finish(channels, frame);
    return 0;
}

// ---- DTMF feedback ----

int OutputMixer::PlayDtmfTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::PlayDtmfTone()");
    if (_dtmfGenerator.AddTone(eventCode, lengthMs, attenuationDb) != 0) {
        _engineStatisticsPtr->SetLastError(23036, kTraceError, "OutputMixer::PlayDtmfTone()");
        return -1;
    }
    return 0;
}

int OutputMixer::StartPlayingDtmfTone(uint8_t eventCode, int32_t attenuationDb)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::StartPlayingDtmfTone()");
    if (_dtmfGenerator.StartTone(eventCode, attenuationDb) != 0) {
        _engineStatisticsPtr->SetLastError(23036, kTraceError, "OutputMixer::StartPlayingDtmfTone())");
        return -1;
    }
    return 0;
}

int OutputMixer::StopPlayingDtmfTone()
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::StopPlayingDtmfTone()");
    return _dtmfGenerator.StopTone();
}

// ---- levels and settings ----

int OutputMixer::GetSpeechOutputLevel(uint32_t& level)
{
    level = _audioLevel.Level();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechOutputLevel() => level=%u", level);
    return 0;
}

int OutputMixer::GetSpeechOutputLevelFullRange(uint32_t& level)
{
    level = static_cast<uint32_t>(_audioLevel.LevelFullRange());
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSpeechOutputLevelFullRange() => level=%u", level);
    return 0;
}

int OutputMixer::SetOutputVolumePan(float left, float right)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::SetOutputVolumePan()");
    _panLeft = left;
    _panRight = right;
    return 0;
}

int OutputMixer::GetOutputVolumePan(float& left, float& right)
{
    left = _panLeft;
    right = _panRight;
    return 0;
}

int OutputMixer::SetOutputVolumeScaling(float scaling)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::SetOutputVolumeScaling()");
    _outputVolumeScaling = scaling;
    return 0;
}

int OutputMixer::GetOutputVolumeScaling(float& scaling)
{
    scaling = _outputVolumeScaling;
    return 0;
}

int OutputMixer::SetMute(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::SetMute(enable=%d)", enable);
    _mute = enable;
    return 0;
}


} // namespace voe
} // namespace ruvedor
