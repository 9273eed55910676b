// The preprocessor: decimation patterns on a fake clock, and the crop / fit /
// copy decisions of the resampler as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "modules/video_processing/main/interface/video_processing.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"

namespace {

using ruvedor::VideoFrame;
using ruvedor::VideoProcessingModule;

class VideoProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        vpm_ = VideoProcessingModule::Create(7);
    }
    void TearDown() override
    {
        VideoProcessingModule::Destroy(vpm_);
        wexo::platform::setMonoClock(nullptr);
    }
    // A w x h picture whose luma holds its row number and chroma its column.
    static void Fill(VideoFrame& f, int w, int h)
    {
        const uint32_t size = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        f.VerifyAndAllocate(size);
        for (int y = 0; y < h; ++y)
            memset(f.buffer + y * w, y & 0xFF, w);
        memset(f.buffer + w * h, 128, size - w * h);
        f.length = size;
        f.width = w;
        f.height = h;
        f.timeStamp = 9000;
        f.renderTimeMs = 100;
    }

    wexo::test::FakeClock clock_{50000};
    VideoProcessingModule* vpm_ = nullptr;
};

TEST_F(VideoProcessingTest, DecimationPatterns)
{
    struct Case {
        uint32_t target;
        std::string period;   // k keep, d drop
    } cases[] = {{15, "kd"}, {20, "kkd"}, {10, "ddk"}};
    for (const auto& c : cases) {
        vpm_->Reset();
        vpm_->SetInputFrameResampleMode(ruvedor::kNoRescaling);
        vpm_->EnableTemporalDecimation(true);
        ASSERT_EQ(vpm_->SetTargetResolution(64, 48, c.target), 0);
        VideoFrame in;
        Fill(in, 64, 48);
        std::string seen;
        const int64_t start = clock_.nowMs();
        for (int i = 0; i < 60; ++i) {
            clock_.setMs(start + i * 1000 / 30);
            VideoFrame* out = reinterpret_cast<VideoFrame*>(0x1);
            const int r = vpm_->PreprocessFrame(&in, &out);
            ASSERT_TRUE(r == 0 || r == 1) << r;
            if (r == 1) {
                EXPECT_EQ(out, reinterpret_cast<VideoFrame*>(0x1));   // untouched when dropped
            }
            seen += r == 1 ? 'd' : 'k';
        }
        // After the rate settles the pattern repeats with the expected period.
        const std::string steady = seen.substr(12, 36);
        std::string expected;
        while (expected.size() < steady.size() + c.period.size())
            expected += c.period;
        EXPECT_NE(expected.find(steady), std::string::npos) << c.target << ": " << seen;
        EXPECT_EQ(vpm_->DecimatedFrameRate(), c.target);
    }
}

// A 15 fps camera whose pictures a busy thread hands on late (up to 60 ms,
// and once a second parked 150 ms, then two or three at once): rated by
// their capture times none is dropped at a target of 15, and a 30 fps camera
// handed on the same way is halved evenly. (By arrival the bursts read as a
// faster camera now and then; the coding module's incoming rate, which sets
// this target, is checked the same way in media_optimization_test.cpp.)
TEST_F(VideoProcessingTest, DecimatorRatesTheCameraByItsCaptureTimes)
{
    struct Case {
        const char* what;
        int cameraFps;
        bool stamped;
        int wantDropped;
    } cases[] = {
        {"15 fps, capture times", 15, true, 0},
        {"30 fps, capture times", 30, true, 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vpm_->Reset();
        vpm_->SetInputFrameResampleMode(ruvedor::kNoRescaling);
        vpm_->EnableTemporalDecimation(true);
        ASSERT_EQ(vpm_->SetTargetResolution(64, 48, 15), 0);
        VideoFrame in;
        Fill(in, 64, 48);
        const int64_t start = clock_.nowMs() + 1000;
        uint32_t seed = 7;
        int64_t parkedUntil = 0;
        int dropped = 0, longestKept = 0, kept = 0;
        const int frames = 10 * c.cameraFps;
        for (int i = 0; i < frames; ++i) {
            const int64_t captured = start + int64_t(i) * 1000 / c.cameraFps;
            seed = seed * 1103515245u + 12345u;
            int64_t handed = captured + (seed >> 16) % 61;
            if (i % c.cameraFps == 5)
                parkedUntil = captured + 150;
            handed = std::max({handed, parkedUntil, clock_.nowMs()});
            clock_.setMs(handed);
            in.renderTimeMs = c.stamped ? captured : 0;
            VideoFrame* out = nullptr;
            const int r = vpm_->PreprocessFrame(&in, &out);
            ASSERT_TRUE(r == 0 || r == 1) << r;
            if (i < c.cameraFps) // the rate settles over the first second
                continue;
            if (r == 1) {
                ++dropped;
                kept = 0;
            } else {
                longestKept = std::max(longestKept, ++kept);
            }
        }
        EXPECT_EQ(dropped, c.wantDropped);
        if (c.cameraFps == 30) {
            EXPECT_EQ(longestKept, 1);   // every other one, evenly
        }
    }
}

TEST_F(VideoProcessingTest, ResizeByAspect)
{
    struct Case {
        int srcW, srcH, wantW, wantH;
        float aspect;
        int align, w, h;
    } cases[] = {
        {1280, 720, 640, 480, 0.f, 16, 752, 416},   // the wanted area in the source's shape
        {640, 480, 640, 480, 16.f / 9, 16, 640, 368},
        {640, 480, 320, 240, 0.f, 1, 320, 240},
        {320, 240, 1280, 720, 0.f, 8, 320, 240},    // never above the source
    };
    for (const auto& c : cases) {
        int w = c.wantW, h = c.wantH;
        VideoProcessingModule::ResizeByAspect(w, h, c.srcW, c.srcH, c.aspect, c.align, c.align);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::to_string(c.w) + "x" + std::to_string(c.h))
            << c.srcW << "x" << c.srcH;
    }
}

