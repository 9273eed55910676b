// The media device's creation and teardown, cameras, canvases and camera
// controls. App-fed video: wexo_media_device_frames.cpp; audio and screen
// capture: wexo_media_device_audio.cpp.
#include "public_api/wexo_media_device.h"

#include "platform/appinfo/app_info.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/wexo_text.h"
#include "public_api/wexo_video_canvas.h"
#include "zez/ios/zez_api.h"

#include <stdlib.h>

#include <algorithm>

namespace wexo::api {

namespace {

// Lock order is g_deviceCreateMu, then g_deviceMu, then a device's mu_. shared() takes only
// g_deviceMu, which is held just long enough to copy or swap the pointer, so init can call
// shared() while it holds the creation mutex.
std::mutex g_deviceCreateMu; // one creation or teardown at a time
std::mutex g_deviceMu; // the pointer below
std::shared_ptr<WexoMediaDevice> g_device;

// Cameras are matched by id and not by pointer, so an object from an earlier listing still
// matches. A null on either side never matches, not even another null.
bool sameId(const std::shared_ptr<WexoMediaDeviceCamera> &a, const std::shared_ptr<WexoMediaDeviceCamera> &b)
{
    return a && b && a->cameraId == b->cameraId;
}

// The caller holds the device's mu_. Canvases are compared by pointer, and the result tells
// stopVideo which list the canvas was in.
bool removeFrom(std::vector<WexoCanvas> &list, const WexoCanvas &c)
{
    auto it = std::find(list.begin(), list.end(), c);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

double WexoMediaDevice::osVersion()
{
    // strtod stops at the second dot, so "15.6.1" gives 15.6. Text that does not start with a
    // number gives 0, which the version tests treat as too old.
    char os[64] = {0};
    Papp_GetOsVersion(os, sizeof os);
    return strtod(os, nullptr);
}

WexoMediaDevice::~WexoMediaDevice() = default;

std::shared_ptr<WexoMediaDevice> WexoMediaDevice::initWithRtcEngine(const std::shared_ptr<WexoMediaDeviceEngine> &engine)
{
    WexoLog::info(kTag, "init");
    // Held for the whole creation, so a second caller waits here and then finds the finished
    // device through shared().
    std::lock_guard<std::mutex> create(g_deviceCreateMu);
    // This comes before the engine check: once a device exists, even a call with a null engine
    // gets it back.
    if (auto d = shared()) {
        WexoLog::info(kTag, "inited");
        return d;
    }
    if (!engine) {
        WexoLog::error(kTag, "please pass in the WexoEngine object");
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<WexoMediaDevice> d(new WexoMediaDevice());
    d->engine_ = engine;
    d->config_ = std::make_shared<WexoMediaConfig>();
    // Set before the device is published, because the custom audio calls dereference configNow_
    // without a null test.
    d->configNow_ = d->config_.get();
    {
        // From here shared() hands the device out, although its manager and camera list are still
        // to come.
        std::lock_guard<std::mutex> l(g_deviceMu);
        g_device = d;
    }
    Zez_VideoScreenOrientation(0);
    if (osVersion() >= 12) {
        // The manager is built without mu_ held and only the assignment is locked. The cast gives
        // null when the engine object does not also implement WexoScreenSharingCallback.
        auto m = WexoScreenSharingManager::create(d, std::dynamic_pointer_cast<WexoScreenSharingCallback>(engine));
        std::lock_guard<std::mutex> l(d->mu_);
        d->manager_ = std::move(m);
    }
    // Fills the list and picks the default camera now, since startCamera only reads the default
    // and never enumerates.
    d->cameras();
    return d;
}

std::shared_ptr<WexoMediaDevice> WexoMediaDevice::shared()
{
    std::lock_guard<std::mutex> l(g_deviceMu);
    return g_device;
}

void WexoMediaDevice::destroy()
{
    std::lock_guard<std::mutex> create(g_deviceCreateMu);
    std::shared_ptr<WexoMediaDevice> d;
    {
        std::lock_guard<std::mutex> l(g_deviceMu);
        // After the swap shared() answers null, while the local pointer keeps the device alive for
        // the steps below.
        d.swap(g_device);
    }
    if (!d)
        return;
    d->callbacks.clear();
    ZezEngine::shared().destroy();
    WexoScreenSharingManager::destroy();
    // The engine and the manager hold the device too: the links go with it.
    std::lock_guard<std::mutex> l(d->mu_);
    // The guard is declared after d, so mu_ is unlocked before d lets go of what may be the last
    // reference to the device that contains it.
    d->manager_.reset();
    d->engine_.reset();
}

std::shared_ptr<WexoMediaDeviceEngine> WexoMediaDevice::rtcEngine()
{
    std::lock_guard<std::mutex> l(mu_);
    return engine_;
}

std::shared_ptr<WexoScreenSharingManager> WexoMediaDevice::screenSharingManager()
{
    std::lock_guard<std::mutex> l(mu_);
    return manager_;
}

std::shared_ptr<WexoMediaConfig> WexoMediaDevice::mediaConfig()
{
    std::lock_guard<std::mutex> l(mu_);
    return config_;
}

void WexoMediaDevice::setMediaConfig(const std::shared_ptr<WexoMediaConfig> &config)
{
    std::lock_guard<std::mutex> l(mu_);
    oldConfigs_.push_back(config_);
    // A null config is replaced by the defaults, so callers of mediaConfig() on an initialised
    // device need no null test.
    config_ = config ? config : std::make_shared<WexoMediaConfig>();
    configNow_ = config_.get();
}

// ---- cameras ----

WexoCameraList WexoMediaDevice::enumerateCameras()
{
    WexoCameraList list;
    const int n = Zez_CameraGetCount();
    for (int i = 0; i < n; ++i) {
        char id[512], name[512];
        // An entry that cannot be read is skipped, so the list may be shorter than n.
        if (Zez_CameraGetName(i, id, name) != 0)
            continue;
        // The last byte of each buffer is forced to NUL so that building the strings stops within
        // the 512 bytes.
        id[sizeof id - 1] = name[sizeof name - 1] = '\0';
        auto c = std::make_shared<WexoMediaDeviceCamera>();
        c->cameraId = std::string(id);
        c->cameraName = std::string(name);
        // The preset 0 makes a camera whose facing is not filled in count as type 3. The angle is
        // only there because the call wants it.
        int facing = 0, angle = -2;
        Zez_VideoCaptureGetOrient(id, &facing, &angle);
        c->cameraType = facing == 1 ? 1 : facing == 2 ? 2 : 3;
        list.push_back(std::move(c));
    }
    return list;
}

WexoCameraList WexoMediaDevice::cameras()
{
    {
        // The lock is dropped before enumerating, so the framework is not called under mu_. An
        // empty list does not count as cached: the next call enumerates again.
        std::lock_guard<std::mutex> l(mu_);
        if (!cameras_.empty())
            return cameras_;
    }
    WexoLog::info(kTag, "cameras");
    WexoCameraList list = enumerateCameras();
    std::lock_guard<std::mutex> l(mu_);
    // The default stays while listed; else the last front or back camera, else the last one.
    std::shared_ptr<WexoMediaDeviceCamera> chosen;
    if (std::any_of(list.begin(), list.end(), [&](auto &c) { return sameId(c, defaultCamera_); })) {
        chosen = defaultCamera_;
    } else {
        // The loop does not stop at the first hit: for types 2, 1, 3 in that order, the camera of
        // type 1 is chosen. With only type 3 cameras nothing is chosen here and the last in the
        // list is taken.
        for (auto &c : list)
            if (c->cameraType == 1 || c->cameraType == 2)
                chosen = c;
        if (!chosen && !list.empty())
            chosen = list.back();
    }
    // With an empty list chosen is null, which also clears a default the app had set before.
    cameras_ = std::move(list);
    defaultCamera_ = chosen;
    camera_ = chosen;
    return cameras_;
}

bool WexoMediaDevice::hasCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera)
{
    if (!camera)
        return false;
    // cameras() enumerates if that has not happened yet and returns a copy, so the search needs no
    // lock.
    const WexoCameraList list = cameras();
    return std::any_of(list.begin(), list.end(), [&](auto &c) { return sameId(c, camera); });
}

std::shared_ptr<WexoMediaDeviceCamera> WexoMediaDevice::camera()
{
    std::lock_guard<std::mutex> l(mu_);
    return camera_;
}

std::shared_ptr<WexoMediaDeviceCamera> WexoMediaDevice::defaultCamera()
{
    std::lock_guard<std::mutex> l(mu_);
    return defaultCamera_;
}

void WexoMediaDevice::setDefaultCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera)
{
    std::lock_guard<std::mutex> l(mu_);
    defaultCamera_ = camera;
}

WexoCameraParam WexoMediaDevice::cameraRequest(int64_t type, const WexoText &id)
{
    // mediaConfig() locks mu_, which is not recursive, so this method must not be called with mu_
    // held. The size and rate are read afresh for each request. The callers here use type 0 to
    // open, 1 to close and 2 to switch.
    const auto config = mediaConfig();
    WexoCameraParam p;
    p.type = type;
    p.camera = id;
    p.width = config->captureWidth;
    p.height = config->captureHeight;
    p.framerate = config->framerate;
    p.angle = captureAngle_;
    return p;
}

bool WexoMediaDevice::startCamera()
{
    // Checked before the open flag, so without a default the answer is false even while a camera
    // runs.
    const auto def = defaultCamera();
    if (!def) {
        WexoLog::error(kTag, "no default camera");
        return false;
    }
    if (cameraOpen_.load()) {
        WexoLog::info(kTag, "camera has been turned on");
        return true;
    }
    // The app-fed video is stopped before the real camera is asked to open. This runs without mu_
    // held.
    stopVideoFile();
    {
        std::lock_guard<std::mutex> l(mu_);
        // camera_ is set before the request and not taken back on failure. cameraOpen_, not a
        // non-null camera_, tells whether a camera runs.
        camera_ = def;
    }
    const WexoCameraParam p = cameraRequest(0, def->cameraId);
    const bool ok = ZezEngine::shared().dealCamera(p).succ;
    if (ok) {
        WexoLog::info(kTag, "open the camera  captureWidth：%d captureHeight：%d framerate：%d", p.width, p.height,
                      p.framerate);
        // Set before the engine is told, so a callback asking cameraOpen() sees the new state.
        // rtcEngine() returns a copy of the pointer, so the notification itself runs unlocked.
        cameraOpen_ = true;
        if (auto e = rtcEngine())
            e->notifyCameraUpdate(true);
    } else {
        WexoLog::error(kTag, "open the camera failed");
    }
    return ok;
}

int64_t WexoMediaDevice::stopCamera()
{
    if (!cameraOpen_.load()) {
        WexoLog::info(kTag, "camera has been turned off");
        return 201;
    }
    // After a switch the running camera may differ from the default, so the close request names
    // the current one.
    const auto cur = camera();
    ZezEngine::shared().dealCamera(cameraRequest(1, cur ? cur->cameraId : std::nullopt));
    WexoLog::info(kTag, "turn off camera");
    // Cleared whatever the close request answered.
    cameraOpen_ = false;
    {
        std::lock_guard<std::mutex> l(mu_);
        // A switch does not outlive the stop: the current camera becomes the default again.
        camera_ = defaultCamera_;
    }
    if (auto e = rtcEngine())
        e->notifyCameraUpdate(true);
    return 0;
}

int64_t WexoMediaDevice::switchCamera()
{
    if (!cameraOpen_.load()) {
        WexoLog::info(kTag, "camera is not turned on");
        return 201;
    }
    const WexoCameraList list = cameras();
    if (list.size() <= 1) {
        WexoLog::info(kTag, "no camera switch");
        return 0;
    }
    const auto cur = camera();
    auto it = std::find_if(list.begin(), list.end(), [&](auto &c) { return sameId(c, cur); });
    // Steps through the list in a circle: in A, B, C, camera B goes to C and C goes back to A. A
    // current camera not in the list also leads to A. front() is valid because shorter lists
    // returned above.
    const auto target = it == list.end() || it + 1 == list.end() ? list.front() : *(it + 1);
    return switchCamera(target);
}

int64_t WexoMediaDevice::switchCamera(const std::shared_ptr<WexoMediaDeviceCamera> &target)
{
    if (!cameraOpen_.load()) {
        WexoLog::info(kTag, "camera is not turned on");
        return 201;
    }
    if (!target) { // a running camera is not stopped for nothing
        WexoLog::error(kTag, "switch camera failed");
        return 201;
    }
    std::shared_ptr<WexoMediaDeviceCamera> previous;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Kept so that a failed switch can put the old camera back, both in camera_ and in the
        // device.
        previous = camera_;
        camera_ = target;
    }
    WexoCameraParam p = cameraRequest(2, target->cameraId);
    // Names the camera being left, or carries no id if there was none.
    p.switchedCamera = previous ? previous->cameraId : std::nullopt;
    p.angle = 0;
    if (ZezEngine::shared().dealCamera(p).succ) {
        WexoLog::info(kTag, "switch camera %s", textOrNull(target->cameraId));
        std::vector<WexoCanvas> canvases;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Copied so that the canvases are called without mu_ held.
            canvases = cameraCanvases_;
        }
        // A camera canvas was made with the id of the camera then current, so it has to be given
        // the new one. File and other canvases keep their source.
        for (auto &c : canvases)
            c->switchCamera(target->cameraId);
        if (auto e = rtcEngine())
            e->notifyCameraUpdate(false);
        return 0;
    }
    WexoLog::error(kTag, "switch camera failed");
    // The switch stopped the previous camera: it runs again and stays current.
    {
        std::lock_guard<std::mutex> l(mu_);
        camera_ = previous;
    }
    // If the previous camera opens again, cameraOpen_ stays true and the engine hears nothing,
    // since its camera is the same as before. The caller still gets 201 because the switch itself
    // failed.
    const bool restarted = previous && ZezEngine::shared().dealCamera(cameraRequest(0, previous->cameraId)).succ;
    if (!restarted) {
        WexoLog::error(kTag, "open the camera failed");
        // Neither camera runs now, so the flag is cleared and the engine is told, as after a stop.
        cameraOpen_ = false;
        if (auto e = rtcEngine())
            e->notifyCameraUpdate(true);
    }
    return 201;
}

