// wexo:sanitize
// The OpenH264 adapters against outside decoders and encoders: our streams
// decode in ffmpeg to the very pictures our decoder makes (and its PSNR is the
// local decode's), x264 baseline and High-profile streams with B-frames decode
// to ffmpeg's pictures (reordered ones flushed at the end), layer
// descriptors follow the temporal patterns, long-term-reference recovery
// resumes without an IDR, and the recovery mode follows loss x RTT.
#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tests/modules/video_coding/codecs/h264_test_util.h"
#include "tests/support/test_support.h"

namespace openh264_test {

using namespace ruvedor;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

struct Picture {
    std::vector<uint8_t> bytes;              // NAL units as delivered
    std::vector<std::vector<uint8_t>> nals;
    std::vector<uint16_t> layers;
    uint32_t frameType;
    uint16_t pictureId;
    uint8_t layerIndex;
    double psnr;
    uint32_t timeStamp;
};

class Collector : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* f) override
    {
        Picture p{};
        p.bytes.assign(image.buffer, image.buffer + image.length);
        for (int i = 0; i < f->fragmentationVectorSize; ++i) {
            const uint8_t* d = image.buffer + f->fragmentationOffset[i];
            p.nals.emplace_back(d, d + f->fragmentationLength[i]);
            p.layers.push_back(f->fragmentationLayer[i]);
        }
        p.frameType = image.frameType;
        p.pictureId = info->codecSpecific.H264.pictureId;
        p.layerIndex = info->codecSpecific.H264.layerIndex;
        p.psnr = image.psnr;
        p.timeStamp = image.timeStamp;
        pictures.push_back(p);
        return 0;
    }
    std::vector<Picture> pictures;
};

class Sink : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage& image) override
    {
        frames.emplace_back(image.buffer, image.buffer + image.length);
        stamps.push_back(image.timeStamp);
        width = image.width;
        height = image.height;
        return 0;
    }
    int32_t ReceivedDecodedReferenceFrame(uint64_t id) override
    {
        references.push_back(id);
        return 0;
    }
    int32_t ReceivedDecodedFrame(uint64_t id) override
    {
        decodedIds.push_back(id);
        return 0;
    }
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> stamps;
    std::vector<uint64_t> references, decodedIds;
    uint32_t width = 0, height = 0;
};

VideoCodec Settings(int w, int h, int fps, int kbps, int temporal = 1)
{
    VideoCodec s{};
    s.codecType = kVideoCodecH264SVC;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.maxFramerate = static_cast<uint8_t>(fps);
    s.startBitrateKbps = s.maxBitrateKbps = static_cast<uint32_t>(kbps);
    s.codecSpecific.H264.temporalLayers = static_cast<uint8_t>(temporal);
    s.codecSpecific.H264.spatialLayers = 1;
    s.codecSpecific.H264.profile = 66;
    return s;
}

// A moving test pattern from ffmpeg, as raw I420 pictures.
std::vector<std::vector<uint8_t>> Clip(const TempDir& dir, int w, int h, int frames)
{
    const std::string path = dir.file("src.yuv");
    auto r = runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                       ":rate=15 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -y " +
                       shellQuote(path));
    EXPECT_EQ(r.exitCode, 0);
    std::string data = readFile(path);
    const size_t n = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<std::vector<uint8_t>> out;
    for (size_t pos = 0; pos + n <= data.size(); pos += n)
        out.emplace_back(data.begin() + pos, data.begin() + pos + n);
    return out;
}

// A 320x240 libx264 stream of the test pattern (x264 options as given) and
// ffmpeg's decode of it as I420; the decode is empty when either step failed.
struct X264Clip {
    std::string path;
    std::string decoded;
};
X264Clip X264Stream(const TempDir& dir, int frames, const std::string& x264)
{
    X264Clip c{dir.file("x264.h264"), {}};
    if (runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v " + std::to_string(frames) +
                  " -pix_fmt yuv420p -c:v libx264 " + x264 + " -f h264 -y " + shellQuote(c.path))
            .exitCode != 0)
        return c;
    auto ref = runOracle("ffmpeg -v error -i " + shellQuote(c.path) + " -f rawvideo -pix_fmt yuv420p -");
    if (ref.exitCode == 0)
        c.decoded = ref.out;
    return c;
}

