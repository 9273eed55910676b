/*
 * Turns the screen recorder's samples into I420 frames for Zez_OnVideoCapture. VideoCaptureStart
 * stores the size and frame interval, then gives the recorder two callbacks that hold weak
 * pointers. onSample takes a sample through the rate gate, packs it into buf_, converts it into
 * bufI420_, and scales it back into buf_ when it is clearly too large. status_ links the threads:
 * at 0 samples are dropped, and at other values a new start is refused. Once the recorder confirms
 * a start, a watchdog checks that video arrives.
 */
#include "zez/ios/zez_screen_capture.h"

#include "platform/mainqueue/main_queue.h"
#include "zez/ios/zez_elapsed.h"
#include "zez/ios/zez_screen_frames.h"
#include "zez/zez_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace zez::ios {

namespace platform = wexo::platform;

namespace {

// Sets v to exactly n bytes. After a failed allocation v is left empty, so the next frame tries
// again.
bool grow(std::vector<uint8_t> &v, size_t n)
{
    try {
        if (v.size() != n)
            v.resize(n);
        return true;
    } catch (const std::bad_alloc &) {
        v.clear();
        return false;
    }
}

void outOfMemory()
{
    recordEvent(206, true, 2);
    Zez_LogError("out of memory for screen capture frame");
}

} // namespace

// VideoCaptureStart uses weak_from_this, so a shared_ptr must own the object first. The recorder
// gets a plain pointer as its delegate, which the destructor has to clear.
std::shared_ptr<ScreenCapture> ScreenCapture::create()
{
    std::shared_ptr<ScreenCapture> c(new ScreenCapture());
    c->recorder_.setDelegate(c.get());
    return c;
}

ScreenCapture::~ScreenCapture()
{
    Stop();
    recorder_.clearDelegate(this);
}

int ScreenCapture::VideoCaptureGetName(int index, char *id, char *name)
{
    if (index != 0)
        return -12030;
    if (id)
        memcpy(id, kId, strlen(kId) + 1);
    if (name)
        memcpy(name, kId, strlen(kId) + 1);
    return 0;
}

int ScreenCapture::VideoCaptureStart(const char *id, int width, int height, int fps)
{
    std::lock_guard<std::mutex> l(startMu_);
    if (status_.load() != 0) {
        ZEZ_ERROR_LINE(-12001, "Screen Capture already start:%s!", id ? id : "(null)");
        return -12001;
    }
    if (!recorder_.isAvailable()) {
        recordEvent(205);
        Zez_LogError("Screen Capture not available now");
        return -12300;
    }
    width_ = width;
    height_ = height;
    // For example, fps 0 gives 30 and a 33 ms interval, fps 90 gives 60 and 16 ms. The interval is
    // never 0, which the loop in passesGate needs to end.
    int rate = fps < 1 ? 30 : (fps > 60 ? 60 : fps);
    durationMS_ = static_cast<uint32_t>(1000 / rate);
    lastTimeMS_ = elapsed_ms();
    captured_ = false;
    status_ = 1; // last: the recorder's thread reads the fields above once it sees this
    std::weak_ptr<ScreenCapture> weak = weak_from_this();
    recorder_.startCapture(
        [weak](const platform::ScreenSampleBuffer &b, platform::SampleType t, const platform::ScreenError *e) {
            if (auto self = weak.lock())
                self->onSample(b, t, e);
        },
        [weak](const platform::ScreenError *e) {
            auto self = weak.lock();
            if (!self)
                return;
            if (e) {
                Zez_LogError("screencapture start capture error: %s", e->description.c_str());
                char detail[512];
                snprintf(detail, sizeof detail, "screencapture start failed, error code %ld, %s", e->code,
                         e->description.c_str());
                postScreenError(detail);
                self->status_ = 0;
                return;
            }
            if (self->status_.load() == 0)
                return; // stopped before the recorder answered
            self->status_ = 2;
            std::lock_guard<std::mutex> wl(self->watchdogMu_);
            auto &q = platform::MainQueue::instance();
            if (self->watchdogTick_)
                q.removeTick(self->watchdogTick_);
            // Tick 0 means no watchdog. A tick left from an earlier start is removed above, and
            // the new one cancels itself before it checks.
            self->watchdogTick_ = q.addTick(std::chrono::seconds(10), [weak] {
                if (auto s = weak.lock()) {
                    s->cancelWatchdog();
                    s->checkCaptureIncoming();
                }
            });
        });
    return 0;
}

void ScreenCapture::cancelWatchdog()
{
    std::lock_guard<std::mutex> l(watchdogMu_);
    if (watchdogTick_)
        platform::MainQueue::instance().removeTick(watchdogTick_);
    watchdogTick_ = 0;
}

void ScreenCapture::checkCaptureIncoming()
{
    if (status_.load() == 2 && !captured_.load()) {
        Zez_LogError("**** Fatal Error: No screen capture callback");
        postScreenError("can't start, No screen capture callback");
    }
}

int ScreenCapture::Stop()
{
    std::lock_guard<std::mutex> l(startMu_);
    cancelWatchdog();
    if (status_.load() != 0) {
        // Cleared before the recorder is asked to stop, so that onSample drops samples that still
        // arrive.
        status_ = 0;
        recorder_.stopCapture([](const platform::ScreenError *e) {
            if (e)
                Zez_LogError("screencapture failed to stop: %s", e->description.c_str());
        });
        Zez_OnVideoCaptureDidStop(kId);
    }
    return 0;
}

