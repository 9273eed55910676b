// wexo:sanitize
// The H.263 adapter and its AVideo_ layer: picture sizes and rates from the
// settings, streams that ffmpeg decodes (and ffmpeg's streams that we
// decode) in H.263 and MPEG-4, key-picture requests, and the decoder's wait
// for a key picture after a loss.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/m4vh263/main/source/avideo.h"
#include "modules/video_coding/codecs/m4vh263/main/source/m4vh263.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"
#include "tests/support/video_fakes.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

VideoCodec H263Settings(int w, int h, uint32_t kbps, int fps)
{
    VideoCodec s;
    std::memset(&s, 0, sizeof(s));
    s.codecType = kVideoCodecH263;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.startBitrateKbps = kbps;
    s.maxFramerate = static_cast<uint8_t>(fps);
    return s;
}

std::string Stream(const EncodedSink& sink)
{
    std::string s;
    for (const auto& p : sink.pictures)
        s += p.bytes;
    return s;
}

// The pictures of an ffmpeg-made stream, split at each picture start code.
std::vector<std::string> SplitPictures(const std::string& stream, bool mpeg4)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0)
            continue;
        const uint8_t c = static_cast<uint8_t>(stream[i + 2]), d = static_cast<uint8_t>(stream[i + 3]);
        if ((!mpeg4 && (c & 0xFC) == 0x80) || (mpeg4 && c == 1 && d == 0xB6))
            starts.push_back(i);
    }
    std::vector<std::string> pictures;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The first MPEG-4 picture keeps the sequence headers in front of it.
        size_t from = k == 0 && mpeg4 ? 0 : starts[k];
        size_t to = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        pictures.push_back(stream.substr(from, to - from));
    }
    return pictures;
}

} // namespace

TEST(M4vH263Encoder, SizesAndRatesFromSettings)
{
    struct {
        int width;
        int w, h, cap;
    } sizes[] = {{100, 128, 96, 0},  {175, 128, 96, 0},  {176, 176, 144, 0},  {351, 176, 144, 0},
                 {352, 352, 288, 0}, {640, 352, 288, 0}, {703, 352, 288, 0},  {704, 704, 576, 15},
                 {1407, 704, 576, 15}, {1408, 1408, 1152, 3}, {1920, 1408, 1152, 3}};
    for (const auto& c : sizes) {
        int w, h, cap;
        m4vH263Encoder::EncodedSize(c.width, w, h, cap);
        EXPECT_EQ(c.w, w) << c.width;
        EXPECT_EQ(c.h, h) << c.width;
        EXPECT_EQ(c.cap, cap) << c.width;
    }
    struct {
        int w, h, fps;
        uint32_t kbps;
        int encW, encH, encFps, bps;
    } inits[] = {{640, 480, 30, 2000, 352, 288, 30, 2000000},
                 {640, 480, 30, 1000, 352, 288, 30, 1024000},
                 {1408, 1152, 30, 1953, 1408, 1152, 3, 1999872},
                 {800, 600, 25, 500, 704, 576, 15, 512000}};
    for (const auto& c : inits) {
        m4vH263Encoder enc;
        VideoCodec s = H263Settings(c.w, c.h, c.kbps, c.fps);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        const auto& p = enc.Param();
        EXPECT_EQ(c.encW, p.encWidth);
        EXPECT_EQ(c.encH, p.encHeight);
        EXPECT_EQ(c.encFps, p.encFrameRate);
        EXPECT_EQ(c.bps, p.encBitRate);
        EXPECT_EQ(10, p.iFrameInterval);
        EXPECT_EQ(0, p.rateControl);
    }
    m4vH263Encoder enc;
    VideoCodec s = H263Settings(704, 576, 600, 30);
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(nullptr, 1, 1200));
    s.width = 0;
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(&s, 1, 1200));
    s.width = 704;
    EXPECT_EQ(0, enc.SetRates(700, 30));   // no codec yet: nothing happens
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    ASSERT_EQ(0, enc.SetRates(600, 10));   // same rate, new frame rate: unchanged
    EXPECT_EQ(15, enc.Param().encFrameRate);
    ASSERT_EQ(0, enc.SetRates(800, 30));   // the cap still holds
    EXPECT_EQ(15, enc.Param().encFrameRate);
    EXPECT_EQ(819200, enc.Param().encBitRate);
}

