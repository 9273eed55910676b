// The picture filters against NumPy models of their formulas
// (filters_model.py), picture by picture over short sequences that make each
// filter act: brightness warnings, flicker at 100 Hz seen at 30 frames/s,
// a noisy static scene, moving content.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_processing/main/source/content_analysis.h"
#include "tests/support/test_support.h"

namespace {

using ruvedor::VideoFrame;
using ruvedor::VideoProcessingModule;
using Bytes = std::vector<uint8_t>;

// Feeds generated I420 pictures to the C++ filters and to a Python model, then compares return
// values, statistics and output bytes. A sequence is one byte vector with its pictures back to
// back, so picture i starts at i * I420Size(w, h). Chroma sides round up: 33x21 takes 693 + 2 * 17
// * 11 = 1067 bytes. RunModel gets the whole sequence at once, while the C++ side takes it picture
// by picture, in order, on one object that carries its history along. Fixed seeds repeat the same
// input on each run.
size_t I420Size(int w, int h) { return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2); }

// Runs the model on the pictures; its stdout lines, and the pictures it wrote.
struct ModelRun {
    std::vector<std::string> lines;
    Bytes out;
};

// Passes the pictures through files in a temporary directory, so the output must be read back
// before `dir` goes out of scope. A failing script is only recorded by EXPECT_EQ and the run goes
// on, which is why callers check the line count or use at() before indexing.
ModelRun RunModel(const std::string& kase, int w, int h, const Bytes& in, const std::vector<std::string>& args = {})
{
    wexo::test::TempDir dir;
    wexo::test::writeFile(dir.file("in.bin"), std::string(in.begin(), in.end()));
    std::string cmd = "/usr/bin/python3 " +
                      wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/modules/video_processing/filters_model.py") +
                      " " + kase + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                      wexo::test::shellQuote(dir.file("in.bin")) + " " + wexo::test::shellQuote(dir.file("out.bin"));
    // The extra arguments go to the shell unquoted, so they must be plain words or numbers such as
    // 30 or -12.
    for (const auto& a : args)
        cmd += " " + a;
    const auto r = wexo::test::runOracle(cmd);
    EXPECT_EQ(r.exitCode, 0) << cmd;
    ModelRun run;
    std::istringstream s(r.out);
    for (std::string line; std::getline(s, line);)
        run.lines.push_back(line);
    const std::string out = wexo::test::readFile(dir.file("out.bin"));
    run.out.assign(out.begin(), out.end());
    return run;
}

