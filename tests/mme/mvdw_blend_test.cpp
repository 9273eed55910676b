// The recording watermark blend (slot 139): the prepared planes against
// libyuv's ABGRToI420, the blend against a NumPy model of its integer
// formula and against libyuv's BlendPlane and I420Blend, pictures and frames
// of other sizes kept within their buffers, the refused sizes and the
// filter the slot installs. wexo:sanitize
#include <gtest/gtest.h>

#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace mvdw_blend_test {

namespace {

using Bytes = std::vector<uint8_t>;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::sourceDir;

// RGBA pictures: each alpha from `alpha(x, y)`, colours random.
template <class A> Bytes picture(int w, int h, uint32_t seed, A alpha)
{
    std::mt19937 g(seed);
    Bytes p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = &p[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = static_cast<uint8_t>(g());
            px[1] = static_cast<uint8_t>(g());
            px[2] = static_cast<uint8_t>(g());
            px[3] = alpha(x, y, g);
        }
    return p;
}

Bytes randomFrame(int w, int h, uint32_t seed)
{
    std::mt19937 g(seed);
    Bytes f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
    for (uint8_t &b : f)
        b = static_cast<uint8_t>(g());
    return f;
}

// The prepared form of a picture, made by the slot's preparation alone (no
// adapter: the install step then answers -22006 with the picture prepared).
Bytes prepared(Bytes rgba, int w, int h)
{
    const int r = Mvdw_FileRecSetBlend(rgba.data(), w, h);
    EXPECT_TRUE(r == MVD_ERR_NO_ENV || r == MVD_ERR_NO_ENGINE) << r;
    const size_t n = static_cast<size_t>(w) * h;
    rgba.resize(n + 2 * (n / 4) + n + n / 4);
    return rgba;
}

class MvdwBlend : public wexo::test::MmeTest {
protected:
    void TearDown() override
    {
        // The install step may have made an environment without an adapter.
        ST_MVD_CFG *c = Mvd_CfgLocate();
        if (c->pAdpEnv && !static_cast<ST_MVDW_MGR *>(c->pAdpEnv)->pEngine) {
            std::free(c->pAdpEnv);
            c->pAdpEnv = nullptr;
        }
        MmeTest::TearDown();
    }
};

TEST_F(MvdwBlend, PreparedPlanesAreLibyuvsI420AndTheAlphaPlanes)
{
    const int w = 64, h = 36;
    Bytes rgba = picture(w, h, 1, [](int, int, auto &g) { return static_cast<uint8_t>(g()); });
    Bytes p = prepared(rgba, w, h);
    const size_t n = w * h, q = n / 4;
    Bytes y(n), u(q), v(q);
    ASSERT_EQ(libyuv::ABGRToI420(rgba.data(), w * 4, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h), 0);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + n), y);
    EXPECT_EQ(Bytes(p.begin() + n, p.begin() + n + q), u);
    EXPECT_EQ(Bytes(p.begin() + n + q, p.begin() + n + 2 * q), v);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(p[n + 2 * q + i], rgba[4 * i + 3]) << i;
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++)
            ASSERT_EQ(p[2 * n + 2 * q + r * w / 2 + c], rgba[4 * (2 * r * w + 2 * c) + 3]) << r << "," << c;
}

