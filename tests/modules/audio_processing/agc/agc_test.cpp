// wexo:sanitize
// The gain control: arguments, the gain table against NumPy's evaluation of
// its closed form, the limiter, and the three modes on espeak-ng speech.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

#include "modules/audio_processing/agc/analog_agc.h"
#include "modules/audio_processing/agc/digital_agc.h"
#include "modules/audio_processing/agc/gain_control.h"
#include "tests/modules/audio_processing/apm_fixtures.h"

namespace agc_test {

using namespace ruvedor;
namespace apm = wexo::test::apm;
namespace audio = wexo::test::audio;

namespace {

struct Agc {
  void* h = nullptr;
  Agc() { RuveDorAgc_Create(&h); }
  ~Agc() { RuveDorAgc_Free(h); }
  Agc_t* operator->() { return static_cast<Agc_t*>(h); }
};

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return 10 * std::log10(e / (to - from) / (32768.0 * 32768.0) + 1e-20);
}

}  // namespace

TEST(AgcTest, InitAndConfigErrors) {
  Agc agc;
  struct InitCase {
    int32_t min, max;
    int16_t mode;
    int result;
  };
  const InitCase inits[] = {{0, 255, 4, -1},  {100, 100, 1, -1}, {0, 1 << 26, 1, -1},
                            {0, (1 << 26) - 1, 1, 0}, {0, 255, 0, 0}, {300, 200, 2, 0}};
  for (const auto& c : inits)
    EXPECT_EQ(c.result, RuveDorAgc_Init(agc.h, c.min, c.max, c.mode, 16000)) << c.min << " " << c.max;
  // Mode 2 uses the range 0..255 whatever is passed.
  EXPECT_EQ(255, agc->maxAnalog);
  EXPECT_EQ(127, agc->micVol);

  struct ConfigCase {
    RuveDorAgc_config_t config;
    int result;
  };
  const ConfigCase configs[] = {{{3, 9, 2}, -1}, {{32, 9, 1}, -1}, {{-1, 9, 1}, -1},
                                {{3, 192, 1}, -1}, {{3, 191, 1}, 0}, {{31, 9, 0}, 0}};
  for (const auto& c : configs) {
    agc->lastError = 0;
    EXPECT_EQ(c.result, RuveDorAgc_set_config(agc.h, c.config)) << c.config.targetLevelDbfs;
    if (c.result != 0 && c.config.compressionGaindB < 100) {
      EXPECT_EQ(AGC_BAD_PARAMETER_ERROR, agc->lastError);
    }
  }
  Agc fresh;
  EXPECT_EQ(-1, RuveDorAgc_set_config(fresh.h, {3, 9, 1}));
  EXPECT_EQ(AGC_UNINITIALIZED_ERROR, fresh->lastError);
  int16_t frame[160] = {0};
  int32_t level = 0;
  uint8_t warning = 0;
  ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, 1, 16000));
  EXPECT_EQ(-1, RuveDorAgc_AddMic(agc.h, frame, nullptr, 80));
  EXPECT_EQ(-1, RuveDorAgc_AddFarend(agc.h, frame, 100));
  EXPECT_EQ(-1, RuveDorAgc_Process(agc.h, frame, nullptr, 160, frame, nullptr, 256, &level, 0,
                                   &warning));  // level above the range
  // 20 ms fill both analysis slots and are processed as two 10 ms chunks.
  int16_t frame20[320] = {0};
  ASSERT_EQ(0, RuveDorAgc_AddMic(agc.h, frame20, nullptr, 320));
  EXPECT_EQ(2, agc->inQueue);
  EXPECT_EQ(0, RuveDorAgc_Process(agc.h, frame20, nullptr, 320, frame20, nullptr, 100, &level, 0,
                                  &warning));
  EXPECT_EQ(0, agc->inQueue);
}

