// The platform device facade: one object per process through which the
// device-control functions reach the devices (camera manager, screen capture,
// audio device, renderers per view, motion sensors, beauty filter). It checks
// that a device exists and that the arguments are present, forwards, and
// returns the device's result or a negative code with an error line.
//
// Device objects plug in through factories (later subsystems install theirs;
// tests install recording fakes). Initialise and terminate run one at a time
// (every order of them from any threads is safe); every other call takes the
// device (or renderer) it needs from its slot under a short lock and works on
// it outside, so a terminate never frees a device under a call that took it
// (the call finishes on the terminated device). Motion updates arrive on the
// main queue.
#pragma once

#include "zez/zez.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zez::ios {

struct ZezCaptureCapability {
    int32_t width, height, fps;
};

class ZezVideoCapture {
public:
    virtual ~ZezVideoCapture() = default;
    virtual int VideoCaptureGetCount() = 0;
    virtual int VideoCaptureGetName(int index, char *id, char *name) = 0;
    virtual int VideoCaptureGetOrient(const char *id, int *face, int *angle) = 0;
    virtual int VideoCaptureStart(const char *id, int width, int height, int fps) = 0;
    virtual int VideoCaptureStop(const char *id) = 0;
    virtual int VideoCaptureStopAll() = 0;
    virtual int VideoCaptureFace(const char *id, int face) = 0;
    virtual int VideoCaptureRotate(const char *id, int angle) = 0;
    virtual int VideoCaptureEffect(int effect, const char *json) = 0;
    virtual int VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len) = 0;
    // Optional operations: a device without them answers -10003.
    virtual int VideoCaptureFocus(const char *, const float *, int, float, float) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureFocusLensPosition(const char *, float) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureHasFlash(const char *) { return 0; }
    virtual int VideoCaptureSetFlash(const char *, bool) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureGetMinMaxExposureCompensation(const char *, int *, int *) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureSetExposureCompensation(const char *, float) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureGetMinMaxZoom(const char *, float *, float *, float *) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureSetZoom(const char *, float) { return ZEZ_ERR_NOT_SUPPORTED; }
    virtual int VideoCaptureBeauty(const char *, bool) { return ZEZ_ERR_NOT_SUPPORTED; }
};

class ZezAudioDevice {
public:
    virtual ~ZezAudioDevice() = default;
    virtual int AudioSessionSetMode(uint32_t mode) = 0;
    virtual int AudioSetup() = 0;
    virtual int AudioInit() = 0;
    virtual int AudioUnitStart() = 0;
    virtual int AudioUnitStop() = 0;
    virtual int AudioDispose() = 0;
    virtual int AudioOutputGetCount() = 0;
    virtual int AudioOutputGetName(int index, char *id, char *name) = 0;
    virtual int AudioOutputStart(const char *id, int rate, int channels) = 0;
    virtual int AudioOutputStop(const char *id) = 0;
    virtual int AudioOutputStopAll() = 0;
    virtual int AudioInputGetCount() = 0;
    virtual int AudioInputGetName(int index, char *id, char *name) = 0;
    virtual int AudioInputStart(const char *id, int rate, int channels, bool aec, bool agc) = 0;
    virtual int AudioInputStop(const char *id) = 0;
    virtual int AudioInputStopAll() = 0;
    virtual void AudioDeviceTerminate() = 0;
};

class ZezRender {
public:
    virtual ~ZezRender() = default;
    virtual void *view() = 0;
    virtual bool isActive() = 0;
    virtual int VideoRenderAdd(const char *id, int zOrder, int fullMode) = 0;
    virtual int VideoRenderReplace(const char *id, const char *replacer) = 0;
    virtual int VideoRenderRemove(const char *id) = 0;
    virtual int VideoRenderRemoveAll() = 0;
    virtual int VideoRenderMove(const char *id, float left, float top, float right, float bottom) = 0;
    virtual int VideoRenderMirror(const char *id, int mirror) = 0;
    virtual int VideoRenderFreeze(const char *id, int enable) = 0;
    virtual int VideoRenderEffect(const char *id, int effect, const char *json) = 0;
    virtual int VideoRenderMatch(const char *id, int match, const char *json) = 0;
    virtual int VideoRenderSetOrient(int orient) = 0;
    virtual int VideoRenderStart(int type) = 0;
    virtual int VideoRenderStop() = 0;
    // Optional: -1 when unknown / null when there is no rectangle.
    virtual int VideoRenderActualFillMode(const char *) { return -1; }
    virtual const float *VideoRenderRectPara(const char *) { return nullptr; }
};

