// Complex FFT/IFFT with bit reversal, Hanning window, square roots, random
// numbers and the band-splitting (QMF) filter bank.
#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/signal_processing/include/signal_processing_library.h"
#include "modules/signal_processing/source/spl_internal.h"

namespace ruvedor {
using namespace spl;
namespace {

constexpr int kMaxStages = 10;

// Index pairs (i, j), i < j, j the bit reversal of i over `bits` bits.
template <int Bits, int Count>
constexpr std::array<std::array<int16_t, 2>, Count> MakeBitReversePairs() {
  std::array<std::array<int16_t, 2>, Count> pairs{};
  int n = 0;
  for (int i = 0; i < (1 << Bits); ++i) {
    int r = 0;
    for (int b = 0; b < Bits; ++b)
      if (i & (1 << b)) r |= 1 << (Bits - 1 - b);
    if (i < r) pairs[n++] = {(int16_t)i, (int16_t)r};
  }
  return pairs;
}

constexpr auto index_7 = MakeBitReversePairs<7, 56>();
constexpr auto index_8 = MakeBitReversePairs<8, 120>();
static_assert(index_7[0][0] == 1 && index_7[0][1] == 64 && index_7[2][1] == 96);
static_assert(index_8[0][1] == 128 && index_8[1][1] == 64 && index_8[2][1] == 192);

inline void SwapPair(int16_t* d, int a, int b) {
  int16_t r = d[2 * a], i = d[2 * a + 1];
  d[2 * a] = d[2 * b];
  d[2 * a + 1] = d[2 * b + 1];
  d[2 * b] = r;
  d[2 * b + 1] = i;
}

// The transforms run on split real/imaginary halves so that the butterflies
// of a stage are plain element-wise loops (vectorised); within a stage the
// butterflies touch disjoint pairs, so their order does not change a bit.
constexpr int kMaxPoints = 1 << kMaxStages;

// One run of `len` butterflies between x and y = x + l with twiddles (C, S):
// forward uses (c, -s) and halves; inverse uses (c, +s) and shifts by
// `shift`. Returns the largest magnitude written (inverse only).
template <int Mode, bool Inverse>
inline int32_t Butterflies(int16_t* __restrict xr, int16_t* __restrict xi,
                           int16_t* __restrict yr, int16_t* __restrict yi,
                           const int16_t* __restrict C, const int16_t* __restrict S, int len,
                           int shift) {
  int32_t peak = 0;
  for (int m = 0; m < len; ++m) {
    const int32_t c = C[m], s = Inverse ? S[m] : -S[m];
    const int32_t ar = xr[m], ai = xi[m], br = yr[m], bi = yi[m];
    int32_t p0, p1, q0, q1;
    if constexpr (Mode == 0) {
      const int32_t tr = (c * br - s * bi) >> 15;
      const int32_t ti = (c * bi + s * br) >> 15;
      p0 = (ar + tr) >> shift;
      p1 = (ai + ti) >> shift;
      q0 = (ar - tr) >> shift;
      q1 = (ai - ti) >> shift;
    } else {
      const int32_t round = Inverse ? 8192 << shift : 16384;
      const int sh = Inverse ? 14 + shift : 15;
      const int32_t tr = (c * br - s * bi + 1) >> 1;
      const int32_t ti = (c * bi + s * br + 1) >> 1;
      const int32_t ar2 = (ar << 14) + round, ai2 = (ai << 14) + round;
      p0 = (ar2 + tr) >> sh;
      p1 = (ai2 + ti) >> sh;
      q0 = (ar2 - tr) >> sh;
      q1 = (ai2 - ti) >> sh;
    }
    xr[m] = (int16_t)p0;
    xi[m] = (int16_t)p1;
    yr[m] = (int16_t)q0;
    yi[m] = (int16_t)q1;
    if constexpr (Inverse) {
      const int32_t a = std::max(std::max(std::abs((int32_t)(int16_t)p0), std::abs((int32_t)(int16_t)p1)),
                                 std::max(std::abs((int32_t)(int16_t)q0), std::abs((int32_t)(int16_t)q1)));
      peak = std::max(peak, a);
    }
  }
  return peak;
}

#if defined(__SSE2__)
// Rounded mode on eight butterflies at a time: the twiddle products come from
// multiply-add on interleaved (re, im) pairs against (c, -s') and (s', c)
// rows; results are cut to 16 bits the way the scalar cast does.
template <bool Inverse>
struct Rounded8 {
  __m128i round, sh, one = _mm_set1_epi32(1);
  __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();