TEST(AgcTest, GainTableMatchesClosedForm) {
  struct Case {
    int16_t gain, target;
    uint8_t limiter;
  };
  const Case cases[] = {{9, 3, 1}, {9, 3, 0}, {20, 10, 1}, {0, 0, 0}, {30, 6, 1}, {90, 20, 0}};
  std::ostringstream args;
  std::vector<std::vector<int32_t>> tables;
  for (const auto& c : cases) {
    const int16_t analogTarget = (int16_t)std::max(4, 4 + (5 * c.gain + 5) / 11);
    tables.emplace_back(32);
    ASSERT_EQ(0, RuveDorAgc_CalculateGainTable(tables.back().data(), c.gain, c.target, c.limiter,
                                               analogTarget));
    args << c.gain << " " << c.target << " " << int(c.limiter) << " " << analogTarget << "\n";
  }
  const auto r = audio::runNumpy(R"PY(
import sys, numpy as np
def tdiv(a, b): return int(a / b)
for line in sys.stdin:
    gain, target, limiter, at = (int(v) for v in line.split())
    maxg = max(at - target + tdiv(2 * (gain - at) + 1, 3), at - target)
    dg = tdiv(2 * gain + 1, 3)
    lim = 2 + tdiv(at * 8192, 24660)
    i = np.arange(32)
    x = dg - (2.0 / 3.0) * (i - 1) * 10 * np.log10(2)
    g = maxg - dg * np.logaddexp(0, x) / np.logaddexp(0, dg)
    if limiter:
        g = np.where(i < lim, (i - 1) * 10 * np.log10(2) - target, g)
    print(" ".join(str(v) for v in 65536 * 10 ** (g / 20)))
)PY",
                                 args.str());
  ASSERT_EQ(0, r.exitCode);
  const auto expect = audio::toDoubles(r.out);
  ASSERT_EQ(32 * tables.size(), expect.size());
  for (size_t c = 0; c < tables.size(); ++c) {
    for (int i = 0; i < 32; ++i) {
      // The two-piece line for 2^r - 1 is itself off by up to 0.13 dB.
      EXPECT_NEAR(0.0, 20 * std::log10(tables[c][i] / expect[32 * c + i]), 0.15)
          << "case " << c << " entry " << i << ": " << tables[c][i] << " vs " << expect[32 * c + i];
    }
  }
}

TEST(AgcTest, TargetThirtyOneSilencesAndThirtyDoesNot) {
  const auto speech = apm::speechAt(16000, -20);
  ASSERT_FALSE(speech.empty());
  for (int16_t target : {31, 30}) {
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeFixedDigital, 16000));
    ASSERT_EQ(0, RuveDorAgc_set_config(agc.h, {target, 0, 0}));
    std::vector<int16_t> out(160);
    int32_t level = 0;
    uint8_t warning = 0;
    double e = 0;
    for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
      ASSERT_EQ(0, RuveDorAgc_Process(agc.h, &speech[i], nullptr, 160, out.data(), nullptr, 0,
                                      &level, 0, &warning));
      // The first millisecond ramps down from the starting gain of 1.
      for (int j = i == 0 ? 16 : 0; j < 160; ++j) e += double(out[j]) * out[j];
    }
    if (target == 31) {
      EXPECT_EQ(0.0, e);
    } else {
      EXPECT_GT(e, 0.0);
    }
  }
}

