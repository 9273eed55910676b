/*
 * Simulates a camera stack: devices produce numbered pictures, a session's own thread paces them,
 * and outputs hand them to delegates on dispatch queues. A picture starts in makePicture(), is
 * packed into a PixelBuffer, passes through film() to each output's offer(), and reaches the
 * delegate in a queued block. Device settings are guarded by the device's mutex, and many setters
 * also need the calling thread to hold the configuration lock first. Inputs and outputs may change
 * while a session runs, because the filming thread reads the lists afresh on each pass. The shared
 * camera system holds the device list and the switches that make creation fail, and posts
 * disconnection and orientation notifications.
 */
#include "platform/camera/capture_session.h"

#include "platform/camera/synthetic_camera.h"
#include "platform/clock/mono_clock.h"
#include "platform/notify/notification_center.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace wexo::platform {

const char *const kDeviceOrientationDidChange = "UIDeviceOrientationDidChangeNotification";
const char *const kDeviceWasDisconnected = "AVCaptureDeviceWasDisconnectedNotification";
const char *const kPreset352x288 = "AVCaptureSessionPreset352x288";
const char *const kPreset640x480 = "AVCaptureSessionPreset640x480";
const char *const kPreset1280x720 = "AVCaptureSessionPreset1280x720";
const char *const kPreset1920x1080 = "AVCaptureSessionPreset1920x1080";

namespace {
// Longest sleep of the filming thread in milliseconds, and so the longest it takes, when idle, to
// notice a removed input or a changed output list, neither of which wakes it.
constexpr int64_t kFilmPollMs = 5;
// Largest accepted width or height, inclusive; the buffer factories return null beyond it.
constexpr int kMaxBufferSide = 8192;
} // namespace

// The one stab argument sets both stabilisation flags, and the format gets a single range from 1
// to maxRate.
CameraFormat CameraFormat::make(int w, int h, uint32_t pf, double maxRate, bool binned, bool stab, float upscale)
{
    CameraFormat f;
    f.width = w;
    f.height = h;
    f.pixelFormat = pf;
    f.ranges = {{1, maxRate}};
    f.binned = binned;
    f.standardStabilisation = stab;
    f.stabilisation = stab;
    f.zoomUpscaleThreshold = upscale;
    return f;
}

// ---- PixelBuffer ----

std::shared_ptr<PixelBuffer> PixelBuffer::fromI420(const uint8_t *i420, int width, int height, uint32_t pixelFormat,
                                                   int rowPadding, int planeGap)
{
    return fromI420(i420, width, height, pixelFormat, rowPadding, rowPadding, planeGap);
}

// Copies tightly packed I420 (Y, then U, then V) into a luma plane and one interleaved chroma
// plane with padded rows. pixelFormat is only recorded: the bytes are laid out the same way
// whatever its value. Returns null for a side outside 1 to kMaxBufferSide or for negative padding
// or gap.
std::shared_ptr<PixelBuffer> PixelBuffer::fromI420(const uint8_t *i420, int width, int height, uint32_t pixelFormat,
                                                   int lumaPadding, int chromaPadding, int planeGap)
{
    if (width < 1 || height < 1 || width > kMaxBufferSide || height > kMaxBufferSide || lumaPadding < 0 ||
        chromaPadding < 0 || planeGap < 0)
        return nullptr;
    auto b = std::shared_ptr<PixelBuffer>(new PixelBuffer());
    // Chroma sizes round up so that odd sides keep their last column and row. For 5x3 with luma
    // padding 2, chroma padding 1 and gap 4: cw is 3, ch is 2, both strides are 7, the chroma
    // plane starts at 7 * 3 + 4 = 25 and the buffer holds 25 + 7 * 2 = 39 bytes.
    const size_t w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    b->format_ = pixelFormat;
    b->width_ = width;
    b->height_ = height;
    b->yStride_ = w + lumaPadding;
    b->uvStride_ = 2 * cw + chromaPadding;
    b->yOffset_ = 0;
    b->uvOffset_ = b->yStride_ * h + planeGap;
    b->bytes_.assign(b->uvOffset_ + b->uvStride_ * ch, 0xEE);   // padding shows up when read by mistake
    for (size_t r = 0; r < h; ++r)
        memcpy(&b->bytes_[r * b->yStride_], i420 + r * w, w);
    // The source has no padding, so its planes follow each other directly: for 5x3, U starts at
    // byte 15 and V at 21.
    const uint8_t *u = i420 + w * h, *v = u + cw * ch;
    for (size_t r = 0; r < ch; ++r) {
        uint8_t *row = &b->bytes_[b->uvOffset_ + r * b->uvStride_];
        for (size_t c = 0; c < cw; ++c) {
            row[2 * c] = u[r * cw + c];
            row[2 * c + 1] = v[r * cw + c];
        }
    }
    return b;
}

