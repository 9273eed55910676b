// Big-endian field access for the router's wire formats (packets, STUN messages),
// and tick arithmetic shared by the path link and the arc driver.
#pragma once

#include <cstdint>

#include "Common/Common.h"

namespace Common::wire {

inline int get16(const unsigned char* p) { return sbLoadBE<uint16_t>(p); }
inline uint32_t get32(const unsigned char* p) { return sbLoadBE<uint32_t>(p); }
inline void put16(unsigned char* p, int v) { sbStoreBE<uint16_t>(p, static_cast<uint16_t>(v)); }
inline void put32(unsigned char* p, uint32_t v) { sbStoreBE<uint32_t>(p, v); }

} // namespace Common::wire

namespace Common {
// Milliseconds from `then` to `now` on the wrapping 32-bit tick clock.
inline int elapsed(unsigned now, unsigned then) { return static_cast<int>(now - then); }

} // namespace Common
