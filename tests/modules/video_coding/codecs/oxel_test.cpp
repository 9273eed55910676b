// wexo:sanitize
// The adapters over media-framework codec classes: a scripted class shows the
// NAL splitting, parameter-set repetition, time-stamp spacing, reset failure,
// key-frame waits and frame mode; the plain wrappers by name; GStreamer's
// H.265 payloads come apart as rtph265depay's; SPS sizes match ffprobe's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/oxel/oxel_h264.h"
#include "tests/modules/codec_class_scope.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/modules/video_coding/codecs/oxel_test_util.h"
#include "tests/support/test_support.h"

namespace oxel_test {

using namespace ruvedor;
using namespace wexo::test;
using wexo::test::Bytes;
using wexo::test::Fragments;
using wexo::test::SplitAnnexB;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

// A scripted class: records every call; encode outputs what the test queued.
struct Script {
    // The callback and its user pointer are caught at create, so doit can deliver output through
    // them later.
    ZezCodecOutput out = nullptr;
    void* user = nullptr;
    std::vector<std::string> calls;
    // Copies, so a test can compare them after the adapter's buffers are gone.
    std::vector<Bytes> units;        // data given to doit
    std::vector<unsigned> stamps;
    std::vector<int> lasts;
    // resetAnswer is returned for a stop as well as for a reset; frameMode and keyAnswer are what
    // the get entry reports.
    int resetAnswer = 0, doAnswer = 0, frameMode = 0, keyAnswer = 0;
    std::vector<Bytes> queued;       // one output call each on doit
};
// One state serves every instance, since create returns &g each time. Tests assign a fresh Script
// before they rely on its records.
Script g;

// The entries are positional: create, do, reset, set, get, destroy. None of the lambdas captures
// anything, which lets them convert to plain function pointers and is why the state sits in the
// global g.
const ZezCodecClass kScripted = {
    [](const char*, ZezCodecOutput out, void* user) -> void* {
        g.out = out;
        g.user = user;
        g.calls.push_back("create");
        return &g;
    },
    [](void*, const unsigned char* d, unsigned n, unsigned value, uintptr_t, int last) -> int {
        g.calls.push_back("do");
        g.units.emplace_back(d, d + n);
        g.stamps.push_back(value);
        g.lasts.push_back(last);
        // Output is delivered inside the call, so a test can look at the result as soon as Encode
        // or Decode returns. Only the final chunk carries the last flag: two queued chunks arrive
        // with 0, then 1. The queue is not emptied, so each further call delivers it again.
        for (size_t i = 0; i < g.queued.size(); ++i)
            g.out(g.user, g.queued[i].data(), static_cast<unsigned>(g.queued[i].size()), value, i + 1 == g.queued.size());
        return g.doAnswer;
    },
    [](void*, const ZezCodec* c) -> int {
        // A null codec means stop, settings mean reset; the two are logged under different names
        // so tests can tell them apart.
        g.calls.push_back(c ? "reset" : "stop");
        return g.resetAnswer;
    },
    [](void*, ZezCodecKey key, const void*, int) -> int {
        g.calls.push_back("set" + std::to_string(key));
        return 0;
    },
    [](void*, ZezCodecKey key, void* v, int) -> int {
        // Two keys are answered and all others fail with -1. The size query of the plain decoder
        // wrapper depends on that failure in a later test.
        if (key == ZezCodecFrameMode)
            *static_cast<int32_t*>(v) = g.frameMode;
        else if (key == ZezCodecKeyFrame)
            *static_cast<int32_t*>(v) = g.keyAnswer;
        else
            return -1;
        return 0;
    },
    [](void*) -> int {
        g.calls.push_back("destroy");
        return 0;
    },
};

const CodecSpecificInfo kInfo{};

} // namespace

