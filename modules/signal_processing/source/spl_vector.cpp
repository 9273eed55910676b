// Norms, copies, divisions, extremes, element-wise arithmetic and sums of
// products of the signal-processing library.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/source/spl_internal.h"

namespace ruvedor {
using namespace spl;
namespace {

// Index of the largest element, the first on ties; 0 for fewer than two.
template <typename T>
int MaxIndex(const T* vector, int length) {
  if (vector == nullptr || length < 2) return 0;
  int index = 0;
  for (int i = 1; i < length; ++i)
    if (vector[i] > vector[index]) index = i;
  return index;
}

}  // namespace

extern "C" {

int16_t RuveDorSpl_NormW32(int32_t a) {
  if (a == 0) return 0;
  uint32_t v = (uint32_t)(a < 0 ? ~a : a);
  if (v == 0) return 31;
  return (int16_t)(__builtin_clz(v) - 1);
}

int16_t RuveDorSpl_NormU32(uint32_t a) {
  return a == 0 ? 0 : (int16_t)__builtin_clz(a);
}

int16_t RuveDorSpl_NormW16(int16_t a) {
  if (a == 0) return 0;
  uint32_t v = (uint32_t)(a < 0 ? ~(int32_t)a : (int32_t)a);
  if (v == 0) return 15;
  return (int16_t)(__builtin_clz(v) - 17);
}

int16_t RuveDorSpl_GetSizeInBits(uint32_t n) {
  return n == 0 ? 0 : (int16_t)(32 - __builtin_clz(n));
}

int32_t RuveDorSpl_SubSatW32(int32_t a, int32_t b) {
  int64_t d = (int64_t)a - b;
  return d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : (int32_t)d);
}

int32_t RuveDorSpl_AddSatW32(int32_t a, int32_t b) {
  int64_t s = (int64_t)a + b;
  return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : (int32_t)s);
}

void RuveDorSpl_MemSetW16(int16_t* vector, int16_t value, int length) {
  for (int i = 0; i < length; ++i) vector[i] = value;
}

void RuveDorSpl_MemSetW32(int32_t* vector, int32_t value, int length) {
  for (int i = 0; i < length; ++i) vector[i] = value;
}

int RuveDorSpl_ZerosArrayW16(int16_t* vector, int length) {
  RuveDorSpl_MemSetW16(vector, 0, length);
  return length;
}

int RuveDorSpl_CopyFromEndW16(const int16_t* in, int in_length, int count, int16_t* out) {
  if (count <= 0) return count;
  std::memcpy(out, in + (in_length - count), (size_t)count * sizeof(int16_t));
  return count;
}

uint32_t RuveDorSpl_DivU32U16(uint32_t num, uint16_t den) {
  return den == 0 ? 0xFFFFFFFFu : num / den;
}

int32_t RuveDorSpl_DivW32W16(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFFFFFF;
  if (den == -1) return WrapSub(0, num);
  return num / den;
}

int16_t RuveDorSpl_DivW32W16ResW16(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFF;
  if (den == -1) return (int16_t)WrapSub(0, num);
  return (int16_t)(num / den);
}

int32_t RuveDorSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  int32_t approx = den_hi == 0 ? -1 : (int16_t)(0x1FFFFFFF / den_hi);
  int32_t t = WrapSub(WrapSub(0x7FFFFFFF, WrapMul(2 * den_hi, approx)),
                      WrapMul(2, (approx * den_low) >> 15));
  t = WrapAdd(WrapMul(t >> 16, approx), (((t >> 1) & 0x7FFF) * approx) >> 15);
  int32_t num_hi = num >> 16;
  int32_t num_low = (num >> 1) & 0x7FFF;
  int32_t r = WrapAdd(WrapAdd(WrapMul(t >> 15, num_hi), ((t & 0x7FFF) * num_hi) >> 15),
                      (int32_t)(((int64_t)(t >> 15) * num_low) >> 15));
  return WrapMul(r, 8);
}

int16_t RuveDorSpl_MaxAbsValueW16(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int32_t m = 0;
  for (int i = 0; i < length; ++i) {
    int32_t a = std::abs((int32_t)vector[i]);
    if (a > m) m = a;
  }
  return (int16_t)(m > 32767 ? 32767 : m);
}

int32_t RuveDorSpl_MaxAbsValueW32(const int32_t* vector, int length) {
  if (vector == nullptr || length <= 0) return 0;
  uint32_t m = 0;
  for (int i = 0; i < length; ++i) {
    uint32_t a = vector[i] < 0 ? 0u - (uint32_t)vector[i] : (uint32_t)vector[i];
    if (a > m) m = a;
  }
  return (int32_t)(m > 0x7FFFFFFFu ? 0x7FFFFFFFu : m);
}

