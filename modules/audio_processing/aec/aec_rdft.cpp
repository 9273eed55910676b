// A 128-point real transform through a 64-point complex radix-2 FFT of the
// even/odd sample pairs, split into the real spectrum afterwards.
#include "modules/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <mutex>

namespace ruvedor {
namespace {

constexpr int kN = 128;
constexpr int kHalf = 64;

struct Tables {
  int bitrev[kHalf];
  float cos64[kHalf / 2], sin64[kHalf / 2];    // exp(-2 pi i j / 64)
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
  for (int j = 0; j < kHalf / 2; ++j) {
    g_tables.cos64[j] = (float)std::cos(2 * M_PI * j / kHalf);
    g_tables.sin64[j] = (float)std::sin(2 * M_PI * j / kHalf);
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

// In-place complex FFT of 64 (re, im) pairs; sign -1 forward, +1 inverse
// (unnormalised).
void Fft64(float* re, float* im, int sign) {
  const Tables& t = T();
  for (int i = 0; i < kHalf; ++i) {
    const int r = t.bitrev[i];
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int len = 2; len <= kHalf; len <<= 1) {
    const int step = kHalf / len;
    const int half = len / 2;
    for (int start = 0; start < kHalf; start += len) {
      for (int j = 0; j < half; ++j) {
        const float wr = t.cos64[j * step];
        const float wi = sign < 0 ? -t.sin64[j * step] : t.sin64[j * step];
        const int p = start + j, q = p + half;
        const float tr = re[q] * wr - im[q] * wi;
        const float ti = re[q] * wi + im[q] * wr;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
      }
    }
  }
}

}  // namespace

extern "C" {

void aec_rdft_init(void) { T(); }

void aec_rdft_forward_128(float* a) {
  const Tables& t = T();
  float zr[kHalf], zi[kHalf];
  for (int n = 0; n < kHalf; ++n) {
    zr[n] = a[2 * n];
    zi[n] = a[2 * n + 1];
  }
  Fft64(zr, zi, -1);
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
  float zr[kHalf], zi[kHalf];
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
  Fft64(zr, zi, +1);
  for (int n = 0; n < kHalf; ++n) {
    a[2 * n] = zr[n];
    a[2 * n + 1] = zi[n];
  }
}

}  // extern "C"
}  // namespace ruvedor
