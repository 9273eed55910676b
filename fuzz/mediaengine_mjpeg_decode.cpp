// MJPEG pictures from outside through the codec adapter: any bytes give a
// whole I420 picture of the size the JPEG header states, or the answer 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/decoded_picture_check.h"
#include "modules/video_coding/codecs/mjpeg/mjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    static ruvedor::MjpgDecoder decoder;
    static wexo::fuzz::DecodedPictureCheck check;
    decoder.RegisterDecodeCompleteCallback(&check);
    std::vector<uint8_t> bytes(data, data + size);
    ruvedor::EncodedImage image = wexo::fuzz::WholePicture(bytes, ruvedor::kKeyFrame);
    const int32_t r = decoder.Decode(image, false, nullptr, nullptr, 0);
    if (r != 0 && r != 1)
        __builtin_trap();
    return 0;
}
