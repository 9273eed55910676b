// MPEG-4 and H.263 pictures from outside: the H.263 adapter and the AVideo_
// MPEG-4 decoder take any bytes and hand out only pictures within their
// maximum size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/decoded_picture_check.h"
#include "modules/video_coding/codecs/m4vh263/main/source/avideo.h"
#include "modules/video_coding/codecs/m4vh263/main/source/m4vh263.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 18)
        return 0;
    // Built on the first input and kept for the life of the process, so decoder state left by one
    // input carries over to the next.
    static ruvedor::m4vH263Decoder* decoder = [] {
        auto* d = new ruvedor::m4vH263Decoder();
        ruvedor::VideoCodec s{};
        s.width = 176;
        s.height = 144;
        d->InitDecode(&s, 1);
        return d;
    }();
    static wexo::fuzz::DecodedPictureCheck check;
    check.maxWidth = 1408;
    check.maxHeight = 1152;
    decoder->RegisterDecodeCompleteCallback(&check);
    std::vector<uint8_t> bytes(data, data + size);
    // The top bit of the first byte picks delta or key frame, and that byte stays in the
    // bitstream: 0x80 gives a delta frame whose data still begins with 0x80.
    ruvedor::EncodedImage image =
        wexo::fuzz::WholePicture(bytes, (data[0] & 0x80) ? ruvedor::kDeltaFrame : ruvedor::kKeyFrame);
    decoder->Decode(image, false, nullptr, nullptr, 0);

    static void* mpeg4 = AVideo_MPEG4Decoder_Init(352, 288);
    AVideoDecInput in{bytes.data(), static_cast<uint32_t>(bytes.size())};
    AVideoDecPicture* picture = nullptr;
    // A zero return must come with a picture. The null test goes first because the size tests read
    // through the pointer, and the bounds equal the 352 x 288 given at init.
    if (AVideo_MPEG4Decoder_Decode(mpeg4, &in, &picture) == 0 &&
        (!picture || picture->width > 352 || picture->height > 288))
        __builtin_trap();
    return 0;
}