class ZezBeauty {
public:
    virtual ~ZezBeauty() = default;
    virtual int Beauty_Strength(int strength, int hue, int sat, int smooth, int filter, int whiten, int red) = 0;
    virtual int Filterselect(int filter) = 0;
    virtual int ReadJson(const char *json) = 0;
    virtual int StartBeauty(int width, int height) = 0;
    virtual int StopBeauty() = 0;
};

// Where device objects come from. An empty factory means the device does not
// exist on this build: the facade then answers as when creation fails.
struct ZezFactories {
    std::function<std::shared_ptr<ZezAudioDevice>()> audioDeviceNew;     // Zez_AudioDeviceNew
    std::function<std::shared_ptr<ZezVideoCapture>()> videoCaptureNew;   // Zez_VideoCaptureNew
    std::function<std::shared_ptr<ZezVideoCapture>()> screenCaptureNew;  // Zez_ScreenCaptureNew
    std::function<std::shared_ptr<ZezRender>(void *view, int type)> renderNew;      // Zez_VideoRenderNew
    std::function<std::shared_ptr<ZezRender>(void *view, int type)> renderNewMetal; // Zez_VideoRenderNewMetal
    std::function<std::shared_ptr<ZezBeauty>()> beautyShared;            // the process-wide beauty filter
    std::function<void(int osVersion10, int flags)> registerHardwareCodecs;
    // Screen sharing through the broadcast extension (host side of the loopback link).
    std::function<int(const char *id, int fps, const char *group, const char *extension, bool audio)> screenShareStart;
    std::function<int()> screenShareStop;
};

class Zez {
public:
    // The facade, created on the first call; null for ever when the hardware
    // model is unknown.
    static Zez *sharedInstance();
    // Installs the device factories (before the devices are initialised).
    static void setFactories(ZezFactories f);
    static ZezFactories &factories();
    // Tests: forget the facade so that the next sharedInstance creates it anew.
    static void resetForTest();

    float osVersion() const { return osVersion_; }
    bool isMachineNotLess(const char *family, int ver) const;
    bool isMachineNotGreater(const char *family, int ver) const;
    bool isLowMachine() const;
    bool isHighMachine() const;
    const std::string &hwMachine() const { return hwMachine_; }
    int hwMachineVer() const { return hwMachineVer_; }
    // Runs fn now on the main thread, else queues it there.
    static void callUIBlock(std::function<void()> fn);
    uint32_t startedSensorTypes(uint32_t *startMs) const;

    // Audio.
    int AudioInitialize();
    int AudioTerminate();
    int AudioSessionSetMode(uint32_t mode);
    int AudioSetup();
    int AudioInit();
    int AudioUnitStart();
    int AudioUnitStop();
    int AudioDispose();
    int AudioOutputGetCount();
    int AudioOutputStopAll();
    int AudioInputGetCount();
    int AudioInputStopAll();
    int AudioOutputGetName(int index, char *id, char *name);
    int AudioInputGetName(int index, char *id, char *name);
    int AudioOutputStart(const char *id, int rate, int channels);
    int AudioOutputStop(const char *id);
    int AudioInputStart(const char *id, int rate, int channels, bool aec, bool agc);
    int AudioInputStop(const char *id);

    // Video capture.
    int VideoInitialize();
    int VideoTerminate();
    int CameraGetCount();
    int CameraGetName(int index, char *id, char *name);
    int WindowGetCount();
    int WindowGetName(int index, char *id, char *name);
    int DesktopGetCount();
    int DesktopGetName(int index, char *id, char *name);
    int DesktopCaptureStart(const char *id, int fps, int top, int bottom, int left, int right);
    int DesktopCaptureExcludeWindow(const char *id, const void *windows, int count);
    int VideoCaptureGetOrient(const char *id, int *face, int *angle);
    int VideoCaptureStart(const char *id, int width, int height, int fps);
    int VideoCaptureStop(const char *id);
    int VideoCaptureStopAll();
    int VideoCaptureFace(const char *id, int face);
    int VideoCaptureRotate(const char *id, int angle);
    int VideoCaptureGetCapability(const char *id, ZezCaptureCapability *caps, int *len);
    int VideoCaptureEffect(int effect, const char *json);
    int VideoCaptureFocusWithLensPosition(const char *id, float pos);
    int VideoCaptureHasFlash(const char *id);
    int VideoCaptureSetFlash(const char *id, bool on);
    int VideoCaptureGetMinMaxExposureCompensation(const char *id, int *min, int *max);
    int VideoCaptureSetExposureCompensation(const char *id, float bias);
    int VideoCaptureGetMinMaxZoom(const char *id, float *min, float *max, float *threshold);
    int VideoCaptureSetZoom(const char *id, float zoom);
    int VideoCaptureFocus(void *view, const char *renderId, float x, float y);
    int VideoSnapshot(const char *renderId, int width, int height, const char *file);