  explicit Rounded8(int shift)
      : round(_mm_set1_epi32(Inverse ? 8192 << shift : 16384)),
        sh(_mm_cvtsi32_si128(Inverse ? 14 + shift : 15)) {}

  static __m128i Widen(__m128i v, bool upper) {
    const __m128i u = upper ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
    return _mm_srai_epi32(u, 16);
  }
  static __m128i Cut(__m128i a, __m128i b) {
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return _mm_packs_epi32(a, b);
  }
  // x = (ar, ai), y = (br, bi) in place; P, Q the 16 twiddle words each.
  void Run(__m128i& ar, __m128i& ai, __m128i& br, __m128i& bi, const int16_t* P,
           const int16_t* Q) {
    const __m128i b0 = _mm_unpacklo_epi16(br, bi), b1 = _mm_unpackhi_epi16(br, bi);
    const __m128i p0 = _mm_load_si128((const __m128i*)P);
    const __m128i p1 = _mm_load_si128((const __m128i*)(P + 8));
    const __m128i q0 = _mm_load_si128((const __m128i*)Q);
    const __m128i q1 = _mm_load_si128((const __m128i*)(Q + 8));
    const __m128i tr0 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b0, p0), one), 1);
    const __m128i tr1 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b1, p1), one), 1);
    const __m128i ti0 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b0, q0), one), 1);
    const __m128i ti1 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b1, q1), one), 1);
    const __m128i ar0 = _mm_add_epi32(_mm_slli_epi32(Widen(ar, false), 14), round);
    const __m128i ar1 = _mm_add_epi32(_mm_slli_epi32(Widen(ar, true), 14), round);
    const __m128i ai0 = _mm_add_epi32(_mm_slli_epi32(Widen(ai, false), 14), round);
    const __m128i ai1 = _mm_add_epi32(_mm_slli_epi32(Widen(ai, true), 14), round);
    ar = Cut(_mm_sra_epi32(_mm_add_epi32(ar0, tr0), sh), _mm_sra_epi32(_mm_add_epi32(ar1, tr1), sh));
    ai = Cut(_mm_sra_epi32(_mm_add_epi32(ai0, ti0), sh), _mm_sra_epi32(_mm_add_epi32(ai1, ti1), sh));
    br = Cut(_mm_sra_epi32(_mm_sub_epi32(ar0, tr0), sh), _mm_sra_epi32(_mm_sub_epi32(ar1, tr1), sh));
    bi = Cut(_mm_sra_epi32(_mm_sub_epi32(ai0, ti0), sh), _mm_sra_epi32(_mm_sub_epi32(ai1, ti1), sh));
    if constexpr (Inverse) {
      hi = _mm_max_epi16(_mm_max_epi16(hi, _mm_max_epi16(ar, ai)), _mm_max_epi16(br, bi));
      lo = _mm_min_epi16(_mm_min_epi16(lo, _mm_min_epi16(ar, ai)), _mm_min_epi16(br, bi));
    }
  }
  int32_t Peak() const {
    alignas(16) int16_t h[8], l[8];
    _mm_store_si128((__m128i*)h, hi);
    _mm_store_si128((__m128i*)l, lo);
    int32_t peak = 0;
    for (int i = 0; i < 8; ++i) peak = std::max(peak, std::max((int32_t)h[i], -(int32_t)l[i]));
    return peak;
  }
};

// Twiddle words of each stage (l = 1 .. 512) for both directions, built once:
// (c, -s') and (s', c) per butterfly, short stages repeated to eight.
struct TwiddleWords {
  alignas(16) int16_t p[2][kMaxStages][2 * kMaxPoints / 2];
  alignas(16) int16_t q[2][kMaxStages][2 * kMaxPoints / 2];
};

const TwiddleWords& Words() {
  static const TwiddleWords* words = [] {
    auto* w = new TwiddleWords();
    for (int inv = 0; inv < 2; ++inv)
      for (int row = 0, l = 1; row < kMaxStages; ++row, l <<= 1) {
        const int k = 9 - row;
        for (int m = 0; m < std::max(l, 8); ++m) {
          const int t = m % l;
          const int16_t c = kSinTable1024[(t << k) + 256];
          const int16_t sp = inv ? kSinTable1024[t << k] : (int16_t)-kSinTable1024[t << k];
          w->p[inv][row][2 * m] = c;
          w->p[inv][row][2 * m + 1] = (int16_t)-sp;
          w->q[inv][row][2 * m] = sp;
          w->q[inv][row][2 * m + 1] = c;
        }
      }
    return w;
  }();
  return *words;
}

