// VoEHardware: the engine's audio device: lists and selects recording and
// playout devices (a running capture or playout is stopped and restarted
// around the switch), chooses the audio layer before Init, and reports CPU
// load, availability, loudspeaker routing and the device's own echo
// cancellation and gain control.
//
// Calls come from application threads; the index-based selections hold the
// engine's API lock for their whole run.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

enum AudioLayers {
    kAudioPlatformDefault = 0,
    kAudioWindowsWave = 1,
    kAudioWindowsCore = 2,
    kAudioLinuxAlsa = 3,
    kAudioLinuxPulse = 4
};

enum StereoChannel { kStereoLeft = 0, kStereoRight = 1, kStereoBoth = 2 };

// Told by the audio device when the platform interrupts audio and when it
// gives it back.
class VoEHardwareObserver {
public:
    virtual void AudioDeviceInterruption(bool interrupted) = 0;

protected:
    virtual ~VoEHardwareObserver() {}
};

class VoEHardware {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEHardware* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    virtual int GetNumOfRecordingDevices(int& devices) = 0;
    virtual int GetNumOfPlayoutDevices(int& devices) = 0;
    // Names and GUIDs are cut to 127 bytes and a NUL; `strNameUTF8` must not
    // be null (23005), `strGuidUTF8` may be.
    virtual int GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) = 0;
    virtual int GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) = 0;
    virtual int GetRecordingDeviceStatus(bool& isAvailable) = 0;
    virtual int GetPlayoutDeviceStatus(bool& isAvailable) = 0;
    // Restarts a running capture on the new device.
    virtual int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) = 0;
    virtual int SetRecordingDevice(const char* deviceName, StereoChannel recordingChannel = kStereoBoth) = 0;
    // Restarts a running playout on the new device; the index set last
    // successfully again does nothing.
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int SetPlayoutDevice(const char* deviceName) = 0;
    virtual int GetCurrentPlayoutDevice(char* deviceName) = 0;
    virtual int GetCurrentRecordingDevice(char* deviceName) = 0;
    // Before Init only (23112 after); values other than 1-4 store 0.
    virtual int SetAudioDeviceLayer(AudioLayers audioLayer) = 0;
    virtual int GetAudioDeviceLayer(AudioLayers& audioLayer) = 0;
    virtual int GetCPULoad(int& loadPercent) = 0;
    // Not measured by the engine: always 23003.
    virtual int GetSystemCPULoad(int& loadPercent) = 0;
    virtual int ResetAudioDevice() = 0;
    // Not supported: always -1.
    virtual int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) = 0;
    virtual int SetLoudspeakerStatus(bool enable) = 0;
    virtual int GetLoudspeakerStatus(bool& enabled) = 0;
    virtual int EnableBuiltInAEC(bool enable) = 0;
    virtual bool BuiltInAECIsEnabled() const = 0;
    virtual int SetAGC(bool enable) = 0;
    virtual bool AGC() const = 0;
    virtual int RegisterObserver(VoEHardwareObserver& observer) = 0;
    virtual int DeregisterObserver() = 0;

protected:
    VoEHardware() {}
    virtual ~VoEHardware() {}
};

} // namespace ruvedor
