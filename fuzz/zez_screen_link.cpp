// The screen-share link's packet heads as the host reads them: any bytes up
// to CR LF, parsed as a video and as an audio head. A head that passes must
// keep its numbers inside the bounds the host allocates by.
#include "zez/ios/zez_screen_frames.h"

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

namespace sl = zez::ios::screenlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string head(reinterpret_cast<const char *>(data), size);
    head += "\r\n";
    sl::VideoHead v;
    if (sl::parseVideoHead(head.data(), head.size(), v) == sl::HeadResult::Ok &&
        (v.width > sl::kMaxSide || v.height > sl::kMaxSide || v.size != v.width * v.height * 3 / 2))
        abort();
    sl::AudioHead a;
    if (sl::parseAudioHead(head.data(), head.size(), a) == sl::HeadResult::Ok &&
        (a.size > sl::kMaxAudioPayload || a.size < 2 || a.channels != 1))
        abort();
    return 0;
}