// 640x480 pictures go out as CIF: ffmpeg decodes every picture, our decoder
// gives ffmpeg's pictures, and the pictures stay close to the source scaled
// to CIF. A key request makes that very picture an I picture.
TEST(M4vH263Encoder, CifStreamDecodedByFfmpegAndUs)
{
    const int w = 640, h = 480, n = 30;
    auto clip = TestClip(w, h, n);
    ASSERT_EQ(size_t(n), clip.size());
    m4vH263Encoder enc;
    VideoCodec s = H263Settings(w, h, 1500, 30);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EncodedSink sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    for (int i = 0; i < n; ++i) {
        VideoFrameType t = i == 0 || i == 13 ? kKeyFrame : kDeltaFrame;
        VideoFrameType types[4] = {t, t, t, t};
        if (i == 15) {
            ASSERT_EQ(0, enc.SetRates(1200, 30));
        }
        ASSERT_EQ(0, enc.Encode(Picture(clip[size_t(i)], w, h, uint32_t(i * 3000)), nullptr, types));
    }
    ASSERT_EQ(size_t(n), sink.pictures.size());
    for (int i = 0; i < n; ++i) {
        const auto& p = sink.pictures[size_t(i)];
        EXPECT_EQ(352u, p.width);
        EXPECT_EQ(288u, p.height);
        // The two asked for are I pictures; the rate change at 15 asks for none.
        if (i == 0 || i == 13) {
            EXPECT_EQ(kKeyFrame, p.frameType) << i;
        }
        if ((i > 0 && i < 10) || (i > 13 && i < 20)) {
            EXPECT_EQ(kDeltaFrame, p.frameType) << i;
        }
    }
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.h263"), Stream(sink)));
    const auto theirs = FrameMd5("-f h263 -i " + shellQuote(dir.file("a.h263")));
    EXPECT_EQ(size_t(n), theirs.size());

    m4vH263Decoder dec;
    DecodedSink out;
    ASSERT_EQ(0, dec.InitDecode(&s, 1));
    dec.RegisterDecodeCompleteCallback(&out);
    for (auto& p : sink.pictures)
        ASSERT_EQ(0, dec.Decode(Encoded(p.bytes, p.frameType, p.timeStamp), false, nullptr, nullptr, 0));
    ASSERT_EQ(size_t(n), out.pictures.size());
    EXPECT_EQ(352u, out.width);
    ASSERT_TRUE(writeFile(dir.file("ours.yuv"), out.All()));
    EXPECT_EQ(theirs, FrameMd5(RawInput(dir.file("ours.yuv"), 352, 288)));
    std::string raw;
    for (auto& c : clip)
        raw += c;
    ASSERT_TRUE(writeFile(dir.file("in.yuv"), raw));
    const auto scaled = runOracle("ffmpeg -v error " + RawInput(dir.file("in.yuv"), w, h) +
                                  " -vf scale=352:288:flags=bilinear -pix_fmt yuv420p -f rawvideo -").out;
    EXPECT_GE(BytePsnr(out.All(), scaled), 30);
}

