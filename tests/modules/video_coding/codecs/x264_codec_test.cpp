// wexo:sanitize
// The run-time loaded x264 encoder: which libq264 files the loader accepts,
// the settings it derives, and real streams checked by ffmpeg's decoder and
// against ffmpeg's own libx264 at the same settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"

namespace x264_codec_test {

using namespace ruvedor;
using namespace wexo::test;

namespace {

// Points the shared-library folder at `dir` and forgets any loaded library.
struct LibDir {
    // The folder is set before the reset, so the next IsSupported call starts with no remembered
    // result and looks in `dir`. Tests declare this object ahead of their encoders, so the
    // encoders are destroyed first and the library is still loaded while they close.
    explicit LibDir(const std::string& dir)
    {
        apm::SetSharedLibDir(dir.c_str());
        X264Encoder::ResetLibraryForTesting();
    }
    // Leaves the folder unset instead of putting back an earlier value, so two of these must not
    // overlap: the inner one would take the folder away from the outer one.
    ~LibDir()
    {
        X264Encoder::ResetLibraryForTesting();
        apm::SetSharedLibDir(nullptr);
    }
};

// Baseline settings with one spatial layer. The casts narrow silently: a frame rate above 255 or a
// side above 65535 would wrap, so callers must stay within those ranges.
VideoCodec X264Settings(int w, int h, uint32_t kbps, int fps, int layers = 1)
{
    VideoCodec s;
    // Clears every field that is not set below. This also gives encoderPreset its terminating
    // zero, which the strncpy in the preset test depends on.
    std::memset(&s, 0, sizeof(s));
    s.codecType = kVideoCodecH264;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.startBitrateKbps = kbps;
    s.maxFramerate = static_cast<uint8_t>(fps);
    s.codecSpecific.H264.profile = 66;
    s.codecSpecific.H264.temporalLayers = static_cast<uint8_t>(layers);
    s.codecSpecific.H264.spatialLayers = 1;
    return s;
}

// An Annex B stream of the pictures' NAL units.
std::string AnnexB(const EncodedSink& sink)
{
    std::string s;
    // The length 4 must be given because the start code begins with a zero byte; built from the
    // bare literal, the string would end there and no start code would be written.
    for (const auto& p : sink.pictures)
        for (const auto& f : p.fragments)
            s += std::string("\0\0\0\1", 4) + f;
    return s;
}

} // namespace

TEST(X264Loader, TakesOnlyASafeCompleteLibrary)
{
    TempDir dir;
    const std::string real = std::string(WEXO_Q264_DIR) + "/libq264.framework/libq264";
    // Copies `from` to <name>/libq264.framework/libq264 and returns the folder above the
    // framework, which is what LibDir takes. The mode is set explicitly because the mode cp leaves
    // depends on the umask. The group id of -1 leaves the group alone. Giving the file to another
    // owner needs privilege, so without it the chown check fails.
    auto place = [&](const std::string& name, const std::string& from, mode_t mode, uid_t owner) {
        const std::string folder = dir.file(name) + "/libq264.framework";
        EXPECT_EQ(0, runOracle("mkdir -p " + shellQuote(folder) + " && cp " + shellQuote(from) + " " +
                               shellQuote(folder + "/libq264")).exitCode);
        EXPECT_EQ(0, chmod((folder + "/libq264").c_str(), mode));
        EXPECT_EQ(0, chown((folder + "/libq264").c_str(), owner, static_cast<gid_t>(-1)));
        return dir.file(name);
    };
    // The stub gets the same mode and owner as the copy that loads, so only its contents can be
    // the reason it is refused.
    const std::string stub = std::string(WEXO_Q264_STUB_DIR) + "/libq264.framework/libq264";
    // The copies are made while this table is initialised, before the first load. The refused
    // copies of the real library differ from the accepted one in a single property: 0775 adds
    // group write to 0755, 0757 adds write for others, and one changes the owner. The long folder
    // has 1000 characters; with the 26 of "/libq264.framework/libq264" the path reaches 1026
    // bytes.
    struct {
        const char* what;
        std::string folder;
        bool loads;
    } cases[] = {
        {"no folder", "", false},
        {"relative folder", "q264", false},
        {"missing file", dir.file("none"), false},
        {"a call missing", place("stub", stub, 0755, geteuid()), false},
        {"group-writable", place("gw", real, 0775, geteuid()), false},
        {"world-writable", place("ww", real, 0757, geteuid()), false},
        {"another owner", place("other", real, 0755, 65534), false},
        {"path over 1023 bytes", "/" + std::string(999, 'd'), false},
        {"safe copy", place("good", real, 0755, geteuid()), true},
        {"build folder", WEXO_Q264_DIR, true},
    };
    // A new LibDir for each row drops the previous row's result; otherwise the first answer would
    // be repeated for the whole table.
    for (const auto& c : cases) {
        LibDir use(c.folder);
        EXPECT_EQ(c.loads, X264Encoder::IsSupported(false)) << c.what;
        // The second call must give the remembered answer, for a success as well as for a failure.
        EXPECT_EQ(c.loads, X264Encoder::IsSupported(false)) << c.what;
    }
    // A failed load is not retried until forced.
    LibDir use(dir.file("none"));
    EXPECT_FALSE(X264Encoder::IsSupported(false));
    // The folder is changed directly, without LibDir's reset, so the failure stays remembered
    // although a good library is now in place. Only the forcing argument makes the loader look
    // again, and that success is then remembered in turn.
    apm::SetSharedLibDir(WEXO_Q264_DIR);
    EXPECT_FALSE(X264Encoder::IsSupported(false));
    EXPECT_TRUE(X264Encoder::IsSupported(true));
    EXPECT_TRUE(X264Encoder::IsSupported(false));
}

TEST(X264Encoder, SettingsChosenFromSizeCoresPresetAndLayers)
{
    LibDir use(WEXO_Q264_DIR);
    ASSERT_TRUE(X264Encoder::IsSupported(true));
    // Size and cores both limit the thread count: 1280x720 gets 4 threads on 6 cores but 2 on 4,
    // 640x480 drops to 1 on 2 cores, and 320x240 stays at 1 even on 8.
    struct {
        int w, h, cores;
        int threads;
    } threads[] = {{1280, 720, 6, 4}, {1280, 720, 4, 2}, {640, 480, 4, 2}, {640, 480, 2, 1}, {320, 240, 8, 1}};
    for (const auto& c : threads) {
        X264Encoder enc;
        VideoCodec s = X264Settings(c.w, c.h, 500, 30);
        ASSERT_EQ(0, enc.InitEncode(&s, c.cores, 1200));
        EXPECT_EQ(c.threads, enc.Threads()) << c.w << "x" << c.h << " cores " << c.cores;
    }
    // A known name in the settings wins over X264_PRESET, so "ULTRAFAST" beats "slow". An unknown
    // one such as "turbo" gives way to the variable, and to veryfast when that is unset. Case is
    // ignored, and Preset() reports lower case.
    struct {
        const char* asked;
        const char* env;
        const char* used;
    } presets[] = {{"Medium", nullptr, "medium"}, {"ULTRAFAST", "slow", "ultrafast"}, {"turbo", nullptr, "veryfast"},
                   {"turbo", "Slow", "slow"},     {"", "bogus", "veryfast"}};
    for (const auto& c : presets) {
        // The variable belongs to the whole process, so rows without one must remove it: the
        // "slow" of the second row would otherwise change the third row's veryfast.
        if (c.env)
            setenv("X264_PRESET", c.env, 1);
        else
            unsetenv("X264_PRESET");
        X264Encoder enc;
        VideoCodec s = X264Settings(320, 240, 300, 30);
        // Copies at most one byte less than the field holds, so the zero written by X264Settings
        // stays as terminator.
        std::strncpy(s.encoderPreset, c.asked, sizeof(s.encoderPreset) - 1);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EXPECT_EQ(c.used, enc.Preset()) << c.asked << " / " << (c.env ? c.env : "(unset)");
    }
    // The last row leaves "bogus" in the environment, which later tests in this process would
    // inherit.
    unsetenv("X264_PRESET");
    // Layer counts above 1 all become two layers in the library, and 0 counts as one layer.
    for (int layers : {0, 1, 2, 3, 5}) {
        X264Encoder enc;
        VideoCodec s = X264Settings(320, 240, 300, 30, layers);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EXPECT_EQ(layers > 1 ? 2 : 1, enc.LibraryTemporalLayers()) << layers;
    }
    X264Encoder enc;
    VideoCodec s = X264Settings(320, 240, 300, 30);
    s.codecSpecific.H264.spatialLayers = 2;
    EXPECT_EQ(-1, enc.InitEncode(&s, 1, 1200));
    // Assigning the whole structure also puts spatialLayers back to 1, so the zero frame rate is
    // the only thing wrong here.
    s = X264Settings(320, 240, 300, 0);
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(&s, 1, 1200));
    s = X264Settings(320, 240, 300, 30);
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(&s, 0, 1200));
    // The InitEncode calls so far were refused, so the encoder is still closed and even valid
    // rates are turned down. After the successful call below, SetRates gets as far as checking the
    // frame rate.
    EXPECT_EQ(kVcmUninitialized, enc.SetRates(300, 30));
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EXPECT_EQ(kVcmParameterError, enc.SetRates(300, 0));
    EXPECT_EQ(0, enc.SetRates(400, 15));
}

