// wexo:sanitize
// Motion JPEG: the quality chosen from the settings, pictures of whole and
// partial bands and a width off the block grid read back by ffmpeg and djpeg, and the decoder's
// answers to broken input and to the encoded-bytes hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/mjpeg/mjpeg.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"
#include "tests/support/video_fakes.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

VideoCodec MjpgSettings(int w, int h, uint32_t kbps, int fps, uint32_t qpMax, uint32_t qpMin)
{
    VideoCodec s;
    std::memset(&s, 0, sizeof(s));
    s.codecType = kVideoCodecMJPEG;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.startBitrateKbps = kbps;
    s.maxFramerate = static_cast<uint8_t>(fps);
    s.qpMax = qpMax;
    s.qpMin = qpMin;
    return s;
}


} // namespace

TEST(MjpgEncoder, QualityFromSettings)
{
    struct {
        int w, h, fps;
        uint32_t kbps, qpMax, qpMin;
        int quality;
    } cases[] = {
        {352, 288, 30, 100, 75, 75, 75},          // the database default, whatever the rate
        {352, 288, 30, 50000, 75, 75, 75},
        {640, 480, 30, 1000, 0, 0, 30},           // 0.109 bits per pixel
        {640, 480, 30, 9216, 0, 0, 49},           // 1.0: 49.99999999999999 truncated
        {640, 480, 30, 7372, 0, 0, 30},           // just below 0.8
        {640, 480, 30, 7373, 0, 0, 30},           // just above 0.8
        {640, 480, 30, 11981, 0, 0, 68},          // 1.3
        {640, 480, 30, 14746, 0, 0, 80},          // just above 1.6
        {640, 480, 30, 30000, 0, 0, 80},
        {640, 480, 30, 1000, 101, 101, 30},       // out of 1..100: the rate decides
        {640, 480, 30, 1000, 90, 80, 30},
    };
    for (const auto& c : cases) {
        MjpgEncoder enc;
        VideoCodec s = MjpgSettings(c.w, c.h, c.kbps, c.fps, c.qpMax, c.qpMin);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EXPECT_EQ(c.quality, enc.Quality()) << c.kbps << " kbit/s, qp " << c.qpMax << "/" << c.qpMin;
    }
    MjpgEncoder enc;
    VideoCodec s = MjpgSettings(64, 64, 200, 0, 0, 0);
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(&s, 1, 1200));
    s = MjpgSettings(64, 64, 200, 30, 0, 0);
    s.maxBitrateKbps = 100;
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(&s, 1, 1200));
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(nullptr, 1, 1200));
}

// Whole bands (176x144), a last band of 8 rows (640x360) and a width of
// partial blocks (100x66): ffmpeg
// and djpeg read every picture, ffmpeg's decoding and ours agree to 45 dB, and
// every picture is a key picture.
TEST(MjpgEncoder, PicturesReadBackByFfmpegAndDjpeg)
{
    struct {
        int w, h;
    } sizes[] = {{176, 144}, {640, 360}, {100, 66}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        const int w = sz.w, h = sz.h, n = 5;
        auto clip = TestClip(w, h, n);
        ASSERT_EQ(size_t(n), clip.size());
        MjpgEncoder enc;
        VideoCodec s = MjpgSettings(w, h, 500, 30, 90, 90);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EncodedSink sink;
        enc.RegisterEncodeCompleteCallback(&sink);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(0, enc.Encode(Picture(clip[size_t(i)], w, h, uint32_t(i * 3000)), nullptr, nullptr));
        ASSERT_EQ(size_t(n), sink.pictures.size());
        TempDir dir;
        std::string stream;
        for (const auto& p : sink.pictures) {
            EXPECT_EQ(kKeyFrame, p.frameType);
            EXPECT_FALSE(p.hadInfo);
            stream += p.bytes;
        }
        EXPECT_EQ(3000u, sink.pictures[1].timeStamp);
        ASSERT_TRUE(writeFile(dir.file("a.mjpeg"), stream));
        ASSERT_TRUE(writeFile(dir.file("one.jpg"), sink.pictures[0].bytes));
        ASSERT_TRUE(writeFile(dir.file("one.yuv"), clip[0]));
        // djpeg's colours are the source's, read as the video range it is in
        // (24 dB when the samples go in unstretched).
        const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        const auto djpeg = runOracle("djpeg -pnm " + shellQuote(dir.file("one.jpg")));
        ASSERT_EQ(0u, djpeg.out.find(head));
        const auto rgb = runOracle("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                                   std::to_string(h) + " -i " + shellQuote(dir.file("one.yuv")) +
                                   " -sws_flags bilinear+accurate_rnd+full_chroma_int -pix_fmt rgb24 -f rawvideo -");
        EXPECT_GE(BytePsnr(djpeg.out.substr(head.size()), rgb.out), 28);

        const auto theirs = runOracle("ffmpeg -v error -f mjpeg -i " + shellQuote(dir.file("a.mjpeg")) +
                                      " -sws_flags bilinear+accurate_rnd -pix_fmt yuv420p -f rawvideo -").out;
        ASSERT_EQ(I420Bytes(w, h) * n, theirs.size());
        MjpgDecoder dec;
        DecodedSink out;
        dec.RegisterDecodeCompleteCallback(&out);
        for (auto& p : sink.pictures)
            ASSERT_EQ(0, dec.Decode(Encoded(p.bytes, p.frameType, p.timeStamp), false, nullptr, nullptr, 0));
        ASSERT_EQ(size_t(n), out.pictures.size());
        EXPECT_EQ(uint32_t(w), out.width);
        EXPECT_EQ(3000u, out.timeStamps[1]);
        EXPECT_GE(BytePsnr(out.All(), theirs), 45);
        std::string source;
        for (auto& c : clip)
            source += c;
        EXPECT_GE(BytePsnr(out.All(), source), 35);
    }
}

