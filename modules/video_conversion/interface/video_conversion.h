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

// I420 to 16-bit RGB. A destination stride of 0 or equal to the width means
// 2 x width. 0, or the library's (non-zero) answer; -1 for bad arguments.
int ConvertI420ToARGB4444(const uint8_t* src, uint8_t* dst, int width, int height, int dstStride);
// A negative height flips the picture.
int ConvertI420ToRGB565(const uint8_t* src, uint8_t* dst, int width, int height);
// -1 as well for a stride below 2 x width.
int ConvertI420ToARGB1555(const uint8_t* src, uint8_t* dst, int width, int height, int dstStride);

// Converts a picture of any type to I420, cutting dstWidth x |dstHeight| at
// (cropX, cropY) and rotating it by 90, 180 or 270 degrees (other values: 0).
// widthOut and heightOut receive the output size, swapped for 90 and 270; dst
// holds an I420 picture of that size. A negative srcHeight flips the source.
// src may be dst itself (a compact crop of the picture in place). 0, or -1 for
// bad arguments, a crop outside the source, a source shorter than its type
// needs, or a type the library cannot read (kARGB4444, kRGB565, kARGB1555).
int Qx_ConvertToI420(VideoType srcType, const uint8_t* src, int cropX, int cropY, int srcWidth, int srcHeight,
                     int srcSize, int dstWidth, int dstHeight, int rotation, uint8_t* dst, int& widthOut,
                     int& heightOut);

// I420 (Y stride srcStride, chroma stride (srcStride + 1) / 2, planes one
// after the other) to the type; dstStride 0 is the type's natural stride.
// 0, or -1 for bad arguments or a type the library cannot write.
int ConvertFromI420(const uint8_t* src, int srcStride, VideoType dstType, int dstStride, int width, int height,
                    uint8_t* dst);

// Rotates srcWidth x srcHeight by 90, 180 or 270 degrees (other values: 0)
// into a destination of dstWidth x dstHeight. For 90 and 270 a larger
// destination gets the picture centred (its border is left as it was).
// -1 when the destination cannot hold the rotated picture.
int I420Rotate(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth, int srcHeight,
               int rotation);

// Copies a picture into another at an offset: positive offsets (rounded down
// to even) place the source inside the destination, negative ones (their
// magnitude rounded down to even) crop the source; what does not fit is
// left out. -1 when an offset reaches the destination (positive) or the
// source (negative) size.
int I420Memcpy(uint8_t* dst, int dstWidth, int dstHeight, const uint8_t* src, int srcWidth, int srcHeight,
               int xOffset, int yOffset);

} // namespace ruvedor