RawImage Raw(std::vector<uint8_t>& bytes, int w, int h, uint32_t ts)
{
    RawImage r;
    r.width = w;
    r.height = h;
    r.buffer = bytes.data();
    r.length = r.size = static_cast<uint32_t>(bytes.size());
    r.timeStamp = ts;
    return r;
}

std::string AnnexB(const std::vector<Picture>& pictures)
{
    std::string s;
    for (const Picture& p : pictures)
        for (const auto& n : p.nals) {
            s += std::string("\0\0\0\1", 4);
            s.append(n.begin(), n.end());
        }
    return s;
}

// Decodes one delivered picture with our decoder, fragment per NAL unit.
int32_t DecodePicture(OpenH264Decoder& d, const Picture& p, bool missing = false)
{
    wexo::test::Fragments f(p.nals);
    EncodedImage e = f.Image(p.frameType, true, p.timeStamp);
    CodecSpecificInfo info{};
    info.codecType = kVideoCodecH264SVC;
    return d.Decode(e, missing, &f.header, &info, 0);
}

// An Annex B stream's access units in decode order: a new one at a first
// slice after a slice.
std::vector<std::vector<wexo::test::Bytes>> AccessUnits(const std::string& stream)
{
    std::vector<std::vector<wexo::test::Bytes>> units;
    bool slice = false;
    for (auto& u : wexo::test::SplitAnnexB(stream)) {
        const int t = u[0] & 0x1F;
        const bool vcl = t == 1 || t == 5;
        if (units.empty() || (slice && (!vcl || (u.size() > 1 && (u[1] & 0x80))))) {
            units.emplace_back();
            slice = false;
        }
        slice |= vcl;
        units.back().push_back(u);
    }
    return units;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return 20 * std::log10(255.0 / std::sqrt(sum / a.size()));
}

} // namespace

TEST(OpenH264Encoder, ParametersFollowCoresPixelRateQpAndMode)
{
    struct Case {
        int w, h, fps, cores, temporal, mode;
        uint32_t qpMax, qpMin;
        int threads, maxQp, minQp;
    } cases[] = {
        {1280, 720, 30, 2, 1, 0, 0, 0, 2, 51, 18},
        {1280, 720, 30, 4, 1, 0, 0, 0, 4, 51, 18},
        {640, 480, 15, 4, 1, 0, 0, 0, 1, 51, 18},
        {320, 240, 15, 1, 3, 0, 0, 0, 1, 47, 16},
        {320, 240, 15, 1, 3, 0, 36, 20, 1, 32, 18},
        {320, 240, 15, 1, 1, 1, 0, 0, 1, 51, 26},
    };
    for (const Case& c : cases) {
        OpenH264Encoder e;
        VideoCodec s = Settings(c.w, c.h, c.fps, 500, c.temporal);
        s.mode = c.mode;
        s.qpMax = c.qpMax;
        s.qpMin = c.qpMin;
        ASSERT_EQ(e.InitEncode(&s, c.cores, 1200), 0);
        const SEncParamExt* p = e.Parameters();
        EXPECT_EQ(p->iMultipleThreadIdc, c.threads) << c.w << "x" << c.h << " cores " << c.cores;
        EXPECT_EQ(p->iMaxQp, c.maxQp);
        EXPECT_EQ(p->iMinQp, c.minQp);
        EXPECT_EQ(p->iUsageType, c.mode == 1 ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME);
    }
    OpenH264Encoder e;
    VideoCodec bad = Settings(320, 240, 15, 500);
    bad.maxBitrateKbps = 100;   // below the start rate
    EXPECT_EQ(e.InitEncode(&bad, 1, 1200), kVcmParameterError);
    bad = Settings(320, 240, 15, 500, 5);
    EXPECT_EQ(e.InitEncode(&bad, 1, 1200), kVcmGeneralError);
    EXPECT_EQ(e.SetRates(300, 15), kVcmUninitialized);
}

