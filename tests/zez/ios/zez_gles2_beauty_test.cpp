// The beauty filter on Mesa's software rasteriser: the one-frame-behind
// hand-off, its output against a NumPy model of the shader passes (smoothing,
// sharpening, lookup tables, colour space round trip), the parameter calls and the
// thread under frames and parameter changes arriving together.
#include "zez/ios/zez_gles2_beauty.h"

#include "tests/support/test_support.h"
#include "tests/zez/zez_test_util.h"

#include <math.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

// Mesa's own races under TSan are suppressed by the renderer test of this executable.

namespace {

using zez::ios::ZezGLES2Beauty;

constexpr int kW = 160, kH = 120;

template <class F> bool waitFor(F cond, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Smooth colour ramps with sharp block edges, so the sharpening has work.
std::vector<uint8_t> picture(int w, int h, int seed = 0)
{
    int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f[size_t(y) * w + x] = uint8_t(40 + (x + seed) % 100 + ((x / 10 + y / 10) % 2) * 60);
    uint8_t *u = f.data() + size_t(w) * h, *v = u + size_t(cw) * ch;
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
            u[size_t(y) * cw + x] = uint8_t(100 + x / 2);
            v[size_t(y) * cw + x] = uint8_t(150 - y / 2);
        }
    return f;
}

// The shader passes for a smoothing strength, neutral hue and saturation, with
// an optional whitening table mixed in fully: the quarter-size mean and
// difference (each target rounded to 8 bits), the final pass. Input: RGBA pictures (source, then the
// 512x512 table when given); output: the expected RGBA picture.
const char kModel[] = R"PY(
import sys, numpy as np
w, h, table, strength = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1", float(sys.argv[4])
hue, sat, contrast = (float(v) / 100 for v in sys.argv[5:8])
raw = sys.stdin.buffer.read()
S = np.frombuffer(raw[:w*h*4], np.uint8).reshape(h, w, 4)[..., :3] / 255.0
def sample(img, x, y):
    # GL_LINEAR with clamp-to-edge at texel-space coordinates (centres at i + 0.5)
    H, W = img.shape[:2]
    x = x - 0.5; y = y - 0.5
    x0 = np.floor(x).astype(int); y0 = np.floor(y).astype(int)
    fx = (x - x0)[..., None]; fy = (y - y0)[..., None]
    def at(yy, xx): return img[np.clip(yy, 0, H-1), np.clip(xx, 0, W-1)]
    return (at(y0, x0) * (1-fx) * (1-fy) + at(y0, x0+1) * fx * (1-fy)
            + at(y0+1, x0) * (1-fx) * fy + at(y0+1, x0+1) * fx * fy)
q8 = lambda a: np.round(np.clip(a, 0, 1) * 255) / 255  # an RGBA8 target
uv = lambda img, u, v: sample(img, u * img.shape[1], v * img.shape[0])
qw, qh = w // 4, h // 4
sx, sy = (0.635 / qw, 1.5 / qh) if qw <= qh else (1.5 / qw, 0.635 / qh)
qv, qu = (np.mgrid[0:qh, 0:qw] + 0.5) / np.array([qh, qw])[:, None, None]
blur = lambda img, ox, oy: q8(sum(uv(img, qu + k * ox, qv + k * oy) for k in range(-4, 5)) * 0.1111)
M = blur(blur(S, sx, 0), 0, sy)
D = blur(blur(q8(np.minimum(((uv(S, qu, qv) - M) * 6) ** 2, 1)), sx, 0), 0, sy)
yy, xx = np.mgrid[0:h, 0:w] + 0.5
Mf, Df = uv(M, xx / w, yy / h), uv(D, xx / w, yy / h)
value = np.clip((np.minimum(S[..., 0], Mf[..., 0] - 0.1) - 0.2) * 4, 0, 1)
a = Df.mean(-1)
k = (1 - a / (a + 0.1)) * value * strength
k = np.where(k > 0.8, k, np.where(k > 0.1, k * 0.9, k * 0.1))[..., None]
r = S + (Mf - S) * k
dx, dy = 0.00139 * w, 0.00078 * h
G = lambda ox, oy: sample(S, xx + ox, yy + oy)[..., 1]
g = (0.25 * S[..., 1] + 0.125 * (G(dx, 0) + G(-dx, 0) + G(0, dy) + G(0, -dy))
     + 0.0625 * (G(dx, dy) + G(dx, -dy) + G(-dx, dy) + G(-dx, -dy)))
hh = (S[..., 1] - g + 0.5)[..., None]
e = 2 * hh + r - 1
e = np.where(hh >= 0.5, np.minimum(e, 1), np.maximum(e, 0))
c = r + (e - r) * 0.1
if table:
    T = np.frombuffer(raw[w*h*4:], np.uint8).reshape(512, 512, 4)[..., :3] / 255.0
    b = c[..., 2] * 63
    def tile(t):
        return sample(T, (t % 8) * 64 + 0.5 + c[..., 0] * 63, (t // 8) * 64 + 0.5 + c[..., 1] * 63)
    fr = (b - np.floor(b))[..., None]
    c = tile(np.floor(b)) * (1 - fr) + tile(np.ceil(b)) * fr
R, Gc, B = c[..., 0], c[..., 1], c[..., 2]
Y = 0.299*R + 0.587*Gc + 0.114*B
Cb = -0.1687*R - 0.3313*Gc + 0.5*B
Cr = 0.5*R - 0.4187*Gc - 0.0813*B
t, sv = (hue - 0.5) * np.pi, sat - 0.5 + 1
Cb, Cr = (np.clip(sv * (np.cos(t) * Cb + np.sin(t) * Cr), -0.5, 0.5),
          np.clip(sv * (np.cos(t) * Cr - np.sin(t) * Cb), -0.5, 0.5))
Y = np.clip(Y, 0, 1)
o = np.stack([Y + 1.402*Cr, Y - 0.34414*Cb - 0.71414*Cr, Y + 1.772*Cb], -1)
o = (o - 0.5) * (1 + 0.4 * contrast) + 0.5
o = np.round(np.clip(o, 0, 1) * 255).astype(np.uint8)
a = np.full((h, w, 1), 255, np.uint8)
sys.stdout.buffer.write(np.concatenate([o, a], -1).tobytes())
)PY";

class BeautyTest : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        ZezGLES2Beauty::setBundleDir(saved_);
    }
    void TearDown() override
    {
        beauty.StopBeauty();
        ZezGLES2Beauty::setBundleDir(saved_);
        ZezTest::TearDown();
    }
    void start(int w = kW, int h = kH)
    {
        ASSERT_EQ(beauty.StartBeauty(w, h), 0);
        ASSERT_TRUE(waitFor([&] { return beauty.isInit(); })) << "the beauty thread never became ready";
    }
    // Runs one frame through the filter: queue it, wait for it, hand out
    // its result with a second frame.
    std::vector<uint8_t> filtered(const std::vector<uint8_t> &in)
    {
        auto first = in;
        EXPECT_EQ(beauty.Beauty_Process(first.data(), kW, kH), -1);
        EXPECT_TRUE(waitFor([&] { return beauty.outputReady(); }));
        auto second = picture(kW, kH, 7);
        EXPECT_EQ(beauty.Beauty_Process(second.data(), kW, kH), 0);
        return second;
    }
    // The model's picture for an I420 input, converted back to I420 as the
    // filter does.
    // Colour: hue, saturation and contrast as the filter takes them (0..100).
    std::vector<uint8_t> model(const std::vector<uint8_t> &in, const std::string &tablePath = {}, double smooth = 0,
                               std::array<int, 3> colour = {50, 50, 0})
    {
        std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
        EXPECT_GE(Zez_ConvertFromI420(rgba.data(), 4, in.data(), kW, kH), 0);
        std::string input(rgba.begin(), rgba.end());
        if (!tablePath.empty()) {
            std::vector<uint8_t> t;
            int tw = 0, th = 0;
            EXPECT_TRUE(zez::ios::loadPngRgba(tablePath, t, tw, th));
            input.append(t.begin(), t.end());
        }
        auto run = wexo::test::runPython(kModel, {std::to_string(kW), std::to_string(kH), tablePath.empty() ? "0" : "1",
                                          std::to_string(smooth), std::to_string(colour[0]),
                                          std::to_string(colour[1]), std::to_string(colour[2])},
                                         input);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.size(), rgba.size());
        run.out.resize(rgba.size());
        std::vector<uint8_t> out(in.size());
        int ow = kW, oh = kH;
        EXPECT_GE(Zez_ConvertToI420(out.data(), 4, reinterpret_cast<const uint8_t *>(run.out.data()),
                                    int(rgba.size()), kW, kH, 0, 0, &ow, &oh, 0),
                  0);
        return out;
    }
    static void neutral(ZezGLES2Beauty &b) { b.Beauty_Strength(0, 50, 50, 0, 0, 0, 0); }

    wexo::test::TempDir tables_;   // outlives the filter, which reads its bundle as it starts
    ZezGLES2Beauty beauty;
    std::string saved_ = ZezGLES2Beauty::bundleDir();
};

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += double(a[i] - b[i]) * double(a[i] - b[i]);
    return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * double(a.size()) / se);
}

int maxDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int m = 0;
    for (size_t i = 0; i < a.size(); i++)
        m = std::max(m, abs(int(a[i]) - int(b[i])));
    return m;
}

TEST_F(BeautyTest, RunsOneFrameBehindAndRestartsForAnotherSize)
{
    neutral(beauty);
    start();
    auto in = picture(kW, kH);
    auto out = filtered(in);
    // The second frame's buffer holds the first frame's processed picture.
    EXPECT_GE(psnr(out, model(in)), 38.0);
    // The sharpening is there: the model is much nearer than the input.
    EXPECT_GT(psnr(out, model(in)), psnr(out, in) + 10);

    auto other = picture(kW * 2, kH * 2);
    EXPECT_EQ(beauty.Beauty_Process(other.data(), kW * 2, kH * 2), -99);
    ASSERT_EQ(beauty.reStart(kW * 2, kH * 2), 0);
    ASSERT_TRUE(waitFor([&] { return beauty.isInit(); }));
    EXPECT_EQ(beauty.Beauty_Process(other.data(), kW * 2, kH * 2), -1);
    EXPECT_EQ(beauty.Beauty_Process(in.data(), kW, kH), -99);
    // A null picture and one starting with a zero byte are dropped.
    ASSERT_TRUE(waitFor([&] { return beauty.outputReady(); }));
    EXPECT_EQ(beauty.Beauty_Process(nullptr, kW * 2, kH * 2), -1);
    other[0] = 0;
    EXPECT_EQ(beauty.Beauty_Process(other.data(), kW * 2, kH * 2), -1);
}

