// The G.729 pass-through's RED reader on arbitrary payloads: every byte of
// the blocks it hands out must lie inside the payload.
#include "voice_engine/main/source/g729_red.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    ruvedor::voe::RedBlocks b;
    if (!ruvedor::voe::ParseG729Red(data, static_cast<int>(size), b))
        return 0;
    uint32_t sum = b.offset;
    for (int i = 0; i < b.redundantLength; ++i)
        sum += b.redundant[i];
    for (int i = 0; i < b.primaryLength; ++i)
        sum += b.primary[i];
    if (b.primaryLength < 0 || b.redundantLength < 0)
        __builtin_trap();
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
