// The video modules per 720p picture: the processing module's filters beside
// libavfilter's hqdn3d (temporal and spatial denoiser) and deflicker, the
// preprocessor's 720p -> 360p scaling beside libswscale's bilinear, and a
// render stream's delivery (picture in, callback out) with the heap
// allocations it makes in steady state (target: none); the video engine's
// send-side gamma correction and contrast stretch beside libavfilter's lutyuv
// (a gamma curve and a chroma gain) and eq (contrast) on dark pictures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_render/main/source/incoming_video_stream.h"
#include "system_wrappers/interface/tick_util.h"
#include "video_engine/vie_picture_enhance.h"

#ifdef WEXO_BENCH_LIBAV
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#endif

namespace {
// Total of the calls to the replaced operator new from all threads. It is initialised at compile
// time, so allocations made during static construction find it ready.
std::atomic<long> g_allocations{0};
}

// Counting replacements of the global allocation functions (malloc-backed on
// both sides, which GCC cannot see).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n)
{
    // Relaxed is enough, as the counter orders no other data. The default array and nothrow forms
    // end up here and are counted too; over-aligned news and direct malloc calls are not.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, while operator new must return a
    // usable pointer even for size zero.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one, so that every block from the malloc
// above goes back through free.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kW = 1280, kH = 720;
constexpr size_t kSize = size_t(kW) * kH * 3 / 2;

// A noisy moving picture; n selects the noise and a flicker offset.
std::vector<uint8_t> Picture(int n)
{
    std::vector<uint8_t> p(kSize);
    // The noise depends on n alone, so each run filters the same pictures and timings stay
    // comparable.
    uint32_t seed = 12345u + n;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The ramp moves three columns to the left per picture, the top three bits of seed add
            // noise of 0 to 7, and the last term shifts the brightness by 0, 12 or 24. The sum
            // lies between 30 and 30 + 159 + 29 + 7 + 24 = 249, so it fits a byte.
            const int v = 30 + (x + 3 * n) % 160 + (y / 4) % 30 + static_cast<int>(seed >> 29) + (n % 3) * 12;
            p[size_t(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    // Chroma runs from 100 to 156 around the neutral 128 and is the same for every n.
    for (size_t i = size_t(kW) * kH; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(100 + i % 57);
    return p;
}

// Eight pictures, about 11 MB, made beforehand so that the loops can cycle through changing input
// without generating it.
struct Pictures {
    std::vector<std::vector<uint8_t>> p;
    Pictures()
    {
        for (int i = 0; i < 8; ++i)
            p.push_back(Picture(i));
    }
};
// Built on the first call and then shared; the benchmarks copy from it and must not change it.
const Pictures& Inputs()
{
    static Pictures pics;
    return pics;
}

// One module lives through the whole loop, so what the temporal filter remembers of earlier
// pictures carries over as it would in a stream.
void BM_DenoiseOurs(benchmark::State& state)
{
    auto* vpm = ruvedor::VideoProcessingModule::Create(1);
    std::vector<uint8_t> work(kSize);
    int n = 0;
    for (auto _ : state) {
        // The filter works on the buffer in place, so every pass needs a fresh copy; otherwise it
        // would filter its own output. The copy is part of the measured time.
        memcpy(work.data(), Inputs().p[n++ % 8].data(), kSize);
        benchmark::DoNotOptimize(vpm->Denoising(work.data(), kW, kH));
    }
    ruvedor::VideoProcessingModule::Destroy(vpm);
}
BENCHMARK(BM_DenoiseOurs)->Unit(benchmark::kMillisecond);

void BM_DeflickerOurs(benchmark::State& state)
{
    auto* vpm = ruvedor::VideoProcessingModule::Create(1);
    std::vector<uint8_t> work(kSize);
    int n = 0;
    for (auto _ : state) {
        memcpy(work.data(), Inputs().p[n % 8].data(), kSize);
        // The statistics must come from this picture, after the copy and before the filter that
        // takes them; their cost is included.
        ruvedor::VideoProcessingModule::FrameStats stats;
        ruvedor::VideoProcessingModule::GetFrameStats(stats, work.data(), kW, kH);
        // Timestamps advance by 3000, a thirtieth of a second at 90 kHz. As n serves both as
        // picture index and as time, it is incremented only afterwards.
        benchmark::DoNotOptimize(vpm->Deflickering(work.data(), kW, kH, 90000 + 3000 * n, stats));
        ++n;
    }
    ruvedor::VideoProcessingModule::Destroy(vpm);
}
BENCHMARK(BM_DeflickerOurs)->Unit(benchmark::kMillisecond);

void BM_OtherFiltersOurs(benchmark::State& state)
{
    auto* vpm = ruvedor::VideoProcessingModule::Create(1);
    std::vector<uint8_t> work(kSize);
    ruvedor::VideoFrame frame;
    frame.VerifyAndAllocate(kSize);
    frame.length = kSize;
    frame.width = kW;
    frame.height = kH;
    // With rescaling off, the preprocessing step below keeps the picture at 720p, and its time is
    // not mixed with that of the scaler.
    vpm->SetInputFrameResampleMode(ruvedor::kNoRescaling);
    vpm->EnableContentAnalysis(true);
    int n = 0;
    for (auto _ : state) {
        memcpy(frame.buffer, Inputs().p[n++ % 8].data(), kSize);
        ruvedor::VideoProcessingModule::FrameStats stats;
        ruvedor::VideoProcessingModule::GetFrameStats(stats, frame);
        benchmark::DoNotOptimize(vpm->BrightnessDetection(frame, stats));
        ruvedor::VideoProcessingModule::ColorEnhancement(frame);
        ruvedor::VideoFrame* out = nullptr;
        benchmark::DoNotOptimize(vpm->PreprocessFrame(&frame, &out));   // content metrics
    }
    ruvedor::VideoProcessingModule::Destroy(vpm);
}
BENCHMARK(BM_OtherFiltersOurs)->Unit(benchmark::kMillisecond);

void BM_ScalePreprocessOurs(benchmark::State& state)
{
    auto* vpm = ruvedor::VideoProcessingModule::Create(1);
    // A target smaller than the 1280x720 input is what makes PreprocessFrame scale.
    vpm->SetTargetResolution(640, 360, 30);
    ruvedor::VideoFrame frame;
    frame.VerifyAndAllocate(kSize);
    // Copied once, outside the loop: the same source is scaled each time, so no memcpy is counted,
    // unlike in the filter benchmarks.
    memcpy(frame.buffer, Inputs().p[0].data(), kSize);
    frame.length = kSize;
    frame.width = kW;
    frame.height = kH;
    for (auto _ : state) {
        ruvedor::VideoFrame* out = nullptr;
        benchmark::DoNotOptimize(vpm->PreprocessFrame(&frame, &out));
    }
    ruvedor::VideoProcessingModule::Destroy(vpm);
}
BENCHMARK(BM_ScalePreprocessOurs)->Unit(benchmark::kMicrosecond);

// The pictures at a third of their luma (mean about 45): a dark scene, where
// the gamma correction works (gamma about 3.2, chroma boosted).
const Pictures& DarkInputs()
{
    static Pictures dark = [] {
        // A copy by value, so the shared bright pictures stay as they are. Only the first kW * kH
        // bytes are divided, which turns luma of 30 to 249 into 10 to 83 and leaves chroma alone.
        Pictures p = Inputs();
        for (auto& picture : p.p)
            for (size_t i = 0; i < size_t(kW) * kH; ++i)
                picture[i] = static_cast<uint8_t>(picture[i] / 3);
        return p;
    }();
    return dark;
}

void BM_GammaOurs(benchmark::State& state)
{
    ruvedor::ViEGammaCorrection gamma;
    std::vector<uint8_t> work(kSize);
    int n = 0;
    for (auto _ : state) {
        // Correcting a picture that was already brightened would measure a different case, so the
        // dark original is restored each time.
        memcpy(work.data(), DarkInputs().p[n++ % 8].data(), kSize);
        gamma.Apply(work.data(), kW, kH);
        benchmark::DoNotOptimize(work[0]);
    }
}
BENCHMARK(BM_GammaOurs)->Unit(benchmark::kMicrosecond);

void BM_ContrastOurs(benchmark::State& state)
{
    std::vector<uint8_t> work(kSize);
    int n = 0;
    for (auto _ : state) {
        // The stretch changes the buffer too, so it also starts from the dark picture in each
        // iteration.
        memcpy(work.data(), DarkInputs().p[n++ % 8].data(), kSize);
        ruvedor::EnhanceContrast(work.data(), kW, kH);
        benchmark::DoNotOptimize(work[0]);
    }
}
BENCHMARK(BM_ContrastOurs)->Unit(benchmark::kMicrosecond);

#ifdef WEXO_BENCH_LIBAV
void BM_ScaleSwscale(benchmark::State& state)
{
    SwsContext* sws =
        sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, 640, 360, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src = Inputs().p[0].data();
    // V begins after luma and one quarter-size plane: 921600 * 5 / 4 = 1152000. The destination's
    // V offset follows the same rule, 230400 * 5 / 4 = 288000.
    const uint8_t* srcPlanes[3] = {src, src + kW * kH, src + kW * kH * 5 / 4};
    const int srcStrides[3] = {kW, kW / 2, kW / 2};
    std::vector<uint8_t> dst(640 * 360 * 3 / 2);
    uint8_t* dstPlanes[3] = {dst.data(), dst.data() + 640 * 360, dst.data() + 640 * 360 * 5 / 4};
    const int dstStrides[3] = {640, 320, 320};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, srcPlanes, srcStrides, 0, kH, dstPlanes, dstStrides));
    sws_freeContext(sws);
}
BENCHMARK(BM_ScaleSwscale)->Unit(benchmark::kMicrosecond);

// One libavfilter graph: buffer -> filter -> buffersink, 720p yuv420p.
class AvFilter {
public:
    explicit AvFilter(const char* description)
    {
        graph_ = avfilter_graph_alloc();
        char args[128];
        // A time base of 1/30 lets the caller number the pictures 0, 1, 2 as their timestamps.
        snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", kW, kH,
                 AV_PIX_FMT_YUV420P);
        avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_);
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_);
        // The names are seen from the description's side: the source's open output feeds the
        // filter input labelled "in", and the sink's open input takes the one labelled "out". They
        // are duplicated with av_strdup because avfilter_inout_free frees them.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        // The graph is configured only if the description parsed. Parsing may replace both lists
        // with what was left unconnected, so they are freed after it.
        ok_ = avfilter_graph_parse_ptr(graph_, description, &inputs, &outputs, nullptr) >= 0 &&
              avfilter_graph_config(graph_, nullptr) >= 0;
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        in_ = av_frame_alloc();
        out_ = av_frame_alloc();
    }
    ~AvFilter()
    {
        av_frame_free(&in_);
        av_frame_free(&out_);
        avfilter_graph_free(&graph_);
    }
    bool ok() const { return ok_; }
    // One picture through; the filtered picture's first byte.
    int Run(const std::vector<uint8_t>& p, int64_t pts)
    {
        in_->format = AV_PIX_FMT_YUV420P;
        in_->width = kW;
        in_->height = kH;
        // A new buffer for each picture: adding the frame to the source hands over its reference
        // and resets in_, which is also why format and size are set again on every call.
        av_frame_get_buffer(in_, 0);
        // Copied row by row because libav may pad its lines, making linesize larger than the
        // width.
        for (int y = 0; y < kH; ++y)
            memcpy(in_->data[0] + y * in_->linesize[0], p.data() + y * kW, kW);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < kH / 2; ++y)
                memcpy(in_->data[plane] + y * in_->linesize[plane],
                       p.data() + kW * kH + (plane - 1) * kW * kH / 4 + y * kW / 2, kW / 2);
        in_->pts = pts;
        if (av_buffersrc_add_frame(src_, in_) < 0)
            return -1;
        // Stays -1 while the filter holds pictures back, as deflicker does until its window is
        // full.
        int v = -1;
        // Drains all that is ready, and each picture is unreferenced before out_ is used for the
        // next.
        while (av_buffersink_get_frame(sink_, out_) >= 0) {
            v = out_->data[0][0];
            av_frame_unref(out_);
        }
        return v;
    }

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* in_ = nullptr;
    AVFrame* out_ = nullptr;
    bool ok_ = false;
};

