// The platform's camera system, as the camera layer of a mobile OS offers it:
// cameras (unique id, position, formats with size, pixel format, frame-rate
// ranges, binning, stabilisation and zoom threshold; zoom, exposure-bias and
// lens ranges; focus and exposure points; torch) behind a configuration lock,
// a capture session with inputs and video data outputs, NV12 pixel buffers
// and the device-orientation and disconnect notifications. Pixel buffers are
// NV12 (two planes) or BGRA (one, as the screen recorder's are).
//
// Pictures: a running session films, for each camera added as an input, the
// camera's scene (the platform's synthetic test scene, optionally with a
// scripted brightness, or pictures a caller supplies, e.g. read from a .y4m
// file) and hands them as "420v" pixel buffers to every output's delegate on
// the output's queue. Picture n is due at start + n times the camera's active
// shortest frame duration on platform::monoNowMs, so a test clock drives it.
// Late pictures are dropped while the output's previous one still waits.
//
// Faults: every step that can fail on a real device fails on request (see
// CameraFaults), so callers' error paths can be tested.
//
// Threads: every call may come from any thread; each object guards its own
// state. Delegates run on their output's queue, never under a lock here.
#pragma once

#include "platform/camera/dispatch_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexo::platform {

constexpr uint32_t fourCC(const char (&s)[5])
{
    return static_cast<uint32_t>(s[0]) << 24 | static_cast<uint32_t>(s[1]) << 16 |
           static_cast<uint32_t>(s[2]) << 8 | static_cast<uint32_t>(s[3]);
}
constexpr uint32_t kPixel420v = fourCC("420v"), kPixel420f = fourCC("420f"), kPixel2vuy = fourCC("2vuy"),
                   kPixelYuvs = fourCC("yuvs"), kPixelJpeg = fourCC("dmb1"), kPixelBGRA = fourCC("BGRA");

// A time as value / timescale seconds.
struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;
    double seconds() const { return timescale ? static_cast<double>(value) / timescale : 0; }
};

struct FrameRateRange {
    double minRate = 1, maxRate = 30;
    MediaTime minFrameDuration() const { return {1000000, static_cast<int32_t>(maxRate * 1000000 + 0.5)}; }
    MediaTime maxFrameDuration() const { return {1000000, static_cast<int32_t>(minRate * 1000000 + 0.5)}; }
};

struct CameraFormat {
    int width = 0, height = 0;
    uint32_t pixelFormat = kPixel420v;
    std::vector<FrameRateRange> ranges;
    bool binned = false;
    bool standardStabilisation = false;  // the standard mode (OS 8 on)
    bool stabilisation = false;          // the older yes/no test
    float zoomUpscaleThreshold = 1;

    // One range from 1 to maxRate; both stabilisation tests alike.
    static CameraFormat make(int width, int height, uint32_t pixelFormat, double maxRate, bool binned, bool stabilised,
                             float upscale = 1);
};

enum class CameraPosition { unspecified = 0, back = 1, front = 2 };
enum class FocusMode { locked = 0, autoFocus = 1, continuousAutoFocus = 2 };
enum class ExposureMode { locked = 0, autoExpose = 1, continuousAutoExposure = 2 };

// Steps that fail on request.
struct CameraFaults {
    std::atomic<bool> lockForConfiguration{false};
    std::atomic<bool> deviceInput{false};     // input creation (error 0xFFFFD8F0 "device busy")
    std::atomic<bool> addInput{false};        // the session refuses the input
    std::atomic<bool> addOutput{false};       // the session refuses the output
    std::atomic<bool> lockBaseAddress{false}; // a picture's base address
};

// A picture's pixels: NV12 "420v"/"420f" (or any four-character code a test
// puts on that layout) with each plane's own row length and position, or
// BGRA in one plane. Plane counts follow the platform: 2 for NV12, 0 for a
// buffer that is not planar.
class PixelBuffer {
public:
    // NV12 from packed I420: each row padded by rowPadding bytes, the chroma
    // plane planeGap bytes after the luma plane (0 and 0: one packed block).
    static std::shared_ptr<PixelBuffer> fromI420(const uint8_t *i420, int width, int height, uint32_t pixelFormat,
                                                 int rowPadding, int planeGap);
    // The same with the luma and the chroma rows padded apart.
    static std::shared_ptr<PixelBuffer> fromI420(const uint8_t *i420, int width, int height, uint32_t pixelFormat,
                                                 int lumaPadding, int chromaPadding, int planeGap);
    // "BGRA" from packed bytes in that order, each row padded by rowPadding bytes.
    static std::shared_ptr<PixelBuffer> fromBGRA(const uint8_t *bgra, int width, int height, int rowPadding);

