#include "modules/audio_device/main/source/audio_device_buffer.h"

#include <cstring>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {


AudioDeviceBuffer::AudioDeviceBuffer()
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, __LINE__)),
      _critSectCb(*CriticalSectionWrapper::CreateCriticalSection(kAudioDevicePath, __FILE__, __LINE__)),
      _recFile(*FileWrapper::Create(kAudioDevicePath, __FILE__, __LINE__)),
      _playFile(*FileWrapper::Create(kAudioDevicePath, __FILE__, __LINE__))
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s created", "AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed", "~AudioDeviceBuffer");
    {
        CriticalSectionScoped lock(_critSect);
        _recFile.Flush();
        _recFile.CloseFile();
        delete &_recFile;
        _playFile.Flush();
        _playFile.CloseFile();
        delete &_playFile;
    }
    delete &_critSect;
    delete &_critSectCb;
}

int32_t AudioDeviceBuffer::SetId(uint32_t id)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, static_cast<int32_t>(id), "AudioDeviceBuffer::SetId(id=%d)",
               static_cast<int>(id));
    _id = static_cast<int32_t>(id);
    return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback)
{
    CriticalSectionScoped lock(_critSectCb);
    _ptrCbAudioTransport = audioCallback;
    return 0;
}

int32_t AudioDeviceBuffer::InitPlayout()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "InitPlayout");
    return 0;
}

int32_t AudioDeviceBuffer::InitRecording()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "InitRecording");
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
    CriticalSectionScoped lock(_critSect);
    _recSampleRate = fsHz;
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
    CriticalSectionScoped lock(_critSect);
    _playSampleRate = fsHz;
    return 0;
}

uint32_t AudioDeviceBuffer::RecordingSampleRate() const { return _recSampleRate; }
uint32_t AudioDeviceBuffer::PlayoutSampleRate() const { return _playSampleRate; }
uint8_t AudioDeviceBuffer::RecordingChannels() const { return _recChannels; }
uint8_t AudioDeviceBuffer::PlayoutChannels() const { return _playChannels; }

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetRecordingChannels(channels=%u)",
               channels);
    CriticalSectionScoped lock(_critSect);
    _recChannels = channels;
    _recBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels)
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)",
               channels);
    CriticalSectionScoped lock(_critSect);
    _playChannels = channels;
    _playBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(const AudioDeviceModule::ChannelType channel)
{
    CriticalSectionScoped lock(_critSect);
    if (_recChannels == 1)
        return -1;
    _recBytesPerSample = channel == AudioDeviceModule::kChannelBoth ? 4 : 2;
    _recChannel = channel;
    return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(AudioDeviceModule::ChannelType& channel) const
{
    channel = _recChannel;
    return 0;
}

int32_t AudioDeviceBuffer::SetCurrentMicLevel(uint32_t level)
{
    _currentMicLevel = level;
    return 0;
}

uint32_t AudioDeviceBuffer::NewMicLevel() const { return _newMicLevel; }

int32_t AudioDeviceBuffer::SetVQEData(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift)
{
    if (playDelayMS + recDelayMS > 300)
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "too long delay (play:%i rec:%i)",
                   static_cast<int>(playDelayMS), static_cast<int>(recDelayMS));
    _playDelayMS = playDelayMS;
    _recDelayMS = recDelayMS;
    _clockDrift = clockDrift;
    return 0;
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char fileName[kAdmMaxFileNameSize])
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "StartInputFileRecording");
    CriticalSectionScoped lock(_critSect);
    _recFile.Flush();
    _recFile.CloseFile();
    return _recFile.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "StopInputFileRecording");
    CriticalSectionScoped lock(_critSect);
    _recFile.Flush();
    _recFile.CloseFile();
    return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize])
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "StartOutputFileRecording");
    CriticalSectionScoped lock(_critSect);
    _playFile.Flush();
    _playFile.CloseFile();
    return _playFile.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording()
{
    Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "StopOutputFileRecording");
    CriticalSectionScoped lock(_critSect);
    _playFile.Flush();
    _playFile.CloseFile();
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples)
{
    CriticalSectionScoped lock(_critSect);
    if (_recBytesPerSample == 0 || !audioBuffer)
        return -1;
    const uint64_t size = static_cast<uint64_t>(_recBytesPerSample) * nSamples;
    if (size > kMaxBufferSizeBytes)
        return -1;  // the previous block and its counters stay
    _recSamples = nSamples;
    _recSize = static_cast<uint32_t>(size);

    if (_recChannel == AudioDeviceModule::kChannelBoth) {
        std::memcpy(_recBuffer, audioBuffer, _recSize);
    } else {
        const int16_t* in = static_cast<const int16_t*>(audioBuffer);
        int16_t* out = reinterpret_cast<int16_t*>(_recBuffer);
        const int offset = _recChannel == AudioDeviceModule::kChannelRight ? 1 : 0;
        for (uint32_t i = 0; i < nSamples; ++i)
            out[i] = in[2 * i + offset];
    }
    if (_recFile.Open())
        _recFile.Write(_recBuffer, static_cast<int>(_recSize));
    return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedData()
{
    CriticalSectionScoped lock(_critSectCb);
    if (_recSampleRate == 0 || _recSamples == 0 || _recBytesPerSample == 0 || _recChannels == 0)
        return -1;
    if (!_ptrCbAudioTransport) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                   "failed to deliver recorded data (AudioTransport does not exist)");
        return 0;
    }
    uint32_t newMicLevel = 0;
    const int32_t res = _ptrCbAudioTransport->RecordedDataIsAvailable(
        _recBuffer, _recSamples, _recBytesPerSample, _recChannels, _recSampleRate, _playDelayMS + _recDelayMS,
        _clockDrift, _currentMicLevel, newMicLevel);
    if (res != -1)
        _newMicLevel = newMicLevel;
    return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples)
{
    {
        CriticalSectionScoped lock(_critSect);
        if (_playBytesPerSample == 0 || _playChannels == 0 || _playSampleRate == 0)
            return -1;
        const uint64_t size = static_cast<uint64_t>(_playBytesPerSample) * nSamples;
        if (size > kMaxBufferSizeBytes) {
            Trace::Add(kTraceError, kTraceAudioDevice, _id, "invalid number of playSize to be played out (%d)",
                       static_cast<int>(size));
            return -1;
        }
        _playSamples = nSamples;
        _playSize = static_cast<uint32_t>(size);
    }

    CriticalSectionScoped lock(_critSectCb);
    if (!_ptrCbAudioTransport) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                   "failed to feed data to playout (AudioTransport does not exist)");
        CriticalSectionScoped bufferLock(_critSect);
        std::memset(_playBuffer, 0, _playSize);
        return 0;
    }
    uint32_t nSamplesOut = 0;
    if (_ptrCbAudioTransport->NeedMorePlayData(_playSamples, _playBytesPerSample, _playChannels, _playSampleRate,
                                               _playBuffer, nSamplesOut) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "NeedMorePlayData() failed");
        // Silence rather than whatever the block held before.
        CriticalSectionScoped bufferLock(_critSect);
        std::memset(_playBuffer, 0, _playSize);
    }
    return static_cast<int32_t>(nSamplesOut);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer)
{
    CriticalSectionScoped lock(_critSect);
    if (_playSize > kMaxBufferSizeBytes) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id,
                   "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
                   static_cast<int>(_playSize));
        return -1;
    }
    std::memcpy(audioBuffer, _playBuffer, _playSize);
    if (_playFile.Open())
        _playFile.Write(_playBuffer, static_cast<int>(_playSize));
    return static_cast<int32_t>(_playSamples);
}

} // namespace ruvedor
