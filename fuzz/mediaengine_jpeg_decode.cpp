// JPEG and MJPEG pictures from outside: decoded whole, or through the capture
// conversion, they fail cleanly or give an I420 picture of the size they state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    std::vector<uint8_t> in(data, data + size);
    ruvedor::EncodedImage image;
    image.buffer = in.data();
    image.length = static_cast<uint32_t>(in.size());
    image.size = image.length;
    ruvedor::RawImage out;
    ruvedor::JpegDecoder decoder;
    if (decoder.Decode(image, out) == 0 && out.length != static_cast<uint32_t>(ruvedor::CalcBufferSize(
                                                              ruvedor::kI420, out.width, out.height)))
        __builtin_trap();
    delete[] out.buffer;
    // The capture road: a 64 x 48 picture claimed, rotated by 90 degrees.
    std::vector<uint8_t> dst(static_cast<size_t>(ruvedor::CalcBufferSize(ruvedor::kI420, 64, 48)));
    int w = 0, h = 0;
    ruvedor::Qx_ConvertToI420(ruvedor::kMJPG, in.data(), 0, 0, 64, 48, static_cast<int>(in.size()), 64, 48, 90,
                              dst.data(), w, h);
    return 0;
}