// Baseline (CAVLC) and high-profile (CABAC) streams alike: OpenH264 holds
// non-baseline pictures back for reordering unless the decoder takes them.
TEST(OpenH264Encoder, StreamDecodesInFfmpegAsInOurDecoderWithPatternDescriptors)
{
  for (uint32_t profile : {66u, 100u}) {
    SCOPED_TRACE(profile);
    TempDir dir;
    const int w = 320, h = 240, n = 24;
    auto clip = Clip(dir, w, h, n);
    ASSERT_EQ(clip.size(), static_cast<size_t>(n));
    OpenH264Encoder e;
    Collector out;
    VideoCodec s = Settings(w, h, 15, 400, 3);
    s.codecSpecific.H264.profile = profile;
    s.localDecode = 1;
    ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
    e.RegisterEncodeCompleteCallback(&out);
    for (int i = 0; i < n; ++i) {
        RawImage r = Raw(clip[i], w, h, 90000u + 6000u * i);
        VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
        ASSERT_EQ(e.Encode(r, nullptr, &t), 0);
    }
    ASSERT_EQ(out.pictures.size(), static_cast<size_t>(n));

    // The IDR: SPS, PPS, slices, all flagged key, picture id 0.
    const Picture& first = out.pictures[0];
    ASSERT_GE(first.nals.size(), 3u);
    EXPECT_EQ(first.nals[0][0] & 0x1F, 7);
    EXPECT_EQ(first.nals[1][0] & 0x1F, 8);
    EXPECT_EQ(first.nals[2][0] & 0x1F, 5);
    EXPECT_EQ(first.frameType, kKeyFrame);
    EXPECT_EQ(first.pictureId, 0);
    for (uint16_t d : first.layers)
        EXPECT_TRUE(LayerIsKey(d));
    for (int i = 0; i < n; ++i) {
        const Picture& p = out.pictures[i];
        EXPECT_EQ(LayerTemporalId(p.layers[0]), OpenH264Encoder::PatternTemporalId(3, i)) << i;
        EXPECT_EQ(LayerDropLevel(p.layers[0]), OpenH264Encoder::PatternDropLevel(3, i)) << i;
        EXPECT_EQ(p.pictureId, i);
        if (i > 0) {
            EXPECT_GT(p.psnr, 25.0);
        }
    }

    // ffmpeg's decode of the stream equals ours, frame by frame.
    ASSERT_TRUE(writeFile(dir.file("s.h264"), AnnexB(out.pictures)));
    auto r = runOracle("ffmpeg -v error -i " + shellQuote(dir.file("s.h264")) + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.out.size(), clip[0].size() * n);
    OpenH264Decoder d;
    Sink sink;
    ASSERT_EQ(d.InitDecode(&s, 1), 0);
    d.RegisterDecodeCompleteCallback(&sink);
    // Outside the baseline profile each picture comes out with the next one,
    // the last with the flush.
    const int delay = profile == 66 ? 0 : 1;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(DecodePicture(d, out.pictures[i]), i < delay ? kVcmPictureHeld : 0) << i;
    ASSERT_EQ(sink.frames.size(), static_cast<size_t>(n - delay));
    EXPECT_EQ(d.Flush(), delay);
    ASSERT_EQ(sink.frames.size(), static_cast<size_t>(n));
    EXPECT_EQ(d.Flush(), 0);
    for (int i = 0; i < n; ++i) {
        const std::string theirs = r.out.substr(clip[0].size() * i, clip[0].size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), sink.frames[i].begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            << "frame " << i;
    }
    for (int i = 0; i + delay < n; ++i) {
        // The local decode's PSNR, reported with the picture that brought it out.
        EXPECT_NEAR(out.pictures[i + delay].psnr, Psnr(clip[i], sink.frames[i]), 1e-9) << i;
    }
  }
}