// Packed counterpart of fromI420: one plane of 4 bytes per pixel. Clearing planar_ makes
// baseAddressOfPlane() return null for such a buffer, so its readers must use baseAddress().
std::shared_ptr<PixelBuffer> PixelBuffer::fromBGRA(const uint8_t *bgra, int width, int height, int rowPadding)
{
    if (width < 1 || height < 1 || width > kMaxBufferSide || height > kMaxBufferSide || rowPadding < 0)
        return nullptr;
    auto b = std::shared_ptr<PixelBuffer>(new PixelBuffer());
    const size_t w = width, h = height;
    b->format_ = kPixelBGRA;
    b->planar_ = false;
    b->width_ = width;
    b->height_ = height;
    b->yStride_ = 4 * w + rowPadding;
    b->bytes_.assign(b->yStride_ * h, 0xEE);
    for (size_t r = 0; r < h; ++r)
        memcpy(&b->bytes_[r * b->yStride_], bgra + r * 4 * w, 4 * w);
    return b;
}

// Plane 0 is luma and plane 1 the interleaved chroma. Gives null unless the buffer is locked, so a
// reader that forgets lockBaseAddress() gets no pixels.
const uint8_t *PixelBuffer::baseAddressOfPlane(int plane) const
{
    if (locks_.load() <= 0 || !planar_ || plane < 0 || plane > 1)
        return nullptr;
    return bytes_.data() + (plane == 0 ? yOffset_ : uvOffset_);
}

const uint8_t *PixelBuffer::baseAddress() const
{
    return locks_.load() > 0 ? bytes_.data() + yOffset_ : nullptr;
}

// Locks are counted, not exclusive: several readers may hold the buffer at once, and each
// successful call needs its own unlock. A failed call adds nothing to the count, so it must not be
// paired with an unlock.
bool PixelBuffer::lockBaseAddress()
{
    if (failLock)
        return false;
    ++locks_;
    return true;
}

void PixelBuffer::unlockBaseAddress()
{
    int n = locks_.load();
    // Decrements only from a positive count, so a surplus unlock leaves it at 0 and cannot cancel
    // a later lock. A failed exchange reloads n, and the test is then made again on the fresh
    // value.
    while (n > 0 && !locks_.compare_exchange_weak(n, n - 1)) {
    }
}

// ---- CameraDevice ----

CameraDevice::CameraDevice(std::string uniqueId, std::string name, CameraPosition position,
                           std::vector<CameraFormat> formats)
    : uniqueId_(std::move(uniqueId)), name_(std::move(name)), position_(position), formats_(std::move(formats))
{
    // Starts with the durations of the first format's first range, the same rule setActiveFormat()
    // applies; a device without formats or ranges keeps the members' defaults.
    if (!formats_.empty() && !formats_[0].ranges.empty()) {
        minDuration_ = formats_[0].ranges[0].minFrameDuration();
        maxDuration_ = formats_[0].ranges[0].maxFrameDuration();
    }
}

