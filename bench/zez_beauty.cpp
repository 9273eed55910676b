// The beauty filter per 720p camera frame on Mesa's software rasteriser, set
// against the 33 ms budget of a 30 fps camera: one whole round trip (I420 to
// RGBA, the shader passes, read-back, RGBA to I420) with smoothing, whitening
// and a filter table, and the camera thread's own share (the hand-off) alone.
#include "zez/ios/zez_gles2_beauty.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

using zez::ios::ZezGLES2Beauty;

constexpr int W = 1280, H = 720;

std::vector<uint8_t> picture()
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    std::mt19937 rng(7);
    for (auto &b : p)
        b = uint8_t(60 + rng() % 120);
    return p;
}

void BM_BeautyFrame(benchmark::State &state)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    Zez_LogSetLevel(4);
    ZezGLES2Beauty beauty;
    beauty.ReadJson(R"({"OpenAll":1})");
    auto frame = picture();
    auto work = frame;
    if (!beauty.filterPicture(work.data(), W, H, 30000)) {
        state.SkipWithError("the beauty filter gave no picture");
        return;
    }
    for (auto _ : state) {
        work = frame;
        if (!beauty.filterPicture(work.data(), W, H, 30000)) {
            state.SkipWithError("the beauty filter gave no picture");
            break;
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["budget_ms"] = 33;
    beauty.StopBeauty();
}
BENCHMARK(BM_BeautyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the camera's queue spends per frame: the RGBA conversion and the copy
// of the previous result (the thread's work runs beside it).
void BM_BeautyHandOff(benchmark::State &state)
{
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    auto frame = picture();
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        Zez_ConvertFromI420(rgba.data(), 4, frame.data(), W, H);
        memcpy(frame.data(), out.data(), out.size());
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_BeautyHandOff)->Unit(benchmark::kMillisecond);

} // namespace
