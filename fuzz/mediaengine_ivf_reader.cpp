// IVF samples from outside: read from memory and from a file, every frame
// stays inside the input and no size above the frame limit is taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "modules/video_coding/codecs/av1/ivf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ruvedor::IvfMemoryReader memory(data, size);
    size_t frames = 0;
    if (memory.ReadFileHeader()) {
        size_t offset;
        uint32_t length;
        uint64_t ts;
        while (memory.NextFrame(offset, length, ts)) {
            if (offset + length > size)
                __builtin_trap();
            ++frames;
        }
    }
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    ruvedor::IvfReader reader(file);
    size_t fileFrames = 0;
    if (reader.ReadFileHeader()) {
        std::vector<uint8_t> bytes;
        uint64_t ts;
        uint32_t length;
        while (reader.ReadFrame(bytes, ts, length) == ruvedor::IvfReader::kFrame) {
            if (bytes.size() != length || length > ruvedor::IvfReader::kMaxFrameBytes)
                __builtin_trap();
            ++fileFrames;
        }
    }
    std::fclose(file);
    // Both readers see the same whole frames.
    if (fileFrames != frames)
        __builtin_trap();
    return 0;
}