// Only reports the error: status_ keeps its value, so while it is not 0 VideoCaptureStart answers
// -12001 until Stop has run.
void ScreenCapture::screenRecorderDidStopRecording(const platform::ScreenError &error)
{
    Zez_LogError("screencapture did stop with error: %s", error.description.c_str());
    char detail[512];
    snprintf(detail, sizeof detail, "screencapture stopped with error: %ld, %s", error.code,
             error.description.c_str());
    postScreenError(detail);
}

void ScreenCapture::screenRecorderDidChangeAvailability(bool available)
{
    Zez_LogInfo("screencapture availability changed, available status:%d,", available ? 1 : 0);
}

// Passes at most one frame per interval, on a fixed grid, so that a late frame does not delay the
// ones after it. With d = 33 and lastTimeMS_ = 0, a frame at 100 passes and moves lastTimeMS_ to
// 99, not 100; the next can pass from 132.
bool ScreenCapture::passesGate(uint32_t now)
{
    const uint32_t d = durationMS_.load();
    if (static_cast<int32_t>(now - lastTimeMS_) < 0) {
        lastTimeMS_ = now;
        return false;
    }
    if (now - lastTimeMS_ < d)
        return false;
    do
        lastTimeMS_ += d;
    while (lastTimeMS_ + d <= now);
    return true;
}

void ScreenCapture::onSample(const platform::ScreenSampleBuffer &b, platform::SampleType type,
                             const platform::ScreenError *error)
{
    if (error) {
        Zez_LogError("screencapture capture callback error: %s", error->description.c_str());
        char detail[512];
        snprintf(detail, sizeof detail, "screencapture callback error %ld, %s", error->code,
                 error->description.c_str());
        postScreenError(detail);
        return;
    }
    if (status_.load() == 0)
        return;
    // Only video takes a frame slot: app audio arriving between frames would
    // otherwise starve the video.
    if (type != platform::SampleType::Video || !b.pixels)
        return;
    if (!passesGate(elapsed_ms()))
        return;
    // Set before the pixel checks: it tells the watchdog that video arrived, even if this frame is
    // dropped below.
    captured_ = true;
    const platform::ScreenPixelBuffer &pb = *b.pixels;
    if (pb.lockFails)
        return;
    const int w = pb.width, h = pb.height;
    if (w < 2 || h < 2 || w > 8192 || h > 8192)
        return;
    int format;
    if (pb.pixelFormat == platform::kPixelFormat420v || pb.pixelFormat == platform::kPixelFormat420f) {
        if (w % 2 || h % 2)
            return;
        if (!grow(buf_, size_t(w) * h * 3 / 2))
            return outOfMemory();
        packNV12(pb, buf_.data());
        format = ZEZ_FMT_NV12;
    } else if (pb.pixelFormat == platform::kPixelFormatBGRA) {
        const size_t row = size_t(w) * 4;
        if (!grow(buf_, row * h))
            return outOfMemory();
        // The converter is given no row length, so padding must go. At w = 1170 a row is 4680
        // bytes; from source rows of 4736, 56 bytes are skipped.
        if (pb.bytesPerRow[0] == row)
            memcpy(buf_.data(), pb.planes[0], row * h);
        else
            for (int r = 0; r < h; r++)
                memcpy(buf_.data() + row * r, pb.planes[0] + pb.bytesPerRow[0] * r, row);
        format = ZEZ_FMT_ARGB; // B, G, R, A in memory
    } else {
        return;
    }
    if (!grow(bufI420_, size_t(w) * h * 3 / 2))
        return outOfMemory();
    int cw = w, ch = h;
    if (Zez_ConvertToI420(bufI420_.data(), format, buf_.data(), 0, w, h, 0, 0, &cw, &ch, 0) != 0) {
        Zez_LogError("Zez_ConvertToI420 failed");
        return;
    }
    uint8_t *frame = bufI420_.data();
    const int rw = width_.load(), rh = height_.load();
    if (rw > 0 && rh > 0) {
        // The ratio compares areas, so one factor serves both sides and the shape is nearly kept.
        // For 1170 x 2532 with 720 x 1280 asked, r is about 1.79, giving 652 and 1412, which round
        // to the multiples of 16 656 and 1408.
        const float r = std::sqrt(static_cast<float>(cw) * static_cast<float>(ch) /
                                  (static_cast<float>(rw) * static_cast<float>(rh)));
        if (r >= 1.2f) {
            const int sw = (static_cast<int>(static_cast<float>(cw) / r) + 8) & ~15;
            const int sh = (static_cast<int>(static_cast<float>(ch) / r) + 8) & ~15;
            // buf_ can take the scaled picture because its packed frame is not needed after the
            // conversion. If scaling fails, the unscaled frame is still delivered.
            if (sw >= 16 && sh >= 16 && Zez_ScaleI420(bufI420_.data(), cw, ch, buf_.data(), sw, sh) == 0) {
                frame = buf_.data();
                cw = sw;
                ch = sh;
            }
        }
    }
    // Read again because Stop may have cleared it during the conversion.
    if (status_.load() != 0)
        Zez_OnVideoCapture(kId, 0, 0, 0, &cw, &ch, frame, nullptr);
}

} // namespace zez::ios

std::shared_ptr<zez::ios::ZezVideoCapture> Zez_ScreenCaptureNew()
{
    return zez::ios::ScreenCapture::create();
}
