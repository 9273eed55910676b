#include "modules/video_conversion/interface/video_conversion.h"

namespace ruvedor {

namespace {

// Chroma samples of a subsampled plane side.
inline int64_t Half(int64_t n) { return (n + 1) / 2; }

} // namespace

int CalcBufferSize(VideoType type, int width, int height)
{
    if (width < 0 || height < 0)
        return -1;
    const int64_t w = width, h = height;
    int64_t bytes;
    switch (type) {
    case kI420: case kIYUV: case kYV12: case kNV12: case kNV21:
        bytes = w * h + 2 * Half(w) * Half(h);
        break;
    case kRGB24:
        bytes = w * h * 3;
        break;
    case kABGR: case kARGB: case kBGRA:
        bytes = w * h * 4;
        break;
    case kARGB4444: case kRGB565: case kARGB1555:
        bytes = w * h * 2;
        break;
    case kYUY2: case kUYVY:
        bytes = Half(w) * 4 * h;   // whole two-pixel groups
        break;
    default:
        return -1;
    }
    return bytes > INT32_MAX ? -1 : static_cast<int>(bytes);
}

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type)
{
    static const VideoType kTable[] = {kI420, kYV12, kYUY2, kUYVY, kIYUV, kARGB, kRGB24,
                                       kRGB565, kARGB4444, kARGB1555, kMJPG, kNV12, kNV21, kBGRA};
    if (type < 0 || type >= static_cast<int>(sizeof kTable / sizeof kTable[0]))
        return kUnknown;
    return kTable[type];
}

} // namespace ruvedor

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ruvedor {

namespace {

constexpr uint32_t kNoFourCc = 0xFFFFFFFF;

uint32_t FourCcOf(VideoType type)
{
    switch (type) {
    case kI420: case kIYUV: return libyuv::FOURCC_I420;   // IYUV is I420 under another name
    case kRGB24: return libyuv::FOURCC_24BG;
    case kABGR: return libyuv::FOURCC_ABGR;
    case kARGB: return libyuv::FOURCC_ARGB;
    case kYUY2: return libyuv::FOURCC_YUY2;
    case kYV12: return libyuv::FOURCC_YV12;
    case kUYVY: return libyuv::FOURCC_UYVY;
    case kMJPG: return libyuv::FOURCC_MJPG;
    case kNV21: return libyuv::FOURCC_NV21;
    case kNV12: return libyuv::FOURCC_NV12;
    case kBGRA: return libyuv::FOURCC_BGRA;
    default: return kNoFourCc;
    }
}

// The three planes of a w x h I420 picture at buf.
struct Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int yStride;
    int cStride;
};

Planes PlanesOf(const uint8_t* buf, int w, int h)
{
    uint8_t* b = const_cast<uint8_t*>(buf);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* u = b + static_cast<size_t>(w) * h;
    return Planes{b, u, u + static_cast<size_t>(cw) * ch, w, cw};
}

// The rows of a picture's three planes moved to the start of its own buffer:
// every row goes to an address at or below where it came from, so moving
// them in order never overwrites a row still to be read.
void CropInPlace(uint8_t* buf, int cropX, int cropY, int srcW, int srcH, int w, int h)
{
    const Planes s = PlanesOf(buf, srcW, srcH), d = PlanesOf(buf, w, h);
    for (int r = 0; r < h; r++)
        memmove(d.y + static_cast<size_t>(r) * w, s.y + static_cast<size_t>(cropY + r) * srcW + cropX, w);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (uint8_t* const* plane : {&s.u, &s.v}) {
        const uint8_t* from = *plane;
        uint8_t* to = plane == &s.u ? d.u : d.v;
        for (int r = 0; r < ch; r++)
            memmove(to + static_cast<size_t>(r) * cw,
                    from + static_cast<size_t>(cropY / 2 + r) * s.cStride + cropX / 2, cw);
    }
}

bool Overlap(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen)
{
    return a < b + bLen && b < a + aLen;
}

} // namespace