    uint32_t pixelFormat() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool isPlanar() const { return planar_; }
    size_t planeCount() const { return planar_ ? 2 : 0; }
    // Planes 0 (luma) and 1 (interleaved chroma) of a planar buffer; null
    // outside a lock and for a buffer that is not planar.
    const uint8_t *baseAddressOfPlane(int plane) const;
    size_t bytesPerRowOfPlane(int plane) const
    {
        return !planar_ || plane < 0 || plane > 1 ? 0 : plane == 0 ? yStride_ : uvStride_;
    }
    // The pixels of a buffer that is not planar (a planar one: its first plane); null outside a lock.
    const uint8_t *baseAddress() const;
    size_t bytesPerRow() const { return yStride_; }
    bool lockBaseAddress();
    void unlockBaseAddress();
    bool failLock = false;

private:
    uint32_t format_ = kPixel420v;
    int width_ = 0, height_ = 0;
    bool planar_ = true;
    std::vector<uint8_t> bytes_;
    size_t yOffset_ = 0, uvOffset_ = 0, yStride_ = 0, uvStride_ = 0;
    std::atomic<int> locks_{0};
};

class CameraDevice {
public:
    // A picture source: fills packed I420 of the size asked for picture n; false
    // ends the pictures (the session then sends none for this camera).
    using Scene = std::function<bool(uint8_t *i420, int width, int height, uint32_t n)>;
    // The scene brightness of picture n (0..255), or -1 for the plain scene.
    using BrightnessScript = std::function<int(uint32_t n)>;

    CameraDevice(std::string uniqueId, std::string name, CameraPosition position, std::vector<CameraFormat> formats);

    const std::string &uniqueID() const { return uniqueId_; }
    const std::string &localizedName() const { return name_; }
    CameraPosition position() const { return position_; }
    const std::vector<CameraFormat> &formats() const { return formats_; }
    CameraFaults faults;

    // Configuration lock: false when it can't be taken (fault or held by another thread).
    bool lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    // Changes below need the configuration lock (refused, false, without it).
    int activeFormatIndex() const;
    CameraFormat activeFormat() const;
    bool setActiveFormat(int index);
    MediaTime activeMinFrameDuration() const;
    MediaTime activeMaxFrameDuration() const;
    bool setActiveMinFrameDuration(MediaTime d);
    bool setActiveMaxFrameDuration(MediaTime d);

    bool supportsPreset(const std::string &preset) const;
    void setPresets(std::vector<std::string> presets);

    bool hasTorch() const { return hasTorch_; }
    void setHasTorch(bool t) { hasTorch_ = t; }
    int torchMode() const { return torchMode_; }
    bool setTorchMode(int mode);

    bool focusPointOfInterestSupported() const { return focusPointSupported_; }
    bool exposurePointOfInterestSupported() const { return exposurePointSupported_; }
    void setPointSupport(bool focus, bool exposure);
    bool isFocusModeSupported(FocusMode m) const;
    bool isExposureModeSupported(ExposureMode m) const;
    void setFocusModes(std::vector<FocusMode> modes);
    bool setFocusPointOfInterest(float x, float y);
    bool setExposurePointOfInterest(float x, float y);
    bool setFocusMode(FocusMode m);
    bool setExposureMode(ExposureMode m);
    bool setFocusModeLockedWithLensPosition(float position);
    void focusPoint(float &x, float &y) const;
    void exposurePoint(float &x, float &y) const;
    FocusMode focusMode() const;
    ExposureMode exposureMode() const;
    float lensPosition() const;

    float minExposureTargetBias() const { return minBias_; }
    float maxExposureTargetBias() const { return maxBias_; }
    void setBiasRange(float min, float max);
    float exposureTargetBias() const;
    bool setExposureTargetBias(float bias);

    float minAvailableVideoZoomFactor() const { return minZoom_; }
    float maxAvailableVideoZoomFactor() const { return maxZoom_; }
    void setZoomRange(float min, float max);
    float videoZoomFactor() const;
    bool setVideoZoomFactor(float z);

    // Pictures: the synthetic scene by default.
    void setScene(Scene scene);
    void setBrightnessScript(BrightnessScript script);
    // Layout of the pixel buffers this camera makes.
    void setBufferLayout(int rowPadding, int planeGap);
    // Picture n of the active format (null when the scene has ended).
    std::shared_ptr<PixelBuffer> makePicture(uint32_t n);

private:
    bool locked() const; // caller holds mu_

    const std::string uniqueId_, name_;
    const CameraPosition position_;
    const std::vector<CameraFormat> formats_;
    mutable std::mutex mu_;
    std::thread::id lockOwner_{};
    int lockDepth_ = 0;
    int active_ = 0;
    MediaTime minDuration_{1, 30}, maxDuration_{1, 1};
    std::vector<std::string> presets_;
    bool hasTorch_ = false;
    int torchMode_ = 0;
    bool focusPointSupported_ = true, exposurePointSupported_ = true;
    std::vector<FocusMode> focusModes_{FocusMode::locked, FocusMode::autoFocus, FocusMode::continuousAutoFocus};
    float focusX_ = 0.5f, focusY_ = 0.5f, exposureX_ = 0.5f, exposureY_ = 0.5f, lens_ = 1;
    FocusMode focusMode_ = FocusMode::continuousAutoFocus;
    ExposureMode exposureMode_ = ExposureMode::continuousAutoExposure;
    float minBias_ = -8, maxBias_ = 8, bias_ = 0;
    float minZoom_ = 1, maxZoom_ = 16, zoom_ = 1;
    Scene scene_;
    BrightnessScript brightness_;
    int rowPadding_ = 0, planeGap_ = 0;
};

