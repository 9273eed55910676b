#include "modules/audio_device/main/source/audio_device_zez.h"

#include <chrono>
#include <cstring>

#include "modules/audio_device/main/source/zez_audio_api.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
const char kDefaultId[] = "default";

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::atomic<AudioDeviceZez::ClockMs> g_clock{SteadyMs};
int64_t NowMs() { return g_clock.load()(); }

void CopyId(char (&to)[512], const char* from)
{
    const size_t n = strnlen(from, sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

inline int16_t Saturate(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
} // namespace

// ---- secondary-input converter ----

SecondaryInputResampler::SecondaryInputResampler()
    : _lock(CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, __LINE__))
{
}

SecondaryInputResampler::~SecondaryInputResampler() { delete _lock; }

int SecondaryInputResampler::ResetIfNeeded(int inFreq, int outFreq, ResamplerType type)
{
    CriticalSectionScoped cs(_lock);
    return _resampler.ResetIfNeeded(inFreq, outFreq, type);
}

int SecondaryInputResampler::Insert(const int16_t* samples, int length)
{
    CriticalSectionScoped cs(_lock);
    return _resampler.Insert(samples, length);
}

bool SecondaryInputResampler::Pull(int16_t* out, int samplesPerChannel, bool& stereo)
{
    CriticalSectionScoped cs(_lock);
    stereo = (_resampler.type() & 0xf0) == 0x20 && _resampler.type() != kResamplerInvalid;
    if (_resampler.type() == kResamplerInvalid)
        return false;
    int outLen = 0;
    return _resampler.Pull(out, samplesPerChannel * (stereo ? 2 : 1), outLen) == 0;
}

// ---- device ----

void AudioDeviceZez::SetClock(ClockMs clock) { g_clock.store(clock ? clock : SteadyMs); }

AudioDeviceZez::AudioDeviceZez(const int32_t id)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, 48)),
      _id(id),
      _mixLock(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, 49))
{
    CopyId(_playDeviceId, kDefaultId);
    CopyId(_recDeviceId, kDefaultId);
    _mixRefs.reserve(16);
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s created", "AudioDeviceZez");
}

AudioDeviceZez::~AudioDeviceZez()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed", "~AudioDeviceZez");
    Terminate();
    _ptrAudioBuffer = nullptr;
    delete &_critSect;
    for (auto& entry : _resamplers)
        entry.second->Release();
    _resamplers.clear();
    delete &_mixLock;
}

void AudioDeviceZez::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer)
{
    _ptrAudioBuffer = audioBuffer;
    if (!audioBuffer)
        return;
    audioBuffer->SetRecordingSampleRate(16000);
    audioBuffer->SetPlayoutSampleRate(16000);
    audioBuffer->SetRecordingChannels(1);
    audioBuffer->SetPlayoutChannels(1);
}

int32_t AudioDeviceZez::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const
{
    audioLayer = AudioDeviceModule::kZezAudio;
    return 0;
}

int32_t AudioDeviceZez::Init()
{
    CriticalSectionScoped lock(_critSect);
    _initialized = true;
    _playRate = _playCarry = _playChannels = 0;
    _recRate = _recChannels = _recCarry = 0;
    _playScratch.clear();
    _recScratch.clear();
    return 0;
}

int32_t AudioDeviceZez::Terminate()
{
    CriticalSectionScoped lock(_critSect);
    _initialized = false;
    std::vector<uint8_t>().swap(_playScratch);
    std::vector<uint8_t>().swap(_recScratch);
    return 0;
}

bool AudioDeviceZez::Initialized() const { return _initialized; }

int16_t AudioDeviceZez::PlayoutDevices()
{
    const ZezAudioApi* api = GetZezAudioApi();
    return static_cast<int16_t>(api ? api->outputGetCount() : 0);
}

int16_t AudioDeviceZez::RecordingDevices()
{
    const ZezAudioApi* api = GetZezAudioApi();
    return static_cast<int16_t>(api ? api->inputGetCount() : 0);
}

