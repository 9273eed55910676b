// The audio device's calls into the engine: the capture block to the
// transmit mixer, the playout block from the output mixer, runtime errors
// and warnings to the observer, and the queue that carries the playout mix
// to the playout-mixed channel.
//
// Threads: the capture and playout callbacks run on the device's audio
// threads and share only the mixed-frame lock; the error and warning
// callbacks take the callback lock.
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voe_base_impl.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {

int VoEBaseImpl::SetPlayoutMixedChannelStatus(int playoutMixedChannel, bool playoutMixedEncode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetPlayoutMixedChannelStatus(playoutMixedChannel=%d,bPlayoutMixedEncode=%d)", playoutMixedChannel,
               playoutMixedEncode);
    // Made here, off the audio threads.
    std::unique_ptr<AudioFrame[]> queue;
    if (playoutMixedChannel >= 0)
        queue.reset(new AudioFrame[kMixedFrameQueueSize]);
    CriticalSectionScoped cs(_mixedFrameCritSect);
    _playoutMixedChannel = playoutMixedChannel;
    _playoutMixedEncode = playoutMixedEncode;
    if (playoutMixedChannel < 0) {
        _mixedFrameHead = 0;
        _mixedFrameCount = 0;
    } else if (!_mixedFrameQueue) {
        _mixedFrameQueue = std::move(queue);
    }
    return 0;
}

int32_t VoEBaseImpl::NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                                      const uint8_t nChannels, const uint32_t samplesPerSec, void* audioSamples,
                                      uint32_t& nSamplesOut)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceIdEngine(),
               "VoEBaseImpl::NeedMorePlayData(nSamples=%u, nBytesPerSample=%d, nChannels=%d, samplesPerSec=%u)",
               nSamples, nBytesPerSample, nChannels, samplesPerSec);
    voe::OutputMixer& mixer = *_outputMixerPtr;

    // A file shared with the microphone plays at the capture rate; else the
    // rates the conference mixer makes; others keep the frequency it has.
    if (mixer.PlayingFile(true)) {
        if (_transmitMixerPtr->GetMixingFrequency() > 0)
            mixer.setMixingFrequency(_transmitMixerPtr->GetMixingFrequency());
    } else if (samplesPerSec >= 8000 && samplesPerSec <= 32000) {
        mixer.setMixingFrequency(static_cast<int32_t>(samplesPerSec));
    }
    mixer.MixActiveChannels();
    mixer.DoOperationsOnCombinedSignal();

    {
        CriticalSectionScoped cs(_mixedFrameCritSect);
        if (_playoutMixedChannel != -1 && _mixedFrameQueue) {
            const int slot = (_mixedFrameHead + _mixedFrameCount) % kMixedFrameQueueSize;
            AudioFrame& frame = _mixedFrameQueue[slot];
            frame.id_ = -1;
            frame.samples_per_channel_ = 0;
            frame.num_channels_ = 1;
            frame.sample_rate_hz_ = 0;
            frame.speech_type_ = AudioFrame::kUndefined;
            frame.vad_activity_ = AudioFrame::kVadUnknown;
            mixer.ResamplerAudio(0, 1, frame);
            if (_mixedFrameCount < kMixedFrameQueueSize)
                ++_mixedFrameCount;
            else  // the oldest was overwritten
                _mixedFrameHead = (_mixedFrameHead + 1) % kMixedFrameQueueSize;
        }
    }

    mixer.GetMixedAudio(static_cast<int32_t>(samplesPerSec), nChannels, _audioFrame);

    // Only a frame that is exactly what the device asked for is played:
    // another rate or channel count (a failed resampling, a panned mix on a
    // mono device) would not fit the device's block.
    const size_t capacity = static_cast<size_t>(nSamples) * nChannels;
    const size_t frameSamples = static_cast<size_t>(_audioFrame.samples_per_channel_) * _audioFrame.num_channels_;
    if (_audioFrame.sample_rate_hz_ == static_cast<int>(samplesPerSec) && _audioFrame.num_channels_ == nChannels &&
        frameSamples <= capacity) {
        std::memcpy(audioSamples, _audioFrame.data_, sizeof(int16_t) * frameSamples);
        nSamplesOut = _audioFrame.samples_per_channel_;
    } else {
        Trace::Add(kTraceWarning, kTraceVoice, TraceIdEngine(),
                   "VoEBaseImpl::NeedMorePlayData() playout frame (%d Hz, %d channels, %d samples) does not fit "
                   "the device, playing silence",
                   _audioFrame.sample_rate_hz_, _audioFrame.num_channels_, _audioFrame.samples_per_channel_);
        std::memset(audioSamples, 0, sizeof(int16_t) * capacity);
        nSamplesOut = nSamples;
    }
    return 0;
}

