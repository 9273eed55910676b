// WexoMediaDevice: the process-wide owner of the local media devices. It
// lists, opens, switches and closes the cameras, keeps the video canvases
// (camera, app-fed "video file" and other sources), takes frames and samples
// the app feeds itself, starts and routes the audio of the voice-processing
// device "VoiceIO", captures the screen in the app or through the broadcast
// extension, and controls exposure, zoom and torch. Every device action is a
// request to the media framework bridge (ZezEngine) or a Zez_* call; changes
// the rest of the system must hear about go to the engine object.
//
// Results of the operations answering a code: 0 done, 2 no data given, 7
// failed or not allowed now, 201 no camera or the camera not open. Log lines
// go through WexoLog with the tag "WexoMediaDevice".
//
// Threads: control calls come from the app's thread (normally the main one),
// one at a time; the getters from any thread. The app-fed frames (both
// setVideoFileFrame forms) may come from any thread: they share a frame lock
// with the start and stop of the app-fed camera, held while a frame is
// converted and handed to the capture callbacks, so those callbacks must not
// stop the app-fed camera. Custom audio runs on the caller's thread and reads
// the configuration without a lock. The device's state lock keeps the lists,
// the cameras, the ids and the configuration; it is also the lock of
// currentScreenCaptureId, which the engine's handling of the broadcast
// signals takes too (takeCurrentScreenCaptureId), so a stop is announced
// once. Nothing is called under the state lock.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/zez_engine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {
class PixelBuffer;
}

namespace wexo::api {

class WexoScreenSharingManager;

// What the device expects of the engine object.
class WEXO_API WexoMediaDeviceEngine {
public:
    virtual ~WexoMediaDeviceEngine() = default;
    // The camera or the app-fed camera changed (the engine re-binds the camera and tells the app).
    virtual void notifyCameraUpdate(bool async) = 0;
    // Broadcast screen capture stopped (the engine tells the app).
    virtual void notifyScreenCaptureStop(bool async) = 0;
};

struct WEXO_API WexoMediaDeviceCamera {
    WexoText cameraId;
    WexoText cameraName;
    int64_t cameraType = 0; // 1 front, 2 back, 3 any other facing
};

struct WEXO_API WexoMediaDeviceWindow {
    WexoText windowId;
    WexoText windowName;
};

struct WEXO_API WexoMediaConfig {
    int audioInputSamplingRate = 0; // 0: the device's own
    int audioOutputSamplingRate = 0;
    int audioInputChannelNumber = 0;
    int audioOutputChannelNumber = 0;
    bool defaultSpeakerOn = false;
    bool autoStartAudioOutputDevice = true;
    bool autoStartAudioInputDevice = true;
    int64_t aecType = 1;
    int64_t agcMode = 1;
    int captureWidth = 640;
    int captureHeight = 360;
    int framerate = 30;
};

using WexoCameraList = std::vector<std::shared_ptr<WexoMediaDeviceCamera>>;
using WexoCanvas = std::shared_ptr<WexoVideoCanvas>;

class WEXO_API WexoMediaDevice : public std::enable_shared_from_this<WexoMediaDevice> {
public:
    static constexpr const char *kVideoFileId = "6e946949562a5cee94987c91ae53162b";
    static constexpr const char *kScreenCaptureVideoFileId = "6e946949562a5cee94987c91ae53162a";
    static constexpr const char *kAudioDeviceId = "VoiceIO";
    static constexpr const char *kCustomInputId = "inputId";
    static constexpr const char *kCustomOutputId = "outputId";

    // The process-wide device (a second call returns it unchanged); null without an engine.
    static std::shared_ptr<WexoMediaDevice> initWithRtcEngine(const std::shared_ptr<WexoMediaDeviceEngine> &engine);
    // The process-wide device, null when none.
    static std::shared_ptr<WexoMediaDevice> shared();
    // Tears the process-wide device down (the bridge's devices terminate).
    static void destroy();