// Two temporal layers stay one stream that ffmpeg decodes whole; the
// priorities 0, 1, 0, 2 follow the picture id; three layers write priority 0.
TEST(X264Encoder, LayerPrioritiesOnOneDecodableStream)
{
    LibDir use(WEXO_Q264_DIR);
    ASSERT_TRUE(X264Encoder::IsSupported(true));
    const int w = 320, h = 240, fps = 30, n = 24;
    auto clip = TestClip(w, h, n, fps);
    ASSERT_EQ(size_t(n), clip.size());
    for (int layers : {2, 3}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        X264Encoder enc;
        VideoCodec s = X264Settings(w, h, 400, fps, layers);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EncodedSink sink;
        EncodeClip(enc, clip, w, h, fps, sink);
        ASSERT_EQ(size_t(n), sink.pictures.size());
        // Indexed by picture number modulo 4: picture 5 has priority 1 and picture 7 has priority
        // 2.
        const int priorities[4] = {0, 1, 0, 2};
        for (int i = 0; i < n; ++i) {
            const auto& p = sink.pictures[size_t(i)];
            ASSERT_FALSE(p.layers.empty());
            EXPECT_EQ(i == 0 ? kKeyFrame : kDeltaFrame, p.frameType) << i;
            EXPECT_EQ(kVideoCodecH264SVC, p.infoType);
            // One index serves both layers and fragments, so the sink must hold a fragment for
            // each layer entry.
            for (size_t f = 0; f < p.layers.size(); ++f) {
                EXPECT_EQ(layers == 2 ? priorities[i % 4] : 0, LayerDropLevel(p.layers[f])) << i;
                EXPECT_EQ(i == 0, LayerIsKey(p.layers[f])) << i;
                // The low five bits of the first byte are the NAL unit type, and 6 is SEI. A first
                // byte of zero would be part of a start code.
                EXPECT_NE(6, p.fragments[f][0] & 0x1F);   // no SEI
                EXPECT_NE(0, p.fragments[f][0]);          // start codes stripped
            }
        }
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("a.h264"), AnnexB(sink)));
        EXPECT_EQ(size_t(n), FrameMd5("-f h264 -i " + shellQuote(dir.file("a.h264"))).size());
    }
}

