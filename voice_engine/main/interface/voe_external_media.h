// VoEExternalMedia: External media processing hooks and external devices.
// Obtained from an engine and given back with Release; its further
// operations arrive with the parts of the engine that serve them.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

// Where a media hook sees the audio.
enum ProcessingTypes {
    kPlaybackPerChannel = 0,
    kPlaybackAllChannelsMixed = 1,
    kRecordingPerChannel = 2,
    kRecordingAllChannelsMixed = 3
};

// Application hook over 10 ms of 16-bit interleaved audio, which it may
// change in place. Called on the audio thread of the hook point.
class VoEMediaProcess {
public:
    virtual void Process(int channel, ProcessingTypes type, int16_t audio10ms[], int length,
                         int samplingFreq, int channels) = 0;

protected:
    virtual ~VoEMediaProcess() {}
};

// Receives the processed microphone audio: rate, channels, the interleaved
// samples and their length in bytes. Called on the capture thread.
typedef void (*APMDataOutputCallback)(void* cookie, int samplingFreq, int channels, const int16_t* samples,
                                      int lengthBytes);

class VoEExternalMedia {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEExternalMedia* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

protected:
    VoEExternalMedia() {}
    virtual ~VoEExternalMedia() {}
};

} // namespace ruvedor
