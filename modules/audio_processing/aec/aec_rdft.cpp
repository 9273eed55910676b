// A 128-point real transform through a 64-point complex FFT of the even/odd
// sample pairs, split into the real spectrum afterwards. The complex FFT is an
// 8 x 8 decomposition: eight-point transforms over whole rows of eight (one
// vector each, so every step is plain element-wise arithmetic), one twiddle
// multiply, a transpose and the second set of eight-point transforms. Input
// and output stay in natural order, so no bit reversal is needed.
#include "modules/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace ruvedor {
namespace {

constexpr int kN = 128;
constexpr int kHalf = 64;

// Four lanes: SSE2 width, so no wider-vector lowering on plain x86-64.
typedef float v4 __attribute__((vector_size(16)));

struct C8 {
  v4 r, i;
};

struct Tables {
  // exp(-2 pi i n1 k2 / 64) at [k2][n1].
  alignas(16) float twr[8][8];
  alignas(16) float twi[8][8];
  float cos128[kHalf + 1], sin128[kHalf + 1];  // exp(-2 pi i k / 128) = cos - i sin
};

Tables g_tables;
std::once_flag g_once;

void Fill() {
  for (int k2 = 0; k2 < 8; ++k2)
    for (int n1 = 0; n1 < 8; ++n1) {
      g_tables.twr[k2][n1] = (float)std::cos(2 * M_PI * n1 * k2 / kHalf);
      g_tables.twi[k2][n1] = (float)-std::sin(2 * M_PI * n1 * k2 / kHalf);
    }
  for (int k = 0; k <= kHalf; ++k) {
    g_tables.cos128[k] = (float)std::cos(2 * M_PI * k / kN);
    g_tables.sin128[k] = (float)std::sin(2 * M_PI * k / kN);
  }
}

const Tables& T() {
  std::call_once(g_once, Fill);
  return g_tables;
}

inline v4 Load(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }

inline C8 Add(C8 a, C8 b) { return {a.r + b.r, a.i + b.i}; }
inline C8 Sub(C8 a, C8 b) { return {a.r - b.r, a.i - b.i}; }

// Times -i (forward) or +i (inverse).
template <int Sign>
inline C8 Rot(C8 a) {
  if constexpr (Sign < 0)
    return {a.i, -a.r};
  else
    return {-a.i, a.r};
}

// Eight-point transforms across eight rows (each lane its own transform),
// natural order in and out; Sign -1 forward, +1 inverse, unnormalised.
template <int Sign>
inline void Fft8(C8 x[8]) {
  const v4 h = v4{} + 0.70710678118654752f;
  const C8 a0 = Add(x[0], x[4]), a1 = Sub(x[0], x[4]);
  const C8 a2 = Add(x[2], x[6]), a3 = Sub(x[2], x[6]);
  const C8 a4 = Add(x[1], x[5]), a5 = Sub(x[1], x[5]);
  const C8 a6 = Add(x[3], x[7]), a7 = Sub(x[3], x[7]);
  const C8 e0 = Add(a0, a2), e2 = Sub(a0, a2);
  const C8 e1 = Add(a1, Rot<Sign>(a3)), e3 = Sub(a1, Rot<Sign>(a3));
  const C8 o0 = Add(a4, a6), o2 = Sub(a4, a6);
  const C8 o1 = Add(a5, Rot<Sign>(a7)), o3 = Sub(a5, Rot<Sign>(a7));
  C8 t1, t3;
  if constexpr (Sign < 0) {
    t1 = {(o1.r + o1.i) * h, (o1.i - o1.r) * h};
    t3 = {(o3.i - o3.r) * h, (-o3.r - o3.i) * h};
  } else {
    t1 = {(o1.r - o1.i) * h, (o1.r + o1.i) * h};
    t3 = {(-o3.r - o3.i) * h, (o3.r - o3.i) * h};
  }
  const C8 t2 = Rot<Sign>(o2);
  x[0] = Add(e0, o0);
  x[4] = Sub(e0, o0);
  x[1] = Add(e1, t1);
  x[5] = Sub(e1, t1);
  x[2] = Add(e2, t2);
  x[6] = Sub(e2, t2);
  x[3] = Add(e3, t3);
  x[7] = Sub(e3, t3);
}

// In-place 64-point complex FFT, natural order; Sign -1 forward, +1 inverse
// (unnormalised).
template <int Sign>
void Fft64(float* __restrict re, float* __restrict im, const Tables& t) {
  alignas(16) float yr[8][8], yi[8][8];
  C8 x[8];
  for (int h = 0; h < 8; h += 4) {
    for (int r = 0; r < 8; ++r) x[r] = {Load(re + 8 * r + h), Load(im + 8 * r + h)};
    Fft8<Sign>(x);
    Store(yr[0] + h, x[0].r);
    Store(yi[0] + h, x[0].i);
    for (int k2 = 1; k2 < 8; ++k2) {
      const v4 wr = Load(t.twr[k2] + h);
      const v4 wi = Sign < 0 ? Load(t.twi[k2] + h) : -Load(t.twi[k2] + h);
      Store(yr[k2] + h, x[k2].r * wr - x[k2].i * wi);
      Store(yi[k2] + h, x[k2].r * wi + x[k2].i * wr);
    }
  }
  alignas(16) float tr[8][8], ti[8][8];
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      tr[a][b] = yr[b][a];
      ti[a][b] = yi[b][a];
    }
  for (int h = 0; h < 8; h += 4) {
    for (int r = 0; r < 8; ++r) x[r] = {Load(tr[r] + h), Load(ti[r] + h)};
    Fft8<Sign>(x);
    for (int r = 0; r < 8; ++r) {
      Store(re + 8 * r + h, x[r].r);
      Store(im + 8 * r + h, x[r].i);
    }
  }
}

