// Device-control functions and the event bridge that turns JSON device events
// into app notifications on the main queue.
#include "zez/ios/zez_api.h"

#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "zez/ios/zez_facade.h"
#include "zez/zez_internal.h"

#include <json-c/json.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

using zez::ios::Zez;

extern "C" {
const char *const ZezAudioDeviceVoice = "VoiceIO";
const char *const ZezAudioError = "AudioError";
const char *const ZezVideoError = "VideoError";
const char *const ZezVideoScreen = "Screen";
const char *const ZezRender = "Render";
const char *const ZezVideoRenderDidReceive = "ZezVideoRenderDidReceive";
const char *const ZezVideoRenderDidStart = "ZezVideoRenderDidStart";
const char *const ZezVideoErrorOccurred = "ZezVideoErrorOccurred";
const char *const ZezAudioErrorOccurred = "ZezAudioErrorOccurred";
const char *const ZezAudioInterrupted = "ZezAudioInterrupted";
const char *const ZezAudioDidResume = "ZezAudioDidResume";
const char *const ZezAudioSessionMode = "ZezAudioSessionMode";
const char *const ZezAudioInputVolume = "ZezAudioInputVolume";
const char *const ZezAudioOutputVolume = "ZezAudioOutputVolume";
}

namespace {

// Text for a %s argument that may be null.
const char *S(const char *s)
{
    return s ? s : "(null)";
}

// Writes the call line (info, or error with the last error) and returns r.
int done(int r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int done(int r, const char *fmt, ...)
{
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    zez::callLine(r, line);
    return r;
}

// The facade, or the code a device function answers without one.
Zez *facade(int &r, int code, const char *name)
{
    Zez *z = Zez::sharedInstance();
    if (!z) {
        ZEZ_ERROR_LINE(code, "%s: no device facade on this machine", name);
        r = code;
    }
    return z;
}

#define AUDIO_FACADE()                                                   \
    int r = 0;                                                           \
    Zez *z = facade(r, ZEZ_ERR_AUDIO_NOT_INIT, __func__)
#define VIDEO_FACADE()                                                   \
    int r = 0;                                                           \
    Zez *z = facade(r, ZEZ_ERR_VIDEO_NOT_INIT, __func__)

void record(int code, bool hasValue = false, int value = 0)
{
    Zez_KelvraRecordEvent(1, hasValue ? 1 : 0, code, value, 0);
}

void recordText(int code, const char *text)
{
    int ids[3] = {-2, 0, 0};
    std::string c = std::to_string(code);
    const char *values[3] = {"-1", c.c_str(), text};
    Zez_KelvraRecordText(ids, values, 3, 0);
}

const char *kNotification[41] = {
    nullptr,
    "ZezAudioInputRequestStart", "ZezAudioInputRequestStop", "ZezAudioInputDidStart", "ZezAudioOutputRequestStart",
    "ZezAudioOutputRequestStop", "ZezAudioOutputDidStart", "ZezAudioErrorOccurred", nullptr, "ZezAudioInputVolume",
    nullptr, "ZezAudioOutputVolume", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "ZezVideoCaptureRequestStart", "ZezVideoCaptureRequestStop", "ZezVideoCaptureDidStart", nullptr, nullptr,
    "ZezVideoRenderRequestAdd", "ZezVideoRenderDidReceive", "ZezVideoRenderDidStart", "ZezVideoRenderDidResize",
    "ZezVideoRenderRequestRemove", "ZezVideoCaptureRequestChange", "ZezVideoErrorOccurred", "ZezVideoRenderDidMatch",
    "ZezVideoCaptureStatus", "ZezVideoSnapshotCompleted", "ZezBeautyInitError", nullptr, nullptr, nullptr, nullptr,
    nullptr};

// Parses the event on the main queue and posts its notification there.
void postEvent(int code, const std::string &text)
{
    json_tokener *tok = json_tokener_new();
    json_object *obj = tok ? json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size())) : nullptr;
    bool ok = obj && json_tokener_get_error(tok) == json_tokener_success &&
              json_tokener_get_parse_end(tok) == text.size();
    if (tok)
        json_tokener_free(tok);
    if (!ok) {
        json_object_put(obj);
        Zez_LogError("json invalid");
        return;
    }
    const char *name = Zez_EventNotificationName(code);
    if (name) {
        std::string info = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
        wexo::platform::NotificationCenter::defaultCenter().post(name, info);
    }
    json_object_put(obj);
}

