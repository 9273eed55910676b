// The camera's frame path per 720p picture (copy, crop, convert, measure and
// deliver) against libyuv's NV12ToI420 called directly, and the smart
// exposure's luma lift per picture.
#include "platform/camera/capture_session.h"
#include "platform/clock/mono_clock.h"
#include "zez/ios/zez_camera.h"
#include "zez/ios/zez_capture_device.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <atomic>
#include <random>
#include <vector>

namespace {

namespace platform = wexo::platform;
constexpr int W = 1280, H = 720;

// The benchmark's own clock. Time moves only when the loop adds to g_now, so frame pacing doesn't
// depend on how fast the machine runs.
std::atomic<int64_t> g_now{1000000};
int64_t Now() { return g_now.load(); }

// One I420-sized picture: 1280 * 720 * 3 / 2 = 1382400 bytes. The fixed seed gives the same bytes
// on each run, and the values stay within 16 to 215.
std::vector<uint8_t> picture()
{
    std::vector<uint8_t> p(W * H * 3 / 2);
    std::mt19937 rng(7);
    for (auto &c : p)
        c = static_cast<uint8_t>(16 + rng() % 200);
    return p;
}

void BM_CameraFramePath(benchmark::State &state)
{
    Zez_LogSetLevel(4);
    platform::setMonoClock(Now);
    const auto src = picture();
    auto pb = platform::PixelBuffer::fromI420(src.data(), W, H, platform::kPixel420v, 64, 0);
    auto mgr = std::make_unique<zez::ios::ZezCamera>();
    mgr->waitForDevices();
    const char *id = "com.wexo.camera.back";
    mgr->VideoCaptureStart(id, W, H, 30);
    // The empty block returns once the work queued before it has run, so the start is through
    // before the session is stopped. After that, pictures come from the loop's direct
    // captureOutput calls.
    mgr->queue()->sync([] {});
    mgr->session()->stopRunning();
    mgr->queue()->sync([] {});
    auto d = mgr->GetCaptureDevice(id);
    for (auto _ : state) {
        g_now += 40;   // every picture takes a slot
        d->captureOutput(pb);
    }
    mgr->VideoCaptureStopAll();
    // The manager goes first, while the stepped clock is still installed. Clearing the clock last
    // keeps later benchmarks from running on a time that no longer moves.
    mgr.reset();
    platform::DispatchQueue::global().cancelTimers();
    platform::setMonoClock(nullptr);
}
BENCHMARK(BM_CameraFramePath)->Unit(benchmark::kMicrosecond);

void BM_LibyuvNv12ToI420(benchmark::State &state)
{
    const auto src = picture();
    std::vector<uint8_t> dst(W * H * 3 / 2);
    for (auto _ : state) {
        // Both layouts have luma in the first 921600 bytes. NV12 follows it with one interleaved
        // chroma plane of stride 1280, I420 with U at 921600 and V at 1152000, each of stride 640.
        libyuv::NV12ToI420(src.data(), W, src.data() + W * H, W, dst.data(), W, dst.data() + W * H, W / 2,
                           dst.data() + W * H * 5 / 4, W / 2, W, H);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_LibyuvNv12ToI420)->Unit(benchmark::kMicrosecond);

void BM_LumaLift(benchmark::State &state)
{
    auto luma = picture();
    auto mgr = std::make_unique<zez::ios::ZezCamera>();
    mgr->waitForDevices();
    auto d = mgr->GetCaptureDevice("com.wexo.camera.back");
    d->VideoCaptureEffectInit();   // threshold 30
    d->setStateForTest(20, 1);     // brightness 20: lift by 10
    for (auto _ : state) {
        d->BrightnessCompensition(luma.data(), W, H);
        benchmark::DoNotOptimize(luma.data());
    }
}
BENCHMARK(BM_LumaLift)->Unit(benchmark::kMicrosecond);

} // namespace
