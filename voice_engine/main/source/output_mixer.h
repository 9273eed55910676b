// The speaker side of the voice engine: the conference mixer of the playing
// channels and the operations on its mix for every 10 ms block the device
// plays: DTMF feedback tone, pan, far-end analysis for the echo canceller
// with howling control, the external playback hook, the speech output level,
// then resampling to the device, stereo expansion, output scaling and mute.
//
// Threads: setMixingFrequency, MixActiveChannels, DoOperationsOnCombinedSignal,
// ResamplerAudio and GetMixedAudio run on the playout thread, one block at
// a time (the conference mixer calls the channels and NewMixedAudio there).
// Everything else comes from application threads. The callback lock guards
// the observer and the external processor and is held while they are called.
// Pan, scaling, mute and howl suppression are single values read once per
// block.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer_defines.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/signal_processing/include/resampler.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "voice_engine/main/source/dtmf_inband.h"
#include "voice_engine/main/source/level_indicator.h"

namespace ruvedor {

class VoiceEngineObserver;
class VoEMediaProcess;

namespace voe {

class Statistics;

class OutputMixer : public AudioMixerOutputReceiver, public AudioMixerStatusReceiver, public FileCallback {
public:
    // Monotonic nanoseconds.
    using ClockNs = int64_t (*)();

    static int32_t Create(OutputMixer*& mixer, uint32_t instanceId);
    static void Destroy(OutputMixer*& mixer);

    explicit OutputMixer(uint32_t instanceId);
    ~OutputMixer() override;

    int32_t SetEngineInformation(Statistics& engineStatistics);
    int32_t SetAudioProcessingModule(AudioProcessing* audioProcessingModule);
    // Tests: the clock of the howling control (null: the monotonic clock).
    void SetClockForTesting(ClockNs clock) { _clock = clock; }

    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
    // The observer is no longer called once this returns.
    void DeRegisterVoiceEngineObserver();
    int DeRegisterGeneralProcessObserver();
    int RegisterExternalMediaProcessing(VoEMediaProcess& process);
    int DeRegisterExternalMediaProcessing();

    // Conference mixer.
    int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable);
    int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool mixable);
    int32_t MixActiveChannels();
    int32_t setMixingFrequency(int32_t frequencyHz);
    int32_t SetSpkGain(int32_t gain);

    // Playout thread, in this order per block.
    int32_t DoOperationsOnCombinedSignal();
    // The mix at `desiredFreqHz` with `channels` into `frame`; -1 when it
    // cannot be resampled (the frame then holds the mix at its own rate).
    int32_t GetMixedAudio(int32_t desiredFreqHz, uint8_t channels, AudioFrame& frame);
    // A copy of the mix for the playout-mixed channel; frequency 0 keeps
    // the mix's own.
    int32_t ResamplerAudio(int32_t desiredFreqHz, uint8_t channels, AudioFrame& frame);

