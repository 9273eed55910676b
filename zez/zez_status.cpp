// Device status table and the JSON device events sent to the audio and video
// listeners: requests, state reports, errors and stop notices.
#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct StatusTable {
    std::map<std::string, zez::DeviceStatus> map;
    std::shared_mutex lock;
};

StatusTable &table(int kind)
{
    static StatusTable *t = new StatusTable[EN_ZEZ_STUB_COUNT];
    return t[kind];
}

std::atomic<ZezEventListener> g_audioListener{nullptr};
std::atomic<ZezEventListener> g_videoListener{nullptr};

bool validKind(int kind)
{
    return kind >= 0 && kind < EN_ZEZ_STUB_COUNT;
}

// Event text in a fixed buffer: members are appended in order; a string value
// longer than an identifier may be marks the text as refused.
class EventText {
public:
    EventText() { buf_[0] = '{'; buf_[1] = 0; }
    EventText &str(const char *key, const char *value)
    {
        if (!ok_)
            return *this;
        put(key);
        char esc[sizeof buf_];
        int n = zez::escapeInto(esc, sizeof esc, value ? value : "");
        if (n < 0) {
            ok_ = false;
            return *this;
        }
        append("\"");
        append(esc);
        append("\"");
        return *this;
    }
    EventText &num(const char *key, long long v)
    {
        if (!ok_)
            return *this;
        put(key);
        char n[32];
        snprintf(n, sizeof n, "%lld", v);
        append(n);
        return *this;
    }
    // Sends the finished text; -10001 when an identifier was refused.
    int send(bool video, int code)
    {
        if (!ok_)
            return ZEZ_ERR_INVALID_ARG;
        append("}");
        int r = 0;
        if (video)
            zez::sendVideoEvent(code, buf_, &r);
        else
            zez::sendAudioEvent(code, buf_, &r);
        return r;
    }
    bool ok() const { return ok_; }

private:
    void put(const char *key)
    {
        if (len_ > 1)
            append(",");
        append("\"");
        append(key);
        append("\":");
    }
    void append(const char *s)
    {
        size_t n = strlen(s);
        if (len_ + n + 1 > sizeof buf_) {
            ok_ = false;
            return;
        }
        memcpy(buf_ + len_, s, n + 1);
        len_ += n;
    }
    char buf_[4096];
    size_t len_ = 1;
    bool ok_ = true;
};

const char *kEventNames[41] = {
    nullptr,
    "audioInReqStart ", "audioInReqStop  ", "audioInDidStat  ", "audioOutReqStart", "audioOutpReqStop",
    "audioOutDidStat ", "audioErrorOccur", "audioOutChange  ", "audioInputVolume  ", "audioInChange  ",
    "audioOutputVolume  ", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "videoCapReqStart", "videoCapReqStop ", "videoCapDidStart", nullptr, nullptr,
    "videoRendReqAdd ", "videoRendDidRecv", "videoRendDidStat", "videoRendDidResz", "videoRendReqRemv",
    "videoCapReqChage", "videoErrorOccur", "VideoRendDidMath", "videoCapStatus  ", "videoSnapshtDone",
    "beautyInitError  ", "videoCapStatChanged  ", nullptr, nullptr, nullptr, "videoPermission"};

int renderEvent(int code, const char *id, intptr_t window, int width, int height, int angle)
{
    return EventText()
        .str("Render", id)
        .num("SourceType", zez::GetRenderSource(id))
        .num("Window", window)
        .num("Width", width)
        .num("Height", height)
        .num("Angle", angle)
        .send(true, code);
}

int errorEvent(bool video, int number, const char *text)
{
    char json[4096];
    if (video) {
        snprintf(json, sizeof json, "{\"ErrorCode\":\"%d%s.\", \"ErrorNumber\":%d, \"VideoError\":%s}", number, "B08",
                 number, text);
    } else {
        char esc[3 * 1024];
        zez::escapeInto(esc, sizeof esc, text, 1023);
        snprintf(json, sizeof json, "{\"ErrorCode\":\"%d%s.\", \"ErrorNumber\":%d, \"AudioError\":\"%s\"}", number,
                 "B08", number, esc);
    }
    int r = 0;
    bool sent = video ? zez::sendVideoEvent(video ? 31 : 7, json, &r) : zez::sendAudioEvent(7, json, &r);
    if (!sent)
        Zez_Log(3, text);
    return r;
}

} // namespace

