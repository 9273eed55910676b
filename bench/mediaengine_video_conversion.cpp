// The engine's conversions beside libyuv called directly: the checks and the
// plane layout should cost next to nothing (target: within 1.1x).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <vector>

#include "modules/video_conversion/interface/scaler.h"
#include "modules/video_conversion/interface/video_conversion.h"

namespace {

constexpr int kW = 1280, kH = 720;

std::vector<uint8_t> picture(int w, int h)
{
    std::vector<uint8_t> p(static_cast<size_t>(ruvedor::CalcBufferSize(ruvedor::kI420, w, h)));
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return p;
}

// NV12 720p to I420, cut 16 columns and 8 rows off each side, turned by the argument.
// Ours and libyuv's make the same libyuv call; compare them on one core with
// --benchmark_enable_random_interleaving and several repetitions (CPU time),
// as the order alone moves a loaded machine's figures by 20 %.
void BM_Nv12ToI420Ours(benchmark::State& state)
{
    const auto src = picture(kW, kH);
    std::vector<uint8_t> dst(src.size());
    const int rotation = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int w, h;
        ruvedor::Qx_ConvertToI420(ruvedor::kNV12, src.data(), 16, 8, kW, kH, static_cast<int>(src.size()), kW - 32,
                                  kH - 16, rotation, dst.data(), w, h);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Nv12ToI420Ours)->Arg(0)->Arg(90);

void BM_Nv12ToI420Libyuv(benchmark::State& state)
{
    const auto src = picture(kW, kH);
    std::vector<uint8_t> dst(src.size());
    const int rotation = static_cast<int>(state.range(0));
    const int ow = rotation ? kH - 16 : kW - 32, oh = rotation ? kW - 32 : kH - 16;
    for (auto _ : state) {
        uint8_t* u = dst.data() + ow * oh;
        libyuv::ConvertToI420(src.data(), src.size(), dst.data(), ow, u, ow / 2, u + ow / 2 * (oh / 2), ow / 2, 16, 8,
                              kW, kH, kW - 32, kH - 16, static_cast<libyuv::RotationMode>(rotation),
                              libyuv::FOURCC_NV12);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Nv12ToI420Libyuv)->Arg(0)->Arg(90);

// 720p to 360p, bilinear.
void BM_ScaleOurs(benchmark::State& state)
{
    const auto src = picture(kW, kH);
    ruvedor::Scaler scaler;
    scaler.Set(kW, kH, 640, 360, ruvedor::kI420, ruvedor::kI420, ruvedor::kScaleBilinear);
    uint8_t* dst = nullptr;
    uint32_t size = 0;
    for (auto _ : state) {
        scaler.Scale(src.data(), dst, size);
        benchmark::DoNotOptimize(dst);
    }
    delete[] dst;
}
BENCHMARK(BM_ScaleOurs);

void BM_ScaleLibyuv(benchmark::State& state)
{
    const auto src = picture(kW, kH);
    std::vector<uint8_t> dst(static_cast<size_t>(ruvedor::CalcBufferSize(ruvedor::kI420, 640, 360)));
    const uint8_t* su = src.data() + kW * kH;
    uint8_t* du = dst.data() + 640 * 360;
    for (auto _ : state) {
        libyuv::I420Scale(src.data(), kW, su, kW / 2, su + kW / 2 * (kH / 2), kW / 2, kW, kH, dst.data(), 640, du, 320,
                          du + 320 * 180, 320, 640, 360, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ScaleLibyuv);

} // namespace
