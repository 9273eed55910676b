// Echo cancellers per 10 ms frame at 16 kHz on the speech fixture, against
// speexdsp's canceller (128 ms tail), and the block step's 128-point real
// transform against FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_echo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_processing/aec/aec_rdft.h"
#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"

namespace {

constexpr int kRate = 16000;
// 10 ms at kRate: 16000 / 100 samples.
constexpr int kFrame = 160;
// The delay reported to the cancellers; it has to match the 100 that Fixture passes to the script.
constexpr int kDelayMs = 100;

// far is the signal given to the cancellers as played, mic the one they clean. Both stay empty
// when the fixture cannot be made, which the benchmarks detect by an empty mic.
struct Signals {
  std::vector<int16_t> far, mic;
};

// Returns the 16-bit samples behind the header, or an empty vector if the file cannot be opened.
std::vector<int16_t> ReadWav(const std::string& path) {
  std::vector<int16_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return v;
  std::fseek(f, 44, SEEK_SET);  // Python's wave module writes a 44-byte header
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

// The tests' fixture (espeak-ng speech through a NumPy room, 100 ms delay).
const Signals& Fixture() {
  // The script runs once, on the first call; the three canceller benchmarks share the result.
  static Signals s = [] {
    Signals r;
    char dir[] = "/tmp/wexo-aec-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return r;
    const std::string cmd = std::string("/usr/bin/python3 " WEXO_SOURCE_DIR
                                        "/tests/modules/audio_processing/aec/make_echo_fixture.py ") +
                            dir + " 16000 100";
    if (std::system(cmd.c_str()) == 0) {
      r.far = ReadWav(std::string(dir) + "/far.wav");
      r.mic = ReadWav(std::string(dir) + "/mic.wav");
    }
    // Both files are in memory by now, so the directory is removed whether or not the script
    // succeeded.
    std::system((std::string("rm -rf ") + dir).c_str());
    return r;
  }();
  return s;
}

void FullBand(benchmark::State& state) {
  const Signals& s = Fixture();
  if (s.mic.empty()) {
    state.SkipWithError("fixture");
    return;
  }
  // Whole frames; a shorter rest at the end is not used.
  const size_t frames = s.mic.size() / kFrame;
  std::vector<int16_t> out(kFrame);
  void* aec = nullptr;
  ruvedor::Aec_Create(&aec);
  ruvedor::Aec_Init(aec, kRate, kRate);
  size_t f = 0;
  for (auto _ : state) {
    // The far-end frame is buffered before the microphone frame of the same position is processed,
    // so the canceller has its reference. The null pointers stand for the upper band, which 16 kHz
    // audio does not have.
    ruvedor::Aec_BufferFarend(aec, &s.far[f * kFrame], kFrame);
    ruvedor::Aec_Process(aec, &s.mic[f * kFrame], nullptr, out.data(), nullptr, kFrame, kDelayMs, 0);
    benchmark::DoNotOptimize(out.data());
    // Both signals start over together, so they stay aligned; the canceller keeps its state across
    // the jump.
    if (++f == frames) f = 0;
  }
  ruvedor::Aec_Free(aec);
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(FullBand);

void Mobile(benchmark::State& state) {
  const Signals& s = Fixture();
  if (s.mic.empty()) {
    state.SkipWithError("fixture");
    return;
  }
  const size_t frames = s.mic.size() / kFrame;
  std::vector<int16_t> out(kFrame);
  void* h = nullptr;
  ruvedor::RuveDorAecm_Create(&h);
  ruvedor::RuveDorAecm_Init(h, kRate);
  size_t f = 0;
  for (auto _ : state) {
    // The same feeding order as in FullBand, with the same frames and delay, so the two timings
    // are comparable.
    ruvedor::RuveDorAecm_BufferFarend(h, &s.far[f * kFrame], kFrame);
    ruvedor::RuveDorAecm_Process(h, &s.mic[f * kFrame], nullptr, out.data(), kFrame, kDelayMs);
    benchmark::DoNotOptimize(out.data());
    if (++f == frames) f = 0;
  }
  ruvedor::RuveDorAecm_Free(h);
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(Mobile);

void Speex(benchmark::State& state) {
  const Signals& s = Fixture();
  if (s.mic.empty()) {
    state.SkipWithError("fixture");
    return;
  }
  const size_t frames = s.mic.size() / kFrame;
  // Far end delayed by the sound-card delay, as the tests give it.
  std::vector<int16_t> far(s.far.size(), 0);
  // 100 ms * 16000 / 1000 = 1600 samples: far[1600] is s.far[0], with silence before it.
  // speexdsp's call takes no delay argument, so the delay is put into the signal.
  const size_t d = kDelayMs * kRate / 1000;
  for (size_t i = d; i < far.size(); ++i) far[i] = s.far[i - d];
  std::vector<int16_t> out(kFrame);
  // The tail length is in samples: 16000 * 128 / 1000 = 2048.
  SpeexEchoState* st = speex_echo_state_init(kFrame, kRate * 128 / 1000);
  int rate = kRate;
  // speexdsp assumes 8000 Hz until it is told otherwise.
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  size_t f = 0;
  for (auto _ : state) {
    speex_echo_cancellation(st, &s.mic[f * kFrame], &far[f * kFrame], out.data());
    benchmark::DoNotOptimize(out.data());
    if (++f == frames) f = 0;
  }
  speex_echo_state_destroy(st);
  state.SetLabel("per 10 ms frame, 128 ms tail");
}
BENCHMARK(Speex);

void Rdft128(benchmark::State& state) {
  // The same seed as in Fftw128, so both transforms work on the same numbers.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000, 1000);
  float a[128], x[128];
  for (float& v : x) v = u(rng);
  // Prepares the transform and has to run before the first call of either direction.
  ruvedor::aec_rdft_init();
  for (auto _ : state) {
    // The transforms work in place, so the input is restored each round; otherwise a round would
    // run on the output of the last. Fftw128 pays for the same copy.
    std::memcpy(a, x, sizeof a);
    ruvedor::aec_rdft_forward_128(a);
    ruvedor::aec_rdft_inverse_128(a);
    benchmark::DoNotOptimize(a);
  }
  state.SetLabel("forward + inverse");
}
BENCHMARK(Rdft128);

void Fftw128(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000, 1000);
  float* in = fftwf_alloc_real(128);
  // A real transform of 128 points has 128 / 2 + 1 = 65 distinct bins.
  fftwf_complex* spec = fftwf_alloc_complex(65);
  float x[128];
  for (float& v : x) v = u(rng);
  // Planning with FFTW_MEASURE overwrites both arrays, so the input is kept in x and copied in
  // after the plans exist.
  fftwf_plan fwd = fftwf_plan_dft_r2c_1d(128, in, spec, FFTW_MEASURE);
  fftwf_plan inv = fftwf_plan_dft_c2r_1d(128, spec, in, FFTW_MEASURE);
  for (auto _ : state) {
    std::memcpy(in, x, sizeof x);
    fftwf_execute(fwd);
    // FFTW's inverse is not normalised: in ends up 128 times the input, and it also overwrites
    // spec. The copy at the top of the loop makes both harmless.
    fftwf_execute(inv);
    benchmark::DoNotOptimize(in);
  }
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(inv);
  fftwf_free(in);
  fftwf_free(spec);
  state.SetLabel("forward + inverse");
}
BENCHMARK(Fftw128);

}  // namespace
