/*
 * Controls the cameras by id through a map of CaptureDevice objects that share one capture session
 * and queue. The constructor fills the map on a background queue, and GetCaptureDevice() adds an
 * entry on demand when a caller comes first. Capture calls such as start, stop and rotate go to
 * the CaptureDevice; torch, exposure, zoom and lens position are set on the platform camera
 * itself, inside configure(). mutex_ guards just the map, locked with 0 to change it and 1 to read
 * it, and device calls are made after it is released. Notifications report rotation, wake the
 * devices and drop unplugged ones.
 */
#include "zez/ios/zez_camera.h"

#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/notify/notification_center.h"
#include "zez/zez_internal.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <future>

namespace zez::ios {

namespace platform = wexo::platform;

namespace {

// name points at the platform's constant rather than copying its value, so the string is read when
// the preset is used and not while statics are being initialised.
struct Preset {
    const char *const *name;
    int width, height;
};
// VideoCaptureGetCapability reports in this order, so a short buffer loses the larger sizes.
const Preset kPresets[] = {{&platform::kPreset352x288, 352, 288},
                           {&platform::kPreset640x480, 640, 480},
                           {&platform::kPreset1280x720, 1280, 720},
                           {&platform::kPreset1920x1080, 1920, 1080}};

// The camera with that id, or without one the first camera.
std::shared_ptr<platform::CameraDevice> GetDevice(const char *id)
{
    auto list = platform::CameraSystem::shared().devices();
    if (list.empty()) {
        recordEvent(243);
        ZEZ_ERROR_LINE(ZEZ_ERR_UNKNOWN_DEVICE, "no devices");
        return nullptr;
    }
    if (!id)
        return list.front();
    // An unknown id gives null without an event or log line; callers report it themselves.
    for (auto &d : list)
        if (d->uniqueID() == id)
            return d;
    return nullptr;
}

// dst needs room for kMaxIdLength + 1 bytes, as the terminator comes after the cut. The cut counts
// bytes, so it may split a multi-byte character in a long name. A null dst is skipped.
void copyCut(char *dst, const std::string &s)
{
    if (!dst)
        return;
    const size_t n = std::min(s.size(), kMaxIdLength);
    memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Logs and hands back the code, so that callers can return it in one step; a null id is printable
// too.
int noDevice(const char *id)
{
    ZEZ_ERROR_LINE(ZEZ_ERR_UNKNOWN_DEVICE, "no device:%s", id ? id : "(null)");
    return ZEZ_ERR_UNKNOWN_DEVICE;
}

// A configuration change under the camera's lock; nothing changes (and 0 is
// returned) when the lock can't be taken.
template <class Fn>
int configure(platform::CameraDevice &cam, Fn fn)
{
    if (!cam.lockForConfiguration())
        return 0;
    const int r = fn();
    cam.unlockForConfiguration();
    return r;
}

} // namespace

ZezCamera::ZezCamera()
{
    mutex_ = Zez_LockNew();
    session_ = platform::CaptureSession::create();
    // Keeps the capture session from using or reconfiguring the app's own audio session.
    if (session_ && cameraOsVersion() >= 7) {
        session_->usesApplicationAudioSession = false;
        session_->automaticallyConfiguresApplicationAudioSession = false;
    }
    if (!platform::CameraSystem::shared().failQueue.load())
        queue_ = std::make_shared<platform::DispatchQueue>("ZezCamQueue");
    // The promise is shared so that the lambda can be copied, and the future is shared so that
    // waitForDevices() can be called more than once.
    auto done = std::make_shared<std::promise<void>>();
    listing_ = done->get_future().share();
    platform::DispatchQueue::global().async([this, done] {
        // A camera whose CaptureDevice can't be created is left out; GetCaptureDevice() tries it
        // again when it is asked for.
        for (auto &cam : platform::CameraSystem::shared().devices())
            if (auto d = CaptureDevice::create(cam, session_, queue_))
                put(cam->uniqueID(), std::move(d));
        done->set_value();
    });
    auto &nc = platform::NotificationCenter::defaultCenter();
    observers_[0] = nc.addObserver(platform::kDeviceOrientationDidChange,
                                   [this](const platform::Notification &) { orientationDidChange(); });
    // Fires when the app is about to enter the foreground, which is earlier than the handler's
    // name suggests.
    observers_[1] = nc.addObserver(platform::kApplicationWillEnterForegroundNotification,
                                   [this](const platform::Notification &) { didBecomeActive(); });
    observers_[2] = nc.addObserver(platform::kDeviceWasDisconnected, [this](const platform::Notification &n) {
        // The details arrive as JSON text. id belongs to o, so it must be used before
        // json_object_put(); bad JSON or a uniqueID that isn't a string is ignored.
        json_object *o = json_tokener_parse(n.userInfo.c_str());
        json_object *id = nullptr;
        if (o && json_object_object_get_ex(o, "uniqueID", &id) && json_object_is_type(id, json_type_string))
            wasDisconnected(json_object_get_string(id));
        json_object_put(o);
    });
    // The observer reports changes only, so the current orientation is passed on once here.
    orientationDidChange();
}

// Teardown order matters: first no new notifications, then the background listing must finish
// because it uses this object and its mutex, then the devices go, and the mutex last.
ZezCamera::~ZezCamera()
{
    auto &nc = platform::NotificationCenter::defaultCenter();
    for (uint64_t id : observers_)
        nc.removeObserver(id);
    waitForDevices();
    // The devices are swapped out under the lock and released after it, so their teardown doesn't
    // run with mutex_ held.
    Map gone;
    Zez_Lock(mutex_, 0);
    gone.swap(captureDevices_);
    Zez_Unlock(mutex_, 0);
    gone.clear();
    Zez_LockDelete(mutex_);
}

void ZezCamera::waitForDevices()
{
    listing_.wait();
}

// Callers must go on with the returned pointer, not their own. If the background listing and
// GetCaptureDevice() build the same camera at once, the later one gets the earlier object back.
std::shared_ptr<CaptureDevice> ZezCamera::put(const std::string &id, std::shared_ptr<CaptureDevice> d)
{
    // An entry made meanwhile stays: it may already be started. The new device
    // then goes after the lock is dropped.
    Zez_Lock(mutex_, 0);
    auto [it, added] = captureDevices_.emplace(id, d);
    std::shared_ptr<CaptureDevice> kept = it->second;
    Zez_Unlock(mutex_, 0);
    return kept;
}

// The copy holds a reference to each device, so callers can loop without the lock and a device
// unplugged meanwhile lives until the loop is done.
ZezCamera::Map ZezCamera::snapshot()
{
    Zez_Lock(mutex_, 1);
    Map copy = captureDevices_;
    Zez_Unlock(mutex_, 1);
    return copy;
}

// A null id finds nothing here, although GetDevice() would answer it with the first camera.
std::shared_ptr<CaptureDevice> ZezCamera::GetCaptureDevice(const char *id)
{
    if (!id)
        return nullptr;
    Zez_Lock(mutex_, 1);
    auto it = captureDevices_.find(id);
    std::shared_ptr<CaptureDevice> found = it == captureDevices_.end() ? nullptr : it->second;
    Zez_Unlock(mutex_, 1);
    if (found)
        return found;
    auto cam = GetDevice(id);
    if (!cam) {
        recordEvent(200);
        return nullptr;
    }
    // Built outside the lock; put() settles the race if another thread adds the same id in the
    // meantime.
    auto d = CaptureDevice::create(cam, session_, queue_);
    return d ? put(id, std::move(d)) : nullptr;
}

void ZezCamera::orientationDidChange()
{
    switch (platform::CameraSystem::shared().orientation()) {
    case platform::kOrientationPortrait: Zez_OnDeviceRotation(0); break;
    case platform::kOrientationPortraitUpsideDown: Zez_OnDeviceRotation(180); break;
    case platform::kOrientationLandscapeLeft: Zez_OnDeviceRotation(90); break;
    case platform::kOrientationLandscapeRight: Zez_OnDeviceRotation(270); break;
    // Lying flat or unknown says nothing about rotation, so the last reported angle stays in
    // force.
    case platform::kOrientationUnknown:
    case platform::kOrientationFaceUp:
    case platform::kOrientationFaceDown: break;
    default: Zez_OnDeviceRotation(0); break;
    }
}

void ZezCamera::didBecomeActive()
{
    for (auto &[id, d] : snapshot())
        d->didBecomeActive();
}

void ZezCamera::wasDisconnected(const std::string &uniqueId)
{
    std::shared_ptr<CaptureDevice> gone;
    Zez_Lock(mutex_, 0);
    auto it = captureDevices_.find(uniqueId);
    if (it != captureDevices_.end()) {
        // Moved out so that this reference is dropped at the end of the function, after the
        // unlock. Someone still using the device keeps it alive; an id that isn't in the map
        // changes nothing.
        gone = std::move(it->second);
        captureDevices_.erase(it);
    }
    Zez_Unlock(mutex_, 0);
}

// Counts the platform's current list, not the map. VideoCaptureGetName reads that list again, so
// an index may mean another camera once one has been added or removed.
int ZezCamera::VideoCaptureGetCount()
{
    return static_cast<int>(platform::CameraSystem::shared().devices().size());
}

int ZezCamera::VideoCaptureGetName(int index, char *id, char *name)
{
    auto list = platform::CameraSystem::shared().devices();
    if (list.empty()) {
        ZEZ_ERROR_LINE(ZEZ_ERR_UNKNOWN_DEVICE, "no devices");
        return ZEZ_ERR_UNKNOWN_DEVICE;
    }
    if (index < 0 || index >= static_cast<int>(list.size())) {
        ZEZ_ERROR_LINE(ZEZ_ERR_CAMERA_INDEX, "invalid index");
        return ZEZ_ERR_CAMERA_INDEX;
    }
    copyCut(id, list[index]->uniqueID());
    copyCut(name, list[index]->localizedName());
    return 0;
}

int ZezCamera::VideoCaptureGetOrient(const char *id, int *face, int *angle)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    const int f = d->face();
    if (face)
        *face = f;
    if (angle)
        *angle = 90;
    // The orientation is the return value itself, 90 for face 2 and 270 otherwise, while *angle is
    // 90 in both cases.
    return f == 2 ? 90 : 270;
}

int ZezCamera::VideoCaptureStart(const char *id, int width, int height, int fps)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    // Effects are set up before the capture starts. The device itself may have been created just
    // now by the lookup above.
    d->VideoCaptureEffectInit();
    return d->Start(width, height, fps);
}

