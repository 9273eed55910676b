/*
 * Checks the delay estimator by feeding it far and near spectra whose true delay is known and
 * comparing what it reports. A scene object produces one pair of spectra per block, and an owning
 * wrapper holds the estimator handle that consumes them. The estimator learns over many blocks, so
 * the tests loop a few hundred times and judge the last result; -2 stands for a delay not yet
 * known and -1 for refused arguments. The binary core underneath is also driven directly with
 * hand-made bit patterns.
 */
#include "modules/audio_processing/utility/delay_estimator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace delay_estimator_test {

using namespace ruvedor;

namespace {

// Estimators are created with this length and Scene fills spectra of the same length; they must
// agree, since processing refuses a length other than the one given at creation.
constexpr int kBins = 65;

// Owns one handle from creation to release. The checks are EXPECT because the ASSERT macros return
// from the function, which a constructor does not allow.
struct Estimator {
  Estimator(int max_delay, int lookahead) {
    EXPECT_EQ(RuveDor_CreateDelayEstimator(&handle, kBins, max_delay, lookahead), 0);
    EXPECT_EQ(RuveDor_InitDelayEstimator(handle), 0);
  }
  ~Estimator() { RuveDor_FreeDelayEstimator(handle); }
  void* handle = nullptr;
};

// Random far spectra; the near end hears them `delay` blocks later, with noise.
struct Scene {
  // The fixed seed makes each run see the same spectra, so a failure can be repeated.
  explicit Scene(int delay) : delay(delay), rng(42) {}
  void Next(std::vector<float>& far, std::vector<float>& near) {
    std::uniform_real_distribution<float> level(0.0f, 1000.0f);
    std::uniform_real_distribution<float> noise(0.0f, 50.0f);
    far.resize(kBins);
    for (float& v : far) v = level(rng);
    history.push_front(far);
    // The newest spectrum is at the front and at most delay + 1 are kept, so history[delay] is the
    // one from delay blocks ago. For delay 7 that is 8 entries, the last being index 7.
    if ((int)history.size() > delay + 1) history.pop_back();
    near.resize(kBins);
    // Until the history is that long the near end is noise alone: with delay 7, the first seven
    // blocks carry no echo.
    const auto& heard = history.size() > (size_t)delay ? history[delay] : far;
    for (int i = 0; i < kBins; ++i)
      near[i] = history.size() > (size_t)delay ? 0.8f * heard[i] + noise(rng) : noise(rng);
  }
  int delay;
  std::mt19937 rng;
  std::deque<std::vector<float>> history;
};

}  // namespace

TEST(DelayEstimator, FindsAKnownDelayInFloatAndFixedPoint) {
  for (int delay : {0, 7, 23}) {
    // Both estimators get the same scene, so the float and fixed-point paths can be compared block
    // by block. The largest delay tried, 23, lies well inside the 40 allowed.
    Estimator est(40, 0), fix(40, 0);
    Scene scene(delay);
    std::vector<float> far, near;
    int found = -2, found_fix = -2;
    for (int block = 0; block < 400; ++block) {
      scene.Next(far, near);
      found = RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins);
      std::vector<uint16_t> far16(kBins), near16(kBins);
      for (int i = 0; i < kBins; ++i) {
        // The scaled values fit 16 bits: far stays below 1000 * 8 = 8000 and near below (0.8 *
        // 1000 + 50) * 4 = 3400. The two Q factors differ on purpose and must match the 3 and 2
        // passed below.
        far16[i] = (uint16_t)(far[i] * 8);  // Q3
        near16[i] = (uint16_t)(near[i] * 4);  // Q2
      }
      found_fix = RuveDor_DelayEstimatorProcessFix(fix.handle, far16.data(), near16.data(), kBins, 3, 2);
    }
    EXPECT_EQ(found, delay);
    EXPECT_EQ(found_fix, delay);
    EXPECT_GT(RuveDor_last_delay_quality(est.handle), 0.0f);
    EXPECT_LT(RuveDor_last_delay_quality(est.handle), 1.0f);
  }
}

TEST(DelayEstimator, LookaheadShiftsTheReportedDelay) {
  // With a lookahead of L the near end is compared L blocks later, so a true
  // delay d shows as d + L.
  Estimator est(30, 5);
  Scene scene(4);
  std::vector<float> far, near;
  int found = -2;
  for (int block = 0; block < 400; ++block) {
    scene.Next(far, near);
    found = RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins);
  }
  // True delay 4 plus lookahead 5.
  EXPECT_EQ(found, 9);
}

// An all-zero far end gives nothing to match against, so the steady near end must leave the delay
// unknown in each of the 100 blocks.
TEST(DelayEstimator, SilentFarEndTeachesNothing) {
  Estimator est(20, 0);
  std::vector<float> far(kBins, 0.0f), near(kBins, 300.0f);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins), -2);
}