// The audio and video event listener while the devices are initialised.
int listen(int code, const char *json, int)
{
    if (code == 9)
        Zez_LogDebug("Evt:%s=%s", Zez_GetEventName(code), S(json));
    else
        Zez_LogInfo("Evt:%s=%s", Zez_GetEventName(code), S(json));
    if (!json) {
        Zez_LogError("json invalid:%s", S(json));
        return 0;
    }
    std::string copy(json);
    wexo::platform::MainQueue::instance().post([code, copy] { postEvent(code, copy); });
    return 0;
}

// Starts the portable core with the framework and stops it at exit.
struct LoadHook {
    LoadHook() { Zez_OnIntialize(); }
    ~LoadHook() { Zez_OnTerminate(); }
} g_loadHook;

} // namespace

extern "C" {

const char *Zez_EventNotificationName(int iCode)
{
    return iCode >= 1 && iCode <= 40 ? kNotification[iCode] : nullptr;
}

int Zez_AudioInitialize(void *pOpaque)
{
    Zez_AudioSetListener(listen);
    AUDIO_FACADE();
    if (z)
        r = z->AudioInitialize();
    Zez_LogInfo("Zez Version: %s", Zez_GetVersion());
    return done(r, "%d=%s(%p)", r, __func__, pOpaque);
}

int Zez_AudioTerminate(void)
{
    Zez_AudioSetListener(nullptr);
    AUDIO_FACADE();
    if (z)
        r = z->AudioTerminate();
    return done(r, "%d=%s()", r, __func__);
}

int Zez_VideoInitialize(void *)
{
    Zez_VideoSetListener(listen);
    VIDEO_FACADE();
    if (z)
        r = z->VideoInitialize();
    return done(r, "%d=%s()", r, __func__);
}

int Zez_VideoTerminate(void)
{
    Zez_VideoSetListener(nullptr);
    VIDEO_FACADE();
    if (z)
        r = z->VideoTerminate();
    return done(r, "%d=%s()", r, __func__);
}

#define AUDIO_PLAIN(fn)                          \
    int Zez_##fn(void)                           \
    {                                            \
        AUDIO_FACADE();                          \
        if (z)                                   \
            r = z->fn();                         \
        return done(r, "%d=%s()", r, __func__);  \
    }

AUDIO_PLAIN(AudioSetup)
AUDIO_PLAIN(AudioInit)
AUDIO_PLAIN(AudioDispose)
AUDIO_PLAIN(AudioUnitStart)
AUDIO_PLAIN(AudioUnitStop)
AUDIO_PLAIN(AudioInputGetCount)
AUDIO_PLAIN(AudioOutputGetCount)
AUDIO_PLAIN(AudioOutputStopAll)

int Zez_AudioSessionSetMode(uint32_t iMode)
{
    AUDIO_FACADE();
    if (z)
        r = z->AudioSessionSetMode(iMode);
    return done(r, "%d=%s(%x)", r, __func__, iMode);
}

int Zez_AudioInputGetName(int iIndex, char *pcId, char *pcName)
{
    if (iIndex < 0)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%d, %s, %s)", ZEZ_ERR_INVALID_ARG, __func__, iIndex, S(pcId), S(pcName));
    if (!pcId || !pcName)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%d,%s,%s)", ZEZ_ERR_INVALID_ARG, __func__, iIndex, S(pcId), S(pcName));
    memset(pcId, 0, 512);
    memset(pcName, 0, 512);
    AUDIO_FACADE();
    if (z)
        r = z->AudioInputGetName(iIndex, pcId, pcName);
    return done(r, "%d=%s(%d, %s, %s)", r, __func__, iIndex, pcId, pcName);
}