TEST_F(VideoProcessingTest, CropFitCopyTable)
{
    struct Case {
        const char* what;
        int mode;            // VideoFrameResampling
        int tw, th;          // target; 0 = never set
        bool adaptive;
        int inW, inH;
        int result;
        int outW, outH;      // 0 x 0: no picture of the module's (use the input)
    } cases[] = {
        {"crop straight to the target", 1, 640, 360, false, 640, 480, 2, 640, 360},
        {"same shape: scale", 1, 320, 240, false, 640, 480, 0, 320, 240},
        {"crop and scale", 1, 320, 180, false, 640, 480, 2, 320, 180},
        {"fit inside", 4, 640, 480, false, 1280, 720, 0, 640, 360},
        {"copy mode", 0, 320, 240, false, 640, 480, 0, 0, 0},
        {"already at the target", 1, 320, 240, false, 320, 240, 0, 0, 0},
        {"adaptive aspect", 1, 640, 480, true, 1280, 720, 2, 752, 416},
        {"no target yet", 1, 0, 0, false, 640, 480, -1, 0, 0},
    };
    for (const auto& c : cases) {
        VideoProcessingModule* vpm = VideoProcessingModule::Create(8);
        vpm->SetInputFrameResampleMode(static_cast<ruvedor::VideoFrameResampling>(c.mode));
        if (c.tw) {
            ASSERT_EQ(vpm->SetTargetResolution(c.tw, c.th, 30, 16, 16), 0);
        }
        vpm->EnableAdaptiveAspect(c.adaptive, 0.f);
        VideoFrame in;
        Fill(in, c.inW, c.inH);
        VideoFrame* out = nullptr;
        EXPECT_EQ(vpm->PreprocessFrame(&in, &out), c.result) << c.what;
        if (c.outW) {
            ASSERT_NE(out, nullptr) << c.what;
            EXPECT_EQ(out->width, uint32_t(c.outW)) << c.what;
            EXPECT_EQ(out->height, uint32_t(c.outH)) << c.what;
            EXPECT_EQ(out->length, uint32_t(c.outW * c.outH * 3 / 2)) << c.what;
            EXPECT_EQ(out->timeStamp, 9000u) << c.what;
        } else if (c.result >= 0) {
            EXPECT_EQ(out, nullptr) << c.what;
        }
        VideoProcessingModule::Destroy(vpm);
    }
}

TEST_F(VideoProcessingTest, CenteredCropAndPaddingCrop)
{
    vpm_->SetTargetResolution(640, 360, 30, 16, 16);
    VideoFrame in;
    Fill(in, 640, 480);
    VideoFrame* out = nullptr;
    ASSERT_EQ(vpm_->PreprocessFrame(&in, &out), 2);
    // Rows 60..419 of the source, bit for bit.
    for (int y = 0; y < 360; y += 37)
        EXPECT_EQ(out->buffer[y * 640 + 5], uint8_t(60 + y)) << y;
    EXPECT_EQ(out->paddingHeight, 0);

    // With padding the crop starts at the top left and the padding shrinks.
    in.paddingHeight = 130;
    ASSERT_EQ(vpm_->PreprocessFrame(&in, &out), 2);
    EXPECT_EQ(out->buffer[0], 0);
    EXPECT_EQ(out->paddingHeight, 10);
}

TEST_F(VideoProcessingTest, ArgumentsAndContentMetrics)
{
    EXPECT_EQ(vpm_->SetTargetResolution(0, 480, 30), -3);
    EXPECT_EQ(vpm_->SetTargetResolution(640, 480, 0), -3);
    EXPECT_EQ(vpm_->SetMaxFrameRate(0), -3);
    VideoFrame* out = nullptr;
    EXPECT_EQ(vpm_->PreprocessFrame(nullptr, &out), -3);
    VideoFrame empty;
    EXPECT_EQ(vpm_->PreprocessFrame(&empty, &out), -3);

    ASSERT_EQ(vpm_->SetTargetResolution(160, 120, 30), 0);
    ASSERT_EQ(vpm_->SetMaxFrameRate(12), 0);
    vpm_->EnableContentAnalysis(true);
    VideoFrame in;
    Fill(in, 320, 240);
    ASSERT_EQ(vpm_->PreprocessFrame(&in, &out), 0);
    ASSERT_NE(vpm_->ContentMetrics(), nullptr);
    EXPECT_EQ(vpm_->ContentMetrics()->spatialPredErrH, 0);   // every row is flat
    EXPECT_EQ(vpm_->DecimatedWidth(), 160u);
    vpm_->Reset();
    EXPECT_EQ(vpm_->ContentMetrics(), nullptr);
}

} // namespace
