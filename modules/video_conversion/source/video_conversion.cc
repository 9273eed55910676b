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
