// Wrap-aware comparisons of RTP sequence numbers and time stamps that every
// receive-side piece of the coding module shares. Pure functions.
#pragma once

#include <cstdint>

namespace ruvedor {

// The later of two sequence numbers; a negative value stands for "none"
// (-1 when both are none, the other one when one is). When neither is none,
// *wrapped (if given) tells whether the pair straddles the 16-bit wrap.
int LatestSequenceNumber(int a, int b, bool* wrapped);

// The later of two 90 kHz time stamps; *wrapped (if given) tells whether the
// pair straddles the 32-bit wrap.
uint32_t LatestTimestamp(uint32_t a, uint32_t b, bool* wrapped);
// Whether sequence number a comes after b (16-bit serial arithmetic).
inline bool SequenceNumberAfter(uint16_t a, uint16_t b)
{
    return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

} // namespace ruvedor