int ConvertI420ToARGB4444(const uint8_t* src, uint8_t* dst, int width, int height, int dstStride)
{
    if (!src || !dst || width <= 0 || height <= 0 || dstStride < 0)
        return -1;
    if (dstStride == 0 || dstStride == width)
        dstStride = 2 * width;
    const Planes p = PlanesOf(src, width, height);
    return libyuv::I420ToARGB4444(p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, dst, dstStride, width, height);
}

int ConvertI420ToRGB565(const uint8_t* src, uint8_t* dst, int width, int height)
{
    if (!src || !dst || width <= 0 || height == 0)
        return -1;
    const Planes p = PlanesOf(src, width, std::abs(height));
    return libyuv::I420ToRGB565(p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, dst, 2 * width, width, height);
}

int ConvertI420ToARGB1555(const uint8_t* src, uint8_t* dst, int width, int height, int dstStride)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return -1;
    if (dstStride == 0 || dstStride == width)
        dstStride = 2 * width;
    if (dstStride < 2 * width)
        return -1;
    const Planes p = PlanesOf(src, width, height);
    return libyuv::I420ToARGB1555(p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, dst, dstStride, width, height);
}

int Qx_ConvertToI420(VideoType srcType, const uint8_t* src, int cropX, int cropY, int srcWidth, int srcHeight,
                     int srcSize, int dstWidth, int dstHeight, int rotation, uint8_t* dst, int& widthOut,
                     int& heightOut)
{
    const uint32_t fourcc = FourCcOf(srcType);
    const int absSrcH = std::abs(srcHeight), absDstH = std::abs(dstHeight);
    if (fourcc == kNoFourCc || !src || !dst || srcWidth <= 0 || absSrcH == 0 || dstWidth <= 0 || absDstH == 0 ||
        srcSize <= 0 || cropX < 0 || cropY < 0)
        return -1;
    if (srcType != kMJPG) {
        // libyuv reads where the crop and the source size point, unchecked.
        const int needed = CalcBufferSize(srcType, srcWidth, absSrcH);
        if (needed < 0 || srcSize < needed || cropX + static_cast<int64_t>(dstWidth) > srcWidth ||
            cropY + static_cast<int64_t>(absDstH) > absSrcH)
            return -1;
    }
    if (CalcBufferSize(kI420, dstWidth, absDstH) < 0)
        return -1;
    if (rotation != 90 && rotation != 180 && rotation != 270)
        rotation = 0;
    const bool turned = rotation == 90 || rotation == 270;
    const int outW = turned ? absDstH : dstWidth, outH = turned ? dstWidth : absDstH;
    const size_t outSize = static_cast<size_t>(CalcBufferSize(kI420, outW, outH));

    std::vector<uint8_t> copy;
    if (Overlap(src, static_cast<size_t>(srcSize), dst, outSize)) {
        if (src == dst && (srcType == kI420 || srcType == kIYUV) && rotation == 0 && srcHeight > 0) {
            CropInPlace(dst, cropX, cropY, srcWidth, srcHeight, dstWidth, absDstH);
            widthOut = outW;
            heightOut = outH;
            return 0;
        }
        copy.assign(src, src + srcSize);
        src = copy.data();
    }
    const Planes d = PlanesOf(dst, outW, outH);
    const int r = libyuv::ConvertToI420(src, static_cast<size_t>(srcSize), d.y, d.yStride, d.u, d.cStride, d.v,
                                        d.cStride, cropX, cropY, srcWidth, srcHeight, dstWidth, dstHeight,
                                        static_cast<libyuv::RotationMode>(rotation), fourcc);
    if (r == 0) {
        widthOut = outW;
        heightOut = outH;
    }
    return r;
}