// Takes the configuration lock for the calling thread, nesting if it already holds it. Another
// thread's hold gives false at once instead of a wait. This is a record of ownership kept under
// mu_; mu_ itself is released on return, so getters on other threads are not held up during a
// configuration.
bool CameraDevice::lockForConfiguration()
{
    if (faults.lockForConfiguration.load())
        return false;
    std::lock_guard<std::mutex> l(mu_);
    if (lockDepth_ > 0 && lockOwner_ != std::this_thread::get_id())
        return false;
    lockOwner_ = std::this_thread::get_id();
    ++lockDepth_;
    return true;
}

void CameraDevice::unlockForConfiguration()
{
    std::lock_guard<std::mutex> l(mu_);
    // The order of the tests matters: the depth drops only when the caller is the owner, so a call
    // from another thread changes nothing. After two locks, the first unlock leaves depth 1 and
    // the owner in place, and the second clears the owner.
    if (lockDepth_ > 0 && lockOwner_ == std::this_thread::get_id() && --lockDepth_ == 0)
        lockOwner_ = std::thread::id();
}

bool CameraDevice::isLockedForConfiguration() const
{
    std::lock_guard<std::mutex> l(mu_);
    return locked();
}

// The caller must already hold mu_, which is not recursive; isLockedForConfiguration() is the form
// for outside callers. True only on the thread that owns the configuration lock.
bool CameraDevice::locked() const
{
    return lockDepth_ > 0 && lockOwner_ == std::this_thread::get_id();
}

// First statement of each setter that needs the configuration lock. The guard it declares lives in
// the setter's own scope, so mu_ stays held through the check and the change that follows. It can
// be used only once per scope, in a function returning bool.
#define LOCKED_OR_FALSE()              \
    std::lock_guard<std::mutex> l(mu_); \
    if (!locked())                      \
    return false

int CameraDevice::activeFormatIndex() const
{
    std::lock_guard<std::mutex> l(mu_);
    return active_;
}

CameraFormat CameraDevice::activeFormat() const
{
    std::lock_guard<std::mutex> l(mu_);
    return formats_.empty() ? CameraFormat{} : formats_[active_];
}

// Besides the format this resets zoom to 1 and, if the format has a range, both frame durations,
// so a caller must choose the format first and set durations and zoom afterwards.
bool CameraDevice::setActiveFormat(int index)
{
    LOCKED_OR_FALSE();
    if (index < 0 || index >= static_cast<int>(formats_.size()))
        return false;
    active_ = index;
    // A new format resets the durations to its first range, as the OS does.
    if (!formats_[index].ranges.empty()) {
        minDuration_ = formats_[index].ranges[0].minFrameDuration();
        maxDuration_ = formats_[index].ranges[0].maxFrameDuration();
    }
    zoom_ = 1;
    return true;
}

MediaTime CameraDevice::activeMinFrameDuration() const
{
    std::lock_guard<std::mutex> l(mu_);
    return minDuration_;
}

MediaTime CameraDevice::activeMaxFrameDuration() const
{
    std::lock_guard<std::mutex> l(mu_);
    return maxDuration_;
}

// Checks only that the duration is positive, not that the active format's ranges allow it. film()
// reads this value as the camera's picture period, so it sets the actual rate.
bool CameraDevice::setActiveMinFrameDuration(MediaTime d)
{
    LOCKED_OR_FALSE();
    if (d.seconds() <= 0)
        return false;
    minDuration_ = d;
    return true;
}

bool CameraDevice::setActiveMaxFrameDuration(MediaTime d)
{
    LOCKED_OR_FALSE();
    if (d.seconds() <= 0)
        return false;
    maxDuration_ = d;
    return true;
}

bool CameraDevice::supportsPreset(const std::string &preset) const
{
    std::lock_guard<std::mutex> l(mu_);
    return std::find(presets_.begin(), presets_.end(), preset) != presets_.end();
}

void CameraDevice::setPresets(std::vector<std::string> presets)
{
    std::lock_guard<std::mutex> l(mu_);
    presets_ = std::move(presets);
}