// ---- canvases ----

WexoCanvas WexoMediaDevice::addCanvas(std::vector<WexoCanvas> &list, const WexoText &source, int64_t renderType,
                                      const ZezView *view, bool camera)
{
    const int type = static_cast<int>(renderType);
    WexoCanvas c = view ? WexoVideoCanvas::initWithVideoSource(source, type, *view)
                        : WexoVideoCanvas::initWithVideoSource(source, type);
    c->camera = camera;
    // Called before the lock is taken. The list parameter refers to one of the device's own
    // vectors, so it is touched only under mu_.
    c->resume();
    std::lock_guard<std::mutex> l(mu_);
    list.push_back(c);
    return c;
}

WexoCanvas WexoMediaDevice::startCameraVideoIn(int64_t renderType, const ZezView *view)
{
    if (!defaultCamera()) {
        WexoLog::error(kTag, "no default camera");
        return nullptr;
    }
    WexoLog::info(kTag, "startCameraVideo");
    startCamera(); // the canvas is made whatever it answers
    // If the camera was already running this may not be the default: with the front as default and
    // a switch made to the back, the new canvas shows the back.
    const auto cur = camera();
    return addCanvas(cameraCanvases_, cur ? cur->cameraId : std::nullopt, renderType, view, true);
}

WexoCanvas WexoMediaDevice::startVideoIn(const WexoText &videoSource, int64_t renderType, const ZezView *view)
{
    if (!videoSource) {
        WexoLog::error(kTag, "videoSource is empty");
        return nullptr;
    }
    WexoLog::info(kTag, "startVideo");
    // Any other source, the screen capture id included, gets a canvas but starts no device here.
    if (*videoSource != kVideoFileId)
        return addCanvas(otherCanvases_, videoSource, renderType, view, false);
    auto c = addCanvas(fileCanvases_, videoSource, renderType, view, false);
    // Its result is not passed on: the canvas is returned either way.
    startVideoFile();
    return c;
}

