#include "voice_engine/main/source/voe_hardware_impl.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoEHardware* VoEHardware::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoEHardwareImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoEHardwareImpl::VoEHardwareImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoEHardwareImpl() - ctor");
}

VoEHardwareImpl::~VoEHardwareImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "~VoEHardwareImpl() - dtor");
}

int VoEHardwareImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoEHardwareImpl::Release()",
                            "VoEHardwareImpl reference counter = %d");
}

int32_t VoEHardwareImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

bool VoEHardwareImpl::Initialized() const
{
    if (_engineStatistics.Initialized() && _audioDevicePtr)
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

int VoEHardwareImpl::GetNumOfRecordingDevices(int& devices)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetNumOfRecordingDevices(devices=?)");
    if (!Initialized())
        return -1;
    devices = _audioDevicePtr->RecordingDevices();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: devices=%d", devices);
    return 0;
}

int VoEHardwareImpl::GetNumOfPlayoutDevices(int& devices)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetNumOfPlayoutDevices(devices=?)");
    if (!Initialized())
        return -1;
    devices = _audioDevicePtr->PlayoutDevices();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: devices=%d", devices);
    return 0;
}

int VoEHardwareImpl::DeviceName(bool recording, int index, char* name, char* guid)
{
    if (!Initialized())
        return -1;
    if (!name) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       recording ? "GetRecordingDeviceName() invalid argument"
                                                 : "GetPlayoutDeviceName() invalid argument");
        return -1;
    }
    // The device writes up to 512 bytes; the caller's buffers hold 128.
    char deviceName[512] = {};
    char deviceGuid[512] = {};
    const uint16_t i = static_cast<uint16_t>(index);
    const int r = recording ? _audioDevicePtr->RecordingDeviceName(i, deviceName, deviceGuid)
                            : _audioDevicePtr->PlayoutDeviceName(i, deviceName, deviceGuid);
    if (r != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_RETRIEVE_DEVICE_NAME, kTraceError,
                                       recording ? "GetRecordingDeviceName() failed to get device name"
                                                 : "GetPlayoutDeviceName() failed to get device name");
        return -1;
    }
    deviceName[511] = deviceGuid[511] = '\0';
    std::strncpy(name, deviceName, 127);
    name[127] = '\0';
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: strNameUTF8=%s", name);
    if (guid) {
        std::strncpy(guid, deviceGuid, 127);
        guid[127] = '\0';
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: strGuidUTF8=%s", guid);
    }
    return 0;
}

int VoEHardwareImpl::GetRecordingDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128])
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetRecordingDeviceName(index=%d)", index);
    return DeviceName(true, index, strNameUTF8, strGuidUTF8);
}

int VoEHardwareImpl::GetPlayoutDeviceName(int index, char strNameUTF8[128], char strGuidUTF8[128])
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetPlayoutDeviceName(index=%d)", index);
    return DeviceName(false, index, strNameUTF8, strGuidUTF8);
}

int VoEHardwareImpl::GetRecordingDeviceStatus(bool& isAvailable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetRecordingDeviceStatus()");
    if (!Initialized())
        return -1;
    bool available = false;
    if (_audioDevicePtr->RecordingIsAvailable(&available) != 0) {
        _engineStatistics.SetLastError(VE_REC_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
        return -1;
    }
    isAvailable = available;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: isAvailable = %d)", isAvailable);
    return 0;
}

int VoEHardwareImpl::GetPlayoutDeviceStatus(bool& isAvailable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetPlayoutDeviceStatus()");
    if (!Initialized())
        return -1;
    bool available = false;
    if (_audioDevicePtr->PlayoutIsAvailable(&available) != 0) {
        _engineStatistics.SetLastError(VE_PLAY_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
        return -1;
    }
    isAvailable = available;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: isAvailable = %d)", isAvailable);
    return 0;
}

