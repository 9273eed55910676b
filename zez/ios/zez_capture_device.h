// One camera of the camera manager: starts it with the best-scoring format and
// frame-rate range, paces its pictures to the asked rate, copies each NV12
// picture, crops it to multiples of 8, rotates and converts it to I420 and hands
// it to the capture pipeline (Zez_OnVideoCapture). On the way it measures the
// scene brightness, steps the camera between four exposure states when smart
// exposure is on, lifts dark frames, runs the beauty filter for its id, and
// 4 s after each start checks that a picture reached the pipeline.
//
// Threads: all session work, every picture and the stop run on the manager's
// serial queue ("ZezCamQueue"). Start and Stop run on the caller's thread and
// only set the running flag and the size before queueing. Setters (face,
// rotation, effects, beauty) may come from any thread and take effect on the
// next picture. The destructor waits on the queue for the stop of a device
// still running; it must not run inside a picture delivery of this device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/capture_session.h"

namespace zez::ios {

constexpr int ZEZ_ERR_CAPTURE_RUNNING = -12001;

// The OS version as a number (the facade's, else the platform setting).
float cameraOsVersion();

// The pure choices of a start, shared with tests.
namespace camera_choice {
// Index of the lowest-scoring format for w x h at rate fps (first of equal scores), -1 for none.
int chooseFormat(const std::vector<wexo::platform::CameraFormat> &formats, int width, int height, int fps,
                 float osVersion);
int64_t formatScore(const wexo::platform::CameraFormat &f, int width, int height, int fps, float osVersion);
// Index of the frame-rate range for fps: the smallest maximum not below it, else the largest.
int chooseRange(const std::vector<wexo::platform::FrameRateRange> &ranges, int fps);
struct Durations {
    wexo::platform::MediaTime shortest, longest;
    int maxFps, minFps;
};
// Frame durations for rate fps in the range, with the exposure bounds before the start.
Durations frameDurations(const wexo::platform::FrameRateRange &range, int fps, int minFps, int maxFps);
// The point of interest for a touch at (x, y) of a view (0..1), from the
// renderer's rectangle numbers and its fill mode, for a crop of cw x ch of a
// width x height picture.
void focusPoint(bool front, const float para[4], int fillMode, float x, float y, int cw, int ch, int width,
                int height, float &outX, float &outY);
// The 20-sample mean luma of a w x h plane (columns k*w/6, rows j*h/5).
int gridBrightness(const uint8_t *luma, int width, int height);
} // namespace camera_choice

class CaptureDevice {
public:
    // The beauty filter the device calls (the shared GLES2 filter by default).
    struct BeautyHooks {
        std::function<int(uint8_t *i420, int width, int height)> process;
        std::function<int(int width, int height)> restart;
    };
    static void setBeautyHooks(BeautyHooks hooks); // empty functions: the shared filter

    // Null when the queue, the output or the session can't be made (events 241, 246, 242).
    static std::shared_ptr<CaptureDevice> create(const std::shared_ptr<wexo::platform::CameraDevice> &camera,
                                                 std::shared_ptr<wexo::platform::CaptureSession> session,
                                                 std::shared_ptr<wexo::platform::DispatchQueue> queue);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice &) = delete;
    CaptureDevice &operator=(const CaptureDevice &) = delete;

    int Start(int width, int height, int fps);   // 0 or -12001
    int Stop();                                   // 0
    void VideoCaptureEffectInit();
    int VideoCaptureEffect(int flags, const char *json);   // 0 or -10005
    int Beauty(const char *captureId, bool on);
    int Rotate(int angle);
    void Focus(bool front, const float para[4], int fillMode, float x, float y, float &outX, float &outY) const;
    void SetExposureDuration(wexo::platform::CameraDevice &camera, int maxRate, int minRate, int16_t state);
    void BrightnessCompensition(uint8_t *luma, int width, int height) const;
    void didBecomeActive();

    // The sample buffer delegate (runs on the queue; tests may call it on a
    // thread of their own while the session is not filming).
    void captureOutput(const std::shared_ptr<wexo::platform::PixelBuffer> &picture);

    const std::string &captureId() const { return captureId_; }
    int face() const { return face_.load(); }
    void setFace(int f) { face_.store(f); }
    bool running() const { return running_.load(); }
    float upscaleThreshold() const { return upscaleThreshold_.load(); }

    // State read by tests.
    struct State {
        int width, height, croppedWidth, croppedHeight, rotateAngle;
        uint32_t durationMS, lastTimeMS;
        int brightness, brightThreshold, minFps, maxFps, lastReportBrightness, fpsCounter;
        bool smartExposure, atuoExposureStatus, gammaCorrection, contrastEnhance;
        int16_t smartExposureStatus;
    };
    State state() const;
    void setStateForTest(int brightness, int16_t exposureStatus);

private:
    CaptureDevice() = default;
    int StartQueued(int width, int height, int fps);
    void armNoFrameCheck();
    void stopQueued();
    void resumeAfterInterrupted();
    std::shared_ptr<wexo::platform::CameraDevice> camera() const;
    bool copyPicture(wexo::platform::PixelBuffer &pb, int w, int h);
    int runBeauty(int w, int h);

    std::shared_ptr<wexo::platform::CaptureSession> session_;
    std::shared_ptr<wexo::platform::DispatchQueue> queue_;
    std::weak_ptr<CaptureDevice> self_;
    std::atomic<bool> running_{false};
    std::string captureId_;
    std::shared_ptr<wexo::platform::CaptureDeviceInput> input_;   // queue only
    bool attached_ = false;   // input and output in the session (queue only)
    std::shared_ptr<wexo::platform::CaptureVideoDataOutput> output_;
    std::vector<uint8_t> bufTmp_, bufI420_;   // queue only
    std::atomic<int> bufI420Len_{0};
    std::atomic<int> width_{0}, height_{0}, croppedWidth_{0}, croppedHeight_{0}, rotateAngle_{0};
    std::atomic<int> face_{1};
    std::atomic<uint32_t> durationMS_{0}, lastTimeMS_{0};
    std::atomic<int> brightness_{0}, brightThreshold_{0}, minFps_{0}, maxFps_{0}, lastReportBrightness_{0},
        fpsCounter_{0};
    std::atomic<bool> smartExposure_{false}, atuoExposureStatus_{false}, gammaCorrection_{true},
        contrastEnhance_{false};
    std::atomic<int16_t> smartExposureStatus_{0};
    std::atomic<float> upscaleThreshold_{0};
    mutable std::mutex beautyMu_;
    std::string beautyId_;
    std::atomic<bool> beautyStart_{false};
};

} // namespace zez::ios