WexoCanvas WexoMediaDevice::startCameraVideo(int64_t renderType)
{
    return startCameraVideoIn(renderType, nullptr);
}

WexoCanvas WexoMediaDevice::startCameraVideo(int64_t renderType, ZezView view)
{
    return startCameraVideoIn(renderType, &view);
}

WexoCanvas WexoMediaDevice::startVideo(const WexoText &videoSource, int64_t renderType)
{
    return startVideoIn(videoSource, renderType, nullptr);
}

WexoCanvas WexoMediaDevice::startVideo(const WexoText &videoSource, int64_t renderType, ZezView view)
{
    return startVideoIn(videoSource, renderType, &view);
}

void WexoMediaDevice::stopVideo(const WexoCanvas &canvas)
{
    if (!canvas) {
        WexoLog::error(kTag, "canvas is empty");
        return;
    }
    WexoLog::info(kTag, "stopVideo");
    canvas->pause();
    // The decisions are made under the lock and carried out after it, because stopCamera locks mu_
    // itself and would deadlock inside the block.
    bool lastCamera = false, lastFile = false;
    {
        // With two camera canvases, stopping one leaves the camera on and stopping the second
        // turns it off. A canvas in none of the lists is only paused, so stopping the same one
        // twice does not close a device still in use.
        std::lock_guard<std::mutex> l(mu_);
        if (removeFrom(cameraCanvases_, canvas))
            lastCamera = cameraCanvases_.empty();
        else if (removeFrom(fileCanvases_, canvas))
            lastFile = fileCanvases_.empty();
        else
            removeFrom(otherCanvases_, canvas);
    }
    if (lastCamera) {
        WexoLog::info(kTag, "no local video object");
        stopCamera();
    }
    if (lastFile) {
        WexoLog::info(kTag, "no file video object");
        stopVideoFile();
    }
}

