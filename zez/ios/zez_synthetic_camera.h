// A camera manager with one
// synthetic camera, "synthetic_camera_0", that films the platform's test
// scene at the asked size and rate and hands each picture to the capture
// pipeline (Zez_OnVideoCapture) from its own thread, where the engine's
// capture module receives it through the video table.
//
// Threads: the facade's calls are serialised by its caller; pictures are
// delivered on the camera's thread. Stop returns after the last picture.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/camera/synthetic_camera.h"
#include "zez/ios/zez_facade.h"

namespace zez::ios {

class ZezSyntheticCamera : public ZezVideoCapture {
public:
    static constexpr const char *kId = "synthetic_camera_0";
    static constexpr const char *kName = "Synthetic Camera";

    ~ZezSyntheticCamera() override;

    int VideoCaptureGetCount() override { return 1; }
    int VideoCaptureGetName(int index, char *id, char *name) override;
    int VideoCaptureGetOrient(const char *id, int *face, int *angle) override;
    int VideoCaptureStart(const char *id, int width, int height, int fps) override;
    int VideoCaptureStop(const char *id) override;
    int VideoCaptureStopAll() override;
    int VideoCaptureFace(const char *id, int face) override;
    int VideoCaptureRotate(const char *id, int angle) override;
    int VideoCaptureEffect(int, const char *) override { return 0; }
    int VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len) override;

private:
    static bool isOurs(const char *id);

    std::mutex mu_;   // start and stop
    wexo::platform::SyntheticCamera camera_;
    std::atomic<int> face_{2};    // 1 front, 2 back
    std::atomic<int> angle_{0};
};

} // namespace zez::ios

// A factory of the synthetic camera, for the facade's videoCaptureNew.
std::shared_ptr<zez::ios::ZezVideoCapture> Zez_SyntheticCameraNew();
