// VoEHardware of the voice engine object: guarded calls of the audio device
// module in the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_hardware.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoEHardwareImpl : public VoEHardware, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int GetNumOfRecordingDevices(int& devices) override;
    int GetNumOfPlayoutDevices(int& devices) override;
    int GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) override;
    int GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128]) override;
    int GetRecordingDeviceStatus(bool& isAvailable) override;
    int GetPlayoutDeviceStatus(bool& isAvailable) override;
    int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) override;
    int SetRecordingDevice(const char* deviceName, StereoChannel recordingChannel = kStereoBoth) override;
    int SetPlayoutDevice(int index) override;
    int SetPlayoutDevice(const char* deviceName) override;
    int GetCurrentPlayoutDevice(char* deviceName) override;
    int GetCurrentRecordingDevice(char* deviceName) override;
    int SetAudioDeviceLayer(AudioLayers audioLayer) override;
    int GetAudioDeviceLayer(AudioLayers& audioLayer) override;
    int GetCPULoad(int& loadPercent) override;
    int GetSystemCPULoad(int& loadPercent) override;
    int ResetAudioDevice() override;
    int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) override;
    int SetLoudspeakerStatus(bool enable) override;
    int GetLoudspeakerStatus(bool& enabled) override;
    int EnableBuiltInAEC(bool enable) override;
    bool BuiltInAECIsEnabled() const override;
    int SetAGC(bool enable) override;
    bool AGC() const override;
    int RegisterObserver(VoEHardwareObserver& observer) override;
    int DeregisterObserver() override;

protected:
    VoEHardwareImpl();
    ~VoEHardwareImpl() override;

private:
    int32_t TraceIdEngine() const;
    // The initialisation test; false with 23026.
    bool Initialized() const;
    int DeviceName(bool recording, int index, char* name, char* guid);

    int32_t _lastPlayoutDeviceIndex = -1;
};

} // namespace ruvedor
