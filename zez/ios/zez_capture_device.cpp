/*
 * Films with one camera and turns its pictures into upright I420 frames for the capture pipeline.
 * Start and Stop flip an atomic running flag on the caller's thread, then queue the session work
 * on a serial queue that also delivers the pictures, so the buffers and the session input need no
 * lock. Each picture passes through pacing, a copy out of the camera's buffer, crop and rotation,
 * brightness measurement, exposure stepping, the optional beauty filter and delivery. Settings
 * from other threads are atomics that the next picture reads; the beauty id and the filter hooks
 * have mutexes of their own.
 */
#include "zez/ios/zez_capture_device.h"

#include "platform/appinfo/app_info.h"
#include "platform/clock/mono_clock.h"
#include "zez/ios/zez_elapsed.h"
#include "zez/ios/zez_facade.h"
#include "zez/ios/zez_gles2_beauty.h"
#include "zez/zez_internal.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zez::ios {

namespace platform = wexo::platform;
using platform::CameraFormat;
using platform::FrameRateRange;
using platform::MediaTime;

namespace {

constexpr int64_t kNoFrameCheckMs = 4000;
constexpr int64_t kResumeDelayMs = 1000;

// Guards g_beauty, which all devices share. runBeauty copies the hooks under it and calls them
// after releasing it.
std::mutex g_beautyMu;
CaptureDevice::BeautyHooks g_beauty;

MediaTime perSecond(int rate)
{
    // One tick at a timescale of rate, so 30 gives 1/30 s. A rate below 1 counts as 1, which keeps
    // the timescale from being zero.
    return {1, std::max(1, rate)};
}

// NV12 bytes of a w x h picture (odd sizes round the chroma up).
size_t nv12Size(int w, int h)
{
    // A 5 x 3 picture takes 15 luma bytes plus 2 * 3 * 2 = 12 chroma bytes, 27 in all.
    return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

} // namespace

float cameraOsVersion()
{
    if (Zez *z = Zez::sharedInstance())
        return z->osVersion();
    char os[64] = {0};
    Papp_GetOsVersion(os, sizeof os);
    // strtof stops at the second dot, so "15.4.1" reads as 15.4, enough for the whole-number
    // comparisons made with it.
    return strtof(os, nullptr);
}

// ---- choices ----

namespace camera_choice {

// Lower is better. The size difference and the penalties are all in units of the asked area A, so
// they can be added. Asking for 640 x 480 (A = 307200), a 1280 x 720 format has dw = 640 * 480 =
// 307200 and dh = 240 * 640 = 153600, one and a half areas before any penalty.
int64_t formatScore(const CameraFormat &f, int W, int H, int F, float os)
{
    const int64_t A = static_cast<int64_t>(W) * H;
    int64_t dw = static_cast<int64_t>(f.width - W) * H, dh = static_cast<int64_t>(f.height - H) * W;
    // A format smaller than asked costs five times as much.
    if (dw < 0)
        dw = -5 * dw;
    if (dh < 0)
        dh = -5 * dh;
    int64_t weight;
    switch (f.pixelFormat) {
    case platform::kPixel420f: weight = 1; break;
    case platform::kPixel420v: weight = 2; break;
    case platform::kPixel2vuy:
    case platform::kPixelYuvs: weight = 3; break;
    case platform::kPixelJpeg: weight = A <= 524288 ? 5 : 2; break;
    default: weight = 6; break;
    }
    // Highest rate the format offers, read only until one range covers F. Starting at 1 keeps the
    // division below from dividing by zero.
    int64_t reach = 1;
    for (const auto &r : f.ranges) {
        reach = std::max<int64_t>(reach, static_cast<int64_t>(r.maxRate));
        if (r.maxRate >= F)
            break;
    }
    // A format too slow for F has its weight scaled up by the shortfall: at F = 30 with a reach of
    // 15, weight 1 becomes 2.
    if (reach < F)
        weight = weight * F / reach;
    const bool stab = os >= 8 ? f.standardStabilisation : f.stabilisation;
    // A missing binned mode or missing stabilisation costs one whole area each, as much as one
    // step of pixel format weight.
    return dw + dh + (weight + (f.binned ? 0 : 1) + (stab ? 0 : 1)) * A;
}

int chooseFormat(const std::vector<CameraFormat> &formats, int W, int H, int F, float os)
{
    int best = -1;
    int64_t bestScore = 0;
    for (size_t i = 0; i < formats.size(); ++i) {
        const int64_t s = formatScore(formats[i], W, H, F, os);
        // The strict comparison keeps the earlier of two equal scores. An empty list leaves best
        // at -1, and StartQueued then keeps the camera's current format.
        if (best < 0 || s < bestScore) {
            best = static_cast<int>(i);
            bestScore = s;
        }
    }
    return best;
}

int chooseRange(const std::vector<FrameRateRange> &ranges, int F)
{
    if (ranges.empty())
        return -1;
    size_t taken = 0;
    for (size_t i = 1; i < ranges.size() && ranges[taken].maxRate != F; ++i) {
        const double tm = ranges[taken].maxRate, m = ranges[i].maxRate;
        // Below F any larger maximum is an improvement; once F is reached only a smaller maximum
        // that still covers F is. With maxima 24, 60, 30 and F = 30 the choice goes 24, 60, 30,
        // and the loop ends on an exact match.
        if ((tm < F && m > tm) || (tm >= F && m >= F && m < tm))
            taken = i;
    }
    return static_cast<int>(taken);
}

// Fits the asked rate and the slowest allowed rate into the range, and returns the bounds adjusted
// to match. For a range of 3 to 30 with F = 60 and minFps = 25, shortest becomes 1/30 s with
// maxFps 30, and longest becomes 1/25 s with minFps still 25. The shortest duration belongs to the
// highest rate, which is why the two names cross.
Durations frameDurations(const FrameRateRange &r, int F, int minFps, int maxFps)
{
    Durations d{};
    d.maxFps = maxFps;
    d.minFps = minFps;
    if (F > r.maxRate) {
        d.shortest = r.minFrameDuration();
        d.maxFps = static_cast<int>(r.maxRate);
    } else if (F > r.minRate) {
        d.shortest = perSecond(F);
    } else {
        d.shortest = r.maxFrameDuration();
        d.maxFps = static_cast<int>(r.minRate);
    }
    if (r.minRate > minFps) {
        d.longest = r.maxFrameDuration();
        d.minFps = static_cast<int>(r.minRate);
    } else if (r.maxRate > minFps) {
        d.longest = perSecond(minFps);
    } else {
        d.longest = r.minFrameDuration();
        d.minFps = static_cast<int>(r.maxRate);
    }
    return d;
}

// The view is turned a quarter against the picture, so the touch's y runs along the picture's
// width and its x along the height. For a camera that isn't the front one, x is also reversed.
void focusPoint(bool front, const float p[4], int mode, float x, float y, int cw, int ch, int width, int height,
                float &outX, float &outY)
{
    const double xs = front ? x : 1.0 - x;
    double px, py;
    if (mode == 1) {
        // In mode 1, p[0] and p[1] are margins in picture pixels cut off on both sides. With cw =
        // 640, p[0] = 80 and y = 0.25, px is 80 + 480 * 0.25 = 200.
        px = p[0] + (cw - 2.0 * p[0]) * y;
        py = p[1] + (ch - 2.0 * p[1]) * xs;
    } else if (std::fabs(y - 0.5) <= p[2] / 2.0 && std::fabs(xs - 0.5) <= p[3] / 2.0 && p[2] > 0 && p[3] > 0) {
        // Otherwise p[2] and p[3] are the fractions of the view that the picture covers, centred.
        // With p[2] = 0.5 and y = 0.375, px is (0.375 - 0.25) / 0.5 = a quarter of cw. The test
        // above has already ruled out a zero divisor.
        px = (y - (1 - p[2]) / 2.0) / p[2] * cw;
        py = (xs - (1 - p[3]) / 2.0) / p[3] * ch;
    } else {
        // A touch beside the picture focuses on its centre.
        px = cw / 2;
        py = ch / 2;
    }
    // Before the first picture there is no size: the centre.
    outX = static_cast<float>(width > 0 ? 0.5 + (px - cw / 2) / width : 0.5);
    outY = static_cast<float>(height > 0 ? 0.5 + (py - ch / 2) / height : 0.5);
}

// Expects rows packed without padding, as in the I420 buffer. Four rows of five samples stay off
// the borders and cost the same at any picture size.
int gridBrightness(const uint8_t *luma, int w, int h)
{
    int sum = 0;
    for (int j = 1; j <= 4; ++j)
        for (int k = 1; k <= 5; ++k)
            sum += luma[static_cast<size_t>(j * (h / 5)) * w + k * (w / 6)];
    return sum / 20;
}

} // namespace camera_choice

// ---- device ----

void CaptureDevice::setBeautyHooks(BeautyHooks hooks)
{
    std::lock_guard<std::mutex> l(g_beautyMu);
    g_beauty = std::move(hooks);
}

std::shared_ptr<CaptureDevice> CaptureDevice::create(const std::shared_ptr<platform::CameraDevice> &camera,
                                                     std::shared_ptr<platform::CaptureSession> session,
                                                     std::shared_ptr<platform::DispatchQueue> queue)
{
    if (!camera)
        return nullptr;
    // The constructor is private, so make_shared can't be used here. self_ is weak: queued blocks
    // take it and so don't keep the device alive.
    std::shared_ptr<CaptureDevice> d(new CaptureDevice());
    d->self_ = d;
    // Beauty cuts its id to the same length, so that the two still compare equal for a long id.
    d->captureId_ = camera->uniqueID().substr(0, kMaxIdLength);
    d->face_ = camera->position() == platform::CameraPosition::back ? 2 : 1;
    if (!queue) {
        if (platform::CameraSystem::shared().failQueue.load()) {
            recordEvent(241);
            ZEZ_ERROR_LINE(-1, "dispatch_queue_create");
            return nullptr;
        }
        queue = std::make_shared<platform::DispatchQueue>("ZezCamQueue");
    }
    d->queue_ = std::move(queue);
    d->output_ = platform::CaptureVideoDataOutput::create();
    if (!d->output_) {
        recordEvent(246);
        ZEZ_ERROR_LINE(-1, "AVCaptureVideoDataOutput alloc");
        return nullptr;
    }
    // Late pictures are dropped instead of piling up behind a slow conversion on the queue.
    d->output_->alwaysDiscardsLateVideoFrames = true;
    d->output_->pixelFormat = platform::kPixel420v;
    CaptureDevice *raw = d.get();
    // The delegate holds a bare pointer, so it must be cleared before the device goes away, as the
    // destructor does first.
    d->output_->setSampleBufferDelegate([raw](const std::shared_ptr<platform::PixelBuffer> &pb) { raw->captureOutput(pb); },
                                        d->queue_);
    if (!session)
        session = platform::CaptureSession::create();
    if (!session) {
        recordEvent(242);
        ZEZ_ERROR_LINE(-1, "AVCaptureSession alloc");
        d->output_->setSampleBufferDelegate(nullptr, nullptr);
        return nullptr;
    }
    d->session_ = std::move(session);
    return d;
}

CaptureDevice::~CaptureDevice()
{
    if (output_)
        output_->setSampleBufferDelegate(nullptr, nullptr);
    // Wait on the queue for a stop still queued, or stop here when the device
    // was never stopped.
    if (queue_) {
        // Once destruction has begun, self_ can no longer be locked, so a stop still waiting in
        // the queue does nothing. attached_ then is still true and the stop is done here, on the
        // queue, after any earlier block has finished.
        queue_->sync([this] {
            if (attached_)
                stopQueued();
        });
    }
}

std::shared_ptr<platform::CameraDevice> CaptureDevice::camera() const
{
    return platform::CameraSystem::shared().deviceWithUniqueID(captureId_);
}

int CaptureDevice::Start(int width, int height, int fps)
{
    // The exchange lets just one of several simultaneous callers through. Stop uses the same flag,
    // so a start and a stop are queued in pairs.
    if (running_.exchange(true)) {
        recordEvent(259);
        ZEZ_ERROR_LINE(ZEZ_ERR_CAPTURE_RUNNING, "Video Capture already start:%s!", captureId_.c_str());
        return ZEZ_ERR_CAPTURE_RUNNING;
    }
    // The asked size stands in until the first picture overwrites it, and that picture is compared
    // with it. The time set here fixes the phase of the pacing slots.
    width_ = width;
    height_ = height;
    lastTimeMS_ = elapsed_ms();
    std::weak_ptr<CaptureDevice> self = self_;
    queue_->async([self, width, height, fps] {
        if (auto d = self.lock()) {
            // A start that fails leaves nothing running; the no-frame check still reports it.
            if (d->StartQueued(width, height, fps) != 0)
                d->running_ = false;
            d->armNoFrameCheck();
        }
    });
    return 0;
}

// Runs on the queue and returns 0 once the session has been told to run, -1 if the camera, its
// input or the session refuses. Rates above 60 become 60 and rates below 1 become 30, so the
// divisions by F are always valid. A refusal leaves neither input nor output attached.
int CaptureDevice::StartQueued(int width, int height, int fps)
{
    int F = fps > 60 ? 60 : fps < 1 ? 30 : fps;
    maxFps_ = F;
    // Keeps the lower exposure bound from exceeding the new upper one: a start at 15 with a bound
    // of 25 lowers it to 15.
    if (minFps_ > F)
        minFps_ = F;
    auto cam = camera();
    if (!cam) {
        ZEZ_ERROR_LINE(ZEZ_ERR_UNKNOWN_DEVICE, "no device");
        return -1;
    }
    // The input is made once and kept over stops, so a later start only adds it to the session
    // again.
    if (!input_) {
        int code = 0;
        std::string text;
        input_ = platform::CaptureDeviceInput::create(cam, code, text);
        if (!input_) {
            recordEvent(244);
            ZEZ_ERROR_LINE(-1, "AVCaptureDeviceInput:0X%X %s", static_cast<unsigned>(code), text.c_str());
            return -1;
        }
    }
    session_->beginConfiguration();
    if (!session_->canAddInput(input_)) {
        recordEvent(245);
        ZEZ_ERROR_LINE(-1, "canAddInput");
        session_->commitConfiguration();
        return -1;
    }
    session_->addInput(input_);
    if (!session_->canAddOutput(output_)) {
        recordEvent(247);
        ZEZ_ERROR_LINE(-1, "canAddOutput");
        // The input went in just before; taking it out again inside the same configuration keeps a
        // failed start from leaving it in the session.
        session_->removeInput(input_);
        session_->commitConfiguration();
        return -1;
    }
    session_->addOutput(output_);
    session_->commitConfiguration();
    attached_ = true;

    const float os = cameraOsVersion();
    if (cam->lockForConfiguration()) {
        const auto &formats = cam->formats();
        const int best = camera_choice::chooseFormat(formats, width, height, F, os);
        if (best >= 0) {
            const CameraFormat &f = formats[best];
            upscaleThreshold_ = f.zoomUpscaleThreshold;
            // The format comes first because on this platform changing it resets the frame
            // durations, which are set below from one of this format's own ranges.
            cam->setActiveFormat(best);
            const int ri = camera_choice::chooseRange(f.ranges, F);
            if (ri >= 0) {
                auto d = camera_choice::frameDurations(f.ranges[ri], F, minFps_, maxFps_);
                maxFps_ = d.maxFps;
                minFps_ = d.minFps;
                cam->setActiveMinFrameDuration(d.shortest);
                cam->setActiveMaxFrameDuration(d.longest);
            }
            if (os >= 8)
                output_->preferredStabilisation = f.standardStabilisation ? 1 : 0;
            else
                output_->stabilisationEnabled = f.stabilisation;
        }
        // Whole milliseconds from the asked rate, not from the rate the range allowed: 30 gives
        // 33.
        durationMS_ = static_cast<uint32_t>(1000 / F);
        // Starting before the camera is unlocked keeps the session from replacing the chosen
        // format with one of its own.
        session_->startRunning();
        cam->unlockForConfiguration();
    } else {
        // The camera keeps its current format; the pictures are still paced.
        ZEZ_ERROR_LINE(-1, "lockForConfiguration");
        durationMS_ = static_cast<uint32_t>(1000 / F);
        session_->startRunning();
    }
    return 0;
}

void CaptureDevice::armNoFrameCheck()
{
    const std::string id = captureId_;
    // The block carries only the id, so the check still runs if the device is gone by then.
    platform::DispatchQueue::global().asyncAfter(kNoFrameCheckMs, [id] {
        if (IsOnVideoCapture(id.c_str()) != 0) {
            ZEZ_ERROR_LINE(-1, "No video data is collected");
            recordEvent(260);
        }
    });
}

int CaptureDevice::Stop()
{
    // A second stop, or a stop after a failed start, ends here. Clearing the flag at once also
    // makes captureOutput drop pictures that arrive before the queued stop.
    if (!running_.exchange(false))
        return 0;
    std::weak_ptr<CaptureDevice> self = self_;
    queue_->async([self] {
        if (auto d = self.lock())
            d->stopQueued();
    });
    return 0;
}

void CaptureDevice::stopQueued()
{
    session_->stopRunning();
    session_->beginConfiguration();
    if (input_)
        session_->removeInput(input_);
    session_->removeOutput(output_);
    session_->commitConfiguration();
    attached_ = false;
    Zez_OnVideoCaptureDidStop(captureId_.c_str());
    // Swapping with an empty vector gives the memory back, which clear() wouldn't do. The zero
    // length makes the first picture of the next start choose its crop afresh.
    std::vector<uint8_t>().swap(bufTmp_);
    std::vector<uint8_t>().swap(bufI420_);
    bufI420Len_ = 0;
}

void CaptureDevice::VideoCaptureEffectInit()
{
    if (!camera())
        return;
    // State 3 is the middle of the exposure steps in captureOutput, and the zero counter has the
    // next picture measured. Brightness starts at 0 and is averaged with each sample, so a scene
    // of 150 first reads 75; that is 53 away from 128, over the limit of 50, and gets reported.
    smartExposureStatus_ = 3;
    lastReportBrightness_ = 128;
    fpsCounter_ = 0;
    brightness_ = 0;
    brightThreshold_ = 30;
    minFps_ = 25;
    maxFps_ = 30;
}

int CaptureDevice::VideoCaptureEffect(int flags, const char *json)
{
    if (cameraOsVersion() >= 7)
        smartExposure_ = (flags & 1) != 0;
    gammaCorrection_ = (flags & 2) != 0;
    contrastEnhance_ = (flags & 4) != 0;
    if (json && *json) {
        json_tokener *tok = json_tokener_new_ex(32);
        // The text is only checked for being well-formed JSON, nested at most 32 deep; no value is
        // taken from it. The flags above are already in force even if the text is refused.
        json_object *o = tok ? json_tokener_parse_ex(tok, json, static_cast<int>(strnlen(json, 1 << 20))) : nullptr;
        const bool ok = o && json_tokener_get_error(tok) == json_tokener_success;
        json_object_put(o);
        if (tok)
            json_tokener_free(tok);
        if (!ok) {
            ZEZ_ERROR_LINE(ZEZ_ERR_INVALID_JSON, "json invalid:%s", json);
            return ZEZ_ERR_INVALID_JSON;
        }
    }
    return 0;
}

int CaptureDevice::Beauty(const char *captureId, bool on)
{
    {
        std::lock_guard<std::mutex> l(beautyMu_);
        beautyId_ = captureId ? std::string(captureId).substr(0, kMaxIdLength) : std::string();
    }
    beautyStart_ = on;
    return 0;
}

int CaptureDevice::Rotate(int angle)
{
    rotateAngle_ = angle;
    // A zero length makes the next picture work out its crop again for the new angle.
    bufI420Len_ = 0;
    return 0;
}

void CaptureDevice::Focus(bool front, const float para[4], int fillMode, float x, float y, float &outX,
                          float &outY) const
{
    camera_choice::focusPoint(front, para, fillMode, x, y, croppedWidth_, croppedHeight_, width_, height_, outX, outY);
}

void CaptureDevice::SetExposureDuration(platform::CameraDevice &cam, int maxRate, int minRate, int16_t state)
{
    // If the camera can't be locked the state stays as it was, so a later measured picture tries
    // the same step again.
    if (!cam.lockForConfiguration())
        return;
    cam.setExposureMode(platform::ExposureMode::continuousAutoExposure);
    const int fast = std::min(maxRate, maxFps_.load());
    // The exposure bounds may leave no ordered range (a start at 25 fps or
    // more keeps _minFps 25): the camera then runs at the fast rate.
    const int slow = std::min(std::max(minRate, minFps_.load()), fast);
    cam.setActiveMinFrameDuration(perSecond(fast));
    cam.setActiveMaxFrameDuration(perSecond(slow));
    cam.unlockForConfiguration();
    smartExposureStatus_ = state;
}

// Lifts every luma byte by the distance between the measured brightness and the threshold, and
// does nothing at or above the threshold. With brightness 20 and threshold 30 the lift is 10 and
// top is 245, so 100 becomes 110 and 250 becomes 255. Chroma isn't touched.
void CaptureDevice::BrightnessCompensition(uint8_t *luma, int width, int height) const
{
    const int b = brightness_, t = brightThreshold_;
    if (b >= t)
        return;
    const uint8_t lift = static_cast<uint8_t>(std::min(t - b, 255)), top = static_cast<uint8_t>(255 - lift);
    const size_t n = static_cast<size_t>(width) * height;
    // Saturating add, 16 bytes at a time: a byte that would pass 255 gets the
    // all-ones mask of its comparison.
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // memcpy is used because the luma pointer need not be aligned to 16 bytes.
        Bytes v;
        memcpy(&v, luma + i, 16);
        v = (v + lift) | reinterpret_cast<Bytes>(v > top);
        memcpy(luma + i, &v, 16);
    }
    for (; i < n; ++i)
        luma[i] = luma[i] > top ? 255 : static_cast<uint8_t>(luma[i] + lift);
}

