// The audio device module over the media-framework device and one
// AudioDeviceBuffer. Every operation except the registrations, Init,
// Terminate, the queries of state and the module tick fails before Init.
//
// Threads: control calls from engine API threads, Process from the module
// process thread, audio on the framework's callback threads (inside the
// device and the buffer). The event lock is held while the observer is
// called; the audio callback lock while the transport is registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/audio_device_buffer.h"

namespace ruvedor {

class AudioDeviceGeneric;
class AudioDeviceUtility;
class CriticalSectionWrapper;

class AudioDeviceModuleImpl : public AudioDeviceModule {
public:
    static AudioDeviceModule* Create(const int32_t id, const AudioLayer audioLayer, const char* path,
                                     const char* file, int line);

    AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer);
    ~AudioDeviceModuleImpl() override;

    int32_t ChangeUniqueId(const int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
    ErrorCode LastError() const override;
    int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
    int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;

    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override;

    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[512], char guid[512]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[512], char guid[512]) override;
    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(AudioDeviceType device) override;
    int32_t SetPlayoutDevice(const char* deviceId) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(AudioDeviceType device) override;
    int32_t SetRecordingDevice(const char* deviceId) override;
    int32_t GetCurrentPlayoutDevice(char* deviceId) override;
    int32_t GetCurrentRecordingDevice(char* deviceId) override;

    int32_t PlayoutIsAvailable(bool* available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool* available) override;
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
    int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
    int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;

    int32_t SpeakerIsAvailable(bool* available) override;
    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t MicrophoneIsAvailable(bool* available) override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;

    int32_t SpeakerVolumeIsAvailable(bool* available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t* volume) const override;
    int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
    int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
    int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;

    int32_t MicrophoneVolumeIsAvailable(bool* available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t* volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
    int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
    int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;

    int32_t SpeakerMuteIsAvailable(bool* available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t SpeakerMute(bool* enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool* available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t MicrophoneMute(bool* enabled) const override;
    int32_t MicrophoneBoostIsAvailable(bool* available) override;
    int32_t SetMicrophoneBoost(bool enable) override;
    int32_t MicrophoneBoost(bool* enabled) const override;

    int32_t StereoPlayoutIsAvailable(bool* available) const override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool* enabled) const override;
    int32_t StereoRecordingIsAvailable(bool* available) const override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool* enabled) const override;
    int32_t SetRecordingChannel(const ChannelType channel) override;
    int32_t RecordingChannel(ChannelType* channel) const override;

    int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) override;
    int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
    int32_t PlayoutDelay(uint16_t* delayMS) const override;
    int32_t RecordingDelay(uint16_t* delayMS) const override;
    int32_t CPULoad(uint16_t* load) const override;

    int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) override;
    int32_t StopRawOutputFileRecording() override;
    int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) override;
    int32_t StopRawInputFileRecording() override;

    int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
    int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
    int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
    int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;

    int32_t ResetAudioDevice() override;
    int32_t SetLoudspeakerStatus(bool enable) override;
    int32_t GetLoudspeakerStatus(bool* enabled) const override;
    int32_t EnableBuiltInAEC(bool enable) override;
    bool BuiltInAECIsEnabled() const override;
    int32_t RegisterObserver(VoEHardwareObserver* observer) override;
    int32_t DeregisterObserver() override;

    // Tests and the tool: the device under the module.
    AudioDeviceGeneric* device() { return _ptrAudioDevice; }
    AudioDeviceBuffer& buffer() { return _audioDeviceBuffer; }
    // Tests: puts another device (owned from now on) in place of the current one.
    void ReplaceDeviceForTest(AudioDeviceGeneric* device);

private:
    // A query into a local; a negative device result leaves `out` untouched.
    template <class T, class Fn>
    int32_t Query(T* out, Fn fn) const;

    CriticalSectionWrapper& _critSectEventCb;
    CriticalSectionWrapper& _critSectAudioCb;
    AudioDeviceObserver* _ptrCbAudioDeviceObserver = nullptr;
    AudioDeviceUtility* _ptrAudioDeviceUtility = nullptr;
    AudioDeviceGeneric* _ptrAudioDevice = nullptr;
    AudioDeviceBuffer _audioDeviceBuffer;
    int32_t _id;
    [[maybe_unused]] AudioLayer _platformAudioLayer;  // as given to the factory
    std::atomic<uint32_t> _lastProcessTime;
    std::atomic<bool> _initialized{false};
    mutable std::atomic<int32_t> _lastError{kAdmErrNone};
};

} // namespace ruvedor