// ffmpeg's default libx264 (High profile, B-frames, b-pyramid): every picture
// comes out once, in display order with its own time stamp, the reordered
// tail with the flush. OpenH264 2.3.1 reconstructs some CABAC macroblocks of
// 8x8 sub-partitions slightly unlike the standard's decoder (ffmpeg), so the
// default stream is exact on its I pictures and close (drift included) on the
// others; without sub-partitions every picture is exact.
TEST(OpenH264Decoder, X264HighProfileWithBFramesComesOutWholeInDisplayOrder)
{
    struct Case {
        const char* params;
        bool exact;
    } cases[] = {{"-x264-params partitions=none", true}, {"", false}};
    const int w = 320, h = 240, n = 24;
    const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        TempDir dir;
        const X264Clip x = X264Stream(dir, n, std::string("-g 12 ") + c.params);
        const std::string& clip = x.path;
        ASSERT_EQ(x.decoded.size(), bytes * n);
        auto types = runOracle("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + shellQuote(clip));
        ASSERT_EQ(types.exitCode, 0);
        std::string pict;
        for (char t : types.out)
            if (t == 'I' || t == 'P' || t == 'B')
                pict += t;
        ASSERT_EQ(pict.size(), static_cast<size_t>(n));
        ASSERT_GE(std::count(pict.begin(), pict.end(), 'B'), 4) << pict;

        const auto units = AccessUnits(readFile(clip));
        ASSERT_EQ(units.size(), static_cast<size_t>(n));

        OpenH264Decoder d;
        Sink sink;
        VideoCodec s = Settings(w, h, 15, 400);
        s.codecSpecific.H264.profile = 100;
        ASSERT_EQ(d.InitDecode(&s, 1), 0);
        d.RegisterDecodeCompleteCallback(&sink);
        int held = 0;
        for (int i = 0; i < n; ++i) {
            wexo::test::Fragments f(units[i]);
            bool idr = false;
            for (auto& u : units[i])
                idr |= (u[0] & 0x1F) == 5;
            EncodedImage e = f.Image(idr ? kKeyFrame : kDeltaFrame, true, 90000u + 6000u * i);
            CodecSpecificInfo info{};
            info.codecType = kVideoCodecH264SVC;
            const int32_t r = d.Decode(e, false, &f.header, &info, 0);
            ASSERT_TRUE(r == 0 || r == kVcmPictureHeld) << i << ": " << r;
            held += r == kVcmPictureHeld;
            ASSERT_EQ(sink.frames.size() + held, static_cast<size_t>(i + 1)) << i;
        }
        EXPECT_GE(held, 1);
        EXPECT_EQ(d.Flush(), held);
        ASSERT_EQ(sink.frames.size(), static_cast<size_t>(n));
        // Each input's time stamp once.
        std::vector<uint32_t> stamps = sink.stamps;
        std::sort(stamps.begin(), stamps.end());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(stamps[i], 90000u + 6000u * i);
        for (int i = 0; i < n; ++i) {
            const std::string theirs = x.decoded.substr(bytes * i, bytes);
            ASSERT_EQ(sink.frames[i].size(), bytes);
            const bool same = std::equal(theirs.begin(), theirs.end(), sink.frames[i].begin(),
                                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
            if (c.exact || pict[i] == 'I') {
                EXPECT_TRUE(same) << "picture " << i << " " << pict[i];
            } else {
                std::vector<uint8_t> theirBytes(theirs.begin(), theirs.end());
                EXPECT_GT(Psnr(theirBytes, sink.frames[i]), 40.0) << "picture " << i << " " << pict[i];
            }
        }
    }
}

TEST(OpenH264Encoder, SpsCarriesTheProfileAndLevelAsked)
{
    // (profile, level asked) -> profile_idc, level_idc of the SPS; a level
    // outside the list leaves the library's own choice (not 0).
    struct Case {
        uint32_t profile, level;
        int idc, levelIdc;
    } cases[] = {{66, 31, 66, 31}, {77, 40, 77, 40}, {100, 40, 100, 40}, {100, 99, 100, -1}, {66, 0, 66, -1}};
    std::vector<uint8_t> pic(size_t(320) * 240 * 3 / 2, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + "/" + std::to_string(c.level));
        OpenH264Encoder e;
        Collector out;
        VideoCodec s = Settings(320, 240, 15, 400);
        s.codecSpecific.H264.profile = c.profile;
        s.codecSpecific.H264.level = c.level;
        ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
        e.RegisterEncodeCompleteCallback(&out);
        RawImage r = Raw(pic, 320, 240, 90000);
        VideoFrameType t = kKeyFrame;
        ASSERT_EQ(e.Encode(r, nullptr, &t), 0);
        ASSERT_FALSE(out.pictures.empty());
        const std::vector<uint8_t>& sps = out.pictures[0].nals[0];
        ASSERT_GE(sps.size(), 4u);
        ASSERT_EQ(sps[0] & 0x1F, 7);
        EXPECT_EQ(sps[1], c.idc);
        if (c.levelIdc > 0)
            EXPECT_EQ(sps[3], c.levelIdc);
        else
            EXPECT_GT(sps[3], 0);
    }
}

