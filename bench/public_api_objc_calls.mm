// The Objective-C classes beside the C++ classes they forward to, paired legs
// in alternating blocks on one CPU:
//   BM_ObjcDealRender: -[ZezEngine dealRender:] against ZezEngine::dealRender,
//     on one started renderer (the offscreen GLES one of a canvas's own view):
//     a start on the running view, two replaces and a rotation per round.
//     Target: the veneer at most 1.2 times the C++ call.
//   BM_ObjcBlockCallback: a callback the core delivers through the
//     std::function the veneer makes of an app's block, against a
//     std::function of a C++ lambda with the same body. Target: at most 1.5 times.
#import "public_api/objc/WexoResult.h"
#import "public_api/objc/ZezEngine.h"

#include "bench/paired_legs.h"
#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_media.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/zez_engine.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <functional>
#include <memory>

namespace {

constexpr int kRenderBlock = 200;
constexpr int kCallbackBlock = 20000;
constexpr int kRounds = 101;

WexoVideoRenderParam *objcParam(int type, ZezView *view, NSString *source, NSString *old, int angle)
{
    WexoVideoRenderParam *p = [[[WexoVideoRenderParam alloc] init] autorelease];
    p.type = type;
    p.view = view;
    p.videoSource = source;
    p.oldVideoSource = old;
    p.renderType = 3;
    p.angle = angle;
    return p;
}

void BM_ObjcDealRender(benchmark::State &state)
{
    @autoreleasepool {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::bench::PinnedToOneCpu pin;
        Zez_LogSetLevel(4); // no call lines: both legs alike
        auto &engine = wexo::api::ZezEngine::shared();
        engine.initialize();
        auto canvas = wexo::api::WexoVideoCanvas::initWithVideoSource(std::string("r1"), 3);
        const wexo::api::ZezView view = canvas ? canvas->videoView() : nullptr;
        if (!view || Zez_VideoRenderStart(view.get(), 1) != 0) {
            state.SkipWithError("no renderer");
            return;
        }
        Zez_VideoRenderAdd(view.get(), "r1", 0, 3);
        wexo::api::WexoVideoRenderParam start, swap, back, turn;
        start.type = 0, start.view = view, start.videoSource = "r1", start.renderType = 3;
        swap.type = 2, swap.view = view, swap.oldVideoSource = "r1", swap.videoSource = "r2";
        back.type = 2, back.view = view, back.oldVideoSource = "r2", back.videoSource = "r1";
        turn.type = 3, turn.view = view, turn.angle = 0;
        ZezView *objcView = [ZezView wrap:view];
        WexoVideoRenderParam *oStart = objcParam(0, objcView, @"r1", nil, 0);
        WexoVideoRenderParam *oSwap = objcParam(2, objcView, @"r2", @"r1", 0);
        WexoVideoRenderParam *oBack = objcParam(2, objcView, @"r1", @"r2", 0);
        WexoVideoRenderParam *oTurn = objcParam(3, objcView, nil, nil, 0);
        ZezEngine *zez = [ZezEngine shared];
        bool ok = true;
        auto veneerLeg = [&] {
            // The answers are autoreleased, as an app's main loop drains them: one pool per block.
            @autoreleasepool {
                for (int i = 0; i < kRenderBlock; ++i) {
                    ok &= [zez dealRender:oStart].succ;
                    ok &= [zez dealRender:oSwap].succ;
                    ok &= [zez dealRender:oBack].succ;
                    ok &= [zez dealRender:oTurn].succ;
                }
            }
            return ok;
        };
        auto cppLeg = [&] {
            for (int i = 0; i < kRenderBlock; ++i) {
                ok &= engine.dealRender(start).succ;
                ok &= engine.dealRender(swap).succ;
                ok &= engine.dealRender(back).succ;
                ok &= engine.dealRender(turn).succ;
            }
            return ok;
        };
        wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, veneerLeg, cppLeg,
                                   "a render call failed", "veneer_us", "cpp_us", 1e6 / kRenderBlock);
        Zez_VideoRenderRemoveAll(view.get());
        Zez_VideoRenderStop(view.get());
        engine.destroy();
    }
}
BENCHMARK(BM_ObjcDealRender)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ObjcBlockCallback(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    // The sums live outside both callables, reached alike (a __block one cannot enter a lambda).
    static int64_t blockSum, lambdaSum;
    blockSum = lambdaSum = 0;
    void (^appBlock)(int) = ^(int x) {
        blockSum += x;
    };
    // What the core holds and calls in each case.
    std::function<void(int)> throughBlock = wexo::objc::function(appBlock);
    std::function<void(int)> throughLambda = [](int x) { lambdaSum += x; };
    auto blockLeg = [&] {
        for (int i = 0; i < kCallbackBlock; ++i)
            throughBlock(i);
        benchmark::DoNotOptimize(blockSum);
        return true;
    };
    auto lambdaLeg = [&] {
        for (int i = 0; i < kCallbackBlock; ++i)
            throughLambda(i);
        benchmark::DoNotOptimize(lambdaSum);
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, blockLeg, lambdaLeg, "",
                               "block_ns", "function_ns", 1e9 / kCallbackBlock);
    if (blockSum != lambdaSum)
        state.SkipWithError("the legs' sums differ");
}
BENCHMARK(BM_ObjcBlockCallback)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