// Both ways in both stream kinds: ffmpeg's H.263 and MPEG-4 through our
// decoder give ffmpeg's pictures; our MPEG-4 encoder's stream ffmpeg reads
// at 35 dB or more.
TEST(AVideo, InteroperatesWithFfmpegBothWays)
{
    const int w = 352, h = 288, n = 12;
    auto clip = TestClip(w, h, n);
    TempDir dir;
    std::string raw;
    for (auto& c : clip)
        raw += c;
    ASSERT_TRUE(writeFile(dir.file("in.yuv"), raw));
    for (bool mpeg4 : {false, true}) {
        SCOPED_TRACE(mpeg4 ? "MPEG-4" : "H.263");
        const std::string file = dir.file(mpeg4 ? "f.m4v" : "f.h263");
        ASSERT_EQ(0, runOracle("ffmpeg -v error -y " + RawInput(dir.file("in.yuv"), w, h) + " -c:v " +
                               (mpeg4 ? "mpeg4 -f m4v " : "h263 -f h263 ") + "-b:v 1500k " + shellQuote(file))
                         .exitCode);
        const auto theirs = FrameMd5(std::string(mpeg4 ? "-f m4v" : "-f h263") + " -i " + shellQuote(file));
        ASSERT_EQ(size_t(n), theirs.size());
        void* dec = mpeg4 ? AVideo_MPEG4Decoder_Init(w, h) : AVideo_H263Decoder_Init(w, h);
        ASSERT_TRUE(dec);
        std::string ours;
        for (auto& pic : SplitPictures(readFile(file), mpeg4)) {
            AVideoDecInput in{reinterpret_cast<const uint8_t*>(pic.data()), static_cast<uint32_t>(pic.size())};
            AVideoDecPicture* out = nullptr;
            ASSERT_EQ(0, AVideo_MPEG4Decoder_Decode(dec, &in, &out));
            ASSERT_TRUE(out);
            ASSERT_EQ(w, out->width);
            ours.append(reinterpret_cast<const char*>(out->buffer), I420Bytes(w, h));
        }
        EXPECT_EQ(0, AVideo_MPEG4Decoder_Deinit(dec));
        ASSERT_TRUE(writeFile(dir.file("ours.yuv"), ours));
        EXPECT_EQ(theirs, FrameMd5(RawInput(dir.file("ours.yuv"), w, h)));

        AVideoEncParam p{w, h, 30, 1500000, 10, 0, 1};
        void* enc = AVideo_M4vH263Encoder_Init(&p, mpeg4 ? 1 : 0);
        ASSERT_TRUE(enc);
        std::vector<uint8_t> buffer(I420Bytes(w, h));
        std::string stream;
        for (auto& c : clip) {
            AVideoEncInput in{reinterpret_cast<uint8_t*>(c.data()), static_cast<uint32_t>(c.size()), w, h, w, h, 0};
            AVideoEncOutput out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0, -1};
            ASSERT_EQ(0, AVideo_MPEG4Encoder_Encode(enc, &in, &out));
            stream.append(reinterpret_cast<const char*>(buffer.data()), out.length);
        }
        AVideoEncInput in{reinterpret_cast<uint8_t*>(clip[0].data()), 100, w, h, w, h, 0};
        AVideoEncOutput small{buffer.data(), 10, 0, -1};
        EXPECT_EQ(-2, AVideo_MPEG4Encoder_Encode(enc, &in, &small));   // a picture shorter than its size
        in.size = static_cast<uint32_t>(clip[0].size());
        EXPECT_EQ(-4, AVideo_MPEG4Encoder_Encode(enc, &in, &small));   // no room for the picture
        EXPECT_EQ(-1, AVideo_MPEG4Encoder_Encode(nullptr, &in, &small));
        EXPECT_EQ(0, AVideo_MPEG4Encoder_Deinit(enc));
        const std::string mine = dir.file(mpeg4 ? "ours.m4v" : "ours.h263");
        ASSERT_TRUE(writeFile(mine, stream));
        const auto back = runOracle("ffmpeg -v error " + std::string(mpeg4 ? "-f m4v" : "-f h263") + " -i " +
                                    shellQuote(mine) + " -pix_fmt yuv420p -f rawvideo -").out;
        ASSERT_EQ(raw.size(), back.size());
        EXPECT_GE(BytePsnr(back, raw), 35);
    }
    EXPECT_EQ(-1, AVideo_MPEG4Encoder_Deinit(nullptr));
    EXPECT_EQ(-1, AVideo_MPEG4Decoder_Deinit(nullptr));
}

