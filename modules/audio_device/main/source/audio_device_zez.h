// The engine's one platform audio device, over the media framework: it asks
// the framework to start and stop an input and an output, receives the
// microphone and speaker callbacks and converts between blocks of any size
// and format and the exact 10 ms blocks of the AudioDeviceBuffer.
//
// Threads: PlayoutProcess runs on the framework's output thread and touches
// the playout fields only; RecordProcess runs on its input thread and
// touches the recording fields; both take no control lock (start and stop
// add and remove the callbacks, and the framework's registry keeps a removed
// callback from running). The mix lock guards the secondary-input
// resamplers and the main-input fields and is never held while mixing. Both
// directions must be stopped before Terminate and before destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/main/source/audio_device_generic.h"
#include "modules/audio_device/main/source/audio_device_buffer.h"
#include "modules/audio_device/main/source/ref_count.h"
#include "modules/signal_processing/include/resampler.h"

namespace ruvedor {

class CriticalSectionWrapper;

// A secondary input's converter. Its own lock keeps a reconfiguration from
// overlapping a pull on the main input's thread.
class SecondaryInputResampler {
public:
    SecondaryInputResampler();
    ~SecondaryInputResampler();
    int ResetIfNeeded(int inFreq, int outFreq, ResamplerType type);
    int Insert(const int16_t* samples, int length);
    // Pulls `samplesPerChannel` per channel; false when not enough is stored.
    bool Pull(int16_t* out, int samplesPerChannel, bool& stereo);

private:
    CriticalSectionWrapper* _lock;
    Resampler _resampler;
};

class AudioDeviceZez : public AudioDeviceGeneric {
public:
    // Monotonic milliseconds; tests put a fake in its place.
    using ClockMs = int64_t (*)();
    static void SetClock(ClockMs clock);

    explicit AudioDeviceZez(const int32_t id);
    ~AudioDeviceZez() override;

    int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override;

    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[512], char guid[512]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[512], char guid[512]) override;
    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(const char* deviceId) override;
    int32_t SetPlayoutDevice(AudioDeviceModule::AudioDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(const char* deviceId) override;
    int32_t SetRecordingDevice(AudioDeviceModule::AudioDeviceType device) override;
    int32_t GetCurrentPlayoutDevice(char* deviceId) override;
    int32_t GetCurrentRecordingDevice(char* deviceId) override;

    int32_t PlayoutIsAvailable(bool& available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool& available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;

    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override;

    int32_t SetAGC(bool enable) override;
    bool AGC() const override;
    int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
    int32_t WaveOutVolume(uint16_t&, uint16_t&) const override { return -1; }

    int32_t SpeakerIsAvailable(bool& available) override;
    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t MicrophoneIsAvailable(bool& available) override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;

    int32_t SpeakerVolumeIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetSpeakerVolume(uint32_t) override { return -1; }
    int32_t SpeakerVolume(uint32_t&) const override { return -1; }
    int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
    int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
    int32_t SpeakerVolumeStepSize(uint16_t&) const override { return -1; }
    int32_t MicrophoneVolumeIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
    int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
    int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
    int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
    int32_t MicrophoneVolumeStepSize(uint16_t&) const override { return -1; }

    int32_t SpeakerMuteIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetSpeakerMute(bool) override { return -1; }
    int32_t SpeakerMute(bool& enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetMicrophoneMute(bool) override { return -1; }
    int32_t MicrophoneMute(bool& enabled) const override;
    int32_t MicrophoneBoostIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetMicrophoneBoost(bool) override { return -1; }
    int32_t MicrophoneBoost(bool&) const override { return -1; }

    int32_t StereoPlayoutIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool& enabled) const override;
    int32_t StereoRecordingIsAvailable(bool& available) override { return Unavailable(available); }
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool& enabled) const override;

    int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType, uint16_t) override { return 0; }
    int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
    int32_t PlayoutDelay(uint16_t& delayMS) const override;
    int32_t RecordingDelay(uint16_t& delayMS) const override;
    int32_t CPULoad(uint16_t& load) const override;

