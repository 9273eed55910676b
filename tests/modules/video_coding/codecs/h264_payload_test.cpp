// wexo:sanitize
// RTP payloads of H.264 pictures back into NAL units: GStreamer's rtph264pay
// (STAP-A aggregation, FU-A at a small MTU) packetizes an x264 clip; our
// parser must give the NAL units rtph264depay gives, and our OpenH264
// decoder the pictures ffmpeg decodes. Hand-made fragments cover the
// truncated and unsupported cases and the decoder's loss answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/modules/video_coding/codecs/h264_test_util.h"
#include "tests/support/test_support.h"

namespace h264_payload_test {

using namespace ruvedor;
using wexo::test::Bytes;
using wexo::test::Fragments;
using wexo::test::SplitAnnexB;
using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;

namespace {

// Joins the pixel bytes of the decoded pictures in arrival order, so a whole run compares with
// ffmpeg's rawvideo output as one string. It returns 0 from both callbacks and only records what
// it is given.
class Sink : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage& image) override
    {
        frames.append(reinterpret_cast<const char*>(image.buffer), image.length);
        ++count;
        return 0;
    }
    // The decoder reports a loss through this call when the settings turn rpsi on; the ids are
    // kept in order so the test can check their bits.
    int32_t ReceivedDecodedReferenceFrame(uint64_t id) override
    {
        references.push_back(id);
        return 0;
    }
    std::string frames;
    int count = 0;
    std::vector<uint64_t> references;
};

// The braces zero the fields not set here. The defaults, one temporal layer and no rpsi, make a
// decoder answer each loss with a key frame request.
VideoCodec Settings(int w, int h, int temporal = 1, bool rpsi = false)
{
    VideoCodec s{};
    s.codecType = kVideoCodecH264;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.maxFramerate = 15;
    s.codecSpecific.H264.temporalLayers = static_cast<uint8_t>(temporal);
    s.codecSpecific.H264.rpsi = rpsi;
    return s;
}

// Copies each unit the walker hands over, so the units can still be compared after Walk returns.
// lasts[i] belongs to units[i].
class CountingSink : public H264NalSink {
public:
    int OnNalUnit(const uint8_t* d, size_t n, bool last) override
    {
        units.emplace_back(d, d + n);
        lasts.push_back(last);
        return 0;
    }
    std::vector<Bytes> units;
    std::vector<bool> lasts;
};

// Decode refuses a null codec info with kVcmGeneralError, so the calls that test something else
// pass this empty one.
const CodecSpecificInfo kInfo{};

} // namespace