void WexoMediaDevice::stopAllVideos()
{
    std::vector<WexoCanvas> cams, files, others;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The swaps empty all three lists in one locked step. The canvases are then paused, and
        // this method's references dropped, outside the lock.
        cams.swap(cameraCanvases_);
        files.swap(fileCanvases_);
        others.swap(otherCanvases_);
    }
    for (auto &c : cams)
        c->pause();
    for (auto &c : files)
        c->pause();
    // Asked for even when there were no file canvases, as the app may have started the app-fed
    // video without one.
    stopVideoFile();
    for (auto &c : others)
        c->pause();
    if (cameraOpen_.load())
        stopCamera();
}

WexoCanvas WexoMediaDevice::getCanvasByRenderId(const WexoText &renderId)
{
    // Two empty optionals compare equal, so without this test a missing id would match a canvas
    // that has no source.
    if (!renderId)
        return nullptr;
    std::lock_guard<std::mutex> l(mu_);
    // If several canvases share a source, the one added earliest to the first matching list is
    // returned.
    for (auto *list : {&cameraCanvases_, &otherCanvases_, &fileCanvases_})
        for (auto &c : *list)
            if (c->videoSource() == renderId)
                return c;
    return nullptr;
}

void WexoMediaDevice::setCameraProperty(int width, int height, int framerate)
{
    // Changes the current configuration object in place, so an app holding that object sees it
    // too. The values take effect with the next open or switch request; a running camera is not
    // reopened.
    const auto config = mediaConfig();
    config->captureWidth = width;
    config->captureHeight = height;
    config->framerate = framerate;
    WexoLog::info(kTag, "setCameraProperty width:%d height:%d framerate:%d", width, height, framerate);
}

