// Video side of the callback registries: the capture pipeline, Annex B
// splitting of pre-encoded H.264, the render pipeline with snapshots and
// view requests, rotation state and the sensor pass-through.
#include "zez/zez.h"
#include "zez/zez_callbacks.h"
#include "zez/zez_internal.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Never freed, so a frame that arrives during exit still finds a list.
zez::CallbackList<ZezVideoCaptureCallback> &captureList()
{
    static auto *l = new zez::CallbackList<ZezVideoCaptureCallback>();
    return *l;
}

zez::CallbackList<ZezVideoRenderCallback> &renderList()
{
    static auto *l = new zez::CallbackList<ZezVideoRenderCallback>();
    return *l;
}

zez::CallbackList<ZezSensorCallback> &sensorList()
{
    static auto *l = new zez::CallbackList<ZezSensorCallback>();
    return *l;
}

std::atomic<int> g_padWidth{0}, g_padHeight{0};
// A mask has one bit per quarter turn: 1 for 0 degrees, 2 for 90, 4 for 180, 8 for 270; 15 lets
// all four through.
std::atomic<int> g_captureMask{15}, g_renderMask{15};
std::atomic<int> g_captureAngle{0}, g_renderAngle{0};
std::atomic<int> g_deviceOrientation{0}, g_screenOrientation{0};

bool isDesktopOrWindow(const char *id)
{
    return zez::hasIdPrefix(id, "desktop_capture_id") || zez::hasIdPrefix(id, "window_capture_id");
}