namespace zez {

bool OnDeviceStarting(int kind, const char *id, DeviceStatus &status)
{
    if (!validKind(kind) || !id)
        return false;
    StatusTable &t = table(kind);
    {
        std::shared_lock<std::shared_mutex> l(t.lock);
        if (t.map.count(id) && kind != EN_ZEZ_STUB_RENDER)
            return false;
    }
    std::unique_lock<std::shared_mutex> l(t.lock);
    auto it = t.map.find(id);
    if (it == t.map.end()) {
        t.map.emplace(id, status);
        l.unlock();
        Zez_LogDebug("Evt:DeviceStarting %d %s", kind, id);
        return true;
    }
    // A pending snapshot is handed out once.
    status = it->second;
    it->second.snapWidth = 0;
    it->second.snapHeight = 0;
    it->second.file.clear();
    return false;
}

bool OnDeviceStopped(int kind, const char *id)
{
    if (!validKind(kind) || !id)
        return false;
    StatusTable &t = table(kind);
    size_t n;
    {
        std::unique_lock<std::shared_mutex> l(t.lock);
        n = t.map.erase(id);
    }
    if (n)
        Zez_LogDebug("Evt:DeviceStopped %d %s", kind, id);
    return n != 0;
}

bool IsDeviceStarted(int kind, const char *id)
{
    if (!validKind(kind) || !id)
        return false;
    StatusTable &t = table(kind);
    std::shared_lock<std::shared_mutex> l(t.lock);
    return t.map.count(id) != 0;
}

int IsOnVideoCapture(const char *captureId)
{
    return IsDeviceStarted(EN_ZEZ_STUB_CAPTURE, captureId) ? 0 : ZEZ_ERR_UNKNOWN_DEVICE;
}

int GetRenderSource(const char *renderId)
{
    if (!renderId)
        return 0;
    StatusTable &t = table(EN_ZEZ_STUB_RENDER);
    std::shared_lock<std::shared_mutex> l(t.lock);
    auto it = t.map.find(renderId);
    return it == t.map.end() ? 0 : it->second.sourceType;
}

int StubDrwSnapshot(const char *renderId, int width, int height, const char *file)
{
    if (!renderId || !width || !height || !file || !*file || width > kMaxPictureSide || height > kMaxPictureSide ||
        width < -kMaxPictureSide || height < -kMaxPictureSide) {
        ZEZ_ERROR_LINE(10001, "invalid param");
        return ZEZ_ERR_INVALID_ARG;
    }
    StatusTable &t = table(EN_ZEZ_STUB_RENDER);
    std::unique_lock<std::shared_mutex> l(t.lock);
    auto it = t.map.find(renderId);
    if (it == t.map.end()) {
        l.unlock();
        ZEZ_ERROR_LINE(12002, "%s: invalid id `%s'", __func__, renderId);
        return ZEZ_ERR_UNKNOWN_DEVICE;
    }
    if (it->second.snapWidth || it->second.snapHeight) {
        l.unlock();
        ZEZ_ERROR_LINE(12037, "%s: snapshot in processing", __func__);
        return ZEZ_ERR_SNAPSHOT_BUSY;
    }
    it->second.file = file;
    it->second.snapWidth = width;
    it->second.snapHeight = height;
    return 0;
}

void statusResetForTest()
{
    for (int k = 0; k < EN_ZEZ_STUB_COUNT; k++) {
        std::unique_lock<std::shared_mutex> l(table(k).lock);
        table(k).map.clear();
    }
    g_audioListener.store(nullptr);
    g_videoListener.store(nullptr);
}

ZezEventListener audioListener() { return g_audioListener.load(); }
ZezEventListener videoListener() { return g_videoListener.load(); }

bool sendAudioEvent(int code, const char *json, int *result)
{
    ZezEventListener l = g_audioListener.load();
    if (!l)
        return false;
    int r = l(code, json, static_cast<int>(strlen(json)));
    if (result)
        *result = r;
    return true;
}

bool sendVideoEvent(int code, const char *json, int *result)
{
    ZezEventListener l = g_videoListener.load();
    if (!l)
        return false;
    int r = l(code, json, static_cast<int>(strlen(json)));
    if (result)
        *result = r;
    return true;
}

int sendCaptureDidStart(const char *id, int face, int width, int height, int angle)
{
    return EventText().str("Capture", id).num("Face", face).num("Width", width).num("Height", height)
        .num("Angle", angle).send(true, 22);
}

int sendRenderRequestAdd(const char *id, int sourceType, int width, int height)
{
    return EventText().str("Render", id).num("SourceType", sourceType).num("Width", width).num("Height", height)
        .send(true, 25);
}

int sendSnapshotDone(const char *file, int width, int height)
{
    return EventText().str("File", file).num("Width", width).num("Height", height).send(true, 34);
}

int sendCaptureStatus(const char *id, int exposure, int brightness, int backlight)
{
    return EventText().str("Capture", id).num("Exposure", exposure).num("Brightness", brightness)
        .num("Backlot", backlight).send(true, 33);
}

int sendAudioDidStart(int code, const char *key, const char *id, int rate, int channels)
{
    return EventText().str(key, id).num("SamplingRate", rate).num("ChannelNumber", channels).send(false, code);
}

int sendAudioVolume(int code, const char *key, const char *id, int rate, int channels, int level, int avg)
{
    bool in = code == 9;
    return EventText().str(key, id).num("SamplingRate", rate).num("ChannelNumber", channels)
        .num(in ? "AudioInputVolume" : "AudioOutputVolume", level)
        .num(in ? "AudioInputVolumeAvg" : "AudioOutputVolumeAvg", avg).send(false, code);
}

} // namespace zez