void WexoMediaDevice::setVideoAngle(int64_t angle)
{
    WexoLog::info(kTag, "setVideoAngle %d", static_cast<int>(angle));
    videoAngle_ = angle;
    // -1 is also the initial value of videoAngle_. It is the one setting that passes a non-zero
    // first argument; any other angle goes in the second.
    if (angle == -1)
        Zez_VideoCaptureListenRotation(15, 0);
    else
        Zez_VideoCaptureListenRotation(0, static_cast<int>(angle));
}

// ---- camera controls ----

int WexoMediaDevice::getMinExposureCompensation()
{
    // The controls work on the current camera, which can be set while closed. With none, both
    // limits are 0.
    const auto cur = camera();
    return cur ? ZezEngine::shared().getMinExposureCompensation(cur->cameraId) : 0;
}

int WexoMediaDevice::getMaxExposureCompensation()
{
    const auto cur = camera();
    return cur ? ZezEngine::shared().getMaxExposureCompensation(cur->cameraId) : 0;
}

float WexoMediaDevice::getExposureCompensationStep()
{
    return camera() ? 1.0f : 0.0f;
}

int64_t WexoMediaDevice::setExposureCompensation(int value)
{
    const auto cur = camera();
    if (!cur)
        return 201;
    // Both limits are allowed values: for a range of -8 to 8, a value of 8 goes through and 9
    // gives 7.
    if (value < getMinExposureCompensation() || value > getMaxExposureCompensation()) {
        WexoLog::error(kTag, "setExposureCompensation error: value out of range");
        return 7;
    }
    const int r = ZezEngine::shared().setExposureCompensation(cur->cameraId, static_cast<float>(value));
    WexoLog::info(kTag, "setExposureCompensation :%d cameraid:%s exposureValue:%d", r, textOrNull(cur->cameraId), value);
    return r == 0 ? 0 : 7;
}

