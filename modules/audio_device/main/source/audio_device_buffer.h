// The hand-over point between the platform audio device and the engine's
// AudioTransport: one block of interleaved 16-bit PCM in each direction, the
// current formats, the delays of the last recorded block and two optional
// raw files (every recorded and every played block, headerless).
//
// Threads: recording calls on the device's input thread, playout calls on its
// output thread, control calls from engine threads. The buffer lock guards
// formats, blocks and files; the callback lock is held for every call into
// the transport. The two are never held together.
#pragma once

#include <cstdint>

#include "modules/audio_device/main/interface/audio_device.h"

namespace ruvedor {

// The trace path of the audio device's locks and files.
inline constexpr char kAudioDevicePath[] = "/ruvedor/audio/device";

class CriticalSectionWrapper;
class FileWrapper;

const uint32_t kMaxBufferSizeBytes = 3840;  // 10 ms at 96 kHz stereo

class AudioDeviceBuffer {
public:
    AudioDeviceBuffer();
    ~AudioDeviceBuffer();
    AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
    AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

    int32_t SetId(uint32_t id);
    int32_t RegisterAudioCallback(AudioTransport* audioCallback);

    int32_t InitPlayout();
    int32_t InitRecording();

    int32_t SetRecordingSampleRate(uint32_t fsHz);
    int32_t SetPlayoutSampleRate(uint32_t fsHz);
    uint32_t RecordingSampleRate() const;
    uint32_t PlayoutSampleRate() const;

    int32_t SetRecordingChannels(uint8_t channels);
    int32_t SetPlayoutChannels(uint8_t channels);
    uint8_t RecordingChannels() const;
    uint8_t PlayoutChannels() const;
    int32_t SetRecordingChannel(const AudioDeviceModule::ChannelType channel);
    int32_t RecordingChannel(AudioDeviceModule::ChannelType& channel) const;

    int32_t SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples);
    int32_t SetCurrentMicLevel(uint32_t level);
    int32_t SetVQEData(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift);
    int32_t DeliverRecordedData();
    uint32_t NewMicLevel() const;

    int32_t RequestPlayoutData(uint32_t nSamples);
    int32_t GetPlayoutData(void* audioBuffer);

    int32_t StartInputFileRecording(const char fileName[kAdmMaxFileNameSize]);
    int32_t StopInputFileRecording();
    int32_t StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize]);
    int32_t StopOutputFileRecording();

    // Tests: the delays handed on with the last block.
    uint32_t playDelayMs() const { return _playDelayMS; }
    uint32_t recDelayMs() const { return _recDelayMS; }

private:
    int32_t _id = -1;
    CriticalSectionWrapper& _critSect;
    CriticalSectionWrapper& _critSectCb;
    AudioTransport* _ptrCbAudioTransport = nullptr;

    uint32_t _recSampleRate = 0;
    uint32_t _playSampleRate = 0;
    uint8_t _recChannels = 0;
    uint8_t _playChannels = 0;
    AudioDeviceModule::ChannelType _recChannel = AudioDeviceModule::kChannelBoth;
    uint8_t _recBytesPerSample = 0;
    uint8_t _playBytesPerSample = 0;

    alignas(8) int8_t _recBuffer[kMaxBufferSizeBytes] = {};
    uint32_t _recSamples = 0;
    uint32_t _recSize = 0;
    alignas(8) int8_t _playBuffer[kMaxBufferSizeBytes] = {};
    uint32_t _playSamples = 0;
    uint32_t _playSize = 0;

    FileWrapper& _recFile;
    FileWrapper& _playFile;

    uint32_t _currentMicLevel = 0;
    uint32_t _newMicLevel = 0;
    uint32_t _playDelayMS = 0;
    uint32_t _recDelayMS = 0;
    int32_t _clockDrift = 0;
};

} // namespace ruvedor
