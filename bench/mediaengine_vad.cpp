// Voice activity detection of one 10 ms frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "modules/audio_processing/vad/vad.h"

namespace {

void VadFrame(benchmark::State& state) {
  const int rate = (int)state.range(0);
  const int frame = rate / 100;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-3000, 3000);
  std::vector<int16_t> x(frame * 100);
  for (auto& s : x) s = (int16_t)d(rng);
  ruvedor::RuveDorVadInst* vad = nullptr;
  ruvedor::RuveDorVad_Create(&vad);
  ruvedor::RuveDorVad_Init(vad);
  size_t f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ruvedor::RuveDorVad_Process(vad, (int16_t)rate, &x[f * frame], (int16_t)frame));
    f = (f + 1) % 100;
  }
  ruvedor::RuveDorVad_Free(vad);
  state.SetLabel("per 10 ms frame");
}
BENCHMARK(VadFrame)->Arg(8000)->Arg(16000)->Arg(32000);

}  // namespace
