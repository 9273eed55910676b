// App-fed video: the "video file" camera. Frames the app hands over are
// checked against their size, converted to I420 and delivered to the capture
// pipeline under videoFileId: packed pictures in a media-framework format
// through the framework's converter, NV12 and BGRA pixel buffers with
// libyuv's converters straight from their planes (the framework's converter
// takes packed pictures only, and staging a padded picture first would copy
// it twice). Both frame paths and the start and stop of the source share
// frameMu_, so a stop never frees a buffer in use.
#include "public_api/wexo_media_device.h"

#include "platform/camera/capture_session.h"
#include "public_api/wexo_log.h"
#include "zez/zez.h"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <limits.h>
#include <string.h>

#include <new>

namespace wexo::api {

namespace {

constexpr int kMaxSide = 16384;

// Bytes a packed picture takes in a media-framework format, as the converter
// reads it (4:2:0 chroma of odd sides rounded up); 1 for JPEG (any length),
// 0 for a format the converter does not know.
uint64_t packedSize(int64_t format, int width, int height)
{
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case ZEZ_FMT_I420: case ZEZ_FMT_YV12: case ZEZ_FMT_YV12B: case ZEZ_FMT_NV21: case ZEZ_FMT_NV12:
        return w * h + 2 * cw * ch;
    case ZEZ_FMT_RGB24: return 3 * w * h;
    case ZEZ_FMT_ABGR: case ZEZ_FMT_ARGB: case ZEZ_FMT_BGRA: return 4 * w * h;
    case ZEZ_FMT_ARGB4444: case ZEZ_FMT_RGB565: case ZEZ_FMT_ARGB1555: return 2 * w * h;
    case ZEZ_FMT_YUY2: case ZEZ_FMT_UYVY: return 4 * cw * h;
    case ZEZ_FMT_MJPG: return 1;
    default: return 0;
    }
}

uint64_t i420Size(int width, int height)
{
    return packedSize(ZEZ_FMT_I420, width, height);
}

struct Unlock {
    platform::PixelBuffer *pb;
    ~Unlock() { pb->unlockBaseAddress(); }
};

} // namespace

bool WexoMediaDevice::growLocked(std::vector<uint8_t> &buffer, uint64_t bytes)
{
    if (buffer.size() >= bytes)
        return true;
    try {
        buffer.resize(bytes);
        return true;
    } catch (const std::bad_alloc &) {
        std::vector<uint8_t>().swap(buffer);
        return false;
    }
}

int64_t WexoMediaDevice::startVideoFile()
{
    if (videoFileOpen_.load()) {
        WexoLog::info(kTag, "video file capture is turned on");
        return 0;
    }
    stopCamera();
    {
        std::lock_guard<std::mutex> l(frameMu_);
        videoFileOpen_ = true;
    }
    if (auto e = rtcEngine())
        e->notifyCameraUpdate(true);
    return 0;
}

int64_t WexoMediaDevice::stopVideoFile()
{
    bool was;
    {
        // Waits for a frame in flight; the buffers go with the source.
        std::lock_guard<std::mutex> l(frameMu_);
        was = videoFileOpen_.exchange(false);
        if (was) {
            std::vector<uint8_t>().swap(frame_);
            std::vector<uint8_t>().swap(staging_);
        }
    }
    if (!was) {
        WexoLog::info(kTag, "video file capture is closed");
        return 0;
    }
    WexoCameraParam p;
    p.type = 1;
    p.camera = std::string(kVideoFileId);
    ZezEngine::shared().dealCamera(p);
    if (auto e = rtcEngine())
        e->notifyCameraUpdate(true);
    return 0;
}

int64_t WexoMediaDevice::setVideoFileFrame(const void *data, size_t length, int64_t format, int width, int height)
{
    std::lock_guard<std::mutex> l(frameMu_);
    if (!videoFileOpen_.load()) {
        WexoLog::error(kTag, "video file capture is not turned on");
        return 7;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        WexoLog::error(kTag, "setVideoFileFrame size %dx%d refused", width, height);
        return 7;
    }
    const uint64_t need = packedSize(format, width, height);
    if (need == 0) {
        WexoLog::error(kTag, "setVideoFileFrame format %lld refused", static_cast<long long>(format));
        return 7;
    }
    if (!data || length < need) {
        WexoLog::error(kTag, "setVideoFileFrame %zu bytes, %llu needed", data ? length : 0,
                       static_cast<unsigned long long>(need));
        return 7;
    }
    if (!growLocked(frame_, i420Size(width, height)))
        return 7;
    int w = width, h = height;
    const int size = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    if (Zez_ConvertToI420(frame_.data(), static_cast<int>(format), static_cast<const uint8_t *>(data), size, width,
                          height, 0, 0, &w, &h, 0) != 0) {
        WexoLog::error(kTag, "Zez_ConvertToI420 failed");
        return 7;
    }
    // The converted size: the picture is cut to whole blocks.
    Zez_OnVideoCapture(kVideoFileId, 0, 0, 0, &w, &h, frame_.data(), nullptr);
    return 0;
}