int64_t WexoMediaDevice::setCameraZoom(float zoom)
{
    const auto cur = camera();
    if (!cur)
        return 201;
    // Zoom is not compared with the limits here, unlike exposure. Any non-zero answer becomes 7,
    // while 201 is kept for having no current camera.
    const int r = ZezEngine::shared().setZoom(cur->cameraId, zoom);
    WexoLog::info(kTag, "setZoom :%d cameraid:%s zoom:%f", r, textOrNull(cur->cameraId), zoom);
    return r == 0 ? 0 : 7;
}

float WexoMediaDevice::getCameraMaxZoom()
{
    const auto cur = camera();
    // -1 marks the lack of a camera, where the exposure getters use 0.
    return cur ? ZezEngine::shared().getCameraMaxZoom(cur->cameraId) : -1.0f;
}

float WexoMediaDevice::getCameraMinZoom()
{
    const auto cur = camera();
    return cur ? ZezEngine::shared().getCameraMinZoom(cur->cameraId) : -1.0f;
}

bool WexoMediaDevice::isCameraFlashSupported()
{
    const auto cur = camera();
    // Unlike the other controls this asks the bridge even without a current camera, passing no id.
    return ZezEngine::shared().isCameraFlashSupported(cur ? cur->cameraId : std::nullopt);
}

int64_t WexoMediaDevice::enableFlash(bool enable)
{
    const auto cur = camera();
    if (!cur)
        return 201;
    return ZezEngine::shared().enableFlash(cur->cameraId, enable).succ ? 0 : 7;
}

} // namespace wexo::api
