// Received H.264 and H.265 pictures through the framework codec adapters'
// depacketizers and SPS readers, over a class that accepts everything and
// answers sizes: the first byte picks the codec (bit 7) and the fragment
// count, the next bytes the fragment lengths, then the payloads. Every unit
// handed to the class must lie inside the data the adapter rebuilt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "modules/video_coding/codecs/oxel/oxel_h264.h"

using namespace ruvedor;

namespace {

ZezCodecOutput g_out;
void* g_user;

const ZezCodecClass kSink = {
    [](const char*, ZezCodecOutput out, void* user) -> void* {
        g_out = out;
        g_user = user;
        return &g_out;
    },
    [](void*, const unsigned char* d, unsigned n, unsigned ts, uintptr_t, int last) -> int {
        volatile unsigned sum = 0;
        for (unsigned i = 0; i < n; ++i)
            sum = sum + d[i];
        if (last && n >= 6) {
            static unsigned char picture[16 * 16 * 3 / 2];
            g_out(g_user, picture, sizeof(picture), ts, 1);
        }
        return 0;
    },
    [](void*, const ZezCodec*) -> int { return 0; },
    [](void*, ZezCodecKey, const void*, int) -> int { return 0; },
    [](void*, ZezCodecKey key, void* v, int) -> int {
        *static_cast<int32_t*>(v) = key == 9 ? 0 : 16;
        return 0;
    },
    [](void*) -> int { return 0; },
};

class Drop : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage&) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Drop drop;
    static std::unique_ptr<VideoDecoder> decoders[2];
    if (size < 1)
        return 0;
    const bool h265 = data[0] & 0x80;
    std::unique_ptr<VideoDecoder>& d = decoders[h265];
    if (!d) {
        d.reset(h265 ? CreateOxelH265Decoder("H265.decoder", &kSink) : CreateOxelH264Decoder("H264.decoder", &kSink));
        VideoCodec s{};
        s.width = 16;
        s.height = 16;
        s.codecSpecific.H264.errorConcealment = 1;
        d->InitDecode(&s, 1);
        d->RegisterDecodeCompleteCallback(&drop);
    }
    const int n = data[0] % 16 + 1;
    if (size < 1 + static_cast<size_t>(n))
        return 0;
    const uint8_t* payload = data + 1 + n;
    const uint32_t total = static_cast<uint32_t>(size - 1 - n);
    RTPFragmentationHeader f;
    f.SetCapacity(static_cast<uint16_t>(n));
    uint32_t offset = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t len = i == n - 1 && offset <= total ? total - offset : data[1 + i] * 4u;
        f.fragmentationOffset[i] = offset;
        f.fragmentationLength[i] = len;
        offset += len;
    }
    f.fragmentationVectorSize = static_cast<uint16_t>(n);
    EncodedImage image;
    image.buffer = const_cast<uint8_t*>(payload);
    image.length = image.size = total;
    image.completeFrame = 1;
    image.frameType = kKeyFrame;
    CodecSpecificInfo info{};
    d->Decode(image, false, &f, &info, 0);
    uint32_t w, h;
    H264SpsSize(payload, total, w, h);
    H265SpsSize(payload, total, w, h);
    return 0;
}
