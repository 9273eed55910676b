// The platform's one audio device: input and output "VoiceIO" on a single
// voice-processing I/O unit under the shared audio session. It configures
// the session for the requested use, builds and runs the unit, moves 16-bit
// mono samples between the unit's callbacks and the portable core, checks
// that the unit calls back and that the microphone is not silent, and
// survives interruptions, route changes, media-service resets and the app's
// return to the foreground.
//
// Threads: one recursive lock serialises the stream operations, the external
// control and the recovery handlers. The unit's callbacks take no lock. The
// start check and the notifications this device posts run on the main queue.
// Its timers (start check, record gap, retry pauses) use platform::monoNowMs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zez/ios/zez_facade.h"

namespace wexo::platform {
class VoiceProcessingUnit;
}

namespace zez::ios {

class ZezAudioStd : public ZezAudioDevice {
public:
    ZezAudioStd();
    ~ZezAudioStd() override;

    int AudioSessionSetMode(uint32_t mode) override;
    int AudioSetup() override;
    int AudioInit() override;
    int AudioUnitStart() override;
    int AudioUnitStop() override;
    int AudioDispose() override;
    int AudioOutputGetCount() override { return 1; }
    int AudioOutputGetName(int index, char *id, char *name) override;
    int AudioOutputStart(const char *id, int rate, int channels) override;
    int AudioOutputStop(const char *id) override;
    int AudioOutputStopAll() override { return AudioOutputStop("VoiceIO"); }
    int AudioInputGetCount() override { return 1; }
    int AudioInputGetName(int index, char *id, char *name) override;
    int AudioInputStart(const char *id, int rate, int channels, bool aec, bool agc) override;
    int AudioInputStop(const char *id) override;
    int AudioInputStopAll() override { return AudioInputStop("VoiceIO"); }
    void AudioDeviceTerminate() override;

    // Recovery handlers (the platform's notifications reach them).
    void audioInterruption(const std::string &userInfo);
    void mediaServicesWereReset();
    void routeChangeHandler(const std::string &userInfo);
    void didBecomeActive();
    int resume();

    // Runs the start check when it is due; the main queue's tick calls it.
    void pollTimers();

    // Tests: what the device holds, and a replacement for the 0.1 s pause.
    struct State {
        int usage, unitState, sampleRate, cfgSampleRate, mode, muteDetectCount;
        bool active, interrupted, aec, agc, playing, recording;
    };
    State state() const;
    static void setPauseHook(void (*pause)(int ms));
    // Allows the Mac path (float speaker format); off on this platform.
    void setAppOnMacForTest(bool on) { isAppOnMac_ = on; }

private:
    int configAudioSession();
    int activateAudioSession();
    int deactivateAudioSession(bool notify);
    int createAudioUnit();
    int initAudioUnit();
    int uninitAudioUnit();
    int disposeAudioUnit();
    int startAudioUnit();
    int stopAudioUnit();
    void tearDown();
    int startUnitSequence();
    int stopStream(bool output);
    void checkRecordIncoming();

    static int PlayoutProcess(void *context, void *data, uint32_t frames, uint32_t bytes);
    static int RecordIncoming(void *context, uint32_t frames);
    int playoutProcess(void *data, uint32_t frames, uint32_t bytes);
    int recordIncoming(uint32_t frames);
    void detectSilence(uint32_t frames, uint32_t bytes);

    std::atomic<int32_t> audioUsage_{0};
    std::atomic<int32_t> audioState_{0};
    bool active_ = false;
    bool interrupted_ = false;
    std::atomic<int32_t> mode_{static_cast<int32_t>(0x80000002u)};
    std::atomic<int32_t> audioSampleRate_{16000};
    int32_t cfgSampleRate_ = 16000;
    bool aec_ = true;
    bool agc_ = true;
    std::unique_ptr<wexo::platform::VoiceProcessingUnit> audioUnit_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> playoutIncomed_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> recordIncomed_{false};
    std::atomic<int32_t> muteDetectCount_{0};
    std::atomic<int64_t> lastRecordTime_{0};
    std::vector<int16_t> buffer_;
    std::atomic<bool> isAppOnMac_{false};

    mutable std::recursive_mutex mu_;
    std::atomic<int64_t> startCheckDue_{-1};
    // What the notification observers and the main queue's tick reach the
    // device through: terminating clears it and waits for the calls in
    // flight, so none runs on a device that has gone.
    struct Anchor {
        std::atomic<ZezAudioStd *> dev;
        std::atomic<int> inFlight{0};
    };
    std::shared_ptr<Anchor> anchor_;
    std::vector<uint64_t> observers_; // under mu_
    uint32_t tick_ = 0;               // under mu_
    template <class F> static void through(const std::shared_ptr<Anchor> &a, F f);
};

} // namespace zez::ios

// Creates the platform audio device.
std::shared_ptr<zez::ios::ZezAudioDevice> Zez_AudioDeviceNew();
