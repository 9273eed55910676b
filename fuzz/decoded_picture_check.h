// A decode callback for the decoder fuzz targets: every picture handed out
// is a whole packed I420 picture within the decoder's maximum size; and the
// fuzz input as one encoded picture.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace wexo::fuzz {

struct DecodedPictureCheck : ruvedor::DecodedImageCallback {
    uint32_t maxWidth = 1u << 16, maxHeight = 1u << 16;
    int32_t Decoded(ruvedor::RawImage& image) override
    {
        const uint64_t w = image.width, h = image.height;
        if (w > maxWidth || h > maxHeight || image.length != w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2) ||
            image.length > image.size)
            __builtin_trap();
        return 0;
    }
};

// The bytes as one complete encoded picture of the given type.
inline ruvedor::EncodedImage WholePicture(std::vector<uint8_t>& bytes, uint32_t frameType)
{
    ruvedor::EncodedImage image;
    image.buffer = bytes.data();
    image.length = image.size = static_cast<uint32_t>(bytes.size());
    image.completeFrame = 1;
    image.frameType = frameType;
    return image;
}

} // namespace wexo::fuzz