int32_t AudioDeviceZez::PlayoutDeviceName(uint16_t index, char name[512], char guid[512])
{
    const ZezAudioApi* api = GetZezAudioApi();
    return api ? api->outputGetName(index, guid, name) : -1;
}

int32_t AudioDeviceZez::RecordingDeviceName(uint16_t index, char name[512], char guid[512])
{
    const ZezAudioApi* api = GetZezAudioApi();
    return api ? api->inputGetName(index, guid, name) : -1;
}

int32_t AudioDeviceZez::SetPlayoutDevice(uint16_t index)
{
    _usePlayDefault = index == 0;
    const ZezAudioApi* api = GetZezAudioApi();
    char name[512] = {};
    char id[512] = {};
    const int r = api ? api->outputGetName(index, id, name) : -1;
    {
        std::lock_guard<std::mutex> l(_idLock);
        CopyId(_playDeviceId, id);
    }
    return r;
}

int32_t AudioDeviceZez::SetPlayoutDevice(const char* deviceId)
{
    if (!deviceId) {
        _usePlayDefault = true;
        return 0;
    }
    {
        std::lock_guard<std::mutex> l(_idLock);
        CopyId(_playDeviceId, deviceId);
    }
    _usePlayDefault = !*deviceId || std::strcmp(deviceId, kDefaultId) == 0;
    return 0;
}

int32_t AudioDeviceZez::SetPlayoutDevice(AudioDeviceModule::AudioDeviceType)
{
    _usePlayDefault = true;
    return 0;
}

int32_t AudioDeviceZez::SetRecordingDevice(uint16_t index)
{
    _useRecDefault = index == 0;
    const ZezAudioApi* api = GetZezAudioApi();
    char name[512] = {};
    char id[512] = {};
    const int r = api ? api->inputGetName(index, id, name) : -1;
    {
        std::lock_guard<std::mutex> l(_idLock);
        CopyId(_recDeviceId, id);
    }
    return r;
}

int32_t AudioDeviceZez::SetRecordingDevice(const char* deviceId)
{
    if (!deviceId) {
        _useRecDefault = true;
        return 0;
    }
    {
        std::lock_guard<std::mutex> l(_idLock);
        CopyId(_recDeviceId, deviceId);
    }
    _useRecDefault = !*deviceId || std::strcmp(deviceId, kDefaultId) == 0;
    return 0;
}

int32_t AudioDeviceZez::SetRecordingDevice(AudioDeviceModule::AudioDeviceType)
{
    _useRecDefault = true;
    return 0;
}

int32_t AudioDeviceZez::GetCurrentPlayoutDevice(char* deviceId)
{
    if (!deviceId)
        return 0;
    deviceId[0] = 0;
    if (!_usePlayDefault || _lastPlayTime.load() >= 1) {
        std::lock_guard<std::mutex> l(_idLock);
        std::memcpy(deviceId, _playDeviceId, std::strlen(_playDeviceId) + 1);
    }
    return 0;
}

int32_t AudioDeviceZez::GetCurrentRecordingDevice(char* deviceId)
{
    if (!deviceId)
        return 0;
    deviceId[0] = 0;
    if (!_useRecDefault || _lastRecTime.load() >= 1) {
        std::lock_guard<std::mutex> l(_idLock);
        std::memcpy(deviceId, _recDeviceId, std::strlen(_recDeviceId) + 1);
    }
    return 0;
}

