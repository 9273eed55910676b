// The library codec adapters reached through the codec database: the table
// entries they fill make each codec type supported, the database creates the
// adapter by type and name, and a picture goes through encoder and decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/codecs/library_codecs.h"
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tests/modules/video_coding/codec_factories_scope.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"

namespace library_codecs_test {

using namespace ruvedor;
using namespace wexo::test;

namespace {

// The saved member is constructed before the constructor body runs, so it is in place before the
// table is replaced, and it is destroyed when the test ends. Declare an Installed first in a test,
// ahead of any database call.
struct Installed {
    Installed()
    {
        // The table holds only what AddLibraryCodecFactories puts in, so the support answers in
        // these tests come from those entries.
        VCMCodecFactories table;
        AddLibraryCodecFactories(table);
        VCMSetCodecFactories(&table);
    }
    CodecFactoriesScope saved{nullptr};
};

} // namespace

TEST(LibraryCodecs, DatabaseMakesAndRunsEachCodec)
{
    Installed installed;
    // A null impl leaves the choice to the database. The name is what the adapter itself reports,
    // which need not match the impl or the type: H.263 answers "m4v".
    struct Case {
        VideoCodecType type;
        const char* impl;
        const char* name;
    } cases[] = {
        {kVideoCodecAV1, "libaom", "libaom"},
        {kVideoCodecMJPEG, nullptr, "Mjpg"},
        {kVideoCodecH263, nullptr, "m4v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(VCMCodecDataBase::IsEncoderSupported(c.type));
        EXPECT_TRUE(VCMCodecDataBase::IsDecoderSupported(c.type));
        VCMGenericEncoder* ge = VCMCodecDataBase::CreateEncoder(c.type, false, c.impl);
        ASSERT_TRUE(ge);
        VideoEncoder& enc = ge->Encoder();
        EXPECT_STREQ(c.name, enc.GetEncodeType());
        VideoCodec s;
        ASSERT_EQ(0, VCMCodecDataBase::Codec(c.type, &s));
        // 176x144 is a size the H.263 encoder keeps as it is, so one expected width holds for all
        // three codecs.
        s.width = 176;
        s.height = 144;
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EncodedSink sink;
        enc.RegisterEncodeCompleteCallback(&sink);
        auto clip = TestClip(176, 144, 3);
        for (size_t i = 0; i < clip.size(); ++i) {
            VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
            VideoFrameType types[4] = {t, t, t, t};
            ASSERT_EQ(0, enc.Encode(Picture(clip[i], 176, 144, uint32_t(i * 3000)), nullptr, types));
        }
        // Three pictures in, three out: none may be held back, since the encoder is never flushed.
        ASSERT_EQ(3u, sink.pictures.size());

        VCMGenericDecoder* gd = VCMCodecDataBase::CreateDecoder(c.type);
        ASSERT_TRUE(gd);
        VideoDecoder& dec = gd->Decoder();
        DecodedSink out;
        ASSERT_EQ(0, dec.InitDecode(&s, 1));
        dec.RegisterDecodeCompleteCallback(&out);
        // The pictures go in as they were encoded, key picture first, because the deltas build on
        // it.
        for (auto& p : sink.pictures)
            EXPECT_EQ(0, dec.Decode(Encoded(p.bytes, p.frameType, p.timeStamp), false, nullptr, nullptr, 0));
        EXPECT_EQ(3u, out.pictures.size());
        EXPECT_EQ(176u, out.width);
        // The generic wrappers do not free the adapter they hand out, so adapter and wrapper are
        // deleted separately. The adapters go while the sinks registered with them still exist.
        delete &enc;
        delete ge;
        delete &dec;
        delete gd;
    }
}

// With libq264 in the shared-library folder H.264 goes to x264 unless
// "openh264" is named; without it x264 is not offered.
TEST(LibraryCodecs, X264ChosenOnlyWhenTheLibraryLoads)
{
    Installed installed;
    X264Encoder::ResetLibraryForTesting();
    apm::SetSharedLibDir(nullptr);
    EXPECT_FALSE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "x264"));
    apm::SetSharedLibDir(WEXO_Q264_DIR);
    // Resetting between the two queries makes the second look in the new folder instead of keeping
    // the first result.
    X264Encoder::ResetLibraryForTesting();
    EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecH264, "x264"));
    VCMGenericEncoder* ge = VCMCodecDataBase::CreateEncoder(kVideoCodecH264, false, nullptr);
    ASSERT_TRUE(ge);
    // The adapter reports "X264" in capitals, while the database looks it up as "x264".
    EXPECT_STREQ("X264", ge->Encoder().GetEncodeType());
    delete &ge->Encoder();
    delete ge;
    // The library state and folder are shared by the whole process, so they are put back for later
    // tests, after the encoder using the library is gone.
    X264Encoder::ResetLibraryForTesting();
    apm::SetSharedLibDir(nullptr);
}

TEST(LibraryCodecs, Av1SpeedTestThroughDatabase)
{
    Installed installed;
    TempDir dir;
    // The clip is made once as y4m and once as AV1 in IVF. The speed test accepts the IVF file and
    // answers -4 to the y4m file.
    ASSERT_EQ(0, runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=60 -frames:v 10 -pix_fmt yuv420p " +
                           shellQuote(dir.file("s.y4m")) + " && aomenc --quiet --rt --cpu-used=10 --ivf -o " +
                           shellQuote(dir.file("s.ivf")) + " " + shellQuote(dir.file("s.y4m")) + " 2>/dev/null")
                     .exitCode);
    EXPECT_GT(VCMCodecDataBase::GetEncodeSpeed(kVideoCodecAV1, "libaom", dir.file("s.ivf").c_str()), 0);
    EXPECT_EQ(-4, VCMCodecDataBase::GetEncodeSpeed(kVideoCodecAV1, "libaom", dir.file("s.y4m").c_str()));
    // A speed test that failed on its input does not withdraw the encoder.
    EXPECT_TRUE(VCMCodecDataBase::IsEncoderImplSupported(kVideoCodecAV1, "libaom"));
}

}  // namespace library_codecs_test