TEST(OpenH264Encoder, RecoveryRequestResumesWithoutIdrAfterALoss)
{
    const int w = 176, h = 144;
    TempDir dir;
    auto clip = Clip(dir, w, h, 10);
    OpenH264Encoder e;
    Collector out;
    VideoCodec s = Settings(w, h, 15, 200);
    s.codecSpecific.H264.rpsi = 1;
    ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
    e.RegisterEncodeCompleteCallback(&out);
    OpenH264Decoder d;
    Sink sink;
    ASSERT_EQ(d.InitDecode(&s, 1), 0);
    d.RegisterDecodeCompleteCallback(&sink);

    CodecSpecificInfo info{};
    info.codecType = kVideoCodecH264SVC;
    std::memset(info.codecSpecific.H264.sendLevel, kSendLevelAll, 4);
    for (int i = 0; i < 10; ++i) {
        RawImage r = Raw(clip[i], w, h, 6000u * (i + 1));
        VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
        ASSERT_EQ(e.Encode(r, &info, &t), 0);
        info.codecSpecific.H264.hasReceivedRPSI = 0;
        const Picture& p = out.pictures.back();
        if (i == 4) {
            // Lost on the way: the decoder asks for recovery instead of a key frame.
            EncodedImage lost;
            uint8_t byte = 0x41;
            lost.buffer = &byte;
            lost.length = 1;
            lost.completeFrame = 0;
            ASSERT_EQ(d.Decode(lost, true, nullptr, &info, 0), 1);
            ASSERT_FALSE(sink.references.empty());
            uint64_t request = sink.references.back();
            EXPECT_TRUE(request >> 63);
            info.codecSpecific.H264.hasReceivedRPSI = 1;
            info.codecSpecific.H264.pictureIdRPSI = request;
            continue;
        }
        ASSERT_EQ(DecodePicture(d, p), 0) << i;
        if (i == 5) {
            EXPECT_NE(p.frameType, kKeyFrame);
            for (const auto& nal : p.nals)
                EXPECT_NE(nal[0] & 0x1F, 5);
            EXPECT_GT(Psnr(clip[i], sink.frames.back()), 25.0);
        }
        // Every decoded picture marked a long-term reference or told its frame number.
        EXPECT_FALSE(sink.references.empty() && sink.decodedIds.empty());
    }
    EXPECT_EQ(sink.frames.size(), 9u);
}

TEST(OpenH264Encoder, RecoveryModeFollowsLossTimesRtt)
{
    OpenH264Encoder e;
    e.SetChannelParameters(51, 800);   // 20 % x 800 ms = 16000
    EXPECT_EQ(e.SmoothedLossPercent(), 20);
    EXPECT_EQ(e.RecoveryIntervalMs(), 800 / 3);
    e.SetChannelParameters(0, 800);    // decays by one: 19 x 800 stays on
    EXPECT_EQ(e.SmoothedLossPercent(), 19);
    EXPECT_EQ(e.RecoveryIntervalMs(), 800 / 2);
    e.SetChannelParameters(0, 300);    // 18 x 300 = 5400 < 7000: off
    EXPECT_EQ(e.RecoveryIntervalMs(), 0);
    e.SetChannelParameters(26, 900);   // 10 % x 900 = 9000: stays off between the marks
    EXPECT_EQ(e.RecoveryIntervalMs(), 0);
    e.SetChannelParameters(255, 5000); // 100 %: interval from min(rtt, 1000) / 7 clamped
    EXPECT_EQ(e.RecoveryIntervalMs(), 1000 / 7);
}