int Zez_AudioOutputGetName(int iIndex, char *pcId, char *pcName)
{
    if (iIndex < 0 || !pcId || !pcName)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%d,%s,%s)", ZEZ_ERR_INVALID_ARG, __func__, iIndex, S(pcId), S(pcName));
    memset(pcId, 0, 512);
    memset(pcName, 0, 512);
    AUDIO_FACADE();
    if (z)
        r = z->AudioOutputGetName(iIndex, pcId, pcName);
    return done(r, "%d=%s(%d, %s, %s)", r, __func__, iIndex, pcId, pcName);
}

int Zez_AudioInputStart(const char *pcId, int iRate, int iChannels, int iAec, int iAgc)
{
    record(101);
    auto tri = [](int v) { return v >= -1 && v <= 1; };
    if (!pcId || iRate < 0 || iChannels < 0 || !tri(iAec) || !tri(iAgc))
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s,%d,%d,%d,%d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId), iRate,
                    iChannels, iAec, iAgc);
    AUDIO_FACADE();
    if (z)
        r = z->AudioInputStart(pcId, iRate, iChannels, iAec != 0, iAgc != 0);
    if (r != 0)
        record(100);
    if (r == 0) {
        char extend[1024];
        snprintf(extend, sizeof extend, "InputId:%s,SampleRateHz:%d,Channels:%d,AecMode:%d,AgcMode:%d", pcId, iRate,
                 iChannels, iAec, iAgc);
        recordText(103, extend);
    }
    return done(r, "%d=%s(%s, %d, %d, %d, %d)", r, __func__, pcId, iRate, iChannels, iAec, iAgc);
}

int Zez_AudioInputStop(const char *pcId)
{
    if (!pcId)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId));
    AUDIO_FACADE();
    if (z)
        r = z->AudioInputStop(pcId);
    if (r == 0)
        record(112);
    return done(r, "%d=%s(%s)", r, __func__, pcId);
}

int Zez_AudioInputStopAll(void)
{
    AUDIO_FACADE();
    if (z)
        r = z->AudioInputStopAll();
    if (r == 0)
        record(112);
    return done(r, "%d=%s()", r, __func__);
}

int Zez_AudioOutputStart(const char *pcId, int iRate, int iChannels)
{
    record(105);
    if (!pcId || iRate < 0 || iChannels < 0)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s,%d,%d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId), iRate, iChannels);
    AUDIO_FACADE();
    if (z)
        r = z->AudioOutputStart(pcId, iRate, iChannels);
    if (r != 0) {
        record(104);
    } else {
        char extend[1024];
        snprintf(extend, sizeof extend, "OutputId:%s,SampleRateHz:%d,Channels:%d", pcId, iRate, iChannels);
        recordText(107, extend);
    }
    return done(r, "%d=%s(%s, %d, %d)", r, __func__, pcId, iRate, iChannels);
}

int Zez_AudioOutputStop(const char *pcId)
{
    if (!pcId)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId));
    AUDIO_FACADE();
    if (z)
        r = z->AudioOutputStop(pcId);
    return done(r, "%d=%s(%s)", r, __func__, pcId);
}

#define VIDEO_PLAIN(name, call)                  \
    int Zez_##name(void)                         \
    {                                            \
        VIDEO_FACADE();                          \
        if (z)                                   \
            r = z->call();                       \
        return done(r, "%d=%s()", r, __func__);  \
    }