int VoEHardwareImpl::SetRecordingDevice(int index, StereoChannel recordingChannel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetRecordingDevice(index=%d, recordingChannel=%d)",
               index, static_cast<int>(recordingChannel));
    CriticalSectionScoped cs(_apiCritPtr);
    if (!Initialized())
        return -1;
    const bool wasRecording = _audioDevicePtr->Recording();
    if (wasRecording) {
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "SetRecordingDevice() device is modified while recording is active...");
        if (_audioDevicePtr->StopRecording() == -1) {
            _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                           "SetRecordingDevice() unable to stop recording");
            return -1;
        }
    }
    if (_audioDevicePtr->SetRecordingDevice(static_cast<uint16_t>(index)) != 0) {
        _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                       "SetRecordingDevice() unable to set the recording device");
        return -1;
    }
    if (_audioDevicePtr->InitMicrophone() == -1)
        _engineStatistics.SetLastError(VE_MIC_NOT_AVAILABLE, kTraceWarning,
                                       "SetRecordingDevice() cannot access microphone");
    bool stereo = false;
    if (_audioDevicePtr->StereoRecordingIsAvailable(&stereo) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                       "StereoRecordingIsAvailable() failed to query stereo recording");
    if (_audioDevicePtr->SetStereoRecording(stereo) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                       "SetRecordingDevice() failed to set mono recording mode");
    if (wasRecording) {
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "SetRecordingDevice() recording is now being restored...");
        if (_audioDevicePtr->InitRecording() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetRecordingDevice() failed to initialize recording");
            return -1;
        }
        if (_audioDevicePtr->StartRecording() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetRecordingDevice() failed to start recording");
            return -1;
        }
    }
    return 0;
}

int VoEHardwareImpl::SetRecordingDevice(const char* deviceName, StereoChannel recordingChannel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetRecordingDevice(deviceName=%s, recordingChannel=%d)",
               deviceName ? deviceName : "", static_cast<int>(recordingChannel));
    CriticalSectionScoped cs(_apiCritPtr);
    if (!_audioDevicePtr) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    return _audioDevicePtr->SetRecordingDevice(deviceName);
}

int VoEHardwareImpl::SetPlayoutDevice(int index)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetPlayoutDevice(index=%d)", index);
    CriticalSectionScoped cs(_apiCritPtr);
    if (index == _lastPlayoutDeviceIndex)
        return 0;
    if (!Initialized())
        return -1;
    const bool wasPlaying = _audioDevicePtr->Playing();
    if (wasPlaying) {
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(),
                   "SetPlayoutDevice() device is modified while playout is active...");
        if (_audioDevicePtr->StopPlayout() == -1) {
            _engineStatistics.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                                           "SetPlayoutDevice() unable to stop playout");
            return -1;
        }
    }
    if (_audioDevicePtr->SetPlayoutDevice(static_cast<uint16_t>(index)) != 0) {
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceError,
                                       "SetPlayoutDevice() unable to set the playout device");
        return -1;
    }
    if (_audioDevicePtr->InitSpeaker() == -1)
        _engineStatistics.SetLastError(VE_SPEAKER_NOT_AVAILABLE, kTraceWarning,
                                       "SetPlayoutDevice() cannot access speaker");
    bool stereo = false;
    _audioDevicePtr->StereoPlayoutIsAvailable(&stereo);
    if (_audioDevicePtr->SetStereoPlayout(stereo) != 0)
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                       "SetPlayoutDevice() failed to set stereo playout mode");
    if (wasPlaying) {
        Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "SetPlayoutDevice() playout is now being restored...");
        if (_audioDevicePtr->InitPlayout() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetPlayoutDevice() failed to initialize playout");
            return -1;
        }
        if (_audioDevicePtr->StartPlayout() != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceIdEngine(), "SetPlayoutDevice() failed to start playout");
            return -1;
        }
    }
    _lastPlayoutDeviceIndex = index;
    return 0;
}

int VoEHardwareImpl::SetPlayoutDevice(const char* deviceName)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetPlayoutDevice(deviceName=%s)",
               deviceName ? deviceName : "");
    CriticalSectionScoped cs(_apiCritPtr);
    if (!_audioDevicePtr) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return -1;
    }
    return _audioDevicePtr->SetPlayoutDevice(deviceName);
}

int VoEHardwareImpl::GetCurrentPlayoutDevice(char* deviceName)
{
    if (!Initialized())
        return -1;
    return _audioDevicePtr->GetCurrentPlayoutDevice(deviceName);
}

int VoEHardwareImpl::GetCurrentRecordingDevice(char* deviceName)
{
    if (!Initialized())
        return -1;
    return _audioDevicePtr->GetCurrentRecordingDevice(deviceName);
}

