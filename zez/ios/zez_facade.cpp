/*
 * Guards and forwards device calls: a call copies a shared pointer out of its slot, checks it, and
 * runs the device's method with no slot lock held. The initialise calls fill the slots from the
 * factory store, and the terminate calls empty them before stopping what they held. Renderers live
 * in a map keyed by view; VideoRenderStart creates them on demand, and they leave the map once a
 * stop or remove call finds them idle. Motion samples take the opposite path, from the platform
 * source through onMotion to the engine's callbacks. Where both mutexes are needed, lifecycle_ is
 * taken before slots_.
 */
#include "zez/ios/zez_facade.h"
#include "zez/ios/zez_appex_share.h"
#include "zez/ios/zez_audio_std.h"
#include "zez/ios/zez_gl_render.h"
#include "zez/ios/zez_gles2_beauty.h"
#include "zez/ios/zez_camera.h"
#include "zez/ios/zez_mtl_render.h"
#include "zez/ios/zez_screen_capture.h"
#include "zez/ios/zez_vt_codec.h"

#include "platform/appinfo/app_info.h"
#include "platform/clock/mono_clock.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/motion/motion_source.h"
#include "zez/zez_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace zez::ios {

namespace platform = wexo::platform;

namespace {

// Held through the whole of sharedInstance, so two first callers cannot both build a facade. It
// also covers g_failed and the machine globals, which init writes while sharedInstance holds it.
std::mutex g_createLock;
Zez *g_instance = nullptr;
bool g_failed = false;
// The machine family survives a failed later creation (kept from the earlier one).
std::string g_hwMachine;
int g_hwMachineVer = 0;

// The set is built on first use and never freed, so it remains usable while static objects are
// being destroyed at exit.
ZezFactories &factoryStore()
{
    static auto *f = [] {
        auto *factories = new ZezFactories();
        factories->audioDeviceNew = Zez_AudioDeviceNew;  // the platform's one audio device
        factories->videoCaptureNew = Zez_VideoCaptureNew; // the camera manager
        factories->screenCaptureNew = Zez_ScreenCaptureNew; // the in-app screen recorder
        factories->screenShareStart = Zez_ScreenShareStart; // host end of the broadcast link
        factories->screenShareStop = Zez_ScreenShareStop;
        factories->renderNew = Zez_VideoRenderNew;        // the offscreen GLES renderers
        factories->renderNewMetal = Zez_VideoRenderNewMetal; // the CPU renderer of type 4
        factories->beautyShared = [] { return std::shared_ptr<ZezBeauty>(ZezGLES2Beauty::sharedInstance()); };
        factories->registerHardwareCodecs = [](int level, int flags) { ZezCodec_OnLoad(level, flags); };
        return factories;
    }();
    return *f;
}

// Gives the text that VideoRenderAdd puts in its record; an unknown mode yields an empty string
// rather than null, so it can go straight to %s.
const char *renderModeName(int mode)
{
    switch (mode) {
    case 0: return "ZezRenderAuto";
    case 1: return "ZezRenderFullScreen";
    case 2: return "ZezRenderFullContent";
    case 3: return "ZezRenderFullAuto";
    case 4: return "ZezRenderMatch";
    default: return "";
    }
}

} // namespace

// Logs the error and returns the code from the function that uses it. The code argument is
// expanded twice, so pass a constant and not an expression with side effects.
#define FAIL(code, ...)                          \
    do {                                         \
        ZEZ_ERROR_LINE((code), __VA_ARGS__);     \
        return (code);                           \
    } while (0)

Zez *Zez::sharedInstance()
{
    std::lock_guard<std::mutex> l(g_createLock);
    // After a failed creation g_instance is still null, so later calls return null here without
    // asking for the model again.
    if (g_instance || g_failed)
        return g_instance;
    auto *z = new Zez();
    if (!z->init()) {
        delete z;
        g_failed = true;
        return nullptr;
    }
    g_instance = z;
    return g_instance;
}

// Replaces the whole set, so a factory left empty in f is empty from then on, not defaulted.
// Devices already in their slots stay. Nothing locks the store, so call this before other threads
// use the facade, and before the first sharedInstance if registerHardwareCodecs is to be the new
// one, because init runs it.
void Zez::setFactories(ZezFactories f)
{
    factoryStore() = std::move(f);
}

ZezFactories &Zez::factories()
{
    return factoryStore();
}

void Zez::resetForTest()
{
    std::lock_guard<std::mutex> l(g_createLock);
    // The motion callback holds a raw pointer to the facade, so the source is stopped before the
    // object is deleted. Installed factories survive the reset.
    platform::MotionSource::instance().stop();
    delete g_instance;
    g_instance = nullptr;
    g_failed = false;
    g_hwMachine.clear();
    g_hwMachineVer = 0;
}

