// Pixel-format conversions between the VideoType formats and I420, rotation
// and offset copies of I420 pictures. The pixel work is libyuv's; these
// functions fix the plane layout and check the arguments.
//
// An I420 picture of w x h is one buffer: Y (w x h, stride w), then U and V,
// each ((w + 1) / 2) x ((h + 1) / 2) with stride (w + 1) / 2. Functions are
// reentrant and take no locks.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Bytes of a w x h picture of the type; -1 for kMJPG, a type outside 1..15,
// a negative size or one that does not fit an int.
int CalcBufferSize(VideoType type, int width, int height);

// The conversion format of a capture format; kUnknown for anything else.
VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type);

} // namespace ruvedor
