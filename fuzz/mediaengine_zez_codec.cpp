// The engine's registry decoders on arbitrary pieces: the first byte picks
// the codec, then each piece is a length byte and its bytes, the last one
// ending the picture. Every picture handed out must be a whole I420 picture
// of the size the decoder reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/utility/interface/video_coder_for_zez.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"

using namespace ruvedor;

namespace {

struct Seen {
    void* codec = nullptr;
};

void Output(void* user, const unsigned char* data, unsigned length, uintptr_t, int last)
{
    Seen* seen = static_cast<Seen*>(user);
    int32_t w = 0, h = 0;
    const ZezCodecClass& cls = VideoCoderForZez::Class();
    if (cls.get(seen->codec, ZezCodecWidth, &w, 4) != 0 || cls.get(seen->codec, ZezCodecHeight, &h, 4) != 0)
        abort();
    if (last != 1 || data == nullptr || uint64_t(length) != uint64_t(w) * uint32_t(h) * 3 / 2)
        abort();
    volatile unsigned char touch = data[length - 1];
    (void)touch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    static const char* const kNames[] = {"com.korvane.H264.decoder", "com.korvane.H265.decoder",
                                         "com.korvane.AV1.decoder"};
    VCMInstallCodecFactories();
    const ZezCodecClass& cls = VideoCoderForZez::Class();
    Seen seen;
    seen.codec = cls.create(kNames[data[0] % 3], Output, &seen);
    if (seen.codec == nullptr)
        return 0;
    ZezVideoCodec z{};
    z.width = 16u << (data[0] >> 6);
    z.height = 16;
    z.maxFramerate = 30;
    if (cls.reset(seen.codec, AsZezCodec(&z)) == 0) {
        size_t at = 1;
        while (at < size) {
            const size_t n = data[at] & 0x7F;
            const int last = data[at] >> 7;
            ++at;
            const size_t take = n < size - at ? n : size - at;
            cls.doit(seen.codec, data + at, unsigned(take), 0, at, last);
            at += take;
        }
    }
    cls.destroy(seen.codec);
    return 0;
}