// Splits the model into a family and the number after it: "iPhone14,5" gives "iPhone" and 14,
// because atoi stops at the comma. A first creation on a model with none of the three prefixes
// fails, which makes sharedInstance fail too.
bool Zez::init()
{
    char model[1024] = {0};
    if (Papp_GetModel(model, sizeof model) != 0) {
        Zez_LogError("UNKNOWN hw.machine");
        return false;
    }
    if (strncmp(model, "iPhone", 6) == 0) {
        g_hwMachine = "iPhone";
        g_hwMachineVer = atoi(model + 6);
    } else if (strncmp(model, "iPad", 4) == 0 || strncmp(model, "iPod", 4) == 0) {
        g_hwMachine = std::string(model, 4);
        g_hwMachineVer = atoi(model + 4);
    } else if (g_hwMachine.empty()) {
        Zez_LogError("UNKNOWN hw.machine");
        return false;
    }
    hwMachine_ = g_hwMachine;
    hwMachineVer_ = g_hwMachineVer;
    // The buffer starts zeroed, so if no version is written strtof yields 0 and VideoInitialize
    // makes no screen capture device.
    char os[256] = {0};
    Papp_GetOsVersion(os, sizeof os);
    osVersion_ = strtof(os, nullptr);
    if (factoryStore().registerHardwareCodecs)
        factoryStore().registerHardwareCodecs(static_cast<int>(osVersion_) * 10, 0);
    return true;
}

// The family must match exactly, so a false result can also mean another family. Do not read it as
// "older": on an iPad both this and isMachineNotGreater answer false for "iPhone". ver is the
// model number, not the marketing name.
bool Zez::isMachineNotLess(const char *family, int ver) const
{
    return family && hwMachine_ == family && hwMachineVer_ >= ver;
}

bool Zez::isMachineNotGreater(const char *family, int ver) const
{
    return family && hwMachine_ == family && hwMachineVer_ <= ver;
}

// No iPad counts as low, and the low and high ranges leave a gap: iPhone 4 and 5, iPod 5 and iPad
// up to 3 are neither.
bool Zez::isLowMachine() const
{
    return isMachineNotGreater("iPhone", 3) || isMachineNotGreater("iPod", 4);
}

bool Zez::isHighMachine() const
{
    return isMachineNotLess("iPhone", 6) || isMachineNotLess("iPad", 4) || isMachineNotLess("iPod", 6);
}

// On the main thread fn has finished when this returns; from another thread it has only been
// queued, so whatever fn refers to must outlive the call.
void Zez::callUIBlock(std::function<void()> fn)
{
    auto &q = platform::MainQueue::instance();
    if (q.isMainThread())
        fn();
    else
        q.post(std::move(fn));
}

uint32_t Zez::startedSensorTypes(uint32_t *startMs) const
{
    if (startMs)
        *startMs = sensorStartMs_.load();
    return sensorTypes_.load();
}

// Returns a copy of the shared pointer. The copy keeps the device alive for the caller even if a
// terminate empties the slot a moment later. The other slot getters work the same way.
std::shared_ptr<ZezAudioDevice> Zez::audioDev() const
{
    std::lock_guard<std::mutex> l(slots_);
    return audio_;
}

std::shared_ptr<ZezVideoCapture> Zez::cameraDev() const
{
    std::lock_guard<std::mutex> l(slots_);
    return camera_;
}

std::shared_ptr<ZezVideoCapture> Zez::screenDev() const
{
    std::lock_guard<std::mutex> l(slots_);
    return screenCapture_;
}

std::shared_ptr<ZezBeauty> Zez::beautyDev() const
{
    std::lock_guard<std::mutex> l(slots_);
    return beauty_;
}

std::string Zez::windowsPrefix() const
{
    std::lock_guard<std::mutex> l(slots_);
    return windowsIdPrefix_;
}

// ---- audio ----

int Zez::AudioInitialize()
{
    std::lock_guard<std::mutex> life(lifecycle_);
    // A second initialise keeps the present device and returns 0. audioDev has released slots_ by
    // the time the lock below is taken; std::mutex is not recursive, so calling it with slots_
    // held would deadlock.
    if (!audioDev()) {
        std::shared_ptr<ZezAudioDevice> made;
        if (factoryStore().audioDeviceNew)
            made = factoryStore().audioDeviceNew();
        if (!made)
            FAIL(ZEZ_ERR_NO_MEMORY, "ZezAudioDevice alloc failed");
        std::lock_guard<std::mutex> l(slots_);
        audio_ = std::move(made);
    }
    Zez_LogInfo("audio initialized");
    return 0;
}

int Zez::AudioTerminate()
{
    std::lock_guard<std::mutex> life(lifecycle_);
    std::shared_ptr<ZezAudioDevice> gone;
    {
        // Emptying the slot first makes new audio calls fail with ZEZ_ERR_AUDIO_NOT_INIT. The
        // stops then run outside slots_, so a slow device does not hold up calls that only need to
        // read a slot.
        std::lock_guard<std::mutex> l(slots_);
        gone = std::move(audio_);
        audio_.reset();
    }
    // Calls that took the device before it left the slot finish on it.
    if (gone) {
        gone->AudioOutputStopAll();
        gone->AudioInputStopAll();
        gone->AudioDeviceTerminate();
    }
    Zez_LogInfo("audio terminated");
    return 0;
}

