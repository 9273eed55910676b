// VoEExternalMedia: the application's own processing of the engine's audio.
// A VoEMediaProcess hook sees, and may change in place, every 10 ms frame at
// one of four points; a plain callback receives the microphone audio after
// the engine's audio processing. External recording and playout devices are
// not available: their four operations fail with 23003.
//
// Hooks run on the audio device's threads: capture (kRecordingPerChannel,
// kRecordingAllChannelsMixed, the APM data output) and playout
// (kPlaybackPerChannel, kPlaybackAllChannelsMixed). A hook must not register
// or deregister hooks of its own channel from inside Process.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

// Where a media hook sees the audio. A fixed underlying type: a value from
// a caller outside the range stays defined (and is refused).
enum ProcessingTypes : int {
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

    // Types 0 and 2 on a channel, 1 and 3 engine-wide (channel ignored);
    // another type: -1 without a last error.
    virtual int RegisterExternalMediaProcessing(int channel, ProcessingTypes type,
                                                VoEMediaProcess& processObject) = 0;
    virtual int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) = 0;

    // Works before Init as well.
    virtual int RegisterAPMDataOutput(void* cookie, APMDataOutputCallback callback) = 0;
    virtual int DeRegisterAPMDataOutput() = 0;

    // Not available: 23003 and -1.
    virtual int SetExternalRecordingStatus(bool enable) = 0;
    virtual int SetExternalPlayoutStatus(bool enable) = 0;
    virtual int ExternalRecordingInsertData(const int16_t speechData10ms[], int lengthSamples, int samplingFreqHz,
                                            int currentDelayMs) = 0;
    virtual int ExternalPlayoutGetData(int16_t speechData10ms[], int samplingFreqHz, int& currentDelayMs) = 0;

protected:
    VoEExternalMedia() {}
    virtual ~VoEExternalMedia() {}
};

} // namespace ruvedor