bool CameraDevice::setTorchMode(int mode)
{
    LOCKED_OR_FALSE();
    if (!hasTorch_ || mode < 0 || mode > 2)
        return false;
    torchMode_ = mode;
    return true;
}

// Describes what the device can do rather than configuring it, so like the other capability
// setters it takes only mu_ and needs no configuration lock.
void CameraDevice::setPointSupport(bool focus, bool exposure)
{
    std::lock_guard<std::mutex> l(mu_);
    focusPointSupported_ = focus;
    exposurePointSupported_ = exposure;
}

bool CameraDevice::isFocusModeSupported(FocusMode m) const
{
    std::lock_guard<std::mutex> l(mu_);
    return std::find(focusModes_.begin(), focusModes_.end(), m) != focusModes_.end();
}

bool CameraDevice::isExposureModeSupported(ExposureMode) const
{
    return true;
}

// Replaces the list that setFocusMode() checks; the current mode stays as it is even if the new
// list lacks it.
void CameraDevice::setFocusModes(std::vector<FocusMode> modes)
{
    std::lock_guard<std::mutex> l(mu_);
    focusModes_ = std::move(modes);
}

bool CameraDevice::setFocusPointOfInterest(float x, float y)
{
    LOCKED_OR_FALSE();
    if (!focusPointSupported_)
        return false;
    focusX_ = x;
    focusY_ = y;
    return true;
}

bool CameraDevice::setExposurePointOfInterest(float x, float y)
{
    LOCKED_OR_FALSE();
    if (!exposurePointSupported_)
        return false;
    exposureX_ = x;
    exposureY_ = y;
    return true;
}

bool CameraDevice::setFocusMode(FocusMode m)
{
    LOCKED_OR_FALSE();
    if (std::find(focusModes_.begin(), focusModes_.end(), m) == focusModes_.end())
        return false;
    focusMode_ = m;
    return true;
}

bool CameraDevice::setExposureMode(ExposureMode m)
{
    LOCKED_OR_FALSE();
    exposureMode_ = m;
    return true;
}

// Sets the mode and the lens position together. The list of supported focus modes is not consulted
// here.
bool CameraDevice::setFocusModeLockedWithLensPosition(float position)
{
    LOCKED_OR_FALSE();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The bias and zoom setters use the same form.
    if (!(position >= 0 && position <= 1))
        return false;
    focusMode_ = FocusMode::locked;
    lens_ = position;
    return true;
}

void CameraDevice::focusPoint(float &x, float &y) const
{
    std::lock_guard<std::mutex> l(mu_);
    x = focusX_;
    y = focusY_;
}

void CameraDevice::exposurePoint(float &x, float &y) const
{
    std::lock_guard<std::mutex> l(mu_);
    x = exposureX_;
    y = exposureY_;
}

FocusMode CameraDevice::focusMode() const
{
    std::lock_guard<std::mutex> l(mu_);
    return focusMode_;
}

ExposureMode CameraDevice::exposureMode() const
{
    std::lock_guard<std::mutex> l(mu_);
    return exposureMode_;
}

float CameraDevice::lensPosition() const
{
    std::lock_guard<std::mutex> l(mu_);
    return lens_;
}

void CameraDevice::setBiasRange(float min, float max)
{
    std::lock_guard<std::mutex> l(mu_);
    minBias_ = min;
    maxBias_ = max;
}

float CameraDevice::exposureTargetBias() const
{
    std::lock_guard<std::mutex> l(mu_);
    return bias_;
}

bool CameraDevice::setExposureTargetBias(float bias)
{
    LOCKED_OR_FALSE();
    if (!(bias >= minBias_ && bias <= maxBias_))
        return false;
    bias_ = bias;
    return true;
}

// Changes the limits for later calls only; the current zoom factor is not brought into the new
// range.
void CameraDevice::setZoomRange(float min, float max)
{
    std::lock_guard<std::mutex> l(mu_);
    minZoom_ = min;
    maxZoom_ = max;
}

float CameraDevice::videoZoomFactor() const
{
    std::lock_guard<std::mutex> l(mu_);
    return zoom_;
}