// Declares audio in the calling function's own scope, outside the do block, so the device stays
// held until that function returns. It can therefore be used once per scope.
#define NEED_AUDIO()                                                   \
    const std::shared_ptr<ZezAudioDevice> audio = audioDev();         \
    do {                                                               \
        if (!audio)                                                    \
            FAIL(ZEZ_ERR_AUDIO_NOT_INIT, "audio not initialized");     \
    } while (0)

int Zez::AudioSessionSetMode(uint32_t mode) { NEED_AUDIO(); return audio->AudioSessionSetMode(mode); }
int Zez::AudioSetup() { NEED_AUDIO(); return audio->AudioSetup(); }
int Zez::AudioInit() { NEED_AUDIO(); return audio->AudioInit(); }
int Zez::AudioUnitStart() { NEED_AUDIO(); return audio->AudioUnitStart(); }
int Zez::AudioUnitStop() { NEED_AUDIO(); return audio->AudioUnitStop(); }
int Zez::AudioDispose() { NEED_AUDIO(); return audio->AudioDispose(); }
int Zez::AudioOutputGetCount() { NEED_AUDIO(); return audio->AudioOutputGetCount(); }
int Zez::AudioOutputStopAll() { NEED_AUDIO(); return audio->AudioOutputStopAll(); }
int Zez::AudioInputGetCount() { NEED_AUDIO(); return audio->AudioInputGetCount(); }
int Zez::AudioInputStopAll() { NEED_AUDIO(); return audio->AudioInputStopAll(); }

int Zez::AudioOutputGetName(int index, char *id, char *name)
{
    NEED_AUDIO();
    // Both buffers are emptied before the device is asked, so a device that writes nothing leaves
    // empty strings. If audio is not initialised the function has already returned and the buffers
    // are untouched.
    if (id) id[0] = 0;
    if (name) name[0] = 0;
    return audio->AudioOutputGetName(index, id, name);
}

int Zez::AudioInputGetName(int index, char *id, char *name)
{
    NEED_AUDIO();
    if (id) id[0] = 0;
    if (name) name[0] = 0;
    return audio->AudioInputGetName(index, id, name);
}

// Used ahead of the device check in the methods below, so a null id is reported as such even when
// the device has not been initialised.
#define NEED_ID(id, code, text)      \
    do {                             \
        if (!(id))                   \
            FAIL((code), text);      \
    } while (0)

int Zez::AudioOutputStart(const char *id, int rate, int channels)
{
    NEED_ID(id, ZEZ_ERR_INVALID_ARG, "null param");
    NEED_AUDIO();
    return audio->AudioOutputStart(id, rate, channels);
}

int Zez::AudioOutputStop(const char *id)
{
    NEED_ID(id, ZEZ_ERR_INVALID_ARG, "null param");
    NEED_AUDIO();
    return audio->AudioOutputStop(id);
}

int Zez::AudioInputStart(const char *id, int rate, int channels, bool aec, bool agc)
{
    NEED_ID(id, ZEZ_ERR_INVALID_ARG, "null param");
    NEED_AUDIO();
    return audio->AudioInputStart(id, rate, channels, aec, agc);
}

int Zez::AudioInputStop(const char *id)
{
    NEED_ID(id, ZEZ_ERR_INVALID_ARG, "null param");
    NEED_AUDIO();
    return audio->AudioInputStop(id);
}

// ---- video capture ----

int Zez::VideoInitialize()
{
    std::lock_guard<std::mutex> life(lifecycle_);
    std::shared_ptr<ZezVideoCapture> camera = cameraDev(), screen, madeScreen;
    if (!camera) {
        if (factoryStore().videoCaptureNew)
            camera = factoryStore().videoCaptureNew();
        if (!camera)
            FAIL(ZEZ_ERR_VIDEO_NOT_INIT, "ZezVideoCapture failed");
    }
    // Screen capture is made only from iOS 11 on. The factories run before slots_ is taken, so
    // other calls can still read the slots while devices are being built.
    if (osVersion_ >= 11 && !screenDev() && factoryStore().screenCaptureNew)
        madeScreen = factoryStore().screenCaptureNew();
    std::shared_ptr<ZezBeauty> beauty;
    if (!beautyDev() && factoryStore().beautyShared)
        beauty = factoryStore().beautyShared();
    {
        // All slots are published under one lock, so no other call sees the camera without the
        // render map. An existing map is kept, with its renderers, when initialise is repeated.
        std::lock_guard<std::mutex> l(slots_);
        camera_ = camera;
        windowsIdPrefix_ = "window_capture_id";
        if (madeScreen)
            screenCapture_ = madeScreen;
        if (beauty)
            beauty_ = beauty;
        if (!renders_)
            renders_ = std::make_unique<std::map<void *, std::shared_ptr<ZezRender>>>();
    }
    Zez_LogInfo("video initialized, iOS version is %lf", static_cast<double>(osVersion_));
    return 0;
}

