// The hardware codec classes per 720p frame against libx264 and libavcodec
// called directly with the same settings (targets: at most 1.1x).
//
// The gap is smaller than the machine's noise between two runs, so the
// *Paired benchmarks measure the two legs side by side: one process pinned to
// one CPU, short blocks of frames of each leg in turn (the order alternating),
// each block timed by the CPU time of the process, which holds the measuring
// thread and the session's worker thread that the class runs on (waits
// block, so no spinning is counted; the measuring thread wakes once a
// block). Each round gives a ratio; the counters are the median ratio and
// its 95 % confidence range (order statistics of the rounds), beside the
// median milliseconds per frame of each leg.
#include "platform/hwcodec/soft_sessions.h"
#include "zez/ios/zez_vt_codec.h"
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace zez::ios;
constexpr int W = 1280, H = 720, kFrames = 60;

// Moving gradients: a picture that changes from frame to frame as video does.
std::vector<uint8_t> clip()
{
    size_t size = size_t(W) * H * 3 / 2;
    std::vector<uint8_t> v(size * kFrames);
    for (int f = 0; f < kFrames; ++f) {
        uint8_t *p = v.data() + size * f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p[y * W + x] = uint8_t((x + 3 * f) ^ (y + f));
        memset(p + W * H, 128 + f, size - size_t(W) * H);
    }
    return v;
}

struct Counter {
    std::atomic<size_t> lasts{0};
    std::vector<std::vector<uint8_t>> units;
    bool keep = false;
    static void out(void *u, const unsigned char *d, unsigned n, uintptr_t, int last)
    {
        auto *c = static_cast<Counter *>(u);
        if (c->keep)
            c->units.emplace_back(d, d + n);
        if (last)
            c->lasts.fetch_add(1);
    }
    bool wait(size_t n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (lasts.load() < n)
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::yield();
        return true;
    }
};

void setUp()
{
    static bool done = [] {
        Zez_LogSetLevel(4);
        ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
        return true;
    }();
    (void)done;
}

void BM_EncodeClass(benchmark::State &state)
{
    setUp();
    auto v = clip();
    const ZezCodecClass *k = ZezVt_EncoderClass();
    Counter c;
    void *e = k->create("H264.encoder", Counter::out, &c);
    ZezVtConfig cfg{};
    cfg.width = W;
    cfg.height = H;
    cfg.kbps = 1500;
    cfg.profile[0] = 'H';
    k->reset(e, reinterpret_cast<const ZezCodec *>(&cfg));
    size_t size = size_t(W) * H * 3 / 2, n = 0;
    for (auto _ : state) {
        k->doit(e, v.data() + size * (n % kFrames), unsigned(size), 0, n, 0);
        if (!c.wait(++n)) {
            state.SkipWithError("no output");
            break;
        }
    }
    k->destroy(e);
}
BENCHMARK(BM_EncodeClass)->Unit(benchmark::kMillisecond)->UseRealTime();

// libx264 set up as the class sets it up: one thread, no B-frames, ABR.
x264_t *openDirectX264()
{
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", "zerolatency");
    p.i_log_level = X264_LOG_NONE;
    p.i_width = W;
    p.i_height = H;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    p.b_annexb = 0;
    p.b_repeat_headers = 0;
    p.i_bframe = 0;
    p.i_keyint_max = 7200;
    p.i_threads = 1;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 1536;
    p.rc.i_vbv_max_bitrate = 2304;
    p.rc.i_vbv_buffer_size = 2304;
    x264_param_apply_profile(&p, "high");
    return x264_encoder_open(&p);
}

void BM_EncodeX264(benchmark::State &state)
{
    auto v = clip();
    x264_t *enc = openDirectX264();
    size_t size = size_t(W) * H * 3 / 2, n = 0;
    for (auto _ : state) {
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        uint8_t *f = v.data() + size * (n % kFrames);
        in.img.plane[0] = f;
        in.img.plane[1] = f + W * H;
        in.img.plane[2] = f + W * H + W * H / 4;
        in.img.i_stride[0] = W;
        in.img.i_stride[1] = in.img.i_stride[2] = W / 2;
        in.i_pts = int64_t(n++);
        x264_nal_t *nals;
        int count;
        benchmark::DoNotOptimize(x264_encoder_encode(enc, &nals, &count, &in, &out));
    }
    x264_encoder_close(enc);
}
BENCHMARK(BM_EncodeX264)->Unit(benchmark::kMillisecond)->UseRealTime();