void BM_AvFilter(benchmark::State& state, const char* description, bool dark = false)
{
    AvFilter f(description);
    // Without a complete graph there is nothing to time, so the run is marked as failed and the
    // loop is not entered.
    if (!f.ok()) {
        state.SkipWithError("filter graph");
        return;
    }
    const Pictures& inputs = dark ? DarkInputs() : Inputs();
    int64_t n = 0;
    for (auto _ : state) {
        // The picture index wraps at 8, but the timestamp keeps rising, as a stream's does.
        benchmark::DoNotOptimize(f.Run(inputs.p[n % 8], n));
        ++n;
    }
}
BENCHMARK_CAPTURE(BM_AvFilter, hqdn3d, "hqdn3d")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AvFilter, deflicker, "deflicker=size=5")->Unit(benchmark::kMillisecond);
// Run on the dark pictures, like the gamma benchmark: the exponent 0.31 is about 1 / 3.2. The
// chroma gain turns around neutral: 128 * 1.5 - 64 = 128, while 100 becomes 86 and 156 becomes
// 170.
BENCHMARK_CAPTURE(BM_AvFilter, lutyuv, "lutyuv=y=gammaval(0.31):u=val*1.5-64:v=val*1.5-64", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AvFilter, eq, "eq=contrast=1.2", true)->Unit(benchmark::kMicrosecond);
#endif

