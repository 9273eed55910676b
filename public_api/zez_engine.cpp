/*
 * Carries requests down to the framework's C functions and events back up. On the way down,
 * optional texts become C strings, some type numbers are translated, and where a return code is
 * looked at, 0 becomes succ true. On the way up, the observers set by initialize call notify,
 * which passes the event to the registered callbacks; WexoMediaNotify::initWithData can turn such
 * a name and JSON text into a typed value. destroy is the counterpart of initialize and also runs
 * when the application is about to terminate. The mutex guards the callback and observer lists and
 * is released before callbacks run.
 */
#include "public_api/zez_engine.h"

#include "platform/appinfo/app_state.h"
#include "platform/notify/notification_center.h"
#include "platform/render/host_view.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_log.h"
#include "zez/ios/zez_api.h"
#include "util/zjson.h"

#include <stdio.h>

#include <algorithm>

namespace wexo::api {

namespace {

const char *const kEngineTag = "ZezEngine";

// The pointer borrows the text inside t, so it may be used only while t lives unchanged. Nil
// becomes a null pointer, whereas an empty text stays "".
const char *cstr(const WexoText &t)
{
    return t ? t->c_str() : nullptr;
}

bool filled(const WexoText &t)
{
    return t && !t->empty();
}

// For log lines only: a null pointer must not be handed to a %s.
const char *printable(const WexoText &t)
{
    return t ? t->c_str() : "(null)";
}

// The text a string member of a JSON object holds, nil when it holds none.
WexoText member(const ZJSON *obj, const char *name)
{
    // Accepting a null object lets callers pass on the result of parsing without checking it
    // first.
    if (!obj || obj->ucType != ZJSON_OBJECT)
        return std::nullopt;
    ZJSON *m = Zjson_ObjectGet(const_cast<ZJSON *>(obj), name);
    if (!m || m->ucType != ZJSON_STRING)
        return std::nullopt;
    // Copied by its stored length, so the result outlives the JSON tree it came from.
    return std::string(m->u.stStr.pcData ? m->u.stStr.pcData : "", m->u.stStr.iLen);
}

// The last piece of the error text split at ":", else at " ", else nil.
WexoText errorRenderId(const WexoText &text)
{
    if (!text)
        return std::nullopt;
    // The colon wins wherever it stands: "failed:cam 1" gives "cam 1" although a space comes
    // later, and "error 42" gives "42". A separator at the very end gives an empty text, not nil.
    for (char sep : {':', ' '}) {
        const size_t at = text->rfind(sep);
        if (at != std::string::npos)
            return text->substr(at + 1);
    }
    return std::nullopt;
}

} // namespace

// Sets the type and, for types 1 to 3, the one matching detail object; the other pointers stay
// null. The detail object exists even when the JSON has no usable id, so test its renderId
// separately. A null or unknown name leaves type 0.
WexoMediaNotify WexoMediaNotify::initWithData(const char *name, const char *json)
{
    WexoMediaNotify n;
    JsonObj obj = WexoJson::jsonCharToObj(json);
    const std::string event = name ? name : "";
    if (event == ZezVideoRenderDidReceive) {
        n.type = 1;
        n.renderReceived = std::make_shared<WexoMediaNotifyRenderReceived>();
        n.renderReceived->renderId = member(obj.get(), ZezRender);
    } else if (event == ZezVideoRenderDidStart) {
        n.type = 2;
        n.renderStart = std::make_shared<WexoMediaNotifyRenderStart>();
        n.renderStart->renderId = member(obj.get(), ZezRender);
    } else if (event == ZezVideoErrorOccurred) {
        n.type = 3;
        n.videoError = std::make_shared<WexoMediaNotifyVideoError>();
        n.videoError->renderId = errorRenderId(member(obj.get(), ZezVideoError));
    } else if (event == ZezAudioErrorOccurred) {
        n.type = 4;
    }
    return n;
}

ZezEngine &ZezEngine::shared()
{
    // A function-local static is initialised once even when several threads make the first call.
    // As the object is never deleted, the observers may keep a plain this pointer.
    static ZezEngine *engine = new ZezEngine();
    return *engine;
}

WexoResult ZezEngine::initialize()
{
    Zez_AudioInitialize(nullptr);
    Zez_VideoInitialize(nullptr);
    // Drops the observers of an earlier initialize; otherwise a second call would deliver each
    // event twice.
    stopObserving();
    auto &center = platform::NotificationCenter::defaultCenter();
    std::vector<uint64_t> ids;
    for (const char *name : {ZezVideoRenderDidReceive, ZezVideoRenderDidStart, ZezVideoErrorOccurred,
                             ZezAudioInterrupted, ZezAudioDidResume, ZezAudioErrorOccurred, ZezAudioInputVolume,
                             ZezAudioOutputVolume}) {
        // The name is captured by value, because the loop variable is gone by the time an event
        // arrives.
        ids.push_back(center.addObserver(
            name, [this, name](const platform::Notification &n) { notify(name, n.userInfo); }));
    }
    ids.push_back(center.addObserver(platform::kApplicationWillTerminateNotification,
                                     [this](const platform::Notification &) { destroy(); }));
    std::lock_guard<std::mutex> l(mu_);
    observers_ = std::move(ids);
    return WexoResult::init(true);
}

void ZezEngine::stopObserving()
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Swapping empties the member under the lock, and the removal below then runs without it.
        // A second call finds an empty list and does nothing.
        ids.swap(observers_);
    }
    for (uint64_t id : ids)
        platform::NotificationCenter::defaultCenter().removeObserver(id);
}

