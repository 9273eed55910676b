// JPEG snapshots of I420 pictures (libjpeg-turbo, raw 4:2:0 input) and the
// decoding of JPEG and MJPEG pictures to I420 (libyuv). Each object serves
// one thread at a time.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class JpegEncoder {
public:
    JpegEncoder();

    // -1 for null or a name of 256 bytes or more (the old name stays); 0.
    int32_t SetFileName(const char* fileName);
    // Writes the picture to the file with the library's default quality.
    // 0; -1 for a missing or short buffer, a zero size or a library error;
    // -2 when the file cannot be opened for writing.
    int32_t Encode(const RawImage& inputImage);

private:
    char fileName_[256];
};

class JpegDecoder {
public:
    // Decodes a whole JPEG into out (I420). out's buffer (null or from new[])
    // is replaced by a new[] one when it is too small. 0; -1 when the size
    // cannot be read or exceeds kMaxJpegSide; else the library's non-zero answer.
    int32_t Decode(const EncodedImage& inputImage, RawImage& outputImage);

    enum { kMaxJpegSide = 8192 };
};

} // namespace ruvedor
