// The video channel's H.264 decoder as the codec database makes it, on a
// device with the hardware decoder: libx264's default (High, B pictures),
// Main and Baseline streams decode to ffmpeg's very pictures. Baseline stays
// with OpenH264; the others go to the platform's decoder.
#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/h264_route_decoder.h"
#include "platform/hwcodec/soft_sessions.h"
#include "tests/modules/video_coding/codecs/h264_test_util.h"
#include "tests/support/test_support.h"
#include "tests/zez/zez_test_util.h"
#include "tools/annexb_units.h"
#include "zez/ios/zez_vt_codec.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" int ZezCodec_OnLoad(int iLevel, int);

namespace {

using namespace ruvedor;
using wexo::test::runOracle;
using wexo::test::shellQuote;

// Keeps a copy of each picture the decoder hands out, in the order of the callbacks. The lock lets
// the callback run on another thread while the test counts.
class Pictures : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage& image) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        pictures_.emplace_back(reinterpret_cast<const char*>(image.buffer), image.length);
        return 0;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return std::move(pictures_);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return pictures_.size();
    }

private:
    std::mutex lock_;
    std::vector<std::string> pictures_;
};

// Sets the hooks the H.264 route depends on: software sessions in place of the hardware, the codec
// class lookup and the codec factories. TearDown puts the short names and the former lookup back
// and takes the sessions away.
class H264RouteTest : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        sessions_ = std::make_shared<wexo::hwcodec::SoftSessions>();
        zez::ios::ZezVt_SetSessions(sessions_);
        previous_ = RuveDor_SetCodecClassLookup(Zez_CodecGetClass);
        VCMInstallCodecFactories();
        // Under its full name only: the channel's own choice, not the
        // platform-wide short name, picks the decoder.
        zez::ios::ZezVt_SetShortNames(false);
        ASSERT_EQ(ZezCodec_OnLoad(160, 0), 0);
    }
    void TearDown() override
    {
        zez::codecResetForTest();
        zez::ios::ZezVt_SetShortNames(true);
        RuveDor_SetCodecClassLookup(previous_);
        zez::ios::ZezVt_SetSessions(nullptr);
        ZezTest::TearDown();
    }
    std::shared_ptr<wexo::hwcodec::SoftSessions> sessions_;
    RuveDorCodecClassLookupFn previous_ = nullptr;
};

TEST_F(H264RouteTest, StandardStreamsDecodeToFfmpegsPictures)
{
    struct Case {
        const char* x264;
        bool platform;
    } cases[] = {{"", true}, {"-profile:v main", true}, {"-profile:v baseline", false}};
    const int w = 640, h = 360, n = 150;
    // One yuv420p picture: 640 x 360 luma bytes and half as many for chroma, 345600 in all.
    const size_t size = size_t(w) * h * 3 / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("libx264 ") + c.x264);
        wexo::test::TempDir dir;
        const std::string in = dir.file("a.h264"), yuv = dir.file("a.yuv");
        // The second command runs only if the first succeeded, so one exit code answers for both
        // the encoded stream and the reference pictures.
        ASSERT_EQ(runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 150 -c:v libx264 " +
                            std::string(c.x264) + " -pix_fmt yuv420p -f h264 " + shellQuote(in) +
                            " && ffmpeg -v error -y -i " + shellQuote(in) + " -pix_fmt yuv420p -f rawvideo " +
                            shellQuote(yuv))
                      .exitCode,
                  0);
        const std::string ref = wexo::test::readFile(yuv);
        ASSERT_EQ(ref.size(), size * n);
        const auto stream = wexo::tools::groupPictures(wexo::tools::splitAnnexB(wexo::test::readFile(in)), false);
        ASSERT_EQ(stream.frames.size(), size_t(n));

        VCMGenericDecoder* generic = VCMCodecDataBase::CreateDecoder(kVideoCodecH264);
        ASSERT_NE(generic, nullptr);
        // The test takes over the inner decoder and deletes the wrapper alone, which relies on the
        // wrapper leaving its decoder undestroyed.
        std::unique_ptr<VideoDecoder> decoder(&generic->Decoder());
        delete generic;
        auto* route = dynamic_cast<H264RouteDecoder*>(decoder.get());
        ASSERT_NE(route, nullptr);
        VideoCodec settings;
        ASSERT_EQ(VCMCodecDataBase::Codec(kVideoCodecH264, &settings), 0);
        settings.width = w;
        settings.height = h;
        Pictures out;
        decoder->RegisterDecodeCompleteCallback(&out);
        ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
        for (int i = 0; i < n; ++i) {
            wexo::test::Fragments f;
            // The low five bits of the first byte of a NAL unit are its type, and 5 is an IDR
            // slice: 0x65 & 0x1F = 5, while 0x41 gives 1. The parameter sets go in front of each
            // IDR picture.
            const bool idr = (stream.frames[i][0][0] & 0x1F) == 5;
            if (idr) {
                f.Add(stream.sps);
                f.Add(stream.pps);
            }
            for (const auto& u : stream.frames[i])
                f.Add(u);
            EncodedImage e = f.Image(idr ? kKeyFrame : kDeltaFrame, true, 3000u * i);
            CodecSpecificInfo info{};
            info.codecType = kVideoCodecH264;
            const int32_t r = decoder->Decode(e, false, &f.header, &info, 0);
            // A stream with B pictures is decoded in another order than it is shown, so a picture
            // may be held back without this being an error.
            ASSERT_TRUE(r == 0 || r == kVcmPictureHeld) << i << ": " << r;
        }
        // Flush brings out the pictures still held; without it the count could stay below 150 and
        // the wait would run to its limit.
        decoder->Flush();
        EXPECT_TRUE(wexo::test::waitFor([&] { return out.Count() >= size_t(n); }, 20000));
        EXPECT_EQ(route->OnPlatformDecoder(), c.platform);
        const auto pictures = out.Take();
        ASSERT_EQ(pictures.size(), size_t(n));
        // Counting the matches, not stopping at the first difference, makes a failure tell how
        // many of the 150 pictures are right.
        int same = 0;
        for (int i = 0; i < n; ++i)
            same += pictures[i] == ref.substr(size * i, size);
        EXPECT_EQ(same, n);   // every frame's MD5 is ffmpeg's
        // out is declared after decoder and so destroyed before it; releasing here ends the
        // decoder's work while its callback still exists.
        decoder->Release();
    }
}

} // namespace