int ZezCamera::VideoCaptureStop(const char *id)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    return d->Stop();
}

int ZezCamera::VideoCaptureStopAll()
{
    // Results of the single stops are dropped; the call returns 0 even if one of them fails.
    for (auto &[id, d] : snapshot())
        d->Stop();
    return 0;
}

int ZezCamera::VideoCaptureFace(const char *id, int face)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    d->setFace(face);
    return 0;
}

int ZezCamera::VideoCaptureRotate(const char *id, int angle)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    return d->Rotate(angle);
}

int ZezCamera::VideoCaptureEffect(int flags, const char *json)
{
    int r = 0;
    // The OR is 0 only if each device returned 0. Two different error codes may mix, so a nonzero
    // result tells that something failed but not reliably what.
    for (auto &[id, d] : snapshot())
        r |= d->VideoCaptureEffect(flags, json);
    return r;
}

int ZezCamera::VideoCaptureBeauty(const char *id, bool on)
{
    auto d = GetCaptureDevice(id);
    if (!d)
        return noDevice(id);
    return d->Beauty(id, on);
}

int ZezCamera::VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len)
{
    if (!id)
        return noDevice(id);
    if (!len || *len < 0 || (*len > 0 && !caps)) {
        ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_ARG, "invalid capability buffer");
        return ZEZ_ERR_INVALID_ARG;
    }
    auto cam = GetDevice(id);
    if (!cam)
        return noDevice(id);
    // *len is the capacity on entry and the number filled on return; the result is the room left.
    // With *len 8 and three supported presets it becomes 3 and the call returns 5. With *len 2 it
    // stays 2 and the call returns 0, so 0 can mean that sizes were left out.
    const int capacity = *len;
    int n = 0;
    for (const auto &p : kPresets)
        if (n < capacity && cam->supportsPreset(*p.name))
            caps[n++] = ZezCaptureCapability{p.width, p.height, 30};
    if (capacity - n >= 1)
        *len = n;
    return capacity - n;
}

