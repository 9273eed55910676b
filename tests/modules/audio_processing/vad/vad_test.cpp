#include "modules/audio_processing/vad/vad.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/audio_processing/vad/vad_core.h"
#include "modules/signal_processing/include/resampler.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

struct Vad {
  explicit Vad(int mode = 0) {
    EXPECT_EQ(RuveDorVad_Create(&inst), 0);
    EXPECT_EQ(RuveDorVad_Init(inst), 0);
    EXPECT_EQ(RuveDorVad_set_mode(inst, mode), 0);
  }
  ~Vad() { RuveDorVad_Free(inst); }
  RuveDorVadInst* inst = nullptr;
};

std::vector<int16_t> Noise(int count, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(count);
  for (auto& s : v) s = (int16_t)d(rng);
  return v;
}

}  // namespace

TEST(Vad, RefusesBadInstancesRatesAndLengths) {
  RuveDorVadInst* fresh = nullptr;
  ASSERT_EQ(RuveDorVad_Create(&fresh), 0);
  int16_t frame[960] = {};
  EXPECT_EQ(RuveDorVad_Process(fresh, 8000, frame, 80), -1);  // never initialised
  EXPECT_EQ(RuveDorVad_set_mode(fresh, 1), -1);
  EXPECT_EQ(RuveDorVad_Init(fresh), 0);
  EXPECT_EQ(RuveDorVad_set_mode(fresh, 4), -1);
  EXPECT_EQ(RuveDorVad_set_mode(fresh, -1), -1);
  EXPECT_EQ(RuveDorVad_Free(fresh), 0);
  EXPECT_EQ(RuveDorVad_Create(nullptr), -1);
  EXPECT_EQ(RuveDorVad_Free(nullptr), -1);
  EXPECT_EQ(RuveDorVad_Init(nullptr), -1);
  EXPECT_EQ(RuveDorVad_set_mode(nullptr, 0), -1);

  Vad vad;
  struct Case {
    int rate, length, result;
  };
  const Case cases[] = {{8000, 80, 0},   {8000, 160, 0},   {8000, 240, 0},  {8000, 320, -1},
                        {16000, 160, 0}, {16000, 320, 0},  {16000, 480, 0}, {16000, 200, -1},
                        {32000, 320, 0}, {32000, 640, 0},  {32000, 960, 0}, {32000, 160, -1},
                        {12000, 120, -1}, {-17536, 480, -1}};  // the last one is 48000 cut to 16 bits
  for (const Case& c : cases)
    EXPECT_EQ(RuveDorVad_Process(vad.inst, (int16_t)c.rate, frame, (int16_t)c.length), c.result)
        << c.rate << "/" << c.length;
  EXPECT_EQ(RuveDorVad_Process(vad.inst, 8000, nullptr, 80), -1);
  EXPECT_EQ(RuveDorVad_Process(nullptr, 8000, frame, 80), -1);
}

TEST(Vad, SilenceHasNoEnergyAndTeachesNothing) {
  Vad vad;
  int16_t frame[240] = {};
  int16_t features[kNumChannels];
  EXPECT_EQ(RuveDorVad_CalculateFeatures(vad.inst, frame, 240, features), 0);
  const int16_t offsets[kNumChannels] = {368, 368, 272, 176, 176, 176};
  for (int c = 0; c < kNumChannels; ++c) EXPECT_EQ(features[c], offsets[c]);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RuveDorVad_Process(vad.inst, 8000, frame, 240), 0);
  EXPECT_EQ(vad.inst->frame_counter, 0);
  EXPECT_EQ(vad.inst->noise_means[0], 6738);
}

// A run of loud noise frames is speech to the fresh models; silence after it
// counts down the hang-over: limit 2 after more than six speech frames, limit 1
// after fewer, each reported as hang-over + 2.
TEST(Vad, HangOverSequences) {
  struct Case {
    int mode, length, run;
    std::vector<int> tail;
  };
  const Case cases[] = {
      {0, 80, 7, {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 0}},
      {0, 80, 3, {10, 9, 8, 7, 6, 5, 4, 3, 0}},
      {0, 160, 7, {9, 8, 7, 6, 5, 4, 3, 0}},
      {0, 240, 2, {5, 4, 3, 0}},
      {2, 80, 9, {11, 10, 9, 8, 7, 6, 5, 4, 3, 0}},
      {1, 240, 3, {5, 4, 3, 0}},
      {2, 160, 8, {7, 6, 5, 4, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " length " + std::to_string(c.length) +
                 " run " + std::to_string(c.run));
    Vad vad(c.mode);
    const auto loud = Noise(c.length * c.run, 12000, 5);
    for (int f = 0; f < c.run; ++f) {
      ASSERT_EQ(RuveDorVad_Process(vad.inst, 8000, &loud[f * c.length], (int16_t)c.length), 1);
      ASSERT_EQ(vad.inst->vad, 1);
    }
    // The band filters still ring into the first silent frame, which may count
    // as one more speech frame; the count-down starts after it.
    std::vector<int16_t> silence(c.length, 0);
    int ringing = 0;
    while (RuveDorVad_Process(vad.inst, 8000, silence.data(), (int16_t)c.length) == 1 &&
           vad.inst->vad == 1)
      ASSERT_LT(++ringing, 2);
    EXPECT_EQ(vad.inst->vad, c.tail[0]);
    for (size_t i = 1; i < c.tail.size(); ++i) {
      const int expected = c.tail[i];
      const int reported = RuveDorVad_Process(vad.inst, 8000, silence.data(), (int16_t)c.length);
      EXPECT_EQ(vad.inst->vad, expected);
      EXPECT_EQ(reported, expected > 0 ? 1 : 0);
    }
  }
}

TEST(Vad, GaussianAndMinimumTracking) {
  int16_t delta = 0;
  // At the mean the density is 1/std: 1024 (Q10 exponential) times 1/std in Q10.
  const int32_t at_mean = RuveDorVad_GaussianProbability(100, 100 << 3, 512, &delta);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(at_mean, 1024 * ((131072 + 256) / 512));
  const int32_t far = RuveDorVad_GaussianProbability(1000, 100 << 3, 384, &delta);
  EXPECT_EQ(far, 0);
  EXPECT_GT(delta, 0);
  const int32_t near = RuveDorVad_GaussianProbability(120, 100 << 3, 512, &delta);
  EXPECT_GT(near, 0);
  EXPECT_LT(near, at_mean);

  Vad vad;
  // Before any model update the smoothed minimum is the start value.
  EXPECT_EQ(RuveDorVad_FindMinimum(vad.inst, 500, 0), 1600);
  vad.inst->frame_counter = 1;
  const int16_t after = RuveDorVad_FindMinimum(vad.inst, 300, 0);
  EXPECT_LT(after, 1600);  // smoothed down toward the smallest value
  EXPECT_EQ(vad.inst->low_value_vector[0], 300);
  EXPECT_EQ(vad.inst->low_value_vector[1], 500);
}