TEST(M4vH263Decoder, WaitsForKeyPictureAndRestoresLeadingZeros)
{
    const int w = 176, h = 144;
    auto clip = TestClip(w, h, 4);
    m4vH263Encoder enc;
    VideoCodec s = H263Settings(w, h, 300, 30);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    EncodedSink sink;
    EncodeClip(enc, clip, w, h, 30, sink);
    ASSERT_EQ(4u, sink.pictures.size());
    m4vH263Decoder dec;
    DecodedSink out;
    auto& pics = sink.pictures;
    EXPECT_EQ(kVcmUninitialized, dec.Decode(Encoded(pics[0].bytes, kKeyFrame), false, nullptr, nullptr, 0));
    ASSERT_EQ(0, dec.InitDecode(&s, 1));
    dec.RegisterDecodeCompleteCallback(&out);
    EXPECT_EQ(-1, dec.Decode(Encoded(pics[1].bytes, kDeltaFrame), false, nullptr, nullptr, 0));   // no key yet
    ASSERT_EQ(0, dec.Decode(Encoded(pics[0].bytes, kKeyFrame), false, nullptr, nullptr, 0));
    EXPECT_EQ(-1, dec.Decode(Encoded(pics[1].bytes, kDeltaFrame), true, nullptr, nullptr, 0));    // a loss
    EXPECT_EQ(-1, dec.Decode(Encoded(pics[2].bytes, kDeltaFrame), false, nullptr, nullptr, 0));   // still waiting
    EXPECT_EQ(-1, dec.Decode(Encoded(pics[0].bytes, kKeyFrame, 0, 0), false, nullptr, nullptr, 0));   // incomplete
    ASSERT_EQ(0, dec.Decode(Encoded(pics[0].bytes, kKeyFrame), false, nullptr, nullptr, 0));
    EXPECT_EQ(2, out.encodedCalls);   // only the pictures taken reach the hook
    // The payload without its two leading zero bytes reaches the hook with them.
    struct Hook : DecodedSink {
        std::string seen;
        int32_t OnEncodedImage(uint8_t* data, int length) override
        {
            seen.assign(reinterpret_cast<const char*>(data), size_t(length));
            return 1;
        }
    } hook;
    dec.RegisterDecodeCompleteCallback(&hook);
    std::string stripped = pics[1].bytes.substr(2);
    ASSERT_EQ(0, dec.Decode(Encoded(stripped, kDeltaFrame, 9), false, nullptr, nullptr, 0));
    EXPECT_EQ(pics[1].bytes, hook.seen);
    ASSERT_EQ(0, dec.Decode(Encoded(pics[2].bytes, kDeltaFrame, 10), false, nullptr, nullptr, 0));
    EXPECT_EQ(pics[2].bytes, hook.seen);
    ASSERT_EQ(2u, hook.pictures.size());
    EXPECT_EQ(10u, hook.timeStamps.back());
    // Junk after a key picture: refused, then waiting again.
    std::string junk(40, '\x55');
    EXPECT_EQ(-1, dec.Decode(Encoded(junk, kDeltaFrame), false, nullptr, nullptr, 0));
    EXPECT_EQ(-1, dec.Decode(Encoded(pics[3].bytes, kDeltaFrame), false, nullptr, nullptr, 0));
}

// After the first second the stream runs within 10 % of the asked rate, so
// the rate control above can trust it.
TEST(M4vH263Encoder, KeepsTheAskedRate)
{
    const int w = 352, h = 288, fps = 30, n = 150;
    auto clip = TestClip(w, h, n, fps);
    ASSERT_EQ(size_t(n), clip.size());
    // The asked rate from the start, measured after the first second; or
    // first another one, the asked one from the end of the first second
    // (taken up at the next I picture), measured after the second second.
    // 2500 kbit/s is held to the encoder's ceiling of 2000.
    struct {
        uint32_t start, kbps;
    } cases[] = {{300, 300}, {800, 800}, {2500, 2500}, {1500, 300}, {300, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " then " + std::to_string(c.kbps));
        m4vH263Encoder enc;
        VideoCodec s = H263Settings(w, h, c.start, fps);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EncodedSink sink;
        enc.RegisterEncodeCompleteCallback(&sink);
        for (int i = 0; i < n; ++i) {
            if (i == fps) {
                ASSERT_EQ(0, enc.SetRates(c.kbps, fps));
            }
            VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
            ASSERT_EQ(0, enc.Encode(Picture(clip[size_t(i)], w, h, uint32_t(i * 3000)), nullptr, &t));
        }
        ASSERT_EQ(size_t(n), sink.pictures.size());
        const int from = c.start == c.kbps ? fps : 2 * fps;
        size_t bytes = 0;
        for (int i = from; i < n; ++i)
            bytes += sink.pictures[size_t(i)].bytes.size();
        const double got = bytes * 8.0 / ((n - from) / double(fps)) / 1000.0;
        const double asked = c.kbps > 1953 ? 2000 : c.kbps;
        RecordProperty("kbps" + std::to_string(c.start) + "_" + std::to_string(c.kbps), std::to_string(got));
        EXPECT_NEAR(got, asked, asked * 0.1);
    }
}
