// Media framework costs: conversion against libyuv called directly, capture
// delivery against one memcpy, each capture effect per 720p picture (budget
// 33 ms), and the tokenizer against libjsmn.
#include "zez/zez.h"
#include "zez/zez_internal.h"
#include "zez/zez_json.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace {

constexpr int W = 1280, H = 720;

// Fills n bytes from a fixed seed, so both sides of a comparison read identical data. Values run
// from 96 to 159.
std::vector<unsigned char> picture(size_t n)
{
    std::vector<unsigned char> p(n);
    std::mt19937 rng(7);
    for (auto &c : p)
        c = static_cast<unsigned char>(96 + rng() % 64);
    return p;
}

void BM_Nv12ToI420Zez(benchmark::State &state)
{
    auto src = picture(W * H * 3 / 2);
    std::vector<unsigned char> dst(W * H * 3 / 2);
    Zez_LogSetLevel(4);
    for (auto _ : state) {
        // The size goes in by pointer, so it is set afresh for each call. The crop is centred: 8 +
        // 1264 + 8 = 1280 and 8 + 704 + 8 = 720.
        int w = 1264, h = 704;
        Zez_ConvertToI420(dst.data(), 14, src.data(), 0, W, H, 8, 8, &w, &h, 90);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Nv12ToI420Zez)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToI420Libyuv(benchmark::State &state)
{
    auto src = picture(W * H * 3 / 2);
    std::vector<unsigned char> dst(W * H * 3 / 2);
    const int cw = 1264, ch = 704;
    for (auto _ : state) {
        // Turning by 90 degrees swaps the sides, so an output row is ch = 704 bytes and a chroma
        // row 352. The planes start at 0, 889856 and 1112320.
        libyuv::ConvertToI420(src.data(), src.size(), dst.data(), ch, dst.data() + cw * ch, ch / 2,
                              dst.data() + cw * ch * 5 / 4, ch / 2, 8, 8, W, H, cw, ch, libyuv::kRotate90,
                              libyuv::FOURCC_NV12);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Nv12ToI420Libyuv)->Unit(benchmark::kMicrosecond);

// Copies a whole I420 picture into the buffer passed as user, which must hold w * h * 3 / 2 bytes.
// For 1280x720 that is exactly the size of a sink.
void copyCallback(void *user, const char *, int, int, int, int *w, int *h, int, int, unsigned char *pic,
                  ZezVideoCaptureEncoder *)
{
    memcpy(static_cast<unsigned char *>(user), pic, static_cast<size_t>(*w) * *h * 3 / 2);
}

void BM_CaptureDelivery(benchmark::State &state)
{
    zez::videoResetForTest();
    Zez_LogSetLevel(4);
    auto src = picture(W * H * 3 / 2);
    // One buffer per registered callback. Its data pointer serves both as the copy's target and as
    // the key for removal, so the vectors must not be resized in between.
    std::vector<std::vector<unsigned char>> sinks(static_cast<size_t>(state.range(0)),
                                                  std::vector<unsigned char>(src.size()));
    for (auto &s : sinks)
        Zez_VideoCaptureAddCallback(s.data(), copyCallback);
    // With no effect bits set, the figure covers delivery and the callbacks' copies alone.
    zez::g_videoCaptureEffectType.store(0);
    for (auto _ : state) {
        int w = W, h = H;
        Zez_OnVideoCapture("bench", 2, 0, 0, &w, &h, src.data(), nullptr);
    }
    // The sinks are local, so their callbacks have to be gone before the function returns, or a
    // later delivery would write to freed memory.
    for (auto &s : sinks)
        Zez_VideoCaptureRemoveCallback(s.data());
}
BENCHMARK(BM_CaptureDelivery)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Baseline for the delivery figures: the same 1382400 bytes that each callback copies, so the run
// with 8 callbacks compares with eight times this.
void BM_OneMemcpy(benchmark::State &state)
{
    auto src = picture(W * H * 3 / 2);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_OneMemcpy)->Unit(benchmark::kMicrosecond);

// One effect bit per run (8 needs the front camera); the budget is 33 ms a picture.
void BM_Effect(benchmark::State &state)
{
    zez::effectsResetForTest();
    zez::setVideoCaptureEffectJson("");
    zez::g_videoCaptureEffectType.store(static_cast<int>(state.range(0)));
    auto src = picture(W * H * 3 / 2);
    for (auto _ : state)
        zez::runCaptureEffects("bench", 1, W, H, src.data());
    // The effect mask is global and would otherwise outlast this run.
    zez::g_videoCaptureEffectType.store(0);
}
BENCHMARK(BM_Effect)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

// Gives 21 tokens, counting keys, values and containers, so it fits the 32 slots. It covers
// nesting and an escaped quote inside a string.
const std::string kJson = "{\"brightnessSet\":80,\"image\":\"/data/bg.jpg\",\"width\":640,\"height\":480,"
                          "\"list\":[1,2,3,{\"hue\":50,\"sat\":30}],\"name\":\"a\\\"b\"}";

void BM_TokenizerZez(benchmark::State &state)
{
    zez::json_t t[32];
    for (auto _ : state) {
        zez::json_p p{};
        benchmark::DoNotOptimize(zez::json_parse(&p, kJson.data(), kJson.size(), t, 32));
    }
}
BENCHMARK(BM_TokenizerZez);

void BM_TokenizerJsmn(benchmark::State &state)
{
    jsmntok_t t[32];
    for (auto _ : state) {
        jsmn_parser p;
        // The parser keeps its position and next token between calls. Without a new init, the next
        // pass would resume at the end of the text instead of parsing it again.
        jsmn_init(&p);
        benchmark::DoNotOptimize(jsmn_parse(&p, kJson.data(), kJson.size(), t, 32));
    }
}
BENCHMARK(BM_TokenizerJsmn);

} // namespace
