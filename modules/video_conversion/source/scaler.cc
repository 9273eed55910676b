#include "modules/video_conversion/interface/scaler.h"

#include <libyuv.h>

#include "modules/video_conversion/interface/video_conversion.h"

namespace ruvedor {

int32_t Scaler::Set(int srcWidth, int srcHeight, int dstWidth, int dstHeight, VideoType srcType, VideoType dstType,
                    ScaleMethod method)
{
    set_ = false;
    if (srcType != dstType || (srcType != kI420 && srcType != kIYUV && srcType != kYV12))
        return -1;
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || method < kScalePoint ||
        method > kScaleBox)
        return -1;
    if (CalcBufferSize(kI420, srcWidth, srcHeight) < 0 || CalcBufferSize(kI420, dstWidth, dstHeight) < 0)
        return -1;
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    dstWidth_ = dstWidth;
    dstHeight_ = dstHeight;
    method_ = method;
    set_ = true;
    return 0;
}

int32_t Scaler::Scale(const uint8_t* src, uint8_t*& dst, uint32_t& dstSize)
{
    if (!src)
        return -1;
    if (!set_)
        return -2;
    const uint32_t needed = static_cast<uint32_t>(CalcBufferSize(kI420, dstWidth_, dstHeight_));
    if (!dst || dstSize < needed) {
        delete[] dst;
        dst = new uint8_t[needed];
        dstSize = needed;
    }
    const int scw = (srcWidth_ + 1) / 2, sch = (srcHeight_ + 1) / 2;
    const int dcw = (dstWidth_ + 1) / 2, dch = (dstHeight_ + 1) / 2;
    const uint8_t* su = src + static_cast<size_t>(srcWidth_) * srcHeight_;
    uint8_t* du = dst + static_cast<size_t>(dstWidth_) * dstHeight_;
    return libyuv::I420Scale(src, srcWidth_, su, scw, su + static_cast<size_t>(scw) * sch, scw, srcWidth_,
                             srcHeight_, dst, dstWidth_, du, dcw, du + static_cast<size_t>(dcw) * dch, dcw, dstWidth_,
                             dstHeight_, static_cast<libyuv::FilterMode>(method_));
}

} // namespace ruvedor