int VoEHardwareImpl::SetAudioDeviceLayer(AudioLayers audioLayer)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAudioDeviceLayer(audioLayer=%d)",
               static_cast<int>(audioLayer));
    if (_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_ALREADY_INITED, kTraceError);
        return -1;
    }
    const int layer = static_cast<int>(audioLayer);
    _audioDeviceLayer = static_cast<AudioDeviceModule::AudioLayer>(layer >= 1 && layer <= 4 ? layer : 0);
    return 0;
}

int VoEHardwareImpl::GetAudioDeviceLayer(AudioLayers& audioLayer)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetAudioDeviceLayer(devices=?)");
    AudioDeviceModule::AudioLayer active = _audioDeviceLayer;
    if (_audioDevicePtr && _audioDevicePtr->ActiveAudioLayer(&active) != 0) {
        _engineStatistics.SetLastError(VE_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
        return -1;
    }
    const int layer = static_cast<int>(active);
    if (layer < 0 || layer > 4) {
        _engineStatistics.SetLastError(VE_UNDEFINED_SC_ERR, kTraceError, "  unknown audio layer");
    } else {
        audioLayer = static_cast<AudioLayers>(layer);
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: audioLayer=%d", layer);
    return 0;
}

int VoEHardwareImpl::GetCPULoad(int& loadPercent)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetCPULoad()");
    if (!Initialized())
        return -1;
    uint16_t load = 0;
    if (_audioDevicePtr->CPULoad(&load) != 0) {
        _engineStatistics.SetLastError(VE_CPU_INFO_ERROR, kTraceError, "  error getting system CPU load");
        return -1;
    }
    loadPercent = load;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "  Output: loadPercent = %d", loadPercent);
    return 0;
}

int VoEHardwareImpl::GetSystemCPULoad(int&)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetSystemCPULoad(loadPercent=?)");
    if (!Initialized())
        return -1;
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for getting system CPU load");
    return -1;
}

int VoEHardwareImpl::ResetAudioDevice()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "ResetAudioDevice()");
    if (!Initialized())
        return -1;
    if (_audioDevicePtr->ResetAudioDevice() < 0) {
        _engineStatistics.SetLastError(VE_SOUNDCARD_ERROR, kTraceError, "  Failed to reset sound device");
        return -1;
    }
    return 0;
}

int VoEHardwareImpl::AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "AudioDeviceControl(%i, %i, %i)", par1, par2, par3);
    if (!Initialized())
        return -1;
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for resetting sound device");
    return -1;
}

int VoEHardwareImpl::SetLoudspeakerStatus(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetLoudspeakerStatus(enable=%i)", enable);
    if (!Initialized())
        return -1;
    if (_audioDevicePtr->SetLoudspeakerStatus(enable) < 0) {
        _engineStatistics.SetLastError(VE_LOUDSPEAKER_STATUS_FAILED, kTraceError,
                                       "  Failed to set loudspeaker status");
        return -1;
    }
    return 0;
}

int VoEHardwareImpl::GetLoudspeakerStatus(bool& enabled)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceIdEngine(), "GetLoudspeakerStatus()");
    if (!Initialized())
        return -1;
    if (_audioDevicePtr->GetLoudspeakerStatus(&enabled) < 0) {
        _engineStatistics.SetLastError(VE_LOUDSPEAKER_STATUS_FAILED, kTraceError,
                                       "  Failed to get loudspeaker status");
        return -1;
    }
    return 0;
}

int VoEHardwareImpl::EnableBuiltInAEC(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return -1;
    return _audioDevicePtr->EnableBuiltInAEC(enable);
}

bool VoEHardwareImpl::BuiltInAECIsEnabled() const
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return false;
    return _audioDevicePtr->BuiltInAECIsEnabled();
}

int VoEHardwareImpl::SetAGC(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return -1;
    return _audioDevicePtr->SetAGC(enable);
}

bool VoEHardwareImpl::AGC() const
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return false;
    return _audioDevicePtr->AGC();
}

int VoEHardwareImpl::RegisterObserver(VoEHardwareObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return -1;
    return _audioDevicePtr->RegisterObserver(&observer);
}

int VoEHardwareImpl::DeregisterObserver()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "%s", __FUNCTION__);
    if (!Initialized())
        return -1;
    return _audioDevicePtr->DeregisterObserver();
}

} // namespace ruvedor