class CaptureDeviceInput {
public:
    // Null with an error code and text when the camera refuses.
    static std::shared_ptr<CaptureDeviceInput> create(const std::shared_ptr<CameraDevice> &device, int &errorCode,
                                                      std::string &errorText);
    const std::shared_ptr<CameraDevice> &device() const { return device_; }

private:
    explicit CaptureDeviceInput(std::shared_ptr<CameraDevice> d) : device_(std::move(d)) {}
    std::shared_ptr<CameraDevice> device_;
};

class CaptureVideoDataOutput : public std::enable_shared_from_this<CaptureVideoDataOutput> {
public:
    using Delegate = std::function<void(const std::shared_ptr<PixelBuffer> &)>;
    // Null when the fault of the camera system asks for it.
    static std::shared_ptr<CaptureVideoDataOutput> create();

    bool alwaysDiscardsLateVideoFrames = true;
    uint32_t pixelFormat = kPixel420v;
    std::atomic<int> preferredStabilisation{0}; // 0 off, 1 standard (on the video connection)
    std::atomic<bool> stabilisationEnabled{false};
    // Delegate and its queue; null clears. Returns once no delivery is running
    // (unless called from inside the delegate).
    void setSampleBufferDelegate(Delegate d, std::shared_ptr<DispatchQueue> q);
    // Queues a picture for the delegate (dropped while one still waits).
    void offer(const std::shared_ptr<PixelBuffer> &picture);
    size_t dropped() const { return dropped_.load(); }

private:
    CaptureVideoDataOutput() = default;
    std::mutex mu_;            // delegate and queue
    std::recursive_mutex run_; // held while the delegate runs
    Delegate delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false); // a picture is queued
    std::atomic<size_t> dropped_{0};
};

class CaptureSession {
public:
    // Null when the fault of the camera system asks for it.
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();

    bool usesApplicationAudioSession = true;
    bool automaticallyConfiguresApplicationAudioSession = true;

    void beginConfiguration();
    void commitConfiguration();
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput> &in) const;
    void addInput(const std::shared_ptr<CaptureDeviceInput> &in);
    void removeInput(const std::shared_ptr<CaptureDeviceInput> &in);
    bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput> &out) const;
    void addOutput(const std::shared_ptr<CaptureVideoDataOutput> &out);
    void removeOutput(const std::shared_ptr<CaptureVideoDataOutput> &out);
    size_t inputCount() const;
    size_t outputCount() const;

    void startRunning();
    void stopRunning();
    bool isRunning() const;

private:
    CaptureSession() = default;
    void film();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs_;
    bool running_ = false, stopping_ = false;
    std::thread thread_;
};

// The system: its cameras, orientation and the creation faults.
class CameraSystem {
public:
    static CameraSystem &shared();
    // Two cameras, "front" and "back", with the usual formats and all four
    // presets; no faults; orientation portrait.
    void reset();

    std::vector<std::shared_ptr<CameraDevice>> devices() const;
    std::shared_ptr<CameraDevice> deviceWithUniqueID(const std::string &id) const;
    void setDevices(std::vector<std::shared_ptr<CameraDevice>> devices);
    // Unplugs a camera: it leaves the list and kDeviceWasDisconnected is posted
    // (user info {"uniqueID": id}) on the calling thread.
    void disconnect(const std::string &id);
    // Posts kDeviceOrientationDidChange when the value changes.
    void setOrientation(int orientation);
    int orientation() const { return orientation_.load(); }

    std::atomic<bool> failQueue{false}, failSession{false}, failOutput{false};

    static std::shared_ptr<CameraDevice> makeCamera(const std::string &id, const std::string &name,
                                                    CameraPosition position);

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<CameraDevice>> devices_;
    std::atomic<int> orientation_{1};
};

// Device orientations (the values a mobile OS uses).
enum {
    kOrientationUnknown = 0, kOrientationPortrait = 1, kOrientationPortraitUpsideDown = 2,
    kOrientationLandscapeLeft = 3, kOrientationLandscapeRight = 4, kOrientationFaceUp = 5,
    kOrientationFaceDown = 6
};
extern const char *const kDeviceOrientationDidChange;
extern const char *const kDeviceWasDisconnected;

// The session presets the camera manager asks about.
extern const char *const kPreset352x288;
extern const char *const kPreset640x480;
extern const char *const kPreset1280x720;
extern const char *const kPreset1920x1080;

} // namespace wexo::platform
