// The video tools' clip readers and RTP-to-Annex B rebuild on arbitrary
// bytes; the first byte picks the reader.
#include "tools/video_clip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace wexo::tools;

namespace {

// Offsets and lengths are parallel lists, so their sizes must match before the loop indexes both.
void checkFrames(const std::vector<VideoFrame>& frames)
{
    for (const VideoFrame& f : frames) {
        if (f.offsets.size() != f.lengths.size())
            abort();
        // Offsets are widened before the addition, so with a 64-bit size_t a 32-bit sum cannot
        // wrap and pass.
        for (size_t i = 0; i < f.offsets.size(); ++i)
            if (size_t(f.offsets[i]) + f.lengths[i] > f.data.size())
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const std::vector<uint8_t> in(data + 1, data + size);
    std::vector<VideoFrame> frames;
    switch (data[0] % 6) {
    case 0:
    case 1:
        frames = annexBAccessUnits(in, data[0] % 6 == 1);
        break;
    case 2: {
        IvfInfo info;
        ivfFrames(in, info, frames);
        // Checked whatever the reader made of the input, so even a rejected header must leave both
        // values nonzero.
        if (info.rate == 0 || info.scale == 0)
            abort();
        break;
    }
    case 3:
        obuTemporalUnits(in, frames);
        break;
    case 4:
        frames = h263Pictures(in);
        break;
    default: {
        std::vector<uint8_t> out;
        // The selector's top bit also picks the codec: 5 and 131 both land here, but only 131
        // means H.265.
        const bool h265 = data[0] & 0x80;
        // On success, 3 input bytes may give at most 10. No frames are filled here, so the final
        // check passes trivially.
        if (appendAnnexB(out, in, h265) && out.size() > 4 + 2 * in.size())
            abort();
        break;
    }
    }
    checkFrames(frames);
    return 0;
}
