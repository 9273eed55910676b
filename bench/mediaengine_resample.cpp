// Resampling one second of audio in 10 ms frames: the engine's resampler
// against libsoxr and speexdsp doing the same job. Output quality is measured
// as SINAD (a 1 kHz tone plus a tone above the lower Nyquist frequency, whose
// alias counts as distortion), and speexdsp runs at the lowest quality level
// that reaches the engine's SINAD, so that the two do equal work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "modules/signal_processing/include/resampler.h"

#ifdef WEXO_BENCH_SOXR
#include <soxr.h>
#endif
#ifdef WEXO_BENCH_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

std::vector<int16_t> Tone(int rate) {
  std::vector<int16_t> v(rate);
  for (int i = 0; i < rate; ++i)
    v[i] = (int16_t)(8000 * std::sin(2 * M_PI * 440 * i / rate) + 3000 * std::sin(2 * M_PI * 3100 * i / rate));
  return v;
}

// Test signal for SINAD: 1 kHz at -10 dBFS and, when converting down, a tone
// at -20 dBFS 20 % above the output's Nyquist frequency, near the filter's
// transition band, whose alias the filter must remove.
std::vector<int16_t> SinadInput(int in, int out) {
  std::vector<int16_t> v(in);
  const double hf = 0.6 * out;
  const bool alias = out < in && hf < in / 2.0;
  for (int i = 0; i < in; ++i)
    v[i] = (int16_t)std::lrint(10362 * std::sin(2 * M_PI * 1000.0 * i / in) +
                               (alias ? 3277 * std::sin(2 * M_PI * hf * i / in) : 0.0));
  return v;
}

// SINAD in dB of output y at rate r: the 1 kHz part is fitted by least squares
// (sine and cosine) after the first 50 ms; the rest is noise and distortion.
double Sinad(const std::vector<int16_t>& y, int r) {
  const size_t from = (size_t)r / 20;
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < y.size(); ++n) {
    const double w = 2 * M_PI * 1000.0 * (double)n / r, sn = std::sin(w), cs = std::cos(w);
    ss += sn * sn; cc += cs * cs; sc += sn * cs; ys += y[n] * sn; yc += y[n] * cs;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, res = 0;
  for (size_t n = from; n < y.size(); ++n) {
    const double w = 2 * M_PI * 1000.0 * (double)n / r;
    const double fit = a * std::sin(w) + b * std::cos(w);
    sig += fit * fit;
    res += (y[n] - fit) * (y[n] - fit);
  }
  return 10 * std::log10(sig / (res > 1e-9 ? res : 1e-9));
}

double EngineSinad(int in, int out) {
  const auto x = SinadInput(in, out);
  std::vector<int16_t> y;
  std::vector<int16_t> frame(out / 100);
  ruvedor::Resampler r(in, out, ruvedor::kResamplerSynchronous);
  for (int f = 0; f < 100; ++f) {
    int len = 0;
    r.Push(&x[f * (in / 100)], in / 100, frame.data(), out / 100, len);
    y.insert(y.end(), frame.begin(), frame.begin() + len);
  }
  return Sinad(y, out);
}

void Engine(benchmark::State& state) {
  const int in = (int)state.range(0), out = (int)state.range(1);
  const auto x = Tone(in);
  std::vector<int16_t> y(out / 100);
  ruvedor::Resampler r(in, out, ruvedor::kResamplerSynchronous);
  for (auto _ : state) {
    for (int f = 0; f < 100; ++f) {
      int len = 0;
      r.Push(&x[f * (in / 100)], in / 100, y.data(), out / 100, len);
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["sinad_db"] = EngineSinad(in, out);
  state.SetLabel("one second of audio");
}
BENCHMARK(Engine)->Args({16000, 48000})->Args({48000, 16000})->Args({44100, 48000});

#ifdef WEXO_BENCH_SOXR
void Soxr(benchmark::State& state) {
  const int in = (int)state.range(0), out = (int)state.range(1);
  const auto x = Tone(in);
  std::vector<int16_t> y(out / 100 + 64);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(in, out, 1, &err, &io, &q, nullptr);
  for (auto _ : state) {
    for (int f = 0; f < 100; ++f) {
      size_t done_in = 0, done_out = 0;
      soxr_process(s, &x[f * (in / 100)], in / 100, &done_in, y.data(), y.size(), &done_out);
    }
    benchmark::DoNotOptimize(y.data());
  }
  soxr_delete(s);
  state.SetLabel("one second of audio, medium quality");
}
BENCHMARK(Soxr)->Args({16000, 48000})->Args({48000, 16000})->Args({44100, 48000});
#endif

#ifdef WEXO_BENCH_SPEEXDSP
double SpeexSinad(int in, int out, int quality) {
  const auto x = SinadInput(in, out);
  std::vector<int16_t> y, frame(out / 100 + 64);
  int err = 0;
  SpeexResamplerState* s = speex_resampler_init(1, in, out, quality, &err);
  for (int f = 0; f < 100; ++f) {
    spx_uint32_t n_in = in / 100, n_out = (spx_uint32_t)frame.size();
    speex_resampler_process_int(s, 0, &x[f * (in / 100)], &n_in, frame.data(), &n_out);
    y.insert(y.end(), frame.begin(), frame.begin() + n_out);
  }
  speex_resampler_destroy(s);
  return Sinad(y, out);
}

// The lowest speexdsp quality whose SINAD reaches the engine's (10 if none).
int MatchedQuality(int in, int out, double target, double* got) {
  for (int q = 0; q <= 10; ++q) {
    *got = SpeexSinad(in, out, q);
    if (*got >= target) return q;
  }
  return 10;
}

void Speex(benchmark::State& state) {
  const int in = (int)state.range(0), out = (int)state.range(1);
  const auto x = Tone(in);
  std::vector<int16_t> y(out / 100 + 64);
  double sinad = 0;
  const int quality = MatchedQuality(in, out, EngineSinad(in, out), &sinad);
  int err = 0;
  SpeexResamplerState* s = speex_resampler_init(1, in, out, quality, &err);
  for (auto _ : state) {
    for (int f = 0; f < 100; ++f) {
      spx_uint32_t n_in = in / 100, n_out = (spx_uint32_t)y.size();
      speex_resampler_process_int(s, 0, &x[f * (in / 100)], &n_in, y.data(), &n_out);
    }
    benchmark::DoNotOptimize(y.data());
  }
  speex_resampler_destroy(s);
  state.counters["sinad_db"] = sinad;
  state.counters["quality"] = quality;
  state.SetLabel("one second of audio, quality matched to the engine's SINAD");
}
BENCHMARK(Speex)->Args({16000, 48000})->Args({48000, 16000})->Args({44100, 48000});
#endif

}  // namespace
