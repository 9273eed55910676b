// RFC 2198 payloads of the G.729 pass-through: at most one redundant block
// (payload type 18) before the primary. Shared by the channel's send and
// receive paths.
#pragma once

#include <cstdint>
#include <cstring>

namespace ruvedor {
namespace voe {

// Writes the 4-byte redundant block header (F, type 18, 14-bit timestamp
// offset, 10-bit length), the primary header (type 18), the redundant data
// and the primary data into `out`; the bytes written.
inline int BuildG729Red(uint8_t* out, uint32_t offset, const uint8_t* redundant, int redundantLength,
                        const uint8_t* primary, int primaryLength)
{
    const uint32_t v = (offset & 0x3FFF) << 10 | (static_cast<uint32_t>(redundantLength) & 0x3FF);
    out[0] = 0x92;
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
    out[4] = 0x12;
    std::memcpy(out + 5, redundant, static_cast<size_t>(redundantLength));
    std::memcpy(out + 5 + redundantLength, primary, static_cast<size_t>(primaryLength));
    return 5 + redundantLength + primaryLength;
}

struct RedBlocks {
    bool hasRedundant = false;
    uint32_t offset = 0;
    const uint8_t* redundant = nullptr;
    int redundantLength = 0;
    const uint8_t* primary = nullptr;
    int primaryLength = 0;
};

// Reads the first block and the primary of a RED payload of `n` bytes;
// false when a header or a block length does not fit the payload.
inline bool ParseG729Red(const uint8_t* p, int n, RedBlocks& b)
{
    if (n < 1)
        return false;
    b = RedBlocks();
    if ((p[0] & 0x80) == 0) {
        b.primary = p + 1;
        b.primaryLength = n - 1;
        return true;
    }
    if (n < 5)
        return false;
    const uint32_t v = static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    const int length = static_cast<int>(v & 0x3FF);
    if (length > n - 5)
        return false;
    b.hasRedundant = true;
    b.offset = v >> 10;
    b.redundant = p + 5;
    b.redundantLength = length;
    b.primary = p + 5 + length;
    b.primaryLength = n - 5 - length;
    return true;
}

} // namespace voe
} // namespace ruvedor