// The units of a 720p stream, made once by the class encoder.
const Counter &stream()
{
    static Counter *c = [] {
        setUp();
        auto v = clip();
        auto *c = new Counter;
        c->keep = true;
        const ZezCodecClass *k = ZezVt_EncoderClass();
        void *e = k->create("H264.encoder", Counter::out, c);
        ZezVtConfig cfg{};
        cfg.width = W;
        cfg.height = H;
        cfg.kbps = 1500;
        k->reset(e, reinterpret_cast<const ZezCodec *>(&cfg));
        size_t size = size_t(W) * H * 3 / 2;
        for (int f = 0; f < kFrames; ++f)
            k->doit(e, v.data() + size * f, unsigned(size), 0, f, 0);
        c->wait(kFrames);
        k->destroy(e);
        return c;
    }();
    return *c;
}

// The registry's H.264 decoder class set up for the stream's pictures.
void *openClassDecoder(const Counter &s, ZezCodecOutput out, void *ctx)
{
    const ZezCodecClass *k = ZezVt_DecoderClass();
    void *d = k->create("H264.decoder", out, ctx);
    k->set(d, kZezCodecKeySps, s.units[0].data(), int(s.units[0].size()));
    k->set(d, kZezCodecKeyPps, s.units[1].data(), int(s.units[1].size()));
    ZezVtConfig cfg{};
    cfg.width = W;
    cfg.height = H;
    k->reset(d, reinterpret_cast<const ZezCodec *>(&cfg));
    return d;
}

void BM_DecodeClass(benchmark::State &state)
{
    const Counter &s = stream();
    const ZezCodecClass *k = ZezVt_DecoderClass();
    Counter c;
    void *d = openClassDecoder(s, Counter::out, &c);
    // The stream's pictures from unit 2 on (the key frame), one unit each, over and over.
    size_t n = 0, i = 2;
    for (auto _ : state) {
        if (i >= s.units.size())
            i = 2;
        k->doit(d, s.units[i].data(), unsigned(s.units[i].size()), 0, n, 1);
        ++i;
        if (!c.wait(++n)) {
            state.SkipWithError("no picture");
            break;
        }
    }
    k->destroy(d);
}
BENCHMARK(BM_DecodeClass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The platform's decompression session alone, as the class drives it: the
// share of the class's figure that the stand-in platform spends (decoding
// and the NV12 output a hardware decoder hands out) rather than the class.
void BM_DecodeSession(benchmark::State &state)
{
    using namespace wexo::hwcodec;
    const Counter &s = stream();
    auto sessions = ZezVt_Sessions();
    FormatDescription f;
    sessions->createFormatDescription(kCodecH264, {s.units[0], s.units[1]}, 4, f);
    std::atomic<size_t> pictures{0};
    std::unique_ptr<DecompressionSession> d;
    sessions->createDecompressionSession(
        f, kPixel420f, [&](uintptr_t, int32_t, const DecodedImage *img) { if (img) pictures.fetch_add(1); }, d);
    size_t n = 0, i = 2;
    std::vector<uint8_t> sample;
    for (auto _ : state) {
        if (i >= s.units.size())
            i = 2;
        const std::vector<uint8_t> &u = s.units[i++];
        sample.assign({uint8_t(u.size() >> 24), uint8_t(u.size() >> 16), uint8_t(u.size() >> 8), uint8_t(u.size())});
        sample.insert(sample.end(), u.begin(), u.end());
        d->decodeFrame(sample.data(), sample.size(), n);
        ++n;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pictures.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (pictures.load() < n) {
            state.SkipWithError("no picture");
            break;
        }
    }
    d->invalidate();
}
BENCHMARK(BM_DecodeSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// libavcodec's H.264 decoder on one thread, fed Annex B access units made
// of the stream's units; counts the pictures it hands out.
struct DirectDecoder {
    explicit DirectDecoder(const Counter &s) : s(s)
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx, codec, nullptr);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~DirectDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    DirectDecoder(const DirectDecoder &) = delete;
    DirectDecoder &operator=(const DirectDecoder &) = delete;
    void send(std::initializer_list<size_t> idx)
    {
        b.clear();
        for (size_t i : idx) {
            b.insert(b.end(), {0, 0, 0, 1});
            b.insert(b.end(), s.units[i].begin(), s.units[i].end());
        }
        b.resize(b.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        pkt->data = b.data();
        pkt->size = int(b.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++pictures;
            if (keep)
                keepPicture();
            av_frame_unref(frame);
        }
    }
    // The picture as I420 rows, for the check that both legs give the same.
    void keepPicture()
    {
        std::vector<uint8_t> p;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? (frame->width + 1) / 2 : frame->width;
            const int h = plane ? (frame->height + 1) / 2 : frame->height;
            for (int r = 0; r < h; ++r) {
                const uint8_t *row = frame->data[plane] + size_t(r) * frame->linesize[plane];
                p.insert(p.end(), row, row + w);
            }
        }
        keep->push_back(std::move(p));
    }
    const Counter &s;
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    std::vector<uint8_t> b;
    size_t pictures = 0;
    std::vector<std::vector<uint8_t>> *keep = nullptr;
};

void BM_DecodeLibavcodec(benchmark::State &state)
{
    const Counter &s = stream();
    DirectDecoder dd(s);
    dd.send({0, 1});
    size_t i = 2;
    for (auto _ : state) {
        if (i >= s.units.size())
            i = 2;
        dd.send({i++});
    }
}
BENCHMARK(BM_DecodeLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- paired legs ----

// Counts the class's last units, waking the waiter without a spin once the
// count it waits for is reached: woken at every picture, the measuring thread
// would add two context switches a frame to the class's CPU time on one CPU.
struct BlockingCounter {
    std::mutex mu;
    std::condition_variable cv;
    size_t lasts = 0, target = 0;
    static void out(void *u, const unsigned char *, unsigned, uintptr_t, int last)
    {
        auto *c = static_cast<BlockingCounter *>(u);
        if (!last)
            return;
        std::lock_guard<std::mutex> lock(c->mu);
        if (++c->lasts >= c->target)
            c->cv.notify_all();
    }
    bool wait(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu);
        target = n;
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return lasts >= n; });
    }
};