TEST(DelayEstimator, MovingTheFarHistoryForgetsTheDelay) {
  Estimator est(40, 0);
  Scene scene(10);
  std::vector<float> far, near;
  for (int block = 0; block < 300; ++block) {
    scene.Next(far, near);
    RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins);
  }
  // A successful move returns the shift itself, zero included; 41 exceeds the history of 40 and is
  // refused.
  EXPECT_EQ(RuveDor_MoveFarHistory(est.handle, 5), 5);
  EXPECT_EQ(RuveDor_MoveFarHistory(est.handle, 0), 0);
  EXPECT_EQ(RuveDor_MoveFarHistory(est.handle, 41), -1);
  // The delay is unknown until accepted again.
  scene.Next(far, near);
  const int after = RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins);
  EXPECT_TRUE(after == -2 || after == 5) << after;  // 10 blocks, 5 of them dropped
  // The scene still runs at a delay of 10, so enough new blocks replace the shifted history and
  // the original delay must come back.
  for (int block = 0; block < 300; ++block) {
    scene.Next(far, near);
    RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins);
  }
  scene.Next(far, near);
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFloat(est.handle, far.data(), near.data(), kBins), 10);
}

TEST(DelayEstimator, BinaryCoreAcceptanceRules) {
  BinaryDelayEstimator* core = nullptr;
  ASSERT_EQ(RuveDor_CreateBinaryDelayEstimator(&core, 4, 0), 0);
  ASSERT_EQ(RuveDor_InitBinaryDelayEstimator(core), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(core->mismatch_means[i], 10240);
  // Far patterns that differ in every bit from each other except one match.
  const uint32_t patterns[] = {0x0000FFFFu, 0xFFFF0000u};
  int delay = -2;
  for (int i = 0; i < 400; ++i)
    delay = RuveDor_ProcessBinarySpectrum(core, patterns[i % 2], patterns[(i + 1) % 2]);
  // The near end equals the far end one block earlier (and three blocks earlier).
  EXPECT_EQ(delay, 1);
  // The perfect match must have pulled the threshold below the value the means started from.
  EXPECT_LT(core->accept_threshold, 10240);
  EXPECT_GT(RuveDor_binary_last_delay_quality(core), -0.5f);
  RuveDor_FreeBinaryDelayEstimator(core);

  int32_t mean = 100;
  // The step is (0 - 100) / 64, cut to -1, giving 99; a plain arithmetic right shift of -100 would
  // give -2 and end at 98.
  RuveDor_MeanEstimatorFix(0, 6, &mean);
  EXPECT_EQ(mean, 99);  // rounds toward zero
  RuveDor_MeanEstimatorFix(1000, 6, &mean);
  // 1000 - 99 = 901, and 901 >> 6 = 14, so the mean becomes 113.
  EXPECT_EQ(mean, 99 + (901 >> 6));
}

TEST(DelayEstimator, CreationChecksItsArguments) {
  void* h = nullptr;
  // 42 bins are refused while 43, used further down, are accepted.
  EXPECT_EQ(RuveDor_CreateDelayEstimator(&h, 42, 10, 0), -1);
  EXPECT_EQ(RuveDor_CreateDelayEstimator(nullptr, 65, 10, 0), -1);
  EXPECT_EQ(RuveDor_CreateDelayEstimator(&h, 65, 1, 0), -1);
  // A negative maximum delay is refused even though adding the lookahead would give a positive sum
  // of 4.
  EXPECT_EQ(RuveDor_CreateDelayEstimator(&h, 65, -1, 5), -1);
  ASSERT_EQ(RuveDor_CreateDelayEstimator(&h, 43, 10, 0), 0);
  RuveDor_InitDelayEstimator(h);
  std::vector<float> spectrum(43, 100.0f);
  std::vector<uint16_t> s16(43, 100);
  // The call is valid, but one block is too little to settle on a delay, hence -2 and not -1.
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFloat(h, spectrum.data(), spectrum.data(), 43), -2);
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFloat(h, spectrum.data(), spectrum.data(), 65), -1);
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFloat(h, nullptr, spectrum.data(), 43), -1);
  // A Q factor of 16 is out of range; 15 is still accepted, for both ends.
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFix(h, s16.data(), s16.data(), 43, 16, 0), -1);
  EXPECT_EQ(RuveDor_DelayEstimatorProcessFix(h, s16.data(), s16.data(), 43, 15, 15), -2);
  RuveDor_FreeDelayEstimator(h);
  EXPECT_EQ(RuveDor_FreeDelayEstimator(nullptr), -1);
  EXPECT_EQ(RuveDor_InitDelayEstimator(nullptr), -1);
  EXPECT_EQ(RuveDor_last_delay_quality(nullptr), -1.0f);
  EXPECT_EQ(RuveDor_MoveFarHistory(nullptr, 1), -1);
}

}  // namespace delay_estimator_test
