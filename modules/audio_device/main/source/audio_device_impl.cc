#include "modules/audio_device/main/source/audio_device_impl.h"

#include <cstring>

#include "modules/audio_device/main/source/audio_device_zez.h"
#include "modules/audio_device/main/source/dummy/audio_device_utility_dummy.h"
#include "modules/audio_device/main/source/ref_count.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#define CHECK_INITIALIZED()  \
    do {                     \
        if (!_initialized)   \
            return -1;       \
    } while (0)
#define CHECK_INITIALIZED_BOOL() \
    do {                         \
        if (!_initialized)       \
            return false;        \
    } while (0)

namespace ruvedor {

namespace {

const char* LayerName(AudioDeviceModule::AudioLayer layer)
{
    switch (layer) {
    case AudioDeviceModule::kWindowsWaveAudio: return "output: kWindowsWaveAudio";
    case AudioDeviceModule::kWindowsCoreAudio: return "output: kWindowsCoreAudio";
    case AudioDeviceModule::kLinuxAlsaAudio: return "output: kLinuxAlsaAudio";
    default: return "output: NOT_SUPPORTED";
    }
}
} // namespace

AudioDeviceModule* CreateAudioDeviceModule(int32_t id, AudioDeviceModule::AudioLayer audioLayer, const char* path,
                                           const char* file, int line)
{
    return AudioDeviceModuleImpl::Create(id, audioLayer, path, file, line);
}

AudioDeviceModule* AudioDeviceModuleImpl::Create(const int32_t id, const AudioLayer audioLayer, const char*,
                                                 const char*, int)
{
    return new RefCountImpl<AudioDeviceModuleImpl>(id, audioLayer);
}

AudioDeviceModuleImpl::AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer)
    : _critSectEventCb(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, __LINE__)),
      _critSectAudioCb(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, __LINE__)),
      _id(id),
      _platformAudioLayer(audioLayer),
      _lastProcessTime(AudioDeviceUtility::GetTimeInMS())
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created", "AudioDeviceModuleImpl");
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "%s", "CheckPlatform");
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "current platform is MAC");
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "%s", "CreatePlatformSpecificObjects");
    _ptrAudioDevice = new AudioDeviceZez(id);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "Zez Audio APIs will be utilized");
    _ptrAudioDeviceUtility = new AudioDeviceUtilityDummy(id);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "%s", "AttachAudioBuffer");
    _audioDeviceBuffer.SetId(static_cast<uint32_t>(id));
    _ptrAudioDevice->AttachAudioBuffer(&_audioDeviceBuffer);
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed", "~AudioDeviceModuleImpl");
    delete _ptrAudioDevice;
    delete _ptrAudioDeviceUtility;
    delete &_critSectEventCb;
    delete &_critSectAudioCb;
}

void AudioDeviceModuleImpl::ReplaceDeviceForTest(AudioDeviceGeneric* device)
{
    delete _ptrAudioDevice;
    _ptrAudioDevice = device;
    _ptrAudioDevice->AttachAudioBuffer(&_audioDeviceBuffer);
}

template <class T, class Fn>
int32_t AudioDeviceModuleImpl::Query(T* out, Fn fn) const
{
    if (!_initialized || !out)
        return -1;
    T value{};
    if (fn(value) < 0)
        return -1;
    *out = value;
    return 0;
}

int32_t AudioDeviceModuleImpl::ChangeUniqueId(const int32_t id)
{
    _id = id;
    return 0;
}

int32_t AudioDeviceModuleImpl::TimeUntilNextProcess()
{
    const uint32_t now = AudioDeviceUtility::GetTimeInMS();
    return static_cast<int32_t>(_lastProcessTime.load() + 1000 - now);
}

