// The payload fragments of one received H.264 picture through the parser,
// the temporal-id reader and the frame-number reader (the payload read as an
// Annex B access unit, the parameter-set context kept across inputs): the first byte gives the fragment count, the next
// bytes their lengths (the last fragment takes the rest), then the payloads.
// Lengths may claim more than the picture holds.
#include <cstddef>
#include <cstdint>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OpenH264Parser parser;
    if (size < 1)
        return 0;
    const int n = data[0] % 16 + 1;
    if (size < 1 + static_cast<size_t>(n))
        return 0;
    const uint8_t* lengths = data + 1;
    const uint8_t* payload = data + 1 + n;
    const uint32_t total = static_cast<uint32_t>(size - 1 - n);
    RTPFragmentationHeader f;
    f.SetCapacity(static_cast<uint16_t>(n));
    uint32_t offset = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t len = i == n - 1 && offset <= total ? total - offset : lengths[i] * 4u;
        f.fragmentationOffset[i] = offset;
        f.fragmentationLength[i] = len;
        offset += len;
    }
    f.fragmentationVectorSize = static_cast<uint16_t>(n);
    EncodedImage image;
    image.buffer = const_cast<uint8_t*>(payload);
    image.length = image.size = total;
    image.completeFrame = 1;
    EncodedImage* out = nullptr;
    RTPFragmentationHeader* outFrag = nullptr;
    if (total > 0 && parser.Parse(image, &f, &out, &outFrag) == 0) {
        for (int i = 0; i < outFrag->fragmentationVectorSize; ++i)
            if (outFrag->fragmentationOffset[i] + outFrag->fragmentationLength[i] > out->length)
                __builtin_trap();
    }
    H264PictureTemporalId(payload, total, &f);
    H264PictureTemporalId(payload, total, nullptr);
    static H264FrameNumberContext context;
    int frameNumber = 0;
    bool reference = false;
    if (H264ReadFrameNumber(payload, total, context, frameNumber, reference) &&
        (frameNumber < 0 || frameNumber >= (1 << context.bits)))
        __builtin_trap();
    if (context.bits != 0 && (context.bits < 4 || context.bits > 16))
        __builtin_trap();
    return 0;
}
