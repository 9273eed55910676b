// Each encoder the codec database hands out, with the database's settings
// for its codec, keeps the rate it is asked for: after the first second the
// stream runs within 10 % of it, so the rate control above can trust it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"

using namespace ruvedor;
using namespace wexo::test;

TEST(EncoderRate, WithinTenPercentOfTheAskedRateAfterTheFirstSecond)
{
    VCMInstallCodecFactories();
    // libx264 through our build's wrapper, as a deployment ships it.
    apm::SetSharedLibDir(WEXO_Q264_DIR);
    X264Encoder::ResetLibraryForTesting();
    ASSERT_TRUE(X264Encoder::IsSupported(true));
    const int fps = 30, n = 150;
    // Each rate at the picture size a rate ladder gives it.
    struct Rung {
        int w, h;
        uint32_t kbps;
    } const rungs[] = {{640, 360, 300}, {640, 360, 800}, {1280, 720, 2500}};
    const auto small = TestClip(640, 360, n, fps), large = TestClip(1280, 720, n, fps);
    ASSERT_EQ(size_t(n), small.size());
    ASSERT_EQ(size_t(n), large.size());
    struct {
        const char* name;
        VideoCodecType type;
        const char* impl;
    } encoders[] = {{"x264", kVideoCodecH264, nullptr},
                    {"OpenH264", kVideoCodecH264, "openh264"},
                    {"libaom", kVideoCodecAV1, nullptr}};
    for (const auto& c : encoders) {
        for (const Rung& r : rungs) {
            const int w = r.w, h = r.h;
            const uint32_t kbps = r.kbps;
            auto clip = w == 640 ? small : large;
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(kbps));
            VCMGenericEncoder* generic = VCMCodecDataBase::CreateEncoder(c.type, false, c.impl);
            ASSERT_NE(generic, nullptr);
            std::unique_ptr<VideoEncoder> encoder(&generic->Encoder());
            delete generic;
            VideoCodec s;
            ASSERT_EQ(0, VCMCodecDataBase::Codec(c.type, &s));
            s.width = w;
            s.height = h;
            s.maxFramerate = fps;
            s.startBitrateKbps = s.maxBitrateKbps = kbps;
            ASSERT_EQ(0, encoder->InitEncode(&s, 1, 1200));
            EncodedSink sink;
            encoder->RegisterEncodeCompleteCallback(&sink);
            for (int i = 0; i < n; ++i) {
                VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
                ASSERT_EQ(0, encoder->Encode(Picture(clip[size_t(i)], w, h, uint32_t(i * 3000)), nullptr, &t));
            }
            size_t bytes = 0;
            for (const auto& p : sink.pictures)
                if (p.timeStamp >= 90000u)
                    bytes += p.bytes.size();
            const double got = bytes * 8.0 / ((n - fps) / double(fps)) / 1000.0;
            RecordProperty(std::string(c.name) + "_" + std::to_string(kbps), std::to_string(got));
            EXPECT_NEAR(got, kbps, kbps * 0.1);
            encoder->Release();
        }
    }
    X264Encoder::ResetLibraryForTesting();
    apm::SetSharedLibDir(nullptr);
}