extern "C" {

int Zez_AudioSetListener(ZezEventListener pfn)
{
    g_audioListener.store(pfn);
    Zez_LogInfo("%d=%s(%p)", 0, __func__, reinterpret_cast<void *>(pfn));
    return 0;
}

int Zez_VideoSetListener(ZezEventListener pfn)
{
    g_videoListener.store(pfn);
    Zez_LogInfo("%d=%s(%p)", 0, __func__, reinterpret_cast<void *>(pfn));
    return 0;
}

const char *Zez_GetEventName(int iCode)
{
    if (iCode < 1 || iCode > 40 || !kEventNames[iCode])
        return "ErrorUnknownEvt";
    return kEventNames[iCode];
}

int Zez_AudioInputRequestStart(const char *pcId, int iRate, int iChannels, int iAec, int iAgc)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_AUDIO_INPUT, pcId);
    if (started || !g_audioListener.load())
        return started ? 1 : 0;
    return EventText().str("AudioInput", pcId).num("SamplingRate", iRate).num("ChannelNumber", iChannels)
        .num("AcousticEchoCancel", iAec).num("AutoGainControl", iAgc).send(false, 1);
}

int Zez_AudioInputRequestStop(const char *pcId)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_AUDIO_INPUT, pcId);
    if (!started || !g_audioListener.load())
        return started ? 1 : 0;
    return EventText().str("AudioInput", pcId).send(false, 2);
}

int Zez_AudioOutputRequestStart(const char *pcId, int iRate, int iChannels)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_AUDIO_OUTPUT, pcId);
    if (started || !g_audioListener.load())
        return started ? 1 : 0;
    return EventText().str("AudioOutput", pcId).num("SamplingRate", iRate).num("ChannelNumber", iChannels)
        .send(false, 4);
}

int Zez_AudioOutputRequestStop(const char *pcId)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_AUDIO_OUTPUT, pcId);
    if (!started || !g_audioListener.load())
        return started ? 1 : 0;
    return EventText().str("AudioOutput", pcId).send(false, 5);
}

int Zez_VideoCaptureRequestStart(const char *pcId, int iWidth, int iHeight, int iFps)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_CAPTURE, pcId);
    if (!g_videoListener.load())
        return started ? 1 : 0;
    return EventText().str("Capture", pcId).num("Width", iWidth).num("Height", iHeight).num("FrameRate", iFps)
        .send(true, started ? 30 : 20);
}

int Zez_VideoCaptureRequestChange(const char *pcId, int iWidth, int iHeight, int iFps)
{
    return EventText().str("Capture", pcId).num("Width", iWidth).num("Height", iHeight).num("FrameRate", iFps)
        .send(true, 30);
}

int Zez_VideoCaptureRequestStop(const char *pcId)
{
    bool started = zez::IsDeviceStarted(EN_ZEZ_STUB_CAPTURE, pcId);
    if (!started || !g_videoListener.load())
        return started ? 1 : 0;
    return EventText().str("Capture", pcId).send(true, 21);
}

int Zez_VideoRenderRequestAdd(const char *pcId, int iSourceType, int iWidth, int iHeight)
{
    return zez::sendRenderRequestAdd(pcId, iSourceType, iWidth, iHeight);
}

int Zez_AudioInputStateChanged(const char *pcId, int iState)
{
    return EventText().str("AudioInput", pcId).num("State", iState).send(false, 10);
}

int Zez_AudioOutputStateChanged(const char *pcId, int iState)
{
    return EventText().str("AudioOutput", pcId).num("State", iState).send(false, 8);
}