    // DTMF feedback.
    int PlayDtmfTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb);
    int StartPlayingDtmfTone(uint8_t eventCode, int32_t attenuationDb);
    int StopPlayingDtmfTone();

    // Levels and settings.
    int GetSpeechOutputLevel(uint32_t& level);
    int GetSpeechOutputLevelFullRange(uint32_t& level);
    int SetOutputVolumePan(float left, float right);
    int GetOutputVolumePan(float& left, float& right);
    int SetOutputVolumeScaling(float scaling);
    int GetOutputVolumeScaling(float& scaling);
    int SetMute(bool enable);
    bool Mute() const { return _mute; }
    void SetHowlSuppress(bool enable) { _howlSuppress = enable; }

    // ---- files (output_mixer_file.cc), under the file lock ----
    int StartPlayingFileLocally(InStream* stream, FileFormats format, int startPosition, float volumeScaling,
                                int stopPosition, const CodecInst* codecInst);
    int StopPlayingFileLocally();
    // The engine-wide two-way file, owned by the file interface (reader 0).
    int StartPlayingFile(FilePlayer* player);
    int StopPlayingFile();
    int PausePlayingFile(bool pause);
    // With sharedOnly: a two-way file is attached; else that or a local file.
    bool PlayingFile(bool sharedOnly) const;
    int StartRecordingPlayout(const char* fileName, const CodecInst* codecInst);
    int StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst);
    int StopRecordingPlayout();
    int PauseRecordingPlayout(bool pause);
    // The engine-wide call recorder, owned by the file interface (side 1).
    int StartRecordingCall(FileRecorder* recorder);
    int StopRecordingCall();
    // FileCallback
    void PlayNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void RecordNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void PlayFileEnded(int32_t id, const char* fileName, int32_t status) override;
    void RecordFileEnded(int32_t id, const char* fileName, int32_t status) override;

    // AudioMixerOutputReceiver
    void NewMixedAudio(const int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame** uniqueAudioFrames,
                       const uint32_t size) override;
    // AudioMixerStatusReceiver: traces only.
    void MixedParticipants(const int32_t id, const ParticipantStatistics* participantStatistics,
                           const uint32_t size) override;
    void VADPositiveParticipants(const int32_t id, const ParticipantStatistics* participantStatistics,
                                 const uint32_t size) override;
    void MixedAudioLevel(const int32_t id, const uint32_t level) override;

private:
    int32_t TraceId() const;
    int64_t NowNs() const;
    void InsertInbandDtmfTone();
    void APMAnalyzeReverseStream();
    // Resamples the mix into `frame`; -1 with an error trace on failure.
    int32_t ResampleInto(int32_t desiredFreqHz, AudioFrame& frame);
    // File audio into the mix, then the mix to the recorders.
    void FilesIntoMix();
    int StartRecorder(const char* fileName, OutStream* stream, const CodecInst* codecInst);
    void StopAllFiles();
    // Stereo expansion, scaling and mute of a frame leaving the mixer.
    void Finish(uint8_t channels, AudioFrame& frame);

    Statistics* _engineStatisticsPtr;
    // Set by Init and Terminate while the playout thread may run.
    std::atomic<AudioProcessing*> _audioProcessingModulePtr;
    VoiceEngineObserver* _voiceEngineObserverPtr;
    CriticalSectionWrapper& _callbackCritSect;
    AudioConferenceMixer& _mixerModule;
    AudioFrame _audioFrame;
    Resampler _resampler;
    Resampler _apmResampler;
    // A tone at 16 kHz made to fill a block of another rate.
    Resampler _dtmfResampler;
    AudioLevel _audioLevel;
    DtmfInband _dtmfGenerator;
    int32_t _instanceId;
    VoEMediaProcess* _externalMediaCallbackPtr;
    std::atomic<bool> _externalMedia;
    std::atomic<float> _panLeft;
    std::atomic<float> _panRight;
    int32_t _mixingFrequencyHz;
    std::atomic<bool> _mute;
    std::atomic<float> _outputVolumeScaling;
    bool _howlingReported;
    int64_t _lastHowlingTimeNs;
    bool _howlingSeen;
    std::atomic<bool> _howlSuppress;
    int32_t _gdStreamId;
    int32_t _gdTrackId;
    std::atomic<ClockNs> _clock;
    // Files, under the file lock; the flags are read without it too.
    CriticalSectionWrapper& _fileCritSect;
    FileRecorder* _outputFileRecorderPtr = nullptr;
    std::atomic<bool> _outputFileRecording{false};
    FileRecorder* _callRecorderPtr = nullptr;
    FilePlayer* _localFilePlayerPtr = nullptr;
    std::atomic<bool> _localFilePlaying{false};
    FilePlayer* _sharedFilePlayerPtr = nullptr;
    bool _sharedFilePaused = false;
};

} // namespace voe
} // namespace ruvedor