bool CameraDevice::setVideoZoomFactor(float z)
{
    LOCKED_OR_FALSE();
    if (!(z >= minZoom_ && z <= maxZoom_))
        return false;
    zoom_ = z;
    return true;
}

void CameraDevice::setScene(Scene scene)
{
    std::lock_guard<std::mutex> l(mu_);
    scene_ = std::move(scene);
}

void CameraDevice::setBrightnessScript(BrightnessScript script)
{
    std::lock_guard<std::mutex> l(mu_);
    brightness_ = std::move(script);
}

void CameraDevice::setBufferLayout(int rowPadding, int planeGap)
{
    std::lock_guard<std::mutex> l(mu_);
    rowPadding_ = std::max(0, rowPadding);
    planeGap_ = std::max(0, planeGap);
}

// Makes picture number n in the active format, from the scene function if one is set and otherwise
// from the synthetic painter. Null means there is no picture: no formats, a scene that returned
// false, or a size fromI420() refuses. film() takes null as the end of this camera's pictures.
std::shared_ptr<PixelBuffer> CameraDevice::makePicture(uint32_t n)
{
    Scene scene;
    BrightnessScript brightness;
    CameraFormat f;
    int pad, gap;
    double fps;
    {
        // Everything needed is copied under the lock and used after it is released, so a slow
        // scene or brightness function does not block the setters, and may itself call this device
        // without deadlock.
        std::lock_guard<std::mutex> l(mu_);
        if (formats_.empty())
            return nullptr;
        scene = scene_;
        brightness = brightness_;
        f = formats_[active_];
        pad = rowPadding_;
        gap = planeGap_;
        fps = minDuration_.seconds() > 0 ? 1 / minDuration_.seconds() : 30;
    }
    const int w = f.width, h = f.height;
    // Luma plus two chroma planes with sides rounded up, matching what fromI420() reads: 5x3 needs
    // 15 + 2 * 3 * 2 = 27 bytes.
    std::vector<uint8_t> i420(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
    if (scene) {
        if (!scene(i420.data(), w, h, n))
            return nullptr;
    } else {
        SyntheticCamera::paint(i420.data(), w, h, std::max(1, static_cast<int>(std::lround(fps))), n);
        // A negative level, or no script, leaves the painted picture alone. Otherwise luma from
        // row top down is overwritten, with levels above 255 taken as 255; at height 144, top is
        // 9, so rows 0 to 8 survive. Chroma is not touched.
        const int level = brightness ? brightness(n) : -1;
        if (level >= 0) {
            // A flat scene of that brightness below the number rows.
            const int top = std::max(1, h / 16);
            memset(&i420[static_cast<size_t>(top) * w], std::min(level, 255), static_cast<size_t>(h - top) * w);
        }
    }
    return PixelBuffer::fromI420(i420.data(), w, h, f.pixelFormat == kPixel420f ? kPixel420f : kPixel420v, pad, gap);
}

// ---- inputs and outputs ----

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(const std::shared_ptr<CameraDevice> &device,
                                                               int &errorCode, std::string &errorText)
{
    // The error code and text are written only on failure, so callers should look at them only
    // when the result is null.
    if (!device) {
        errorCode = -11814;
        errorText = "Cannot Record";
        return nullptr;
    }
    if (device->faults.deviceInput.load()) {
        errorCode = -11819;
        errorText = "Cannot Complete Action (device busy)";
        return nullptr;
    }
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create()
{
    if (CameraSystem::shared().failOutput.load())
        return nullptr;
    return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}

// Taking run_ first waits for a delegate call in progress, so once this returns on another thread
// the old delegate is no longer running. The mutex is recursive so that a delegate may replace or
// clear itself from inside its own call. The order run_ then mu_ is the same as in the queued
// block.
void CaptureVideoDataOutput::setSampleBufferDelegate(Delegate d, std::shared_ptr<DispatchQueue> q)
{
    std::lock_guard<std::recursive_mutex> running(run_);
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(d);
    queue_ = std::move(q);
}

// Called on the session's filming thread; it only queues the picture, so a slow delegate does not
// delay filming.
void CaptureVideoDataOutput::offer(const std::shared_ptr<PixelBuffer> &picture)
{
    std::shared_ptr<DispatchQueue> q;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!delegate_ || !queue_)
            return;
        q = queue_;
    }
    // exchange() returns the former value: true means an earlier picture is still queued, so this
    // one is counted as dropped. With discarding off, the flag is still set but not consulted, and
    // every picture is queued.
    if (alwaysDiscardsLateVideoFrames && waiting_->exchange(true)) {
        dropped_.fetch_add(1);
        return;
    }
    waiting_->store(true);
    // The output may go before the block runs; the block then does nothing.
    q->async([self = weak_from_this(), picture] {
        auto out = self.lock();
        if (!out)
            return;
        // Cleared before the delegate runs, not after, so while one picture is being handled one
        // more may wait in the queue.
        out->waiting_->store(false);
        std::lock_guard<std::recursive_mutex> running(out->run_);
        Delegate d;
        {
            std::lock_guard<std::mutex> l(out->mu_);
            // The delegate is read when the block runs, not when the picture was offered: a
            // picture queued earlier goes to the current delegate, or nowhere if it has been
            // cleared. mu_ is released before the call so the delegate can use this output.
            d = out->delegate_;
        }
        if (d)
            d(picture);
    });
}