TEST(AgcTest, FullScaleSquareNeverOverflows) {
  for (uint32_t fs : {8000u, 16000u, 32000u}) {
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeFixedDigital, fs));
    ASSERT_EQ(0, RuveDorAgc_set_config(agc.h, {3, 40, 1}));
    const int n = fs == 8000 ? 80 : 160;
    std::vector<int16_t> in(n), inH(n), out(n), outH(n);
    int32_t level = 0;
    uint8_t warning = 0;
    for (int frame = 0; frame < 300; ++frame) {
      // Quiet first, then a full-scale square wave (gain high when it starts).
      for (int i = 0; i < n; ++i)
        in[i] = inH[i] = frame < 100 ? 10 : ((i / 8) % 2 ? 32767 : -32767);
      ASSERT_EQ(0, RuveDorAgc_Process(agc.h, in.data(), fs == 32000 ? inH.data() : nullptr, n,
                                      out.data(), fs == 32000 ? outH.data() : nullptr, 0, &level,
                                      0, &warning));
      for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(in[i] == 0 || (out[i] >= 0) == (in[i] > 0)) << fs << " frame " << frame;
        if (fs == 32000) {
          ASSERT_TRUE((outH[i] >= 0) == (inH[i] > 0)) << "high band";
        }
      }
    }
    // The limiter holds the square close to full scale without wrapping.
    EXPECT_GT(std::abs(out[n / 2]), 16000);
  }
}

TEST(AgcTest, AdaptiveDigitalLiftsQuietSpeech) {
  // Ten seconds of speech at -35 and at -20 dBFS through the virtual microphone.
  std::vector<double> ends;
  for (double dbfs : {-35.0, -20.0}) {
    const auto speech = apm::speechAt(16000, dbfs);
    ASSERT_FALSE(speech.empty());
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeAdaptiveDigital, 16000));
    std::vector<int16_t> out;
    // The caller's level stays put; the core keeps its own virtual level.
    const int32_t callerLevel = 127;
    int32_t level = callerLevel;
    std::vector<int16_t> frame(160), processed(160);
    for (size_t k = 0; k < 1000; ++k) {
      const size_t at = (k * 160) % (speech.size() / 160 * 160);
      std::copy(speech.begin() + at, speech.begin() + at + 160, frame.begin());
      int32_t virtualLevel = 0;
      ASSERT_EQ(0, RuveDorAgc_VirtualMic(agc.h, frame.data(), nullptr, 160, callerLevel, &virtualLevel));
      uint8_t warning = 0;
      int32_t next = 0;
      ASSERT_EQ(0, RuveDorAgc_Process(agc.h, frame.data(), nullptr, 160, processed.data(),
                                      nullptr, virtualLevel, &next, 0, &warning));
      level = next;
      out.insert(out.end(), processed.begin(), processed.end());
    }
    int clipped = 0;
    for (int16_t v : out) clipped += v == 32767 || v == -32768;
    EXPECT_EQ(0, clipped) << dbfs;
    ends.push_back(RmsDb(out, out.size() - 3 * speech.size() / 2, out.size()));
    std::printf("speech at %.0f dBFS ends at %.1f dBFS (level %d)\n", dbfs, ends.back(), level);
  }
  EXPECT_NEAR(ends[1], ends[0], 4.0);
}

