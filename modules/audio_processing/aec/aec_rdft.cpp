// A 128-point real transform through a 64-point complex FFT of the even/odd
// sample pairs, split into the real spectrum afterwards. The complex FFT runs
// two plain radix-2 stages, then four stages over contiguous twiddle rows so
// that the inner loops vectorise.
#include "modules/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <mutex>

namespace ruvedor {
namespace {

constexpr int kN = 128;
constexpr int kHalf = 64;

struct Tables {
  int bitrev[kHalf];
  // Rows for the stages of length 8, 16, 32 and 64: exp(-2 pi i j / len),
  // j < len / 2, at offsets 0, 4, 12, 28.
  float wr[60], wi[60];
  float cos128[kHalf + 1], sin128[kHalf + 1];  // exp(-2 pi i k / 128)
};

Tables g_tables;
std::once_flag g_once;

void Fill() {
  for (int i = 0; i < kHalf; ++i) {
    int r = 0;
    for (int b = 0; b < 6; ++b)
      if (i & (1 << b)) r |= 1 << (5 - b);
    g_tables.bitrev[i] = r;
  }
  int off = 0;
  for (int len = 8; len <= kHalf; len <<= 1) {
    for (int j = 0; j < len / 2; ++j) {
      g_tables.wr[off + j] = (float)std::cos(2 * M_PI * j / len);
      g_tables.wi[off + j] = (float)-std::sin(2 * M_PI * j / len);
    }
    off += len / 2;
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

// One radix-2 stage of length Len (a compile-time trip count, so the
// butterflies vectorise).
template <int Sign, int Len>
inline void Stage(float* __restrict re, float* __restrict im, const float* wr, const float* wi) {
  constexpr int half = Len / 2;
  for (int start = 0; start < kHalf; start += Len) {
    float* pr = re + start;
    float* pi = im + start;
    float* qr = pr + half;
    float* qi = pi + half;
    for (int j = 0; j < half; ++j) {
      const float w_i = Sign < 0 ? wi[j] : -wi[j];
      const float tr = qr[j] * wr[j] - qi[j] * w_i;
      const float ti = qr[j] * w_i + qi[j] * wr[j];
      qr[j] = pr[j] - tr;
      qi[j] = pi[j] - ti;
      pr[j] += tr;
      pi[j] += ti;
    }
  }
}

// In-place complex FFT of 64 points already in bit-reversed order; Sign -1
// forward, +1 inverse (unnormalised).
template <int Sign>
void Fft64(float* __restrict re, float* __restrict im, const Tables& t) {
  // Length 2 and 4: twiddles 1 and -+i.
  for (int p = 0; p < kHalf; p += 4) {
    const float a0r = re[p] + re[p + 1], a0i = im[p] + im[p + 1];
    const float a1r = re[p] - re[p + 1], a1i = im[p] - im[p + 1];
    const float b0r = re[p + 2] + re[p + 3], b0i = im[p + 2] + im[p + 3];
    const float b1r = re[p + 2] - re[p + 3], b1i = im[p + 2] - im[p + 3];
    // b1 times exp(Sign * i pi / 2) = Sign * i.
    const float cr = Sign < 0 ? b1i : -b1i, ci = Sign < 0 ? -b1r : b1r;
    re[p] = a0r + b0r;
    im[p] = a0i + b0i;
    re[p + 2] = a0r - b0r;
    im[p + 2] = a0i - b0i;
    re[p + 1] = a1r + cr;
    im[p + 1] = a1i + ci;
    re[p + 3] = a1r - cr;
    im[p + 3] = a1i - ci;
  }
  Stage<Sign, 8>(re, im, t.wr, t.wi);
  Stage<Sign, 16>(re, im, t.wr + 4, t.wi + 4);
  Stage<Sign, 32>(re, im, t.wr + 12, t.wi + 12);
  Stage<Sign, 64>(re, im, t.wr + 28, t.wi + 28);
}

}  // namespace

extern "C" {

void aec_rdft_init(void) { T(); }

void aec_rdft_forward_128(float* a) {
  const Tables& t = T();
  float zr[kHalf], zi[kHalf];
  for (int n = 0; n < kHalf; ++n) {
    zr[t.bitrev[n]] = a[2 * n];
    zi[t.bitrev[n]] = a[2 * n + 1];
  }
  Fft64<-1>(zr, zi, t);
  a[0] = zr[0] + zi[0];
  a[1] = zr[0] - zi[0];
  for (int k = 1; k < kHalf; ++k) {
    const int m = kHalf - k;
    // Even and odd halves: E = (Z[k] + conj Z[m]) / 2, O = (Z[k] - conj Z[m]) / (2i).
    const float er = 0.5f * (zr[k] + zr[m]), ei = 0.5f * (zi[k] - zi[m]);
    const float or_ = 0.5f * (zi[k] + zi[m]), oi = -0.5f * (zr[k] - zr[m]);
    const float wr = t.cos128[k], wi = -t.sin128[k];
    a[2 * k] = er + (or_ * wr - oi * wi);
    a[2 * k + 1] = ei + (or_ * wi + oi * wr);
  }
}

void aec_rdft_inverse_128(float* a) {
  const Tables& t = T();
  float xr_[kHalf], xi_[kHalf];
  float* zr = xr_;
  float* zi = xi_;
  // Bin 0 and 64 are real.
  const float x0 = a[0], x64 = a[1];
  zr[0] = 0.5f * (x0 + x64);
  zi[0] = 0.5f * (x0 - x64);
  for (int k = 1; k < kHalf; ++k) {
    const int m = kHalf - k;
    const float xr = a[2 * k], xi = a[2 * k + 1];
    const float yr = a[2 * m], yi = -a[2 * m + 1];  // conj X[64 - k]
    const float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
    const float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
    const float wr = t.cos128[k], wi = t.sin128[k];  // exp(+2 pi i k / 128)
    const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
    zr[k] = er - oi;  // Z = E + i O
    zi[k] = ei + or_;
  }
  float br[kHalf], bi[kHalf];
  for (int n = 0; n < kHalf; ++n) {
    br[t.bitrev[n]] = zr[n];
    bi[t.bitrev[n]] = zi[n];
  }
  Fft64<+1>(br, bi, t);
  for (int n = 0; n < kHalf; ++n) {
    a[2 * n] = br[n];
    a[2 * n + 1] = bi[n];
  }
}

}  // extern "C"
}  // namespace ruvedor
