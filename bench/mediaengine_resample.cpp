// Resampling one second of audio in 10 ms frames: the engine's resampler
// against libsoxr and speexdsp doing the same job.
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
void Speex(benchmark::State& state) {
  const int in = (int)state.range(0), out = (int)state.range(1);
  const auto x = Tone(in);
  std::vector<int16_t> y(out / 100 + 64);
  int err = 0;
  SpeexResamplerState* s = speex_resampler_init(1, in, out, SPEEX_RESAMPLER_QUALITY_VOIP, &err);
  for (auto _ : state) {
    for (int f = 0; f < 100; ++f) {
      spx_uint32_t n_in = in / 100, n_out = (spx_uint32_t)y.size();
      speex_resampler_process_int(s, 0, &x[f * (in / 100)], &n_in, y.data(), &n_out);
    }
    benchmark::DoNotOptimize(y.data());
  }
  speex_resampler_destroy(s);
  state.SetLabel("one second of audio, VoIP quality");
}
BENCHMARK(Speex)->Args({16000, 48000})->Args({48000, 16000})->Args({44100, 48000});
#endif

}  // namespace