// ---- CaptureSession ----

std::shared_ptr<CaptureSession> CaptureSession::create()
{
    if (CameraSystem::shared().failSession.load())
        return nullptr;
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession()
{
    stopRunning();
}

// Configuration is not grouped: each add or remove takes effect on its own, whether or not it
// stands between these two calls.
void CaptureSession::beginConfiguration() {}
void CaptureSession::commitConfiguration() {}

// Refuses null, an input already in the session and a device told to fail. Sameness is that of the
// input object, not of its device.
bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput> &in) const
{
    if (!in || in->device()->faults.addInput.load())
        return false;
    std::lock_guard<std::mutex> l(mu_);
    return std::find(inputs_.begin(), inputs_.end(), in) == inputs_.end();
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput> &in)
{
    // Must come before the lock below, because canAddInput() takes mu_ itself. A refused input is
    // ignored without an error, so callers who need to know ask canAddInput() first.
    if (!canAddInput(in))
        return;
    std::lock_guard<std::mutex> l(mu_);
    inputs_.push_back(in);
    // Wakes the filming thread so that the new camera starts at once instead of after the rest of
    // the poll interval.
    cv_.notify_all();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput> &in)
{
    std::lock_guard<std::mutex> l(mu_);
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), in), inputs_.end());
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureVideoDataOutput> &out) const
{
    if (!out)
        return false;
    std::lock_guard<std::mutex> l(mu_);
    // The fault belongs to a camera, so it can refuse an output only once an input of that camera
    // has been added.
    for (auto &in : inputs_)
        if (in->device()->faults.addOutput.load())
            return false;
    return std::find(outputs_.begin(), outputs_.end(), out) == outputs_.end();
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureVideoDataOutput> &out)
{
    if (!canAddOutput(out))
        return;
    std::lock_guard<std::mutex> l(mu_);
    outputs_.push_back(out);
}

// The filming thread works on a copy of the list, so a pass already under way may still offer
// pictures to this output after the call returns.
void CaptureSession::removeOutput(const std::shared_ptr<CaptureVideoDataOutput> &out)
{
    std::lock_guard<std::mutex> l(mu_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), out), outputs_.end());
}

size_t CaptureSession::inputCount() const
{
    std::lock_guard<std::mutex> l(mu_);
    return inputs_.size();
}

size_t CaptureSession::outputCount() const
{
    std::lock_guard<std::mutex> l(mu_);
    return outputs_.size();
}