// Receives the stream's pictures and wakes the benchmark.
class Waiter : public ruvedor::VideoRenderCallback {
public:
    int32_t SetMirroring(bool, bool) override { return 0; }
    int32_t SetRotation(uint32_t) override { return 0; }
    int32_t RenderFrame(uint32_t, ruvedor::VideoFrame&) override
    {
        std::lock_guard<std::mutex> l(m);
        ++count;
        cv.notify_all();
        return 0;
    }
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
};

void BM_RenderDelivery(benchmark::State& state)
{
    ruvedor::IncomingVideoStream stream(1, 300);   // an id above 255: no performance trace lines
    Waiter waiter;
    stream.SetRenderCallback(&waiter);
    stream.Start();
    ruvedor::VideoFrame frame;
    frame.VerifyAndAllocate(kSize);
    frame.width = kW;
    frame.height = kH;
    long allocations = 0, pictures = 0;
    for (auto _ : state) {
        frame.length = kSize;
        // Due now, so that the stream has no reason to hold the picture back for a later render
        // time.
        frame.renderTimeMs = ruvedor::TickTime::MillisecondTimestamp();
        std::unique_lock<std::mutex> lock(waiter.m);
        const long before = waiter.count;
        // Released before the picture is sent, because the callback needs this mutex to count it.
        lock.unlock();
        const long a0 = g_allocations.load();
        stream.RenderFrame(300, frame);
        lock.lock();
        waiter.cv.wait(lock, [&] { return waiter.count > before; });
        // The first ten pictures are left out; from the eleventh on, allocations by any thread
        // between sending and delivery are added.
        if (pictures++ >= 10)   // the pool fills during the first pictures
            allocations += g_allocations.load() - a0;
    }
    // Stopped before returning, because the waiter was declared after the stream and is destroyed
    // before it, while the stream still has its address.
    stream.Stop();
    state.counters["allocs_per_picture"] =
        pictures > 10 ? static_cast<double>(allocations) / static_cast<double>(pictures - 10) : 0;
}
BENCHMARK(BM_RenderDelivery)->Unit(benchmark::kMicrosecond);

} // namespace