// Same clip, same settings through ffmpeg's libx264: bit rate within 10 %
// and PSNR within 1 dB.
TEST(X264Encoder, MatchesFfmpegLibx264AtSameSettings)
{
    LibDir use(WEXO_Q264_DIR);
    ASSERT_TRUE(X264Encoder::IsSupported(true));
    const int w = 640, h = 480, fps = 30, n = 150;
    auto clip = TestClip(w, h, n, fps);
    ASSERT_EQ(size_t(n), clip.size());
    X264Encoder enc;
    VideoCodec s = X264Settings(w, h, 800, fps);
    // With 2 cores a 640x480 picture gets one thread, as in the thread table above, which matches
    // -threads 1 on the ffmpeg side.
    ASSERT_EQ(0, enc.InitEncode(&s, 2, 1200));
    EncodedSink sink;
    EncodeClip(enc, clip, w, h, fps, sink);
    ASSERT_EQ(size_t(n), sink.pictures.size());
    TempDir dir;
    // The options mirror the settings above: 800k is the start bit rate and baseline is profile
    // 66. Infinite keyint without scene cuts leaves the first picture as the only key picture. A
    // change to one side must be made on the other too.
    const auto v = CompareWithFfmpeg(dir, clip, w, h, fps, AnnexB(sink), "h264",
                                     "-c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -b:v 800k"
                                     " -maxrate 800k -bufsize 800k -qmin 18 -qmax 42 -threads 1"
                                     " -x264-params keyint=infinite:scenecut=0:nr=5120 -f h264",
                                     "-f h264");
    EXPECT_NEAR(1.0, v.rateRatio, 0.10);
    EXPECT_GT(v.psnrOurs, 20);   // the strong noise reduction of camera content costs detail
    // The check works both ways: being more than 1 dB better than ffmpeg fails as well.
    EXPECT_NEAR(v.psnrTheirs, v.psnrOurs, 1.0);
    RecordProperty("rate_ratio_psnr_ours_theirs", std::to_string(v.rateRatio) + " " + std::to_string(v.psnrOurs) +
                                                      " " + std::to_string(v.psnrTheirs));
}