VIDEO_PLAIN(CameraGetCount, CameraGetCount)
VIDEO_PLAIN(WindowGetCount, WindowGetCount)
VIDEO_PLAIN(DesktopGetCount, DesktopGetCount)
VIDEO_PLAIN(VideoCaptureStopAll, VideoCaptureStopAll)
VIDEO_PLAIN(SensorTerminate, SensorTerminate)
VIDEO_PLAIN(SensorStop, SensorStop)
VIDEO_PLAIN(ARInit, ARInit)
VIDEO_PLAIN(ARTerm, ARTerm)
VIDEO_PLAIN(ARCaptureStop, ARCaptureStop)
VIDEO_PLAIN(ScreenAppExStop, ScreenAppExStop)

int Zez_CameraGetName(int iIndex, char *pcId, char *pcName)
{
    if (pcId)
        memset(pcId, 0, 512);
    if (pcName)
        memset(pcName, 0, 512);
    VIDEO_FACADE();
    if (z)
        r = z->CameraGetName(iIndex, pcId, pcName);
    return done(r, "%d=%s(%d, %s, %s)", r, __func__, iIndex, S(pcId), S(pcName));
}

int Zez_DesktopGetName(int iIndex, char *pcId, char *pcName)
{
    if (pcId)
        memset(pcId, 0, 512);
    if (pcName)
        memset(pcName, 0, 512);
    VIDEO_FACADE();
    if (z)
        r = z->DesktopGetName(iIndex, pcId, pcName);
    return done(r, "%d=%s(%d, %s, %s)", r, __func__, iIndex, S(pcId), S(pcName));
}

int Zez_WindowGetName(int iIndex, char *pcId, char *pcName)
{
    if (pcId)
        memset(pcId, 0, 512);
    if (pcName)
        memset(pcName, 0, 512);
    VIDEO_FACADE();
    if (z)
        r = z->WindowGetName(iIndex, pcId, pcName);
    return done(r, "%d=%s(%d,%s,%s)", r, __func__, iIndex, S(pcId), S(pcName));
}

int Zez_VideoCaptureGetOrient(const char *pcId, int *piFace, int *piAngle)
{
    if (!pcId)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s, %d, %d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId),
                    piFace ? *piFace : -1, piAngle ? *piAngle : -1);
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureGetOrient(pcId, piFace, piAngle);
    return done(r, "%d=%s(%s, %d, %d)", r, __func__, pcId, piFace ? *piFace : -1, piAngle ? *piAngle : -1);
}

int Zez_VideoCaptureStart(const char *pcId, int iWidth, int iHeight, int iFps)
{
    if (!pcId || iWidth < 0 || iHeight < 0 || iFps < 0)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s, %d, %d, %d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId), iWidth,
                    iHeight, iFps);
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureStart(pcId, iWidth, iHeight, iFps);
    return done(r, "%d=%s(%s,%d,%d,%d)", r, __func__, pcId, iWidth, iHeight, iFps);
}

int Zez_DesktopCaptureStart(const char *pcId, int iFps, int iTop, int iBottom, int iLeft, int iRight)
{
    VIDEO_FACADE();
    if (z)
        r = z->DesktopCaptureStart(pcId, iFps, iTop, iBottom, iLeft, iRight);
    return done(r, "%d=%s(%s,%d,%d,%d,%d,%d)", r, __func__, S(pcId), iFps, iTop, iBottom, iLeft, iRight);
}

int Zez_VideoCaptureStop(const char *pcId)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureStop(pcId);
    return done(r, "%d=%s(%s)", r, __func__, S(pcId));
}

int Zez_VideoCaptureGetCapability(const char *pcId, ZezCaptureCaps *pCaps, int *piCount)
{
    Zez *z = Zez::sharedInstance();
    if (!z)
        return ZEZ_ERR_VIDEO_NOT_INIT;
    static_assert(sizeof(ZezCaptureCaps) == sizeof(zez::ios::ZezCaptureCapability));
    return z->VideoCaptureGetCapability(pcId, reinterpret_cast<zez::ios::ZezCaptureCapability *>(pCaps), piCount);
}