void ZezEngine::destroy()
{
    // Done before the devices stop, so that events posted during the shutdown are no longer
    // observed.
    stopObserving();
    Zez_AudioInputStopAll();
    Zez_AudioOutputStopAll();
    Zez_AudioTerminate();
    Zez_VideoTerminate();
}

void ZezEngine::addCallback(const std::shared_ptr<ZezEngineCallback> &callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> l(mu_);
    // Compares the pointers, so the same object is listed once however often it is added, and one
    // removeCallback takes it off.
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
        callbacks_.push_back(callback);
}

void ZezEngine::removeCallback(const std::shared_ptr<ZezEngineCallback> &callback)
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> l(mu_);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void ZezEngine::notify(const char *name, const std::string &userInfo)
{
    std::vector<std::shared_ptr<ZezEngineCallback>> list;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The copy lets a callback add or remove callbacks from inside onZezNotify; with the
        // non-recursive mutex still held that would deadlock. It also keeps the objects alive
        // during the loop, so one removed meanwhile can still get this event.
        list = callbacks_;
    }
    // Parsing and printing again gives the compact form. The text lives only until notify returns,
    // so a callback that needs it longer must copy it.
    const std::string info = userInfo.empty() ? "" : WexoJson::objToJson(WexoJson::jsonToObj(userInfo).get());
    for (auto &c : list)
        c->onZezNotify(name, -1, info.c_str());
}

WexoResult ZezEngine::dealCamera(const WexoCameraParam &p)
{
    switch (p.type) {
    // A switch is a stop of the old camera followed by an ordinary start of the new one, hence the
    // fall through. The result of the stop is not looked at.
    case 2:
        Zez_VideoCaptureStop(cstr(p.switchedCamera));
        [[fallthrough]];
    case 0: {
        const int r = Zez_VideoCaptureStart(cstr(p.camera), p.width, p.height, p.framerate);
        // An angle of 0 or less leaves the rotation alone. The answer depends on the start code
        // only, not on the rotation.
        if (p.angle > 0)
            Zez_VideoCaptureRotate(cstr(p.camera), p.angle);
        return WexoResult::init(r == 0);
    }
    case 1:
        Zez_VideoCaptureStop(cstr(p.camera));
        return WexoResult::init(true);
    default:
        return WexoResult::init(false);
    }
}