int32_t AudioDeviceModuleImpl::Process()
{
    _lastProcessTime = AudioDeviceUtility::GetTimeInMS();
    struct Condition {
        bool (AudioDeviceGeneric::*reported)() const;
        void (AudioDeviceGeneric::*clear)();
        bool warning;
        int code;
        const char* line;
    };
    static const Condition kConditions[] = {
        {&AudioDeviceGeneric::PlayoutWarning, &AudioDeviceGeneric::ClearPlayoutWarning, true,
         AudioDeviceObserver::kPlayoutWarning, "=> OnWarningIsReported(kPlayoutWarning)"},
        {&AudioDeviceGeneric::PlayoutError, &AudioDeviceGeneric::ClearPlayoutError, false,
         AudioDeviceObserver::kPlayoutError, "=> OnErrorIsReported(kPlayoutError)"},
        {&AudioDeviceGeneric::RecordingWarning, &AudioDeviceGeneric::ClearRecordingWarning, true,
         AudioDeviceObserver::kRecordingWarning, "=> OnWarningIsReported(kRecordingWarning)"},
        {&AudioDeviceGeneric::RecordingError, &AudioDeviceGeneric::ClearRecordingError, false,
         AudioDeviceObserver::kRecordingError, "=> OnErrorIsReported(kRecordingError)"},
    };
    for (const Condition& c : kConditions) {
        if (!(_ptrAudioDevice->*c.reported)())
            continue;
        CriticalSectionScoped lock(_critSectEventCb);
        if (_ptrCbAudioDeviceObserver) {
            Trace::Add(c.warning ? kTraceWarning : kTraceError, kTraceAudioDevice, _id, "%s", c.line);
            if (c.warning)
                _ptrCbAudioDeviceObserver->OnWarningIsReported(
                    static_cast<AudioDeviceObserver::WarningCode>(c.code));
            else
                _ptrCbAudioDeviceObserver->OnErrorIsReported(static_cast<AudioDeviceObserver::ErrorCode>(c.code));
        }
        (_ptrAudioDevice->*c.clear)();
    }
    return 0;
}

int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audioLayer) const
{
    AudioLayer layer;
    if (_ptrAudioDevice->ActiveAudioLayer(layer) == -1)
        return -1;
    if (audioLayer)
        *audioLayer = layer;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "%s", LayerName(layer));
    return audioLayer ? 0 : -1;
}

AudioDeviceModule::ErrorCode AudioDeviceModuleImpl::LastError() const
{
    return static_cast<ErrorCode>(_lastError.load());
}

int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* eventCallback)
{
    CriticalSectionScoped lock(_critSectEventCb);
    _ptrCbAudioDeviceObserver = eventCallback;
    return 0;
}

int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audioCallback)
{
    CriticalSectionScoped lock(_critSectAudioCb);
    _audioDeviceBuffer.RegisterAudioCallback(audioCallback);
    return 0;
}

int32_t AudioDeviceModuleImpl::Init()
{
    if (_initialized)
        return 0;
    if (!_ptrAudioDeviceUtility || !_ptrAudioDevice)
        return -1;
    _ptrAudioDeviceUtility->Init();
    if (_ptrAudioDevice->Init() < 0) {
        Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "_ptrAudioDevice Init Failed");
        return -1;
    }
    _initialized = true;
    return 0;
}

int32_t AudioDeviceModuleImpl::Terminate()
{
    if (!_initialized)
        return 0;
    if (_ptrAudioDevice->Terminate() < 0) {
        Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "_ptrAudioDevice Terminate Failed");
        return -1;
    }
    _initialized = false;
    return 0;
}

bool AudioDeviceModuleImpl::Initialized() const { return _initialized; }

int16_t AudioDeviceModuleImpl::PlayoutDevices()
{
    CHECK_INITIALIZED();
    const int16_t n = _ptrAudioDevice->PlayoutDevices();
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: #playout devices=%d", n);
    return n;
}

int16_t AudioDeviceModuleImpl::RecordingDevices()
{
    CHECK_INITIALIZED();
    const int16_t n = _ptrAudioDevice->RecordingDevices();
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: #recording devices=%d", n);
    return n;
}

namespace {
int32_t DeviceName(int32_t id, const char* what, char* name, char* guid,
                   int32_t result)
{
    if (result < 0)
        return -1;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, id, "%s(): name=%s", what, name);
    if (guid)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, id, "%s(): guid=%s", what, guid);
    return 0;
}
} // namespace

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[512], char guid[512])
{
    CHECK_INITIALIZED();
    if (!name) {
        _lastError = kAdmErrArgument;
        return -1;
    }
    return DeviceName(_id, "PlayoutDeviceName", name, guid,
                      _ptrAudioDevice->PlayoutDeviceName(index, name, guid));
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char name[512], char guid[512])
{
    CHECK_INITIALIZED();
    if (!name) {
        _lastError = kAdmErrArgument;
        return -1;
    }
    return DeviceName(_id, "RecordingDeviceName", name, guid,
                      _ptrAudioDevice->RecordingDeviceName(index, name, guid));
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetPlayoutDevice(index);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(AudioDeviceType device)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetPlayoutDevice(device);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(const char* deviceId)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetPlayoutDevice(deviceId);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetRecordingDevice(index);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(AudioDeviceType device)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetRecordingDevice(device);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(const char* deviceId)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetRecordingDevice(deviceId);
}