// A textured picture: gradients, a moving block and noise, luma shifted by
// `offset`.
Bytes Picture(int w, int h, int t, int offset, std::mt19937& rng, int noise = 6)
{
    // The generator comes in by reference and moves on, so successive pictures of a sequence carry
    // different noise.
    Bytes p(I420Size(w, h));
    std::uniform_int_distribution<int> n(-noise, noise);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Without noise and offset the gradients stay between 40 and about 229; the block's
            // extra 50 can pass 255, hence the clamp before the narrowing cast.
            int v = 40 + (x * 150) / w + (y * 40) / h + offset + n(rng);
            // The block moves 3 pixels right per step of t and wraps at the width: t = 10 at w =
            // 96 covers columns 30 to 41. Near the right edge the loop bound cuts it off.
            if (x >= (t * 3) % w && x < (t * 3) % w + 12 && y >= h / 3 && y < h / 3 + 12)
                v += 50;
            p[size_t(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    // Both chroma planes run as one pattern of period 97 between 80 and 176 plus noise. `offset`
    // is not applied here, so flicker is in luma only.
    for (size_t i = size_t(w) * h; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(std::clamp(128 + int(i % 97) - 48 + n(rng), 0, 255));
    return p;
}

TEST(VideoProcessingFilters, StatsAndBrightnessFollowTheModel)
{
    // 640x480 pictures: bright three times (warning on the third), mid-grey
    // (counts reset), then dark ones and a mixed one.
    const int w = 640, h = 480;
    std::mt19937 rng(1);
    Bytes seq;
    std::vector<int> kinds = {2, 2, 2, 1, 0, 0, 0, 0, 3, 2};
    for (int kind : kinds) {
        Bytes p(I420Size(w, h), 128);
        std::uniform_int_distribution<int> d(0, 99);
        for (int i = 0; i < w * h; ++i) {
            const int r = d(rng);
            // With r from 0 to 99, about 45% of a bright picture lies in 235..254 and the rest in
            // 180..219. A dark one has about 30% in 0..14 and the rest in 20..69; the mixed one
            // spreads over 0..255.
            if (kind == 2)
                p[i] = static_cast<uint8_t>(r < 45 ? 235 + r % 20 : 180 + r % 40);
            else if (kind == 1)
                p[i] = static_cast<uint8_t>(100 + r % 40);
            else if (kind == 0)
                p[i] = static_cast<uint8_t>(r < 30 ? r % 15 : 20 + r % 50);
            else
                p[i] = static_cast<uint8_t>(r * 255 / 99);
        }
        seq.insert(seq.end(), p.begin(), p.end());
    }
    const auto model = RunModel("stats", w, h, seq);
    ASSERT_EQ(model.lines.size(), kinds.size());

    VideoProcessingModule* vpm = VideoProcessingModule::Create(1);
    std::vector<int> warnings;
    for (size_t k = 0; k < kinds.size(); ++k) {
        VideoProcessingModule::FrameStats st;
        // The statistics must be taken first, because BrightnessDetection works from them as well
        // as from the picture.
        ASSERT_EQ(VideoProcessingModule::GetFrameStats(st, &seq[k * I420Size(w, h)], w, h), 0);
        const int warning = vpm->BrightnessDetection(&seq[k * I420Size(w, h)], w, h, st);
        warnings.push_back(warning);
        std::ostringstream mine;
        // The field order has to match the model's output line, since the two are compared as
        // text. The int cast makes the subsampling width print as a number even if its type is a
        // character type.
        mine << st.mean << ' ' << st.sum << ' ' << st.numPixels << ' ' << int(st.subSamplWidth) << ' ' << warning;
        for (uint32_t v : st.hist)
            mine << ' ' << v;
        EXPECT_EQ(mine.str(), model.lines[k]) << "picture " << k;
        // 640 * 480 = 307200 luma pixels, so 4800 means one pixel in 64 is sampled.
        EXPECT_EQ(st.numPixels, 4800u);
    }
    EXPECT_EQ((std::vector<int>{warnings[0], warnings[1], warnings[2], warnings[3]}), (std::vector<int>{0, 0, 2, 0}));
    // Index 7 is the fourth dark picture in a row; the earlier dark ones are checked only against
    // the model above.
    EXPECT_EQ(warnings[7], VideoProcessingModule::kDarkWarning);
    VideoProcessingModule::Destroy(vpm);
}

TEST(VideoProcessingFilters, BadArgumentsLeaveThePictureAlone)
{
    VideoProcessingModule* vpm = VideoProcessingModule::Create(2);
    VideoProcessingModule::FrameStats st;
    Bytes p(I420Size(64, 48), 77);
    EXPECT_EQ(VideoProcessingModule::GetFrameStats(st, nullptr, 64, 48), -3);
    EXPECT_EQ(VideoProcessingModule::GetFrameStats(st, p.data(), 0, 48), -3);
    // Cleared statistics count as invalid, so the next two calls are refused even though picture
    // and size are usable. The code differs by filter: -3 from brightness detection, -1 from
    // deflickering.
    VideoProcessingModule::ClearFrameStats(st);
    EXPECT_FALSE(VideoProcessingModule::ValidFrameStats(st));
    EXPECT_EQ(vpm->BrightnessDetection(p.data(), 64, 48, st), -3);
    EXPECT_EQ(vpm->Deflickering(p.data(), 64, 48, 9000, st), -1);
    // Valid statistics are needed here so that the height of 1 is the only reason left for the
    // next call to fail.
    ASSERT_EQ(VideoProcessingModule::GetFrameStats(st, p.data(), 64, 48), 0);
    EXPECT_EQ(vpm->Deflickering(p.data(), 64, 1, 9000, st), -1);
    EXPECT_EQ(vpm->Denoising(nullptr, 64, 48), -1);
    EXPECT_EQ(vpm->Denoising(p.data(), 64, 0), -1);
    EXPECT_EQ(ruvedor::VideoProcessing::ColorEnhancement(p.data(), 0, 48), -1);
    EXPECT_EQ(ruvedor::VideoProcessing::ColorEnhancement(nullptr, 64, 48), -1);
    // The picture was 77 throughout, so any other value written by a refused call shows up here.
    EXPECT_EQ(p, Bytes(I420Size(64, 48), 77));
    VideoProcessingModule::Destroy(vpm);
}

TEST(VideoProcessingFilters, DeflickeringFollowsTheModel)
{
    // 100 Hz light flicker sampled at 30 frames/s beats at 10 Hz.
    const int w = 96, h = 64, n = 45;
    std::mt19937 rng(2);
    Bytes seq;
    for (int i = 0; i < n; ++i) {
        // Each picture advances the light by 100 / 30 = 3 1/3 cycles, seen as a third of a cycle.
        // The offsets therefore repeat every three pictures: 9, 20, -29.
        const int offset = static_cast<int>(std::lround(30 * std::sin(2 * M_PI * 100 * i / 30.0 + 0.3)));
        const Bytes p = Picture(w, h, i, offset, rng);
        seq.insert(seq.end(), p.begin(), p.end());
    }
    const auto model = RunModel("deflicker", w, h, seq, {"30"});
    ASSERT_EQ(model.lines.size(), size_t(n));

    VideoProcessingModule* vpm = VideoProcessingModule::Create(3);
    // The filter writes into the picture it is given, so it works on a copy; `seq` stays as the
    // untouched input for the last comparison.
    Bytes mine = seq;
    int flickerPictures = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t* y = &mine[i * I420Size(w, h)];
        VideoProcessingModule::FrameStats st;
        ASSERT_EQ(VideoProcessingModule::GetFrameStats(st, y, w, h), 0);
        // 3000 ticks of a 90000 per second clock are 1/30 s, the same spacing as i / 30.0 in the
        // sine.
        const uint32_t ts = 90000 + i * 3000;
        // A model line is a one-character result, a space and a flag. The flag is copied from the
        // model's own line, so this compares only the return value: a call returning 0 against "0
        // 1" builds "0 1".
        EXPECT_EQ(std::to_string(vpm->Deflickering(y, w, h, ts, st)) + " " + model.lines[i].substr(2),
                  model.lines[i]);
        // For pictures the model flags, the call must also invalidate the statistics passed in; a
        // caller has to compute them again before using them.
        if (model.lines[i] == "0 1") {
            ++flickerPictures;
            EXPECT_FALSE(VideoProcessingModule::ValidFrameStats(st));
        }
    }
    // Guards against a sequence that never sets off the filter, where matching the model would
    // prove little.
    EXPECT_GT(flickerPictures, 5);
    EXPECT_EQ(mine, model.out);
    EXPECT_NE(mine, seq);
    VideoProcessingModule::Destroy(vpm);
}

TEST(VideoProcessingFilters, TemporalDenoisingFollowsTheModel)
{
    const int w = 64, h = 48, n = 30;
    std::mt19937 rng(3);
    Bytes seq;
    for (int i = 0; i < n; ++i) {
        const Bytes p = Picture(w, h, 0, 0, rng, 2);   // static scene, light noise
        seq.insert(seq.end(), p.begin(), p.end());
    }
    const auto model = RunModel("denoise", w, h, seq);
    VideoProcessingModule* vpm = VideoProcessingModule::Create(4);
    Bytes mine = seq;
    std::vector<std::string> counts;
    // One module sees all pictures in order, because the result for a picture depends on the ones
    // before it. The return value is the count of replaced pixels.
    for (int i = 0; i < n; ++i)
        counts.push_back(std::to_string(vpm->Denoising(&mine[i * I420Size(w, h)], w, h)));
    EXPECT_EQ(counts, model.lines);
    EXPECT_EQ(mine, model.out);
    // Once the running variance settles, most static pixels are replaced.
    EXPECT_GT(std::stoi(counts.back()), w * h / 2);
    VideoProcessingModule::Destroy(vpm);
}

TEST(VideoProcessingFilters, SpatialDenoisingFollowsTheModel)
{
    struct Case {
        bool luma;
        // The cases cross luma on and off with both modes, and include a negative weight. The odd
        // width of 33 gives chroma rows of 17 bytes.
        int weight, mode;
    } cases[] = {{true, 0, 0}, {true, 4, 1}, {false, 2, 1}, {false, 0, 0}, {true, -12, 1}};
    const int w = 33, h = 20;
    std::mt19937 rng(4);
    const Bytes p = Picture(w, h, 1, 0, rng, 40);
    for (const auto& c : cases) {
        const auto model = RunModel("spatial", w, h, p,
                                    {std::to_string(p.size()), std::to_string(c.luma), std::to_string(c.weight),
                                     std::to_string(c.mode)});
        // A new frame per case, since the filter changes the buffer in place and each case must
        // start from the same picture. Allocation has to come before the copy.
        VideoFrame f;
        f.VerifyAndAllocate(static_cast<uint32_t>(p.size()));
        memcpy(f.buffer, p.data(), p.size());
        f.length = static_cast<uint32_t>(p.size());
        f.width = w;
        f.height = h;
        ruvedor::Denosing(f, c.luma, c.weight, c.mode);
        EXPECT_EQ(Bytes(f.buffer, f.buffer + f.length), model.out) << c.luma << " " << c.weight << " " << c.mode;
    }
    VideoFrame f;   // other modes do nothing
    f.VerifyAndAllocate(static_cast<uint32_t>(p.size()));
    memcpy(f.buffer, p.data(), p.size());
    f.length = static_cast<uint32_t>(p.size());
    f.width = w;
    f.height = h;
    ruvedor::Denosing(f, true, 0, 2);
    EXPECT_EQ(Bytes(f.buffer, f.buffer + f.length), p);
}

TEST(VideoProcessingFilters, ColourTableAndEnhancement)
{
    const uint8_t* t = ruvedor::colorTable;
    // Entry c * 256 + o maps chroma value c given the other chroma value o. At o = 128 values move
    // away from the middle, 96 to 88 and 160 to 168, and the shift fades out towards 224.
    const std::pair<int, int> at128[] = {{64, 62},   {80, 74},   {96, 88},   {112, 108}, {128, 127},
                                         {144, 149}, {160, 168}, {176, 181}, {192, 193}, {224, 224}};
    for (auto [c, v] : at128)
        EXPECT_EQ(t[c * 256 + 128], v) << c;
    int unchanged = 0;
    for (int c = 0; c < 256; ++c) {
        // At both extremes of the other chroma value the table leaves c as it is.
        EXPECT_EQ(t[c * 256 + 0], c);
        EXPECT_EQ(t[c * 256 + 255], c);
        for (int o = 0; o < 256; ++o)
            unchanged += t[c * 256 + o] == c;
    }
    // A cheap check on the whole table: of its 65536 entries, 52460 keep their value and 13076
    // change it.
    EXPECT_EQ(unchanged, 52460);

    // The second size is odd in both directions, so its chroma planes are 17x11. Random bytes
    // reach far more table entries than a smooth picture would.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{33, 21}}) {
        std::mt19937 rng(5);
        Bytes p(I420Size(w, h));
        for (auto& b : p)
            b = static_cast<uint8_t>(rng());
        const auto model = RunModel("color", w, h, p);
        Bytes mine = p;
        ASSERT_EQ(ruvedor::VideoProcessing::ColorEnhancement(mine.data(), w, h), 0);
        EXPECT_EQ(mine, model.out) << w << "x" << h;
    }
}

TEST(VideoProcessingFilters, ContentMetricsFollowTheModel)
{
    for (auto [w, h] : {std::pair{176, 144}, std::pair{720, 576}}) {
        std::mt19937 rng(6);
        Bytes seq;
        for (int i = 0; i < 3; ++i) {
            // Per picture the block moves 4 * 3 = 12 pixels and luma rises by 1, so there is
            // motion to measure.
            const Bytes p = Picture(w, h, i * 4, i, rng, 10);
            seq.insert(seq.end(), p.begin(), p.end());
        }
        const auto model = RunModel("metrics", w, h, seq);
        // A fresh analysis for each size, so no earlier picture of another size is carried into
        // the first result.
        ruvedor::VPMContentAnalysis ca;
        VideoFrame f;
        f.width = w;
        f.height = h;
        for (int i = 0; i < 3; ++i) {
            f.VerifyAndAllocate(static_cast<uint32_t>(I420Size(w, h)));
            memcpy(f.buffer, &seq[i * I420Size(w, h)], I420Size(w, h));
            f.length = static_cast<uint32_t>(I420Size(w, h));
            const ruvedor::VideoContentMetrics* m = ca.ComputeContentMetrics(&f);
            ASSERT_NE(m, nullptr);
            std::istringstream s(model.lines.at(i));
            double want[4];
            s >> want[0] >> want[1] >> want[2] >> want[3];
            const float got[4] = {m->motionMagnitude, m->spatialPredErr, m->spatialPredErrH, m->spatialPredErrV};
            // The tolerance is relative above 1 and absolute below: a wanted 250 allows 0.0025, a
            // wanted 0.2 allows 0.00001. The C++ values are floats, the model's are read as
            // doubles.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], want[k], 1e-5 * std::max(1.0, std::fabs(want[k]))) << w << " pic " << i << " " << k;
            // The first picture has no predecessor to move against, so motion is required only
            // from the second on.
            if (i > 0) {
                EXPECT_GT(m->motionMagnitude, 0);
            }
        }
    }
    ruvedor::VPMContentAnalysis ca;
    VideoFrame narrow;
    narrow.VerifyAndAllocate(32 * 64 * 2);
    narrow.width = 32;
    narrow.height = 64;
    // 3072 bytes is the right I420 length for 32x64, so the null result comes from the picture's
    // dimensions and not from a short buffer.
    narrow.length = 32 * 64 * 3 / 2;
    EXPECT_EQ(ca.ComputeContentMetrics(&narrow), nullptr);
    EXPECT_EQ(ca.ComputeContentMetrics(nullptr), nullptr);
}

} // namespace