void CaptureSession::startRunning()
{
    std::lock_guard<std::mutex> l(mu_);
    if (running_)
        return;
    if (thread_.joinable()) {   // an earlier run that was stopped
        stopping_ = true;
        cv_.notify_all();
        mu_.unlock();
        thread_.join();
        mu_.lock();
    }
    running_ = true;
    stopping_ = false;
    thread_ = std::thread(&CaptureSession::film, this);
}

// Waits until the filming thread has ended, so nothing new is offered afterwards, though blocks
// already queued may still deliver. It must not be called from a scene or brightness function,
// since those run on the thread being joined.
void CaptureSession::stopRunning()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> l(mu_);
        running_ = false;
        stopping_ = true;
        // The thread is moved out under the lock and joined outside it: film() needs mu_ to see
        // stopping_, so joining while holding it would deadlock. A second call finds no thread and
        // returns, which lets the destructor call this unconditionally.
        t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable())
        t.join();
}

bool CaptureSession::isRunning() const
{
    std::lock_guard<std::mutex> l(mu_);
    return running_;
}

// Body of the filming thread. Each pass matches its tracks to the inputs, collects the cameras
// whose time has come, then makes and offers their pictures with mu_ released. With nothing due it
// sleeps until the next due time or the poll limit.
void CaptureSession::film()
{
    pthread_setname_np(pthread_self(), "CaptureSession");
    struct Track {
        std::shared_ptr<CameraDevice> camera;
        int64_t nextMs;
        uint32_t n;
        bool ended;
    };
    std::vector<Track> tracks;
    std::unique_lock<std::mutex> l(mu_);
    while (!stopping_) {
        const int64_t now = monoNowMs();
        // Follow the inputs: a new camera starts filming now.
        std::vector<Track> kept;
        for (auto &in : inputs_) {
            // A camera still present keeps its schedule, picture number and ended mark. One that
            // was missing for a pass and comes back starts again at picture 0, which also revives
            // an ended camera.
            auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track &t) { return t.camera == in->device(); });
            kept.push_back(it != tracks.end() ? *it : Track{in->device(), now, 0, false});
        }
        tracks = std::move(kept);
        auto outputs = outputs_;
        int64_t wake = now + kFilmPollMs;
        std::vector<std::pair<Track *, uint32_t>> due;
        for (auto &t : tracks) {
            if (t.ended)
                continue;
            // Read on each pass, so a new duration applies from the next picture scheduled. The
            // floor of 1 ms keeps a tiny duration from making the camera due without pause. The
            // session's mu_ is held here while the device's is taken, so device code must not lock
            // them the other way round.
            const double periodMs = std::max(1.0, t.camera->activeMinFrameDuration().seconds() * 1000);
            if (now >= t.nextMs) {
                due.push_back({&t, t.n});
                // Behind by more than a period: the next picture is the next due one from now.
                int64_t next = t.nextMs + static_cast<int64_t>(std::llround(periodMs));
                if (next <= now)
                    next = now + static_cast<int64_t>(std::llround(periodMs));
                t.nextMs = next;
                ++t.n;
            }
            wake = std::min(wake, t.nextMs);
        }
        if (!due.empty()) {
            // Released because painting and scene functions may be slow and must not block add,
            // remove or stop. The pointers in due remain valid, as only this thread changes
            // tracks, and not before the next pass.
            l.unlock();
            for (auto &[t, n] : due) {
                auto picture = t->camera->makePicture(n);
                if (!picture) {
                    t->ended = true;
                    continue;
                }
                for (auto &o : outputs)
                    o->offer(picture);
            }
            l.lock();
            // Goes round without sleeping, because making the pictures took time and another may
            // be due or a stop requested.
            continue;
        }
        cv_.wait_for(l, std::chrono::milliseconds(std::clamp<int64_t>(wake - now, 1, kFilmPollMs)));
    }
}

// ---- CameraSystem ----

CameraSystem &CameraSystem::shared()
{
    // The object is never deleted, so it stays usable by threads and destructors that run while
    // the process exits.
    static auto *s = [] {
        auto *sys = new CameraSystem();
        sys->reset();
        return sys;
    }();
    return *s;
}