    // Renderers.
    std::shared_ptr<ZezRender> render(void *view);
    std::shared_ptr<ZezRender> render(void *view, int type);
    int VideoRenderStart(void *view, int type);
    int VideoRenderStop(void *view);
    int VideoRenderRemove(void *view, const char *id);
    int VideoRenderRemoveAll(void *view);
    int VideoRenderAdd(void *view, const char *id, int zOrder, int fullMode);
    int VideoRenderReplace(void *view, const char *id, const char *replacer);
    int VideoRenderMove(void *view, const char *id, float left, float top, float right, float bottom);
    int VideoRenderMirror(void *view, const char *id, int mirror);
    int VideoRenderFreeze(void *view, const char *id, int enable);
    int VideoRenderEffect(void *view, const char *id, int effect, const char *json);
    int VideoRenderMatch(void *view, const char *id, int match, const char *json);
    int VideoRenderSetOrient(void *view, int orient);
    size_t renderCount() const;

    // Motion sensors.
    int SensorInitialize();
    int SensorTerminate();
    int SensorGetTypes(uint32_t *types);
    int SensorStart(uint32_t types, uint32_t mode);
    int SensorGetData(ZezSensorData *data);
    int SensorStop();

    // Beauty filter.
    int BeautyStrength(int strength, int hue, int sat, int smooth, int filter, int whiten, int red);
    int BeautyFilterSelect(int filter);
    int BeautyEffect(const char *captureId, int type, const char *json, int width, int height);

    // Screen sharing and augmented reality.
    int ScreenAppExStart(const char *id, int fps, const char *group, const char *extension, bool audio);
    int ScreenAppExStop();
    int ARInit();
    int ARTerm();
    int ARCaptureStart(void *);
    int ARCaptureStop();
    int ARSetBackgroundImage(const void *, int, int);
    int ARSetBackgroundImage2(void *);

    bool hasAudio() const { return static_cast<bool>(audioDev()); }
    bool hasCamera() const { return static_cast<bool>(cameraDev()); }

private:
    Zez() = default;
    bool init();
    int dropRenderIfIdle(void *view, const std::shared_ptr<ZezRender> &r, int result);
    int renderCheck(void *view, const char *id, bool needId, std::shared_ptr<ZezRender> &r, int line);
    void onMotion(const void *sample);
    // The slots, read under slots_.
    std::shared_ptr<ZezAudioDevice> audioDev() const;
    std::shared_ptr<ZezVideoCapture> cameraDev() const;
    std::shared_ptr<ZezVideoCapture> screenDev() const;
    std::shared_ptr<ZezBeauty> beautyDev() const;
    std::string windowsPrefix() const;
    bool hasRenderMap() const;

    // Held by each initialise and terminate for its whole run.
    std::mutex lifecycle_;
    // Guards the device slots, the prefix and the render map.
    mutable std::mutex slots_;

    std::string hwMachine_;
    int hwMachineVer_ = 0;
    float osVersion_ = 0;

    std::shared_ptr<ZezVideoCapture> camera_;
    std::string windowsIdPrefix_;
    std::shared_ptr<ZezAudioDevice> audio_;
    std::unique_ptr<std::map<void *, std::shared_ptr<ZezRender>>> renders_;
    std::atomic<bool> motionManager_{false};
    std::shared_ptr<ZezVideoCapture> screenCapture_;
    std::shared_ptr<ZezBeauty> beauty_;
    std::atomic<uint32_t> sensorStartMs_{0};
    std::atomic<uint32_t> sensorTypes_{0};
    ZezSensorData sensorData_{};
};

} // namespace zez::ios
