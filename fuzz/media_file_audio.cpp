// The audio file readers on arbitrary bytes: the first byte picks the layout,
// whether the stream may rewind (a looping file) and a start and stop point;
// the rest is the file, read block by block with a bounded number of reads.
#include "modules/media_file/source/media_file_utility.h"
#include "fuzz/memory_in_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace ruvedor;

using MemoryStream = wexo::fuzz::MemoryInStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    MemoryStream in(data + 1, size - 1, (control & 0x08) != 0);
    const uint32_t start = (control & 0x10) ? 40 : 0;
    const uint32_t stop = (control & 0x20) ? 90 : 0;
    ModuleFileUtility u(0);
    static uint8_t out[16384];
    static uint8_t left[1024], right[1024];
    CodecInst codec{};
    int32_t result = -1;
    const int layout = control & 7;
    switch (layout) {
    case 0: result = u.InitWavReading(in, start, stop); break;
    case 1: result = u.InitPCMReading(in, start, stop, (control & 0x40) ? 8000 : 44100); break;
    case 2: result = u.InitCompressedReading(in, start, stop); break;
    case 3: result = u.InitAACReading(in, start, stop); break;
    case 4:
        std::strcpy(codec.plname, (control & 0x40) ? "PCMU" : "L16");
        codec.plfreq = (control & 0x40) ? 8000 : 16000;
        result = u.InitPreEncodedReading(in, codec);
        break;
    default: result = u.InitWavReading(in, start, stop); break;
    }
    if (result != 0)
        return 0;
    u.codec_info(codec);
    const uint32_t room = (control & 0x80) ? 64 : sizeof out;
    for (size_t reads = 0; reads < 200; ++reads) {
        int32_t got;
        switch (layout) {
        case 0: got = u.ReadWavDataAsMono(in, out, room); break;
        case 1: got = u.ReadPCMData(in, out, room); break;
        case 2: got = u.ReadCompressedData(in, out, room); break;
        case 3: got = u.ReadAACData(in, out, room); break;
        case 4: got = u.ReadPreEncodedData(in, out, room); break;
        default: got = u.ReadWavDataAsStereo(in, left, right, sizeof left); break;
        }
        if (got > static_cast<int32_t>(layout >= 5 ? sizeof left : room))
            __builtin_trap();
        if (got <= 0 && layout != 4)
            break;
        if (got < 0)
            break;
        u.PlayoutPositionMs();
    }
    return 0;
}