int64_t WexoMediaDevice::setVideoFileFrame(platform::PixelBuffer *pb, int angle, int mirror)
{
    std::lock_guard<std::mutex> l(frameMu_);
    if (!videoFileOpen_.load()) {
        WexoLog::error(kTag, "video file capture is not turned on");
        return 7;
    }
    if (!pb || !pb->lockBaseAddress()) {
        WexoLog::error(kTag, "CVPixelBufferLockBaseAddress failed");
        return 7;
    }
    Unlock unlock{pb};
    const uint32_t pf = pb->pixelFormat();
    if (pf != platform::kPixel420v && pf != platform::kPixel420f && pf != platform::kPixelBGRA)
        return 7;
    const int w = pb->width(), h = pb->height();
    const size_t W = static_cast<size_t>(w);
    if (w < 2 || h < 2 || w > kMaxSide || h > kMaxSide) {
        WexoLog::error(kTag, "setVideoFileFrame pixel buffer %dx%d refused", w, h);
        return 7;
    }
    const bool bgra = pf == platform::kPixelBGRA;
    const uint8_t *y = bgra ? pb->baseAddress() : pb->baseAddressOfPlane(0);
    const uint8_t *uv = bgra ? nullptr : pb->baseAddressOfPlane(1);
    const size_t ys = bgra ? pb->bytesPerRow() : pb->bytesPerRowOfPlane(0), uvs = pb->bytesPerRowOfPlane(1);
    // Rows at least as long as the picture; NV12 of whole chroma samples only.
    const bool rows = bgra ? !pb->isPlanar() && y && ys >= 4 * W
                           : w % 2 == 0 && h % 2 == 0 && pb->planeCount() == 2 && y && uv && ys >= W && uvs >= W;
    if (!rows) {
        WexoLog::error(kTag, "setVideoFileFrame pixel buffer %dx%d rows refused", w, h);
        return 7;
    }
    // The whole 8 x 8 blocks at the top left, turned: what the framework's
    // converter makes of the staged picture, read here from the planes
    // themselves so that padded rows cost no copy.
    const int cw = w & ~7, ch = h & ~7;
    const bool swap = angle == 90 || angle == 270;
    const int ow = swap ? ch : cw, oh = swap ? cw : ch;
    const size_t area = size_t(cw) * size_t(ch);
    int r = -1;
    if (cw > 0 && ch > 0 && (angle == 0 || angle == 180 || swap) && growLocked(frame_, area * 3 / 2)) {
        uint8_t *oy = frame_.data(), *ou = oy + area, *ov = ou + area / 4;
        const auto mode = static_cast<libyuv::RotationMode>(angle);
        const int sy = static_cast<int>(ys);
        if (!bgra) {
            r = libyuv::NV12ToI420Rotate(y, sy, uv, static_cast<int>(uvs), oy, ow, ou, ow / 2, ov, ow / 2, cw, ch,
                                         mode);
        } else if (angle == 0) {
            r = libyuv::ARGBToI420(y, sy, oy, cw, ou, cw / 2, ov, cw / 2, cw, ch);
        } else if (growLocked(staging_, area * 3 / 2)) {
            uint8_t *ty = staging_.data(), *tu = ty + area, *tv = tu + area / 4;
            r = libyuv::ARGBToI420(y, sy, ty, cw, tu, cw / 2, tv, cw / 2, cw, ch);
            if (r == 0)
                r = libyuv::I420Rotate(ty, cw, tu, cw / 2, tv, cw / 2, oy, ow, ou, ow / 2, ov, ow / 2, cw, ch, mode);
        }
    }
    if (r != 0) {
        WexoLog::error(kTag, "Zez_ConvertToI420 failed");
        return 7;
    }
    int dw = ow, dh = oh;
    Zez_OnVideoCapture(kVideoFileId, mirror, 360 - angle, 360 - angle, &dw, &dh, frame_.data(), nullptr);
    return 0;
}

} // namespace wexo::api