TEST(H264Payload, GStreamerPacketsGiveDepayloaderUnitsAndFfmpegPictures)
{
    TempDir dir;
    const std::string clip = dir.file("c.h264");
    // -g 6 places key pictures at 0 and 6, which the decode loop below counts on. Two slices give
    // a picture more than one NAL unit, and -bf 0 keeps decoding order equal to display order, so
    // the frames can be compared one after the other.
    ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 12 -c:v libx264 "
                        "-profile:v baseline -g 6 -bf 0 -x264-params slices=2 -f h264 -y " +
                        shellQuote(clip))
                  .exitCode,
              0);
    const std::string rtp = dir.file("c.rtp");
    // An MTU of 400 forces larger NAL units into FU-A fragments, while config-interval=-1 repeats
    // SPS and PPS with each IDR, small units that can share a STAP-A.
    auto pay = runOracle("/usr/bin/python3 " + shellQuote(wexo::test::sourceDir() + "/tests/support/gst_rtp_pay.py") +
                         " h264 " + shellQuote(clip) + " 'video/x-h264,stream-format=byte-stream,alignment=au' " +
                         "'rtph264pay mtu=400 aggregate-mode=zero-latency config-interval=-1' " + shellQuote(rtp));
    ASSERT_EQ(pay.exitCode, 0);
    const std::string depay = dir.file("d.h264");
    // The depayloader reads the same packets as our parser, so parameter sets the payloader
    // inserted show up in both lists of units.
    ASSERT_EQ(runOracle("gst-launch-1.0 -q filesrc location=" + shellQuote(rtp) +
                        " ! 'application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264' ! "
                        "rtpstreamdepay ! rtph264depay ! 'video/x-h264,stream-format=byte-stream,alignment=au' ! "
                        "filesink location=" + shellQuote(depay))
                  .exitCode,
              0);
    const std::vector<Bytes> expected = SplitAnnexB(readFile(depay));
    auto reference = runOracle("ffmpeg -v error -i " + shellQuote(clip) + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(reference.exitCode, 0);

    // Pictures by RTP time stamp, in arrival order.
    std::vector<std::pair<uint32_t, Fragments>> pictures;
    bool sawStap = false, sawFu = false;
    // A packet needs the 12 fixed RTP header bytes and at least one payload byte, hence 13. The
    // low four bits of byte 0 count the CSRC entries of four bytes each: a count of 0 puts the
    // payload at 12, a count of 2 at 20.
    for (const Bytes& p : rtptest::readFramed(rtp)) {
        ASSERT_GE(p.size(), 13u);
        size_t header = 12 + 4 * (p[0] & 0x0F);
        // The time stamp is big-endian. Only the top byte needs the cast: shifted by 24 it could
        // overflow an int, the others cannot.
        uint32_t ts = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        // Only the newest picture is compared, so the packets of one picture must stand next to
        // each other in the file.
        if (pictures.empty() || pictures.back().first != ts)
            pictures.emplace_back(ts, Fragments{});
        pictures.back().second.Add(Bytes(p.begin() + header, p.end()));
        // Types 24 and 28 are STAP-A and FU-A. The flags are asserted after the loop, so the test
        // cannot pass on a clip that was sent as single units alone.
        sawStap |= (p[header] & 0x1F) == 24;
        sawFu |= (p[header] & 0x1F) == 28;
    }
    ASSERT_TRUE(sawStap);
    ASSERT_TRUE(sawFu);
    ASSERT_EQ(pictures.size(), 12u);

    OpenH264Parser parser;
    OpenH264Decoder decoder;
    Sink sink;
    VideoCodec s = Settings(320, 240);
    ASSERT_EQ(decoder.InitDecode(&s, 1), 0);
    decoder.RegisterDecodeCompleteCallback(&sink);
    std::vector<Bytes> ours;
    // Each picture takes two separate paths: Parse gives the NAL units to compare, while Decode
    // gets the original payload fragments and not the parser's output.
    for (size_t k = 0; k < pictures.size(); ++k) {
        Fragments& f = pictures[k].second;
        EncodedImage image = f.Image(k % 6 == 0 ? kKeyFrame : kDeltaFrame);
        EncodedImage* out = nullptr;
        RTPFragmentationHeader* outFrag = nullptr;
        ASSERT_EQ(parser.Parse(image, &f.header, &out, &outFrag), 0);
        // The offsets index the parser's output buffer, not the input. The units are copied out
        // before the next Parse call, so the final comparison does not depend on how long that
        // output lives.
        for (int i = 0; i < outFrag->fragmentationVectorSize; ++i) {
            const uint8_t* d = out->buffer + outFrag->fragmentationOffset[i];
            ours.emplace_back(d, d + outFrag->fragmentationLength[i]);
        }
        ASSERT_EQ(decoder.Decode(image, false, &f.header, &kInfo, 0), 0) << k;
    }
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(sink.count, 12);
    // Compared as a bool, so a mismatch does not print both strings, about 1.4 MB each (12
    // pictures of 115200 bytes).
    EXPECT_TRUE(sink.frames == reference.out);
}