// Both cameras share the format list, bias and zoom ranges. Only the back one has a torch and a
// focus point, and any other position is limited to locked focus; the exposure point is supported
// on both.
std::shared_ptr<CameraDevice> CameraSystem::makeCamera(const std::string &id, const std::string &name,
                                                       CameraPosition position)
{
    const auto fmt = CameraFormat::make;
    std::vector<CameraFormat> formats = {
        fmt(192, 144, kPixel420v, 30, true, false, 1),     fmt(352, 288, kPixel420v, 30, true, false, 1),
        fmt(352, 288, kPixel420f, 30, true, false, 1),     fmt(640, 480, kPixel420v, 30, true, true, 1.5f),
        fmt(640, 480, kPixel420f, 60, false, true, 1.5f),  fmt(1280, 720, kPixel420v, 30, false, true, 2),
        fmt(1280, 720, kPixel420f, 60, false, true, 2),    fmt(1920, 1080, kPixel420v, 30, false, true, 2),
        fmt(1920, 1080, kPixel420f, 60, false, true, 2),
    };
    auto cam = std::make_shared<CameraDevice>(id, name, position, std::move(formats));
    cam->setPresets({kPreset352x288, kPreset640x480, kPreset1280x720, kPreset1920x1080});
    cam->setHasTorch(position == CameraPosition::back);
    cam->setPointSupport(position == CameraPosition::back, true);
    if (position != CameraPosition::back)
        cam->setFocusModes({FocusMode::locked});
    cam->setBiasRange(-8, 8);
    cam->setZoomRange(1, 16);
    return cam;
}

// Puts fresh device objects in the list, so settings and faults made on the old ones are gone for
// new lookups, while anyone still holding an old device keeps it. The orientation is stored
// directly and posts no notification.
void CameraSystem::reset()
{
    setDevices({makeCamera("com.wexo.camera.front", "Front Camera", CameraPosition::front),
                makeCamera("com.wexo.camera.back", "Back Camera", CameraPosition::back)});
    failQueue = false;
    failSession = false;
    failOutput = false;
    orientation_ = kOrientationPortrait;
}

std::vector<std::shared_ptr<CameraDevice>> CameraSystem::devices() const
{
    std::lock_guard<std::mutex> l(mu_);
    return devices_;
}

std::shared_ptr<CameraDevice> CameraSystem::deviceWithUniqueID(const std::string &id) const
{
    std::lock_guard<std::mutex> l(mu_);
    for (auto &d : devices_)
        if (d->uniqueID() == id)
            return d;
    return nullptr;
}

void CameraSystem::setDevices(std::vector<std::shared_ptr<CameraDevice>> devices)
{
    std::lock_guard<std::mutex> l(mu_);
    devices_ = std::move(devices);
}

// Takes the camera off the list and announces it; an unknown id does neither. Sessions that
// already hold the camera as an input are not touched here.
void CameraSystem::disconnect(const std::string &id)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](auto &d) { return d->uniqueID() == id; });
        if (it == devices_.end())
            return;
        devices_.erase(it);
    }
    // Posted after mu_ is released, so an observer may call devices() from its handler. Quotes and
    // backslashes in the id are escaped to keep the JSON well formed: a"b becomes
    // {"uniqueID":"a\"b"}.
    std::string info = "{\"uniqueID\":\"";
    for (char c : id) {
        if (c == '"' || c == '\\')
            info += '\\';
        info += c;
    }
    NotificationCenter::defaultCenter().post(kDeviceWasDisconnected, info + "\"}");
}

void CameraSystem::setOrientation(int orientation)
{
    // The exchange stores and compares in one step, so setting the present value again posts
    // nothing, and of two threads setting the same new value only one posts.
    if (orientation_.exchange(orientation) != orientation)
        NotificationCenter::defaultCenter().post(kDeviceOrientationDidChange, "");
}

} // namespace wexo::platform