int Zez_VideoCaptureStateChanged(const char *pcId, int iState)
{
    return EventText().str("Capture", pcId).num("State", iState).send(true, 36);
}

int Zez_OnVideoCaptureStatus(const char *pcId, int iExposure, int iBrightness, int iBacklight)
{
    if (!pcId)
        return Zez_OnVideoErrorOccurred2(10001, "Camera", "invalid captureId");
    return zez::sendCaptureStatus(pcId, iExposure, iBrightness, iBacklight);
}

int Zez_OnVideoRenderDidReceived(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle)
{
    return renderEvent(26, pcId, iWindow, iWidth, iHeight, iAngle);
}

int Zez_OnVideoRenderDidStarted(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle)
{
    return renderEvent(27, pcId, iWindow, iWidth, iHeight, iAngle);
}

int Zez_OnVideoRenderDidResized(const char *pcId, intptr_t iWindow, int iWidth, int iHeight, int iAngle)
{
    return renderEvent(28, pcId, iWindow, iWidth, iHeight, iAngle);
}

int Zez_OnVideoRenderRequestRemove(const char *pcId, intptr_t iWindow)
{
    return EventText().str("Render", pcId).num("SourceType", zez::GetRenderSource(pcId)).num("Window", iWindow)
        .send(true, 29);
}

int Zez_OnVideoRenderDidMatch(const char *pcId, intptr_t iWindow, int iMatching)
{
    return EventText().str("Render", pcId).num("SourceType", zez::GetRenderSource(pcId)).num("Window", iWindow)
        .num("Matching", iMatching).send(true, 32);
}

int Zez_BeautyInitError(const char *pcText)
{
    return EventText().str("InitError", pcText).send(true, 35);
}

int Zez_VideoOnPermissionGranted(const char *pcText)
{
    int r = 0;
    zez::sendVideoEvent(40, pcText ? pcText : "", &r);
    return r;
}

int Zez_OnVideoErrorOccurred(int iNumber, const char *pcFmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, pcFmt);
    if (pcFmt)
        vsnprintf(text, sizeof text, pcFmt, ap);
    else
        text[0] = 0;
    va_end(ap);
    return errorEvent(true, iNumber, text);
}

int Zez_OnVideoErrorOccurred2(int iNumber, const char *pcType, const char *pcDetail)
{
    char type[1024], detail[1024];
    if (zez::escapeInto(type, sizeof type, pcType ? pcType : "", 1023) < 0)
        type[0] = 0;
    if (zez::escapeInto(detail, sizeof detail, pcDetail ? pcDetail : "", 1023) < 0)
        detail[0] = 0;
    char text[2200];
    snprintf(text, sizeof text, "{\"type\":\"%s\",\"detail\":\"%s\"}", type, detail);
    return errorEvent(true, iNumber, text);
}

int Zez_OnAudioErrorOccurred(int iNumber, const char *pcFmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, pcFmt);
    if (pcFmt)
        vsnprintf(text, sizeof text, pcFmt, ap);
    else
        text[0] = 0;
    va_end(ap);
    return errorEvent(false, iNumber, text);
}

void Zez_OnVideoCaptureDidStop(const char *pcId)
{
    if (!pcId) {
        Zez_OnVideoErrorOccurred2(10001, "Camera", "invalid null inputId");
        return;
    }
    if (zez::OnDeviceStopped(EN_ZEZ_STUB_CAPTURE, pcId))
        Zez_OnVideoRender(pcId, 1, 0, 0, nullptr, nullptr, nullptr, 0);
    Zez_LogInfo("%s(%s)", __func__, pcId);
}

void Zez_OnAudioOutputDidStop(const char *pcId)
{
    if (!pcId) {
        Zez_OnAudioErrorOccurred(10001, "invalid null inputId");
        return;
    }
    zez::OnDeviceStopped(EN_ZEZ_STUB_AUDIO_OUTPUT, pcId);
    Zez_LogInfo("%s(%s)", __func__, pcId);
}

void Zez_OnAudioInputDidStop(const char *pcId)
{
    if (!pcId) {
        Zez_OnAudioErrorOccurred(10001, "invalid null inputId");
        return;
    }
    if (zez::OnDeviceStopped(EN_ZEZ_STUB_AUDIO_INPUT, pcId))
        Zez_OnAudioInput(pcId, 0, 0, nullptr, 0, nullptr, 0, 0, 0);
    Zez_LogInfo("%s(%s)", __func__, pcId);
}

} // extern "C"
