/*
 * Offers one generated camera to the capture pipeline. A start gives camera_ a callback that hands
 * each picture to Zez_OnVideoCapture with the current face and angle. mu_ orders start and stop,
 * while face_ and angle_ are read and stored atomically, so they can change during capture without
 * the lock.
 */
#include "zez/ios/zez_synthetic_camera.h"

#include "zez/zez.h"

#include <string.h>

namespace zez::ios {

namespace {

// What the camera offers; any other size and rate up to 60 is made on request.
constexpr ZezCaptureCapability kCaps[] = {{1280, 720, 30}, {640, 480, 30}, {640, 360, 30}, {320, 240, 15}};

} // namespace

ZezSyntheticCamera::~ZezSyntheticCamera()
{
    // The frame callback holds a plain this, so the camera has to stop before the members go.
    camera_.stop();
}

bool ZezSyntheticCamera::isOurs(const char *id)
{
    return id && strcmp(id, kId) == 0;
}

int ZezSyntheticCamera::VideoCaptureGetName(int index, char *id, char *name)
{
    if (index != 0)
        return ZEZ_ERR_INVALID_ARG;
    if (id)
        strcpy(id, kId);
    if (name)
        strcpy(name, kName);
    return 0;
}

int ZezSyntheticCamera::VideoCaptureGetOrient(const char *id, int *face, int *angle)
{
    if (!isOurs(id))
        return ZEZ_ERR_INVALID_ARG;
    if (face)
        *face = face_.load();
    // Stays 0 whatever VideoCaptureRotate stored; that angle goes out with the pictures instead.
    if (angle)
        *angle = 0;
    return 0;
}

int ZezSyntheticCamera::VideoCaptureStart(const char *id, int width, int height, int fps)
{
    if (!isOurs(id))
        return ZEZ_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> l(mu_);
    const bool ok = camera_.start(width, height, fps, [this](uint8_t *picture, int w, int h, uint32_t, int64_t) {
        int pw = w, ph = h;
        Zez_OnVideoCapture(kId, face_.load(), angle_.load(), 0, &pw, &ph, picture, nullptr);
    });
    return ok ? 0 : ZEZ_ERR_INVALID_ARG;
}

int ZezSyntheticCamera::VideoCaptureStop(const char *id)
{
    if (!isOurs(id))
        return ZEZ_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> l(mu_);
    // Read before the stop, so that stopping an idle camera does not report an end.
    const bool wasRunning = camera_.running();
    camera_.stop();
    // The last picture has been handed over: the pipeline may tell the render side.
    if (wasRunning)
        Zez_OnVideoCaptureDidStop(kId);
    return 0;
}

int ZezSyntheticCamera::VideoCaptureStopAll()
{
    return VideoCaptureStop(kId);
}

int ZezSyntheticCamera::VideoCaptureFace(const char *id, int face)
{
    if (!isOurs(id) || (face != 1 && face != 2))
        return ZEZ_ERR_INVALID_ARG;
    face_.store(face);
    return 0;
}

int ZezSyntheticCamera::VideoCaptureRotate(const char *id, int angle)
{
    if (!isOurs(id) || angle % 90 != 0)
        return ZEZ_ERR_INVALID_ARG;
    // Brings negative and large angles to 0, 90, 180 or 270: -90 gives 270 and 450 gives 90.
    angle_.store(((angle % 360) + 360) % 360);
    return 0;
}

// On entry len holds the room in caps, on return the number written: with 2, the first two entries
// are copied. Null caps are accepted when the length is 0.
int ZezSyntheticCamera::VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len)
{
    if (!isOurs(id) || !len || *len < 0 || (*len > 0 && !caps))
        return ZEZ_ERR_INVALID_ARG;
    int n = 0;
    for (const auto &c : kCaps) {
        if (n >= *len)
            break;
        caps[n++] = c;
    }
    *len = n;
    return 0;
}

} // namespace zez::ios

std::shared_ptr<zez::ios::ZezVideoCapture> Zez_SyntheticCameraNew()
{
    return std::make_shared<zez::ios::ZezSyntheticCamera>();
}
