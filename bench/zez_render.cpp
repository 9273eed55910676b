// Renderer costs per 720p layer frame on Mesa's software rasteriser: the frame
// intake's copy against one memcpy, a whole refresh (upload, draw, read-back)
// on GLES1, GLES2 and the CPU renderer of type 4, GLES1's CPU RGBA conversion
// against GLES2's three-plane upload, a refresh with each effect, and the CPU
// renderer's drawing of one layer and its blur.
#include "platform/mainqueue/main_queue.h"
#include "platform/render/display_link.h"
#include "platform/render/host_view.h"
#include "platform/render/cpu_raster.h"
#include "zez/ios/zez_gl_render.h"
#include "zez/ios/zez_mtl_render.h"
#include "zez/zez.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using wexo::platform::DisplayLink;
using wexo::platform::HostView;
using zez::ios::ZezGLRender;

constexpr int W = 1280, H = 720;

std::vector<uint8_t> picture()
{
    std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
    std::mt19937 rng(3);
    for (auto &c : p)
        c = uint8_t(64 + rng() % 128);
    return p;
}

struct Scene {
    explicit Scene(int type, int effect = 0) : view(W, H)
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        DisplayLink::setStepped(true);
        Zez_LogSetLevel(4);
        view.setSuperview(&parent);
        render = type == 4 ? Zez_VideoRenderNewMetal(&view, 4) : Zez_VideoRenderNew(&view, type);
        r = dynamic_cast<ZezGLRender *>(render.get());
        r->VideoRenderAdd("b", 0, 1);
        if (effect)
            r->VideoRenderEffect("b", effect, nullptr);
        r->VideoRenderStart(type);
        // Context, programs and textures are made here, outside the timing.
        for (int i = 0; i < 2; i++) {
            frame();
            refresh();
        }
    }
    void frame()
    {
        int w = W, h = H;
        Zez_OnVideoRender("b", 2, 0, 0, &w, &h, pic.data(), 0);
    }
    void refresh()
    {
        wexo::platform::MainQueue::instance().drain();
        DisplayLink::stepAll();
    }
    HostView parent{W, H};
    HostView view;
    std::shared_ptr<zez::ios::ZezRender> render;
    ZezGLRender *r = nullptr;
    std::vector<uint8_t> pic = picture();
};

void BM_FrameMemcpy(benchmark::State &state)
{
    auto src = picture();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_FrameMemcpy);

// The delivering thread's share: the callback registry, the slot claim and the copy.
void BM_FrameIntake(benchmark::State &state)
{
    Scene s(1);
    s.r->VideoRenderStop();
    s.r->getLayer("b")->frameState.store(0);
    auto *layer = s.r->getLayer("b");
    for (auto _ : state) {
        s.frame();
        layer->frameState.store(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.pic.size()));
}
BENCHMARK(BM_FrameIntake);

// Intake, upload, draw and read-back of the view: Arg 0 GLES1, 1 GLES2, 4 the CPU renderer.
void BM_FrameToView(benchmark::State &state)
{
    Scene s(int(state.range(0)));
    for (auto _ : state) {
        s.frame();
        s.refresh();
    }
    state.SetLabel(state.range(0) == 4 ? "CPU" : state.range(0) ? "GLES2" : "GLES1");
}
BENCHMARK(BM_FrameToView)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The CPU renderer's draw of one 720p layer over the whole view (linear
// sampling of an RGBA texture), against a memcpy of the same RGBA bytes.
void BM_CpuLayerDraw(benchmark::State &state)
{
    using wexo::platform::CpuTexture;
    CpuTexture src(W, H), dst(W, H);
    std::mt19937 rng(5);
    for (auto &c : src.rgba)
        c = uint8_t(rng());
    // The crop mapping of a full view: texel centres on pixel centres.
    const wexo::platform::CpuVertex v[6] = {{{-1, 1, 0, 1}, {0, 0}, {}}, {{1, 1, 0, 1}, {1, 0}, {}},
                                           {{-1, -1, 0, 1}, {0, 1}, {}}, {{1, 1, 0, 1}, {1, 0}, {}},
                                           {{-1, -1, 0, 1}, {0, 1}, {}}, {{1, -1, 0, 1}, {1, 1}, {}}};
    for (auto _ : state) {
        if (state.range(0))
            memcpy(dst.rgba.data(), src.rgba.data(), src.rgba.size());
        else
            wexo::platform::cpuDrawStrip(dst, v, 6, src, wexo::platform::CpuFragment::Picture);
        benchmark::DoNotOptimize(dst.rgba.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.rgba.size()));
    state.SetLabel(state.range(0) ? "memcpy" : "draw");
}
BENCHMARK(BM_CpuLayerDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The CPU renderer's Gaussian blur (sigma 9) of one 720p picture.
void BM_CpuBlur(benchmark::State &state)
{
    wexo::platform::CpuTexture src(W, H), dst(W, H);
    std::mt19937 rng(7);
    for (auto &c : src.rgba)
        c = uint8_t(rng());
    wexo::platform::CpuGaussianBlur blur(9.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(blur.encode(src, dst));
}
BENCHMARK(BM_CpuBlur)->Unit(benchmark::kMillisecond);

// GLES1's CPU work per frame: I420 to RGBA.
void BM_Gles1RgbaConversion(benchmark::State &state)
{
    auto src = picture();
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(Zez_ConvertFromI420(rgba.data(), 4, src.data(), W, H));
}
BENCHMARK(BM_Gles1RgbaConversion)->Unit(benchmark::kMillisecond);

// GLES2's upload per frame: three luminance planes into their textures.
void BM_Gles2PlaneUpload(benchmark::State &state)
{
    Scene s(1);
    s.frame();
    s.refresh();
    auto *layer = s.r->getLayer("b");
    s.r->makeCurrentContext();
    const uint8_t *p = s.pic.data();
    for (auto _ : state) {
        glBindTexture(GL_TEXTURE_2D, layer->textures[0]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_LUMINANCE, GL_UNSIGNED_BYTE, p);
        glBindTexture(GL_TEXTURE_2D, layer->textures[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W / 2, H / 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, p + W * H);
        glBindTexture(GL_TEXTURE_2D, layer->textures[2]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W / 2, H / 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, p + W * H * 5 / 4);
        glFinish();
    }
}
BENCHMARK(BM_Gles2PlaneUpload)->Unit(benchmark::kMillisecond);

// A whole GLES2 refresh with each effect (1 and 8: four passes).
void BM_Effect(benchmark::State &state)
{
    Scene s(1, int(state.range(0)));
    for (auto _ : state) {
        s.frame();
        s.refresh();
    }
}
BENCHMARK(BM_Effect)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
