// The fixed-point noise suppressor: arguments, silence, tables, and its effect
// on espeak-ng speech with sox noise, beside speexdsp's denoiser.
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "modules/audio_processing/ns/nsx_core.h"
#include "tests/modules/audio_processing/apm_fixtures.h"
#include "tests/modules/audio_processing/trace_lines.h"

namespace nsx_test {

using namespace ruvedor;
namespace apm = wexo::test::apm;

namespace {

struct Nsx {
  NsxHandleT h = nullptr;
  Nsx() { RuveDorNsx_Create(&h); }
  ~Nsx() { RuveDorNsx_Free(h); }
};

// Runs a whole signal through a suppressor at 16 kHz (or 8 kHz); the output
// lags the input by the overlap of the analysis window.
std::vector<int16_t> Suppress(const std::vector<int16_t>& in, int rate, int policy) {
  Nsx ns;
  EXPECT_EQ(0, RuveDorNsx_Init(ns.h, rate));
  EXPECT_EQ(0, RuveDorNsx_set_policy(ns.h, policy));
  const size_t block = rate == 8000 ? 80 : 160;
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i + block <= in.size(); i += block)
    EXPECT_EQ(0, RuveDorNsx_Process(ns.h, &in[i], nullptr, &out[i], nullptr));
  return out;
}

std::vector<int16_t> SpeexDenoise(const std::vector<int16_t>& in, int rate) {
  const int block = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(block, rate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  std::vector<int16_t> out(in);
  for (size_t i = 0; i + block <= out.size(); i += block) speex_preprocess_run(st, &out[i]);
  speex_preprocess_state_destroy(st);
  return out;
}

constexpr size_t kDelay16k = 256 - 160;
constexpr size_t kAfterOneSecond = 100;
constexpr size_t kSpeexDelay = 160;  // one frame of look-back in its overlap-add

}  // namespace

TEST(NsxTest, ArgumentsAndStates) {
  Nsx ns;
  int16_t frame[160] = {0};
  EXPECT_EQ(-1, RuveDorNsx_Process(ns.h, frame, nullptr, frame, nullptr));  // before init
  EXPECT_EQ(-1, RuveDorNsx_Init(ns.h, 44100));
  EXPECT_EQ(-1, RuveDorNsx_Init(nullptr, 16000));
  EXPECT_EQ(0, RuveDorNsx_Init(ns.h, 32000));
  EXPECT_EQ(-1, RuveDorNsx_Process(ns.h, frame, nullptr, frame, nullptr));  // no high band
  EXPECT_EQ(0, RuveDorNsx_set_policy(ns.h, 2));
  for (int bad : {4, -1}) EXPECT_EQ(-1, RuveDorNsx_set_policy(ns.h, bad));
  EXPECT_EQ(2, ns.h->aggrMode);
  EXPECT_EQ(282, ns.h->overdrive);
  EXPECT_EQ(2048, ns.h->denoiseBound);
  float level = -1, peak = -1;
  EXPECT_EQ(0, RuveDorNsx_GetNoiseLevel(ns.h, &level, &peak));
  EXPECT_EQ(0.0f, level);
  EXPECT_EQ(0.0f, peak);
}

TEST(NsxTest, TablesFollowTheirClosedForms) {
  EXPECT_EQ(16384, kBlocks160w256x[96]);
  EXPECT_EQ(16384, kBlocks160w256x[160]);
  EXPECT_EQ(kBlocks160w256x[95], kBlocks160w256x[161]);
  EXPECT_EQ(kBlocks80w128x[47], kBlocks80w128x[81]);
  // Overlapping halves of the window add to one in power (perfect reconstruction).
  for (int i = 0; i < 96; ++i) {
    const double a = kBlocks160w256x[i] / 16384.0, b = kBlocks160w256x[i + 160] / 16384.0;
    EXPECT_NEAR(1.0, a * a + b * b, 2e-3) << i;
  }
  const std::pair<int, int> factor1[] = {{0, 8192}, {64, 8192}, {80, 8820}, {112, 9911},
                                         {128, 10397}, {145, 10882}, {176, 9879}, {224, 8757},
                                         {256, 8192}};
  for (auto [i, v] : factor1) EXPECT_EQ(v, kFactor1Table[i]) << i;
  const std::pair<int, int> factor2[] = {{0, 7270}, {4, 7270}, {5, 7306}, {8, 7397},
                                         {16, 7577}, {32, 7832}, {64, 8192}, {256, 8192}};
  for (auto [i, v] : factor2) EXPECT_EQ(v, kFactor2Aggressiveness2[i]) << i;
  EXPECT_EQ(7577, kFactor2Aggressiveness1[0]);
  EXPECT_EQ(kFactor2Aggressiveness2[20], kFactor2Aggressiveness1[20]);
  EXPECT_EQ(7184, kFactor2Aggressiveness3[2]);
  EXPECT_EQ(7229, kFactor2Aggressiveness3[3]);
  EXPECT_EQ(kFactor2Aggressiveness2[4], kFactor2Aggressiveness3[4]);
  EXPECT_EQ(32767, RuveDorNsx_kCounterDiv[0]);
  EXPECT_EQ(16384, RuveDorNsx_kCounterDiv[1]);
  EXPECT_EQ(28672, kLogIndex[128]);
}

TEST(NsxTest, SilenceDoesNotAdvanceAndFadesTheTail) {
  Nsx ns;
  ASSERT_EQ(0, RuveDorNsx_Init(ns.h, 16000));
  std::vector<int16_t> tone = wexo::test::audio::sine(440, 16000, 160 * 20, 8000);
  std::vector<int16_t> out(160);
  for (size_t i = 0; i < tone.size(); i += 160)
    ASSERT_EQ(0, RuveDorNsx_Process(ns.h, &tone[i], nullptr, out.data(), nullptr));
  const int16_t zeros[160] = {0};
  ASSERT_EQ(0, RuveDorNsx_Process(ns.h, zeros, nullptr, out.data(), nullptr));
  const int index = ns.h->blockIndex;  // the window still held the tone
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(0, RuveDorNsx_Process(ns.h, zeros, nullptr, out.data(), nullptr));
  EXPECT_EQ(index, ns.h->blockIndex);
  for (int16_t v : out) EXPECT_EQ(0, v);  // the overlap tail has run out
}

// The frame factor reads its tables at the output/input energy ratio in Q8: a
// frame that lost nearly all its energy and is judged noise takes the policy
// table's first row (7184 for policy 3), not the middle of the table.
TEST(NsxTest, FrameFactorUsesTheEnergyRatio) {
  auto synthesise = [](int gainMap) {
    Nsx ns;
    EXPECT_EQ(0, RuveDorNsx_Init(ns.h, 16000));
    EXPECT_EQ(0, RuveDorNsx_set_policy(ns.h, 3));
    NsxInst_t_* in = ns.h;
    in->gainMap = gainMap;
    in->blockIndex = 300;
    in->priorNonSpeechProb = 16384;  // all noise: the policy table alone
    in->energyIn = 1 << 30;
    in->scaleEnergyIn = 0;
    in->normData = 0;
    in->zeroInputSignal = 0;
    in->real[4] = 50;  // a small cosine: energy ratio far below 1/512
    std::vector<int16_t> out(160);
    RuveDorNsx_DataSynthesis(in, out.data());
    double sum = 0;
    for (int16_t v : out) sum += std::abs(v);
    return sum;
  };
  const double plain = synthesise(0), mapped = synthesise(1);
  ASSERT_GT(plain, 1000.0);
  EXPECT_NEAR(mapped / plain, kFactor2Aggressiveness3[0] / 8192.0, 0.01);
}

TEST(NsxTest, LowersPauseNoiseAndKeepsSpeech) {
  struct Case {
    const char* color;
    double snr;
    int policy;
    double minPauseDrop;
    double speechTolerance;  // dB around the clean speech level
  };
  // At 0 dB the gain rule takes more of the speech with the noise: about 4 dB
  // even when fed with the true noise spectrum (nsx_reference_test.cpp).
  const Case cases[] = {{"whitenoise", 5, 0, 4, 3},  {"whitenoise", 5, 1, 8, 3},
                        {"whitenoise", 5, 2, 12, 3}, {"whitenoise", 5, 3, 14, 3},
                        {"pinknoise", 10, 2, 12, 3}, {"pinknoise", 0, 3, 14, 6},
                        {"whitenoise", 20, 1, 8, 3}};
  for (const Case& c : cases) {
    const auto s = apm::makeNoisySpeech(16000, c.color, c.snr);
    ASSERT_FALSE(s.noisy.empty());
    const auto out = Suppress(s.noisy, 16000, c.policy);
    const double pauseIn = apm::levelDb(s.noisy, s, 0, 16000, kAfterOneSecond);
    const double pauseOut = apm::levelDb(out, s, 0, 16000, kAfterOneSecond, kDelay16k);
    const double speechClean = apm::levelDb(s.clean, s, 1, 16000);
    const double speechOut = apm::levelDb(out, s, 1, 16000, 0, kDelay16k);
    std::printf("%s %.0f dB policy %d: pause %.1f dB lower, speech %+.1f dB vs clean\n", c.color,
                c.snr, c.policy, pauseIn - pauseOut, speechOut - speechClean);
    EXPECT_GE(pauseIn - pauseOut, c.minPauseDrop) << c.color << " " << c.snr << " " << c.policy;
    EXPECT_NEAR(speechClean, speechOut, c.speechTolerance) << c.color << " " << c.snr << " " << c.policy;
  }
}

TEST(NsxTest, SegmentalSnrGainBesideSpeexdsp) {
  const auto s = apm::makeNoisySpeech(16000, "whitenoise", 5);
  ASSERT_FALSE(s.noisy.empty());
  const double before = apm::segmentalSnr(s.noisy, s, 16000);
  const auto suppressed = Suppress(s.noisy, 16000, 2), denoised = SpeexDenoise(s.noisy, 16000);
  // Each output is measured at the lag where it lines up with the clean speech
  // (10 ms frames of speech only, each frame's figure within [-10, 35] dB).
  EXPECT_EQ(kDelay16k, apm::bestLag(suppressed, s, 16000, 320));
  EXPECT_EQ(kSpeexDelay, apm::bestLag(denoised, s, 16000, 320));
  const double ours = apm::segmentalSnr(suppressed, s, 16000, kDelay16k);
  const double speex = apm::segmentalSnr(denoised, s, 16000, kSpeexDelay);
  std::printf("segmental SNR: input %.1f dB, ours %.1f dB, speexdsp %.1f dB\n", before, ours, speex);
  // The gain rule in floating point over the same noise estimate reaches the
  // same +4.2 dB (nsx_reference_test.cpp); speexdsp gets about +6.4 dB.
  EXPECT_GE(ours - before, 4.1);
}

TEST(NsxTest, LoudNoiseAndNoisySpeechWarnings) {
  apm::TraceLines trace(kTraceWarning | kTraceStateInfo);
  auto run = [](const std::vector<int16_t>& signal, size_t frames) {
    Nsx ns;
    EXPECT_EQ(0, RuveDorNsx_Init(ns.h, 16000));
    std::vector<int16_t> out(160);
    for (size_t k = 0; k < frames; ++k) {
      const size_t at = (k * 160) % (signal.size() / 160 * 160);
      EXPECT_EQ(0, RuveDorNsx_Process(ns.h, &signal[at], nullptr, out.data(), nullptr));
    }
  };
  // Silence is never evaluated.
  run(std::vector<int16_t>(160, 0), 3001);
  auto lines = trace.drain();
  EXPECT_EQ(0u, trace.count(lines, "[ANR]")) << (lines.empty() ? "" : lines[0]);

  // 30 s of loud white noise (-10 dBFS): one warning at frame 3000; the
  // periodic line comes with the first frame and every 5 s.
  const auto loud = apm::makeNoisySpeech(16000, "whitenoise", -60, -10);
  ASSERT_FALSE(loud.noise.empty());
  run(loud.noise, 3001);
  lines = trace.drain();
  ASSERT_EQ(1u, trace.count(lines, "[ANR]loud noise ratio ")) << lines.size();
  for (const auto& l : lines) {
    const auto at = l.find("[ANR]loud noise ratio ");
    if (at != std::string::npos) {
      EXPECT_GT(std::stod(l.substr(at + 22)), 0.9) << l;
      EXPECT_NE(std::string::npos, l.find("AUDIO PROC")) << l;
      EXPECT_NE(std::string::npos, l.find("for 30 second detected.")) << l;
    }
  }
  EXPECT_EQ(7u, trace.count(lines, "[ANR]mode 0, noise "));

  // Speech that never stands 20 dB above its pink noise.
  const auto noisy = apm::makeNoisySpeech(16000, "pinknoise", 0);
  ASSERT_FALSE(noisy.noisy.empty());
  run(noisy.noisy, 3001);
  lines = trace.drain();
  EXPECT_EQ(1u, trace.count(lines, "[ANR]noisy speech ")) << lines.size();
}

}  // namespace nsx_test