int Zez_VideoSnapshot(const char *pcRenderId, int iWidth, int iHeight, const char *pcFile)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoSnapshot(pcRenderId, iWidth, iHeight, pcFile);
    return done(r, "%d=%s(%s,%d,%d,%s)", r, __func__, S(pcRenderId), iWidth, iHeight, S(pcFile));
}

int Zez_VideoCaptureFace(const char *pcId, int iFace)
{
    if (!pcId)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s, %d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId), iFace);
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureFace(pcId, iFace);
    return done(r, "%d=%s(%s,%d)", r, __func__, pcId, iFace);
}

int Zez_VideoCaptureRotate(const char *pcId, int iAngle)
{
    if (!pcId)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s, %d)", ZEZ_ERR_INVALID_ARG, __func__, S(pcId), iAngle);
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureRotate(pcId, iAngle);
    return done(r, "%d=%s(%s,%d)", r, __func__, pcId, iAngle);
}

int Zez_DesktopCaptureExcludeWindow(const char *pcId, const void *pWindows, int iCount)
{
    VIDEO_FACADE();
    if (z)
        r = z->DesktopCaptureExcludeWindow(pcId, pWindows, iCount);
    return done(r, "%d=%s(%s,%d)", r, __func__, S(pcId), iCount);
}

int Zez_VideoCaptureEffect(int iType, const char *pcJson)
{
    zez::g_videoCaptureEffectType.store(iType);
    zez::setVideoCaptureEffectJson(pcJson);
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureEffect(iType, pcJson);
    return done(r, "%d=%s(%d,%s)", r, __func__, iType, S(pcJson));
}

int Zez_VideoCaptureHandleFocusMetering(const char *pcRenderId, void *pView, float fX, float fY)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureFocus(pView, pcRenderId, fX, fY);
    return done(r, "%d=%s(%s,%p,%f,%f)", r, __func__, S(pcRenderId), pView, static_cast<double>(fX),
                static_cast<double>(fY));
}

int Zez_VideoCaptureHandleFocusWithLensPosition(const char *pcId, float fPos)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureFocusWithLensPosition(pcId, fPos);
    return done(r, "%d=%s(%s,%f)", r, __func__, S(pcId), static_cast<double>(fPos));
}

int Zez_VideoCaptureHasFlash(const char *pcId)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureHasFlash(pcId);
    return done(r, "%d=%s(%s)", r, __func__, S(pcId));
}

int Zez_VideoCaptureSetFlash(const char *pcId, int bOn)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureSetFlash(pcId, bOn != 0);
    return done(r, "%d=%s(%s,%d)", r, __func__, S(pcId), bOn);
}

int Zez_VideoCaptureGetMinMaxExposureCompensation(const char *pcId, int *piMin, int *piMax)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureGetMinMaxExposureCompensation(pcId, piMin, piMax);
    return done(r, "%d=%s(%s,%d,%d)", r, __func__, S(pcId), piMin ? *piMin : -1, piMax ? *piMax : -1);
}

int Zez_VideoCaptureSetExposureCompensation(const char *pcId, float fBias)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureSetExposureCompensation(pcId, fBias);
    return done(r, "%d=%s(%s,%.2f)", r, __func__, S(pcId), static_cast<double>(fBias));
}

int Zez_VideoCaptureGetMinMaxZoom(const char *pcId, float *pfMin, float *pfMax, float *pfThreshold)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureGetMinMaxZoom(pcId, pfMin, pfMax, pfThreshold);
    return done(r, "%d=%s(%s,%.1f,%.1f,%.1f)", r, __func__, S(pcId), pfMin ? static_cast<double>(*pfMin) : -1.0,
                pfMax ? static_cast<double>(*pfMax) : -1.0, pfThreshold ? static_cast<double>(*pfThreshold) : -1.0);
}

