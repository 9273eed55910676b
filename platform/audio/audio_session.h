// The shared audio session of the process: category, mode and options, the
// preferred and the hardware sample rate, activation, and the four
// notifications the platform sends (interruption, route change, media
// services reset; the application's did-become-active comes with them).
//
// Notifications go through the default NotificationCenter on the thread that
// causes them, with a JSON user information text: interruption
// {"type":1} (began) or {"type":0,"option":0|1} (ended, 1 = should resume),
// route change {"reason":N}. Thread-safe.
//
// The route: the output ports the platform offers (by default the built-in
// receiver), which the category's default-to-speaker option and the speaker
// override turn to the built-in speaker; the first output is the one playing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_faults.h"

namespace wexo::platform {

extern const char* const kAudioSessionInterruptionNotification;
extern const char* const kAudioSessionRouteChangeNotification;
extern const char* const kAudioSessionMediaServicesResetNotification;

// Category options.
enum : uint32_t {
    kAudioSessionMixWithOthers = 0x1,
    kAudioSessionDuckOthers = 0x2,
    kAudioSessionAllowBluetooth = 0x4,
    kAudioSessionDefaultToSpeaker = 0x8,
    kAudioSessionAllowAirPlay = 0x40,
    kAudioSessionAllowBluetoothA2DP = 0x20,
};

extern const char* const kAudioSessionCategoryPlayback;
extern const char* const kAudioSessionCategoryPlayAndRecord;
extern const char* const kAudioSessionModeDefault;
extern const char* const kAudioSessionModeVoiceChat;
extern const char* const kAudioSessionModeVideoChat;

// Port types of a route.
extern const char* const kAudioSessionPortBuiltInReceiver;
extern const char* const kAudioSessionPortBuiltInSpeaker;
extern const char* const kAudioSessionPortHeadphones;
extern const char* const kAudioSessionPortBluetoothA2DP;
extern const char* const kAudioSessionPortBluetoothLE;
extern const char* const kAudioSessionPortBluetoothHFP;
extern const char* const kAudioSessionPortBuiltInMic;

class AudioSession {
public:
    static AudioSession& shared();

    // 0, or an error code (operations "setCategory", "setPreferredSampleRate",
    // "setActive" can be made to fail through faults()).
    int setCategory(const std::string& category, const std::string& mode, uint32_t options);
    int setPreferredSampleRate(double rate);
    int setActive(bool active, bool notifyOthers);
    // Plays through the built-in speaker whatever the route offers (true), or
    // returns to the route's own output (false). 0, or the code of the fault
    // "overrideOutputAudioPort".
    int overrideOutputAudioPort(bool speaker);

    std::string category() const;
    std::string mode() const;
    uint32_t options() const;
    double preferredSampleRate() const;
    double sampleRate() const;  // the hardware rate
    bool isActive() const;
    // Times the session was deactivated with the notify-others option.
    int notifiedDeactivations() const;
    // Port types of the current route's outputs, the playing one first (empty
    // when the route has no output).
    std::vector<std::string> currentOutputs() const;
    bool speakerOverride() const;

    // What the platform does to the session (tests, tools, back ends).
    void changeRoute(double newHardwareRate, int reason);
    void beginInterruption();
    void endInterruption(bool shouldResume);
    void resetMediaServices();
    // The output ports the platform offers from now on (a headset plugged in,
    // Bluetooth connected; {} for none), with a route change of `reason`.
    void setRouteOutputs(const std::vector<std::string>& outputs, int reason);
    void applicationDidBecomeActive();

    AudioFaults& faults() { return faults_; }
    // Back to a fresh session at `hardwareRate` Hz.
    void reset(double hardwareRate = 48000);

private:
    mutable std::mutex mu_;
    std::string category_;
    std::string mode_;
    uint32_t options_ = 0;
    double preferred_ = 0;
    double hardwareRate_ = 48000;
    bool active_ = false;
    int notified_ = 0;
    std::vector<std::string> outputs_{kAudioSessionPortBuiltInReceiver};
    bool speakerOverride_ = false;
    AudioFaults faults_;
};

} // namespace wexo::platform
