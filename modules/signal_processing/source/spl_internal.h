// Wrap-around 32-bit arithmetic used where the fixed-point definitions rely
// on two's-complement behaviour (signed overflow is undefined in C++).
#pragma once
#include <cstdint>

namespace ruvedor::spl {

inline int32_t WrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t WrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t WrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t WrapShl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }
inline int16_t Sat16(int64_t v) { return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

}  // namespace ruvedor::spl
