// The microphone side of the voice engine. Every 10 ms the device's capture
// callback runs PrepareDemux (resampling to the mixing frequency, audio
// processing, typing detection, level, mute, scaling, the external hook),
// DemuxAndMix (a copy to every sending channel, with the local conference
// mix for members), SetOutPutMixedFrame for a playout-mixed channel,
// EncodeAndSend and CaptureLevel, one block at a time.
//
// Threads: the per-block operations run on the capture thread only;
// OnPeriodicProcess runs on the process thread once a second; everything
// else comes from application threads. The callback lock guards the
// observer, the external processor and the APM data output, and is held
// while they are called. Mute, scaling, the timed mute, the mixing
// frequency, the capture level and the pending warnings are single atomic
// values. No allocation happens on the capture thread beyond the channel
// manager's snapshot of the channel table.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/signal_processing/include/resampler.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/level_indicator.h"
#include "voice_engine/main/source/monitor_module.h"

namespace ruvedor {

class AudioProcessing;
class ProcessThread;
class VoiceEngineObserver;

namespace voe {

class Channel;
class ChannelManager;
class Statistics;

class TransmitMixer : public MonitorObserver, public FileCallback {
public:
    // Never fails; 0.
    static int32_t Create(TransmitMixer*& mixer, uint32_t instanceId);
    // Deletes and nulls the mixer (null is ignored).
    static void Destroy(TransmitMixer*& mixer);

    // Registers the one-second monitor with the process thread. 0.
    int32_t SetEngineInformation(ProcessThread& processThread, Statistics& engineStatistics,
                                 ChannelManager& channelManager);
    // Null detaches the module (before it is destroyed). 0.
    int32_t SetAudioProcessingModule(AudioProcessing* audioProcessingModule);
    // A second registration: 23088 and -1.
    int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
    int32_t DeRegisterVoiceEngineObserver();

    // ---- capture thread, once per block ----
    // audioSamples: nSamples × nChannels interleaved 16-bit samples at
    // samplesPerSec. -1 when the block cannot be resampled; the capture
    // frame is then silence at the mixing frequency.
    int32_t PrepareDemux(const void* audioSamples, uint32_t nSamples, uint8_t nChannels, uint32_t samplesPerSec,
                         uint16_t totalDelayMS, int32_t clockDrift, uint16_t currentMicLevel);
    // The capture frame to every sending channel, conference members mixed. 0.
    int32_t DemuxAndMix();
    // Every sending channel other than excludedChannelId encodes and sends. 0.
    int32_t EncodeAndSend(int32_t excludedChannelId, bool first, bool sendRtp);
    // The frame becomes that channel's send frame and is encoded at once,
    // sending or not. -1 when there is no such channel.
    int32_t SetOutPutMixedFrame(int32_t channelId, bool first, bool sendRtp, const AudioFrame& frame);
    // Analog level proposed by gain control after the last block (0..255).
    uint32_t CaptureLevel() const;
    // Rate of the last capture frame.
    int32_t GetMixingFrequency() const;
    // The capture frame of the last block (capture thread; tests).
    const AudioFrame& CaptureFrame() const { return _audioFrame; }

    // ---- microphone state ----
    int32_t SetMute(bool enable);
    bool Mute() const;
    // Silences the microphone for the next lengthMs milliseconds. 0.
    int32_t UpdateMuteMicrophoneTime(uint32_t lengthMs);
    int32_t SetInputVolumeScaling(float scaling);
    int32_t GetInputVolumeScaling(float& scaling) const;
    // 0..9 and 0..32767 of the processed microphone before mute.
    int8_t AudioLevel() const;
    int16_t AudioLevelFullRange() const;
    // Pitch from the first sending Opus channel; -1 without one.
    int32_t AudioPitch(int& pitch);
    // File audio is added to (true) or replaces (false) the microphone.
    void SetMixWithMicStatus(bool mix);