    // ---- cameras and canvases ----
    // Enumerated once: a list that holds cameras is not read again.
    WexoCameraList cameras();
    bool hasCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera);
    std::shared_ptr<WexoMediaDeviceCamera> camera();
    std::shared_ptr<WexoMediaDeviceCamera> defaultCamera();
    void setDefaultCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera);
    bool cameraOpen() const { return cameraOpen_.load(); }
    bool videoFileOpen() const { return videoFileOpen_.load(); }
    std::string videoFileId() const { return kVideoFileId; }
    std::string screenCaptureVideoFileId() const { return kScreenCaptureVideoFileId; }

    bool startCamera();
    int64_t stopCamera();
    int64_t switchCamera();
    int64_t switchCamera(const std::shared_ptr<WexoMediaDeviceCamera> &camera);
    WexoCanvas startCameraVideo(int64_t renderType);
    WexoCanvas startCameraVideo(int64_t renderType, ZezView view);
    WexoCanvas startVideo(const WexoText &videoSource, int64_t renderType);
    WexoCanvas startVideo(const WexoText &videoSource, int64_t renderType, ZezView view);
    void stopVideo(const WexoCanvas &canvas);
    void stopAllVideos();
    // Search order: camera canvases, other canvases, video-file canvases.
    WexoCanvas getCanvasByRenderId(const WexoText &renderId);
    void setCameraProperty(int width, int height, int framerate);
    void setVideoAngle(int64_t angle);
    int64_t videoAngle() const { return videoAngle_.load(); }

    // Camera controls on the current camera.
    int getMinExposureCompensation();
    int getMaxExposureCompensation();
    // 1.0 with a current camera (the camera's biases are whole numbers), else 0.
    float getExposureCompensationStep();
    int64_t setExposureCompensation(int value);
    int64_t setCameraZoom(float zoom);
    float getCameraMaxZoom();
    float getCameraMinZoom();
    bool isCameraFlashSupported();
    int64_t enableFlash(bool enable);

    // ---- app-fed video ----
    int64_t startVideoFile();
    int64_t stopVideoFile();
    // A frame in a media-framework pixel format (1..15); the data must hold the
    // whole picture. 7 when the camera is off, the data is short, the size or the
    // format is unusable or the conversion fails.
    int64_t setVideoFileFrame(const void *data, size_t length, int64_t format, int width, int height);
    // A locked NV12 ("420v", "420f", even sides) or "BGRA" pixel buffer, turned by
    // angle (0, 90, 180, 270); mirror goes to the capture callbacks as the facing.
    int64_t setVideoFileFrame(platform::PixelBuffer *pixelBuffer, int angle, int mirror);

    // ---- audio ----
    bool startAudio();
    bool stopAudio();
    void restartAudio();
    bool audioStart() const { return audioStart_.load(); }
    bool audioInterrupt() const { return audioInterrupt_.load(); }
    bool isSpeakerOn();
    int64_t enableSpeaker(bool on);
    bool speakerOn() const { return speakerOn_.load(); }
    std::string getAudioOutputType();
    // 16-bit samples pushed as the microphone ("inputId") when the input is not auto-started.
    int64_t inputCustomAudioData(const void *data, size_t length, int sampleRateHz, int channels, int playDelayMS,
                                 int recDelayMS, int clockDrift);
    // Speaker samples pulled into the app's buffer ("outputId") when the output is not auto-started.
    int64_t getAudioOutputData(char *buffer, int length, int sampleRateHz, int channels);

    // ---- screen capture ----
    std::vector<WexoMediaDeviceWindow> windows();
    void setScreenCaptureProperty(int width, int height, int framerate);
    // In-app capture of the first shareable window.
    bool enableScreenCapture(bool enable);
    // Capture through the broadcast upload extension.
    bool enableScreenCapture(bool enable, const WexoText &appGroupId, const WexoText &preferredExtension);
    WexoText currentScreenCaptureId();
    void setCurrentScreenCaptureId(const WexoText &id);
    // Clears currentScreenCaptureId under the device's lock; true when it was set.
    bool takeCurrentScreenCaptureId();
    WexoText currentScreenshareWindowId();

    // ---- plain properties ----
    std::shared_ptr<WexoMediaConfig> mediaConfig();
    void setMediaConfig(const std::shared_ptr<WexoMediaConfig> &config);
    std::atomic<bool> defaultSpeakerOn{false}; // a plain property; mediaConfig's is the one read
    std::atomic<bool> useInternalAudioDeviceLogic{true};
    std::vector<std::shared_ptr<void>> callbacks; // for the app; emptied on destroy
    std::shared_ptr<WexoScreenSharingManager> screenSharingManager();
    std::shared_ptr<WexoMediaDeviceEngine> rtcEngine();

    WexoMediaDevice(const WexoMediaDevice &) = delete;
    WexoMediaDevice &operator=(const WexoMediaDevice &) = delete;
    ~WexoMediaDevice();

    static constexpr const char *kTag = "WexoMediaDevice"; // of the log lines

    // The OS version read as a number ("13.0.1" gives 13).
    static double osVersion();

private:
    WexoMediaDevice() = default;
    WexoCameraList enumerateCameras();
    WexoCameraParam cameraRequest(int64_t type, const WexoText &id);
    // view null: a view of the canvas's own.
    WexoCanvas startCameraVideoIn(int64_t renderType, const ZezView *view);
    WexoCanvas startVideoIn(const WexoText &videoSource, int64_t renderType, const ZezView *view);
    WexoCanvas addCanvas(std::vector<WexoCanvas> &list, const WexoText &source, int64_t renderType,
                         const ZezView *view, bool camera);
    bool growLocked(std::vector<uint8_t> &buffer, uint64_t bytes);
    WexoAudioParam audioRequest(bool start);
    void stopWindowCapture();

    mutable std::mutex mu_; // lists, cameras, ids, config, manager, engine
    std::shared_ptr<WexoMediaDeviceEngine> engine_;
    std::shared_ptr<WexoScreenSharingManager> manager_;
    std::shared_ptr<WexoMediaConfig> config_;
    // config_ for the sample paths, read without the lock; configs replaced stay alive with the device.
    std::atomic<WexoMediaConfig *> configNow_{nullptr};
    std::vector<std::shared_ptr<WexoMediaConfig>> oldConfigs_;
    WexoCameraList cameras_;
    std::shared_ptr<WexoMediaDeviceCamera> camera_, defaultCamera_;
    std::vector<WexoCanvas> cameraCanvases_, fileCanvases_, otherCanvases_;
    WexoText currentScreenCaptureId_, currentScreenshareWindowId_;
    std::atomic<bool> cameraOpen_{false}, videoFileOpen_{false};
    std::atomic<bool> audioStart_{false}, audioInterrupt_{false}, speakerOn_{false};
    std::atomic<int64_t> videoAngle_{-1};
    int captureAngle_ = 0;
    int screenWidth_ = 1280, screenHeight_ = 720, screenFramerate_ = 10;

    std::mutex frameMu_; // the app-fed frame paths, the buffers and the app-fed camera's start and stop
    std::vector<uint8_t> frame_;   // the I420 picture delivered
    std::vector<uint8_t> staging_; // a BGRA picture as I420 before it is turned
};

} // namespace wexo::api