// Moves the camera, the screen device and the render map out together, then stops and releases
// them with slots_ free. From the move on, renderer calls fail with ZEZ_ERR_NO_RENDER_MAP. The
// beauty filter and the window prefix stay, so the next VideoInitialize does not ask for the
// filter again.
int Zez::VideoTerminate()
{
    std::lock_guard<std::mutex> life(lifecycle_);
    std::shared_ptr<ZezVideoCapture> camera, screen;
    std::unique_ptr<std::map<void *, std::shared_ptr<ZezRender>>> renders;
    {
        std::lock_guard<std::mutex> l(slots_);
        camera = std::move(camera_);
        camera_.reset();
        screen = std::move(screenCapture_);
        screenCapture_.reset();
        renders = std::move(renders_);
    }
    if (camera)
        camera->VideoCaptureStopAll();
    if (screen)
        screen->VideoCaptureStopAll();
    // Drops the map's references after capture has stopped. A renderer that another call still
    // holds is destroyed when that call lets go of it.
    renders.reset();
    Zez_LogInfo("video terminated");
    return 0;
}

// The camera slot also stands for "video is initialised". That is why methods that end up on the
// screen device, such as VideoCaptureStart with a window id, go through this check too.
#define NEED_CAMERA()                                                  \
    const std::shared_ptr<ZezVideoCapture> camera = cameraDev();      \
    do {                                                               \
        if (!camera)                                                   \
            FAIL(ZEZ_ERR_VIDEO_NOT_INIT, "video not initialized");     \
    } while (0)

int Zez::CameraGetCount() { NEED_CAMERA(); return camera->VideoCaptureGetCount(); }

int Zez::CameraGetName(int index, char *id, char *name)
{
    NEED_CAMERA();
    if (id) id[0] = 0;
    if (name) name[0] = 0;
    return camera->VideoCaptureGetName(index, id, name);
}

// Answers with the code alone and no error line when there is no screen device, as on iOS before
// 11.
int Zez::WindowGetCount()
{
    const auto screen = screenDev();
    return screen ? screen->VideoCaptureGetCount() : ZEZ_ERR_VIDEO_NOT_INIT;
}

int Zez::WindowGetName(int index, char *id, char *name)
{
    const auto screen = screenDev();
    if (!screen)
        return ZEZ_ERR_VIDEO_NOT_INIT;
    if (id) id[0] = 0;
    if (name) name[0] = 0;
    return screen->VideoCaptureGetName(index, id, name);
}

// No desktop capture exists on this platform.
int Zez::DesktopGetCount() { return ZEZ_ERR_VIDEO_NOT_INIT; }
int Zez::DesktopGetName(int, char *, char *) { return ZEZ_ERR_VIDEO_NOT_INIT; }

// With no desktop device the call always fails; the id check only decides which code comes back,
// ZEZ_ERR_NULL_CAPTURE for a null id.
int Zez::DesktopCaptureStart(const char *id, int, int, int, int, int)
{
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    FAIL(ZEZ_ERR_VIDEO_NOT_INIT, "desktopcapture not initialized");
}

int Zez::DesktopCaptureExcludeWindow(const char *id, const void *, int)
{
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    FAIL(ZEZ_ERR_VIDEO_NOT_INIT, "desktopcapture not initialized");
}

int Zez::VideoCaptureGetOrient(const char *id, int *face, int *angle)
{
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    NEED_CAMERA();
    return camera->VideoCaptureGetOrient(id, face, angle);
}

int Zez::VideoCaptureStart(const char *id, int width, int height, int fps)
{
    // Event 201 is recorded before the argument checks, so refused starts count as attempts. Event
    // 202 marks success, with 1 for the camera and 2 for the screen; a failed camera start records
    // 200.
    recordEvent(201);
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    NEED_CAMERA();
    // The id's prefix picks the device: "window_capture_id" followed by anything goes to screen
    // capture, other ids to the camera. windowsPrefix returns a copy that lives to the end of this
    // expression, which keeps the c_str pointer valid for the call.
    if (zez::hasIdPrefix(id, windowsPrefix().c_str())) {
        const auto screen = screenDev();
        if (!screen)
            return -1;
        int r = screen->VideoCaptureStart(id, width, height, fps);
        if (r != 0)
            return r;
        recordEvent(202, true, 2);
        return 0;
    }
    int r = camera->VideoCaptureStart(id, width, height, fps);
    if (r != 0) {
        recordEvent(200);
        Zez_LogError("failed to start capture");
        return r;
    }
    recordEvent(202, true, 1);
    return 0;
}

int Zez::VideoCaptureStop(const char *id)
{
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    NEED_CAMERA();
    if (zez::hasIdPrefix(id, windowsPrefix().c_str())) {
        const auto screen = screenDev();
        return screen ? screen->VideoCaptureStop(id) : ZEZ_ERR_NOT_SUPPORTED;
    }
    return camera->VideoCaptureStop(id);
}

