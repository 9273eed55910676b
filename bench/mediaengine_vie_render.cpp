// The external renderer's conversion of a 720p picture beside libyuv called
// directly (target: within 1.1x) and libswscale (ratio reported), and a JPEG
// snapshot beside TurboJPEG's encoder of the same planes (target: within 1.2x).
// Compare on one core with --benchmark_enable_random_interleaving and several
// repetitions (CPU time).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "video_engine/vie_renderer.h"

#ifdef WEXO_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif
#ifdef WEXO_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using namespace ruvedor;

constexpr int kW = 1280, kH = 720;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> p(static_cast<size_t>(CalcBufferSize(kI420, kW, kH)));
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return p;
}

class NullRenderer : public ExternalRenderer {
public:
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    int DeliverRawFrame(unsigned char* buffer, int, unsigned int, int64_t) override
    {
        benchmark::DoNotOptimize(buffer);
        return 0;
    }
};

// Formats by RawVideoType value.
const int kFormats[] = {1, 2, 3, 5, 6, 7, 8, 9};

void BM_ExternalRendererOurs(benchmark::State& state)
{
    const auto pixels = Picture();
    VideoFrame frame;
    frame.VerifyAndAllocate(static_cast<uint32_t>(pixels.size()));
    std::copy(pixels.begin(), pixels.end(), frame.buffer);
    frame.length = static_cast<uint32_t>(pixels.size());
    frame.width = kW;
    frame.height = kH;
    NullRenderer sink;
    ViEExternalRendererImpl impl;
    impl.SetViEExternalRenderer(&sink, static_cast<RawVideoType>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(impl.RenderFrame(1, frame));
}
BENCHMARK(BM_ExternalRendererOurs)->DenseRange(1, 3)->DenseRange(5, 9);

void BM_ExternalRendererLibyuv(benchmark::State& state)
{
    const auto src = Picture();
    std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
    const int cw = kW / 2;
    const uint8_t *y = src.data(), *u = y + kW * kH, *v = u + cw * (kH / 2);
    uint8_t* d = dst.data();
    const int format = static_cast<int>(state.range(0));
    for (auto _ : state) {
        switch (format) {
        case kVideoYV12:
            libyuv::I420Copy(y, kW, v, cw, u, cw, d, kW, d + kW * kH, cw, d + kW * kH + cw * (kH / 2), cw, kW, kH);
            break;
        case kVideoYUY2:
            libyuv::I420ToYUY2(y, kW, u, cw, v, cw, d, 2 * kW, kW, kH);
            break;
        case kVideoUYVY:
            libyuv::I420ToUYVY(y, kW, u, cw, v, cw, d, 2 * kW, kW, kH);
            break;
        case kVideoARGB:
            libyuv::I420ToARGB(y, kW, u, cw, v, cw, d, 4 * kW, kW, kH);
            break;
        case kVideoRGB24:
            libyuv::I420ToRGB24(y, kW, u, cw, v, cw, d, 3 * kW, kW, kH);
            break;
        case kVideoRGB565:
            libyuv::I420ToRGB565(y, kW, u, cw, v, cw, d, 2 * kW, kW, kH);
            break;
        case kVideoARGB4444:
            libyuv::I420ToARGB4444(y, kW, u, cw, v, cw, d, 2 * kW, kW, kH);
            break;
        case kVideoARGB1555:
            libyuv::I420ToARGB1555(y, kW, u, cw, v, cw, d, 2 * kW, kW, kH);
            break;
        }
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ExternalRendererLibyuv)->DenseRange(1, 3)->DenseRange(5, 9);

#ifdef WEXO_BENCH_SWSCALE
AVPixelFormat SwsFormat(int format)
{
    switch (format) {
    case kVideoYV12:
        return AV_PIX_FMT_YUV420P;   // the same planes, named in the other order
    case kVideoYUY2:
        return AV_PIX_FMT_YUYV422;
    case kVideoUYVY:
        return AV_PIX_FMT_UYVY422;
    case kVideoARGB:
        return AV_PIX_FMT_BGRA;
    case kVideoRGB24:
        return AV_PIX_FMT_BGR24;
    case kVideoRGB565:
        return AV_PIX_FMT_RGB565LE;
    case kVideoARGB4444:
        return AV_PIX_FMT_RGB444LE;
    default:
        return AV_PIX_FMT_RGB555LE;
    }
}

void BM_ExternalRendererSwscale(benchmark::State& state)
{
    const auto src = Picture();
    std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
    const AVPixelFormat out = SwsFormat(static_cast<int>(state.range(0)));
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, out, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* in_planes[3] = {src.data(), src.data() + kW * kH, src.data() + kW * kH * 5 / 4};
    const int in_strides[3] = {kW, kW / 2, kW / 2};
    uint8_t* out_planes[3] = {dst.data(), dst.data() + kW * kH, dst.data() + kW * kH * 5 / 4};
    const int bpp = out == AV_PIX_FMT_BGRA ? 4 : out == AV_PIX_FMT_BGR24 ? 3 : 2;
    int out_strides[3] = {kW * bpp, 0, 0};
    if (out == AV_PIX_FMT_YUV420P)
        out_strides[0] = kW, out_strides[1] = out_strides[2] = kW / 2;
    for (auto _ : state) {
        sws_scale(sws, in_planes, in_strides, 0, kH, out_planes, out_strides);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_ExternalRendererSwscale)->DenseRange(1, 3)->DenseRange(5, 9);
#endif

std::string SnapshotPath() { return "/tmp/wexo_bench_vie_render_snapshot.jpg"; }

// The snapshot's encoder writes its file, as the snapshot does.
void BM_SnapshotJpegOurs(benchmark::State& state)
{
    auto pixels = Picture();
    RawImage image;
    image.buffer = pixels.data();
    image.length = image.size = static_cast<uint32_t>(pixels.size());
    image.width = kW;
    image.height = kH;
    JpegEncoder encoder;
    encoder.SetFileName(SnapshotPath().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.Encode(image));
    remove(SnapshotPath().c_str());
}
BENCHMARK(BM_SnapshotJpegOurs);

#ifdef WEXO_BENCH_TURBOJPEG
// TurboJPEG from the same I420 planes at libjpeg's default quality (75), the
// file written too.
void BM_SnapshotJpegTurbo(benchmark::State& state)
{
    const auto pixels = Picture();
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        tjCompressFromYUV(tj, pixels.data(), kW, 1, kH, TJSAMP_420, &jpeg, &size, 75, 0);
        FILE* f = fopen(SnapshotPath().c_str(), "wb");
        if (f) {
            fwrite(jpeg, 1, size, f);
            fclose(f);
        }
    }
    tjFree(jpeg);
    tjDestroy(tj);
    remove(SnapshotPath().c_str());
}
BENCHMARK(BM_SnapshotJpegTurbo);
#endif

} // namespace