// user is the key for later removal, so a null one is refused before the list is touched, as is a
// null fn.
template <typename Fn>
int addCallback(zez::CallbackList<Fn> &list, void *user, Fn fn, const char *name, bool compact, bool atTop = false)
{
    char line[160];
    if (!user || !fn) {
        snprintf(line, sizeof line, "%d=%s(%p,%p)", ZEZ_ERR_INVALID_ARG, name, user, reinterpret_cast<void *>(fn));
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    if (atTop)
        list.addAtTop(user, fn);
    else
        list.add(user, fn);
    snprintf(line, sizeof line, compact ? "%d=%s(%p,%p)" : "%d=%s(%p, %p)", 0, name, user,
             reinterpret_cast<void *>(fn));
    zez::callLine(0, line);
    return 0;
}

template <typename Fn>
int removeCallback(zez::CallbackList<Fn> &list, void *user, const char *name)
{
    int r = 0;
    if (!user)
        r = ZEZ_ERR_INVALID_ARG;
    else
        list.remove(user);
    char line[128];
    snprintf(line, sizeof line, "%d=%s(%p)", r, name, user);
    zez::callLine(r, line);
    return r;
}

// Gives the device angle to each side whose mask has its bit; a side without it keeps its angle.
// For example -90 becomes 270, whose bit is 1 << 3 = 8, so a side with mask 7 stays as it was.
void reapplyRotation(int d)
{
    d = ((d % 360) + 360) % 360;
    int b = 1 << (d / 90);
    if (g_captureMask.load() & b)
        g_captureAngle.store(d);
    if (g_renderMask.load() & b)
        g_renderAngle.store(d);
    Zez_LogInfo("%s(%d)", "Zez_OnDeviceRotation", d);
}

// The given angle holds only while the device's orientation is outside the mask: with mask 2 and
// angle 180, a device at 0 leaves 180, but a device at 90 replaces it with 90. Mask and angle must
// be stored before reapplyRotation, which reads the one and may replace the other.
int listenRotation(bool capture, int mask, int angle, const char *name)
{
    if (angle % 90 != 0) {
        char line[96];
        snprintf(line, sizeof line, "%d=%s(%d,%d)", ZEZ_ERR_INVALID_ARG, name, mask, angle);
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    (capture ? g_captureMask : g_renderMask).store(mask);
    (capture ? g_captureAngle : g_renderAngle).store(((angle % 360) + 360) % 360);
    reapplyRotation(g_deviceOrientation.load());
    Zez_LogInfo("%s(%d,%d)", name, mask, angle);
    return 0;
}

// Sends one NAL unit on as a captured frame, with enc rewritten to describe it. Types 5, 7 and 8
// (IDR slice, SPS, PPS) set the key flag, which then stays set for later units on the same enc.
// len must be at least 1, as the first byte gives the type.
void deliverUnit(const char *id, int face, int rotation, int angle, int *w, int *h, unsigned char *unit, size_t len,
                 ZezVideoCaptureEncoder *enc, bool last)
{
    int type = unit[0] & 0x1F;
    if (type == 5 || type == 7 || type == 8)
        enc->iFlags |= ZEZ_ENCODER_FLAG_KEY;
    if (last)
        enc->iFlags |= ZEZ_ENCODER_FLAG_LAST_NAL;
    else
        enc->iFlags &= ~ZEZ_ENCODER_FLAG_LAST_NAL;
    enc->iLength = static_cast<uint32_t>(len);
    Zez_OnVideoCapture(id, face, rotation, angle, w, h, unit, enc);
}

} // namespace

namespace zez {

bool hasIdPrefix(const char *id, const char *prefix)
{
    if (!id)
        return false;
    size_t n = strlen(prefix);
    // id[n] is read only after n characters matched, so a shorter id is not read past its end.
    return strncmp(id, prefix, n) == 0 && id[n] != 0;
}

int screenOrientation()
{
    return g_screenOrientation.load();
}

void videoResetForTest()
{
    captureList().clear();
    renderList().clear();
    sensorList().clear();
    g_padWidth = g_padHeight = 0;
    g_captureMask = g_renderMask = 15;
    g_captureAngle = g_renderAngle = 0;
    g_deviceOrientation = g_screenOrientation = 0;
}

} // namespace zez

extern "C" {

int Zez_VideoCaptureAddCallback(void *pUser, ZezVideoCaptureCallback pfn)
{
    return addCallback(captureList(), pUser, pfn, __func__, false);
}

int Zez_VideoCaptureRemoveCallback(void *pUser)
{
    return removeCallback(captureList(), pUser, __func__);
}

int Zez_VideoRenderAddCallback(void *pUser, ZezVideoRenderCallback pfn)
{
    return addCallback(renderList(), pUser, pfn, __func__, false);
}

int Zez_VideoRenderAddCallbackAtTop(void *pUser, ZezVideoRenderCallback pfn)
{
    return addCallback(renderList(), pUser, pfn, __func__, false, true);
}

int Zez_VideoRenderRemoveCallback(void *pUser)
{
    return removeCallback(renderList(), pUser, __func__);
}

int Zez_SensorAddCallback(void *pUser, ZezSensorCallback pfn)
{
    sensorList().add(pUser, pfn);
    return 0;
}

int Zez_SensorRemoveCallback(void *pUser)
{
    sensorList().remove(pUser);
    return 0;
}

// Takes one frame through start notice, effects, callbacks and local rendering, in that order.
// With pEncoder set the picture is already encoded, so effects and rendering are left out. The
// size goes by pointer because a callback may change it for those after it.
void Zez_OnVideoCapture(const char *pcId, int iFace, int iRotation, int iAngle, int *piWidth, int *piHeight,
                        unsigned char *pcPicture, ZezVideoCaptureEncoder *pEncoder)
{
    if (!piWidth || !piHeight || !pcId || !*pcId || !pcPicture || !zez::pictureSizeOk(*piWidth, *piHeight)) {
        ZEZ_ERROR_LINE(10001, "{\"type\":\"Camera\",\"detail\":\"invalid capture data\"}");
        Zez_OnVideoErrorOccurred2(10001, "Camera", "invalid capture data");
        return;
    }
    const int w0 = *piWidth, h0 = *piHeight;
    zez::DeviceStatus st;
    // OnDeviceStarting stands first in the test so that it runs even without a listener.
    if (zez::OnDeviceStarting(EN_ZEZ_STUB_CAPTURE, pcId, st) && zez::videoListener())
        zez::sendCaptureDidStart(pcId, iFace, w0, h0, iAngle);
    const bool screen = isDesktopOrWindow(pcId);
    if (!pEncoder)
        zez::runCaptureEffects(pcId, iFace, w0, h0, pcPicture);
    if (!screen) {
        int ids[3] = {1, 2, 3};
        int values[3] = {w0, h0, iAngle};
        Zez_KelvraRecordByDeviceId(ids, values, 3, pcId);
    }
    const int padW = screen ? g_padWidth.load() : 0, padH = screen ? g_padHeight.load() : 0;
    // A callback drops the frame by setting width or height below 1: once 640x480 has become
    // 0x480, later callbacks are passed over and the test after the loop keeps the picture from
    // the renderer.
    captureList().each([&](auto &e) {
        if (*piWidth < 1 || *piHeight < 1)
            return false;
        e.fn(e.user, pcId, iFace, iRotation, iAngle, piWidth, piHeight, padW, padH, pcPicture, pEncoder);
        return true;
    });
    if (*piWidth != w0 || *piHeight != h0)
        Zez_LogInfo("%s:[%d:%d:%d]CaptureResize %dx%d -> %dx%d", pcId, iFace, iAngle, iRotation, w0, h0, *piWidth,
                    *piHeight);
    // The rotation travels in the timestamp parameter, which Zez_OnVideoRender uses as the
    // snapshot angle for source type 1. Face 1 is mirrored.
    if (!pEncoder && *piWidth >= 1 && *piHeight >= 1)
        Zez_OnVideoRender(pcId, 1, iAngle, iFace == 1 ? 1 : 0, piWidth, piHeight, pcPicture,
                          static_cast<unsigned long>(iRotation));
}

void Zez_OnH264AnnexBCapture(const char *pcId, int iFace, int iRotation, int iAngle, int *piWidth, int *piHeight,
                             unsigned char *pcStream, ZezVideoCaptureEncoder *pEncoder)
{
    if (!pEncoder) {
        Zez_OnVideoErrorOccurred2(10001, "Camera", "invalid encoder");
        return;
    }
    if (!pcStream) {
        Zez_OnVideoErrorOccurred2(10001, "Camera", "invalid bufI420");
        return;
    }
    // Saved up front, because deliverUnit overwrites iLength with the length of each unit.
    const size_t L = pEncoder->iLength;
    const unsigned char *b = pcStream;
    size_t i = 0;
    // Skipping the leading zeros lets one test accept both start codes, 00 00 01 and 00 00 00 01.
    // An empty or all-zero buffer delivers nothing.
    while (i < L && b[i] == 0)
        i++;
    if (i == L)
        return;
    pEncoder->iFlags &= ~ZEZ_ENCODER_FLAG_LAST_NAL;
    if (i >= 2 && b[i] == 1) {
        // For 00 00 00 01 67 AA 00 00 01 65 BB, start is 4. At j = 8 two zeros were counted, so
        // the unit ends at 6 and 67 AA goes out as type 7. Then start is 9, and 65 BB goes out
        // after the loop as the last unit.
        size_t start = i + 1, zeros = 0;
        for (size_t j = start; j < L; j++) {
            if (b[j] == 0) {
                zeros++;
                continue;
            }
            if (b[j] == 1 && zeros >= 2) {
                // The zeros before the 1 belong to the separator, whichever start code it is.
                // Empty units and those of type 9 (access unit delimiter) are passed over here.
                size_t end = j - zeros;
                if (end > start && (b[start] & 0x1F) != 9)
                    deliverUnit(pcId, iFace, iRotation, iAngle, piWidth, piHeight, pcStream + start, end - start,
                                pEncoder, false);
                start = j + 1;
            }
            zeros = 0;
        }
        size_t end = L;
        while (end > start && b[end - 1] == 0)
            end--;
        if (end > start)
            deliverUnit(pcId, iFace, iRotation, iAngle, piWidth, piHeight, pcStream + start, end - start, pEncoder,
                        true);
    } else {
        // Without a start code in front, the bytes count as one unit and are not searched further.
        deliverUnit(pcId, iFace, iRotation, iAngle, piWidth, piHeight, pcStream + i, L - i, pEncoder, false);
    }
}

// A null size or picture means the source has stopped; the callbacks are still run, so that they
// learn of it.
void Zez_OnVideoRender(const char *pcId, int iSourceType, int iAngle, int iMirror, int *piWidth, int *piHeight,
                       unsigned char *pcPicture, unsigned long iTimestamp)
{
    if (!pcId) {
        ZEZ_ERROR_LINE(10001, "{\"type\":\"Render\",\"detail\":\"invalid id\"}");
        Zez_OnVideoErrorOccurred2(10001, "Render", "invalid id");
        return;
    }
    bool first = false;
    if (piWidth && piHeight && pcPicture) {
        zez::DeviceStatus st;
        st.sourceType = iSourceType;
        first = zez::OnDeviceStarting(EN_ZEZ_STUB_RENDER, pcId, st);
        // The first frame gives no snapshot; later ones do when OnDeviceStarting has filled in a
        // size and a file.
        if (!first && st.snapWidth && st.snapHeight && !st.file.empty())
            zez::WriteJpgFile(pcPicture, *piWidth, *piHeight, st.snapWidth, st.snapHeight, st.file.c_str(),
                              iSourceType == 1 ? static_cast<int>(iTimestamp) : iAngle);
    } else {
        zez::OnDeviceStopped(EN_ZEZ_STUB_RENDER, pcId);
    }
    int sum = 0;
    renderList().each([&](auto &e) {
        sum += e.fn(e.user, pcId, iSourceType, iAngle, iMirror, piWidth, piHeight, pcPicture, iTimestamp);
        return true;
    });
    // A total of 0 from the callbacks on the first frame is taken as nobody showing the source, so
    // the listener is asked for a view. first is true only where the pointers were checked, so the
    // sizes can be read. 640x480 at 90 degrees is requested as 480x640.
    if (first && sum == 0 && zez::videoListener()) {
        bool swap = iAngle == 90 || iAngle == 270;
        zez::sendRenderRequestAdd(pcId, iSourceType, swap ? *piHeight : *piWidth, swap ? *piWidth : *piHeight);
    }
}

void Zez_SetPaddingSize(int iWidth, int iHeight)
{
    g_padWidth.store(iWidth < 0 ? 0 : iWidth);
    g_padHeight.store(iHeight < 0 ? 0 : iHeight);
}

void Zez_OnSensorData(const ZezSensorData *pData)
{
    sensorList().each([&](auto &e) {
        e.fn(e.user, pData);
        return true;
    });
}

// The outputs are written only on success, and each of them may be null.
int Zez_SensorDataGetAttitude(const ZezSensorData *pData, float *pfTilt, float *pfSecond, float *pfRotation)
{
    if (!pData) {
        char line[160];
        snprintf(line, sizeof line, "%d=%s(%p, %p, %p, %p): null sensor data", ZEZ_ERR_INVALID_ARG, __func__,
                 static_cast<const void *>(pData), static_cast<void *>(pfTilt), static_cast<void *>(pfSecond),
                 static_cast<void *>(pfRotation));
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    if (!(pData->types & 2)) {
        char line[160];
        snprintf(line, sizeof line, "%d=%s(%p, %p, %p, %p, (sensor->types:%u))", ZEZ_ERR_NO_ATTITUDE, __func__,
                 static_cast<const void *>(pData), static_cast<void *>(pfTilt), static_cast<void *>(pfSecond),
                 static_cast<void *>(pfRotation), pData ? pData->types : 0u);
        zez::callLine(ZEZ_ERR_NO_ATTITUDE, line);
        return ZEZ_ERR_NO_ATTITUDE;
    }
    const float *v = (pData->types & 1) ? pData->gravity : pData->acceleration;
    float x = v[0], y = v[1], z = v[2];
    float tilt = atan2f(sqrtf(x * x + y * y), -z);
    float second = 0, rotation;
    // The x-y direction is used only if that part is at least half of |z|; nearer to flat it is
    // too weak to give a steady angle, and roll and yaw take over. x = 0, y = -9.8, z = 0 gives
    // tilt pi/2 and rotation pi/2 - pi/2 = 0.
    if (4 * (x * x + y * y) >= z * z) {
        // The difference can fall to -3pi/2, so a full turn brings it back: x = -1, y = 1 gives
        // -3pi/4 - pi/2 = -5pi/4, which becomes 3pi/4.
        rotation = atan2f(-y, x) - static_cast<float>(M_PI) / 2;
        if (rotation < -static_cast<float>(M_PI))
            rotation += 2 * static_cast<float>(M_PI);
        else if (rotation > static_cast<float>(M_PI))
            rotation -= 2 * static_cast<float>(M_PI);
    } else {
        second = pData->roll;
        rotation = pData->yaw;
    }
    if (pfTilt)
        *pfTilt = tilt;
    if (pfSecond)
        *pfSecond = second;
    if (pfRotation)
        *pfRotation = rotation;
    return 0;
}

int Zez_VideoCaptureListenRotation(int iMask, int iAngle)
{
    return listenRotation(true, iMask, iAngle, __func__);
}

int Zez_VideoRenderListenRotation(int iMask, int iAngle)
{
    return listenRotation(false, iMask, iAngle, __func__);
}

void Zez_OnDeviceRotation(int iOrientation)
{
    int d = ((iOrientation % 360) + 360) % 360;
    // Kept as well as applied, since a later listenRotation call applies it again under its new
    // mask.
    g_deviceOrientation.store(d);
    reapplyRotation(d);
}

// Kept apart from the device's rotation: the capture and render angles do not follow it.
int Zez_VideoScreenOrientation(int iOrientation)
{
    g_screenOrientation.store(((iOrientation % 360) + 360) % 360);
    Zez_LogInfo("%s(%d)", __func__, iOrientation);
    return 0;
}

int Zez_VideoCaptureOrientation(void) { return g_captureAngle.load(); }
int Zez_VideoRenderOrientation(void) { return g_renderAngle.load(); }
int Zez_DeviceOrientation(void) { return g_deviceOrientation.load(); }

} // extern "C"