int Zez::VideoCaptureStopAll()
{
    NEED_CAMERA();
    // The screen device is optional and its result is dropped; the caller gets the camera's.
    if (const auto screen = screenDev())
        screen->VideoCaptureStopAll();
    return camera->VideoCaptureStopAll();
}

// The id is passed on unchecked here, as in VideoCaptureRotate and VideoCaptureGetCapability, so
// the camera object has to cope with null itself.
int Zez::VideoCaptureFace(const char *id, int face) { NEED_CAMERA(); return camera->VideoCaptureFace(id, face); }
int Zez::VideoCaptureRotate(const char *id, int angle) { NEED_CAMERA(); return camera->VideoCaptureRotate(id, angle); }

int Zez::VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len)
{
    NEED_CAMERA();
    return camera->VideoCaptureGetCapability(id, caps, len);
}

int Zez::VideoCaptureEffect(int effect, const char *json)
{
    NEED_CAMERA();
    return camera->VideoCaptureEffect(effect, json);
}

int Zez::VideoCaptureFocusWithLensPosition(const char *id, float pos)
{
    NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "null param");
    NEED_CAMERA();
    return camera->VideoCaptureFocusLensPosition(id, pos);
}

// Same code as the other capture checks, with a different log text.
#define NEED_CAPTURE_ID(id) NEED_ID(id, ZEZ_ERR_NULL_CAPTURE, "captureId is nil")

int Zez::VideoCaptureHasFlash(const char *id) { NEED_CAPTURE_ID(id); NEED_CAMERA(); return camera->VideoCaptureHasFlash(id); }
int Zez::VideoCaptureSetFlash(const char *id, bool on) { NEED_CAPTURE_ID(id); NEED_CAMERA(); return camera->VideoCaptureSetFlash(id, on); }

int Zez::VideoCaptureGetMinMaxExposureCompensation(const char *id, int *min, int *max)
{
    NEED_CAPTURE_ID(id);
    NEED_CAMERA();
    return camera->VideoCaptureGetMinMaxExposureCompensation(id, min, max);
}

int Zez::VideoCaptureSetExposureCompensation(const char *id, float bias)
{
    NEED_CAPTURE_ID(id);
    NEED_CAMERA();
    return camera->VideoCaptureSetExposureCompensation(id, bias);
}

int Zez::VideoCaptureGetMinMaxZoom(const char *id, float *min, float *max, float *threshold)
{
    NEED_CAPTURE_ID(id);
    NEED_CAMERA();
    return camera->VideoCaptureGetMinMaxZoom(id, min, max, threshold);
}

int Zez::VideoCaptureSetZoom(const char *id, float zoom)
{
    NEED_CAPTURE_ID(id);
    NEED_CAMERA();
    return camera->VideoCaptureSetZoom(id, zoom);
}

int Zez::VideoSnapshot(const char *renderId, int width, int height, const char *file)
{
    // Uses no slot, so it does not depend on VideoInitialize having run.
    return zez::StubDrwSnapshot(renderId, width, height, file);
}

// ---- renderers ----

std::shared_ptr<ZezRender> Zez::render(void *view)
{
    std::lock_guard<std::mutex> l(slots_);
    if (!view || !renders_)
        return nullptr;
    auto it = renders_->find(view);
    return it == renders_->end() ? nullptr : it->second;
}

bool Zez::hasRenderMap() const
{
    std::lock_guard<std::mutex> l(slots_);
    return static_cast<bool>(renders_);
}

size_t Zez::renderCount() const
{
    std::lock_guard<std::mutex> l(slots_);
    return renders_ ? renders_->size() : 0;
}

// Returns the view's renderer, making one if there is none. An existing renderer is returned
// whatever its type, so asking for type 4 on a view that already has another kind does not replace
// it.
std::shared_ptr<ZezRender> Zez::render(void *view, int type)
{
    if (!view) {
        Zez_LogError("view:0x%p is nil, renderType:%d", view, type);
        return nullptr;
    }
    if (auto r = render(view))
        return r;
    if (!hasRenderMap())
        return nullptr;
    // Construction runs without slots_, so two threads may each build a renderer for the same
    // view, and the map may vanish meanwhile. Both cases are settled under the lock below.
    std::shared_ptr<ZezRender> r;
    if (type == 4) {
        if (factoryStore().renderNewMetal)
            r = factoryStore().renderNewMetal(view, 4);
    } else if (factoryStore().renderNew) {
        r = factoryStore().renderNew(view, type);
    }
    if (!r)
        return r;
    // A renderer another thread entered for the view meanwhile stays.
    std::lock_guard<std::mutex> l(slots_);
    if (!renders_)
        return nullptr;
    // emplace inserts nothing when the key exists, so the first renderer wins and both threads get
    // that one. The losing r was declared before the lock, so it is destroyed after the lock is
    // released.
    return renders_->emplace(view, r).first->second;
}