TEST(H264Payload, StapAWithIdrKeepsEveryUnitAndTruncationFails)
{
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xAB}, pps = {0x68, 0xCE, 0x3C, 0x80}, idr = {0x65, 0x88, 0x84, 0x21};
    // 0x18 is type 24, and a 16-bit size precedes each unit: 0, 5 for the SPS and 0, 4 for the
    // PPS.
    Bytes stap = {0x18, 0, 5};
    stap.insert(stap.end(), sps.begin(), sps.end());
    stap.insert(stap.end(), {0, 4});
    stap.insert(stap.end(), pps.begin(), pps.end());
    Fragments f;
    f.Add(stap);
    f.Add(idr);
    OpenH264Parser parser;
    EncodedImage* out = nullptr;
    RTPFragmentationHeader* outFrag = nullptr;
    EncodedImage image = f.Image();
    ASSERT_EQ(parser.Parse(image, &f.header, &out, &outFrag), 0);
    ASSERT_EQ(outFrag->fragmentationVectorSize, 3);   // two fragments, three units
    // Reading up to out->length also proves that nothing follows the IDR in the output.
    EXPECT_EQ(Bytes(out->buffer + outFrag->fragmentationOffset[2], out->buffer + out->length), idr);
    EXPECT_EQ(H264PictureTemporalId(image.buffer, image.length, &f.header), 0);

    // Size 9 with three bytes left is malformed, yet one byte left over after a complete unit is
    // ignored. An FU-A cut off by a single unit still counts as a unit, but one still open at the
    // end of the picture does not: there only {0x41, 7} is counted.
    struct Case {
        const char* name;
        std::vector<Bytes> fragments;
        H264WalkResult result;
        size_t units;
    } cases[] = {
        {"STAP-A size beyond the fragment", {{0x18, 0, 9, 0x67, 1, 2}}, kH264WalkMalformed, 0},
        {"STAP-A with a dangling size byte", {{0x18, 0, 2, 0x67, 1, 0}}, kH264WalkOk, 1},
        {"FU-A of one byte", {{0x7C}}, kH264WalkMalformed, 0},
        {"FU-A start, middle, then a single unit", {{0x7C, 0x85, 1}, {0x7C, 0x05, 2}, {0x41, 9}}, kH264WalkOk, 2},
        {"FU-A that never ends", {{0x41, 7}, {0x7C, 0x85, 1}, {0x7C, 0x05, 2}}, kH264WalkOk, 1},
        {"STAP-B, MTAP and FU-B skipped", {{0x19, 1}, {0x1A, 1}, {0x1B, 1}, {0x1D, 1}, {0x41, 1}}, kH264WalkOk, 1},
        {"types 0, 30, 31 skipped", {{0x00, 1}, {0x1E}, {0x1F}}, kH264WalkOk, 0},
    };
    for (const Case& c : cases) {
        Fragments g;
        for (const Bytes& b : c.fragments)
            g.Add(b);
        H264PayloadWalker walker;
        CountingSink units;
        EXPECT_EQ(walker.Walk(g.buffer.data(), static_cast<uint32_t>(g.buffer.size()), g.header, units), c.result)
            << c.name;
        EXPECT_EQ(units.units.size(), c.units) << c.name;
    }
    // The rebuilt FU-A unit: NRI from the indicator, type from the header.
    Fragments fu;
    // 0x7C gives the top bits 0x60 and 0x85 gives type 5, together 0x65. In 0x45 the bit 0x40
    // marks the end, so the bytes 1 and 2 join behind one rebuilt header.
    fu.Add({0x7C, 0x85, 1});
    fu.Add({0x7C, 0x45, 2});
    H264PayloadWalker walker;
    CountingSink units;
    ASSERT_EQ(walker.Walk(fu.buffer.data(), static_cast<uint32_t>(fu.buffer.size()), fu.header, units), kH264WalkOk);
    ASSERT_EQ(units.units.size(), 1u);
    EXPECT_EQ(units.units[0], (Bytes{0x65, 1, 2}));
    EXPECT_TRUE(units.lasts[0]);

    // A fragment claiming bytes past the picture.
    fu.header.fragmentationLength[1] = 50;
    // The second fragment starts at 3 in a buffer of 6 bytes, so a length of 50 would run to 53.
    // The parser reports the same header as a parameter error.
    EXPECT_EQ(walker.Walk(fu.buffer.data(), static_cast<uint32_t>(fu.buffer.size()), fu.header, units),
              kH264WalkMalformed);
    EncodedImage bad = fu.Image();
    EXPECT_EQ(parser.Parse(bad, &fu.header, &out, &outFrag), kVcmParameterError);
    EXPECT_EQ(parser.Parse(bad, nullptr, &out, &outFrag), kVcmParameterError);
}