int ConvertFromI420(const uint8_t* src, int srcStride, VideoType dstType, int dstStride, int width, int height,
                    uint8_t* dst)
{
    const uint32_t fourcc = FourCcOf(dstType);
    if (fourcc == kNoFourCc || !src || !dst || width <= 0 || height == 0 || srcStride < width || dstStride < 0)
        return -1;
    const Planes p = PlanesOf(src, srcStride, std::abs(height));
    if (dstType == kNV12 || dstType == kNV21) {
        // The interleaved chroma rows hold whole pairs, also for odd widths.
        const int yStride = dstStride ? dstStride : width, uvStride = (yStride + 1) & ~1;
        uint8_t* uv = dst + static_cast<size_t>(yStride) * std::abs(height);
        return (dstType == kNV12 ? libyuv::I420ToNV12 : libyuv::I420ToNV21)(
            p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, dst, yStride, uv, uvStride, width, height);
    }
    if (dstStride == 0 && (dstType == kYUY2 || dstType == kUYVY))
        dstStride = (width + 1) / 2 * 4;   // whole two-pixel groups
    return libyuv::ConvertFromI420(p.y, p.yStride, p.u, p.cStride, p.v, p.cStride, dst, dstStride, width, height,
                                   fourcc);
}

int I420Rotate(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth, int srcHeight,
               int rotation)
{
    if (!dst || !src || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return -1;
    if (rotation != 90 && rotation != 180 && rotation != 270)
        rotation = 0;
    const bool turned = rotation == 90 || rotation == 270;
    // Room left around the rotated picture.
    const int dw = dstWidth - (turned ? srcHeight : srcWidth);
    const int dh = dstHeight - (turned ? srcWidth : srcHeight);
    if (dw < 0 || dh < 0)
        return -1;
    Planes d = PlanesOf(dst, dstWidth, dstHeight);
    if (turned) {
        // Centred; chroma moves half as far, in whole samples.
        d.y += dw / 2 + static_cast<size_t>(dstWidth) * (dh / 2);
        const size_t c = dw / 4 + static_cast<size_t>(d.cStride) * (dh / 4);
        d.u += c;
        d.v += c;
    }
    const Planes s = PlanesOf(src, srcWidth, srcHeight);
    return libyuv::I420Rotate(s.y, s.yStride, s.u, s.cStride, s.v, s.cStride, d.y, d.yStride, d.u, d.cStride, d.v,
                              d.cStride, srcWidth, srcHeight, static_cast<libyuv::RotationMode>(rotation));
}

int I420Memcpy(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth, int srcHeight,
               int xOffset, int yOffset)
{
    if (!dst || !src || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return -1;
    // Where the copy starts in each picture, per axis.
    auto place = [](int offset, int dstLen, int srcLen, int& at, int& from) {
        if (offset >= 0) {
            at = offset & ~1;
            from = 0;
            return at < dstLen;
        }
        at = 0;
        from = static_cast<int>((-static_cast<int64_t>(offset)) & ~int64_t{1});
        return from < srcLen;
    };
    int dx, sx, dy, sy;
    if (!place(xOffset, dstWidth, srcWidth, dx, sx) || !place(yOffset, dstHeight, srcHeight, dy, sy))
        return -1;
    const int w = std::min(dstWidth - dx, srcWidth - sx), h = std::min(dstHeight - dy, srcHeight - sy);
    const Planes d = PlanesOf(dst, dstWidth, dstHeight), s = PlanesOf(src, srcWidth, srcHeight);
    return libyuv::I420Copy(s.y + static_cast<size_t>(sy) * s.yStride + sx, s.yStride,
                            s.u + static_cast<size_t>(sy / 2) * s.cStride + sx / 2, s.cStride,
                            s.v + static_cast<size_t>(sy / 2) * s.cStride + sx / 2, s.cStride,
                            d.y + static_cast<size_t>(dy) * d.yStride + dx, d.yStride,
                            d.u + static_cast<size_t>(dy / 2) * d.cStride + dx / 2, d.cStride,
                            d.v + static_cast<size_t>(dy / 2) * d.cStride + dx / 2, d.cStride, w, h);
}

} // namespace ruvedor
