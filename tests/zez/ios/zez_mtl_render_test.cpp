// The CPU renderer of render type 4 against the GLES2 renderer on Mesa (two
// independent drawing paths), SciPy's Gaussian for the blur, and the layer,
// event and view life it shares with the GL renderers.
#include "zez/ios/zez_mtl_render.h"

#include "tests/zez/ios/zez_render_fixture.h"

#include <math.h>


namespace {

using namespace zez::ios;
using wexo::platform::DisplayLink;
using wexo::platform::MainQueue;
using zeztest::blockFrame;

// What compareFlat found. Both numbers are needed: worst stays 0 when no pixel was compared, so a
// test must check compared as well.
struct Flat {
    int worst = 0;
    int compared = 0;
};

// Pixels whose 3x3 neighbourhood is flat in both pictures (inside one block
// of the picture on both renderers) compared channel by channel.
Flat compareFlat(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h)
{
    Flat f;
    // Read-backs of the wrong size give a difference of 1000, more than two bytes can differ by,
    // and no compared pixels, so both checks of the caller fail.
    if (a.size() != b.size() || a.size() != size_t(w) * h * 4)
        return {1000, 0};
    // Tells whether the eight neighbours differ from the pixel by at most 1 in each channel: next
    // to 100 a 101 is still flat, a 102 is not. The pixel must not lie on the border, as the
    // neighbours are read unchecked.
    auto flatAt = [&](const std::vector<uint8_t> &p, int x, int y) {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                for (int c = 0; c < 4; c++)
                    if (abs(int(p[(size_t(y + dy) * w + x + dx) * 4 + c]) - int(p[(size_t(y) * w + x) * 4 + c])) > 1)
                        return false;
        return true;
    };
    for (int y = 1; y < h - 1; y++)
        for (int x = 1; x < w - 1; x++) {
            // Block edges are skipped since two renderers may filter or round them differently; a
            // pixel counts only when both pictures are flat there.
            if (!flatAt(a, x, y) || !flatAt(b, x, y))
                continue;
            f.compared++;
            for (int c = 0; c < 4; c++)
                f.worst = std::max(f.worst, abs(int(a[(size_t(y) * w + x) * 4 + c]) - int(b[(size_t(y) * w + x) * 4 + c])));
        }
    return f;
}

class MtlRender : public zeztest::RenderTest {
protected:
    ZezMTLRender *makeMtl(float w, float h) { return dynamic_cast<ZezMTLRender *>(make(4, w, h)); }
};

TEST_F(MtlRender, CreatedForTypeFourAndByTheFacadeDefault)
{
    EXPECT_EQ(Zez_VideoRenderNewMetal(nullptr, 4), nullptr);
    auto r = Zez_VideoRenderNewMetal(&view, 0);
    EXPECT_NE(dynamic_cast<ZezMTLRender *>(r.get()), nullptr);
    EXPECT_EQ(r->VideoRenderMatch("a", 1, "{}"), ZEZ_ERR_NOT_SUPPORTED);
}

// The golden layer cases of the GL renderers: the same frames drawn by the
// GLES2 renderer and by the CPU renderer agree inside the picture's blocks.
TEST_F(MtlRender, GoldenLayerCasesEqualTheGles2ReadBack)
{
    auto a = blockFrame(64, 48), b = blockFrame(32, 32, 40), big = blockFrame(640, 480);
    struct Layer_ {
        const char *id;
        const std::vector<uint8_t> *frame;
        int w, h, z, fill;
        float move[4];
    };
    // The fields after the layers default to an unturned, unmirrored frame of source type 2, so a
    // row can end at the last field it changes.
    struct Case {
        const char *name;
        float vw, vh;
        std::vector<Layer_> layers;
        int orient = 0, mirror = 0, sourceType = 2, frameMirror = 0, device = 0, angle = 0;
    } cases[] = {
        {"crop", 375, 667, {{"a", &big, 640, 480, 0, 1, {0, 0, 1, 1}}}},
        {"fit", 375, 667, {{"a", &big, 640, 480, 0, 2, {0, 0, 1, 1}}}},
        {"auto fit", 375, 667, {{"a", &big, 640, 480, 0, 3, {0, 0, 1, 1}}}},
        {"fit turned picture", 200, 120, {{"a", &a, 64, 48, 0, 2, {0, 0, 1, 1}}}, 0, 0, 2, 0, 0, 90},
        {"turned", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, 90},
        {"upside down", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, 180},
        {"turned fit", 120, 200, {{"a", &a, 64, 48, 0, 2, {0, 0, 1, 1}}}, 270},
        {"left-right", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, 0, 1},
        {"top-bottom", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, 0, 2},
        {"preview", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, -1, 3, 1, 0, 90},
        {"preview marked mirrored", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, -1, 0, 1, 1, 90},
        {"preview mirrored", 64, 48, {{"a", &a, 64, 48, 0, 1, {0, 0, 1, 1}}}, -1, 3, 1, 1, 90},
        // Added top first: the higher z-order is drawn over the other.
        {"z-order", 64, 48,
         {{"top", &b, 32, 32, 5, 2, {0.25f, 0.25f, 0.75f, 0.75f}}, {"under", &a, 64, 48, 1, 1, {0, 0, 1, 1}}}},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> got[2];
        float rect[2][4] = {};
        int actual[2] = {};
        for (int pass = 0; pass < 2; pass++) {
            int type = pass ? 4 : 1;
            auto *r = make(type, c.vw, c.vh);
            Zez_OnDeviceRotation(c.device);
            for (auto &l : c.layers) {
                ASSERT_EQ(r->VideoRenderAdd(l.id, l.z, l.fill), 0);
                r->VideoRenderMirror(l.id, c.mirror);
                r->VideoRenderMove(l.id, l.move[0], l.move[1], l.move[2], l.move[3]);
            }
            r->VideoRenderSetOrient(c.orient);
            ASSERT_EQ(r->VideoRenderStart(type), 0);
            for (auto &l : c.layers)
                send(l.id, *l.frame, l.w, l.h, c.sourceType, c.angle, c.frameMirror);
            refresh();
            got[pass] = pixels();
            const float *p = r->VideoRenderRectPara(c.layers[0].id);
            ASSERT_NE(p, nullptr);
            // The rectangle is copied because the pointer comes from the renderer, which is
            // dropped at the end of the pass.
            memcpy(rect[pass], p, sizeof rect[pass]);
            actual[pass] = r->VideoRenderActualFillMode(c.layers[0].id);
            // make builds the new renderer before it assigns it over the old one. Dropping the old
            // one here keeps two renderers from living on the view at once.
            render.reset();
        }
        Flat f = compareFlat(got[0], got[1], int(c.vw), int(c.vh));
        EXPECT_LE(f.worst, 2) << c.name;
        // More than a fifth of the view must have been compared, 614 pixels of the 3072 in a 64 x
        // 48 view; otherwise a nearly empty comparison would pass the check above.
        EXPECT_GT(f.compared, int(c.vw * c.vh) / 5) << c.name;
        EXPECT_EQ(actual[0], actual[1]) << c.name;
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(rect[0][i], rect[1][i], 1e-3) << c.name << " rect " << i;
    }
    // The device rotation is not part of a renderer, so it is set back for the tests that follow.
    Zez_OnDeviceRotation(0);
}

TEST_F(MtlRender, MoveSizesTheQuadButKeepsItCentred)
{
    auto *r = makeMtl(64, 48);
    r->VideoRenderAdd("a", 0, 1);
    // Left 0.5, top 0, right 1, bottom 0.5 names the upper right quarter. The CPU renderer takes
    // just its size, 0.5 by 0.5 of the view, and draws it about the centre.
    EXPECT_EQ(r->VideoRenderMove("a", 0.5f, 0, 1, 0.5f), 0);
    r->VideoRenderStart(4);
    send("a", blockFrame(64, 48), 64, 48);
    refresh();
    ASSERT_EQ(r->vertexCount(), 6);
    const auto *v = r->vertexBuffer();
    // Half sizes 0.5 and 0.5, about the view's centre.
    const float expect[6][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(v[i].position[0], expect[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].position[1], expect[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].position[3], 1);
    }
    auto p = pixels();
    // The fourth byte of a pixel. The quad covers columns 16 to 47 and rows 12 to 35, so (32, 24)
    // lies in it and both upper corners stay clear.
    auto alpha = [&](int x, int y) { return p[(size_t(y) * 64 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(32, 24), 255);
    EXPECT_EQ(alpha(2, 2), 0);
    EXPECT_EQ(alpha(61, 2), 0); // where the GL renderers would put it
}

// Fill mode 3 fits a picture whose crop would lose too much and crops one
// close to the view's shape, covering the whole view again.
TEST_F(MtlRender, AutoFillSwitchesFromFitBackToCrop)
{
    auto *r = makeMtl(90, 160);
    r->VideoRenderAdd("a", 0, 3);
    r->VideoRenderStart(4);
    auto covered = [&] {
        auto p = pixels();
        long n = 0;
        for (size_t i = 3; i < p.size(); i += 4)
            n += p[i] == 255;
        return n;
    };
    // 640 x 480 fitted into 90 x 160 is 90 x 67.5, about 6075 of 14400 pixels, hence less than
    // half. 360 x 640 has the view's own shape, so the crop loses nothing and all 14400 are
    // covered.
    send("a", blockFrame(640, 480), 640, 480);
    refresh();
    EXPECT_EQ(r->VideoRenderActualFillMode("a"), 2);
    EXPECT_LT(covered(), 90 * 160 / 2);
    send("a", blockFrame(360, 640), 360, 640);
    refresh();
    EXPECT_EQ(r->VideoRenderActualFillMode("a"), 1);
    EXPECT_EQ(covered(), 90 * 160);
}

TEST_F(MtlRender, BlurMatchesScipyAndTheOtherEffects)
{
    std::vector<uint8_t> f = blockFrame(256, 256);
    // Luma becomes a checkerboard of 16-pixel squares, 200 and 40, whose hard edges give the blur
    // something to change; the chroma planes keep their blocks.
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            f[size_t(y) * 256 + x] = ((x / 16 + y / 16) & 1) ? 200 : 40;
    auto *r = makeMtl(256, 256);
    r->VideoRenderAdd("a", 0, 1);
    r->VideoRenderStart(4);
    send("a", f, 256, 256);
    refresh();
    auto plain = pixels();
    EXPECT_EQ(r->VideoRenderEffect("a", 1, R"({"sigma":2})"), 0); // parameters change nothing
    // The parameter text is parsed and kept with the layer, yet the picture is later held against
    // a sigma of 9, not 2.
    EXPECT_EQ(r->getLayer("a")->effectParam->count, 1);
    send("a", f, 256, 256);
    refresh();
    auto blurred = pixels();
    // Both read-backs go to the script as one block of 2 x 256 x 256 x 4 = 524288 bytes, the plain
    // picture first, which is the order its reshape expects.
    std::string input(plain.begin(), plain.end());
    input.append(blurred.begin(), blurred.end());
    auto res = zeztest::python(R"PY(
import sys, numpy as np
from scipy.ndimage import gaussian_filter
d = np.frombuffer(sys.stdin.buffer.read(), np.uint8).astype(float).reshape(2, 256, 256, 4)
ref = np.stack([gaussian_filter(d[0][..., c], 9.0, mode='nearest') for c in range(4)], -1)
e = ((ref - d[1]) ** 2).mean()
print('%.2f' % (10 * np.log10(255.0 ** 2 / max(e, 1e-12))))
)PY",
                               input);
    ASSERT_EQ(res.exitCode, 0) << res.out;
    // 40 dB allows a mean squared error of 255 x 255 / 10000 = 6.5, about 2.5 levels per channel.
    EXPECT_GE(atof(res.out.c_str()), 40.0) << res.out;
    RecordProperty("blur_psnr_db", res.out.substr(0, res.out.find('\n')));

    // Grey: the picture's first channel in all three.
    EXPECT_EQ(r->VideoRenderEffect("a", 2, nullptr), 0);
    send("a", f, 256, 256);
    refresh();
    auto grey = pixels();
    bool same = true;
    for (size_t i = 0; i < grey.size(); i += 4)
        same = same && grey[i] == plain[i] && grey[i + 1] == plain[i] && grey[i + 2] == plain[i] && grey[i + 3] == 255;
    EXPECT_TRUE(same);
    // Effects 4 to 8 show the plain picture.
    for (int e : {4, 5, 8}) {
        EXPECT_EQ(r->VideoRenderEffect("a", e, nullptr), 0);
        send("a", f, 256, 256);
        refresh();
        EXPECT_EQ(pixels(), plain) << e;
    }
    // Refused numbers answer -1 as on GL; JSON that is no object and absent layers.
    for (int e : {3, 9, -1})
        EXPECT_EQ(r->VideoRenderEffect("a", e, nullptr), -1) << e;
    // A refused number does not leave the former effect in force: the layer had 8 from the loop
    // above and now holds -1.
    EXPECT_EQ(r->getLayer("a")->effect, -1);
    for (const char *bad : {"[1]", "{\"a\":", "7"})
        EXPECT_EQ(r->VideoRenderEffect("a", 1, bad), ZEZ_ERR_MTL_JSON) << bad;
    EXPECT_FALSE(logsWith("[Metal]zez_mtl_render.cpp,Line").empty());
    EXPECT_EQ(r->VideoRenderEffect("absent", 0, nullptr), ZEZ_ERR_NO_LAYER);
    EXPECT_FALSE(logsWith("lay not found").empty());
}

TEST_F(MtlRender, EventsOfFramesDrawsRestartsAndStoppedSources)
{
    auto *r = makeMtl(64, 48);
    r->VideoRenderAdd("cam", 0, 1);
    r->VideoRenderStart(4);
    auto f = blockFrame(64, 48);
    // A quarter turn swaps the sides, so the 64 x 48 frame is reported with width 48.
    send("cam", f, 64, 48, 2, 90);
    EXPECT_EQ(eventCount(26), 1);
    EXPECT_NE(lastEvent(26).find("\"Width\":48"), std::string::npos) << lastEvent(26);
    refresh();
    EXPECT_EQ(eventCount(27), 1);
    send("cam", f, 64, 48, 2, 90);
    refresh();
    // Event 28 stays out while frames of one size follow each other in one run. It comes once
    // after the restart and once more after the change to 32 x 16.
    EXPECT_EQ(eventCount(28), 0);
    r->VideoRenderStop();
    EXPECT_EQ(r->VideoRenderStop(), ZEZ_ERR_RENDER_NOT_STARTED);
    r->VideoRenderStart(4);
    send("cam", f, 64, 48, 2, 90);
    refresh();
    EXPECT_EQ(eventCount(28), 1);
    send("cam", blockFrame(32, 16), 32, 16);
    refresh();
    EXPECT_EQ(eventCount(28), 2);
    EXPECT_EQ(eventCount(26), 1);
    // Textures take the frame's exact size, also when it shrinks.
    EXPECT_EQ(r->getLayer("cam")->textureWidth, 32);
    EXPECT_EQ(r->getLayer("cam")->textureHeight, 16);
    // Calls without size or picture for a known layer: each one raises event 29 and the layer
    // stays.
    for (int i = 0; i < 2; i++)
        Zez_OnVideoRender("cam", 2, 0, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(eventCount(29), 2);
    EXPECT_NE(r->getLayer("cam"), nullptr);
    EXPECT_EQ(r->VideoRenderRemove("cam"), 0);
    EXPECT_EQ(r->VideoRenderRemove("cam"), ZEZ_ERR_NO_LAYER);
    EXPECT_EQ(logsWith("[Metal]VideoRenderRemove(").size(), 1u);
}

TEST_F(MtlRender, StartInTheBackgroundIsRefusedButDrawsOnceActive)
{
    auto *r = makeMtl(64, 48);
    r->VideoRenderAdd("a", 0, 1);
    EXPECT_EQ(r->VideoRenderEffect("a", 2, nullptr), 0);
    wexo::platform::appEnterBackground();
    // The error code does not undo the start: the same renderer draws once the application is
    // active, with no further VideoRenderStart.
    EXPECT_EQ(r->VideoRenderStart(4), ZEZ_ERR_RENDER_STARTED);
    EXPECT_EQ(r->VideoRenderStart(4), ZEZ_ERR_RENDER_STARTED);
    // This frame is sent once and must outlive the missing device, as both later draws come from
    // it.
    send("a", blockFrame(64, 48), 64, 48);
    refresh();
    EXPECT_EQ(view.presentCount(), 0u);
    EXPECT_FALSE(r->hasDevice());
    wexo::platform::appBecomeActive();
    refresh();
    EXPECT_TRUE(r->hasDevice());
    ASSERT_EQ(view.presentCount(), 1u);
    auto first = pixels();
    // Leaving again drops the device and every texture; coming back draws the
    // held frame with the layer's own effect.
    wexo::platform::appEnterBackground();
    EXPECT_FALSE(r->hasDevice());
    EXPECT_EQ(r->getLayer("a")->pictureTexture, nullptr);
    wexo::platform::appBecomeActive();
    refresh();
    EXPECT_EQ(view.presentCount(), 2u);
    EXPECT_EQ(pixels(), first);
    EXPECT_EQ(r->getLayer("a")->effect, 2);
    // A resize gives a drawable of the new size, times the contents scale.
    view.setContentsScale(2);
    view.setBounds({0, 0, 40, 30});
    // No new frame arrives after the resize, so the draw has to be asked for. 40 x 30 points at
    // scale 2 are 80 x 60 pixels.
    r->requestRender();
    refresh();
    int w = 0, h = 0;
    pixels(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
}

// Frame threads feed layers while the main thread draws and changes them.
TEST_F(MtlRender, FrameThreadsBesideTheDrawLoop)
{
    makeMtl(64, 48);
    // The feeder gives up waiting after 20 seconds, so a stalled draw loop or feeding thread shows
    // here as too few frames or presents.
    EXPECT_GE(feedBesideDrawLoop(3, 1000), 1000);
    EXPECT_GT(view.presentCount(), 20u);
}

} // namespace