TEST(AgcTest, AdaptiveAnalogWithSimulatedMicrophone) {
  // The microphone turns its level (0..255) into 0.25 dB steps around 128.
  const auto speech = apm::speechAt(16000, -30);
  ASSERT_FALSE(speech.empty());
  auto mic = [&](size_t k, int32_t level, double extraDb, std::vector<int16_t>& frame) {
    const double g = std::pow(10.0, ((level - 128) * 0.25 + extraDb) / 20.0);
    const size_t at = (k * 160) % (speech.size() / 160 * 160);
    for (int i = 0; i < 160; ++i)
      frame[i] = (int16_t)std::lround(std::clamp(speech[at + i] * g, -32768.0, 32767.0));
  };
  auto step = [](Agc& agc, std::vector<int16_t>& frame, int32_t level) {
    std::vector<int16_t> out(160);
    int32_t next = -1;
    uint8_t warning = 0;
    EXPECT_EQ(0, RuveDorAgc_AddMic(agc.h, frame.data(), nullptr, 160));
    EXPECT_EQ(0, RuveDorAgc_Process(agc.h, frame.data(), nullptr, 160, out.data(), nullptr,
                                    level, &next, 0, &warning));
    return next;
  };
  std::vector<int16_t> frame(160);

  // Steady speech: the long-term energy settles inside the primary limits
  // and the level stops moving.
  {
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeAdaptiveAnalog, 16000));
    int32_t level = 128, levelAt15s = 0;
    for (size_t k = 0; k < 2500; ++k) {
      mic(k, level, 0, frame);
      level = step(agc, frame, level);
      if (k == 1500) levelAt15s = level;
    }
    std::printf("steady speech: level %d, energy %d in [%d, %d]\n", level, agc->Rxx160_LPw32,
                agc->lowerPrimaryLimit, agc->upperPrimaryLimit);
    EXPECT_GT(level, 128);  // -30 dBFS speech needs more level
    EXPECT_GE(agc->Rxx160_LPw32, agc->lowerPrimaryLimit);
    EXPECT_LE(agc->Rxx160_LPw32, agc->upperPrimaryLimit);
    EXPECT_NEAR(levelAt15s, level, 3);
  }
  // Clipping: the level drops by about 10 %, at least 2 steps.
  {
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeAdaptiveAnalog, 16000));
    int32_t level = 200, first = 200;
    for (size_t k = 0; k < 200 && first == 200; ++k) {
      mic(k, level, 40, frame);  // hard clipping
      level = step(agc, frame, level);
      if (level != 200) first = level;
    }
    EXPECT_GE(first, 175);
    EXPECT_LE(first, 198);
  }
  // 500 ms of digital silence lifts a level below mid-range by about 10 %.
  {
    Agc agc;
    ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, kAgcModeAdaptiveAnalog, 16000));
    int32_t level = 100;
    std::vector<int16_t> zeros(160, 0);
    for (int k = 0; k < 60; ++k) level = step(agc, zeros, level);
    EXPECT_EQ(109, level);
  }
}

// Full-scale squares, DC, noise, impulses and near-silence in every mode and
// rate: every frame is processed (and the sanitizer build sees no overflow).
TEST(AgcTest, ExtremeInputsInEveryModeAndRate) {
  std::mt19937 rng(3);
  for (uint32_t fs : {8000u, 16000u, 32000u}) {
    for (int16_t mode = 0; mode < 4; ++mode) {
      Agc agc;
      ASSERT_EQ(0, RuveDorAgc_Init(agc.h, 0, 255, mode, fs));
      ASSERT_EQ(0, RuveDorAgc_set_config(agc.h, {0, 90, 0}));
      const int n = fs == 8000 ? 80 : 160;
      std::vector<int16_t> x(n), y(n), xh(n), yh(n);
      int32_t level = 128;
      for (int k = 0; k < 1200; ++k) {
        for (int i = 0; i < n; ++i) {
          int v = 0;
          switch ((k / 50) % 6) {
            case 0: v = (i % 2) ? 32767 : -32768; break;
            case 1: v = 32767; break;
            case 2: v = (int)(rng() % 65536) - 32768; break;
            case 3: v = i == 0 ? -32768 : 0; break;
            case 4: v = (int)(rng() % 3) - 1; break;
            default: v = 0;
          }
          x[i] = (int16_t)v;
          xh[i] = (int16_t)-v;
        }
        int32_t out = 0;
        uint8_t warning = 0;
        ASSERT_EQ(0, RuveDorAgc_AddFarend(agc.h, x.data(), n));
        if (mode == kAgcModeAdaptiveDigital) {
          ASSERT_EQ(0, RuveDorAgc_VirtualMic(agc.h, x.data(), xh.data(), n, 127, &level));
        } else {
          ASSERT_EQ(0, RuveDorAgc_AddMic(agc.h, x.data(), xh.data(), n));
        }
        ASSERT_EQ(0, RuveDorAgc_Process(agc.h, x.data(), xh.data(), n, y.data(), yh.data(), level,
                                        &out, 0, &warning))
            << fs << " mode " << mode << " frame " << k;
        if (mode < kAgcModeAdaptiveDigital) level = out;
      }
    }
  }
}

}  // namespace agc_test
