// The OpenGL ES renderers on Mesa's software rasteriser: pictures read back
// from the view and compared with a NumPy/SciPy reference drawn from the same
// I420 frame, layer bookkeeping, render events and the drawable's life.
#include "zez/ios/zez_effect_fx.h"
#include "zez/ios/zez_gl_render.h"

#include "tests/zez/ios/zez_render_fixture.h"

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

// Under ThreadSanitizer: Mesa's software rasteriser synchronises its worker
// threads in code the sanitizer does not see, so races reported inside the
// driver are its own. Nothing of ours is in that library.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}

namespace zez_gl_render_test {

namespace {

using namespace zez::ios;
using wexo::platform::DisplayLink;
using wexo::platform::HostView;
using wexo::platform::MainQueue;

// Flat 8x8 blocks: the reference compares only pixels whose samples fall
// inside one block, so a picture shifted, turned or mirrored by as little as
// a pixel shows.
std::vector<uint8_t> rampFrame(int w, int h, int seed = 0)
{
    return zeztest::blockFrame(w, h, seed);
}

// Draws the expected view from the frames with the BT.601 video-range formula
// and compares it with the picture read back, away from quad edges.
const char kReference[] = R"PY(
import sys, json, numpy as np
from scipy.ndimage import map_coordinates, binary_erosion
P = json.loads(sys.argv[1]); data = sys.stdin.buffer.read()
vw, vh = P['vw'], P['vh']; off = 0
ys, xs = np.mgrid[0:vh, 0:vw]
X = (xs + 0.5) / vw * 2 - 1; Y = 1 - (ys + 0.5) / vh * 2
exp = np.zeros((vh, vw, 4)); cover = np.zeros((vh, vw), int); valid = np.ones((vh, vw), bool)
for L in P['layers']:
    w, h = L['w'], L['h']; cw, ch = (w + 1) // 2, (h + 1) // 2
    f = np.frombuffer(data[off:off + w * h + 2 * cw * ch], np.uint8).astype(float); off += w * h + 2 * cw * ch
    tw, th = 1, 1
    while tw < w: tw *= 2
    while th < h: th *= 2
    rot = L.get('rot', 0); hw, hh = L.get('hw', 1.0), L.get('hh', 1.0)
    ww, wh = (P['wh'], P['ww']) if rot in (90, 270) else (P['ww'], P['wh'])
    qx, qy = hw * ww, hh * wh
    sx, sy = w / qx, h / qy; s = min(sx, sy); fm = L['fill']
    fit = fm == 2
    if fm == 3:
        shown = qy * sx if sx <= sy else qx * sy; whole = h if sx <= sy else w
        fit = (whole - shown) / whole >= 0.3
    if fit:
        cx = cy = 0.0; a, b = sy, sx
        fsx, fsy = (b / a, 1.0) if b <= a else (1.0, a / b)
    else:
        cx = (w - qx * s) * 0.5 / tw; cy = (h - qy * s) * 0.5 / th; fsx = fsy = 1.0
    t = np.radians(rot); c, sn = np.cos(t), np.sin(t)
    Xr = c * X + sn * Y; Yr = -sn * X + c * Y
    Xl = (Xr - L.get('cx', 0.0)) / fsx; Yl = (Yr - L.get('cy', 0.0)) / fsy
    ul = (Xl / hw + 1) / 2; vl = (1 - Yl / hh) / 2
    inside = (ul >= 0) & (ul <= 1) & (vl >= 0) & (vl <= 1)
    if L.get('mirror', 0) == 1: ul = 1 - ul
    if L.get('mirror', 0) == 2: vl = 1 - vl
    hx, hy = (w - 1) / tw / 2, (h - 1) / th / 2
    S = hx + (hx - cx) * (2 * ul - 1); T = hy + (hy - cy) * (2 * vl - 1)
    Yp = f[:w * h].reshape(h, w) / 255
    U = f[w * h:w * h + cw * ch].reshape(ch, cw) / 255; V = f[w * h + cw * ch:].reshape(ch, cw) / 255
    smp = lambda p, sc: map_coordinates(p, [T * th * sc - 0.5, S * tw * sc - 0.5], order=1, mode='nearest')
    yv = smp(Yp, 1); uv = smp(U, 0.5) - 0.5; vv = smp(V, 0.5) - 0.5
    def flat(p, sc):
        r = T * th * sc - 0.5; c = S * tw * sc - 0.5
        vals = [map_coordinates(p, [np.clip(fr(r), 0, p.shape[0] - 1), np.clip(fc(c), 0, p.shape[1] - 1)], order=0)
                for fr in (np.floor, np.ceil) for fc in (np.floor, np.ceil)]
        return np.ptp(np.stack(vals), 0) == 0
    exact = flat(Yp, 1) & flat(U, 0.5) & flat(V, 0.5)
    if L.get('mode') == 'grey':
        rgb = np.stack([yv, yv, yv], -1)
    else:
        yy = 1.1643 * (yv - 0.0625)
        rgb = np.stack([yy + 1.5958 * vv, yy - 0.39173 * uv - 0.81290 * vv, yy + 2.017 * uv], -1)
        if 'matrix' in L:
            m = np.array(L['matrix']).reshape(3, 4)
            rgb = rgb @ m[:, :3].T + m[:, 3]
    px = np.concatenate([np.clip(rgb, 0, 1) * 255, np.full(rgb.shape[:2] + (1,), 255.0)], -1)
    exp[inside] = px[inside]
    valid &= (binary_erosion(inside, iterations=2, border_value=1) & exact) | binary_erosion(~inside, iterations=2, border_value=1)
    cover += inside
act = np.frombuffer(data[off:off + vw * vh * 4], np.uint8).reshape(vh, vw, 4).astype(float)
d = np.abs(np.round(exp) - act).max(-1)
print(json.dumps({'max': float(d[valid].max()), 'covered': int(((cover > 0) & valid).sum()), 'valid': int(valid.sum())}))
)PY";

struct RefLayer {
    int w, h, fill;
    std::vector<uint8_t> frame;
    std::string extra; // more JSON members: "rot", "mirror", "cx", ...
};

class GlRender : public zeztest::RenderTest {
protected:
    // Max difference against the reference over interior pixels; fails on
    // oracle errors or when the layers cover too little.
    double compare(const std::vector<RefLayer> &layers, int minCovered = 100)
    {
        int vw = 0, vh = 0;
        auto got = pixels(&vw, &vh);
        auto b = view.bounds();
        std::string args = "{\"vw\":" + std::to_string(vw) + ",\"vh\":" + std::to_string(vh) +
                           ",\"ww\":" + std::to_string(b.width) + ",\"wh\":" + std::to_string(b.height) + ",\"layers\":[";
        std::string input;
        for (size_t i = 0; i < layers.size(); i++) {
            auto &l = layers[i];
            args += (i ? ",{" : "{") + std::string("\"w\":") + std::to_string(l.w) + ",\"h\":" + std::to_string(l.h) +
                    ",\"fill\":" + std::to_string(l.fill) + l.extra + "}";
            input.append(l.frame.begin(), l.frame.end());
        }
        args += "]}";
        input.append(got.begin(), got.end());
        auto r = wexo::test::runPython(kReference, {args}, input);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        auto num = [&](const char *key) {
            auto p = r.out.find(key);
            return p == std::string::npos ? -1.0 : atof(r.out.c_str() + p + strlen(key) + 2);
        };
        EXPECT_GE(num("\"covered\""), minCovered) << r.out;
        return r.exitCode == 0 ? num("\"max\"") : 1e9;
    }
};

// ---- host view and creation ----

TEST_F(GlRender, CreatesTheRendererOfTheRenderType)
{
    HostView v(10, 10);
    struct Case {
        int type;
        bool gles2;
    } cases[] = {{0, false}, {1, true}, {5, false}, {-3, false}};
    for (auto c : cases) {
        auto r = Zez_VideoRenderNew(&v, c.type);
        EXPECT_EQ(dynamic_cast<ZezGLES2Render *>(r.get()) != nullptr, c.gles2) << c.type;
        EXPECT_NE(dynamic_cast<ZezGLRender *>(r.get()), nullptr) << c.type;
    }
    EXPECT_EQ(Zez_VideoRenderNew(nullptr, 1), nullptr);
}

TEST_F(GlRender, StartStopAndTheDrawingConditions)
{
    auto *r = make(1, 64, 48);
    EXPECT_EQ(r->VideoRenderStop(), -12302);
    EXPECT_FALSE(r->isActive());

    // Started in the background: answered 0, nothing drawn until the app is back.
    wexo::platform::appEnterBackground();
    EXPECT_EQ(r->VideoRenderStart(1), 0);
    EXPECT_EQ(r->VideoRenderStart(1), -12301);
    EXPECT_EQ(logsWith("already start render").size(), 1u);
    EXPECT_EQ(DisplayLink::liveCount(), 0);
    wexo::platform::appBecomeActive();
    EXPECT_EQ(DisplayLink::liveCount(), 1);

    // No window, zero bounds or hidden: no drawable.
    view.setInWindow(false);
    refresh();
    EXPECT_FALSE(r->hasContext());
    view.setInWindow(true);
    view.setHidden(true);
    refresh();
    EXPECT_FALSE(r->hasContext());
    view.setHidden(false);
    refresh();
    EXPECT_TRUE(r->hasContext());
    EXPECT_EQ(r->viewWidth(), 64);
    EXPECT_EQ(r->viewHeight(), 48);

    // A resize reallocates the colour buffer at the next refresh, scaled.
    view.setContentsScale(2);
    view.setBounds({0, 0, 40, 30});
    refresh();
    EXPECT_EQ(r->viewWidth(), 80);
    EXPECT_EQ(r->viewHeight(), 60);
    EXPECT_TRUE(r->isActive());
    EXPECT_EQ(r->VideoRenderStop(), 0);
    EXPECT_FALSE(r->hasContext());
    EXPECT_EQ(DisplayLink::liveCount(), 0);
    EXPECT_FALSE(r->isActive());
}

// ---- pictures against the reference ----

TEST_F(GlRender, PlainPictureMatchesTheReferenceOnBothRenderers)
{
    auto f = rampFrame(64, 48);
    std::vector<uint8_t> gles[2];
    for (int type : {1, 0}) {
        auto *r = make(type, 64, 48);
        ASSERT_EQ(r->VideoRenderAdd("cam", 0, 1), 0);
        ASSERT_EQ(r->VideoRenderStart(type), 0);
        send("cam", f, 64, 48);
        refresh();
        ASSERT_EQ(view.presentCount() > 0, true);
        EXPECT_LE(compare({{64, 48, 1, f, ""}}, 1000), 2.0) << "type " << type;
        gles[type] = pixels();
        render.reset();
    }
    // The two renderers agree within 2 levels inside the blocks (pixels whose
    // neighbours all show the same colour).
    int worst = 0, compared = 0;
    auto px = [&](int t, int x, int y, int c) { return int(gles[t][(size_t(y) * 64 + x) * 4 + c]); };
    for (int y = 1; y < 47; y++)
        for (int x = 1; x < 63; x++) {
            bool flat = true;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    for (int c = 0; c < 3; c++)
                        flat = flat && abs(px(1, x + dx, y + dy, c) - px(1, x, y, c)) <= 1;
            if (!flat)
                continue;
            compared++;
            for (int c = 0; c < 4; c++)
                worst = std::max(worst, abs(px(0, x, y, c) - px(1, x, y, c)));
        }
    EXPECT_GT(compared, 800);
    EXPECT_LE(worst, 2);
}

TEST_F(GlRender, FillModesCropFitAndSwitchAtThirtyPercent)
{
    auto f = rampFrame(640, 480);
    struct Case {
        int fill, actual;
        float cropPx, fitX, fitY;
    } cases[] = {
        // s = min(640/375, 480/667): (640 - 375 s) / 2 = 185.0 texels cut each side.
        {1, 1, 185.03f, 1, 1},
        // Fitted: the quad keeps the width, 281.25 of 667 points high.
        {2, 2, 0, 1, 281.25f / 667},
        // The crop would lose 58 % of the columns: fitted instead.
        {3, 2, 0, 1, 281.25f / 667},
    };
    for (auto c : cases) {
        for (int type : {1, 0}) {
            auto *r = make(type);
            r->VideoRenderAdd("a", 0, c.fill);
            r->VideoRenderStart(type);
            send("a", f, 640, 480);
            refresh();
            EXPECT_EQ(r->VideoRenderActualFillMode("a"), c.actual);
            const float *p = r->VideoRenderRectPara("a");
            ASSERT_NE(p, nullptr);
            EXPECT_NEAR(p[0], c.cropPx, 0.05) << c.fill;
            EXPECT_NEAR(p[0] / 1024, c.cropPx / 1024, 1e-4);
            EXPECT_FLOAT_EQ(p[1], 0);
            EXPECT_NEAR(p[2], c.fitX, 1e-4);
            EXPECT_NEAR(p[3], c.fitY, 1e-4);
            EXPECT_LE(compare({{640, 480, c.fill, f, ""}}), 2.0) << "fill " << c.fill << " type " << type;
            render.reset();
        }
    }
    EXPECT_EQ(Zez_VideoRenderNew(&view, 1)->VideoRenderActualFillMode("none"), -1);
}

TEST_F(GlRender, OrientationMirrorsMoveAndZOrder)
{
    auto a = rampFrame(64, 48), b = rampFrame(32, 32, 40);
    struct Case {
        const char *name;
        int orient, mirror;
        float move[4];
        std::string extra;
        int sourceType = 2, frameMirror = 0, device = 0;
    } cases[] = {
        {"turned", 90, 0, {0, 0, 1, 1}, ",\"rot\":90"},
        {"upside down", 180, 0, {0, 0, 1, 1}, ",\"rot\":180"},
        {"left-right", 0, 1, {0, 0, 1, 1}, ",\"mirror\":1"},
        {"top-bottom", 0, 2, {0, 0, 1, 1}, ",\"mirror\":2"},
        // Right half, top quarter: centre (0.5, 0.75), half sizes (0.5, 0.25).
        {"moved", 0, 0, {0.5f, 0, 1, 0.25f}, ",\"cx\":0.5,\"cy\":0.75,\"hw\":0.5,\"hh\":0.25"},
        // The local preview follows the device: turned by 360 - 90, and by half a
        // turn more when the camera marks its frames mirrored but nothing mirrors them.
        {"preview", -1, 3, {0, 0, 1, 1}, ",\"rot\":270", 1, 0, 90},
        {"preview marked mirrored", -1, 0, {0, 0, 1, 1}, ",\"rot\":90", 1, 1, 90},
        {"preview mirrored", -1, 3, {0, 0, 1, 1}, ",\"rot\":270,\"mirror\":1", 1, 1, 90},
    };
    for (auto &c : cases) {
        for (int type : {1, 0}) {
            auto *r = make(type, 64, 48);
            Zez_OnDeviceRotation(c.device);
            r->VideoRenderAdd("a", 0, 1);
            r->VideoRenderSetOrient(c.orient);
            EXPECT_EQ(r->VideoRenderMirror("a", c.mirror), 0);
            EXPECT_EQ(r->VideoRenderMove("a", c.move[0], c.move[1], c.move[2], c.move[3]), 0);
            r->VideoRenderStart(type);
            send("a", a, 64, 48, c.sourceType, 0, c.frameMirror);
            refresh();
            EXPECT_LE(compare({{64, 48, 1, a, c.extra}}, 100), 2.0) << c.name << " type " << type;
            render.reset();
        }
    }
    Zez_OnDeviceRotation(0);
    // Two layers: the one of higher z-order drawn over the other, whatever the adding order.
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("top", 5, 2);
    r->VideoRenderAdd("under", 1, 1);
    r->VideoRenderMove("top", 0.25f, 0.25f, 0.75f, 0.75f);
    r->VideoRenderStart(1);
    send("under", a, 64, 48);
    send("top", b, 32, 32);
    refresh();
    EXPECT_LE(compare({{64, 48, 1, a, ""}, {32, 32, 2, b, ",\"hw\":0.5,\"hh\":0.5"}}), 2.0);
    EXPECT_EQ(r->VideoRenderMove("none", 0, 0, 1, 1), -12026);
    EXPECT_EQ(r->VideoRenderMirror("none", 1), -12026);
}

TEST_F(GlRender, ViewIsReshapedToThePictureInModesZeroAndFour)
{
    struct Case {
        int fill, w, h;
        float expectW, expectH;
    } cases[] = {
        {0, 640, 480, 375, 281.25f}, // q = 0.4217: reshaped
        {0, 360, 640, 375, 667},     // q = 0.9995: kept
        {4, 360, 640, 375, 667},     // 0.05 % below the 0.1 % of mode 4
        {0, 362, 640, 375, 667},     // 0.6 %: kept in mode 0 ...
        {4, 362, 640, 375, 662.98f}, // ... reshaped in mode 4
    };
    for (auto c : cases) {
        auto *r = make(1);
        r->VideoRenderAdd("remote", 0, c.fill);
        r->VideoRenderSetOrient(0);
        send("remote", rampFrame(c.w, c.h), c.w, c.h, 0);
        MainQueue::instance().drain();
        EXPECT_NEAR(view.bounds().width, c.expectW, 0.01) << c.fill << " " << c.w;
        EXPECT_NEAR(view.bounds().height, c.expectH, 0.01) << c.fill << " " << c.w;
        render.reset();
        view.setBounds({0, 0, 375, 667});
    }
    // Turned by the view's orientation: the room of the parent is exchanged
    // and the view's transform turns a quarter.
    auto *r = make(1);
    r->VideoRenderAdd("remote", 0, 0);
    send("remote", rampFrame(640, 480), 640, 480, 0);
    MainQueue::instance().drain();
    EXPECT_EQ(r->VideoRenderSetOrient(90), 0);
    EXPECT_NEAR(view.bounds().width, 667, 0.01);
    EXPECT_NEAR(view.bounds().height, 375, 0.01);
    EXPECT_NEAR(view.rotation(), M_PI / 2, 1e-9);
    EXPECT_EQ(view.animations().back().seconds, 0.3);
}

// ---- layers and events ----

TEST_F(GlRender, EventsOfFramesDrawsRestartsAndStoppedSources)
{
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("cam", 0, 1);
    r->VideoRenderStart(1);
    auto f = rampFrame(64, 48);
    send("cam", f, 64, 48, 2, 90);
    EXPECT_EQ(eventCount(26), 1);
    EXPECT_NE(lastEvent(26).find("\"Width\":48"), std::string::npos) << lastEvent(26);
    refresh();
    EXPECT_EQ(eventCount(27), 1);
    EXPECT_EQ(eventCount(28), 0);
    send("cam", f, 64, 48, 2, 90);
    refresh();
    EXPECT_EQ(eventCount(28), 0);
    // A restart reports the size again.
    r->VideoRenderStop();
    r->VideoRenderStart(1);
    send("cam", f, 64, 48, 2, 90);
    refresh();
    EXPECT_EQ(eventCount(28), 1);
    // A new size: 28, and 26 only once per layer.
    auto g = rampFrame(32, 16);
    send("cam", g, 32, 16, 2, 0);
    refresh();
    EXPECT_EQ(eventCount(28), 2);
    EXPECT_EQ(eventCount(26), 1);
    // Each null frame asks for the removal; the layer stays.
    for (int i = 0; i < 3; i++)
        Zez_OnVideoRender("cam", 2, 0, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(eventCount(29), 3);
    EXPECT_NE(r->getLayer("cam"), nullptr);
    // Frames of other ids are not this layer's.
    send("other", g, 32, 16);
    EXPECT_EQ(eventCount(26), 1);
}

TEST_F(GlRender, ZeroSizeFramesFreezeAndWaitingFrames)
{
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(1);
    std::vector<uint8_t> none(4);
    send("a", none, 0, 0);
    refresh();
    EXPECT_EQ(eventCount(26), 0);
    auto f = rampFrame(64, 48), g = rampFrame(64, 48, 60);
    send("a", f, 64, 48);
    EXPECT_EQ(eventCount(26), 1);
    // A frame arriving while one waits is dropped, the waiting one drawn.
    send("a", g, 64, 48);
    refresh();
    auto first = pixels();
    EXPECT_LE(compare({{64, 48, 1, f, ""}}), 2.0);
    // Frozen with a texture: frames are dropped; unfreezing redraws.
    EXPECT_EQ(r->VideoRenderFreeze("a", 1), 0);
    send("a", g, 64, 48);
    refresh();
    EXPECT_EQ(pixels(), first);
    uint64_t presents = view.presentCount();
    EXPECT_EQ(r->VideoRenderFreeze("a", 0), 0);
    refresh();
    EXPECT_EQ(view.presentCount(), presents + 1);
    EXPECT_EQ(r->VideoRenderFreeze("absent", 1), 0);
}

TEST_F(GlRender, SameZOrderDisplacesAndRemovalKeepsOtherEntries)
{
    auto *r = make(1, 64, 48);
    EXPECT_EQ(r->VideoRenderAdd("first", 3, 1), 0);
    EXPECT_EQ(r->VideoRenderAdd("second", 3, 1), 0);
    EXPECT_EQ(logsWith("first override by second").size(), 1u);
    EXPECT_EQ(r->getLayer("first")->zOrder, -1);
    r->VideoRenderStart(1);
    auto a = rampFrame(64, 48), b = rampFrame(64, 48, 50);
    send("first", a, 64, 48);
    send("second", b, 64, 48);
    refresh();
    EXPECT_LE(compare({{64, 48, 1, b, ""}}), 2.0);
    // The displaced layer still takes frames, and its removal leaves the drawn one.
    EXPECT_EQ(r->getLayer("first")->width, 64);
    EXPECT_EQ(r->VideoRenderRemove("first"), 0);
    EXPECT_EQ(r->VideoRenderRemove("first"), -12026);
    send("second", b, 64, 48);
    refresh();
    EXPECT_LE(compare({{64, 48, 1, b, ""}}), 2.0);
    // Re-adding moves the layer in z-order and reports its size again.
    EXPECT_EQ(r->VideoRenderAdd("second", 9, 2), 0);
    EXPECT_EQ(r->getLayer("second")->zOrder, 9);
    send("second", b, 64, 48);
    refresh();
    EXPECT_EQ(eventCount(28), 1);
    // Replace: the layer takes the new id; an id in use is refused.
    EXPECT_EQ(r->VideoRenderAdd("third", 1, 1), 0);
    EXPECT_EQ(r->VideoRenderReplace("second", "third"), -12026);
    EXPECT_EQ(r->VideoRenderReplace("absent", "x"), -12026);
    EXPECT_EQ(r->VideoRenderReplace("second", "renamed"), 0);
    EXPECT_EQ(r->getLayer("second"), nullptr);
    int before = eventCount(28);
    // The new id's first frame counts as a mirror change: with the default mode
    // (7) a flip from the left runs and drawing pauses for its first half.
    send("renamed", a, 32, 32);
    refresh();
    EXPECT_EQ(eventCount(28), before);
    ASSERT_FALSE(view.animations().empty());
    EXPECT_EQ(view.animations().back().kind, "transition");
    EXPECT_EQ(view.animations().back().seconds, 0.5);
    EXPECT_EQ(view.animations().back().options,
              wexo::platform::kViewTransitionFlipFromLeft | wexo::platform::kViewAnimationAllowAnimatedContent);
    clock_.advanceMs(249);
    refresh();
    EXPECT_EQ(eventCount(28), before);
    clock_.advanceMs(1);
    refresh();
    EXPECT_EQ(eventCount(28), before + 1);
    EXPECT_EQ(r->VideoRenderRemoveAll(), 0);
    EXPECT_EQ(r->getLayer("third"), nullptr);
    EXPECT_TRUE(r->isActive()); // still started
}

TEST_F(GlRender, TexturesGrowInPowersOfTwoAndComeBackAfterTheBackground)
{
    for (int type : {1, 0}) {
        auto *r = make(type, 64, 48);
        r->VideoRenderAdd("a", 0, 1);
        r->VideoRenderStart(type);
        struct Step {
            int w, h, tw, th;
        } steps[] = {{640, 480, 1024, 512}, {1280, 720, 2048, 1024}, {640, 480, 2048, 1024}};
        for (auto s : steps) {
            send("a", rampFrame(s.w, s.h), s.w, s.h);
            refresh();
            EXPECT_EQ(r->getLayer("a")->textureWidth, s.tw);
            EXPECT_EQ(r->getLayer("a")->textureHeight, s.th);
        }
        auto before = pixels();
        uint64_t presents = view.presentCount();
        wexo::platform::appEnterBackground();
        EXPECT_FALSE(r->hasContext());
        refresh();
        EXPECT_EQ(view.presentCount(), presents);
        wexo::platform::appBecomeActive();
        refresh();
        EXPECT_TRUE(r->hasContext());
        EXPECT_EQ(view.presentCount(), presents + 1);
        EXPECT_EQ(pixels(), before) << type;
        render.reset();
    }
}

// ---- effects ----

TEST_F(GlRender, BlurWeightsAgreeWithNumPy)
{
    EffectParam ten;
    ten.count = 1;
    snprintf(ten.params[0].name, sizeof ten.params[0].name, "pixels");
    ten.params[0].value = 10;
    struct Case {
        const EffectParam *param;
        int taps, kept, merged, pairs;
    } cases[] = {{nullptr, 14, 15, 7, 7}, {&ten, 20, 21, 10, 7}};
    for (auto c : cases) {
        BlurPlan p = GaussianBlur::plan(8, c.param);
        EXPECT_EQ(p.taps, c.taps);
        EXPECT_EQ(p.kept, c.kept);
        EXPECT_EQ(p.merged, c.merged);
        EXPECT_EQ(p.pairs, c.pairs);
        std::string got;
        for (size_t j = 0; j < p.offsets.size(); j++)
            got += std::to_string(p.offsets[j]) + " " + std::to_string(p.pairWeights[j]) + " ";
        auto r = wexo::test::runPython(R"PY(
import sys, numpy as np
n, s = int(sys.argv[1]), 19.0
i = np.arange(n + 1); w = np.exp(-i**2 / (2 * s * s)) / np.sqrt(2 * np.pi * s * s)
w = w[:np.argmax(w <= 1e-4)] if (w <= 1e-4).any() else w
w = w / (w[0] + 2 * w[1:].sum())
got = np.array(sys.stdin.read().split(), float).reshape(-1, 2)
for j in range(len(w) // 2):
    a, b = w[2*j+1], w[2*j+2]
    o = (a * (2*j+1) + b * (2*j+2)) / (a + b)
    assert abs(got[j][0] - o) < 1e-4 and abs(got[j][1] - (a + b)) < 1e-6, (j, got[j], o, a + b)
print("ok", len(w))
)PY",
                                       {std::to_string(c.taps)}, got);
        EXPECT_EQ(r.out, "ok " + std::to_string(c.kept) + "\n");
        // Pairs beyond the varyings are fetched in the fragment stage.
        std::string vs, fs;
        GaussianBlur::shaderTexts(p, true, vs, fs);
        size_t fragmentFetches = 0;
        for (size_t at = fs.find("vBase + _param.xy"); at != std::string::npos; at = fs.find("vBase + _param.xy", at + 1))
            fragmentFetches++;
        EXPECT_EQ(fragmentFetches, size_t(c.merged - c.pairs));
    }
}

TEST_F(GlRender, GreyColourMatricesAndMagnifierMatchNumPy)
{
    auto f = rampFrame(64, 48);
    struct Case {
        int effect;
        std::string extra;
    } cases[] = {
        {2, ",\"mode\":\"grey\""},
        {5, ",\"matrix\":[0.393,0.769,0.189,0,0.349,0.686,0.168,0,0.272,0.534,0.131,0]"},
        {6, ",\"matrix\":[-1,0,0,1,0,-1,0,1,0,0,-1,1]"},
        {7, ",\"matrix\":[1.7,0.1,0.1,-0.287,0,1.7,0.1,-0.287,0,0.1,1.6,-0.287]"},
    };
    for (auto &c : cases) {
        auto *r = make(1, 64, 48);
        r->VideoRenderAdd("a", 0, 1);
        r->VideoRenderStart(1);
        EXPECT_EQ(r->VideoRenderEffect("a", c.effect, nullptr), 0);
        send("a", f, 64, 48);
        refresh();
        EXPECT_LE(compare({{64, 48, 1, f, c.extra}}, 1000), 2.0) << c.effect;
        render.reset();
    }
    // Magnifier: inside the circle the picture is the one at centre + offset / zoom.
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(1);
    send("a", f, 64, 48);
    refresh();
    auto plain = pixels();
    EXPECT_EQ(r->VideoRenderEffect("a", 4, R"({"x":0.5,"y":0.5,"radius":0.25,"zoom":2})"), 0);
    send("a", f, 64, 48);
    refresh();
    auto mag = pixels();
    auto at = [](const std::vector<uint8_t> &p, int x, int y, int c) { return int(p[(size_t(y) * 64 + x) * 4 + c]); };
    // The circle: centre 31.5 texels, radius 0.25 of min(63, 47) = 11 texels.
    // Inside, a pixel shows the one half as far from the centre; the pixels
    // compared lie inside flat blocks of the picture.
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(at(mag, 40, 28, c), at(plain, 36, 26, c), 1) << c;
        EXPECT_NEAR(at(mag, 36, 16, c), at(plain, 34, 20, c), 1) << c;
        EXPECT_NEAR(at(mag, 60, 5, c), at(plain, 60, 5, c), 1) << c; // outside
        EXPECT_NEAR(at(mag, 4, 44, c), at(plain, 4, 44, c), 1) << c;
    }
    EXPECT_NE(mag, plain);
}

TEST_F(GlRender, BlurChainDrawsFourPassesAndMatchesScipy)
{
    auto f = rampFrame(256, 256);
    // A checker gives the blur something to do.
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            f[size_t(y) * 256 + x] = ((x / 16 + y / 16) & 1) ? 200 : 40;
    auto *r = dynamic_cast<ZezGLES2Render *>(make(1, 256, 256));
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(1);
    send("a", f, 256, 256);
    refresh();
    auto plain = pixels();
    EXPECT_EQ(r->VideoRenderEffect("a", 1, nullptr), 0);
    send("a", f, 256, 256);
    refresh();
    EXPECT_EQ(r->drawsLastRefresh(), 4);
    // The refresh that made the intermediate targets draws what later ones do.
    auto firstBlur = pixels();
    bool opaque = true;
    for (size_t i = 3; i < firstBlur.size(); i += 4)
        opaque = opaque && firstBlur[i] == 255;
    EXPECT_TRUE(opaque);
    send("a", f, 256, 256);
    refresh();
    EXPECT_EQ(pixels(), firstBlur);
    // Two passes (horizontal, vertical) of one texel steps: a separable Gaussian of sigma 3.
    EXPECT_EQ(r->VideoRenderEffect("a", 1, R"({"iterate":2,"hoffset":1,"voffset":1,"sigma":3})"), 0);
    r->cachedEffect(4)->release(); // the sigma is read when the program is built
    send("a", f, 256, 256);
    refresh();
    EXPECT_EQ(r->drawsLastRefresh(), 3);
    auto blurred = pixels();
    std::string input(plain.begin(), plain.end());
    input.append(blurred.begin(), blurred.end());
    auto res = wexo::test::runPython(R"PY(
import sys, numpy as np
from scipy.ndimage import gaussian_filter
d = np.frombuffer(sys.stdin.buffer.read(), np.uint8).astype(float).reshape(2, 256, 256, 4)
ref = np.stack([gaussian_filter(d[0][..., c], 3.0, mode='nearest', truncate=4.0) for c in range(3)], -1)
got = d[1][..., :3]
e = ((ref - got)[24:-24, 24:-24] ** 2).mean()
print('%.2f' % (10 * np.log10(255.0 ** 2 / max(e, 1e-12))))
)PY",
                                     {}, input);
    ASSERT_EQ(res.exitCode, 0) << res.out;
    EXPECT_GE(atof(res.out.c_str()), 40.0) << res.out;
    RecordProperty("blur_psnr_db", res.out.substr(0, res.out.find('\n')));

