// Audio processing per 10 ms frame: the noise suppressor and the gain
// control beside speexdsp's preprocessor (denoise, AGC), and the whole
// capture chain at 16 kHz mono as a share of real time.
// Targets: suppressor <= 1x speexdsp denoise, gain control <= 1x speexdsp AGC,
// capture chain <= 3 % of one core (RealTimeShare counter, percent).
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "modules/audio_processing/agc/gain_control.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
// 200 frames of 160 samples are 32000 samples, 2 s at 16 kHz.
constexpr int kFrames = 200;

// Two seconds of a voiced-like signal in noise, repeated.
std::vector<int16_t> Signal() {
  // The fixed seed gives each benchmark here the same signal.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> x(kFrame * kFrames);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = (double)i / kRate;
    // The voiced part is on in every second half second: samples 8000 to 15999 and 24000 to 31999.
    // It is a 180 Hz tone whose strength swings at 3 Hz; the rest is noise alone, so the detectors
    // see both states.
    const double voiced = (i / 8000) % 2 ? 4000 * std::sin(2 * M_PI * 180 * t) * std::sin(2 * M_PI * 3 * t) : 0;
    // The noise has no upper bound, and converting a double outside the int16_t range is
    // undefined, so the sum is clamped first.
    x[i] = (int16_t)std::clamp(voiced + noise(rng), -32768.0, 32767.0);
  }
  return x;
}

void NoiseSuppressorFrame(benchmark::State& state) {
  const auto x = Signal();
  ruvedor::NsxHandleT ns = nullptr;
  ruvedor::RuveDorNsx_Create(&ns);
  ruvedor::RuveDorNsx_Init(ns, kRate);
  // The policy must be chosen after Init and before the first frame here, so that the timed frames
  // run with one setting.
  ruvedor::RuveDorNsx_set_policy(ns, 2);
  std::vector<int16_t> out(kFrame);
  size_t f = 0;
  for (auto _ : state) {
    // The null pointers are the input and output of an upper band, which 16 kHz audio does not
    // need.
    ruvedor::RuveDorNsx_Process(ns, &x[f * kFrame], nullptr, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
    // Wraps from frame 199 to 0; the suppressor's state carries on.
    f = (f + 1) % kFrames;
  }
  ruvedor::RuveDorNsx_Free(ns);
  state.SetLabel("policy 2, 16 kHz");
}
BENCHMARK(NoiseSuppressorFrame);

void SpeexPreprocessFrame(benchmark::State& state) {
  const bool agc = state.range(0) != 0;
  const auto x = Signal();
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
  int on = 1, off = 0;
  // Exactly one of the two stages is on, so argument 0 is the counterpart of NoiseSuppressorFrame
  // and argument 1 that of GainControlFrame.
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, agc ? &off : &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, agc ? &on : &off);
  std::vector<int16_t> buf(kFrame);
  size_t f = 0;
  for (auto _ : state) {
    // speexdsp processes in place, so each frame is copied out of x to leave the signal unchanged
    // for the next pass.
    std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, buf.begin());
    speex_preprocess_run(st, buf.data());
    benchmark::DoNotOptimize(buf.data());
    f = (f + 1) % kFrames;
  }
  speex_preprocess_state_destroy(st);
  state.SetLabel(agc ? "speexdsp AGC" : "speexdsp denoise");
}
BENCHMARK(SpeexPreprocessFrame)->Arg(0)->Arg(1);

void GainControlFrame(benchmark::State& state) {
  const auto x = Signal();
  void* agc = nullptr;
  ruvedor::RuveDorAgc_Create(&agc);
  // 0 and 255 are the ends of the microphone level range, and the 127 given below lies in its
  // middle.
  ruvedor::RuveDorAgc_Init(agc, 0, 255, ruvedor::kAgcModeAdaptiveDigital, kRate);
  std::vector<int16_t> buf(kFrame), out(kFrame);
  size_t f = 0;
  for (auto _ : state) {
    // VirtualMic gets a writable buffer, so it works on a copy and x stays as generated.
    std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, buf.begin());
    int32_t level = 0, next = 0;
    uint8_t warning = 0;
    // Runs first because the level it writes is the one Process takes. Level and next start at 0
    // for each frame, and the input level stays 127 instead of following next.
    ruvedor::RuveDorAgc_VirtualMic(agc, buf.data(), nullptr, kFrame, 127, &level);
    ruvedor::RuveDorAgc_Process(agc, buf.data(), nullptr, kFrame, out.data(), nullptr, level, &next, 0,
                                &warning);
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  ruvedor::RuveDorAgc_Free(agc);
  state.SetLabel("adaptive digital, 16 kHz");
}
BENCHMARK(GainControlFrame);

void CaptureChain(benchmark::State& state) {
  const auto x = Signal();
  ruvedor::AudioProcessing* apm = ruvedor::AudioProcessing::Create(0);
  // Echo cancellation is not enabled in this chain, so no far-end signal has to be fed.
  apm->high_pass_filter()->Enable(true);
  apm->gain_control()->set_mode(ruvedor::GainControl::kAdaptiveDigital);
  apm->gain_control()->Enable(true);
  apm->noise_suppression()->Enable(true);
  apm->voice_detection()->Enable(true);
  apm->level_estimator()->Enable(true);
  ruvedor::AudioFrame frame;
  frame.sample_rate_hz_ = kRate;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = kFrame;
  size_t f = 0;
  for (auto _ : state) {
    // ProcessStream works on the frame in place, so its samples are refilled each time.
    std::copy(x.begin() + f * kFrame, x.begin() + (f + 1) * kFrame, frame.data_);
    // The microphone level belongs to one frame, so it is set again ahead of each ProcessStream
    // call.
    apm->gain_control()->set_stream_analog_level(127);
    benchmark::DoNotOptimize(apm->ProcessStream(&frame));
    f = (f + 1) % kFrames;
  }
  ruvedor::AudioProcessing::Destroy(apm);
  // Seconds per 10 ms of audio, as a percentage of one core:
  // elapsed / (iterations * 0.01 s) * 100.
  state.counters["RealTimeShare"] = benchmark::Counter(
      state.iterations() / 10000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("16 kHz mono: filter, gain, noise, voice, level");
}
BENCHMARK(CaptureChain);

}  // namespace