// Checks in a fixed order: map, view, id, renderer. With video not initialised and a null view,
// the caller therefore gets ZEZ_ERR_NO_RENDER_MAP. On success r holds a reference that keeps the
// renderer alive during the call.
int Zez::renderCheck(void *view, const char *id, bool needId, std::shared_ptr<ZezRender> &r, int line)
{
    (void)line;
    if (!hasRenderMap())
        FAIL(ZEZ_ERR_NO_RENDER_MAP, "ZezRenderMap alloc");
    if (!view)
        FAIL(ZEZ_ERR_INVALID_ARG, "view is nil");
    if (needId && !id)
        FAIL(ZEZ_ERR_INVALID_ARG, "render source is nil");
    r = render(view);
    if (!r)
        FAIL(ZEZ_ERR_NO_RENDER, "render is nil");
    return 0;
}

// Removes the renderer from the map once it is no longer active and hands back result unchanged.
// The caller's own reference in r means the erase never runs the destructor under slots_.
int Zez::dropRenderIfIdle(void *view, const std::shared_ptr<ZezRender> &r, int result)
{
    if (r->isActive())
        return result;
    std::lock_guard<std::mutex> l(slots_);
    if (renders_) {
        auto it = renders_->find(view);
        // The entry may have been replaced since r was looked up; comparing the pointers keeps a
        // newer renderer for the same view in place.
        if (it != renders_->end() && it->second == r)
            renders_->erase(it);
    }
    return result;
}

int Zez::VideoRenderStart(void *view, int type)
{
    if (!hasRenderMap())
        FAIL(ZEZ_ERR_NO_RENDER_MAP, "ZezRenderMap alloc");
    if (!view)
        FAIL(ZEZ_ERR_INVALID_ARG, "view is nil");
    // The one place that creates renderers; the other renderer methods fail with ZEZ_ERR_NO_RENDER
    // until a view has been started.
    auto r = render(view, type);
    if (!r)
        FAIL(ZEZ_ERR_NO_RENDER, "render is nil");
    return r->VideoRenderStart(type);
}

// Declares r and reads view and id from the calling function, which is why methods without an id
// argument define a null one first. Pass false for needId there.
#define RENDER_CHECK(needId)                                        \
    std::shared_ptr<ZezRender> r;                                   \
    if (int rc = renderCheck(view, id, (needId), r, __LINE__))      \
        return rc

int Zez::VideoRenderStop(void *view)
{
    const char *id = nullptr;
    RENDER_CHECK(false);
    // The stop is an argument, so it has run before dropRenderIfIdle looks at isActive. The same
    // holds for the two remove methods below.
    return dropRenderIfIdle(view, r, r->VideoRenderStop());
}

int Zez::VideoRenderRemove(void *view, const char *id)
{
    RENDER_CHECK(true);
    return dropRenderIfIdle(view, r, r->VideoRenderRemove(id));
}

int Zez::VideoRenderRemoveAll(void *view)
{
    const char *id = nullptr;
    RENDER_CHECK(false);
    return dropRenderIfIdle(view, r, r->VideoRenderRemoveAll());
}

int Zez::VideoRenderAdd(void *view, const char *id, int zOrder, int fullMode)
{
    RENDER_CHECK(true);
    // snprintf cuts the text at 1023 characters, so a very long id loses the end of the record but
    // cannot overrun the buffer. The record is written before the add and so also appears when the
    // add fails.
    char extend[1024];
    snprintf(extend, sizeof extend, "renderId:%s, zOrder:%d, ZezRenderMode:%s", id, zOrder, renderModeName(fullMode));
    int ids[3] = {-2, 0, 0};
    const char *values[3] = {"-1", "261", extend};
    Zez_KelvraRecordText(ids, values, 3, 0);
    return r->VideoRenderAdd(id, zOrder, fullMode);
}

int Zez::VideoRenderReplace(void *view, const char *id, const char *replacer)
{
    RENDER_CHECK(true);
    return r->VideoRenderReplace(id, replacer);
}

int Zez::VideoRenderMove(void *view, const char *id, float left, float top, float right, float bottom)
{
    RENDER_CHECK(true);
    return r->VideoRenderMove(id, left, top, right, bottom);
}

int Zez::VideoRenderMirror(void *view, const char *id, int mirror)
{
    RENDER_CHECK(true);
    return r->VideoRenderMirror(id, mirror);
}

int Zez::VideoRenderFreeze(void *view, const char *id, int enable)
{
    RENDER_CHECK(true);
    return r->VideoRenderFreeze(id, enable);
}

int Zez::VideoRenderEffect(void *view, const char *id, int effect, const char *json)
{
    RENDER_CHECK(true);
    return r->VideoRenderEffect(id, effect, json);
}

int Zez::VideoRenderMatch(void *view, const char *id, int match, const char *json)
{
    RENDER_CHECK(true);
    return r->VideoRenderMatch(id, match, json);
}

int Zez::VideoRenderSetOrient(void *view, int orient)
{
    const char *id = nullptr;
    RENDER_CHECK(false);
    return r->VideoRenderSetOrient(orient);
}