int RuveDorSpl_MaxAbsIndexW16(const int16_t* vector, int length) {
  if (vector == nullptr || length < 2) return 0;
  int index = 0;
  int32_t m = -1;
  for (int i = 0; i < length; ++i) {
    int32_t a = std::abs((int32_t)vector[i]);
    if (a > m) {
      m = a;
      index = i;
    }
  }
  return index;
}

int16_t RuveDorSpl_MaxValueW16(const int16_t* vector, int length) {
  int16_t m = INT16_MIN;
  for (int i = 0; i < length; ++i)
    if (vector[i] > m) m = vector[i];
  return m;
}

int RuveDorSpl_MaxIndexW16(const int16_t* vector, int length) {
  return MaxIndex(vector, length);
}

int RuveDorSpl_MaxIndexW32(const int32_t* vector, int length) {
  return MaxIndex(vector, length);
}

void RuveDorSpl_VectorBitShiftW16(int16_t* out, int length, const int16_t* in, int shift) {
  if (shift > 0) {
    for (int i = 0; i < length; ++i) out[i] = (int16_t)(in[i] >> shift);
  } else {
    for (int i = 0; i < length; ++i) out[i] = (int16_t)WrapShl(in[i], -shift);
  }
}

void RuveDorSpl_VectorBitShiftW32ToW16(int16_t* out, int length, const int32_t* in, int shift) {
  if (shift >= 0) {
    for (int i = 0; i < length; ++i) out[i] = Sat16(in[i] >> shift);
  } else {
    for (int i = 0; i < length; ++i) out[i] = Sat16((int64_t)in[i] * ((int64_t)1 << -shift));
  }
}

void RuveDorSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, int length,
                            int shift) {
  for (int i = 0; i < length; ++i) out[i] = (int16_t)((in[i] * gain) >> shift);
}

void RuveDorSpl_ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                            int16_t gain2, int shift, int16_t* out, int length) {
  const int32_t round = shift > 0 ? (int32_t)1 << (shift - 1) : 0;
  for (int i = 0; i < length; ++i)
    out[i] = (int16_t)(WrapAdd(in1[i] * gain1 + in2[i] * gain2, round) >> shift);
}

void RuveDorSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window,
                                      int length, int shift) {
  for (int i = 0; i < length; ++i) out[i] = (int16_t)((in[i] * window[i]) >> shift);
}

void RuveDorSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                      int shift, int length) {
  for (int i = 0; i < length; ++i) out[i] = (int16_t)(WrapAdd(in[i] * gain, add) >> shift);
}

int32_t RuveDorSpl_DotProductWithScale(const int16_t* x, const int16_t* y, int length,
                                       int shift) {
  int32_t sum = 0;
  for (int i = 0; i < length; ++i) sum = WrapAdd(sum, (x[i] * y[i]) >> shift);
  return sum;
}

void RuveDorSpl_CrossCorrelation(int32_t* out, const int16_t* seq1, const int16_t* seq2,
                                 int length, int count, int shift, int step) {
  for (int i = 0; i < count; ++i) {
    const int16_t* s2 = seq2 + (std::ptrdiff_t)i * step;
    out[i] = RuveDorSpl_DotProductWithScale(seq1, s2, length, shift);
  }
}

int RuveDorSpl_GetScalingSquare(const int16_t* in, int length, int times) {
  int32_t m = 0;
  for (int i = 0; i < length; ++i) {
    int32_t a = std::abs((int32_t)in[i]);
    if (a > m) m = a;
  }
  const int bits = RuveDorSpl_GetSizeInBits((uint32_t)(times < 0 ? 0 : times));
  if (m == 0) return 0;
  const int t = RuveDorSpl_NormW32(m * m);
  return t <= bits ? bits - t : 0;
}

int RuveDorSpl_AutoCorrelation(const int16_t* in, int length, int order, int32_t* out,
                               int* scale) {
  if (order < 0) order = length;
  const int16_t max = RuveDorSpl_MaxAbsValueW16(in, length);
  int s = 0;
  if (max > 0) {
    const int bits = RuveDorSpl_GetSizeInBits((uint32_t)length);
    const int t = RuveDorSpl_NormW32(max * max);
    s = t <= bits ? bits - t : 0;
  }
  for (int lag = 0; lag <= order; ++lag) {
    int32_t sum = 0;
    for (int j = 0; j < length - lag; ++j) sum = WrapAdd(sum, (in[j] * in[j + lag]) >> s);
    out[lag] = sum;
  }
  *scale = s;
  return order + 1;
}

int32_t RuveDorSpl_Energy(const int16_t* vector, int length, int* scale) {
  const int s = RuveDorSpl_GetScalingSquare(vector, length, length);
  uint32_t en = 0;
  for (int i = 0; i < length; ++i) en += (uint32_t)(vector[i] * vector[i]) >> s;
  *scale = s;
  return (int32_t)en;
}

}  // extern "C"
}  // namespace ruvedor