TEST(MjpgEncoder, RefusesMissingAndShortPictures)
{
    MjpgEncoder enc;
    std::string pic(I420Bytes(64, 64), 0);
    EXPECT_EQ(kVcmUninitialized, enc.Encode(Picture(pic, 64, 64, 0), nullptr, nullptr));
    EncodedSink sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    RawImage none = Picture(pic, 64, 64, 0);
    none.buffer = nullptr;
    EXPECT_EQ(kVcmParameterError, enc.Encode(none, nullptr, nullptr));
    RawImage shortPic = Picture(pic, 64, 64, 0);
    shortPic.length = 64 * 64;
    EXPECT_EQ(kVcmParameterError, enc.Encode(shortPic, nullptr, nullptr));
    EXPECT_TRUE(sink.pictures.empty());
    // Noise at quality 100 makes a JPEG larger than the picture: the buffer grows.
    VideoCodec s = MjpgSettings(64, 64, 100, 30, 100, 100);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    uint32_t x = 1;
    for (auto& c : pic) {   // noise over the whole video range
        x = x * 1103515245 + 12345;
        c = static_cast<char>(16 + (x >> 24) % 220);
    }
    ASSERT_EQ(0, enc.Encode(Picture(pic, 64, 64, 0), nullptr, nullptr));
    ASSERT_EQ(1u, sink.pictures.size());
    EXPECT_GT(sink.pictures[0].bytes.size(), pic.size());
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("noise.jpg"), sink.pictures[0].bytes));
    const auto back = runOracle("ffmpeg -v error -i " + shellQuote(dir.file("noise.jpg")) +
                                " -sws_flags bilinear+accurate_rnd -pix_fmt yuv420p -f rawvideo -").out;
    EXPECT_GT(BytePsnr(back, pic), 40);
}

TEST(MjpgDecoder, AnswersOneForWhatGivesNoPicture)
{
    MjpgDecoder dec;
    std::string junk = "\xff\xd8\xff\xe0 not a picture";
    EXPECT_EQ(1, dec.Decode(Encoded(junk, kKeyFrame), false, nullptr, nullptr, 0));   // no callback
    DecodedSink out;
    dec.RegisterDecodeCompleteCallback(&out);
    EXPECT_EQ(1, dec.Decode(Encoded(junk, kKeyFrame, 0, 0), false, nullptr, nullptr, 0));   // incomplete
    EncodedImage empty = Encoded(junk, kKeyFrame);
    empty.length = 0;
    EXPECT_EQ(1, dec.Decode(empty, false, nullptr, nullptr, 0));
    EXPECT_EQ(1, dec.Decode(Encoded(junk, kKeyFrame), false, nullptr, nullptr, 0));   // broken JPEG
    EXPECT_EQ(1, out.encodedCalls);
    out.encodedAnswer = 0;   // the hook takes the bytes: no decoding
    EXPECT_EQ(0, dec.Decode(Encoded(junk, kKeyFrame), false, nullptr, nullptr, 0));
    EXPECT_TRUE(out.pictures.empty());
}
