// Byte-order fields of the file and stream layouts: little-endian for RIFF
// (WAV, AVI), big-endian for FLV and RTMP.
#pragma once

#include <cstdint>

namespace ruvedor {

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The n low bytes of v, most significant first.
inline void PutBE(uint8_t* p, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        p[i] = static_cast<uint8_t>(v & 0xff);
        v >>= 8;
    }
}

} // namespace ruvedor
