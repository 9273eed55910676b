// A fixed-size I420 scaler: Set once per pair of sizes, then Scale each
// picture. One thread at a time.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

// libyuv's filter modes.
enum ScaleMethod : int32_t {
    kScalePoint = 0,
    kScaleLinear = 1,
    kScaleBilinear = 2,
    kScaleBox = 3
};

class Scaler {
public:
    Scaler() = default;

    // 0, or -1 (the scaler is then unset) when the types differ, are not
    // kI420, kIYUV or kYV12, a size is not positive or the method unknown.
    int32_t Set(int srcWidth, int srcHeight, int dstWidth, int dstHeight, VideoType srcType, VideoType dstType,
                ScaleMethod method);
    // Scales one picture. A null dst, or one below the destination picture's
    // size, is replaced by a new[] buffer of that size (an old one is
    // delete[]d) and dstSize reports it. 0, -1 for a null source, -2 when not
    // set, or the library's answer.
    int32_t Scale(const uint8_t* src, uint8_t*& dst, uint32_t& dstSize);

private:
    int srcWidth_ = 0;
    int srcHeight_ = 0;
    int dstWidth_ = 0;
    int dstHeight_ = 0;
    ScaleMethod method_ = kScaleBilinear;
    bool set_ = false;
};

} // namespace ruvedor