inline __m128i Load8(const int16_t* p) { return _mm_load_si128((const __m128i*)p); }
inline void Store8(int16_t* p, __m128i v) { _mm_store_si128((__m128i*)p, v); }

// Splits two loaded vectors of one stage into the x and y halves of eight
// butterflies and joins them back. Half-block length 1, 2 or 4.
template <int L>
inline void Gather(__m128i v0, __m128i v1, __m128i& x, __m128i& y) {
  if constexpr (L == 4) {
    x = _mm_unpacklo_epi64(v0, v1);
    y = _mm_unpackhi_epi64(v0, v1);
  } else if constexpr (L == 2) {
    const __m128i a = _mm_shuffle_epi32(v0, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i b = _mm_shuffle_epi32(v1, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm_unpacklo_epi64(a, b);
    y = _mm_unpackhi_epi64(a, b);
  } else {
    x = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16),
                        _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
    y = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
  }
}

template <int L>
inline void Scatter(__m128i x, __m128i y, __m128i& v0, __m128i& v1) {
  if constexpr (L == 4) {
    v0 = _mm_unpacklo_epi64(x, y);
    v1 = _mm_unpackhi_epi64(x, y);
  } else if constexpr (L == 2) {
    v0 = _mm_unpacklo_epi32(x, y);
    v1 = _mm_unpackhi_epi32(x, y);
  } else {
    v0 = _mm_unpacklo_epi16(x, y);
    v1 = _mm_unpackhi_epi16(x, y);
  }
}

// One stage of half-block length L (1, 2 or 4) over n >= 16 points.
template <int L, bool Inverse>
int32_t ShortStage(int16_t* re, int16_t* im, int n, const int16_t* P, const int16_t* Q,
                   int shift) {
  Rounded8<Inverse> k(shift);
  for (int i = 0; i < n; i += 16) {
    __m128i xr, yr, xi, yi;
    Gather<L>(Load8(re + i), Load8(re + i + 8), xr, yr);
    Gather<L>(Load8(im + i), Load8(im + i + 8), xi, yi);
    k.Run(xr, xi, yr, yi, P, Q);
    __m128i v0, v1;
    Scatter<L>(xr, yr, v0, v1);
    Store8(re + i, v0);
    Store8(re + i + 8, v1);
    Scatter<L>(xi, yi, v0, v1);
    Store8(im + i, v0);
    Store8(im + i + 8, v1);
  }
  return k.Peak();
}
#endif

// Radix-2 stages over n points in bit-reversed order: pairs (i, i + l) with
// the twiddle of index m << k from the 1024-point sine table. The inverse
// scales each stage by the peak before it and returns the total shift.
template <int Mode, bool Inverse>
int RunStages(int16_t* d, int n) {
  alignas(16) int16_t re[kMaxPoints], im[kMaxPoints];
  int32_t peak = 0;
  for (int i = 0; i < n; ++i) {
    re[i] = d[2 * i];
    im[i] = d[2 * i + 1];
    if constexpr (Inverse)
      peak = std::max(peak, std::max(std::abs((int32_t)re[i]), std::abs((int32_t)im[i])));
  }
  int scale = 0;
  alignas(16) int16_t C[kMaxPoints / 2], S[kMaxPoints / 2];
  for (int l = 1, k = 9; l < n; l <<= 1, --k) {
    int shift = 1;
    if constexpr (Inverse) {
      shift = (peak > 13573) + (peak > 27146);
      scale += shift;
      peak = 0;
    }
#if defined(__SSE2__)
    if (Mode == 1 && n >= 16) {
      const TwiddleWords& w = Words();
      const int row = 31 - __builtin_clz((unsigned)l);
      const int16_t* P = w.p[Inverse][row];
      const int16_t* Q = w.q[Inverse][row];
      int32_t p = 0;
      if (l == 1) {
        p = ShortStage<1, Inverse>(re, im, n, P, Q, shift);
      } else if (l == 2) {
        p = ShortStage<2, Inverse>(re, im, n, P, Q, shift);
      } else if (l == 4) {
        p = ShortStage<4, Inverse>(re, im, n, P, Q, shift);
      } else {
        Rounded8<Inverse> kern(shift);
        for (int start = 0; start < n; start += 2 * l)
          for (int m = 0; m < l; m += 8) {
            __m128i ar = Load8(re + start + m), ai = Load8(im + start + m);
            __m128i br = Load8(re + start + l + m), bi = Load8(im + start + l + m);
            kern.Run(ar, ai, br, bi, P + 2 * m, Q + 2 * m);
            Store8(re + start + m, ar);
            Store8(im + start + m, ai);
            Store8(re + start + l + m, br);
            Store8(im + start + l + m, bi);
          }
        p = kern.Peak();
      }
      if constexpr (Inverse) peak = p;
      continue;
    }
#endif
    for (int m = 0; m < l; ++m) {
      C[m] = kSinTable1024[(m << k) + 256];
      S[m] = kSinTable1024[m << k];
    }
    if (l < 4) {
      // Short runs: walk each twiddle across the blocks instead.
      for (int m = 0; m < l; ++m)
        for (int i = m; i < n; i += 2 * l) {
          const int32_t p = Butterflies<Mode, Inverse>(re + i, im + i, re + i + l, im + i + l,
                                                       C + m, S + m, 1, shift);
          if constexpr (Inverse) peak = std::max(peak, p);
        }
    } else {
      for (int start = 0; start < n; start += 2 * l) {
        const int32_t p = Butterflies<Mode, Inverse>(re + start, im + start, re + start + l,
                                                     im + start + l, C, S, l, shift);
        if constexpr (Inverse) peak = std::max(peak, p);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    d[2 * i] = re[i];
    d[2 * i + 1] = im[i];
  }
  return scale;
}

}  // namespace

extern "C" {

void RuveDorSpl_ComplexBitReverse(int16_t* complex_data, int stages) {
  if (stages == 7) {
    for (const auto& p : index_7) SwapPair(complex_data, p[0], p[1]);
    return;
  }
  if (stages == 8) {
    for (const auto& p : index_8) SwapPair(complex_data, p[0], p[1]);
    return;
  }
  if (stages < 1 || stages > 30) return;
  const int n = 1 << stages;
  int mr = 0;
  for (int m = 1; m < n; ++m) {
    int l = n >> 1;
    while (mr & l) {
      mr ^= l;
      l >>= 1;
    }
    mr |= l;
    if (mr > m) SwapPair(complex_data, m, mr);
  }
}

int RuveDorSpl_ComplexFFT(int16_t* d, int stages, int mode) {
  if (stages > kMaxStages || stages < 0) return -1;
  const int n = 1 << stages;
  if (mode == 0)
    RunStages<0, false>(d, n);
  else
    RunStages<1, false>(d, n);
  return 0;
}

int RuveDorSpl_ComplexIFFT(int16_t* d, int stages, int mode) {
  if (stages > kMaxStages || stages < 0) return -1;
  const int n = 1 << stages;
  return mode == 0 ? RunStages<0, true>(d, n) : RunStages<1, true>(d, n);
}

void RuveDorSpl_GetHanningWindow(int16_t* out, int size) {
  if (size <= 0) return;
  const int32_t step = RuveDorSpl_DivW32W16(1 << 30, (int16_t)size);
  int32_t p = size <= 512 ? -(1 << 21) : -(1 << 20);
  for (int i = 0; i < size; ++i) {
    p = WrapAdd(p, step);
    int idx = p >> 22;
    if (idx < 0) idx = 0;
    if (idx > 255) idx = 255;
    out[i] = kHanningTable[idx];
  }
}

int32_t RuveDorSpl_Sqrt(int32_t value) {
  if (value == 0) return 0;
  const int n = RuveDorSpl_NormW32(value);
  int32_t a = WrapShl(value, n);
  if (a > 0x7FFF7FFF)
    a = 0x7FFF0000;
  else
    a = (int32_t)(((int64_t)a + 0x8000) & (int64_t)(int32_t)0xFFFF0000);
  if (a < 0) a = a == INT32_MIN ? 0x7FFF0000 : -a;
  const int32_t t = (a >> 17) | (int32_t)0xFFFFC000;
  const int32_t u = -2 * t * t;
  const int32_t v = (((u >> 16) * (u >> 16)) * 2) >> 16;
  const int64_t sum = (int64_t)(a >> 1) + (u >> 1) + (int64_t)((t * t) >> 15) * t -
                      (int64_t)40960 * v + (int64_t)(((2 * t * v) >> 16)) * 57344 + 0x40008000;
  int32_t y = (int32_t)(sum >> 16);
  if ((n & 1) == 0) y = (int32_t)((((int64_t)y * 46340 + 0x8000) >> 15) & 0xFFFE);
  return (y & 0xFFFF) >> (n / 2);
}

int32_t RuveDorSpl_SqrtFloor(int32_t value) {
  if (value <= 0) return 0;
  uint32_t rem = (uint32_t)value;
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > rem) bit >>= 2;
  while (bit != 0) {
    if (rem >= root + bit) {
      rem -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return (int32_t)root;
}

int16_t RuveDorSpl_RandN(uint32_t* seed) {
  const uint32_t s = *seed * 69069u + 1u;
  *seed = s & 0x7FFFFFFFu;
  return kRandNTable[(s >> 23) & 0xFF];
}

int RuveDorSpl_RandUArray(int16_t* out, int length, uint32_t* seed) {
  uint32_t s = *seed;
  for (int i = 0; i < length; ++i) {
    s = (s * 69069u + 1u) & 0x7FFFFFFFu;
    out[i] = (int16_t)(s >> 16);
  }
  *seed = s;
  return length;
}

}  // extern "C"

namespace {

// c times d: (d >> 16) c + ((d & 0xFFFF) c >> 16), all 32-bit wrapping.
inline int32_t QmfMul(uint16_t c, int32_t d) {
  return (int32_t)((int64_t)(d >> 16) * c + (((uint32_t)(d & 0xFFFF) * (uint32_t)c) >> 16));
}

inline void AllPassSection(const int32_t* in, int32_t* out, int length, uint16_t c,
                           int32_t* s_in, int32_t* s_out) {
  out[0] = WrapAdd(*s_in, QmfMul(c, RuveDorSpl_SubSatW32(in[0], *s_out)));
  for (int k = 1; k < length; ++k)
    out[k] = WrapAdd(in[k - 1], QmfMul(c, RuveDorSpl_SubSatW32(in[k], out[k - 1])));
  *s_in = in[length - 1];
  *s_out = out[length - 1];
}

constexpr int kBand = 160;

}  // namespace

extern "C" {

void RuveDorSpl_AllPassQMF(int32_t* in, int length, int32_t* out, const uint16_t* coefficients,
                           int32_t* state) {
  if (length <= 0) return;
  AllPassSection(in, out, length, coefficients[0], &state[0], &state[1]);
  AllPassSection(out, in, length, coefficients[1], &state[2], &state[3]);
  AllPassSection(in, out, length, coefficients[2], &state[4], &state[5]);
}

void RuveDorSpl_AnalysisQMF(const int16_t* in, int16_t* low, int16_t* high, int32_t* state1,
                            int32_t* state2) {
  int32_t half1[kBand], half2[kBand], a[kBand], b[kBand];
  for (int i = 0; i < kBand; ++i) {
    half1[i] = in[2 * i + 1] * 1024;
    half2[i] = in[2 * i] * 1024;
  }
  RuveDorSpl_AllPassQMF(half1, kBand, a, RuveDorSpl_kAllPassFilter1, state1);
  RuveDorSpl_AllPassQMF(half2, kBand, b, RuveDorSpl_kAllPassFilter2, state2);
  for (int i = 0; i < kBand; ++i) {
    low[i] = Sat16(((int64_t)a[i] + b[i] + 1024) >> 11);
    high[i] = Sat16(((int64_t)a[i] - b[i] + 1024) >> 11);
  }
}

void RuveDorSpl_SynthesisQMF(const int16_t* low, const int16_t* high, int16_t* out,
                             int32_t* state1, int32_t* state2) {
  int32_t half1[kBand], half2[kBand], a[kBand], b[kBand];
  for (int i = 0; i < kBand; ++i) {
    half1[i] = (high[i] + low[i]) * 1024;
    half2[i] = (low[i] - high[i]) * 1024;
  }
  RuveDorSpl_AllPassQMF(half1, kBand, a, RuveDorSpl_kAllPassFilter2, state1);
  RuveDorSpl_AllPassQMF(half2, kBand, b, RuveDorSpl_kAllPassFilter1, state2);
  for (int i = 0; i < kBand; ++i) {
    out[2 * i] = Sat16(((int64_t)b[i] + 512) >> 10);
    out[2 * i + 1] = Sat16(((int64_t)a[i] + 512) >> 10);
  }
}

}  // extern "C"
}  // namespace ruvedor