int Zez::VideoCaptureFocus(void *view, const char *renderId, float x, float y)
{
    const char *id = renderId;
    RENDER_CHECK(true);
    NEED_CAMERA();
    int mode = r->VideoRenderActualFillMode(id);
    const float *rect = r->VideoRenderRectPara(id);
    // A renderer that does not implement the two optional queries answers -1 and null, so focusing
    // through it ends here.
    if (mode == -1 || !rect)
        return ZEZ_ERR_INVALID_ARG;
    Zez_LogInfo("%f  %f  %f  %f: Zez_ViewFocus para", static_cast<double>(rect[0]), static_cast<double>(rect[1]),
                static_cast<double>(rect[2]), static_cast<double>(rect[3]));
    int orient = zez::screenOrientation();
    Zez_LogInfo("%d : _screenOrientation", orient);
    float px, py;
    // Turns the touch point by the screen orientation, taking x and y as fractions from 0 to 1.
    // For (0.2, 0.3), 90 gives (0.7, 0.2), 180 gives (0.8, 0.7) and 270 gives (0.3, 0.8). Any
    // other angle gives (0, 0).
    switch (orient) {
    case 0: px = x; py = y; break;
    case 90: px = 1 - y; py = x; break;
    case 180: px = 1 - x; py = 1 - y; break;
    case 270: px = y; py = 1 - x; break;
    default: px = 0; py = 0; break;
    }
    return camera->VideoCaptureFocus(id, rect, mode, px, py);
}

// ---- motion sensors ----

int Zez::SensorInitialize()
{
    // SensorStart starts the motion source only while this flag is set; without it the call
    // records the types and start time and still returns 0.
    motionManager_ = true;
    Zez_LogInfo("motion initialized");
    return 0;
}

int Zez::SensorStart(uint32_t types, uint32_t)
{
    sensorTypes_ = types;
    // Sets the zero point of the timestamps 100 ms ahead; onMotion drops samples that arrive
    // before it. types is kept for startedSensorTypes and does not filter what is delivered.
    sensorStartMs_ = static_cast<uint32_t>(platform::monoNowMs() + 100);
    auto &m = platform::MotionSource::instance();
    if (motionManager_ && m.available())
        m.start(0.01666666753590107, [this](const platform::MotionSample &s) { onMotion(&s); });
    return 0;
}

namespace {
// Adds gravity and user acceleration to get the total: gravity -1 with user 0.2 gives -0.8.
// timeStampMs is not touched; onMotion sets it itself afterwards.
void fillSensor(ZezSensorData &d, const platform::MotionSample &s)
{
    d.types = 7;
    for (int i = 0; i < 3; i++) {
        d.gravity[i] = static_cast<float>(s.gravity[i]);
        d.acceleration[i] = static_cast<float>(s.gravity[i] + s.userAcceleration[i]);
        d.rotationRate[i] = static_cast<float>(s.rotationRate[i]);
    }
    d.pitch = static_cast<float>(s.pitch);
    d.roll = static_cast<float>(s.roll);
    d.yaw = static_cast<float>(s.yaw);
}
} // namespace

void Zez::onMotion(const void *sample)
{
    const auto &s = *static_cast<const platform::MotionSample *>(sample);
    uint32_t now = static_cast<uint32_t>(platform::monoNowMs());
    if (now < sensorStartMs_)
        return;
    fillSensor(sensorData_, s);
    sensorData_.timeStampMs = now - sensorStartMs_;
    Zez_OnSensorData(&sensorData_);
    float x = sensorData_.gravity[0], y = sensorData_.gravity[1];
    int rotation;
    // The axis with the larger share of gravity decides. Gravity (-0.9, -0.1) gives 90 and (0.1,
    // -1) gives 0; on a tie the y axis wins.
    if (std::abs(y) < std::abs(x))
        rotation = x < 0 ? 90 : 270;
    else
        rotation = y < 0 ? 0 : 180;
    Zez_OnDeviceRotation(rotation);
}

int Zez::SensorGetTypes(uint32_t *types)
{
    if (types)
        *types = 7;
    return 0;
}

int Zez::SensorGetData(ZezSensorData *data)
{
    if (!data)
        return ZEZ_ERR_INVALID_ARG;
    // Reads the source's current sample, not the last one delivered to onMotion, so it does not
    // wait for the 100 ms start delay.
    fillSensor(*data, platform::MotionSource::instance().current());
    return 0;
}

int Zez::SensorStop()
{
    // motionManager_ stays set, so SensorStart can follow without another SensorInitialize.
    platform::MotionSource::instance().stop();
    sensorTypes_ = 0;
    sensorData_ = ZezSensorData{};
    return 0;
}

int Zez::SensorTerminate()
{
    platform::MotionSource::instance().stop();
    motionManager_ = false;
    return ZEZ_ERR_NOT_SUPPORTED;
}

// ---- beauty ----