// Z (the complex FFT of the sample pairs) to the real spectrum's bins 0..64.
inline void SplitForward(const float* zr, const float* zi, float* re, float* im, const Tables& t) {
  re[0] = zr[0] + zi[0];
  im[0] = 0;
  re[kHalf] = zr[0] - zi[0];
  im[kHalf] = 0;
  for (int k = 1; k < kHalf; ++k) {
    const int m = kHalf - k;
    // Even and odd halves: E = (Z[k] + conj Z[m]) / 2, O = (Z[k] - conj Z[m]) / (2i).
    const float er = 0.5f * (zr[k] + zr[m]), ei = 0.5f * (zi[k] - zi[m]);
    const float or_ = 0.5f * (zi[k] + zi[m]), oi = -0.5f * (zr[k] - zr[m]);
    const float wr = t.cos128[k], wi = -t.sin128[k];
    re[k] = er + (or_ * wr - oi * wi);
    im[k] = ei + (or_ * wi + oi * wr);
  }
}

// Bins 0..64 (imaginary parts of 0 and 64 ignored) back to Z.
inline void JoinInverse(const float* re, const float* im, float* zr, float* zi, const Tables& t) {
  zr[0] = 0.5f * (re[0] + re[kHalf]);
  zi[0] = 0.5f * (re[0] - re[kHalf]);
  for (int k = 1; k < kHalf; ++k) {
    const int m = kHalf - k;
    const float xr = re[k], xi = im[k];
    const float yr = re[m], yi = -im[m];  // conj X[64 - k]
    const float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
    const float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
    const float wr = t.cos128[k], wi = t.sin128[k];  // exp(+2 pi i k / 128)
    const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
    zr[k] = er - oi;  // Z = E + i O
    zi[k] = ei + or_;
  }
}

}  // namespace

void aec_rdft_forward_split(const float* in, float* re, float* im) {
  const Tables& t = T();
  alignas(16) float zr[kHalf], zi[kHalf];
  for (int n = 0; n < kHalf; ++n) {
    zr[n] = in[2 * n];
    zi[n] = in[2 * n + 1];
  }
  Fft64<-1>(zr, zi, t);
  SplitForward(zr, zi, re, im, t);
}

void aec_rdft_inverse_split(const float* re, const float* im, float* out) {
  const Tables& t = T();
  alignas(16) float zr[kHalf], zi[kHalf];
  JoinInverse(re, im, zr, zi, t);
  Fft64<+1>(zr, zi, t);
  for (int n = 0; n < kHalf; ++n) {
    out[2 * n] = zr[n];
    out[2 * n + 1] = zi[n];
  }
}

void aec_rdft_keep_first_half(float* re, float* im) {
  const Tables& t = T();
  alignas(16) float zr[kHalf], zi[kHalf];
  JoinInverse(re, im, zr, zi, t);
  Fft64<+1>(zr, zi, t);
  // Samples 64..127 are the pairs 32..63.
  std::memset(zr + kHalf / 2, 0, sizeof(float) * kHalf / 2);
  std::memset(zi + kHalf / 2, 0, sizeof(float) * kHalf / 2);
  Fft64<-1>(zr, zi, t);
  SplitForward(zr, zi, re, im, t);
}

extern "C" {

void aec_rdft_init(void) { T(); }

void aec_rdft_forward_128(float* a) {
  float re[kHalf + 1], im[kHalf + 1];
  aec_rdft_forward_split(a, re, im);
  a[0] = re[0];
  a[1] = re[kHalf];
  for (int k = 1; k < kHalf; ++k) {
    a[2 * k] = re[k];
    a[2 * k + 1] = im[k];
  }
}

void aec_rdft_inverse_128(float* a) {
  float re[kHalf + 1], im[kHalf + 1];
  re[0] = a[0];
  im[0] = 0;
  re[kHalf] = a[1];
  im[kHalf] = 0;
  for (int k = 1; k < kHalf; ++k) {
    re[k] = a[2 * k];
    im[k] = a[2 * k + 1];
  }
  aec_rdft_inverse_split(re, im, a);
}

}  // extern "C"
}  // namespace ruvedor