// Three pictures go through one encoder, each with a different shape of class output, and then a
// size change that the class refuses. The steps build on each other: the second relies on the
// parameter sets and the time stamp that the first one left behind.
TEST(OxelH264Encoder, SplitsOutputAndRepeatsParameterSetsBeforeIdr)
{
    g = Script{};
    // The low five bits of the first byte give the H.264 unit type: 0x67 is 7 (SPS), 0x68 is 8
    // (PPS), 0x65 is 5 (IDR slice).
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1F, 0x11}, pps = {0x68, 0xCE, 0x3C}, idr = {0x65, 0x88, 0x80, 0x01};
    Bytes annexB = {0, 0, 0, 1};
    annexB.insert(annexB.end(), sps.begin(), sps.end());
    // The first start code has four bytes and these have three; the splitter has to take both
    // without leaving a stray zero on the unit before.
    annexB.insert(annexB.end(), {0, 0, 1});
    annexB.insert(annexB.end(), pps.begin(), pps.end());
    annexB.insert(annexB.end(), {0, 0, 1});
    annexB.insert(annexB.end(), idr.begin(), idr.end());
    // Trailing zeros belong to no unit: the IDR must come out as its four bytes alone.
    annexB.insert(annexB.end(), {0, 0});
    g.queued = {annexB};
    std::unique_ptr<VideoEncoder> e(CreateOxelH264Encoder("H264.encoder", &kScripted));
    Collector out;
    VideoCodec s = Settings(64, 48);
    ASSERT_EQ(e->InitEncode(&s, 1, 1200), 0);
    e->RegisterEncodeCompleteCallback(&out);
    Bytes picture(64 * 48 * 3 / 2, 1);
    RawImage r = Raw(picture, 64, 48, 9000);
    ASSERT_EQ(e->Encode(r, &kInfo, nullptr), 0);
    // Three units from one class output make one picture with three fragments, not three pictures.
    ASSERT_EQ(out.pictures.size(), 1u);
    EXPECT_EQ(out.pictures[0].nals, (std::vector<Bytes>{sps, pps, idr}));
    EXPECT_EQ(out.pictures[0].frameType, kKeyFrame);
    EXPECT_EQ(g.calls[1], "reset");   // the first picture sets the real size

    // A later IDR alone brings the stored parameter sets again; a picture
    // 1 ms later reaches the class one frame interval after the previous.
    g.queued = {Bytes{0, 0, 0, 0, 1, 0x65, 0x99}};
    r.timeStamp = 9090;
    ASSERT_EQ(e->Encode(r, &kInfo, nullptr), 0);
    EXPECT_EQ(out.pictures[1].nals, (std::vector<Bytes>{sps, pps, {0x65, 0x99}}));
    // The stamp moved by 90 ticks, but a frame at 30 fps lasts 90000 / 30 = 3000, so the class
    // sees 12000 and not 9090.
    EXPECT_EQ(g.stamps.back(), 9000u + 3000u);
    // Output without a start code is one unit after its leading zeros.
    g.queued = {Bytes{0, 0x41, 0x9A, 0, 0, 2}};
    r.timeStamp = 30000;
    ASSERT_EQ(e->Encode(r, &kInfo, nullptr), 0);
    // The zeros inside stay, because 0 0 2 is no start code. 0x41 has type 1, a non-IDR slice, so
    // no parameter sets are put before it and the picture counts as delta.
    EXPECT_EQ(out.pictures[2].nals, (std::vector<Bytes>{{0x41, 0x9A, 0, 0, 2}}));
    EXPECT_EQ(out.pictures[2].frameType, kDeltaFrame);

    // A failing reset at a new size drops the instance: -13 for the software fallback.
    g.resetAnswer = -5;
    Bytes bigger(128 * 96 * 3 / 2, 1);
    // The size differs from the 64 x 48 in use, which makes Encode reset the class before encoding
    // and so meet the -5.
    RawImage r2 = Raw(bigger, 128, 96, 40000);
    EXPECT_EQ(e->Encode(r2, &kInfo, nullptr), -13);
    EXPECT_EQ(g.calls.back(), "destroy");
    // With the instance gone, later calls are refused as uninitialised until a new InitEncode; the
    // -13 is reported once.
    EXPECT_EQ(e->Encode(r2, &kInfo, nullptr), kVcmUninitialized);
    EXPECT_EQ(e->SetRates(100, 10), kVcmUninitialized);
}