// A loss report asks for a key picture, but not within a second of the last one.
TEST(X264Encoder, LossReportForcesKeyPictureAfterOneSecond)
{
    LibDir use(WEXO_Q264_DIR);
    ASSERT_TRUE(X264Encoder::IsSupported(true));
    const int w = 160, h = 96;
    auto clip = TestClip(w, h, 3);
    X264Encoder enc;
    VideoCodec s = X264Settings(w, h, 200, 30);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EncodedSink sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    // The pictures with a report are requested as delta, so a key picture there can only come from
    // the report.
    VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
    VideoFrameType delta[4] = {kDeltaFrame, kDeltaFrame, kDeltaFrame, kDeltaFrame};
    ASSERT_EQ(0, enc.Encode(Picture(clip[0], w, h, 0), nullptr, key));
    CodecSpecificInfo rpsi;
    std::memset(&rpsi, 0, sizeof(rpsi));
    rpsi.codecType = kVideoCodecH264;
    rpsi.codecSpecific.H264.hasReceivedRPSI = 1;
    rpsi.codecSpecific.H264.pictureIdRPSI = static_cast<uint64_t>(-1);
    // Time stamps run at 90 kHz: 45000 ticks are 0.5 s after the first key picture, too early, and
    // 135000 are 1.5 s, late enough.
    ASSERT_EQ(0, enc.Encode(Picture(clip[1], w, h, 45000), &rpsi, delta));    // 0.5 s later
    ASSERT_EQ(0, enc.Encode(Picture(clip[2], w, h, 135000), &rpsi, delta));   // 1.5 s later
    ASSERT_EQ(3u, sink.pictures.size());
    EXPECT_EQ((std::vector<uint32_t>{kKeyFrame, kDeltaFrame, kKeyFrame}),
              (std::vector<uint32_t>{sink.pictures[0].frameType, sink.pictures[1].frameType,
                                     sink.pictures[2].frameType}));
    // A new picture size re-opens the library encoder inside Encode.
    auto big = TestClip(320, 192, 1);
    ASSERT_EQ(0, enc.Encode(Picture(big[0], 320, 192, 140000), nullptr, delta));
    EXPECT_EQ(320u, sink.pictures.back().width);
    // The picture claims 320x192, whose luma alone has 61440 samples, but its length says 1000
    // bytes. Encode must refuse it before reading past the data.
    RawImage shortPic = Picture(big[0], 320, 192, 150000);
    shortPic.length = 1000;
    EXPECT_EQ(kVcmParameterError, enc.Encode(shortPic, nullptr, delta));
}

}  // namespace x264_codec_test