    int32_t EnableBuiltInAEC(bool enable) override;
    bool BuiltInAECIsEnabled() const override;

    bool PlayoutWarning() const override { return false; }
    bool PlayoutError() const override { return false; }
    bool RecordingWarning() const override { return false; }
    bool RecordingError() const override { return false; }
    void ClearPlayoutWarning() override {}
    void ClearPlayoutError() override {}
    void ClearRecordingWarning() override {}
    void ClearRecordingError() override {}

    void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

    // The framework's callbacks (user data = the device).
    static void OnMicReceive(void* pUser, const char* pcId, int iRate, int iChannels, unsigned char* pcSamples,
                             int iLen, int* piLevel, int iPlayDelay, int iRecDelay, int iClockDrift);
    static int OnSpkFillBuf(void* pUser, const char* pcId, int iRate, int iChannels, unsigned char* pcBuf,
                            int iLen);

    int PlayoutProcess(const char* id, int rate, int channels, unsigned char* buffer, int length);
    void RecordProcess(const char* id, int rate, int channels, unsigned char* samples, int length, int* micLevel,
                       int playDelay, int recDelay, int clockDrift);

    // Tests: how many secondary inputs are being converted.
    size_t secondaryInputCount() const;

private:
    using InputResampler = RefCountImpl<SecondaryInputResampler>;

    static int32_t Unavailable(bool& available)
    {
        available = false;
        return 0;
    }
    bool AcceptId(const char* id, const char* deviceId, bool useDefault) const;
    // A copy of a device id field; the callbacks may rewrite the fields.
    std::string DeviceId(const char* field) const;
    void HandOver(int16_t* block, int r, int frameBytes, int samplesPerChannel, int channels, int playDelay,
                  int recDelay, int clockDrift);
    void MixAudio(int16_t* block, int samplesPerChannel, int channels);
    void RemoveResamplerLocked(const std::string& id);

    // Playout side (output thread, start and stop).
    int32_t _playRate = 0;
    int32_t _playCarry = 0;
    std::vector<uint8_t> _playScratch;
    char _playDeviceId[512];
    std::atomic<bool> _usePlayDefault{true};
    int32_t _playChannels = 0;
    // Recording side (input thread, start and stop).
    int32_t _recRate = 0;
    int32_t _recChannels = 0;
    int32_t _recCarry = 0;
    std::vector<uint8_t> _recScratch;
    char _recDeviceId[512];
    std::atomic<bool> _useRecDefault{true};

    mutable std::mutex _idLock;  // guards both device id fields
    AudioDeviceBuffer* _ptrAudioBuffer = nullptr;
    CriticalSectionWrapper& _critSect;
    int32_t _id;
    bool _initialized = false;
    std::atomic<bool> _recording{false};
    std::atomic<bool> _playing{false};
    bool _recIsInitialized = false;
    bool _playIsInitialized = false;
    bool _speakerIsInitialized = false;
    bool _microphoneIsInitialized = false;
    bool _builtInAEC = false;
    bool _AGC = false;
    std::atomic<int64_t> _lastPlayTime{-1};
    std::atomic<int64_t> _lastRecTime{-1};

    std::map<std::string, InputResampler*> _resamplers;
    CriticalSectionWrapper& _mixLock;
    std::string _mainInputId;
    bool _mainInputHasMicLevel = false;
    int32_t _mainInputRate = 0;

    // Input-thread scratch: the block that secondary inputs are mixed into,
    // the references taken for one mix and one pulled block.
    int16_t _mixBlock[kMaxBufferSizeBytes / 2];
    int16_t _pulled[kMaxBufferSizeBytes / 2];
    std::vector<InputResampler*> _mixRefs;
};

} // namespace ruvedor