int32_t AudioDeviceModuleImpl::GetCurrentPlayoutDevice(char* deviceId)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->GetCurrentPlayoutDevice(deviceId);
}

int32_t AudioDeviceModuleImpl::GetCurrentRecordingDevice(char* deviceId)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->GetCurrentRecordingDevice(deviceId);
}

// Queries that trace "%s()=%d" with their name.
#define TRACED_BOOL_QUERY(Op, Fmt)                                                              \
    int32_t AudioDeviceModuleImpl::Op(bool* out)                                                \
    {                                                                                           \
        const int32_t r = Query(out, [this](bool& v) { return _ptrAudioDevice->Op(v); });       \
        if (r == 0)                                                                             \
            Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, Fmt, #Op, *out);                \
        return r;                                                                               \
    }
#define TRACED_BOOL_QUERY_CONST(Op, Fmt)                                                        \
    int32_t AudioDeviceModuleImpl::Op(bool* out) const                                          \
    {                                                                                           \
        const int32_t r = Query(out, [this](bool& v) { return _ptrAudioDevice->Op(v); });       \
        if (r == 0)                                                                             \
            Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, Fmt, #Op, *out);                \
        return r;                                                                               \
    }
#define PLAIN_QUERY(Op, T, Qual)                                                                \
    int32_t AudioDeviceModuleImpl::Op(T* out) Qual                                              \
    {                                                                                           \
        return Query(out, [this](T& v) { return _ptrAudioDevice->Op(v); });                     \
    }
#define FORWARD(Op, T)                                                                          \
    int32_t AudioDeviceModuleImpl::Op(T arg)                                                    \
    {                                                                                           \
        CHECK_INITIALIZED();                                                                    \
        return _ptrAudioDevice->Op(arg);                                                        \
    }
#define FORWARD0(Op)                                                                            \
    int32_t AudioDeviceModuleImpl::Op()                                                         \
    {                                                                                           \
        CHECK_INITIALIZED();                                                                    \
        return _ptrAudioDevice->Op();                                                           \
    }
#define BOOL_STATE(Op)                                                                          \
    bool AudioDeviceModuleImpl::Op() const                                                      \
    {                                                                                           \
        CHECK_INITIALIZED_BOOL();                                                               \
        return _ptrAudioDevice->Op();                                                           \
    }