int32_t AudioDeviceZez::PlayoutIsAvailable(bool& available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceZez::InitPlayout()
{
    CriticalSectionScoped lock(_critSect);
    _playIsInitialized = true;
    return 0;
}

bool AudioDeviceZez::PlayoutIsInitialized() const { return _playIsInitialized; }

int32_t AudioDeviceZez::RecordingIsAvailable(bool& available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceZez::InitRecording()
{
    CriticalSectionScoped lock(_critSect);
    _recIsInitialized = true;
    return 0;
}

bool AudioDeviceZez::RecordingIsInitialized() const { return _recIsInitialized; }

int32_t AudioDeviceZez::StartPlayout()
{
    CriticalSectionScoped lock(_critSect);
    if (_playing)
        return 0;
    _lastPlayTime = 0;
    _playRate = 0;
    _playChannels = 0;
    _playing = true;
    if (const ZezAudioApi* api = GetZezAudioApi()) {
        api->outputRequestStart(DeviceId(_playDeviceId).c_str(), 16000, 1);
        api->outputAddCallback(this, OnSpkFillBuf);
    }
    return 0;
}

int32_t AudioDeviceZez::StopPlayout()
{
    CriticalSectionScoped lock(_critSect);
    if (_playing) {
        if (const ZezAudioApi* api = GetZezAudioApi()) {
            api->outputRemoveCallback(this);
            api->outputRequestStop(DeviceId(_playDeviceId).c_str());
        }
    }
    _lastPlayTime = -1;
    _playing = false;
    _playIsInitialized = false;
    _playChannels = 0;
    _playCarry = 0;
    std::vector<uint8_t>().swap(_playScratch);
    return 0;
}

bool AudioDeviceZez::Playing() const { return _playing; }

int32_t AudioDeviceZez::StartRecording()
{
    CriticalSectionScoped lock(_critSect);
    if (_recording)
        return 0;
    _lastRecTime = 0;
    _recRate = 0;
    _recChannels = 0;
    _recording = true;
    if (const ZezAudioApi* api = GetZezAudioApi()) {
        api->inputRequestStart(DeviceId(_recDeviceId).c_str(), 16000, 1, _builtInAEC ? 1 : 0, _AGC ? 1 : 0);
        api->inputAddCallback(this, OnMicReceive);
    }
    return 0;
}

int32_t AudioDeviceZez::StopRecording()
{
    CriticalSectionScoped lock(_critSect);
    if (_recording) {
        if (const ZezAudioApi* api = GetZezAudioApi()) {
            api->inputRemoveCallback(this);
            api->inputRequestStop(DeviceId(_recDeviceId).c_str());
        }
        _recording = false;
    }
    _recRate = 0;
    _recChannels = 0;
    _recCarry = 0;
    _lastRecTime = -1;
    _recIsInitialized = false;
    {
        CriticalSectionScoped mix(_mixLock);
        for (auto& entry : _resamplers)
            entry.second->Release();
        _resamplers.clear();
        _mainInputId.clear();
        _mainInputHasMicLevel = false;
        _mainInputRate = 0;
    }
    std::vector<uint8_t>().swap(_recScratch);
    return 0;
}

bool AudioDeviceZez::Recording() const { return _recording; }

int32_t AudioDeviceZez::SetAGC(bool enable)
{
    _AGC = enable;
    return 0;
}

bool AudioDeviceZez::AGC() const { return true; }

int32_t AudioDeviceZez::SpeakerIsAvailable(bool& available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceZez::InitSpeaker()
{
    CriticalSectionScoped lock(_critSect);
    _speakerIsInitialized = true;
    return 0;
}

bool AudioDeviceZez::SpeakerIsInitialized() const { return _speakerIsInitialized; }

int32_t AudioDeviceZez::MicrophoneIsAvailable(bool& available)
{
    CriticalSectionScoped lock(_critSect);
    available = true;
    return 0;
}

int32_t AudioDeviceZez::InitMicrophone()
{
    CriticalSectionScoped lock(_critSect);
    _microphoneIsInitialized = true;
    return 0;
}

bool AudioDeviceZez::MicrophoneIsInitialized() const { return _microphoneIsInitialized; }

int32_t AudioDeviceZez::SpeakerMute(bool& enabled) const
{
    const int64_t last = _lastPlayTime.load();
    if (last < 0)
        return -1;
    enabled = NowMs() - last > 1000;
    return 0;
}

int32_t AudioDeviceZez::MicrophoneMute(bool& enabled) const
{
    const int64_t last = _lastRecTime.load();
    if (last < 0)
        return -1;
    enabled = NowMs() - last > 1000;
    return 0;
}

int32_t AudioDeviceZez::SetStereoPlayout(bool enable) { return enable ? -1 : 0; }

int32_t AudioDeviceZez::StereoPlayout(bool& enabled) const
{
    enabled = false;
    return 0;
}

int32_t AudioDeviceZez::SetStereoRecording(bool enable)
{
    CriticalSectionScoped lock(_critSect);
    return enable ? -1 : 0;
}

int32_t AudioDeviceZez::StereoRecording(bool& enabled) const
{
    enabled = false;
    return 0;
}

int32_t AudioDeviceZez::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const
{
    type = AudioDeviceModule::kAdaptiveBufferSize;
    sizeMS = 0;
    return 0;
}

int32_t AudioDeviceZez::PlayoutDelay(uint16_t& delayMS) const
{
    CriticalSectionScoped lock(_critSect);
    delayMS = 0;
    return 0;
}

int32_t AudioDeviceZez::RecordingDelay(uint16_t& delayMS) const
{
    CriticalSectionScoped lock(_critSect);
    delayMS = 0;
    return 0;
}

int32_t AudioDeviceZez::CPULoad(uint16_t& load) const
{
    load = 0;
    return 0;
}

int32_t AudioDeviceZez::EnableBuiltInAEC(bool enable)
{
    _builtInAEC = enable;
    return 0;
}

bool AudioDeviceZez::BuiltInAECIsEnabled() const { return _builtInAEC; }

size_t AudioDeviceZez::secondaryInputCount() const
{
    CriticalSectionScoped mix(_mixLock);
    return _resamplers.size();
}

// ---- data paths ----

void AudioDeviceZez::OnMicReceive(void* pUser, const char* pcId, int iRate, int iChannels,
                                  unsigned char* pcSamples, int iLen, int* piLevel, int iPlayDelay,
                                  int iRecDelay, int iClockDrift)
{
    static_cast<AudioDeviceZez*>(pUser)->RecordProcess(pcId, iRate, iChannels, pcSamples, iLen, piLevel,
                                                       iPlayDelay, iRecDelay, iClockDrift);
}

int AudioDeviceZez::OnSpkFillBuf(void* pUser, const char* pcId, int iRate, int iChannels, unsigned char* pcBuf,
                                 int iLen)
{
    return static_cast<AudioDeviceZez*>(pUser)->PlayoutProcess(pcId, iRate, iChannels, pcBuf, iLen);
}

bool AudioDeviceZez::AcceptId(const char* id, const char* deviceId, bool useDefault) const
{
    if (useDefault)
        return id[0] != ' ';
    std::lock_guard<std::mutex> l(_idLock);
    return std::strcmp(id, deviceId) == 0;
}

std::string AudioDeviceZez::DeviceId(const char* field) const
{
    std::lock_guard<std::mutex> l(_idLock);
    return field;
}

namespace {
// Bytes of one 10 ms block, or 0 for a format the buffer cannot carry.
int FrameBytes(int rate, int channels)
{
    if (rate < 100 || channels < 1 || channels > 2)
        return 0;
    const int bytes = 2 * channels * (rate / 100);
    return bytes > static_cast<int>(kMaxBufferSizeBytes) ? 0 : bytes;
}
} // namespace

int AudioDeviceZez::PlayoutProcess(const char* id, int rate, int channels, unsigned char* buffer, int length)
{
    if (!id || !*id || !_playing || !buffer || length <= 0)
        return 0;
    if (!AcceptId(id, _playDeviceId, _usePlayDefault))
        return 0;
    _lastPlayTime = NowMs();
    const int F = FrameBytes(rate, channels);
    if (F == 0 || !_ptrAudioBuffer) {
        // A format no 10 ms block can carry: silence rather than a guess.
        std::memset(buffer, 0, length);
        return 0;
    }
    const uint32_t samples = static_cast<uint32_t>(rate / 100);
    int written = 0;
    if (rate == _playRate && channels == _playChannels) {
        if (_playCarry > 0) {
            const int r = F - _playCarry;
            if (r > length) {
                std::memcpy(buffer, _playScratch.data() + _playCarry, length);
                _playCarry += length;
                return length;
            }
            std::memcpy(buffer, _playScratch.data() + _playCarry, r);
            _playCarry = 0;
            written = r;
        }
    } else {
        {
            std::lock_guard<std::mutex> l(_idLock);
            CopyId(_playDeviceId, id);
        }
        _ptrAudioBuffer->SetPlayoutSampleRate(static_cast<uint32_t>(rate));
        _ptrAudioBuffer->SetPlayoutChannels(static_cast<uint8_t>(channels));
        _playRate = rate;
        _playChannels = channels;
        _playCarry = 0;
        _playScratch.resize(F);
    }
    while (written + F <= length) {
        _ptrAudioBuffer->RequestPlayoutData(samples);
        _ptrAudioBuffer->GetPlayoutData(buffer + written);
        written += F;
    }
    if (written < length) {
        _ptrAudioBuffer->RequestPlayoutData(samples);
        _ptrAudioBuffer->GetPlayoutData(_playScratch.data());
        _playCarry = length - written;
        std::memcpy(buffer + written, _playScratch.data(), _playCarry);
    }
    return length;
}

void AudioDeviceZez::RemoveResamplerLocked(const std::string& id)
{
    auto it = _resamplers.find(id);
    if (it == _resamplers.end())
        return;
    it->second->Release();
    _resamplers.erase(it);
}

void AudioDeviceZez::RecordProcess(const char* id, int rate, int channels, unsigned char* samples, int length,
                                   int* micLevel, int playDelay, int recDelay, int clockDrift)
{
    if (!id || !*id || !_recording)
        return;
    if (!samples || length <= 0) {
        CriticalSectionScoped mix(_mixLock);
        if (_mainInputId == id)
            _mainInputId.clear();
        RemoveResamplerLocked(id);
        return;
    }
    if (!AcceptId(id, _recDeviceId, _useRecDefault))
        return;

    bool isMain = false;
    int mainRate = 0;
    {
        CriticalSectionScoped mix(_mixLock);
        const bool becomeMain = _mainInputId.empty() || (micLevel && !_mainInputHasMicLevel) ||
                                (_mainInputId == id && rate != _mainInputRate);
        if (becomeMain) {
            _mainInputRate = rate;
            _mainInputHasMicLevel = micLevel != nullptr;
            RemoveResamplerLocked(id);
            _mainInputId = id;
            isMain = true;
        } else {
            isMain = _mainInputId == id;
        }
        mainRate = _mainInputRate;
    }

    if (!isMain && _useRecDefault) {
        // A secondary input: converted to the main rate and mixed in later.
        if (FrameBytes(rate, channels) == 0)
            return;  // no 10 ms block of this format can be converted
        InputResampler* entry;
        {
            CriticalSectionScoped mix(_mixLock);
            auto it = _resamplers.find(id);
            if (it == _resamplers.end()) {
                entry = new InputResampler();
                entry->AddRef();
                it = _resamplers.emplace(id, entry).first;
            }
            entry = it->second;
            entry->AddRef();
        }
        const ResamplerType type = channels < 2 ? kResamplerAsynchronous : kResamplerAsynchronousStereo;
        if (entry->ResetIfNeeded(rate, mainRate, type) == 0)
            entry->Insert(reinterpret_cast<const int16_t*>(samples), length / 2);
        entry->Release();
        return;
    }

    // The main input.
    _lastRecTime = NowMs();
    if (micLevel && _ptrAudioBuffer)
        _ptrAudioBuffer->SetCurrentMicLevel(static_cast<uint32_t>(*micLevel));
    const int F = FrameBytes(rate, channels);
    if (F == 0 || !_ptrAudioBuffer)
        return;
    const int S = rate / 100;
    int offset = 0;
    if (rate == _recRate && channels == _recChannels) {
        const int c = _recCarry;
        if (c >= 1 && c + length < F) {
            std::memcpy(_recScratch.data() + c, samples, length);
            _recCarry = c + length;
            return;
        }
        if (c >= 1) {
            std::memcpy(_recScratch.data() + c, samples, F - c);
            _recCarry = 0;
            HandOver(reinterpret_cast<int16_t*>(_recScratch.data()), length - (F - c) - F, F, S, channels,
                     playDelay, recDelay, clockDrift);
            offset = F - c;
        }
    } else {
        {
            std::lock_guard<std::mutex> l(_idLock);
            CopyId(_recDeviceId, id);
        }
        _ptrAudioBuffer->SetRecordingSampleRate(static_cast<uint32_t>(rate));
        _ptrAudioBuffer->SetRecordingChannels(static_cast<uint8_t>(channels));
        _recRate = rate;
        _recChannels = channels;
        _recCarry = 0;
        _recScratch.resize(F);
    }
    while (offset + F <= length) {
        HandOver(reinterpret_cast<int16_t*>(samples + offset), length - offset - F, F, S, channels, playDelay,
                 recDelay, clockDrift);
        offset += F;
    }
    if (offset < length) {
        _recCarry = length - offset;
        std::memcpy(_recScratch.data(), samples + offset, _recCarry);
    }
    if (micLevel)
        *micLevel = static_cast<int>(_ptrAudioBuffer->NewMicLevel());
}

void AudioDeviceZez::HandOver(int16_t* block, int r, int frameBytes, int samplesPerChannel, int channels,
                              int playDelay, int recDelay, int clockDrift)
{
    const int16_t* data = block;
    if (_useRecDefault) {
        bool any;
        {
            CriticalSectionScoped mix(_mixLock);
            any = !_resamplers.empty();
        }
        if (any) {
            // Mixed in a copy: the platform's buffer may go to other consumers.
            std::memcpy(_mixBlock, block, frameBytes);
            MixAudio(_mixBlock, samplesPerChannel, channels);
            data = _mixBlock;
        }
    }
    _ptrAudioBuffer->SetRecordedBuffer(data, static_cast<uint32_t>(samplesPerChannel));
    const int extra = r > frameBytes ? 10 * (r / frameBytes) : 0;
    _ptrAudioBuffer->SetVQEData(static_cast<uint32_t>(playDelay), static_cast<uint32_t>(recDelay + extra),
                                clockDrift);
    _ptrAudioBuffer->DeliverRecordedData();
}

void AudioDeviceZez::MixAudio(int16_t* block, int samplesPerChannel, int channels)
{
    _mixRefs.clear();
    {
        CriticalSectionScoped mix(_mixLock);
        if (_resamplers.empty())
            return;
        for (auto& entry : _resamplers) {
            entry.second->AddRef();
            _mixRefs.push_back(entry.second);
        }
    }
    const int S = samplesPerChannel;
    for (InputResampler* r : _mixRefs) {
        bool stereo = false;
        if (!r->Pull(_pulled, S, stereo))
            continue;
        if (stereo == (channels > 1)) {
            const int n = S * (channels > 1 ? 2 : 1);
            for (int i = 0; i < n; ++i)
                block[i] = Saturate(static_cast<int32_t>(block[i]) + _pulled[i]);
        } else if (stereo) {
            for (int i = 0; i < S; ++i)
                block[i] = Saturate(static_cast<int32_t>(block[i]) + (_pulled[2 * i] >> 1) +
                                    (_pulled[2 * i + 1] >> 1));
        } else {
            for (int i = 0; i < S; ++i) {
                block[2 * i] = Saturate(static_cast<int32_t>(block[2 * i]) + _pulled[i]);
                block[2 * i + 1] = Saturate(static_cast<int32_t>(block[2 * i + 1]) + _pulled[i]);
            }
        }
    }
    for (InputResampler* r : _mixRefs)
        r->Release();
    _mixRefs.clear();
}

} // namespace ruvedor
