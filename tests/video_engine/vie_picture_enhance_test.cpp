// Send-side picture enhancement: the gamma curve's values worked out by
// hand from its formulas for a grey, a black and a bright picture, the
// chroma boost that follows a brightening, the table kept while the scene
// holds still, and the contrast stretch of a two-level picture; then both
// against a NumPy model of the formulas over textured scenes, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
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

// Textured I420 scenes around a luma level: noise of +-3 (or a full 0..255
// ramp for level < 0) that changes with the frame number.
std::vector<uint8_t> Scene(uint32_t w, uint32_t h, int level, uint32_t frame)
{
    std::vector<uint8_t> p(w * h * 3 / 2);
    uint32_t x = 2463534242u ^ (frame * 2654435761u);
    for (size_t i = 0; i < p.size(); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (i >= w * h)
            p[i] = static_cast<uint8_t>(64 + x % 129);
        else if (level < 0)
            p[i] = static_cast<uint8_t>((i % w) * 256 / w);
        else
            p[i] = static_cast<uint8_t>(std::clamp(level + static_cast<int>(x % 7) - 3, 0, 255));
    }
    return p;
}

struct ModelRun {
    std::string ours, model;
    std::vector<std::string> states;
    std::vector<double> c;
    std::vector<int> lo, hi;
};

// Our enhancement and the model's over the same frames.
ModelRun RunModel(const std::vector<std::vector<uint8_t>>& frames, uint32_t w, uint32_t h, bool gamma_on,
                  bool contrast_on)
{
    wexo::test::TempDir dir;
    std::string in, ours;
    ViEGammaCorrection gamma;
    for (auto f : frames) {
        in.append(f.begin(), f.end());
        if (gamma_on)
            gamma.Apply(f.data(), w, h);
        if (contrast_on)
            EnhanceContrast(f.data(), w, h);
        ours.append(f.begin(), f.end());
    }
    EXPECT_TRUE(wexo::test::writeFile(dir.file("in.yuv"), in));
    const auto r = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/video_engine/picture_enhance_model.py") +
        " " + wexo::test::shellQuote(dir.file("in.yuv")) + " " + wexo::test::shellQuote(dir.file("out.yuv")) + " " +
        std::to_string(w) + " " + std::to_string(h) + (gamma_on ? " 1" : " 0") + (contrast_on ? " 1" : " 0"));
    EXPECT_EQ(0, r.exitCode);
    ModelRun run{ours, wexo::test::readFile(dir.file("out.yuv")), {}, {}, {}, {}};
    std::istringstream lines(r.out);
    std::string state;
    double c;
    int lo, hi;
    while (lines >> state >> c >> lo >> hi) {
        run.states.push_back(state);
        run.c.push_back(c);
        run.lo.push_back(lo);
        run.hi.push_back(hi);
    }
    EXPECT_EQ(frames.size(), run.states.size());
    return run;
}

TEST(PictureEnhanceModel, GammaCorrectionMatchesTheModelFrameForFrame)
{
    constexpr uint32_t w = 64, h = 48;
    // Black, grey, a steady dark scene, then mid, bright and very bright scenes.
    std::vector<int> levels = {16, 128, 128};
    levels.insert(levels.end(), 64, 25);
    for (int level : {60, 60, 75, 175, 175, 230, 230, 128})
        levels.push_back(level);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i < 3) {   // flat: black, then grey twice
            frames.emplace_back(w * h * 3 / 2, 100);
            std::fill(frames[i].begin(), frames[i].begin() + w * h, static_cast<uint8_t>(levels[i]));
        } else {
            frames.push_back(Scene(w, h, levels[i], static_cast<uint32_t>(i)));
        }
    }
    const auto run = RunModel(frames, w, h, true, false);
    ASSERT_EQ(run.model.size(), run.ours.size());
    const size_t frame = w * h * 3 / 2;
    for (size_t i = 0; i < frames.size(); ++i)
        if (run.ours.compare(i * frame, frame, run.model, i * frame, frame) != 0)
            ADD_FAILURE() << "frame " << i << " differs from the model";
    // Black 16 becomes 146 with the chroma factor 200; grey after it is left alone.
    EXPECT_EQ(146, static_cast<uint8_t>(run.ours[0]));
    EXPECT_DOUBLE_EQ(200, run.c[0]);
    EXPECT_EQ("keep", run.states[2]);
    EXPECT_EQ(std::string(frames[2].begin(), frames[2].end()), run.ours.substr(2 * frame, frame));
    // The steady dark scene: a new table on its first frame, then every 31st.
    std::vector<size_t> rebuilt;
    for (size_t i = 3; i < 3 + 64; ++i)
        if (run.states[i] == "rebuilt")
            rebuilt.push_back(i - 3);
    EXPECT_EQ((std::vector<size_t>{0, 31, 62}), rebuilt);
}

TEST(PictureEnhanceModel, ContrastStretchMatchesTheModel)
{
    constexpr uint32_t w = 256, h = 16;
    // A full-range ramp, a dark, a mid and a bright textured scene, and gamma with contrast on the same scenes.
    std::vector<std::vector<uint8_t>> frames;
    uint32_t n = 0;
    for (int level : {-1, 20, 128, 240})
        frames.push_back(Scene(w, h, level, n++));
    for (bool gamma : {false, true}) {
        const auto run = RunModel(frames, w, h, gamma, true);
        EXPECT_TRUE(run.model == run.ours) << "gamma " << gamma;
        if (gamma)
            continue;
        // The ramp: few dark pixels, so both cuts are near the ends; its ends
        // stretch to 0 and 255 while the mid-tones around the mean barely move.
        EXPECT_EQ(0, run.lo[0]);
        EXPECT_EQ(2, run.hi[0]);
        EXPECT_EQ(0, static_cast<uint8_t>(run.ours[0]));
        EXPECT_EQ(255, static_cast<uint8_t>(run.ours[w - 1]));
        for (uint32_t x = 96; x < 160; ++x)
            EXPECT_NEAR(static_cast<int>(frames[0][x]), static_cast<uint8_t>(run.ours[x]), 1) << x;
    }
}

} // namespace vie_picture_enhance_test