TEST_F(MvdwBlend, BlendEqualsTheNumPyModelOfTheIntegerFormula)
{
    struct Case {
        const char *what;
        int pw, ph, fw, fh;
        int alphaKind; // 0 opaque, 1 transparent, 2 graded, 3 random
    };
    const Case cases[] = {
        {"opaque", 64, 32, 64, 32, 0},      {"transparent", 64, 32, 64, 32, 1},
        {"graded", 256, 16, 256, 16, 2},    {"random", 640, 360, 640, 360, 3},
        {"a frame larger", 640, 360, 1280, 720, 3}, {"a picture larger", 1280, 720, 640, 360, 3},
        {"an odd frame", 64, 32, 63, 31, 3}, {"a tiny frame", 64, 32, 1, 1, 3},
    };
    Bytes input;
    std::vector<Bytes> ours;
    uint32_t seed = 10;
    for (const Case &k : cases) {
        auto alpha = [&](int x, int, auto &g) -> uint8_t {
            switch (k.alphaKind) {
            case 0:
                return 255;
            case 1:
                return 0;
            case 2:
                return static_cast<uint8_t>(x);
            default:
                return static_cast<uint8_t>(g());
            }
        };
        Bytes p = prepared(picture(k.pw, k.ph, seed++, alpha), k.pw, k.ph);
        Bytes f = randomFrame(k.fw, k.fh, seed++);
        const int32_t head[4] = {k.pw, k.ph, k.fw, k.fh};
        input.insert(input.end(), reinterpret_cast<const uint8_t *>(head), reinterpret_cast<const uint8_t *>(head + 4));
        input.insert(input.end(), p.begin(), p.end());
        input.insert(input.end(), f.begin(), f.end());
        // Exact-size buffers: a sample past either end is a sanitizer error.
        Bytes out = f;
        Mvdw_BlendPrepared(p.data(), k.pw, k.ph, out.data(), k.fw, k.fh);
        if (k.alphaKind == 1) {
            EXPECT_EQ(out, f) << k.what;
        }
        if (k.alphaKind == 0) {
            EXPECT_TRUE(std::equal(p.begin(), p.begin() + k.pw * k.ph, out.begin())) << k.what;
        }
        ours.push_back(out);
    }
    const std::string in = dir_.file("blend.in"), want = dir_.file("blend.out");
    FILE *fp = std::fopen(in.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(input.data(), 1, input.size(), fp);
    std::fclose(fp);
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_blend_model.py") + " " +
                       shellQuote(in) + " " + shellQuote(want));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    fp = std::fopen(want.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    for (size_t i = 0; i < ours.size(); i++) {
        Bytes m(ours[i].size());
        ASSERT_EQ(std::fread(m.data(), 1, m.size(), fp), m.size());
        EXPECT_EQ(ours[i], m) << cases[i].what;
    }
    std::fclose(fp);
}

TEST_F(MvdwBlend, HalfAlphaOverBlackWithWhiteIsHalf)
{
    // The Part's example: alpha 128, frame 0, picture 255: 128 x 255 / 255.
    const int w = 8, h = 4;
    Bytes p(w * h * 11 / 4, 0);
    std::fill(p.begin(), p.begin() + w * h, 255);
    std::fill(p.begin() + w * h * 3 / 2, p.end(), 128);
    Bytes f(w * h * 3 / 2, 0);
    Mvdw_BlendPrepared(p.data(), w, h, f.data(), w, h);
    for (int i = 0; i < w * h; i++)
        ASSERT_EQ(f[i], 128);
}

TEST_F(MvdwBlend, WithinTwoOfLibyuvsBlends)
{
    const int w = 320, h = 180;
    // Alpha constant over each 2 x 2 block, so that I420Blend's averaged
    // chroma alpha is the top left one the blend takes.
    Bytes rgba = picture(w, h, 5, [](int, int, auto &g) { return static_cast<uint8_t>(g()); });
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rgba[(y * w + x) * 4 + 3] = rgba[((y & ~1) * w + (x & ~1)) * 4 + 3];
    Bytes p = prepared(rgba, w, h);
    const size_t n = w * h, q = n / 4;
    const uint8_t *py = p.data(), *pu = py + n, *pv = pu + q, *pa = pv + q;
    Bytes f = randomFrame(w, h, 6), ours = f;
    Mvdw_BlendPrepared(p.data(), w, h, ours.data(), w, h);
    Bytes y(n);
    ASSERT_EQ(libyuv::BlendPlane(py, w, f.data(), w, pa, w, y.data(), w, w, h), 0);
    Bytes yy(n), u(q), v(q);
    ASSERT_EQ(libyuv::I420Blend(py, w, pu, w / 2, pv, w / 2, f.data(), w, f.data() + n, w / 2, f.data() + n + q, w / 2,
                                pa, w, yy.data(), w, u.data(), w / 2, v.data(), w / 2, w, h),
              0);
    int worst = 0;
    for (size_t i = 0; i < n; i++)
        worst = std::max({worst, std::abs(ours[i] - y[i]), std::abs(ours[i] - yy[i])});
    for (size_t i = 0; i < q; i++)
        worst = std::max({worst, std::abs(ours[n + i] - u[i]), std::abs(ours[n + q + i] - v[i])});
    EXPECT_LE(worst, 2);
}

TEST_F(MvdwBlend, RefusedSizesLeaveThePictureUntouched)
{
    for (auto [w, h] : {std::pair{0, 8}, {642, 8}, {640, 6}, {8, -4}}) {
        Bytes rgba = picture(std::max(w, 8), std::max(h, 8), 3, [](int, int, auto &) { return uint8_t{200}; });
        const Bytes before = rgba;
        EXPECT_EQ(Mvdw_FileRecSetBlend(rgba.data(), w, h), MVD_ERR_PARM) << w << "x" << h;
        EXPECT_EQ(rgba, before);
    }
    EXPECT_EQ(Mvdw_FileRecSetBlend(nullptr, 8, 8), MVD_ERR_PARM);
}

class MvdwBlendSlot : public wexo::test::VideoAdapterTest {};

TEST_F(MvdwBlendSlot, EachCallInstallsTheFilterWithItsPicture)
{
    Bytes a = picture(16, 8, 7, [](int, int, auto &) { return uint8_t{255}; });
    Bytes b = picture(16, 8, 8, [](int, int, auto &) { return uint8_t{255}; });
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    ASSERT_EQ(t.pfnFileRecSetBlend(a.data(), 16, 8), 0);
    EXPECT_EQ(mgr()->pfnRecFilter, &FileRecWatermarkFilter);
    const unsigned long first = mgr()->ulRecFilterCookie;
    ASSERT_EQ(t.pfnFileRecSetBlend(b.data(), 16, 8), 0);
    EXPECT_NE(mgr()->ulRecFilterCookie, first);
    // The recorders' filter now lays picture b over a frame.
    Bytes f = randomFrame(16, 8, 9);
    MvdwVideoEngine::_mvdwFilter.Transform(0, f.data(), 0, 16, 8);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 16 * 8, f.begin()));
}

} // namespace
} // namespace mvdw_blend_test