int Zez_VideoCaptureSetZoom(const char *pcId, float fZoom)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoCaptureSetZoom(pcId, fZoom);
    return done(r, "%d=%s(%s,%.1f)", r, __func__, S(pcId), static_cast<double>(fZoom));
}

int Zez_VideoRenderStart(void *pView, int iType)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderStart(pView, iType);
    if (r != 0)
        record(211);
    else
        record(262, true, 1);
    return done(r, "%d=%s(%p)", r, __func__, pView);
}

int Zez_VideoRenderStop(void *pView)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderStop(pView);
    return done(r, "%d=%s(%p)", r, __func__, pView);
}

int Zez_VideoRenderRemoveAll(void *pView)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderRemoveAll(pView);
    return done(r, "%d=%s(%p)", r, __func__, pView);
}

int Zez_VideoRenderAdd(void *pView, const char *pcRenderId, int iZOrder, int iFullMode)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderAdd(pView, pcRenderId, iZOrder, iFullMode);
    return done(r, "%d=%s(%p,%s,%d,%d)", r, __func__, pView, S(pcRenderId), iZOrder, iFullMode);
}

int Zez_VideoRenderReplace(void *pView, const char *pcRenderId, const char *pcReplacer)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderReplace(pView, pcRenderId, pcReplacer);
    return done(r, "%d=%s(%p,%s,%s)", r, __func__, pView, S(pcRenderId), S(pcReplacer));
}

int Zez_VideoRenderRemove(void *pView, const char *pcRenderId)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderRemove(pView, pcRenderId);
    return done(r, "%d=%s(%p,%s)", r, __func__, pView, S(pcRenderId));
}

int Zez_VideoRenderMove(void *pView, const char *pcRenderId, float fLeft, float fTop, float fRight, float fBottom)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderMove(pView, pcRenderId, fLeft, fTop, fRight, fBottom);
    return done(r, "%d=%s(%p,%s,%f,%f,%f,%f)", r, __func__, pView, S(pcRenderId), static_cast<double>(fLeft),
                static_cast<double>(fTop), static_cast<double>(fRight), static_cast<double>(fBottom));
}

int Zez_VideoRenderMirror(void *pView, const char *pcRenderId, int iMirror)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderMirror(pView, pcRenderId, iMirror);
    return done(r, "%d=%s(%p,%s,%d)", r, __func__, pView, S(pcRenderId), iMirror);
}

int Zez_VideoRenderFreeze(void *pView, const char *pcRenderId, int bEnable)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderFreeze(pView, pcRenderId, bEnable);
    return done(r, "%d=%s(%p,%s,%d)", r, __func__, pView, S(pcRenderId), bEnable);
}

int Zez_VideoRenderMatch(void *pView, const char *pcRenderId, int iMatch, const char *pcJson)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderMatch(pView, pcRenderId, iMatch, pcJson);
    return done(r, "%d=%s(%p,%s,%d,%s)", r, __func__, pView, S(pcRenderId), iMatch, S(pcJson));
}

int Zez_VideoRenderEffect(void *pView, const char *pcRenderId, int iEffect, const char *pcJson)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderEffect(pView, pcRenderId, iEffect, pcJson);
    return done(r, "%d=%s(%p,%s,%d,%s)", r, __func__, pView, S(pcRenderId), iEffect, S(pcJson));
}

int Zez_VideoRenderRotate(void *pView, int iOrient)
{
    VIDEO_FACADE();
    if (z)
        r = z->VideoRenderSetOrient(pView, iOrient);
    return done(r, "%d=%s(%p,%d)", r, __func__, pView, iOrient);
}

int Zez_SensorInitialize(void *pOpaque)
{
    VIDEO_FACADE();
    if (z)
        r = z->SensorInitialize();
    return done(r, "%d=%s(%p)", r, __func__, pOpaque);
}