// One picture of three RTP payloads is decoded under changing conditions: before a key frame, as a
// key frame, incomplete, and incomplete with concealment on. The class only records what it is
// given, so the checks are on units and last flags, not on pixels.
TEST(OxelH264Decoder, WaitsForKeyFrameRebuildsFuAAndFrameMode)
{
    g = Script{};
    std::unique_ptr<VideoDecoder> d(CreateOxelH264Decoder("H264.decoder", &kScripted));
    Sink sink;
    VideoCodec s = Settings(64, 48);
    ASSERT_EQ(d->InitDecode(&s, 1), 0);
    d->RegisterDecodeCompleteCallback(&sink);
    // FU-A start, FU-A middle (no end bit), then a single unit.
    Fragments fr({{0x7C, 0x85, 1, 2}, {0x7C, 0x05, 3}, {0x41, 9}});
    RTPFragmentationHeader& f = fr.header;
    EncodedImage image = fr.Image();
    EXPECT_EQ(d->Decode(image, false, &f, &kInfo, 0), kVcmGeneralError);   // need keyframe
    // The refusal comes before the class is called, so no part of the delta picture reaches it.
    EXPECT_TRUE(g.units.empty());
    image.frameType = kKeyFrame;
    ASSERT_EQ(d->Decode(image, false, &f, &kInfo, 0), 0);
    // Three fragments give two units: the single unit that follows closes the fragmented one,
    // although its end bit never came.
    ASSERT_EQ(g.units.size(), 2u);
    // The header is rebuilt from both FU-A bytes: the top three bits of 0x7C (0x60) and the type 5
    // from 0x85 make 0x65. The two payload parts, 1 2 and 3, follow without their own headers.
    EXPECT_EQ(g.units[0], (Bytes{0x65, 1, 2, 3}));
    EXPECT_EQ(g.lasts[0], 0);
    EXPECT_EQ(g.units[1], (Bytes{0x41, 9}));
    // Only the final unit of a picture is marked last.
    EXPECT_EQ(g.lasts[1], 1);
    // An incomplete picture asks for a key frame again; with concealment it is decoded.
    image.frameType = kDeltaFrame;
    // A key frame has been decoded by now, so this refusal is due to the missing data and not to
    // the initial wait.
    image.completeFrame = 0;
    EXPECT_EQ(d->Decode(image, false, &f, &kInfo, 0), kVcmGeneralError);
    s.codecSpecific.H264.errorConcealment = 1;
    g.frameMode = 1;
    // The changed settings and the class's frame mode are in place before this second InitDecode.
    // The picture that follows is an incomplete delta, the very kind refused a moment ago.
    ASSERT_EQ(d->InitDecode(&s, 1), 0);
    g.units.clear();
    EXPECT_EQ(d->Decode(image, false, &f, &kInfo, 0), 0);
    // Frame mode: one call with every unit behind 00 00 00 01.
    ASSERT_EQ(g.units.size(), 1u);
    // The fragments are still rebuilt in this mode; only the hand-over differs, with both units
    // joined in a single buffer.
    EXPECT_EQ(g.units[0], (Bytes{0, 0, 0, 1, 0x65, 1, 2, 3, 0, 0, 0, 1, 0x41, 9}));
}

// Encodes one picture per case, asks ffprobe for its size and compares that with what the SPS
// parser reads. The cases cover baseline, high and 4:4:4 H.264 and two H.265 sizes.
TEST(OxelSps, SizesMatchFfprobe)
{
    TempDir dir;
    struct Case {
        const char* encoder;
        const char* size;
        bool h265;
    } cases[] = {
        {"-c:v libx264 -profile:v baseline", "1280x720", false},
        {"-c:v libx264 -profile:v high", "1920x1080", false},
        {"-c:v libx264 -profile:v high444 -pix_fmt yuv444p", "352x288", false},
        {"-c:v libx265 -x265-params log-level=error", "1920x1080", true},
        {"-c:v libx265 -x265-params log-level=error", "640x360", true},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(c.h265 ? "s.h265" : "s.h264");
        // The cases share two file names, so -y has to overwrite the stream of the case before.
        ASSERT_EQ(runOracle(std::string("ffmpeg -v error -f lavfi -i testsrc2=size=") + c.size + ":rate=30 -frames:v 1 " +
                            c.encoder + " -f " + (c.h265 ? "hevc" : "h264") + " -y " + shellQuote(file))
                      .exitCode,
                  0);
        auto probe = runOracle("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x " + shellQuote(file));
        unsigned pw = 0, ph = 0;
        ASSERT_EQ(sscanf(probe.out.c_str(), "%ux%u", &pw, &ph), 2);
        // H.265 sizes are luma samples, H.264 ones whole macroblocks (no cropping).
        const std::string expected = c.h265 ? std::to_string(pw) + "x" + std::to_string(ph)
                                            : std::to_string((pw + 15) / 16 * 16) + "x" + std::to_string((ph + 15) / 16 * 16);
        bool found = false;
        for (const Bytes& u : SplitAnnexB(readFile(file))) {
            // H.264 keeps the type in the low five bits, where 0x67 gives 7. H.265 keeps it in six
            // bits above the lowest one, where 0x42 gives 33.
            const bool sps = c.h265 ? ((u[0] >> 1) & 0x3F) == 33 : (u[0] & 0x1F) == 7;
            if (!sps)
                continue;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(c.h265 ? H265SpsSize(u.data(), u.size(), w, h) : H264SpsSize(u.data(), u.size(), w, h)) << c.size;
            // For H.264 a height of 1080 becomes (1080 + 15) / 16 * 16 = 1088, so 1920x1088 is
            // expected there, while the H.265 case of the same size expects 1920x1080.
            EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), expected) << c.encoder << " " << c.size;
            // Tries every shorter length, from 0 to one byte less than the whole. The answers are
            // ignored, as a late cut may still leave the size readable, and w and h may be
            // overwritten, so the comparison has to come first.
            for (size_t cut = 0; cut < u.size(); ++cut)
                (c.h265 ? H265SpsSize : H264SpsSize)(u.data(), cut, w, h);   // truncated: no read past the end
            found = true;
        }
        // Without this a stream in which no SPS was recognised would pass unchecked.
        EXPECT_TRUE(found) << c.size;
    }
}