int Zez::BeautyStrength(int strength, int hue, int sat, int smooth, int filter, int whiten, int red)
{
    const int values[7] = {strength, hue, sat, smooth, filter, whiten, red};
    const char *name = "-[Zez BeautyStrength:hue:sat:smooth:filter:whiten:red:]";
    for (int i = 0; i < 7; i++) {
        // One comparison covers both ends of 0 to 100, since a negative value becomes huge as
        // unsigned: -1 turns into 4294967295. The first bad value ends the call, so sat = 101 is
        // reported as param 3 and nothing is applied.
        if (static_cast<unsigned>(values[i]) > 100) {
            char text[256];
            snprintf(text, sizeof text, "%d=%s((int, int, int ,int, int, int, int): param %d is error)",
                     ZEZ_ERR_INVALID_ARG, name, i + 1);
            Zez_SetLastError(10001, "%s", text);
            FAIL(ZEZ_ERR_INVALID_ARG, "%s", text);
        }
    }
    const auto beauty = beautyDev();
    if (!beauty)
        return ZEZ_ERR_NOT_SUPPORTED;
    return beauty->Beauty_Strength(strength, hue, sat, smooth, filter, whiten, red);
}

int Zez::BeautyFilterSelect(int filter)
{
    if (filter < 1 || filter > 12) {
        char text[160];
        snprintf(text, sizeof text, "%d=%s((int): param 1 is error)", ZEZ_ERR_INVALID_ARG, "-[Zez BeautyFilterSelect:]");
        Zez_SetLastError(10001, "%s", text);
        FAIL(ZEZ_ERR_INVALID_ARG, "%s", text);
    }
    // The range is checked before the filter's presence, so a bad index gets ZEZ_ERR_INVALID_ARG
    // even where no beauty filter exists.
    const auto beauty = beautyDev();
    if (!beauty)
        return ZEZ_ERR_NOT_SUPPORTED;
    return beauty->Filterselect(filter);
}

int Zez::BeautyEffect(const char *captureId, int type, const char *json, int width, int height)
{
    const char *name = "-[Zez BeautyEffect:type:json:width:height:]";
    // Sets the last error, logs the same text and returns the code. param counts from 1 with
    // captureId first, which makes width 4 and height 5.
    auto refuse = [&](int param, const char *what) {
        char text[256];
        snprintf(text, sizeof text, "%d=%s((const char*, ZezBeautyEffectType, const char*, int, int): param %d is %s)",
                 ZEZ_ERR_INVALID_ARG, name, param, what);
        Zez_SetLastError(10001, "%s", text);
        ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_ARG, "%s", text);
        return ZEZ_ERR_INVALID_ARG;
    };
    NEED_CAMERA();
    if (!captureId)
        return refuse(1, "null");
    const auto beauty = beautyDev();
    if (beauty) {
        // Type 2 loads a fixed text and ignores json. Type 1 loads the caller's json, and a null
        // or empty one leaves the filter's settings as they are.
        if (type == 2) {
            char buf[1024];
            snprintf(buf, sizeof buf, "%s", "{\"OpenAll\"}");
            beauty->ReadJson(buf);
        } else if (type == 1 && json && *json) {
            beauty->ReadJson(json);
        }
    }
    if (width < 0)
        return refuse(4, "null");
    if (height < 0)
        return refuse(5, "null");
    // This value stands when there is no beauty filter, yet the camera is still switched on or off
    // below. The camera's own result is not returned.
    int r = ZEZ_ERR_NOT_SUPPORTED;
    if (type == 1 || type == 2) {
        if (beauty)
            r = beauty->StartBeauty(width, height);
        camera->VideoCaptureBeauty(captureId, true);
    } else {
        if (beauty)
            r = beauty->StopBeauty();
        camera->VideoCaptureBeauty(captureId, false);
    }
    return r;
}

// ---- screen sharing and augmented reality ----

int Zez::ScreenAppExStart(const char *id, int fps, const char *group, const char *extension, bool audio)
{
    // Bound by reference to avoid copying the std::function. An empty one must not be called, as
    // it would throw std::bad_function_call, hence the test.
    auto &f = factoryStore().screenShareStart;
    return f ? f(id, fps, group, extension, audio) : ZEZ_ERR_NOT_SUPPORTED;
}

int Zez::ScreenAppExStop()
{
    auto &f = factoryStore().screenShareStop;
    return f ? f() : ZEZ_ERR_NOT_SUPPORTED;
}

int Zez::ARInit() { return ZEZ_ERR_NOT_SUPPORTED; }
int Zez::ARTerm() { return ZEZ_ERR_NOT_SUPPORTED; }
int Zez::ARCaptureStart(void *) { FAIL(ZEZ_ERR_AR_NOT_INIT, "AR not inited"); }
int Zez::ARCaptureStop() { FAIL(ZEZ_ERR_AR_NOT_INIT, "AR not inited"); }
int Zez::ARSetBackgroundImage(const void *, int, int) { FAIL(ZEZ_ERR_AR_NOT_INIT, "AR not inited"); }
int Zez::ARSetBackgroundImage2(void *) { FAIL(ZEZ_ERR_AR_NOT_INIT, "AR not inited"); }

} // namespace zez::ios