int Zez_SensorGetTypes(uint32_t *piTypes)
{
    VIDEO_FACADE();
    if (z)
        r = z->SensorGetTypes(piTypes);
    return done(r, "%d=%s(%p)", r, __func__, static_cast<void *>(piTypes));
}

int Zez_SensorStart(uint32_t iTypes, uint32_t iMode)
{
    VIDEO_FACADE();
    if (z)
        r = z->SensorStart(iTypes, iMode);
    return done(r, "%d=%s(%u,%u)", r, __func__, iTypes, iMode);
}

int Zez_ARCaptureStart(void *p)
{
    VIDEO_FACADE();
    if (z)
        r = z->ARCaptureStart(p);
    return done(r, "%d=%s(%p)", r, __func__, p);
}

int Zez_ARSetBackgroundImage2(void *p)
{
    VIDEO_FACADE();
    if (z)
        r = z->ARSetBackgroundImage2(p);
    return done(r, "%d=%s(%p)", r, __func__, p);
}

int Zez_ARSetBackgroundImage(const char *pcImage, int iWidth, int iHeight)
{
    VIDEO_FACADE();
    if (z)
        r = z->ARSetBackgroundImage(pcImage, iWidth, iHeight);
    // The image is binary data: its address is logged, not its bytes.
    return done(r, "%d=%s(%p,%d,%d)", r, __func__, static_cast<const void *>(pcImage), iWidth, iHeight);
}

int Zez_ScreenAppExStart(const char *pcId, int iFps, const char *pcGroup, const char *pcExtension)
{
    return Zez_ScreenAppExStart2(pcId, iFps, pcGroup, pcExtension, 0);
}

int Zez_ScreenAppExStart2(const char *pcId, int iFps, const char *pcGroup, const char *pcExtension, int bCaptureAudio)
{
    if (!pcId || !pcGroup || !pcExtension)
        return done(ZEZ_ERR_INVALID_ARG, "%d=%s(%s(const char*, int, const char*, const char*): param 1 is null)",
                    ZEZ_ERR_INVALID_ARG, __func__, __func__);
    VIDEO_FACADE();
    if (z) {
        float os = z->osVersion();
        if (os < 13.0f && (os < 12.0f || bCaptureAudio)) {
            record(205);
            return done(ZEZ_ERR_SCREEN_OS, "%d=%s(%s,%d,%s,%s)", ZEZ_ERR_SCREEN_OS, __func__, pcId, iFps, pcGroup,
                        pcExtension);
        }
        r = z->ScreenAppExStart(pcId, iFps, pcGroup, pcExtension, bCaptureAudio != 0);
        if (r == 0)
            record(202, true, 4);
    }
    return done(r, "%d=%s(%s,%d,%s,%s,%d)", r, __func__, pcId, iFps, pcGroup, pcExtension, bCaptureAudio);
}

int Zez_BeautyStrength(int iStrength, int iHue, int iSat, int iSmooth, int iFilter, int iWhiten, int iRed)
{
    Zez *z = Zez::sharedInstance();
    return z ? z->BeautyStrength(iStrength, iHue, iSat, iSmooth, iFilter, iWhiten, iRed) : ZEZ_ERR_VIDEO_NOT_INIT;
}

int Zez_BeautyFilterSelect(int iFilter)
{
    Zez *z = Zez::sharedInstance();
    return z ? z->BeautyFilterSelect(iFilter) : ZEZ_ERR_VIDEO_NOT_INIT;
}

int Zez_BeautyEffect(const char *pcCaptureId, int iType, const char *pcJson, int iWidth, int iHeight)
{
    Zez *z = Zez::sharedInstance();
    return z ? z->BeautyEffect(pcCaptureId, iType, pcJson, iWidth, iHeight) : ZEZ_ERR_VIDEO_NOT_INIT;
}

} // extern "C"