WexoResult ZezEngine::dealAudio(const WexoAudioParam &p)
{
    WexoLog::error("Zez", "dealAudio start：%d autoStartAudioInputDevice : %d", p.start, p.autoStartAudioInputDevice);
    // Stopping ignores the device ids and flags in the request: all inputs and outputs are
    // stopped.
    if (!p.start) {
        Zez_AudioInputStopAll();
        Zez_AudioOutputStopAll();
        return WexoResult::init(true);
    }
    bool ok = true;
    Zez_AudioSessionSetMode(2);
    // A device is started only with a filled id and its auto-start flag. One that is skipped does
    // not count as a failure, so a start request naming no device still answers succ true.
    if (filled(p.outputDeviceId) && p.autoStartAudioOutputDevice &&
        Zez_AudioOutputStart(cstr(p.outputDeviceId), p.outputSamplingRate, p.outputChannelNumber) != 0) {
        WexoLog::error("Zez", "outputStart fail");
        ok = false;
    }
    // Tried even after the output failed; an output that did start is left running when the input
    // fails.
    if (filled(p.inputDeviceId) && p.autoStartAudioInputDevice &&
        Zez_AudioInputStart(cstr(p.inputDeviceId), p.inputSamplingRate, p.inputChannelNumber,
                            translateAecType(p.aecType), translateAgcType(p.agcMode)) != 0) {
        WexoLog::error("Zez", "inputStart fail");
        ok = false;
    }
    return WexoResult::init(ok);
}

WexoResult ZezEngine::dealRender(const WexoVideoRenderParam &p)
{
    void *view = p.view.get();
    switch (p.type) {
    case 0:
        // The view is started first, then given its source in the requested mode, and then
        // rotated.
        Zez_VideoRenderStart(view, 1);
        Zez_VideoRenderAdd(view, cstr(p.videoSource), 0, p.renderType);
        Zez_VideoRenderRotate(view, -2);
        break;
    case 1:
        Zez_VideoRenderRemoveAll(view);
        Zez_VideoRenderStop(view);
        break;
    // Needs both ids: the old one names the picture to give up, the new one the picture to show.
    case 2: Zez_VideoRenderReplace(view, cstr(p.oldVideoSource), cstr(p.videoSource)); break;
    case 3: Zez_VideoRenderRotate(view, p.angle); break;
    default: return WexoResult::init(false);
    }
    return WexoResult::init(true);
}

WexoResult ZezEngine::videoMirror(const WexoVideoMirrorParam &p)
{
    return WexoResult::init(Zez_VideoRenderMirror(p.view.get(), cstr(p.videoSource), translateMirrorType(p.type)) == 0);
}

WexoResult ZezEngine::videoSnapshot(const WexoSnapshotParam &p)
{
    return WexoResult::init(Zez_VideoSnapshot(cstr(p.videoSource), p.width, p.height, cstr(p.filePath)) == 0);
}

WexoResult ZezEngine::videoFocus(const WexoVideoFocusParam &p)
{
    return WexoResult::init(
        Zez_VideoCaptureHandleFocusMetering(cstr(p.videoSource), p.view.get(), p.xPercent, p.yPercent) == 0);
}

WexoResult ZezEngine::videoFreeze(const WexoVideoFreezeParam &p)
{
    fprintf(stderr, "videoFreeze %d\n", p.enable);
    return WexoResult::init(Zez_VideoRenderFreeze(p.view.get(), cstr(p.videoSource), p.enable) == 0);
}

WexoResult ZezEngine::videoEffect(const WexoVideoEffectParam &p)
{
    return WexoResult::init(Zez_VideoRenderEffect(p.view.get(), cstr(p.videoSource), translateEffectType(p.type),
                                                  cstr(p.paramJson)) == 0);
}

int ZezEngine::getMinExposureCompensation(const WexoText &id)
{
    int min = 0, max = 0;
    Zez_VideoCaptureGetMinMaxExposureCompensation(cstr(id), &min, &max);
    return min;
}

int ZezEngine::getMaxExposureCompensation(const WexoText &id)
{
    int min = 0, max = 0;
    Zez_VideoCaptureGetMinMaxExposureCompensation(cstr(id), &min, &max);
    return max;
}

int ZezEngine::setExposureCompensation(const WexoText &id, float value)
{
    const int max = getMaxExposureCompensation(id);
    const int min = getMinExposureCompensation(id);
    // The limits themselves are allowed: with limits -8 and 8, a value of 8 is passed on and 8.5
    // answers 10001.
    if (value > static_cast<float>(max) || value < static_cast<float>(min))
        return 10001;
    return Zez_VideoCaptureSetExposureCompensation(cstr(id), value);
}

float ZezEngine::getCameraMaxZoom(const WexoText &id)
{
    // One framework call fills all three values, so each zoom getter asks for them all and returns
    // its own. Starting at 0 gives a defined answer if the call writes nothing.
    float min = 0, max = 0, threshold = 0;
    Zez_VideoCaptureGetMinMaxZoom(cstr(id), &min, &max, &threshold);
    return max;
}