constexpr int kRounds = 101, kBlock = 6;

// The two legs (each advancing its own stream by kBlock frames a call, false
// on failure) paired for kRounds rounds after one to warm up, timed by the
// process's CPU time (the session's worker does the work).
void runPaired(benchmark::State &state, const std::function<bool()> &classLeg, const std::function<bool()> &directLeg)
{
    wexo::bench::runPairedLegs(state, 1, kRounds, wexo::bench::processCpuSeconds, classLeg, directLeg, "no output",
                               "class_ms", "direct_ms", 1000.0 / kBlock);
}

void BM_EncodePaired(benchmark::State &state)
{
    setUp();
    wexo::bench::PinnedToOneCpu pin;
    const auto v = clip();
    const size_t size = size_t(W) * H * 3 / 2;
    const ZezCodecClass *k = ZezVt_EncoderClass();
    BlockingCounter c;
    void *e = k->create("H264.encoder", BlockingCounter::out, &c);
    ZezVtConfig cfg{};
    cfg.width = W;
    cfg.height = H;
    cfg.kbps = 1500;
    cfg.profile[0] = 'H';
    k->reset(e, reinterpret_cast<const ZezCodec *>(&cfg));
    x264_t *enc = openDirectX264();
    size_t classFrames = 0, directFrames = 0;
    auto classLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++classFrames)
            k->doit(e, v.data() + size * (classFrames % kFrames), unsigned(size), 0, classFrames, 0);
        return c.wait(classFrames);
    };
    auto directLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++directFrames) {
            x264_picture_t in, out;
            x264_picture_init(&in);
            in.img.i_csp = X264_CSP_I420;
            in.img.i_plane = 3;
            const uint8_t *f = v.data() + size * (directFrames % kFrames);
            in.img.plane[0] = const_cast<uint8_t *>(f);
            in.img.plane[1] = const_cast<uint8_t *>(f + W * H);
            in.img.plane[2] = const_cast<uint8_t *>(f + W * H + W * H / 4);
            in.img.i_stride[0] = W;
            in.img.i_stride[1] = in.img.i_stride[2] = W / 2;
            in.i_pts = int64_t(directFrames);
            x264_nal_t *nals;
            int count;
            if (x264_encoder_encode(enc, &nals, &count, &in, &out) <= 0)
                return false;
        }
        return true;
    };
    runPaired(state, classLeg, directLeg);
    x264_encoder_close(enc);
    k->destroy(e);
}
BENCHMARK(BM_EncodePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both legs give the user the same pictures: the class's I420 output is
// libavcodec's yuv420p picture, frame by frame.
bool samePictures(const Counter &s)
{
    struct Keeper {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::vector<uint8_t>> pictures;
        static void out(void *u, const unsigned char *d, unsigned n, uintptr_t, int last)
        {
            auto *k = static_cast<Keeper *>(u);
            std::lock_guard<std::mutex> lock(k->mu);
            if (last)
                k->pictures.emplace_back(d, d + n);
            k->cv.notify_all();
        }
    } keeper;
    const ZezCodecClass *k = ZezVt_DecoderClass();
    void *d = openClassDecoder(s, Keeper::out, &keeper);
    std::vector<std::vector<uint8_t>> direct;
    DirectDecoder dd(s);
    dd.keep = &direct;
    dd.send({0, 1});
    const size_t n = std::min<size_t>(2 * kBlock, s.units.size() - 2);
    for (size_t i = 2; i < 2 + n; ++i) {
        k->doit(d, s.units[i].data(), unsigned(s.units[i].size()), 0, i, 1);
        dd.send({i});
    }
    bool same;
    {
        std::unique_lock<std::mutex> lock(keeper.mu);
        same = keeper.cv.wait_for(lock, std::chrono::seconds(5), [&] { return keeper.pictures.size() >= n; }) &&
               keeper.pictures == direct;
    }
    k->destroy(d);
    return same;
}

void BM_DecodePaired(benchmark::State &state)
{
    const Counter &s = stream();
    if (!samePictures(s)) {
        state.SkipWithError("the class's pictures differ from libavcodec's");
        return;
    }
    wexo::bench::PinnedToOneCpu pin;
    const ZezCodecClass *k = ZezVt_DecoderClass();
    BlockingCounter c;
    void *d = openClassDecoder(s, BlockingCounter::out, &c);
    DirectDecoder dd(s);
    dd.send({0, 1});
    // Both legs walk the stream's pictures from unit 2 on (the key frame), over and over.
    size_t classUnit = 2, classFrames = 0, directUnit = 2;
    auto classLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++classUnit, ++classFrames) {
            if (classUnit >= s.units.size())
                classUnit = 2;
            k->doit(d, s.units[classUnit].data(), unsigned(s.units[classUnit].size()), 0, classFrames, 1);
        }
        return c.wait(classFrames);
    };
    auto directLeg = [&] {
        const size_t before = dd.pictures;
        for (int i = 0; i < kBlock; ++i, ++directUnit) {
            if (directUnit >= s.units.size())
                directUnit = 2;
            dd.send({directUnit});
        }
        return dd.pictures == before + kBlock;
    };
    runPaired(state, classLeg, directLeg);
    k->destroy(d);
}
BENCHMARK(BM_DecodePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// The platform's decompression session alone against libavcodec, paired the
// same way: the share of the class's decode ratio that the stand-in platform
// spends (the NV12 output a hardware decoder hands out) rather than the class.
void BM_DecodeSessionPaired(benchmark::State &state)
{
    using namespace wexo::hwcodec;
    const Counter &s = stream();
    wexo::bench::PinnedToOneCpu pin;
    auto sessions = ZezVt_Sessions();
    FormatDescription f;
    sessions->createFormatDescription(kCodecH264, {s.units[0], s.units[1]}, 4, f);
    BlockingCounter c;
    std::unique_ptr<DecompressionSession> d;
    sessions->createDecompressionSession(
        f, kPixel420f,
        [&](uintptr_t, int32_t, const DecodedImage *img) {
            if (img)
                BlockingCounter::out(&c, nullptr, 0, 0, 1);
        },
        d);
    DirectDecoder dd(s);
    std::vector<uint8_t> sample;
    dd.send({0, 1});
    size_t sessionUnit = 2, sessionFrames = 0, directUnit = 2;
    auto sessionLeg = [&] {
        for (int i = 0; i < kBlock; ++i, ++sessionUnit, ++sessionFrames) {
            if (sessionUnit >= s.units.size())
                sessionUnit = 2;
            const std::vector<uint8_t> &u = s.units[sessionUnit];
            sample.assign({uint8_t(u.size() >> 24), uint8_t(u.size() >> 16), uint8_t(u.size() >> 8), uint8_t(u.size())});
            sample.insert(sample.end(), u.begin(), u.end());
            d->decodeFrame(sample.data(), sample.size(), sessionFrames);
        }
        return c.wait(sessionFrames);
    };
    auto directLeg = [&] {
        const size_t before = dd.pictures;
        for (int i = 0; i < kBlock; ++i, ++directUnit) {
            if (directUnit >= s.units.size())
                directUnit = 2;
            dd.send({directUnit});
        }
        return dd.pictures == before + kBlock;
    };
    runPaired(state, sessionLeg, directLeg);
    d->invalidate();
}
BENCHMARK(BM_DecodeSessionPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