void VoEBaseImpl::OnErrorIsReported(const ErrorCode error)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_voiceEngineObserver || !_voiceEngineObserverPtr)
        return;
    int code = 0;
    if (error == kRecordingError) {
        code = 23320;
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_REC_ERROR");
    } else if (error == kPlayoutError) {
        code = 23319;
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_PLAY_ERROR");
    }
    _voiceEngineObserverPtr->CallbackOnError(-1, code);
}

void VoEBaseImpl::OnWarningIsReported(const WarningCode warning)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_voiceEngineObserver || !_voiceEngineObserverPtr)
        return;
    int code = 0;
    if (warning == kRecordingWarning) {
        code = 23099;
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_REC_WARNING");
    } else if (warning == kPlayoutWarning) {
        code = 23098;
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "VoEBaseImpl::OnErrorIsReported() => VE_RUNTIME_PLAY_WARNING");
    }
    _voiceEngineObserverPtr->CallbackOnError(-1, code);
}

int32_t VoEBaseImpl::RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                             const uint8_t nBytesPerSample, const uint8_t nChannels,
                                             const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                             const int32_t clockDrift, const uint32_t currentMicLevel,
                                             uint32_t& newMicLevel)
{
    Trace::Add(kTraceStream, kTraceVoice, TraceIdEngine(),
               "VoEBaseImpl::RecordedDataIsAvailable(nSamples=%u, nBytesPerSample=%u, nChannels=%u, "
               "samplesPerSec=%u, totalDelayMS=%u, clockDrift=%d, currentMicLevel=%u)",
               nSamples, nBytesPerSample, nChannels, samplesPerSec, totalDelayMS, clockDrift, currentMicLevel);
    voe::TransmitMixer& mixer = *_transmitMixerPtr;

    // The engine's level 0..255 from the device's 0..maximum while gain
    // control runs the analog loop.
    uint32_t maxVolume = 0;
    uint32_t voeMicLevel = 0;
    AudioProcessing* apm = _audioProcessingModulePtr;
    const bool analog = apm && apm->gain_control()->mode() == GainControl::kAdaptiveAnalog;
    if (analog && _audioDevicePtr && _audioDevicePtr->MaxMicrophoneVolume(&maxVolume) == 0 && maxVolume != 0) {
        voeMicLevel = (currentMicLevel * 255 + maxVolume / 2) / maxVolume;
        if ((voeMicLevel & 0xFFFF) >= 256) {
            voeMicLevel = 255;
            maxVolume = currentMicLevel;
        }
    }
    // An unchanged device level keeps the engine's own, which the device's
    // coarser steps would otherwise round away.
    if (currentMicLevel == _oldMicLevel)
        voeMicLevel = _oldVoEMicLevel;

    mixer.PrepareDemux(audioSamples, nSamples, nChannels, samplesPerSec, static_cast<uint16_t>(totalDelayMS),
                       clockDrift, static_cast<uint16_t>(voeMicLevel));
    mixer.DemuxAndMix();

    int32_t playoutMixedChannel = -1;
    {
        CriticalSectionScoped cs(_mixedFrameCritSect);
        playoutMixedChannel = _playoutMixedChannel;
        if (playoutMixedChannel != -1 && _mixedFrameQueue) {
            for (; _mixedFrameCount > 0; --_mixedFrameCount) {
                mixer.SetOutPutMixedFrame(playoutMixedChannel, _playoutMixedEncode != 0, false,
                                          _mixedFrameQueue[_mixedFrameHead]);
                _mixedFrameHead = (_mixedFrameHead + 1) % kMixedFrameQueueSize;
            }
        }
    }
    mixer.EncodeAndSend(playoutMixedChannel, true, true);

    if (analog) {
        const uint32_t newVoEMicLevel = mixer.CaptureLevel();
        newMicLevel = newVoEMicLevel == voeMicLevel ? 0 : (maxVolume * newVoEMicLevel + 127) / 255;
        _oldVoEMicLevel = newVoEMicLevel;
        _oldMicLevel = currentMicLevel;
    }
    return 0;
}

} // namespace ruvedor
