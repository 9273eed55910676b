/*
 * Checks the 128-point real FFT against numpy and its own inverse, then the clock-skew estimator
 * behind the resampler handle. The FFT works in place, so the input is kept apart for comparison;
 * without numpy, the round trip and constant-input checks still run. The skew estimator keeps its
 * state in the handle and gives its result on the call after 400 collected values.
 */
#include "modules/audio_processing/aec/aec_rdft.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "modules/audio_processing/aec/aec_resampler.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

TEST(AecRdft, ForwardMatchesNumpyAndInverseRestores) {
  aec_rdft_init();
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-32768.0f, 32767.0f);
  float x[128], a[128];
  for (float& v : x) v = d(rng);
  std::copy(x, x + 128, a);
  aec_rdft_forward_128(a);
  if (audio::haveNumpy()) {
    // Prints six significant digits, so 12345.67 reaches numpy as 12345.7; the 2.0 tolerance below
    // leaves room for that.
    std::ostringstream in;
    for (float v : x) in << v << "\n";
    // Bins 0 and 64 are purely real and share the first two slots; 63 pairs follow, 2 + 126 = 128
    // values.
    const auto res = audio::runNumpy(
        "import numpy as np,sys\n"
        "x=np.array([float(l) for l in sys.stdin if l.strip()])\n"
        "X=np.fft.rfft(x)\n"
        "p=[X[0].real,X[64].real]+[v for k in range(1,64) for v in (X[k].real,X[k].imag)]\n"
        "print(' '.join('%.6f'%v for v in p))",
        in.str());
    ASSERT_EQ(res.exitCode, 0);
    const auto want = audio::toDoubles(res.out);
    ASSERT_EQ(want.size(), 128u);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(a[i], want[i], 2.0 + 2e-5 * std::fabs(want[i])) << i;
  }
  aec_rdft_inverse_128(a);
  // The inverse is unscaled: a round trip multiplies by 64.
  for (int i = 0; i < 128; ++i) EXPECT_NEAR(a[i] * (2.0f / 128), x[i], 0.05f) << i;

  float ones[128];
  std::fill(ones, ones + 128, 1.0f);
  aec_rdft_forward_128(ones);
  EXPECT_FLOAT_EQ(ones[0], 128.0f);
  for (int i = 1; i < 128; ++i) EXPECT_NEAR(ones[i], 0.0f, 1e-4) << i;
}

namespace {

struct Skew {
  explicit Skew(int rate) {
    EXPECT_EQ(RuveDorAec_CreateResampler(&handle), 0);
    EXPECT_EQ(RuveDorAec_InitResampler(handle, rate), 0);
  }
  ~Skew() { RuveDorAec_FreeResampler(handle); }
  void* handle = nullptr;
};

}  // namespace

TEST(AecSkew, EstimatesTheSlopeOnceAndHoldsIt) {
  Skew s(48000);
  float skew = -99.0f;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(RuveDorAec_GetSkew(s.handle, 3, &skew), 0);
    ASSERT_EQ(skew, -99.0f);  // untouched while collecting
  }
  EXPECT_EQ(RuveDorAec_GetSkew(s.handle, 3, &skew), 0);
  EXPECT_NEAR(skew, 3.0f, 1e-4);
  skew = 0;
  EXPECT_EQ(RuveDorAec_GetSkew(s.handle, 1000, &skew), 0);
  EXPECT_NEAR(skew, 3.0f, 1e-4);
}

TEST(AecSkew, OutliersAreLeftOutAndNothingUsableFails) {
  Skew s(48000);  // limits 1920 and 120
  float skew = 0;
  // 40 of the 400 values are 5000; a plain mean would be 501.8, so a result near 2 shows they were
  // dropped.
  for (int i = 0; i < 400; ++i) RuveDorAec_GetSkew(s.handle, i % 10 == 0 ? 5000 : 2, &skew);
  EXPECT_EQ(RuveDorAec_GetSkew(s.handle, 0, &skew), 0);
  EXPECT_NEAR(skew, 2.0f, 1e-4);

  Skew bad(48000);
  for (int i = 0; i < 400; ++i) RuveDorAec_GetSkew(bad.handle, 5000, &skew);
  skew = 7;
  // With no value accepted, the estimate fails once; the next call succeeds, and the 7 proves that
  // 0 was written.
  EXPECT_EQ(RuveDorAec_GetSkew(bad.handle, 0, &skew), -1);
  EXPECT_EQ(RuveDorAec_GetSkew(bad.handle, 0, &skew), 0);
  EXPECT_EQ(skew, 0.0f);
  EXPECT_EQ(RuveDorAec_GetSkew(nullptr, 0, &skew), -1);
}