TEST(H264Payload, LostPicturesAnswerByLayersAndReferences)
{
    // An answer of -1 asks for a key frame, 1 does not. The first unit decides too: 0x41 is a
    // non-IDR slice, 0x65 an IDR slice, whose loss asks at once even with three layers.
    struct Case {
        const char* name;
        int temporal;
        bool rpsi;
        Bytes firstUnit;
        std::vector<int32_t> answers;
    } cases[] = {
        {"one layer: every loss asks for a key frame", 1, false, {0x41, 1, 2, 3, 4}, {-1, -1}},
        {"three layers: the eighth loss asks", 3, false, {0x41, 1, 2, 3, 4}, {1, 1, 1, 1, 1, 1, 1, -1}},
        {"a lost IDR asks at once", 3, false, {0x65, 1, 2, 3, 4}, {-1}},
        {"references: recovery request", 1, true, {0x41, 1, 2, 3, 4}, {1, 1}},
    };
    for (const Case& c : cases) {
        // Losses add up inside a decoder, so each case starts with a new one.
        OpenH264Decoder d;
        Sink sink;
        VideoCodec s = Settings(176, 144, c.temporal, c.rpsi);
        ASSERT_EQ(d.InitDecode(&s, 1), 0);
        d.RegisterDecodeCompleteCallback(&sink);
        for (size_t i = 0; i < c.answers.size(); ++i) {
            Fragments f;
            f.Add(c.firstUnit);
            // The picture is marked incomplete and Decode is told of missing frames. No good
            // picture came before, which is why the last good frame in the ids stays 0.
            EncodedImage e = f.Image(kDeltaFrame, false);
            EXPECT_EQ(d.Decode(e, true, &f.header, &kInfo, 0), c.answers[i]) << c.name << " loss " << i;
        }
        if (c.rpsi) {
            ASSERT_EQ(sink.references.size(), c.answers.size());
            // Top bit, IDR id 0, loss counter 0 then 1, last good frame 0.
            EXPECT_EQ(sink.references[0], 1ull << 63);
            EXPECT_EQ(sink.references[1], 1ull << 63 | 1ull << 16);
        }
    }
    // The preconditions are met one at a time, so each refusal has a single cause: no InitDecode,
    // then no callback, then no codec info, and last an image without data or header.
    OpenH264Decoder d;
    Sink sink;
    Fragments f;
    f.Add({0x41, 1});
    EncodedImage e = f.Image();
    EXPECT_EQ(d.Decode(e, false, &f.header, &kInfo, 0), kVcmUninitialized);
    VideoCodec s = Settings(176, 144);
    ASSERT_EQ(d.InitDecode(&s, 1), 0);
    EXPECT_EQ(d.Decode(e, false, &f.header, &kInfo, 0), kVcmUninitialized);   // no callback
    d.RegisterDecodeCompleteCallback(&sink);
    EXPECT_EQ(d.Decode(e, false, &f.header, nullptr, 0), kVcmGeneralError);
    EncodedImage none;
    EXPECT_EQ(d.Decode(none, false, nullptr, &kInfo, 0), kVcmParameterError);
}

}  // namespace h264_payload_test