// Checks which object each class name leads to, then drives the plain encoder and decoder
// wrappers. These pass class output on as it comes, without the unit splitting of the adapters
// above.
TEST(ZezVideoCoders, FactoriesByNameKeyFrameAnswersAndSizeQueries)
{
    // Three names are known to the lookup; any other gives null, and the factories must then
    // return null too, as for the VP8 encoder and the H.264 decoder.
    wexo::test::CodecLookupScope lookup([](const char* name) -> const ZezCodecClass* {
        return std::strcmp(name, "com.app.H264.encoder") == 0 || std::strcmp(name, "com.app.H265.encoder") == 0 ||
                       std::strcmp(name, "com.app.H265.decoder") == 0
                   ? &kScripted
                   : nullptr;
    });
    EXPECT_EQ(CreateZezEncoder("com.app.VP8.encoder"), nullptr);
    EXPECT_EQ(CreateZezDecoder("com.app.H264.decoder"), nullptr);
    std::unique_ptr<VideoEncoder> h264(CreateZezEncoder("com.app.H264.encoder"));
    ASSERT_TRUE(h264);
    EXPECT_STREQ(h264->GetEncodeType(), "ZezH264");
    std::unique_ptr<VideoEncoder> e(CreateZezEncoder("com.app.H265.encoder"));   // the plain wrapper
    ASSERT_TRUE(dynamic_cast<ZezVideoEncoder*>(e.get()));
    EXPECT_EQ(e->SetRates(300, 15), kVcmGeneralError);   // no instance yet: nothing called

    g = Script{};
    Collector out;
    VideoCodec s = Settings(64, 48);
    ASSERT_EQ(e->InitEncode(&s, 1, 1200), 0);
    e->RegisterEncodeCompleteCallback(&out);
    // Two output calls make one picture, closed by the last flag on the second; each call becomes
    // a fragment of its own, with no search for start codes.
    g.queued = {Bytes{1, 2, 3}, Bytes{4, 5}};
    Bytes picture(96 * 48 * 3 / 2, 7);
    RawImage r = Raw(picture, 96, 48, 3000);   // not the initial size: reset first
    VideoFrameType key = kKeyFrame;
    // Cleared after InitEncode so that calls[0] is the first thing Encode itself does.
    g.calls.clear();
    ASSERT_EQ(e->Encode(r, &kInfo, &key), 0);
    EXPECT_EQ(g.calls[0], "reset");
    ASSERT_EQ(out.pictures.size(), 1u);
    EXPECT_EQ(out.pictures[0].nals, (std::vector<Bytes>{{1, 2, 3}, {4, 5}}));
    EXPECT_EQ(out.pictures[0].frameType, kDeltaFrame);   // asked for, but the class says 0
    g.keyAnswer = 1;
    r.timeStamp = 6000;
    ASSERT_EQ(e->Encode(r, &kInfo, nullptr), 0);
    EXPECT_EQ(out.pictures[1].frameType, kDeltaFrame);   // never asked for: delta whatever the class says
    // A key frame needs both halves: the caller asked for one and the class answers 1. The two
    // pictures before each had only one of them.
    ASSERT_EQ(e->Encode(r, &kInfo, &key), 0);
    EXPECT_EQ(out.pictures[2].frameType, kKeyFrame);

    std::unique_ptr<VideoDecoder> d(CreateZezDecoder("com.app.H265.decoder"));
    ASSERT_TRUE(dynamic_cast<ZezVideoDecoder*>(d.get()));
    Sink sink;
    ASSERT_EQ(d->InitDecode(&s, 1), 0);
    d->RegisterDecodeCompleteCallback(&sink);
    Fragments fr({{9, 9}, {8}});
    EncodedImage incomplete = fr.Image(kDeltaFrame, false);
    g.units.clear();
    g.lasts.clear();
    // An incomplete picture is turned away with this code although a sink is registered, and
    // before the class sees a byte.
    EXPECT_EQ(d->Decode(incomplete, false, &fr.header, &kInfo, 0), kVcmMissingCallback);
    EXPECT_TRUE(g.units.empty());
    // The scripted class answers no size: the picture is dropped, never delivered with a guess.
    g.queued = {Bytes(64 * 48 * 3 / 2, 5)};
    EncodedImage image = fr.Image();
    EXPECT_EQ(d->Decode(image, false, &fr.header, &kInfo, 0), 0);
    // Two fragments are two calls to the class, with the last flag on the second. Each call
    // delivers the queued picture, so two outputs were dropped, not one.
    EXPECT_EQ(g.lasts, (std::vector<int>{0, 1}));
    EXPECT_EQ(sink.count, 0);
}