int ZezCamera::VideoCaptureFocus(const char *id, const float *para, int fillMode, float x, float y)
{
    if (!id)
        return noDevice(id);
    auto d = GetCaptureDevice(id);
    if (!d || !d->running()) {
        ZEZ_ERROR_LINE(ZEZ_ERR_CAPTURE_NOT_RUNNING, "device not running:%s", id);
        return ZEZ_ERR_CAPTURE_NOT_RUNNING;
    }
    auto cam = GetDevice(id);
    if (!cam)
        return noDevice(id);
    static const float kNone[4] = {0, 0, 1, 1};
    float px, py;
    // Translates the caller's point into px, py for this camera; the front camera is flagged
    // separately.
    d->Focus(cam->position() == platform::CameraPosition::front, para ? para : kNone, fillMode, x, y, px, py);
    return configure(*cam, [&] {
        // The point is set before the mode, since on this platform setting a point alone doesn't
        // start an adjustment. Exposure comes first and stays changed even when focus is
        // unsupported and the error below is returned.
        if (cam->exposurePointOfInterestSupported()) {
            cam->setExposurePointOfInterest(px, py);
            cam->setExposureMode(platform::ExposureMode::autoExpose);
        }
        if (cam->focusPointOfInterestSupported() && cam->isFocusModeSupported(platform::FocusMode::autoFocus)) {
            cam->setFocusPointOfInterest(px, py);
            cam->setFocusMode(platform::FocusMode::autoFocus);
            return 0;
        }
        return ZEZ_ERR_FOCUS_POINT;
    });
}