float ZezEngine::getCameraMinZoom(const WexoText &id)
{
    float min = 0, max = 0, threshold = 0;
    Zez_VideoCaptureGetMinMaxZoom(cstr(id), &min, &max, &threshold);
    return min;
}

float ZezEngine::getCameraUpscaleThreshold(const WexoText &id)
{
    float min = 0, max = 0, threshold = 0;
    Zez_VideoCaptureGetMinMaxZoom(cstr(id), &min, &max, &threshold);
    return threshold;
}

int ZezEngine::setZoom(const WexoText &id, float zoom)
{
    // A blank id is refused before the framework is asked for any limits.
    if (!filled(id))
        return 10001;
    // The camera's own limits: cutting them to whole numbers would refuse zooms the camera has.
    const float max = getCameraMaxZoom(id);
    const float min = getCameraMinZoom(id);
    if (zoom < min || zoom > max)
        return 10001;
    return Zez_VideoCaptureSetZoom(cstr(id), zoom);
}

bool ZezEngine::isCameraFlashSupported(const WexoText &id)
{
    WexoLog::info(kEngineTag, "isCameraFlashSupported %s", printable(id));
    return Zez_VideoCaptureHasFlash(cstr(id)) > 0;
}

WexoResult ZezEngine::enableFlash(const WexoText &id, bool enable)
{
    WexoLog::info(kEngineTag, "enableFlash %s enable %d", printable(id), enable);
    return WexoResult::init(Zez_VideoCaptureSetFlash(cstr(id), enable) == 0);
}

WexoText ZezEngine::getScreenCaptureWindowId()
{
    // Index 0 is read below, so at least one window has to exist.
    if (Zez_WindowGetCount() < 1) {
        WexoLog::error(kEngineTag, "not getting the desktop!");
        return std::nullopt;
    }
    char id[512], name[512];
    Zez_WindowGetName(0, id, name);
    id[sizeof id - 1] = '\0';
    return std::string(id);
}

WexoResult ZezEngine::startScreenAppExtension(const WexoText &screenId, int framerate, const WexoText &appGroupId,
                                              const WexoText &preferredExtension)
{
    // The first failed check sets the text and ends the chain, so one reason is logged and the
    // framework is not called.
    const char *refusal = nullptr;
    if (IsEmpty::isEmpty(screenId))
        refusal = "startScreenAppEx screenId is illegal!";
    else if (static_cast<unsigned>(framerate) > 30)
        refusal = "startScreenAppEx framerate is empty!";
    else if (IsEmpty::isEmpty(appGroupId))
        refusal = "startScreenAppEx appGroupId is empty!";
    else if (IsEmpty::isEmpty(preferredExtension))
        refusal = "startScreenAppEx preferredExtension is empty!";
    if (refusal) {
        WexoLog::error(kEngineTag, "%s", refusal);
        return WexoResult::init(false);
    }
    return WexoResult::init(
        Zez_ScreenAppExStart(cstr(screenId), framerate, cstr(appGroupId), cstr(preferredExtension)) == 0);
}

WexoResult ZezEngine::stopScreenAppExtension()
{
    return WexoResult::init(Zez_ScreenAppExStop() == 0);
}

// 1 gives 0 and 2 gives -1; any other number, including the request's default 0, gives 1.
int ZezEngine::translateAecType(int64_t type)
{
    return type == 1 ? 0 : type == 2 ? -1 : 1;
}

int ZezEngine::translateAgcType(int64_t type)
{
    return type == 1 ? 0 : type == 2 ? -1 : 1;
}

// Lets 1 to 4 and 8 through unchanged and turns the rest into 0, so 5 gives 0 while 8 stays 8.
int ZezEngine::translateMirrorType(int64_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 4 || type == 8 ? static_cast<int>(type) : 0;
}

// The range check comes before the narrowing to int, so a large 64-bit number gives 0 instead of
// being cut to some valid effect; 9 stays 9 and 10 gives 0.
int ZezEngine::translateEffectType(int64_t type)
{
    return type >= 1 && type <= 9 ? static_cast<int>(type) : 0;
}

} // namespace wexo::api
