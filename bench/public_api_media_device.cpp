// The media device's app-fed media against the work it wraps, paired legs in
// alternating blocks on one CPU:
// - a padded 1080p NV12 pixel buffer (64 bytes at the end of each row) handed
//   to setVideoFileFrame (staged, converted and delivered to the capture
//   pipeline, where no callback is registered) against libyuv's NV12ToI420
//   alone, run on the locked buffer's planes; target: at most 1.3 times;
// - 10 ms of 48 kHz mono pushed with inputCustomAudioData against the same
//   Zez_OnAudioInput made directly, one input callback registered for both;
//   target: at most 1.1 times.
#include "bench/paired_legs.h"
#include "platform/camera/capture_session.h"
#include "public_api/wexo_media_device.h"
#include "public_api/zez_engine.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

class QuietEngine : public wexo::api::WexoMediaDeviceEngine {
public:
    void notifyCameraUpdate(bool) override {}
    void notifyScreenCaptureStop(bool) override {}
};

std::atomic<uint64_t> g_sink{0};

std::shared_ptr<wexo::api::WexoMediaDevice> startDevice()
{
    Zez_LogSetLevel(4); // no call lines: both legs alike
    wexo::api::ZezEngine::shared().initialize();
    return wexo::api::WexoMediaDevice::initWithRtcEngine(std::make_shared<QuietEngine>());
}

void BM_PixelBufferFramePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    auto device = startDevice();
    if (!device || device->startVideoFile() != 0) {
        state.SkipWithError("no device");
        return;
    }
    constexpr int W = 1920, H = 1080, kBlock = 8;
    std::vector<uint8_t> i420(size_t(W) * H * 3 / 2);
    for (size_t i = 0; i < i420.size(); ++i)
        i420[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    auto pb = wexo::platform::PixelBuffer::fromI420(i420.data(), W, H, wexo::platform::kPixel420v, 64, 0);
    std::vector<uint8_t> out(i420.size());
    bool ok = true;
    auto deviceLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            ok &= device->setVideoFileFrame(pb.get(), 0, 0) == 0;
        return ok;
    };
    auto directLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            ok &= pb->lockBaseAddress();
            uint8_t *y = out.data(), *u = y + W * H, *v = u + W * H / 4;
            ok &= libyuv::NV12ToI420(pb->baseAddressOfPlane(0), int(pb->bytesPerRowOfPlane(0)),
                                     pb->baseAddressOfPlane(1), int(pb->bytesPerRowOfPlane(1)), y, W, u, W / 2, v,
                                     W / 2, W, H) == 0;
            pb->unlockBaseAddress();
        }
        return ok;
    };
    wexo::bench::runPairedLegs(state, 4, 41, wexo::bench::steadySeconds, deviceLeg, directLeg,
                               "a frame was refused", "device_us", "direct_us", 1e6 / kBlock);
    wexo::api::WexoMediaDevice::destroy();
}
BENCHMARK(BM_PixelBufferFramePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PushedAudioPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    auto device = startDevice();
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    device->mediaConfig()->autoStartAudioInputDevice = false;
    constexpr int kBlock = 400;
    std::vector<int16_t> tenMs(480);
    for (size_t i = 0; i < tenMs.size(); ++i)
        tenMs[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
    auto *bytes = reinterpret_cast<unsigned char *>(tenMs.data());
    const int len = static_cast<int>(tenMs.size() * 2);
    Zez_AudioInputAddCallback(&g_sink, [](void *, const char *, int, int, unsigned char *s, int, int *, int, int,
                                          int) { g_sink += s[0]; });
    bool ok = true;
    auto deviceLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            ok &= device->inputCustomAudioData(bytes, size_t(len), 48000, 1, 10, 10, 0) == 0;
        return ok;
    };
    auto directLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            ok &= Zez_OnAudioInput("inputId", 48000, 1, bytes, len, nullptr, 10, 10, 0) == 0;
        return ok;
    };
    wexo::bench::runPairedLegs(state, 8, 101, wexo::bench::steadySeconds, deviceLeg, directLeg,
                               "a block was refused", "device_us", "direct_us", 1e6 / kBlock);
    Zez_AudioInputRemoveCallback(&g_sink);
    wexo::api::WexoMediaDevice::destroy();
}
BENCHMARK(BM_PushedAudioPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