int ZezCamera::VideoCaptureFocusLensPosition(const char *id, float position)
{
    auto cam = GetDevice(id);
    // id is tested as well because GetDevice(nullptr) yields the first camera, which would
    // otherwise be changed by a call that named none. The methods below do the same.
    if (!id || !cam)
        return noDevice(id);
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(position >= 0 && position <= 1)) {
        ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_ARG, "lens position %f", static_cast<double>(position));
        return ZEZ_ERR_INVALID_ARG;
    }
    return configure(*cam, [&] {
        if (cam->isFocusModeSupported(platform::FocusMode::locked))
            cam->setFocusModeLockedWithLensPosition(position);
        return 0;
    });
}

int ZezCamera::VideoCaptureHasFlash(const char *id)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    return cam->hasTorch() ? 1 : 0;
}

int ZezCamera::VideoCaptureSetFlash(const char *id, bool on)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    // A camera without a torch is not an error; the request is simply ignored.
    if (!cam->hasTorch())
        return 0;
    return configure(*cam, [&] {
        cam->setTorchMode(on ? 1 : 0);
        return 0;
    });
}

int ZezCamera::VideoCaptureGetMinMaxExposureCompensation(const char *id, int *min, int *max)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    // The cast cuts toward zero: limits of -2.5 and 2.5 are reported as -2 and 2, both of which
    // the setter accepts.
    if (min)
        *min = static_cast<int>(cam->minExposureTargetBias());
    if (max)
        *max = static_cast<int>(cam->maxExposureTargetBias());
    return 0;
}

int ZezCamera::VideoCaptureSetExposureCompensation(const char *id, float bias)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    if (!(bias >= cam->minExposureTargetBias() && bias <= cam->maxExposureTargetBias())) {
        ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_ARG, "bias %f out of range", static_cast<double>(bias));
        return ZEZ_ERR_INVALID_ARG;
    }
    return configure(*cam, [&] {
        cam->setExposureTargetBias(bias);
        return 0;
    });
}

int ZezCamera::VideoCaptureGetMinMaxZoom(const char *id, float *min, float *max, float *threshold)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    float t = 0;
    bool applies = false;
    // Looks in the map directly instead of calling GetCaptureDevice(), so asking for the range
    // doesn't create a device.
    Zez_Lock(mutex_, 1);
    auto it = captureDevices_.find(id);
    std::shared_ptr<CaptureDevice> d = it == captureDevices_.end() ? nullptr : it->second;
    Zez_Unlock(mutex_, 1);
    if (d && d->running() && d->upscaleThreshold() >= 1) {
        t = d->upscaleThreshold();
        applies = true;
    }
    float lo, hi, th;
    // From 11 on the camera gives the range, and the threshold falls back to its maximum. Below 11
    // the threshold is the maximum: with 2 the range is 1 to 2, and with no running device it
    // shrinks to 1 to 1.
    if (cameraOsVersion() >= 11) {
        lo = cam->minAvailableVideoZoomFactor();
        hi = cam->maxAvailableVideoZoomFactor();
        th = applies ? t : hi;
    } else {
        th = applies ? t : 1;
        lo = 1;
        hi = th;
    }
    if (min)
        *min = lo;
    if (max)
        *max = hi;
    if (threshold)
        *threshold = th;
    return 0;
}

// The range is read anew for each call, since below version 11 it depends on whether the device is
// running; a stopped one then accepts just 1.
int ZezCamera::VideoCaptureSetZoom(const char *id, float zoom)
{
    auto cam = GetDevice(id);
    if (!id || !cam)
        return noDevice(id);
    float lo, hi;
    VideoCaptureGetMinMaxZoom(id, &lo, &hi, nullptr);
    if (!(zoom >= lo && zoom <= hi)) {
        ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_ARG, "zoom %f out of range", static_cast<double>(zoom));
        return ZEZ_ERR_INVALID_ARG;
    }
    return configure(*cam, [&] {
        cam->setVideoZoomFactor(zoom);
        return 0;
    });
}

} // namespace zez::ios

// Returns without waiting for the background listing; a camera asked for before it is done is
// created on demand.
std::shared_ptr<zez::ios::ZezVideoCapture> Zez_VideoCaptureNew()
{
    return std::make_shared<zez::ios::ZezCamera>();
}
