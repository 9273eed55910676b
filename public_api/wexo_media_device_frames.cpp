// App-fed video: the "video file" camera. Frames the app hands over (packed
// pictures in a media-framework format, or NV12 and BGRA pixel buffers) are
// checked against their size, staged, converted to I420 and delivered to
// the capture pipeline under videoFileId. Both frame paths and the start and
// stop of the source share frameMu_, so a stop never frees a buffer in use.
#include "public_api/wexo_media_device.h"

#include "platform/camera/capture_session.h"
#include "public_api/wexo_log.h"
#include "zez/zez.h"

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

int64_t WexoMediaDevice::deliverFrame(int format, const uint8_t *src, size_t length, int width, int height,
                                      int outWidth, int outHeight, int angle, int face, int deliveredAngle)
{
    if (!growLocked(frame_, i420Size(width, height)))
        return 7;
    int w = outWidth, h = outHeight;
    const int size = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    if (Zez_ConvertToI420(frame_.data(), format, src, size, width, height, 0, 0, &w, &h, angle) != 0) {
        WexoLog::error(kTag, "Zez_ConvertToI420 failed");
        return 7;
    }
    // The converted size: the picture is cut to whole blocks and turned.
    Zez_OnVideoCapture(kVideoFileId, face, deliveredAngle, deliveredAngle, &w, &h, frame_.data(), nullptr);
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
    return deliverFrame(static_cast<int>(format), static_cast<const uint8_t *>(data), length, width, height, width,
                        height, 0, 0, 0);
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
    int format;
    size_t need;
    const int w = pb->width(), h = pb->height();
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    {
        Unlock unlock{pb};
        const uint32_t pf = pb->pixelFormat();
        if (pf != platform::kPixel420v && pf != platform::kPixel420f && pf != platform::kPixelBGRA)
            return 7;
        if (w < 2 || h < 2 || w > kMaxSide || h > kMaxSide) {
            WexoLog::error(kTag, "setVideoFileFrame pixel buffer %dx%d refused", w, h);
            return 7;
        }
        if (pf == platform::kPixelBGRA) {
            const uint8_t *base = pb->baseAddress();
            const size_t stride = pb->bytesPerRow();
            if (pb->isPlanar() || !base || stride < 4 * W) {
                WexoLog::error(kTag, "setVideoFileFrame pixel buffer rows refused");
                return 7;
            }
            format = ZEZ_FMT_ARGB; // bytes B, G, R, A
            need = 4 * W * H;
            if (!growLocked(staging_, need))
                return 7;
            if (stride == 4 * W) {
                memcpy(staging_.data(), base, need);
            } else {
                for (size_t r = 0; r < H; ++r)
                    memcpy(&staging_[r * 4 * W], base + r * stride, 4 * W);
            }
        } else {
            // NV12: whole chroma samples only, each plane's rows as long as the picture at least.
            const uint8_t *y = pb->baseAddressOfPlane(0), *uv = pb->baseAddressOfPlane(1);
            const size_t ys = pb->bytesPerRowOfPlane(0), uvs = pb->bytesPerRowOfPlane(1);
            if (w % 2 || h % 2 || pb->planeCount() != 2 || !y || !uv || ys < W || uvs < W) {
                WexoLog::error(kTag, "setVideoFileFrame pixel buffer %dx%d rows refused", w, h);
                return 7;
            }
            format = ZEZ_FMT_NV12;
            need = W * H * 3 / 2;
            if (!growLocked(staging_, need))
                return 7;
            uint8_t *st = staging_.data();
            if (ys == W && uvs == W && uv == y + W * H) {
                memcpy(st, y, need);
            } else if (ys == W && uvs == W) {
                memcpy(st, y, W * H);
                memcpy(st + W * H, uv, W * H / 2);
            } else {
                for (size_t r = 0; r < H; ++r)
                    memcpy(st + r * W, y + r * ys, W);
                for (size_t r = 0; r < H / 2; ++r)
                    memcpy(st + W * H + r * W, uv + r * uvs, W);
            }
        }
    }
    return deliverFrame(format, staging_.data(), need, w, h, w & ~7, h & ~7, angle, mirror, 360 - angle);
}

} // namespace wexo::api
