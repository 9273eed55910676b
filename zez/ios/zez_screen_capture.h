// In-app screen capture: the app's own screen from the platform's screen
// recorder, delivered as I420 to the capture pipeline under the capture id
// "window_capture_id_0". The facade drives it like a camera; most camera
// controls are refused or ignored.
//
// Frames are rate-limited to the asked frame rate (1..60, 30 for less than
// 1) on elapsed_ms; app-audio buffers never take a frame's slot. Frames
// clearly larger than the asked size (linear ratio 1.2 or more) are scaled
// down to it, in steps of 16 pixels. Ten seconds after a successful start
// with no frame, a screen error event says so.
//
// Threads: start and stop on the caller's thread (the facade's caller);
// frames on the recorder's thread; completion, watchdog and recorder delegate
// calls on the main queue. Stop returns after a frame in progress.
#pragma once

#include "platform/screen/screen_recorder.h"
#include "zez/ios/zez_facade.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zez::ios {

class ScreenCapture : public ZezVideoCapture,
                      public wexo::platform::ScreenRecorderDelegate,
                      public std::enable_shared_from_this<ScreenCapture> {
public:
    static constexpr const char *kId = "window_capture_id_0";

    static std::shared_ptr<ScreenCapture> create();
    ~ScreenCapture() override;

    int VideoCaptureGetCount() override { return 1; }
    int VideoCaptureGetName(int index, char *id, char *name) override;
    int VideoCaptureGetOrient(const char *, int *, int *) override { return -1; }
    int VideoCaptureStart(const char *id, int width, int height, int fps) override;
    int VideoCaptureStop(const char *) override { return Stop(); }
    int VideoCaptureStopAll() override { return Stop(); }
    int VideoCaptureFace(const char *, int) override { return 0; }
    int VideoCaptureRotate(const char *, int) override { return 0; }
    int VideoCaptureEffect(int, const char *) override { return -1; }
    int VideoCaptureGetCapability(const char *, ZezCaptureCapability *, int *) override { return -1; }
    int VideoCaptureBeauty(const char *, bool) override { return -1; }
    int Stop();

    // The start watchdog (runs on the main queue ten seconds after a start).
    void checkCaptureIncoming();

    void screenRecorderDidStopRecording(const wexo::platform::ScreenError &error) override;
    void screenRecorderDidChangeAvailability(bool available) override;

    int status() const { return status_.load(); }

private:
    ScreenCapture() = default;
    void onSample(const wexo::platform::ScreenSampleBuffer &buffer, wexo::platform::SampleType type,
                  const wexo::platform::ScreenError *error);
    bool passesGate(uint32_t now);
    void cancelWatchdog();

    std::atomic<int> status_{0}; // 0 stopped, 1 starting, 2 capturing
    wexo::platform::ScreenRecorder &recorder_ = wexo::platform::ScreenRecorder::shared();
    std::vector<uint8_t> buf_;     // packed frame, then the downscaled one
    std::vector<uint8_t> bufI420_; // converted frame
    std::atomic<int> width_{0}, height_{0};
    std::atomic<uint32_t> durationMS_{33};
    uint32_t lastTimeMS_ = 0;
    std::atomic<bool> captured_{false};
    std::mutex startMu_;       // start and stop
    std::mutex watchdogMu_;
    uint32_t watchdogTick_ = 0;
};

} // namespace zez::ios

// A new, initialised in-app screen capture (the facade's screen factory).
std::shared_ptr<zez::ios::ZezVideoCapture> Zez_ScreenCaptureNew();
