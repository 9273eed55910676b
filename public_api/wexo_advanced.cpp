/*
 * Holds one process-wide instance behind a mutex and forwards static media calls to its media
 * device, or to the canvas passed in. Device calls first copy the shared pointer and run after the
 * lock is released, so a device in use stays alive even if the instance is replaced or destroyed
 * meanwhile.
 */
#include "public_api/wexo_advanced.h"

#include "public_api/wexo_log.h"

#include <mutex>

namespace wexo::api {

namespace {

const char *const kAdvancedTag = "WexoAdvancedTAG";

std::mutex g_advancedMu;
std::shared_ptr<WexoAdvanced> g_advanced;

} // namespace

std::shared_ptr<WexoAdvanced> WexoAdvanced::initWithMediaDevice(const std::shared_ptr<WexoMediaDevice> &mediaDevice)
{
    WexoLog::info(kAdvancedTag, "SDK initWithMediaDevice :%p", static_cast<const void *>(mediaDevice.get()));
    // The constructor is private, so make_shared cannot reach it. The device is set before the
    // instance is published under the lock, so other threads do not see it half filled. A null
    // device is accepted, and the device calls then answer 7.
    std::shared_ptr<WexoAdvanced> a(new WexoAdvanced());
    a->mediaDevice = mediaDevice;
    std::lock_guard<std::mutex> l(g_advancedMu);
    if (g_advanced)
        WexoLog::info(kAdvancedTag, "advanced inited");
    g_advanced = a;
    return a;
}

void WexoAdvanced::destroy()
{
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // instance and perhaps its device are torn down with the mutex free, and code run by that
    // teardown may call shared() without deadlock.
    std::shared_ptr<WexoAdvanced> gone;
    std::lock_guard<std::mutex> l(g_advancedMu);
    gone.swap(g_advanced);
}

std::shared_ptr<WexoAdvanced> WexoAdvanced::shared()
{
    std::lock_guard<std::mutex> l(g_advancedMu);
    return g_advanced;
}

std::shared_ptr<WexoMediaDevice> WexoAdvanced::device()
{
    // Null both when there is no instance and when the instance has no device; callers treat the
    // two alike.
    auto a = shared();
    return a ? a->mediaDevice : nullptr;
}

int64_t WexoAdvanced::getAudioOutputData(char *buffer, int length, int sampleRateHz, int channels)
{
    auto d = device();
    return d ? d->getAudioOutputData(buffer, length, sampleRateHz, channels) : 7;
}

int64_t WexoAdvanced::inputCustomAudioData(const void *data, size_t length, int sampleRateHz, int channels,
                                           int playDelayMS, int recDelayMS, int clockDrift)
{
    auto d = device();
    return d ? d->inputCustomAudioData(data, length, sampleRateHz, channels, playDelayMS, recDelayMS, clockDrift)
             : 7;
}

int64_t WexoAdvanced::setVideoFileFrame(platform::PixelBuffer *pixelBuffer, int angle, int mirror)
{
    auto d = device();
    return d ? d->setVideoFileFrame(pixelBuffer, angle, mirror) : 7;
}

int64_t WexoAdvanced::setVideoFileFrame(const void *data, size_t length, int64_t format, int width, int height)
{
    auto d = device();
    return d ? d->setVideoFileFrame(data, length, format, width, height) : 7;
}

void WexoAdvanced::enableVideoFile(bool enable)
{
    // With no device this does nothing, and the void return gives the caller no sign of it.
    if (auto d = device())
        enable ? d->startVideoFile() : d->stopVideoFile();
}

int64_t WexoAdvanced::setLocalCaptureAngle(int angle)
{
    if (auto d = device()) {
        WexoLog::info(kAdvancedTag, "setLocalCaptureAngle %d", angle);
        d->setVideoAngle(angle);
    }
    // The 0 does not tell whether an angle was set; without a device, even the log line is left
    // out.
    return 0;
}

int64_t WexoAdvanced::setRenderAngle(const std::shared_ptr<WexoVideoCanvas> &canvas, int angle)
{
    // The canvas calls from here on do not consult the process-wide instance, so they work before
    // initWithMediaDevice and after destroy.
    return canvas ? canvas->rotate(angle) : 7;
}

int64_t WexoAdvanced::setRenderEffect(const std::shared_ptr<WexoVideoCanvas> &canvas, int64_t enEffectType,
                                      const WexoText &strJson)
{
    return canvas ? canvas->setvideoEffect(enEffectType, strJson) : 7;
}

int64_t WexoAdvanced::setRenderMirror(const std::shared_ptr<WexoVideoCanvas> &canvas, int64_t renderMirror)
{
    return canvas ? canvas->videoMirror(renderMirror) : 7;
}

int64_t WexoAdvanced::takeOnceSnapshot(const std::shared_ptr<WexoVideoCanvas> &canvas, int width, int heigh,
                                       const WexoText &filePath)
{
    return canvas ? canvas->snapshot(width, heigh, filePath) : 7;
}

int64_t WexoAdvanced::freezeRenderEffect(const std::shared_ptr<WexoVideoCanvas> &canvas, bool enable)
{
    return canvas ? canvas->enableFreeze(enable) : 7;
}

} // namespace wexo::api