void CaptureDevice::didBecomeActive()
{
    if (!running_)
        return;
    std::weak_ptr<CaptureDevice> self = self_;
    queue_->asyncAfter(kResumeDelayMs, [self] {
        if (auto d = self.lock())
            d->resumeAfterInterrupted();
    });
}

void CaptureDevice::resumeAfterInterrupted()
{
    // The flag is tested again because the device may have been stopped during the delay, and the
    // session may have resumed by itself.
    if (running_ && !session_->isRunning())
        session_->startRunning();
}

CaptureDevice::State CaptureDevice::state() const
{
    // Each value is loaded on its own, so while pictures arrive the set may mix two pictures.
    return State{width_, height_, croppedWidth_, croppedHeight_, rotateAngle_, durationMS_, lastTimeMS_,
                 brightness_, brightThreshold_, minFps_, maxFps_, lastReportBrightness_, fpsCounter_,
                 smartExposure_, atuoExposureStatus_, gammaCorrection_, contrastEnhance_, smartExposureStatus_};
}

void CaptureDevice::setStateForTest(int brightness, int16_t exposureStatus)
{
    brightness_ = brightness;
    smartExposureStatus_ = exposureStatus;
}

// Packs the picture into bufTmp_ without row padding, which the conversion relies on. The buffer
// only grows, so same-sized pictures reuse it. Returns false when memory runs out.
bool CaptureDevice::copyPicture(platform::PixelBuffer &pb, int w, int h)
{
    const size_t need = nv12Size(w, h), yBytes = static_cast<size_t>(w) * h;
    const size_t rowUV = 2 * static_cast<size_t>((w + 1) / 2), rowsUV = (h + 1) / 2;
    if (bufTmp_.size() < need) {
        try {
            bufTmp_.resize(need);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    const uint8_t *y = pb.baseAddressOfPlane(0), *uv = pb.baseAddressOfPlane(1);
    const size_t sy = pb.bytesPerRowOfPlane(0), suv = pb.bytesPerRowOfPlane(1);
    // Three cases by layout: one copy when both planes are unpadded and adjacent, one copy per
    // plane when they are merely unpadded, and row by row when there is padding to skip.
    if (sy == static_cast<size_t>(w) && suv == rowUV && uv == y + yBytes) {
        memcpy(bufTmp_.data(), y, need);
    } else if (sy == static_cast<size_t>(w) && suv == rowUV) {
        memcpy(bufTmp_.data(), y, yBytes);
        memcpy(bufTmp_.data() + yBytes, uv, rowUV * rowsUV);
    } else {
        for (int r = 0; r < h; ++r)
            memcpy(bufTmp_.data() + static_cast<size_t>(r) * w, y + r * sy, w);
        for (size_t r = 0; r < rowsUV; ++r)
            memcpy(bufTmp_.data() + yBytes + r * rowUV, uv + r * suv, rowUV);
    }
    return true;
}

int CaptureDevice::runBeauty(int w, int h)
{
    BeautyHooks hooks;
    {
        std::lock_guard<std::mutex> l(g_beautyMu);
        hooks = g_beauty;
    }
    if (!hooks.process) {
        auto b = ZezGLES2Beauty::sharedInstance();
        hooks.process = [b](uint8_t *p, int pw, int ph) { return b->Beauty_Process(p, pw, ph); };
        hooks.restart = [b](int pw, int ph) { return b->reStart(pw, ph); };
    }
    const int r = hooks.process(bufI420_.data(), w, h);
    // On -99 the filter is restarted for later pictures; if that fails or there is no restart
    // hook, beauty is switched off. The -99 is still returned, so the caller drops this picture
    // either way.
    if (r == -99 && (!hooks.restart || hooks.restart(w, h) != 0))
        beautyStart_ = false;
    return r;
}

void CaptureDevice::captureOutput(const std::shared_ptr<platform::PixelBuffer> &picture)
{
    if (!running_ || !picture)
        return;
    // Pacing on unsigned 32-bit milliseconds: slots keep the first slot's phase.
    const uint32_t now = elapsed_ms(), dur = durationMS_;
    uint32_t last = lastTimeMS_;
    // Unsigned subtraction stays right when the millisecond counter wraps. With dur = 33, last =
    // 1000 and now = 1070, the slot moves to 1033 and then 1066, so the next picture is accepted
    // from 1099 on, not from 1103.
    if (now - last < dur)
        return;
    last += dur;
    while (dur > 0 && now - last >= dur)
        last += dur;
    lastTimeMS_ = last;

    platform::PixelBuffer &pb = *picture;
    if (!pb.lockBaseAddress())
        return;
    const int w = pb.width(), h = pb.height();
    // Must come before width_ and height_ are overwritten. With no I420 buffer in use yet, they
    // still hold the size asked for at the start.
    if (static_cast<int64_t>(w) * h < static_cast<int64_t>(width_) * height_ && bufI420Len_ == 0)
        recordEvent(204);
    width_ = w;
    height_ = h;
    const uint32_t pf = pb.pixelFormat();
    if (pf == platform::kPixel2vuy) {
        pb.unlockBaseAddress();
        ZEZ_ERROR_LINE(-1, "UYVY422 pixel format not supported");
        return;
    }
    if (pf != platform::kPixel420v && pf != platform::kPixel420f) {
        pb.unlockBaseAddress();
        ZEZ_ERROR_LINE(-1, "pixel format not supported");
        return;
    }
    const bool copied = copyPicture(pb, w, h);
    // Unlocked right after the copy, so the camera's buffer isn't held during conversion and
    // filtering.
    pb.unlockBaseAddress();
    if (!copied) {
        recordEvent(203, true, 2);
        ZEZ_ERROR_LINE(ZEZ_ERR_NO_MEMORY, "out of memory for capture frame");
        return;
    }
    // Stop may have been called on another thread during the copy.
    if (!running_)
        return;

    const int size = static_cast<int>(nv12Size(w, h));
    if (bufI420Len_ != size) {
        try {
            bufI420_.resize(size);
        } catch (const std::bad_alloc &) {
            recordEvent(203, true, 2);
            bufI420Len_ = 0;
            ZEZ_ERROR_LINE(ZEZ_ERR_NO_MEMORY, "out of memory for capture frame");
            return;
        }
        bufI420Len_ = size;
        croppedWidth_ = 0;
        croppedHeight_ = 0;
    }
    if (croppedWidth_ == 0)
        croppedWidth_ = w & ~7;
    if (croppedHeight_ == 0)
        croppedHeight_ = h & ~7;
    int cw = croppedWidth_, ch = croppedHeight_;
    const int angle = rotateAngle_;
    // The offset is a multiple of 4, hence even, and never splits a chroma pair. For 1086 cropped
    // to 1080, 6 / 2 = 3 is masked to 0.
    const int x = ((w - cw) / 2) & ~3, y = ((h - ch) / 2) & ~3;
    // cw and ch go in as the crop and come back as the size of the rotated result. angle was read
    // once, so the swap at the end matches this conversion even if Rotate is called meanwhile.
    if (Zez_ConvertToI420(bufI420_.data(), ZEZ_FMT_NV12, bufTmp_.data(), 0, w, h, x, y, &cw, &ch, angle) != 0) {
        recordEvent(203, true, 1);
        ZEZ_ERROR_LINE(ZEZ_ERR_CONVERSION, "Zez_ConvertToI420 failed");
        return;
    }
    croppedWidth_ = cw;
    croppedHeight_ = ch;

    uint32_t sensorStart = 0;
    Zez *z = Zez::sharedInstance();
    // The light reading is sent only if sensor type 16 was started; its time counts from that
    // start, and the comparison keeps the unsigned difference from wrapping. The brightness sent
    // is the one measured on an earlier picture.
    if (z && (z->startedSensorTypes(&sensorStart) & 16) && now > sensorStart) {
        ZezSensorData light{};
        light.types = 16;
        light.timeStampMs = now - sensorStart;
        light.brightness = static_cast<float>(brightness_.load());
        Zez_OnSensorData(&light);
    }

    auto cam = camera();
    if (!cam) {
        ZEZ_ERROR_LINE(ZEZ_ERR_UNKNOWN_DEVICE, "no device");
    } else {
        const int before = fpsCounter_.fetch_sub(1);
        // With all three effects off, only every third picture is measured: the counter is set to
        // 3, the next two pictures see 3 and 2, and the third sees 1.
        const bool measure = smartExposure_ || gammaCorrection_ || contrastEnhance_ || before < 2;
        const bool modern = cameraOsVersion() >= 9;
        if (measure) {
            fpsCounter_ = 3;
            // Averaging with the previous value damps flicker: a sample of 100 after 60 gives 80.
            // It is taken before any lifting below, so the lift doesn't feed back into the
            // measurement.
            const int b = (camera_choice::gridBrightness(bufI420_.data(), cw, ch) + brightness_) / 2;
            brightness_ = b;
            if (std::abs(b - lastReportBrightness_) > 50) {
                lastReportBrightness_ = b;
                Zez_OnVideoCaptureStatus(captureId_.c_str(), smartExposureStatus_, b, 0);
            }
            if (smartExposure_ && modern) {
                atuoExposureStatus_ = false;
                auto set = [&](int a, int bb, int16_t s) {
                    SetExposureDuration(*cam, a, bb, s);
                    Zez_LogInfo("smart exposure current currentBrightness:%d, currentExposureStatus:%d", b,
                                static_cast<int>(smartExposureStatus_.load()));
                };
                uint8_t *luma = bufI420_.data();
                // Lower states run at lower rates, which leaves time for longer exposures in the
                // dark. The thresholds overlap so that the state doesn't flip back and forth:
                // state 3 falls to 2 at 54 or less, but 2 returns to 3 only at 76. At 60 both stay
                // where they are. Only states 1 and 2 lift the luma, up to thresholds 30 and 45.
                switch (smartExposureStatus_.load()) {
                case 1:
                    if (b >= 51) {
                        set(15, 11, 2);
                        brightThreshold_ = 45;
                    }
                    BrightnessCompensition(luma, cw, ch);
                    break;
                case 2:
                    if (b >= 76) {
                        set(25, 15, 3);
                    } else if (b <= 29) {
                        set(11, 7, 1);
                        brightThreshold_ = 30;
                    }
                    BrightnessCompensition(luma, cw, ch);
                    break;
                case 3:
                    if (b >= 121) {
                        set(maxFps_, minFps_, 4);
                    } else if (b <= 54) {
                        set(15, 11, 2);
                        brightThreshold_ = 45;
                    }
                    break;
                case 4:
                    if (b <= 84)
                        set(25, 15, 3);
                    break;
                default: break;
                }
            }
        }
        // atuoExposureStatus_ is cleared while smart exposure runs and set here, so the normal
        // rate bounds are restored once after it is switched off and not on each picture.
        if (!smartExposure_ && !atuoExposureStatus_ && modern) {
            smartExposureStatus_ = 3;
            atuoExposureStatus_ = true;
            fpsCounter_ = 0;
            if (cam->lockForConfiguration()) {
                cam->setExposureMode(platform::ExposureMode::continuousAutoExposure);
                cam->setActiveMaxFrameDuration(perSecond(minFps_));
                cam->setActiveMinFrameDuration(perSecond(maxFps_));
                cam->unlockForConfiguration();
                Zez_LogInfo("smart exposure is turned off.current minfps:%d, maxfps:%d", minFps_.load(),
                            maxFps_.load());
            }
        }
    }

    bool deliver = true;
    if (beautyStart_) {
        bool ours;
        {
            std::lock_guard<std::mutex> l(beautyMu_);
            // The id is compared under the lock, but the filter runs after it is released, so
            // Beauty never waits for a picture.
            ours = beautyId_ == captureId_;
        }
        if (ours) {
            const int r = runBeauty(cw, ch);
            // These two results drop the picture; with any other it is delivered.
            if (r == -1 || r == -99)
                deliver = false;
        }
    }
    if (deliver) {
        const int A = Zez_VideoCaptureOrientation();
        const int face = face_;
        // Adding 450 is 90 plus a full turn, so the remainder isn't negative when A is subtracted.
        // For A = 90 a camera of face 2 gets 0 and the other gets 540 % 360 = 180.
        const int imageAngle = ((face == 2 ? -A : A) + 450) % 360;
        int dw = cw, dh = ch;
        Zez_OnVideoCapture(captureId_.c_str(), face, imageAngle, 90, &dw, &dh, bufI420_.data(), nullptr);
    }
    // Back to source orientation for the next picture's crop.
    if (angle == 90 || angle == 270) {
        // A 1280 x 720 crop turned by 90 came back as cw = 720 and ch = 1280; stored swapped, it
        // is 1280 x 720 again for the next picture and for Focus.
        croppedWidth_ = ch;
        croppedHeight_ = cw;
    }
}

} // namespace zez::ios
