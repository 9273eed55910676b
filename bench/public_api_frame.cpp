// A decoded 640x360 frame handed to the framework's render pipeline
// (Zez_OnVideoRender) reaching an app's video observer through the engine's
// render callback (the observer read through its atomic weak pointer, the id
// made a text) against a framework callback that calls the same observer
// directly with the id as a text; paired legs in alternating blocks on one
// CPU, each leg's callback the only one registered while it runs. Target: at
// most 1.2 times.
#include "bench/paired_legs.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_frame_callbacks.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

class Observer : public wexo::api::WexoVideoFrameCallback {
public:
    Observer() : WexoVideoFrameCallback(kOnVideoRenderFrame) {}
    void onVideoRenderFrame(const std::string &id, int, int angle, int, int *w, int *h, unsigned char *buf,
                            unsigned long ts) override
    {
        sum += id.size() + static_cast<uint64_t>(angle + *w + *h) + buf[ts % 64];
    }
    std::atomic<uint64_t> sum{0};
};

std::shared_ptr<Observer> g_direct;

int directCallback(void *, const char *id, int sourceType, int angle, int mirror, int *w, int *h, unsigned char *buf,
                   unsigned long ts)
{
    g_direct->onVideoRenderFrame(std::string(id ? id : ""), sourceType, angle, mirror, w, h, buf, ts);
    return 0;
}

void BM_RenderFrameToObserverPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Zez_LogSetLevel(4); // no call lines: both legs alike
    auto engine = std::make_shared<wexo::api::WexoEngine>();
    auto observer = std::make_shared<Observer>();
    g_direct = observer;
    constexpr int W = 640, H = 360, kBlock = 2000;
    std::vector<unsigned char> picture(size_t(W) * H * 3 / 2, 0x40);
    // A remote member's render id as the conference gives it.
    const std::string id = "sip:7f3a91c2d04e@room.korvane.cloud";
    unsigned long ts = 0;
    auto frames = [&] {
        for (int i = 0; i < kBlock; ++i) {
            int w = W, h = H;
            Zez_OnVideoRender(id.c_str(), 1, 0, 0, &w, &h, picture.data(), ++ts);
        }
    };
    auto engineLeg = [&] {
        engine->registerVideoFrameCallback(observer);
        frames();
        engine->registerVideoFrameCallback(nullptr);
        return true;
    };
    int user = 0;
    auto directLeg = [&] {
        Zez_VideoRenderAddCallback(&user, directCallback);
        frames();
        Zez_VideoRenderRemoveCallback(&user);
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, 41, wexo::bench::steadySeconds, engineLeg, directLeg, "a leg failed",
                               "engine_ns", "direct_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(observer->sum.load());
    g_direct.reset();
}
BENCHMARK(BM_RenderFrameToObserverPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
