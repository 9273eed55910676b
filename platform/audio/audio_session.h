// The shared audio session of the process: category, mode and options, the
// preferred and the hardware sample rate, activation, and the four
// notifications the platform sends (interruption, route change, media
// services reset; the application's did-become-active comes with them).
//
// Notifications go through the default NotificationCenter on the thread that
// causes them, with a JSON user information text: interruption
// {"type":1} (began) or {"type":0,"option":0|1} (ended, 1 = should resume),
// route change {"reason":N}. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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
    kAudioSessionAllowAirPlay = 0x40,
    kAudioSessionAllowBluetoothA2DP = 0x20,
};

extern const char* const kAudioSessionCategoryPlayback;
extern const char* const kAudioSessionCategoryPlayAndRecord;
extern const char* const kAudioSessionModeDefault;
extern const char* const kAudioSessionModeVoiceChat;
extern const char* const kAudioSessionModeVideoChat;

class AudioSession {
public:
    static AudioSession& shared();

    // 0, or an error code (operations "setCategory", "setPreferredSampleRate",
    // "setActive" can be made to fail through faults()).
    int setCategory(const std::string& category, const std::string& mode, uint32_t options);
    int setPreferredSampleRate(double rate);
    int setActive(bool active, bool notifyOthers);

    std::string category() const;
    std::string mode() const;
    uint32_t options() const;
    double preferredSampleRate() const;
    double sampleRate() const;  // the hardware rate
    bool isActive() const;
    // Times the session was deactivated with the notify-others option.
    int notifiedDeactivations() const;

    // What the platform does to the session (tests, tools, back ends).
    void changeRoute(double newHardwareRate, int reason);
    void beginInterruption();
    void endInterruption(bool shouldResume);
    void resetMediaServices();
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
    AudioFaults faults_;
};

} // namespace wexo::platform
