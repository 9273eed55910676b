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
inline int32_t Sat32(int64_t v) {
  return (int32_t)(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}
// v * 2^s for s >= 0, else an arithmetic right shift by -s (rounds down);
// 64-bit so that no step overflows for |s| < 32 and |v| < 2^31.
inline int64_t Shift64(int64_t v, int s) {
  if (s >= 0) return v * ((int64_t)1 << (s > 31 ? 31 : s));
  return v >> (-s > 63 ? 63 : -s);
}

}  // namespace ruvedor::spl
