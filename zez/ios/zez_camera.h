// The camera manager: lists the platform's cameras and keeps one
// CaptureDevice per camera, keyed by the camera's unique id (the capture id),
// all sharing one capture session and one serial queue "ZezCamQueue". It
// reports device rotation to the core and carries out the per-camera controls:
// start and stop, face and rotation, effect flags and beauty, capabilities,
// focus at a touch point or lens position, torch, exposure bias and zoom.
//
// Threads: any thread may call it. The map is guarded by a framework
// read-write lock (shared for lookups, exclusive for changes); no device
// method runs while it is held. Camera settings take the camera's own
// configuration lock.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <string>

#include "platform/camera/capture_session.h"
#include "zez/ios/zez_capture_device.h"
#include "zez/ios/zez_facade.h"

namespace zez::ios {

constexpr int ZEZ_ERR_CAPTURE_NOT_RUNNING = -12005;
constexpr int ZEZ_ERR_CAMERA_INDEX = -12030;
constexpr int ZEZ_ERR_FOCUS_POINT = -12311;

class ZezCamera : public ZezVideoCapture {
public:
    ZezCamera();
    ~ZezCamera() override;

    int VideoCaptureGetCount() override;
    int VideoCaptureGetName(int index, char *id, char *name) override;
    int VideoCaptureGetOrient(const char *id, int *face, int *angle) override;
    int VideoCaptureStart(const char *id, int width, int height, int fps) override;
    int VideoCaptureStop(const char *id) override;
    int VideoCaptureStopAll() override;
    int VideoCaptureFace(const char *id, int face) override;
    int VideoCaptureRotate(const char *id, int angle) override;
    int VideoCaptureEffect(int flags, const char *json) override;
    int VideoCaptureBeauty(const char *id, bool on) override;
    int VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len) override;
    int VideoCaptureFocus(const char *id, const float *para, int fillMode, float x, float y) override;
    int VideoCaptureFocusLensPosition(const char *id, float position) override;
    int VideoCaptureHasFlash(const char *id) override;
    int VideoCaptureSetFlash(const char *id, bool on) override;
    int VideoCaptureGetMinMaxExposureCompensation(const char *id, int *min, int *max) override;
    int VideoCaptureSetExposureCompensation(const char *id, float bias) override;
    int VideoCaptureGetMinMaxZoom(const char *id, float *min, float *max, float *threshold) override;
    int VideoCaptureSetZoom(const char *id, float zoom) override;

    std::shared_ptr<CaptureDevice> GetCaptureDevice(const char *id);
    // Waits until the devices of the cameras listed at creation are made.
    void waitForDevices();
    void orientationDidChange();
    void didBecomeActive();
    void wasDisconnected(const std::string &uniqueId);
    const std::shared_ptr<wexo::platform::DispatchQueue> &queue() const { return queue_; }
    const std::shared_ptr<wexo::platform::CaptureSession> &session() const { return session_; }

private:
    using Map = std::map<std::string, std::shared_ptr<CaptureDevice>>;
    Map snapshot();
    // Stores d unless the id has a device already; returns the stored one.
    std::shared_ptr<CaptureDevice> put(const std::string &id, std::shared_ptr<CaptureDevice> d);

    Map captureDevices_;
    void *mutex_ = nullptr;
    std::shared_ptr<wexo::platform::CaptureSession> session_;
    std::shared_ptr<wexo::platform::DispatchQueue> queue_;
    uint64_t observers_[3] = {};
    std::shared_future<void> listing_;   // the devices of the listed cameras are made
};

} // namespace zez::ios

// The platform's camera manager (the facade's default camera factory).
std::shared_ptr<zez::ios::ZezVideoCapture> Zez_VideoCaptureNew();