TRACED_BOOL_QUERY(PlayoutIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(RecordingIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(MicrophoneIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(MicrophoneVolumeIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(SpeakerMuteIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(MicrophoneMuteIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY(MicrophoneBoostIsAvailable, "%s()=%d")
TRACED_BOOL_QUERY_CONST(SpeakerMute, "%s()=%u")
TRACED_BOOL_QUERY_CONST(MicrophoneMute, "%s()=%u")
TRACED_BOOL_QUERY_CONST(MicrophoneBoost, "%s()=%u")
TRACED_BOOL_QUERY_CONST(StereoPlayout, "%s()=%u")
TRACED_BOOL_QUERY_CONST(StereoRecording, "%s()=%u")
PLAIN_QUERY(SpeakerIsAvailable, bool, )
PLAIN_QUERY(SpeakerVolumeIsAvailable, bool, )
PLAIN_QUERY(SpeakerVolume, uint32_t, const)
PLAIN_QUERY(MaxSpeakerVolume, uint32_t, const)

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* out) const
{
    const int32_t r = Query(out, [this](bool& v) { return _ptrAudioDevice->StereoPlayoutIsAvailable(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "%s()=%d", "StereoPlayoutIsAvailable", *out);
    return r;
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* out) const
{
    const int32_t r = Query(out, [this](bool& v) { return _ptrAudioDevice->StereoRecordingIsAvailable(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "%s()=%d", "StereoRecordingIsAvailable", *out);
    return r;
}

int32_t AudioDeviceModuleImpl::InitPlayout()
{
    CHECK_INITIALIZED();
    _audioDeviceBuffer.InitPlayout();
    return _ptrAudioDevice->InitPlayout();
}

int32_t AudioDeviceModuleImpl::InitRecording()
{
    CHECK_INITIALIZED();
    _audioDeviceBuffer.InitRecording();
    return _ptrAudioDevice->InitRecording();
}

BOOL_STATE(PlayoutIsInitialized)
BOOL_STATE(RecordingIsInitialized)
BOOL_STATE(Playing)
BOOL_STATE(Recording)
BOOL_STATE(AGC)
BOOL_STATE(SpeakerIsInitialized)
BOOL_STATE(MicrophoneIsInitialized)
BOOL_STATE(BuiltInAECIsEnabled)
FORWARD0(StartPlayout)
FORWARD0(StopPlayout)
FORWARD0(StartRecording)
FORWARD0(StopRecording)
FORWARD0(InitSpeaker)
FORWARD0(InitMicrophone)
FORWARD(SetAGC, bool)
FORWARD(SetSpeakerVolume, uint32_t)
FORWARD(SetMicrophoneVolume, uint32_t)
FORWARD(SetSpeakerMute, bool)
FORWARD(SetMicrophoneMute, bool)
FORWARD(SetMicrophoneBoost, bool)
FORWARD(EnableBuiltInAEC, bool)

int32_t AudioDeviceModuleImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetWaveOutVolume(volumeLeft, volumeRight);
}

int32_t AudioDeviceModuleImpl::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const
{
    CHECK_INITIALIZED();
    if (!volumeLeft || !volumeRight)
        return -1;
    uint16_t left = 0, right = 0;
    if (_ptrAudioDevice->WaveOutVolume(left, right) < 0)
        return -1;
    *volumeLeft = left;
    *volumeRight = right;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "outputs: volumeLeft=%u, volumeRight=%u", left, right);
    return 0;
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* minVolume) const
{
    const int32_t r = Query(minVolume, [this](uint32_t& v) { return _ptrAudioDevice->MinSpeakerVolume(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: minVolume=%u", *minVolume);
    return r;
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* minVolume) const
{
    const int32_t r = Query(minVolume, [this](uint32_t& v) { return _ptrAudioDevice->MinMicrophoneVolume(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: minVolume=%u", *minVolume);
    return r;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* stepSize) const
{
    if (!_initialized || !stepSize)
        return -1;
    uint16_t v = 0;
    if (_ptrAudioDevice->SpeakerVolumeStepSize(v) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the speaker-volume step size");
        return -1;
    }
    *stepSize = v;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: stepSize=%u", v);
    return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeStepSize(uint16_t* stepSize) const
{
    const int32_t r =
        Query(stepSize, [this](uint16_t& v) { return _ptrAudioDevice->MicrophoneVolumeStepSize(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: stepSize=%u", *stepSize);
    return r;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const
{
    Trace::Add(kTraceModuleCall, kTraceAudioDevice, _id, "%s", "MicrophoneVolume");
    const int32_t r = Query(volume, [this](uint32_t& v) { return _ptrAudioDevice->MicrophoneVolume(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: volume=%u", *volume);
    return r;
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* maxVolume) const
{
    Trace::Add(kTraceModuleCall, kTraceAudioDevice, _id, "%s", "MaxMicrophoneVolume");
    const int32_t r = Query(maxVolume, [this](uint32_t& v) { return _ptrAudioDevice->MaxMicrophoneVolume(v); });
    if (r == 0)
        Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: maxVolume=%d", static_cast<int>(*maxVolume));
    return r;
}

int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable)
{
    CHECK_INITIALIZED();
    if (_ptrAudioDevice->PlayoutIsInitialized()) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "unable to set stereo mode while playing side is initialized");
        return -1;
    }
    if (_ptrAudioDevice->SetStereoPlayout(enable) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "stereo playout is not supported");
        return -1;
    }
    _audioDeviceBuffer.SetPlayoutChannels(enable ? 2 : 1);
    return 0;
}

int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable)
{
    CHECK_INITIALIZED();
    if (_ptrAudioDevice->RecordingIsInitialized()) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "recording in stereo is not supported");
        return -1;
    }
    if (_ptrAudioDevice->SetStereoRecording(enable) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to enable stereo recording");
        return -1;
    }
    _audioDeviceBuffer.SetRecordingChannels(enable ? 2 : 1);
    return 0;
}

int32_t AudioDeviceModuleImpl::SetRecordingChannel(const ChannelType channel)
{
    CHECK_INITIALIZED();
    bool stereo = false;
    if (_ptrAudioDevice->StereoRecording(stereo) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "recording in stereo is not supported");
        return -1;
    }
    return _audioDeviceBuffer.SetRecordingChannel(channel);
}

int32_t AudioDeviceModuleImpl::RecordingChannel(ChannelType* channel) const
{
    CHECK_INITIALIZED();
    if (!channel)
        return -1;
    ChannelType c;
    _audioDeviceBuffer.RecordingChannel(c);
    *channel = c;
    return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS)
{
    CHECK_INITIALIZED();
    if (_ptrAudioDevice->PlayoutIsInitialized()) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id,
                   "unable to modify the playout buffer while playing side is initialized");
        return -1;
    }
    if (type == kFixedBufferSize && (sizeMS < 10 || sizeMS > 250)) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "size parameter is out of range");
        return -1;
    }
    const int32_t r = _ptrAudioDevice->SetPlayoutBuffer(type, sizeMS);
    if (r < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to set the playout buffer (error: %d)", LastError());
        return -1;
    }
    return r;
}

int32_t AudioDeviceModuleImpl::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const
{
    CHECK_INITIALIZED();
    if (!type || !sizeMS)
        return -1;
    BufferType t = kFixedBufferSize;
    uint16_t s = 0;
    if (_ptrAudioDevice->PlayoutBuffer(t, s) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the buffer type and size");
        return -1;
    }
    *type = t;
    *sizeMS = s;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: type=%u, sizeMS=%u", t, s);
    return 0;
}

namespace {
template <class Fn>
int32_t DelayQuery(bool initialized, int32_t id, const char* name, const char* failure, uint16_t* out, Fn fn)
{
    Trace::Add(kTraceModuleCall, kTraceAudioDevice, id, "%s", name);
    if (!initialized || !out)
        return -1;
    uint16_t v = 0;
    if (fn(v) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, id, "%s", failure);
        return -1;
    }
    *out = v;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, id, "output: delayMS=%u", v);
    return 0;
}
} // namespace

int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const
{
    return DelayQuery(_initialized, _id, "PlayoutDelay", "failed to retrieve the playout delay", delayMS,
                      [this](uint16_t& v) { return _ptrAudioDevice->PlayoutDelay(v); });
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const
{
    return DelayQuery(_initialized, _id, "RecordingDelay", "failed to retrieve the recording delay", delayMS,
                      [this](uint16_t& v) { return _ptrAudioDevice->RecordingDelay(v); });
}

int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const
{
    CHECK_INITIALIZED();
    if (!load)
        return -1;
    uint16_t v = 0;
    if (_ptrAudioDevice->CPULoad(v) < 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the CPU load");
        return -1;
    }
    *load = v;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: load=%u", v);
    return 0;
}

int32_t AudioDeviceModuleImpl::StartRawOutputFileRecording(const char* pcmFileNameUTF8)
{
    CHECK_INITIALIZED();
    if (!pcmFileNameUTF8)
        return -1;
    return _audioDeviceBuffer.StartOutputFileRecording(pcmFileNameUTF8);
}

int32_t AudioDeviceModuleImpl::StopRawOutputFileRecording()
{
    CHECK_INITIALIZED();
    return _audioDeviceBuffer.StopOutputFileRecording();
}

int32_t AudioDeviceModuleImpl::StartRawInputFileRecording(const char* pcmFileNameUTF8)
{
    CHECK_INITIALIZED();
    if (!pcmFileNameUTF8)
        return -1;
    return _audioDeviceBuffer.StartInputFileRecording(pcmFileNameUTF8);
}

int32_t AudioDeviceModuleImpl::StopRawInputFileRecording()
{
    CHECK_INITIALIZED();
    return _audioDeviceBuffer.StopInputFileRecording();
}

int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(const uint32_t samplesPerSec)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetRecordingSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(const uint32_t samplesPerSec)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetPlayoutSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* samplesPerSec) const
{
    CHECK_INITIALIZED();
    if (!samplesPerSec)
        return -1;
    *samplesPerSec = _audioDeviceBuffer.RecordingSampleRate();
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: samplesPerSec=%u", *samplesPerSec);
    return 0;
}

int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* samplesPerSec) const
{
    CHECK_INITIALIZED();
    if (!samplesPerSec)
        return -1;
    *samplesPerSec = _audioDeviceBuffer.PlayoutSampleRate();
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: samplesPerSec=%u", *samplesPerSec);
    return 0;
}

int32_t AudioDeviceModuleImpl::ResetAudioDevice()
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->ResetAudioDevice() < 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::SetLoudspeakerStatus(bool enable)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->SetLoudspeakerStatus(enable) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::GetLoudspeakerStatus(bool* enabled) const
{
    CHECK_INITIALIZED();
    if (!enabled)
        return -1;
    bool v = false;
    if (_ptrAudioDevice->GetLoudspeakerStatus(v) != 0)
        return -1;
    *enabled = v;
    return 0;
}

int32_t AudioDeviceModuleImpl::RegisterObserver(VoEHardwareObserver* observer)
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->RegisterObserver(observer);
}

int32_t AudioDeviceModuleImpl::DeregisterObserver()
{
    CHECK_INITIALIZED();
    return _ptrAudioDevice->DeregisterObserver();
}

} // namespace ruvedor