TEST(OpenH264Encoder, NoSendLevelEncodesNothingAndSizeChangeReinitialises)
{
    const int w = 176, h = 144;
    TempDir dir;
    auto clip = Clip(dir, w, h, 1);
    auto big = Clip(dir, 320, 240, 1);
    OpenH264Encoder e;
    Collector out;
    VideoCodec s = Settings(w, h, 15, 200);
    ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
    e.RegisterEncodeCompleteCallback(&out);
    CodecSpecificInfo none{};
    RawImage r = Raw(clip[0], w, h, 3000);
    EXPECT_EQ(e.Encode(r, &none, nullptr), 0);
    EXPECT_TRUE(out.pictures.empty());
    RawImage short_ = r;
    short_.length = 100;
    EXPECT_EQ(e.Encode(short_, nullptr, nullptr), kVcmParameterError);
    RawImage r2 = Raw(big[0], 320, 240, 6000);
    EXPECT_EQ(e.Encode(r2, nullptr, nullptr), 0);
    ASSERT_EQ(out.pictures.size(), 1u);
    EXPECT_EQ(out.pictures[0].frameType, kKeyFrame);
    EXPECT_EQ(e.SetRates(150, 0), kVcmParameterError);
    EXPECT_EQ(e.SetRates(150, 10), 0);

    // A recovery request while long-term references are off asks for an IDR,
    // but only once the last one is a second (90000 ticks) old.
    CodecSpecificInfo rpsi{};
    std::memset(rpsi.codecSpecific.H264.sendLevel, kSendLevelAll, 4);
    rpsi.codecSpecific.H264.hasReceivedRPSI = 1;
    rpsi.codecSpecific.H264.pictureIdRPSI = 1ull << 63;
    r2.timeStamp = 6000 + 89999;
    ASSERT_EQ(e.Encode(r2, &rpsi, nullptr), 0);
    EXPECT_EQ(out.pictures.back().frameType, kDeltaFrame);
    r2.timeStamp = 6000 + 90000;
    ASSERT_EQ(e.Encode(r2, &rpsi, nullptr), 0);
    EXPECT_EQ(out.pictures.back().frameType, kKeyFrame);
}

TEST(OpenH264Encoder, SimulcastLayersThinTheirFrameRatesAndEachDecodes)
{
    TempDir dir;
    const int w = 320, h = 240, n = 16;
    auto clip = Clip(dir, w, h, n);
    OpenH264Encoder e;
    Collector out;
    VideoCodec s = Settings(w, h, 30, 900, 3);
    s.codecSpecific.H264.spatialLayers = 3;
    s.codecSpecific.H264.layers[0] = {80, 60, 7.5f, 100000};
    s.codecSpecific.H264.layers[1] = {160, 120, 15.0f, 250000};
    s.codecSpecific.H264.layers[2] = {320, 240, 30.0f, 550000};
    ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
    e.RegisterEncodeCompleteCallback(&out);
    for (int i = 0; i < n; ++i) {
        RawImage r = Raw(clip[i], w, h, 3000u * i);
        VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
        ASSERT_EQ(e.Encode(r, nullptr, &t), 0);
    }
    std::string streams[3];
    int pictures[3] = {0, 0, 0};
    int maxTid[3] = {0, 0, 0};
    for (const Picture& p : out.pictures) {
        ASSERT_LT(p.layerIndex, 3);
        EXPECT_EQ(p.pictureId, 0xFFFF);
        EXPECT_EQ(LayerSpatialId(p.layers[0]), p.layerIndex);
        EXPECT_EQ(LayerSpatialCount(p.layers[0]), 3);
        maxTid[p.layerIndex] = std::max(maxTid[p.layerIndex], LayerTemporalId(p.layers[0]));
        ++pictures[p.layerIndex];
        for (const auto& nal : p.nals) {
            streams[p.layerIndex] += std::string("\0\0\0\1", 4);
            streams[p.layerIndex].append(nal.begin(), nal.end());
        }
    }
    // 7.5, 15 and 30 frames against 30: one, two and three temporal layers.
    EXPECT_EQ(pictures[2], n);
    EXPECT_EQ(pictures[1], n / 2);
    EXPECT_EQ(pictures[0], n / 4);
    EXPECT_EQ(maxTid[2], 2);
    EXPECT_EQ(maxTid[1], 1);
    EXPECT_EQ(maxTid[0], 0);
    const char* sizes[3] = {"80x60", "160x120", "320x240"};
    for (int l = 0; l < 3; ++l) {
        const std::string file = dir.file("l" + std::to_string(l) + ".h264");
        ASSERT_TRUE(writeFile(file, streams[l]));
        auto probe = runOracle("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames "
                               "-of csv=p=0:s=x " + shellQuote(file));
        EXPECT_EQ(probe.out, std::string(sizes[l]) + "x" + std::to_string(pictures[l]) + "\n") << "layer " << l;
    }
}

}  // namespace openh264_test

