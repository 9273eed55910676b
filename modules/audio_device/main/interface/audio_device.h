// The engine's interface to audio hardware: enumeration and selection, start
// and stop of playout and recording, volume and mute queries, raw recording
// files, the transport and observer registrations and a one-second tick that
// reports device errors. Out-parameters are pointers.
#pragma once

#include <cstdint>

#include "modules/audio_device/main/interface/audio_device_defines.h"
#include "modules/interface/module.h"

namespace ruvedor {

class VoEHardwareObserver;

// A module with a reference count; the defaults count nothing.
class RefCountedModule : public Module {
public:
    virtual int32_t AddRef() { return 1; }
    virtual int32_t Release() { return 1; }

protected:
    ~RefCountedModule() override {}
};

class AudioDeviceModule : public RefCountedModule {
public:
    enum ErrorCode { kAdmErrNone = 0, kAdmErrArgument = 1 };
    enum AudioLayer {
        kPlatformDefaultAudio = 0,
        kWindowsWaveAudio = 1,
        kWindowsCoreAudio = 2,
        kLinuxAlsaAudio = 3,
        kLinuxPulseAudio = 4,
        kZezAudio = 5,
        kDummyAudio = 6
    };
    enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
    using AudioDeviceType = WindowsDeviceType;
    enum BufferType { kFixedBufferSize = 0, kAdaptiveBufferSize = 1 };
    enum ChannelType { kChannelLeft = 0, kChannelRight = 1, kChannelBoth = 2 };

    int32_t ChangeUniqueId(const int32_t id) override = 0;
    int32_t TimeUntilNextProcess() override = 0;
    int32_t Process() override = 0;

    virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
    virtual ErrorCode LastError() const = 0;
    virtual int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) = 0;
    virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;

    virtual int32_t Init() = 0;
    virtual int32_t Terminate() = 0;
    virtual bool Initialized() const = 0;

    virtual int16_t PlayoutDevices() = 0;
    virtual int16_t RecordingDevices() = 0;
    virtual int32_t PlayoutDeviceName(uint16_t index, char name[512], char guid[512]) = 0;
    virtual int32_t RecordingDeviceName(uint16_t index, char name[512], char guid[512]) = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
    virtual int32_t SetPlayoutDevice(AudioDeviceType device) = 0;
    virtual int32_t SetPlayoutDevice(const char* deviceId) = 0;
    virtual int32_t SetRecordingDevice(uint16_t index) = 0;
    virtual int32_t SetRecordingDevice(AudioDeviceType device) = 0;
    virtual int32_t SetRecordingDevice(const char* deviceId) = 0;
    virtual int32_t GetCurrentPlayoutDevice(char* deviceId) = 0;
    virtual int32_t GetCurrentRecordingDevice(char* deviceId) = 0;

    virtual int32_t PlayoutIsAvailable(bool* available) = 0;
    virtual int32_t InitPlayout() = 0;
    virtual bool PlayoutIsInitialized() const = 0;
    virtual int32_t RecordingIsAvailable(bool* available) = 0;
    virtual int32_t InitRecording() = 0;
    virtual bool RecordingIsInitialized() const = 0;

    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool Playing() const = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual bool Recording() const = 0;

    virtual int32_t SetAGC(bool enable) = 0;
    virtual bool AGC() const = 0;
    virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
    virtual int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const = 0;

    virtual int32_t SpeakerIsAvailable(bool* available) = 0;
    virtual int32_t InitSpeaker() = 0;
    virtual bool SpeakerIsInitialized() const = 0;
    virtual int32_t MicrophoneIsAvailable(bool* available) = 0;
    virtual int32_t InitMicrophone() = 0;
    virtual bool MicrophoneIsInitialized() const = 0;

    virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
    virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
    virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
    virtual int32_t MinSpeakerVolume(uint32_t* minVolume) const = 0;
    virtual int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const = 0;

    virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
    virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
    virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
    virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
    virtual int32_t MinMicrophoneVolume(uint32_t* minVolume) const = 0;
    virtual int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const = 0;

    virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
    virtual int32_t SetSpeakerMute(bool enable) = 0;
    virtual int32_t SpeakerMute(bool* enabled) const = 0;
    virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
    virtual int32_t SetMicrophoneMute(bool enable) = 0;
    virtual int32_t MicrophoneMute(bool* enabled) const = 0;
    virtual int32_t MicrophoneBoostIsAvailable(bool* available) = 0;
    virtual int32_t SetMicrophoneBoost(bool enable) = 0;
    virtual int32_t MicrophoneBoost(bool* enabled) const = 0;

    virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
    virtual int32_t SetStereoPlayout(bool enable) = 0;
    virtual int32_t StereoPlayout(bool* enabled) const = 0;
    virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
    virtual int32_t SetStereoRecording(bool enable) = 0;
    virtual int32_t StereoRecording(bool* enabled) const = 0;
    virtual int32_t SetRecordingChannel(const ChannelType channel) = 0;
    virtual int32_t RecordingChannel(ChannelType* channel) const = 0;

    virtual int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) = 0;
    virtual int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const = 0;
    virtual int32_t PlayoutDelay(uint16_t* delayMS) const = 0;
    virtual int32_t RecordingDelay(uint16_t* delayMS) const = 0;
    virtual int32_t CPULoad(uint16_t* load) const = 0;

    virtual int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) = 0;
    virtual int32_t StopRawOutputFileRecording() = 0;
    virtual int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) = 0;
    virtual int32_t StopRawInputFileRecording() = 0;

    virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) = 0;
    virtual int32_t RecordingSampleRate(uint32_t* samplesPerSec) const = 0;
    virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) = 0;
    virtual int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const = 0;

    virtual int32_t ResetAudioDevice() = 0;
    virtual int32_t SetLoudspeakerStatus(bool enable) = 0;
    virtual int32_t GetLoudspeakerStatus(bool* enabled) const = 0;
    virtual int32_t EnableBuiltInAEC(bool enable) = 0;
    virtual bool BuiltInAECIsEnabled() const = 0;
    virtual int32_t RegisterObserver(VoEHardwareObserver* observer) = 0;
    virtual int32_t DeregisterObserver() = 0;

protected:
    ~AudioDeviceModule() override {}
};

// Creates the module over the media-framework device; never null. The caller
// takes the first reference with AddRef. The last three arguments tag the
// creation site only.
AudioDeviceModule* CreateAudioDeviceModule(int32_t id, AudioDeviceModule::AudioLayer audioLayer,
                                           const char* path = "/ruvedor/audio/core",
                                           const char* file = nullptr, int line = 0);

} // namespace ruvedor
