// The voice-processing I/O unit: element 0 is the speaker, element 1 the
// microphone. While it runs, a back end calls the input callback when
// microphone frames are ready (the owner then fetches them with render())
// and the render callback to fill the speaker, on one real-time thread.
//
// Back ends: the virtual one (the default) paces cycles in real time or by
// step(), with a configurable, possibly odd, frame count per cycle, a
// microphone source function and a speaker sink function, optionally an
// echo path (the speaker, convolved with a room response and delayed, added
// to the microphone) and a record of both device-side streams; the ALSA one plays
// and records a configured PCM, optionally copying the speaker to a sink. Every operation can be made to fail
// through faults() (names as the functions below).
//
// Threads: control calls from any thread (one at a time); callbacks on the
// back end's thread; stop() returns after the last callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_faults.h"

namespace wexo::platform {

struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

// Fills `bytes` bytes of speaker samples for `frames` frames; 0 on success.
using AudioRenderFn = int (*)(void* context, void* data, uint32_t frames, uint32_t bytes);
// Tells that `frames` microphone frames are ready; 0 on success.
using AudioInputFn = int (*)(void* context, uint32_t frames);

// Receives n mono speaker samples; samples are 32-bit floats when isFloat.
using SpeakerSink = std::function<void(const void* samples, size_t n, int rate, bool isFloat)>;

// The virtual device's own record of what it delivered as microphone (echo
// included) and what it played, mono 16-bit at the unit's rate, each with
// the monotonic time (steady clock, ns) of its first sample; -1 before any.
// Real-time cycles keep their schedule (a late cycle is followed at once by
// the next one due): a stream's first sample is at its cycle's instant on
// that schedule, however late the unit's thread took that cycle.
struct DeviceStreams {
    std::mutex mu;
    int rate = 0;
    std::vector<int16_t> mic;
    std::vector<int16_t> speaker;
    int64_t micStartNs = -1;
    int64_t speakerStartNs = -1;
};

// Where the virtual back end reads the microphone and writes the speaker.
struct VirtualAudioConfig {
    std::vector<int> framesPerCycle = {1024};  // cycled
    bool realTime = true;                      // false: cycles only by step()
    // Fills n mono samples; unset gives silence.
    std::function<void(int16_t* samples, size_t n, int rate)> microphone;
    SpeakerSink speaker;
    bool callbacksStall = false;  // a unit that starts but never calls back
    // Echo path: the speaker's samples, convolved with this response (unit
    // gain is 1.0) and delayed by echoDelayMs, are added to the microphone.
    // Empty: no echo.
    std::vector<float> echoResponse;
    int echoDelayMs = 0;
    // When set, the device-side streams are appended here.
    std::shared_ptr<DeviceStreams> record;
    // Real-time cycles on a real-time thread (SCHED_FIFO), as a sound
    // card's I/O thread runs, so a loaded machine delays them less; where
    // the process may not, the thread keeps its class and realTimeDenied
    // says so.
    bool realTimePriority = false;
    std::shared_ptr<std::atomic<bool>> realTimeDenied;
    // Real-time cycles: when 0 or more, the first cycle waits for the next
    // instant of the monotonic clock this many frames past a whole number of
    // first cycles since the clock's zero, so that two units on one machine
    // run a chosen phase apart (two parties of a call whose cycles start
    // together hand a packet over at the instant the listener takes its
    // cycle, and a fraction of a millisecond then decides which cycle plays
    // it). -1: the first cycle at once.
    int cyclePhaseFrames = -1;
};

// The first instant at or after nowNs that lies phaseNs past a whole
// number of periods of periodNs from the clock's zero (periodNs > 0,
// 0 <= phaseNs < periodNs).
int64_t alignedCycleStartNs(int64_t nowNs, int64_t periodNs, int64_t phaseNs);

class VoiceProcessingUnit;

class AudioBackEnd {
public:
    virtual ~AudioBackEnd() = default;
    virtual int start(VoiceProcessingUnit& unit, double rate) = 0;
    virtual void stop() = 0;
    // Microphone frames of the current cycle into `out` (mono 16-bit).
    virtual int fetch(int16_t* out, uint32_t frames) = 0;
    // Steps one cycle (virtual back end in step mode); false when not running.
    virtual bool step() { return false; }
};

class VoiceProcessingUnit {
public:
    enum Scope { kOutput = 0, kInput = 1 };

    // "AudioComponentInstanceNew": null with the code in `status` on failure.
    static std::unique_ptr<VoiceProcessingUnit> create(int& status);
    ~VoiceProcessingUnit();

    int enableIO(Scope scope, bool on);                                  // "EnableIO"
    int setRenderCallback(AudioRenderFn fn, void* context);               // "SetRenderCallback"
    int setShouldAllocateBuffer(bool on);                                 // "ShouldAllocateBuffer"
    int setInputCallback(AudioInputFn fn, void* context);                 // "SetInputCallback"
    int setStreamFormat(Scope scope, const AudioStreamFormat& format);    // "StreamFormat"
    int setBypassVoiceProcessing(bool bypass);                            // "BypassVoiceProcessing"
    int setVoiceProcessingAGC(bool on);                                   // "VoiceProcessingEnableAGC"
    int initialize();                                                     // "AudioUnitInitialize"
    int uninitialize();                                                   // "AudioUnitUninitialize"
    int start();                                                          // "AudioOutputUnitStart"
    int stop();                                                           // "AudioOutputUnitStop"
    // Microphone samples of the current cycle ("AudioUnitRender"); `bytes`
    // gets the size rendered.
    int render(int16_t* data, uint32_t frames, uint32_t& bytes);

    bool inputEnabled() const { return inputEnabled_; }
    bool outputEnabled() const { return outputEnabled_; }
    bool bypass() const { return bypass_; }
    bool agc() const { return agc_; }
    bool initialized() const { return initialized_; }
    bool running() const { return running_; }
    const AudioStreamFormat& format(Scope scope) const { return formats_[scope]; }

    // Called by back ends on their thread.
    int runInput(uint32_t frames);
    int runRender(void* data, uint32_t frames, uint32_t bytes);

    // Process-wide: faults, the back end used by units started from now on,
    // and a step of the virtual back end in step mode.
    static AudioFaults& faults();
    static void useVirtualBackEnd(const VirtualAudioConfig& config);
    // `speaker`, when set, also gets what is played (16-bit samples).
    static void useAlsaBackEnd(const std::string& device, SpeakerSink speaker = {});
    static bool stepVirtual();
    static int unitsAlive();

private:
    VoiceProcessingUnit() = default;

    bool inputEnabled_ = false;
    bool outputEnabled_ = false;
    bool shouldAllocate_ = true;
    bool bypass_ = false;
    bool agc_ = false;
    bool initialized_ = false;
    std::atomic<bool> running_{false};
    AudioRenderFn render_ = nullptr;
    void* renderContext_ = nullptr;
    AudioInputFn input_ = nullptr;
    void* inputContext_ = nullptr;
    AudioStreamFormat formats_[2];
    std::unique_ptr<AudioBackEnd> backEnd_;
};

} // namespace wexo::platform