namespace openh264_test {

// A break in the sequence numbers before a whole picture: when the packets
// lost carried no media (FEC packets) the picture's frame number follows the
// last reference picture and it decodes; when a reference picture was lost
// whole it is refused (and so are the pictures after it up to the next IDR),
// while a lost non-reference B-picture costs nothing. libx264 streams, in
// decode order, with ffmpeg's decode of the whole stream as the reference.
TEST(OpenH264Decoder, PictureAfterASequenceBreakDecodesWhenItsFrameNumberFollows)
{
    const int w = 320, h = 240, n = 20;
    const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
    struct Case {
        const char* name;
        const char* x264;
        char lostKind;   // the kind of picture lost whole ('-' none, 'P' reference, 'B' non-reference)
    } cases[] = {
        {"baseline, only FEC lost", "-profile:v baseline -x264-params partitions=none", '-'},
        {"baseline, a P picture lost", "-profile:v baseline -x264-params partitions=none", 'P'},
        {"high with B, only FEC lost", "-profile:v high -bf 2 -x264-params b-pyramid=none:partitions=none", '-'},
        {"high with B, a B picture lost", "-profile:v high -bf 2 -x264-params b-pyramid=none:partitions=none", 'B'},
        {"high with B, a P picture lost", "-profile:v high -bf 2 -x264-params b-pyramid=none:partitions=none", 'P'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const X264Clip x = X264Stream(dir, n, std::string("-g 10 -sc_threshold 0 ") + c.x264);
        const std::string& clip = x.path;
        ASSERT_EQ(x.decoded.size(), bytes * n);
        const auto units = AccessUnits(readFile(clip));
        ASSERT_EQ(units.size(), static_cast<size_t>(n));
        auto kindOf = [&](int i) {
            for (auto& u : units[i]) {
                const int t = u[0] & 0x1F;
                if (t == 5)
                    return 'I';
                if (t == 1)
                    return (u[0] & 0x60) ? 'P' : 'B';
            }
            return '?';
        };
        // The first picture of the kind asked for after picture 2, before the
        // second IDR (at 10); the break comes before the picture after it.
        int lost = -1;
        for (int i = 3; i < 9 && c.lostKind != '-' && lost < 0; ++i)
            if (kindOf(i) == c.lostKind && kindOf(i + 1) != 'I')
                lost = i;
        ASSERT_TRUE(c.lostKind == '-' || lost > 0);
        const int broken = c.lostKind == '-' ? 4 : lost + 1;

        OpenH264Decoder d;
        Sink sink;
        VideoCodec s = Settings(w, h, 15, 400);
        s.codecSpecific.H264.profile = 100;
        ASSERT_EQ(d.InitDecode(&s, 1), 0);
        d.RegisterDecodeCompleteCallback(&sink);
        int held = 0;
        std::vector<int> refused;
        for (int i = 0; i < n; ++i) {
            if (i == lost)
                continue;
            wexo::test::Fragments f(units[i]);
            EncodedImage e = f.Image(kindOf(i) == 'I' ? kKeyFrame : kDeltaFrame, true, 90000u + 6000u * i);
            CodecSpecificInfo info{};
            info.codecType = kVideoCodecH264SVC;
            const int32_t r = d.Decode(e, i == broken, &f.header, &info, 0);
            if (r < 0)
                refused.push_back(i);
            else
                held += r == kVcmPictureHeld;
        }
        held -= d.Flush();
        EXPECT_EQ(held, 0);
        if (c.lostKind == 'P') {
            // Everything from the break to the next IDR, and nothing else.
            ASSERT_FALSE(refused.empty());
            EXPECT_EQ(refused.front(), broken);
            for (int i : refused)
                EXPECT_LT(i, 10);
            for (int i = broken; i < 10; ++i) {
                if (kindOf(i) != 'B') {
                    EXPECT_NE(std::find(refused.begin(), refused.end(), i), refused.end()) << i;
                }
            }
            continue;
        }
        EXPECT_TRUE(refused.empty()) << "first refused: " << refused.front();
        const size_t expected = static_cast<size_t>(n - (lost >= 0 ? 1 : 0));
        ASSERT_EQ(sink.frames.size(), expected);
        // Every picture ffmpeg made that we were given is among ours, exactly.
        std::vector<uint32_t> stamps = sink.stamps;
        for (size_t k = 0; k < sink.frames.size(); ++k) {
            // Output order: the time stamps name the decode-order unit; map it
            // to display order through ffmpeg's pictures by matching.
            bool matched = false;
            for (int j = 0; j < n && !matched; ++j)
                matched = std::equal(sink.frames[k].begin(), sink.frames[k].end(), x.decoded.begin() + bytes * j,
                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
            EXPECT_TRUE(matched) << "picture of unit " << (stamps[k] - 90000u) / 6000u;
        }
    }
}

} // namespace openh264_test

namespace openh264_test {

// The rate after the first second stays within 10 % of the one asked, with
// the codec database's QP limits, so the rate control above can trust it.
TEST(OpenH264Encoder, KeepsTheAskedRateWithTheDatabaseQpLimits)
{
    struct {
        int w, h, kbps;
    } cases[] = {{640, 360, 300}, {640, 360, 800}, {1280, 720, 1000}, {1280, 720, 2500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.kbps));
        TempDir dir;
        const int fps = 30, n = 150;
        const std::string path = dir.file("src.yuv");
        ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + ":rate=30 -frames:v 150 -pix_fmt yuv420p -f rawvideo -y " +
                            shellQuote(path))
                      .exitCode,
                  0);
        std::string data = readFile(path);
        const size_t size = static_cast<size_t>(c.w) * c.h * 3 / 2;
        ASSERT_EQ(data.size(), size * n);
        OpenH264Encoder e;
        Collector out;
        VideoCodec s = Settings(c.w, c.h, fps, c.kbps);
        VideoCodec database{};
        ASSERT_EQ(VCMCodecDataBase::Codec(kVideoCodecH264, &database), 0);
        s.qpMax = database.qpMax;
        s.qpMin = database.qpMin;
        ASSERT_EQ(e.InitEncode(&s, 1, 1200), 0);
        e.RegisterEncodeCompleteCallback(&out);
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> pic(data.begin() + i * size, data.begin() + (i + 1) * size);
            RawImage r = Raw(pic, c.w, c.h, 3000u * i);
            VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
            ASSERT_EQ(e.Encode(r, nullptr, &t), 0);
        }
        size_t bytes = 0;
        for (const Picture& p : out.pictures)
            if (p.timeStamp >= 90000u)
                bytes += p.bytes.size();
        const double kbps = bytes * 8.0 / 4.0 / 1000.0;
        RecordProperty("kbps" + std::to_string(&c - cases), std::to_string(kbps));
        EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.1);
    }
}

} // namespace openh264_test