TEST_F(BeautyTest, SmoothingMatchesTheModelOfItsPasses)
{
    beauty.Beauty_Strength(0, 50, 50, 80, 0, 0, 0);
    start();
    auto in = picture(kW, kH);
    auto out = filtered(in);
    auto expect = model(in, {}, 0.8);
    EXPECT_GE(psnr(out, expect), 38.0);
    EXPECT_GT(psnr(out, expect), psnr(out, model(in)) + 6); // the smoothing did act
}

TEST_F(BeautyTest, HueSaturationAndContrastMatchTheModel)
{
    auto in = picture(kW, kH);
    for (std::array<int, 3> c : {std::array<int, 3>{70, 50, 0}, {50, 90, 0}, {30, 20, 60}}) {
        beauty.Beauty_Strength(c[2], c[0], c[1], 0, 0, 0, 0);
        start();
        auto out = filtered(in);
        EXPECT_GE(psnr(out, model(in, {}, 0, c)), 38.0) << c[0] << " " << c[1] << " " << c[2];
        // The change shows: the neutral model is far off.
        EXPECT_GT(psnr(out, model(in, {}, 0, c)), psnr(out, model(in)) + 15) << c[0] << " " << c[1] << " " << c[2];
        beauty.StopBeauty();
    }
}

TEST_F(BeautyTest, WhiteningTablesMatchTheLookupModel)
{
    auto in = picture(kW, kH);
    // The identity table leaves the neutral picture.
    neutral(beauty);
    start();
    auto plain = filtered(in);
    beauty.StopBeauty();
    beauty.Beauty_Strength(0, 50, 50, 0, 0, 100, 0);
    start();
    auto white = filtered(in);
    EXPECT_LE(maxDiff(white, plain), 2);
    beauty.StopBeauty();

    // A table that turns the channels, in a bundle of our own (a folder of this run: copies of
    // the suite may run side by side in one build tree).
    std::string dir = tables_.path() + "/bundle";
    std::string made = wexo::test::runOracle("/usr/bin/python3 " +
                                             wexo::test::shellQuote(wexo::test::sourceDir() + "/scripts/make-beauty-tables") +
                                             " " + wexo::test::shellQuote(dir) + " && cp " + wexo::test::shellQuote(dir + "/f3.png") +
                                             " " + wexo::test::shellQuote(dir + "/eff_00.png") + " && echo ok")
                           .out;
    ASSERT_EQ(made, "ok\n");
    ZezGLES2Beauty::setBundleDir(dir);
    start();
    auto turned = filtered(in);
    auto expect = model(in, dir + "/eff_00.png");
    EXPECT_LE(maxDiff(turned, expect), 2);
    EXPECT_GT(maxDiff(turned, plain), 20); // the table did change the picture
}

// Frames from a camera thread while another changes every parameter and the
// filter: pictures keep coming out and nothing races (run under TSan too).
TEST_F(BeautyTest, FramesAndParameterChangesTogether)
{
    start();
    std::atomic<bool> stop{false};
    std::thread params([&] {
        for (int i = 0; !stop.load(); i++) {
            beauty.Beauty_Strength(i % 101, (i * 3) % 101, 50, (i * 7) % 101, i % 60, i % 40, i % 30);
            beauty.Filterselect(1 + i % 12);
            beauty.ReadJson(i % 2 ? R"({"smooth":30})" : R"({"OpenAll":1})");
            std::this_thread::yield();
        }
    });
    int outputs = 0;
    auto frame = picture(kW, kH);
    bool ok = waitFor([&] {
        auto f = frame;
        if (beauty.Beauty_Process(f.data(), kW, kH) == 0)
            outputs++;
        return outputs >= 20;
    });
    stop = true;
    params.join();
    EXPECT_TRUE(ok) << outputs;
}

} // namespace