    // ---- files (transmit_mixer_file.cc), under the file lock ----
    int StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormats format, int startPosition,
                                     float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int StartPlayingFileAsMicrophone(InStream* stream, FileFormats format, int startPosition, float volumeScaling,
                                     int stopPosition, const CodecInst* codecInst);
    int StopPlayingFileAsMicrophone();
    int IsPlayingFileAsMicrophone() const;
    int SuspendPlayingFileAsMicrophone(bool suspend);
    int ScaleFileAsMicrophonePlayout(float scale);
    int SetFileAsMicrophonePlayoutSpeed(float speed);
    int GetSendPlayoutPosition(int& positionMs);
    // The engine-wide two-way file, owned by the file interface (reader 1).
    int StartPlayingFile(FilePlayer* player);
    int StopPlayingFile();
    int PausePlayingFile(bool pause);
    int RegisterFileObserver(VoEFileObserver* observer);
    int StartRecordingMicrophone(const char* fileName, const CodecInst* codecInst);
    int StartRecordingMicrophone(OutStream* stream, const CodecInst* codecInst);
    int StopRecordingMicrophone();
    int PauseRecordingMicrophone(bool pause);
    bool IsRecordingMic() const { return _recordingMicrophone; }
    // The engine-wide call recorder, owned by the file interface (side 0).
    int StartRecordingCall(FileRecorder* recorder);
    int StopRecordingCall();
    // FileCallback
    void PlayNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void RecordNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void PlayFileEnded(int32_t id, const char* fileName, int32_t status) override;
    void RecordFileEnded(int32_t id, const char* fileName, int32_t status) override;

    // ---- hooks ----
    int32_t RegisterExternalMediaProcessing(VoEMediaProcess& processObject);
    int32_t DeRegisterExternalMediaProcessing();
    int32_t RegisterAPMDataOutput(void* cookie, APMDataOutputCallback callback);
    int32_t DeRegisterAPMDataOutput();

    // MonitorObserver: pending typing-noise and saturation warnings to the
    // engine observer.
    void OnPeriodicProcess() override;

    virtual ~TransmitMixer();

private:
    explicit TransmitMixer(uint32_t instanceId);
    int32_t TraceId() const;

    // Capture frame from the device samples at the mixing frequency.
    int32_t GenerateAudioFrame(const int16_t* audioSamples, uint32_t nSamples, uint8_t nChannels,
                               uint32_t samplesPerSec, int mixingFrequency);
    void APMProcessStream(AudioProcessing* apm, uint16_t totalDelayMS, int32_t clockDrift,
                          uint16_t currentMicLevel);
    void TypingDetection();
    // File audio into the capture frame and the frame to the recorders.
    void FilesIntoFrame(int mixingFrequency);
    void RecordFrame();
    int StartMicPlayer(const char* fileName, InStream* stream, bool loop, FileFormats format, int startPosition,
                       float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int StartMicRecorder(const char* fileName, OutStream* stream, const CodecInst* codecInst);
    void StopAllFiles();
    // Active speakers of the local conference and each sender's lists.
    void SetActiveForMix(Channel* const* channels, int count);
    // Mixes the member's lists into _mixSendFrame.
    void MixConference(Channel& channel);

    Statistics* _engineStatisticsPtr;
    ChannelManager* _channelManagerPtr;
    std::atomic<AudioProcessing*> _audioProcessingModulePtr;
    VoiceEngineObserver* _voiceEngineObserverPtr;
    ProcessThread* _processThreadPtr;
    MonitorModule _monitorModule;
    AudioFrame _audioFrame;
    Resampler _audioResampler;
    CriticalSectionWrapper& _callbackCritSect;
    std::atomic<bool> _externalMedia;
    VoEMediaProcess* _externalMediaCallbackPtr;
    std::atomic<bool> _apmDataOutputEnabled;
    void* _apmDataOutputCookie;
    APMDataOutputCallback _apmDataOutputCallback;
    voe::AudioLevel _audioLevel;
    std::atomic<bool> _sendCodecIsOpus{false};
    // Typing detection.
    int32_t _timeActive;
    int32_t _penaltyCounter;
    std::atomic<bool> _typingNoiseWarning{false};
    std::atomic<bool> _saturationWarning{false};
    const uint32_t _instanceId;
    std::atomic<bool> _mixFileWithMicrophone{false};
    std::atomic<uint32_t> _captureLevel{0};
    std::atomic<bool> _mute{false};
    std::atomic<float> _inputVolumeScaling{1.0f};
    std::atomic<int32_t> _remainingMuteMicTimeMs{0};
    std::atomic<int32_t> _mixingFrequency{0};
    // Files, under the file lock; the flags are read without it too.
    CriticalSectionWrapper& _fileCritSect;
    FilePlayer* _filePlayerPtr = nullptr;
    FileRecorder* _fileRecorderPtr = nullptr;
    FileRecorder* _fileCallRecorderPtr = nullptr;
    FilePlayer* _sharedFilePlayerPtr = nullptr;
    bool _sharedFilePaused = false;
    std::atomic<bool> _filePlaying{false};
    bool _fileSuspended = false;
    std::atomic<bool> _recordingMicrophone{false};
    VoEFileObserver* _fileObserverPtr = nullptr;
    // Local conference: frames reused for every member.
    AudioFrame _mixSendFrame;
    AudioFrame _mixPartFrame;
};

} // namespace voe
} // namespace ruvedor
