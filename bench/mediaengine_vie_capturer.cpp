// Capture-to-encoder delivery of a 720p frame through the capturer (the
// module's frame swapped into the slot, the capture thread woken, the frame
// handed to one frame callback) beside one memcpy of the same frame. The
// capturer copies no bytes, so its cost is the thread hand-over; compare on
// one core with --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/utility/interface/process_thread.h"
#include "video_engine/vie_capturer.h"

namespace {

using namespace ruvedor;

constexpr int kW = 1280, kH = 720, kBytes = kW * kH * 3 / 2;

// Stands for the encoder: counts frames and wakes the waiting benchmark.
class Sink : public ViEFrameCallback {
public:
    int DeliverFrame(int, VideoFrame& f, int, const uint32_t*) override
    {
        benchmark::DoNotOptimize(f.buffer);
        std::lock_guard<std::mutex> l(m_);
        ++frames_;
        cv_.notify_one();
        return 0;
    }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}

    void WaitFor(long n)
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return frames_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    long frames_ = 0;
};

void BM_CaptureToEncoder720p(benchmark::State& state)
{
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread{ProcessThread::CreateProcessThread(),
                                                                     ProcessThread::DestroyProcessThread};
    // An application-fed device; the benchmark plays its module's part.
    std::unique_ptr<ViECapturer> capturer{ViECapturer::CreateViECapture(4097, 1, nullptr, 0, *thread)};
    Sink sink;
    capturer->RegisterFrameCallback(1, &sink);
    VideoFrame frame;
    long sent = 0;
    for (auto _ : state) {
        frame.VerifyAndAllocate(kBytes);   // the buffer the slot handed back
        frame.length = kBytes;
        frame.width = kW;
        frame.height = kH;
        frame.timeStamp = static_cast<uint32_t>(++sent * 3000);
        capturer->OnIncomingCapturedFrame(4097, frame, nullptr);
        sink.WaitFor(sent);
    }
    capturer->DeregisterFrameCallback(&sink);
}
BENCHMARK(BM_CaptureToEncoder720p)->UseRealTime();

void BM_Memcpy720p(benchmark::State& state)
{
    std::vector<uint8_t> src(kBytes), dst(kBytes);
    for (int i = 0; i < kBytes; ++i)
        src[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy720p);

} // namespace
