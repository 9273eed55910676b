// ZezEngine: the one way of the public classes into the media framework's C
// interface (Zez_*). It initialises and terminates the framework's devices,
// carries out device and render requests given as request values (answering
// a WexoResult whose succ says whether the framework took the request),
// wraps the camera controls and the screen share through the broadcast
// extension, and hands the framework's device events (notifications with a
// JSON user information) as a name and a compact JSON text to its callbacks.
//
// Threads: requests run on the caller's thread (normally the main thread,
// which the views require); the framework posts its events on the main
// queue, so callbacks run there. The callback list and the observations are
// kept under a lock of their own; callbacks are called outside it, in the
// order they were added.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {
class HostView;
}

namespace wexo::api {

// A render view: the media framework's view (a host view whose layer draws),
// or the app's own.
using ZezView = std::shared_ptr<platform::HostView>;

struct WEXO_API WexoCameraParam {
    int64_t type = 0; // 0 start, 1 stop, 2 switch
    WexoText switchedCamera; // the camera a switch stops
    WexoText camera;         // capture id
    int width = 0, height = 0, framerate = 0, angle = 0;
};

struct WEXO_API WexoAudioParam {
    bool start = false;
    WexoText inputDeviceId, outputDeviceId;
    int outputSamplingRate = 0, outputChannelNumber = 0, inputSamplingRate = 0, inputChannelNumber = 0;
    bool autoStartAudioOutputDevice = false, autoStartAudioInputDevice = false;
    int64_t agcMode = 0, aecType = 0;
};

struct WEXO_API WexoVideoRenderParam {
    int64_t type = 0; // 0 start, 1 stop, 2 replace, 3 rotate
    ZezView view;
    WexoText videoSource; // render id
    WexoText oldVideoSource;
    int renderType = 0; // the framework's render mode
    int angle = 0;
};

struct WEXO_API WexoVideoMirrorParam {
    int64_t type = 0; // mirror type
    ZezView view;
    WexoText videoSource;
};

struct WEXO_API WexoVideoFocusParam {
    ZezView view;
    WexoText videoSource;
    float xPercent = 0, yPercent = 0; // tap point relative to the view
};

struct WEXO_API WexoVideoFreezeParam {
    ZezView view;
    WexoText videoSource;
    bool enable = false;
};

struct WEXO_API WexoSnapshotParam {
    WexoText videoSource;
    int width = 0, height = 0;
    WexoText filePath;
};

struct WEXO_API WexoVideoEffectParam {
    int64_t type = 0; // effect number
    ZezView view;
    WexoText videoSource;
    WexoText paramJson; // effect parameters as JSON text
};

struct WEXO_API WexoMediaNotifyRenderReceived {
    WexoText renderId;
};
struct WEXO_API WexoMediaNotifyRenderStart {
    WexoText renderId;
};
struct WEXO_API WexoMediaNotifyVideoError {
    WexoText renderId;
};

// A media-framework event as the engine reports it.
struct WEXO_API WexoMediaNotify {
    // 0 not recognised, 1 render received, 2 render start, 3 video error, 4 audio error.
    int64_t type = 0;
    std::shared_ptr<WexoMediaNotifyRenderReceived> renderReceived;
    std::shared_ptr<WexoMediaNotifyRenderStart> renderStart;
    std::shared_ptr<WexoMediaNotifyVideoError> videoError;

    // From a notification name and its JSON text (either may be null).
    static WexoMediaNotify initWithData(const char *name, const char *json);
};

// What a registered callback object answers.
class WEXO_API ZezEngineCallback {
public:
    virtual ~ZezEngineCallback() = default;
    // Notification name, cookie -1, the compact JSON of its user information ("" without).
    virtual void onZezNotify(const char *name, int cookie, const char *info) = 0;
};

class WEXO_API ZezEngine {
public:
    // The process-wide bridge, made on first use, never destroyed.
    static ZezEngine &shared();

    // Starts the framework's audio and video devices and listens to their events.
    WexoResult initialize();
    // Stops and terminates the devices and stops listening; the callbacks stay.
    void destroy();

    // A callback not yet listed is added (held until removed); null is ignored.
    void addCallback(const std::shared_ptr<ZezEngineCallback> &callback);
    void removeCallback(const std::shared_ptr<ZezEngineCallback> &callback);

    WexoResult dealCamera(const WexoCameraParam &param);
    // succ NO when a device it started failed.
    WexoResult dealAudio(const WexoAudioParam &param);
    WexoResult dealRender(const WexoVideoRenderParam &param);
    WexoResult videoMirror(const WexoVideoMirrorParam &param);
    WexoResult videoSnapshot(const WexoSnapshotParam &param);
    WexoResult videoFocus(const WexoVideoFocusParam &param);
    WexoResult videoFreeze(const WexoVideoFreezeParam &param);
    WexoResult videoEffect(const WexoVideoEffectParam &param);

    // Camera controls (0 for an id of no camera).
    int getMinExposureCompensation(const WexoText &captureId);
    int getMaxExposureCompensation(const WexoText &captureId);
    // 0, 10001 outside the camera's limits (the framework not asked), or the framework's code.
    int setExposureCompensation(const WexoText &captureId, float value);
    float getCameraMaxZoom(const WexoText &captureId);
    float getCameraMinZoom(const WexoText &captureId);
    float getCameraUpscaleThreshold(const WexoText &captureId);
    // 0, 10001 for a blank id or a zoom outside the camera's limits, or the framework's code.
    int setZoom(const WexoText &captureId, float zoom);
    bool isCameraFlashSupported(const WexoText &captureId);
    WexoResult enableFlash(const WexoText &captureId, bool enable);

    // Id of the first shareable window, nil without one.
    WexoText getScreenCaptureWindowId();
    // Checks, in order: screen id not blank, frame rate 0 to 30, app group id
    // and extension bundle id not blank; then asks the framework.
    WexoResult startScreenAppExtension(const WexoText &screenId, int framerate, const WexoText &appGroupId,
                                       const WexoText &preferredExtension);
    WexoResult stopScreenAppExtension();

    static int translateAecType(int64_t type);
    static int translateAgcType(int64_t type);
    static int translateMirrorType(int64_t type);
    static int translateEffectType(int64_t type);

    // Hands one event to every callback (the handler of each observed name).
    void notify(const char *name, const std::string &userInfo);

private:
    ZezEngine() = default;
    void stopObserving();

    std::mutex mu_;
    std::vector<std::shared_ptr<ZezEngineCallback>> callbacks_;
    std::vector<uint64_t> observers_;
};

} // namespace wexo::api
