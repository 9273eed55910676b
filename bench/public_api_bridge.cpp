// dealRender: of the media framework bridge against the Zez_* calls it makes,
// made directly, on one started renderer (the offscreen GLES one of a host
// view): a start on the running view (start, add, rotate), two replaces and a
// rotation per round of each leg. Paired legs in alternating blocks on one
// CPU; target: the bridge at most 1.1 times the direct calls.
#include "bench/paired_legs.h"
#include "platform/render/host_view.h"
#include "public_api/zez_engine.h"
#include "zez/ios/zez_api.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

namespace {

constexpr int kBlock = 200;
constexpr int kRounds = 101;

void BM_DealRenderPaired(benchmark::State &state)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    wexo::bench::PinnedToOneCpu pin;
    Zez_LogSetLevel(4); // no call lines: both legs alike
    auto &engine = wexo::api::ZezEngine::shared();
    engine.initialize();
    auto view = std::make_shared<wexo::platform::HostView>(320, 240, true);
    if (Zez_VideoRenderStart(view.get(), 1) != 0) {
        state.SkipWithError("no renderer");
        return;
    }
    Zez_VideoRenderAdd(view.get(), "r1", 0, 3);
    wexo::api::WexoVideoRenderParam start, swap, back, turn;
    start.type = 0, start.view = view, start.videoSource = "r1", start.renderType = 3;
    swap.type = 2, swap.view = view, swap.oldVideoSource = "r1", swap.videoSource = "r2";
    back.type = 2, back.view = view, back.oldVideoSource = "r2", back.videoSource = "r1";
    turn.type = 3, turn.view = view, turn.angle = 0;
    bool ok = true;
    auto bridgeLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            ok &= engine.dealRender(start).succ;
            ok &= engine.dealRender(swap).succ;
            ok &= engine.dealRender(back).succ;
            ok &= engine.dealRender(turn).succ;
        }
        return ok;
    };
    auto directLeg = [&] {
        void *v = view.get();
        for (int i = 0; i < kBlock; ++i) {
            Zez_VideoRenderStart(v, 1);
            Zez_VideoRenderAdd(v, "r1", 0, 3);
            Zez_VideoRenderRotate(v, -2);
            ok &= Zez_VideoRenderReplace(v, "r1", "r2") == 0;
            ok &= Zez_VideoRenderReplace(v, "r2", "r1") == 0;
            ok &= Zez_VideoRenderRotate(v, 0) == 0;
        }
        return ok;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, bridgeLeg, directLeg,
                               "a render call failed", "bridge_us", "direct_us", 1e6 / kBlock);
    Zez_VideoRenderRemoveAll(view.get());
    Zez_VideoRenderStop(view.get());
    engine.destroy();
}
BENCHMARK(BM_DealRenderPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
