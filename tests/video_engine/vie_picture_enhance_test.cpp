// Send-side picture enhancement: the gamma curve's values worked out by
// hand from its formulas for a grey, a black and a bright picture, the
// chroma boost that follows a brightening, the table kept while the scene
// holds still, and the contrast stretch of a two-level picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video_engine/vie_picture_enhance.h"

namespace vie_picture_enhance_test {

using namespace ruvedor;

constexpr uint32_t kW = 32, kH = 16, kLuma = kW * kH;

std::vector<uint8_t> Picture(uint8_t luma, uint8_t chroma)
{
    std::vector<uint8_t> p(kLuma * 3 / 2, chroma);
    std::fill(p.begin(), p.begin() + kLuma, luma);
    return p;
}

TEST(GammaCorrection, CurveByScene)
{
    struct Row {
        const char* what;
        uint8_t luma, chroma;
        uint8_t want_luma, want_chroma;
    };
    // Black: gamma 5, 16 -> floor(255^0.8 * 16^0.2) = 146; brightness ratio
    // far above 2 gives c = 200, b = -127.5, so chroma 100 -> 72 and 128 stays.
    // Bright (mean 230): gamma 0.45, 230 -> floor(255^-1.222 * 230^2.222) = 202;
    // the ratio is below 1, chroma untouched. Grey 128: nothing changes.
    const Row rows[] = {
        {"black", 16, 100, 146, 72},
        {"black, neutral chroma", 16, 128, 146, 128},
        {"grey", 128, 100, 128, 100},
        {"bright", 230, 100, 202, 100},
    };
    for (const Row& r : rows) {
        ViEGammaCorrection gamma;
        auto p = Picture(r.luma, r.chroma);
        gamma.Apply(p.data(), kW, kH);
        EXPECT_EQ(r.want_luma, p[0]) << r.what;
        EXPECT_EQ(r.want_luma, p[kLuma - 1]) << r.what;
        EXPECT_EQ(r.want_chroma, p[kLuma]) << r.what;
        EXPECT_EQ(r.want_chroma, p.back()) << r.what;
    }
    EXPECT_DOUBLE_EQ(5.0, ViEGammaCorrection::GammaFor(30));
    EXPECT_DOUBLE_EQ(0, ViEGammaCorrection::GammaFor(90));
    EXPECT_DOUBLE_EQ(0, ViEGammaCorrection::GammaFor(160));
    EXPECT_DOUBLE_EQ(60 * 60 * 0.0011111111111111111 - 12 + 10, ViEGammaCorrection::GammaFor(60));
    EXPECT_DOUBLE_EQ(1 + 0.55 * 20 / -40, ViEGammaCorrection::GammaFor(180));
    EXPECT_DOUBLE_EQ(0.45, ViEGammaCorrection::GammaFor(250));
}

TEST(GammaCorrection, TableKeptWhileTheSceneHoldsStill)
{
    // Mean 33 after a table for mean 30 (gamma 5): the smoothed mean enters
    // 30..90, where a rebuilt table would use gamma(33) = 4.61 (33 -> 163).
    // The first 30 reuses keep gamma 5 (33 -> 169); the 31st frame rebuilds.
    ViEGammaCorrection steady;
    auto base = Picture(30, 128);
    steady.Apply(base.data(), kW, kH);
    for (int frame = 1; frame <= 32; ++frame) {
        auto p = Picture(33, 128);
        steady.Apply(p.data(), kW, kH);
        ASSERT_EQ(frame <= 30 ? 169 : 163, p[0]) << "frame " << frame;
    }
}

TEST(ContrastEnhancement, TwoLevelPictureStretched)
{
    // Half 100, half 150: mean 125, no dark bins below 50 (lo = 50), no
    // bright bins in the top 55 (hi = 55). 100 -> (100-125)*255/205+125.5 =
    // 94.4 -> 94; 150 -> (150-125)*255/200+125.5 = 157.4 -> 157.
    std::vector<uint8_t> p(kLuma * 3 / 2, 128);
    for (uint32_t i = 0; i < kLuma; ++i)
        p[i] = i % 2 ? 150 : 100;
    EnhanceContrast(p.data(), kW, kH);
    EXPECT_EQ(94, p[0]);
    EXPECT_EQ(157, p[1]);
    EXPECT_EQ(128, p[kLuma]);   // chroma untouched

    // A full-range picture: its ends go to 0 and 255, the mean stays.
    std::vector<uint8_t> ramp(256 * 3 / 2 * 4, 128);
    for (int i = 0; i < 256 * 4; ++i)
        ramp[i] = static_cast<uint8_t>(i / 4);
    EnhanceContrast(ramp.data(), 256, 4);
    EXPECT_EQ(0, ramp[0]);
    EXPECT_EQ(255, ramp[255 * 4]);
    EXPECT_EQ(127, ramp[127 * 4]);
}

} // namespace vie_picture_enhance_test