    // Two layers share one blur program; one leaving the chain keeps it for the other.
    r->VideoRenderAdd("b", 1, 1);
    EXPECT_EQ(r->VideoRenderEffect("b", 1, nullptr), 0);
    send("b", f, 256, 256);
    refresh();
    unsigned program = r->cachedEffect(4)->program;
    EXPECT_NE(program, 0u);
    EXPECT_EQ(r->VideoRenderEffect("a", 0, nullptr), 0);
    EXPECT_EQ(r->cachedEffect(4)->program, program);
}

TEST_F(GlRender, RefusedEffectsAndInvalidJson)
{
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(1);
    auto f = rampFrame(64, 48);
    EXPECT_EQ(r->VideoRenderEffect("a", 3, nullptr), -1);
    EXPECT_EQ(r->getLayer("a")->effect, -1);
    send("a", f, 64, 48);
    refresh();
    auto p = pixels();
    EXPECT_EQ(std::count(p.begin(), p.end(), 0), long(p.size())); // not drawn
    for (const char *bad : {"[1,2]", "{\"a\":", "7", "{\"x\":1}}"})
        EXPECT_EQ(r->VideoRenderEffect("a", 2, bad), -1) << bad;
    EXPECT_FALSE(logsWith("json invalid:").empty());
    EXPECT_EQ(r->VideoRenderEffect("a", 9, nullptr), -1);
    EXPECT_EQ(r->VideoRenderEffect("absent", 0, nullptr), -1);
    // Twelve keys: the first ten kept.
    EXPECT_EQ(r->VideoRenderEffect("a", 0,
                                   R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12})"),
              0);
    auto *ep = r->getLayer("a")->effectParam.get();
    EXPECT_EQ(ep->count, 10);
    EXPECT_STREQ(ep->params[9].name, "k10");
    EXPECT_EQ(*ep->find("k3"), 3);
    send("a", f, 64, 48);
    refresh();
    EXPECT_LE(compare({{64, 48, 1, f, ""}}), 2.0);
}

