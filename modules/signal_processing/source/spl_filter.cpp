// FIR and all-pole filters, decimation and the Levinson-Durbin recursion.
#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/source/spl_internal.h"

namespace ruvedor {
using namespace spl;
namespace {

constexpr int32_t kQ12Min = -134217728;  // -0x8000000
constexpr int32_t kQ12Max = 134215679;   // 0x7FFF7FF

int16_t ClampQ12(int64_t acc) {
  if (acc < kQ12Min) acc = kQ12Min;
  if (acc > kQ12Max) acc = kQ12Max;
  return (int16_t)((acc + 2048) >> 12);
}

// A 32-bit value split into a high half and a 15-bit low half.
struct Split {
  int16_t hi;
  int16_t lo;
};

Split SplitOf(int32_t x) { return {(int16_t)(x >> 16), (int16_t)((x >> 1) & 0x7FFF)}; }

int32_t Restore(Split s) { return WrapAdd(WrapMul(s.hi, 65536), WrapMul(s.lo, 2)); }

// hi*hi + (hi*lo >> 15) + (lo*hi >> 15), doubled.
int32_t SplitProduct(Split a, Split b) {
  return WrapMul(WrapAdd(WrapAdd(a.hi * b.hi, (a.hi * b.lo) >> 15), (a.lo * b.hi) >> 15), 2);
}

// 1 - K^2 in Q31 from K split.
int32_t OneMinusSquare(Split k) {
  int32_t k2 = WrapMul(WrapAdd((k.hi * k.lo) >> 14, k.hi * k.hi), 2);
  if (k2 < 0) k2 = k2 == INT32_MIN ? INT32_MAX : -k2;
  return 0x7FFFFFFF - k2;
}

}  // namespace

extern "C" {

int RuveDorSpl_DownsampleFast(const int16_t* in, int in_length, int16_t* out, int out_length,
                              const int16_t* coefficients, int coefficient_count, int factor,
                              int delay) {
  if (out_length <= 0 || coefficient_count <= 0 ||
      (int64_t)delay + (int64_t)(out_length - 1) * factor >= in_length)
    return -1;
  for (int i = 0; i < out_length; ++i) {
    const int base = delay + i * factor;
    int32_t acc = 2048;
    for (int j = 0; j < coefficient_count; ++j)
      acc = WrapAdd(acc, coefficients[j] * in[base - j]);
    out[i] = Sat16(acc >> 12);
  }
  return 0;
}

void RuveDorSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                                int coefficient_count, int length) {
  for (int i = 0; i < length; ++i) {
    int64_t acc = (int64_t)coefficients[0] * in[i];
    for (int j = 1; j < coefficient_count; ++j) acc -= (int64_t)coefficients[j] * out[i - j];
    out[i] = ClampQ12(acc);
  }
}

void RuveDorSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                                int coefficient_count, int length) {
  for (int i = 0; i < length; ++i) {
    int64_t acc = 0;
    for (int j = 0; j < coefficient_count; ++j) acc += (int64_t)coefficients[j] * in[i - j];
    out[i] = ClampQ12(acc);
  }
}

int RuveDorSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x, int x_length,
                        int16_t* state, int state_length, int16_t* state_low,
                        int state_low_length, int16_t* filtered, int16_t* filtered_low,
                        int filtered_low_length) {
  (void)state_low_length;
  (void)filtered_low_length;
  for (int i = 0; i < x_length; ++i) {
    int32_t o = WrapShl(x[i], 12);
    int32_t o_low = 0;
    const int direct = i < a_length - 1 ? i : a_length - 1;
    for (int j = 1; j <= direct; ++j) {
      o = WrapSub(o, a[j] * filtered[i - j]);
      o_low = WrapSub(o_low, a[j] * filtered_low[i - j]);
    }
    for (int j = i + 1; j < a_length; ++j) {
      o = WrapSub(o, a[j] * state[state_length - (j - i)]);
      o_low = WrapSub(o_low, a[j] * state_low[state_length - (j - i)]);
    }
    o = WrapAdd(o, o_low >> 12);
    filtered[i] = (int16_t)(WrapAdd(o, 2048) >> 12);
    filtered_low[i] = (int16_t)WrapSub(o, WrapShl(filtered[i], 12));
  }
  if (x_length < state_length) {
    for (int i = 0; i < state_length - x_length; ++i) {
      state[i] = state[i + x_length];
      state_low[i] = state_low[i + x_length];
    }
    for (int i = 0; i < x_length; ++i) {
      state[state_length - x_length + i] = filtered[i];
      state_low[state_length - x_length + i] = filtered_low[i];
    }
  } else {
    int keep = a_length - 1;
    if (keep > state_length) keep = state_length;
    if (keep > x_length) keep = x_length;
    RuveDorSpl_CopyFromEndW16(filtered, x_length, keep, state);
    RuveDorSpl_CopyFromEndW16(filtered_low, x_length, keep, state_low);
  }
  return x_length;
}

int16_t RuveDorSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K, int order) {
  constexpr int kMaxOrder = 50;
  if (order < 1 || order > kMaxOrder) return 0;
  Split r[kMaxOrder + 1];
  Split a[kMaxOrder + 1];
  Split a_new[kMaxOrder + 1];

  const int norm = RuveDorSpl_NormW32(R[0]);
  for (int i = 0; i <= order; ++i) r[i] = SplitOf(WrapShl(R[i], norm));

  // First reflection coefficient K = -R[1] / R[0] in Q31.
  int32_t r1 = Restore(r[1]);
  int32_t k = RuveDorSpl_DivW32HiLow(r1 < 0 ? WrapSub(0, r1) : r1, r[0].hi, r[0].lo);
  if (r1 > 0) k = WrapSub(0, k);
  Split ks = SplitOf(k);
  K[0] = ks.hi;
  a[1] = SplitOf(k >> 4);  // Q27

  // Residual energy alpha = R[0] (1 - K^2), normalised.
  int32_t alpha = SplitProduct(r[0], SplitOf(OneMinusSquare(ks)));
  int alpha_exp = RuveDorSpl_NormW32(alpha);
  Split al = SplitOf(WrapShl(alpha, alpha_exp));

  for (int i = 2; i <= order; ++i) {
    int32_t sum = 0;
    for (int j = 1; j < i; ++j) sum = WrapAdd(sum, SplitProduct(r[j], a[i - j]));
    int32_t t = WrapAdd(WrapShl(sum, 4), Restore(r[i]));
    int32_t kk = RuveDorSpl_DivW32HiLow(t < 0 ? WrapSub(0, t) : t, al.hi, al.lo);
    if (t > 0) kk = WrapSub(0, kk);
    const int kn = RuveDorSpl_NormW32(kk);
    if (kn < alpha_exp && kk != 0)
      kk = kk > 0 ? INT32_MAX : INT32_MIN;
    else
      kk = WrapShl(kk, alpha_exp);
    ks = SplitOf(kk);
    K[i - 1] = ks.hi;
    if ((ks.hi < 0 ? -ks.hi : ks.hi) > 32750) return 0;

    for (int j = 1; j < i; ++j)
      a_new[j] = SplitOf(WrapAdd(Restore(a[j]), SplitProduct(ks, a[i - j])));
    a_new[i] = SplitOf(kk >> 4);

    int32_t na = SplitProduct(al, SplitOf(OneMinusSquare(ks)));
    const int nn = RuveDorSpl_NormW32(na);
    al = SplitOf(WrapShl(na, nn));
    alpha_exp += nn;
    for (int j = 1; j <= i; ++j) a[j] = a_new[j];
  }

  A[0] = 4096;
  for (int i = 1; i <= order; ++i)
    A[i] = (int16_t)(WrapAdd(WrapShl(Restore(a[i]), 1), 32768) >> 16);
  return 1;
}

}  // extern "C"
}  // namespace ruvedor