// The same RTP packets go to GStreamer's depayloader and to the adapter, and the units the adapter
// hands to its class must equal the depayloader's. Nothing is really decoded, since the class is
// scripted.
TEST(OxelH265Decoder, GStreamerPacketsGiveDepayloaderUnits)
{
    TempDir dir;
    const std::string clip = dir.file("c.h265");
    // keyint=3 puts key pictures at 0 and 3 of the six, which the frame types passed to Decode
    // below rely on.
    ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 6 -c:v libx265 "
                        "-x265-params keyint=3:bframes=0:log-level=error -f hevc -y " + shellQuote(clip))
                  .exitCode,
              0);
    const std::string rtp = dir.file("c.rtp");
    // The small mtu of 300 bytes forces large units into fragments, and zero-latency aggregation
    // packs small ones together, so both packet kinds occur.
    ASSERT_EQ(runOracle("/usr/bin/python3 " + shellQuote(wexo::test::sourceDir() + "/tests/support/gst_rtp_pay.py") +
                        " h265 " + shellQuote(clip) + " 'video/x-h265,stream-format=byte-stream,alignment=au' " +
                        "'rtph265pay mtu=300 aggregate-mode=zero-latency config-interval=-1' " + shellQuote(rtp))
                  .exitCode,
              0);
    const std::string depay = dir.file("d.h265");
    ASSERT_EQ(runOracle("gst-launch-1.0 -q filesrc location=" + shellQuote(rtp) +
                        " ! 'application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H265' ! "
                        "rtpstreamdepay ! rtph265depay ! 'video/x-h265,stream-format=byte-stream,alignment=au' ! "
                        "filesink location=" + shellQuote(depay))
                  .exitCode,
              0);
    g = Script{};
    std::unique_ptr<VideoDecoder> d(CreateOxelH265Decoder("H265.decoder", &kScripted));
    Sink sink;
    VideoCodec s = Settings(320, 240);
    ASSERT_EQ(d->InitDecode(&s, 1), 0);
    d->RegisterDecodeCompleteCallback(&sink);
    std::vector<std::pair<uint32_t, Fragments>> pictures;
    bool sawAp = false, sawFu = false;
    for (const Bytes& p : rtptest::readFramed(rtp)) {
        // Twelve bytes of fixed RTP header and the two-byte H.265 payload header must be present
        // before they are read.
        ASSERT_GE(p.size(), 14u);
        // The low four bits of the first byte count the CSRC entries of four bytes each: 0x80
        // gives 12, 0x82 would give 20.
        const size_t header = 12 + 4 * (p[0] & 0x0F);
        // The first byte is widened to unsigned before the shift, since shifting a promoted int by
        // 24 could reach the sign bit.
        const uint32_t ts = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        // Packets with the same time stamp belong to one picture, so a new stamp opens a new
        // entry.
        if (pictures.empty() || pictures.back().first != ts)
            pictures.emplace_back(ts, Fragments{});
        pictures.back().second.Add(Bytes(p.begin() + header, p.end()));
        // Payload type 48 is an aggregation packet and 49 a fragmentation unit; both must turn up,
        // or the comparison would not exercise splitting and joining.
        sawAp |= ((p[header] >> 1) & 0x3F) == 48;
        sawFu |= ((p[header] >> 1) & 0x3F) == 49;
    }
    ASSERT_TRUE(sawAp);
    ASSERT_TRUE(sawFu);
    ASSERT_EQ(pictures.size(), 6u);
    for (size_t k = 0; k < pictures.size(); ++k) {
        EncodedImage image = pictures[k].second.Image(k % 3 == 0 ? kKeyFrame : kDeltaFrame);
        ASSERT_EQ(d->Decode(image, false, &pictures[k].second.header, &kInfo, 0), 0) << k;
    }
    EXPECT_EQ(g.units, SplitAnnexB(readFile(depay)));
    // The SPS told the size: the class was reset to it only when it differed.
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "reset"), 1);
}

}  // namespace oxel_test