TEST_F(GlRender, LightAndTimedMatching)
{
    auto *r = make(1, 64, 48);
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(1);
    auto f = rampFrame(64, 48);
    EXPECT_EQ(r->VideoRenderMatch("a", 2, nullptr), 0);
    send("a", f, 64, 48);
    refresh();
    EXPECT_NE(lastEvent(32).find("\"Matching\":50"), std::string::npos) << lastEvent(32);
    ZezSensorData light{};
    light.types = 16;
    light.brightness = 121;
    Zez_OnSensorData(&light);
    refresh();
    EXPECT_NE(lastEvent(32).find("\"Matching\":100"), std::string::npos) << lastEvent(32);
    EXPECT_EQ(r->VideoRenderMatch("a", 0, nullptr), 0);
    EXPECT_EQ(r->VideoRenderMatch("a", 1, nullptr), -1);
    EXPECT_EQ(r->VideoRenderMatch("a", 2, "{oops"), -1);
    EXPECT_EQ(r->VideoRenderMatch("absent", 2, nullptr), -1);

    // Timed: the first frame at the deadline resets the effect and reports 100 once.
    EXPECT_EQ(r->VideoRenderEffect("a", 2, nullptr), 0);
    EXPECT_EQ(r->VideoRenderMatch("a", 3, R"({"TimeStamp":5000,"Action":"ResetEffect"})"), 0);
    int before = eventCount(32);
    send("a", f, 64, 48, 2, 0, 0, 4999);
    refresh();
    EXPECT_EQ(eventCount(32), before);
    EXPECT_EQ(r->getLayer("a")->effect, 2);
    send("a", f, 64, 48, 2, 0, 0, 5000);
    refresh();
    EXPECT_EQ(eventCount(32), before + 1);
    EXPECT_NE(lastEvent(32).find("\"Matching\":100"), std::string::npos);
    EXPECT_EQ(r->getLayer("a")->effect, 0);
    send("a", f, 64, 48, 2, 0, 0, 6000);
    refresh();
    EXPECT_EQ(eventCount(32), before + 1);
    EXPECT_LE(compare({{64, 48, 1, f, ""}}), 2.0);
}

// Frame threads feed four layers while the main thread draws, adds, removes
// and changes effects.
TEST_F(GlRender, FrameThreadsBesideTheDrawLoop)
{
    make(1, 64, 48);
    int sent = feedBesideDrawLoop(4, 2000);
    refresh();
    EXPECT_GE(sent, 2000);
    EXPECT_GT(view.presentCount(), 20u);
    EXPECT_TRUE(logsWith("glError").empty());
}

} // namespace

}  // namespace zez_gl_render_test
