// The video engine's frame fan-out and source lookup beside what they stand
// for: delivery of a 720p frame to N callbacks against libyuv's I420Copy of
// the same frame N-1 times (target within 1.1x), and a scoped lookup against
// a std::map find under a std::shared_mutex (target within 1.5x). Compare
// on one core with --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "tests/video_engine/vie_source_doubles.h"
#include "video_engine/vie_frame_provider_base.h"

namespace {

using namespace ruvedor;

// Luma plus two quarter-size chroma planes: 921600 * 3 / 2 = 1382400 bytes.
constexpr int kW = 1280, kH = 720, kBytes = kW * kH * 3 / 2;

// Makes the base class's DeliverFrame callable from the benchmark; a change in the set of
// callbacks needs no reaction here.
class Provider : public ViEFrameProviderBase {
public:
    Provider() : ViEFrameProviderBase(4097, 1) {}
    int FrameCallbackChanged() override { return 0; }
    using ViEFrameProviderBase::DeliverFrame;
};

// Looks at the buffer pointer only and reads no pixels, so the measured time is the provider's own
// work and not the receiver's.
class Sink : public ViEFrameCallback {
public:
    int DeliverFrame(int, VideoFrame& f, int, const uint32_t*) override
    {
        benchmark::DoNotOptimize(f.buffer);
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}
};

void BM_DeliverToCallbacks(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Provider provider;
    // Sized once and never grown: the provider is given the addresses of the elements, and a
    // reallocation would leave it with dangling pointers.
    std::vector<Sink> sinks(static_cast<size_t>(n));
    for (Sink& s : sinks)
        provider.RegisterFrameCallback(0, &s);
    VideoFrame frame;
    frame.VerifyAndAllocate(kBytes);
    frame.length = kBytes;
    frame.width = kW;
    frame.height = kH;
    for (int i = 0; i < kBytes; ++i)
        frame.buffer[i] = static_cast<uint8_t>(i * 13);
    for (auto _ : state)
        provider.DeliverFrame(frame);
    // Needed before returning, because the sinks were declared after the provider and are
    // therefore destroyed first.
    for (Sink& s : sinks)
        provider.DeregisterFrameCallback(&s);
}
BENCHMARK(BM_DeliverToCallbacks)->Arg(1)->Arg(2)->Arg(4);

void BM_I420CopyTimesNMinusOne(benchmark::State& state)
{
    // The counterpart for n callbacks makes n - 1 copies: the argument 4 gives three, and 1 gives
    // none, leaving just the loop's overhead.
    const int copies = static_cast<int>(state.range(0)) - 1;
    std::vector<uint8_t> src(kBytes), dst(kBytes);
    for (int i = 0; i < kBytes; ++i)
        src[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13);
    const uint8_t* sy = src.data();
    const uint8_t* su = sy + kW * kH;
    // U starts at byte 921600 and V a quarter of the luma size later, at 1152000; the destination
    // is laid out the same way.
    const uint8_t* sv = su + kW * kH / 4;
    uint8_t* dy = dst.data();
    uint8_t* du = dy + kW * kH;
    uint8_t* dv = du + kW * kH / 4;
    for (auto _ : state) {
        for (int c = 0; c < copies; ++c)
            libyuv::I420Copy(sy, kW, su, kW / 2, sv, kW / 2, dy, kW, du, kW / 2, dv, kW / 2, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_I420CopyTimesNMinusOne)->Arg(1)->Arg(2)->Arg(4);

// 10 capture devices and 15 file players; lookups of every id in turn.
void BM_ScopedLookup(benchmark::State& state)
{
    // The sources and the process thread are declared before the manager that uses them, so they
    // are destroyed after it.
    wexo::test::vie::FakeSources sources;
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    ViEInputManager manager(1, &sources);
    manager.SetModuleProcessThread(*thread);
    std::vector<int> ids;
    for (int i = 0; i < 10; ++i) {
        char name[16];
        // Two digits keep each name, dev-00 to dev-09, at exactly the six characters passed as its
        // length below.
        snprintf(name, sizeof(name), "dev-%02d", i);
        int id = 0;
        manager.CreateCaptureDevice(name, 6, id);
        ids.push_back(id);
    }
    for (int i = 0; i < 15; ++i) {
        int id = 0;
        manager.CreateFilePlayer("clip.avi", true, false, kFormatAvi, nullptr, id, false);
        ids.push_back(id);
    }
    size_t next = 0;
    for (auto _ : state) {
        // Built and destroyed in every iteration, so entering and leaving the scope is timed with
        // the lookup, like the shared lock in the map benchmark.
        ViEInputManagerScoped scoped(manager);
        benchmark::DoNotOptimize(scoped.FrameProvider(ids[next]));
        // Wraps with a comparison instead of a modulo, which keeps a division out of the timed
        // loop.
        next = next + 1 == ids.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_ScopedLookup);

void BM_MapFindUnderSharedMutex(benchmark::State& state)
{
    std::shared_mutex mutex;
    std::map<int, void*> map;
    std::vector<int> ids;
    // Only the addresses matter, one per id. The size must keep up with the 10 + 15 ids made
    // below, since each is used as an index here.
    static int items[25];
    for (int i = 0; i < 10; ++i)
        ids.push_back(4097 + i);
    for (int i = 0; i < 15; ++i)
        ids.push_back(8193 + i);
    for (size_t i = 0; i < ids.size(); ++i)
        map[ids[i]] = &items[i];
    size_t next = 0;
    for (auto _ : state) {
        std::shared_lock<std::shared_mutex> lock(mutex);
        auto it = map.find(ids[next]);
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        next = next + 1 == ids.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_MapFindUnderSharedMutex);

} // namespace
