// The file video coder: H.264 units prefixed with start codes or lengths
// (a fabricated three-unit picture), other codecs passed through, pictures
// of ffmpeg's test source encoded and decoded back through the coder with
// the stream read by ffprobe, and a codec class registered as
// "FILE.H264.encoder" used in place of the coding module's own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "modules/utility/interface/video_coder.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/codec_class_scope.h"
#include "tests/support/test_support.h"

namespace ruvedor {
namespace video_coder_test {

namespace {

using wexo::test::readFile;
using wexo::test::runOracle;
using wexo::test::TempDir;
using wexo::test::writeFile;

// Keeps a copy of what each callback delivers. Entry i of the three vectors belongs to the same
// encoded picture, and the round-trip test relies on this when it rebuilds the records for
// decoding. Fragments are stored as offset and length.
struct Collected : VideoCoderCallback {
    std::vector<std::string> payloads;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> fragments;
    std::vector<uint32_t> frameTypes;
    int OnEncoded(EncodedVideoData& data) override
    {
        payloads.emplace_back(reinterpret_cast<char*>(data.payload), data.payloadSize);
        std::vector<std::pair<uint32_t, uint32_t>> f;
        // fragmentationVectorSize is the number of entries in use, so nothing beyond it is read.
        for (uint16_t i = 0; i < data.fragmentation.fragmentationVectorSize; ++i)
            f.emplace_back(data.fragmentation.fragmentationOffset[i],
                           data.fragmentation.fragmentationLength[i]);
        fragments.push_back(f);
        frameTypes.push_back(data.frameType);
        return 0;
    }
};

// The engine's codec adapters, as the video engine installs them at start.
VideoCodec Codec(VideoCodecType type, uint16_t w, uint16_t h)
{
    VCMInstallCodecFactories();
    VideoCodec c;
    std::memset(&c, 0, sizeof c);
    // Fills in the defaults of the codec type, including the payload type the tests pass on. The
    // size and frame rate are written afterwards so that the defaults don't replace them.
    EXPECT_EQ(0, VideoCodingModule::Codec(type, &c));
    c.width = w;
    c.height = h;
    c.maxFramerate = 30;
    return c;
}

// A payload of 3210 bytes with three known units goes through SendData, which needs no encoded
// picture. Each unit gains four bytes, giving 3222, and the fragment table has to follow the
// shift.
TEST(VideoCoder, H264UnitsGetStartCodesOrLengths)
{
    // Units of 10, 200 and 3000 bytes.
    std::string payload;
    RTPFragmentationHeader f;
    // Room for the entries has to exist before the count is set and the arrays are written.
    f.SetCapacity(3);
    f.fragmentationVectorSize = 3;
    const uint32_t sizes[3] = {10, 200, 3000};
    for (int i = 0; i < 3; ++i) {
        // The units lie back to back at offsets 0, 10 and 210, because the payload's size before
        // the append is the start of the next unit.
        f.fragmentationOffset[i] = uint32_t(payload.size());
        f.fragmentationLength[i] = sizes[i];
        f.fragmentationPlType[i] = 0;
        f.fragmentationTimeDiff[i] = 0;
        // Each unit has its own letter, so a cut in the wrong place shows up as foreign bytes.
        payload += std::string(sizes[i], char('a' + i));
    }
    // The form is chosen in SetEncodeCodec, so each one gets its own coder and its own collector.
    for (bool startCodes : {true, false}) {
        SCOPED_TRACE(startCodes);
        VideoCoder coder(1);
        Collected out;
        coder.RegisterCallback(&out);
        VideoCodec h264 = Codec(kVideoCodecH264, 176, 144);
        ASSERT_EQ(0, coder.SetEncodeCodec(h264, 1, 1200, startCodes));
        ASSERT_EQ(0, coder.SendData(kVideoFrameKey, h264.payloadType, 900,
                                    reinterpret_cast<const uint8_t*>(payload.data()),
                                    uint32_t(payload.size()), &f, nullptr, 0, true, 0));
        ASSERT_EQ(1u, out.payloads.size());
        const std::string& got = out.payloads[0];
        ASSERT_EQ(3222u, got.size());
        // The new fragments count the prefix as part of the unit: 10 + 4 = 14, then 14 + 204 =
        // 218, then 218 + 3004 = 3222, the end of the payload.
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 14}, {14, 204}, {218, 3004}}),
                  out.fragments[0]);
        for (int i = 0; i < 3; ++i) {
            const uint32_t at = out.fragments[0][size_t(i)].first;
            // A length prefix is big-endian and counts the unit without the prefix. 3000 is 0x0BB8
            // and gives 00 00 0B B8; 200 gives 00 00 00 C8. The first two bytes can be fixed at
            // zero since no size here reaches 65536.
            const std::string prefix =
                startCodes ? std::string("\0\0\0\1", 4)
                           : std::string{char(0), char(0), char(sizes[i] >> 8), char(sizes[i] & 0xFF)};
            EXPECT_EQ(prefix, got.substr(at, 4)) << i;
            EXPECT_EQ(std::string(sizes[i], char('a' + i)), got.substr(at + 4, sizes[i]));
        }
        EXPECT_EQ(uint32_t(kVideoFrameKey), out.frameTypes[0]);
    }
    // Another codec's payload and fragments pass unchanged.
    VideoCoder coder(2);
    Collected out;
    coder.RegisterCallback(&out);
    // I420 goes through the same call with the same fragments, so the difference in result comes
    // from the codec type.
    VideoCodec i420 = Codec(kVideoCodecI420, 176, 144);
    ASSERT_EQ(0, coder.SetEncodeCodec(i420, 1, 1200));
    ASSERT_EQ(0, coder.SendData(kVideoFrameKey, i420.payloadType, 900,
                                reinterpret_cast<const uint8_t*>(payload.data()),
                                uint32_t(payload.size()), &f, nullptr, 0, true, 0));
    EXPECT_EQ(payload, out.payloads[0]);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 10}, {10, 200}, {210, 3000}}),
              out.fragments[0]);
}

// SetDecodeCodec finds the codec by its payload name and writes the payload type into the caller's
// struct. A name it doesn't know is refused.
TEST(VideoCoder, DecodeCodecChoiceAndEmptyRecords)
{
    VideoCoder coder(3);
    VideoCodec h264{};
    std::snprintf(h264.payloadName, sizeof h264.payloadName, "H264");
    h264.width = 176;
    h264.height = 144;
    ASSERT_EQ(0, coder.SetDecodeCodec(h264, 1));
    EXPECT_EQ(VideoCoder::DefaultPayloadType("H264"), h264.payloadType);
    EXPECT_GT(h264.payloadType, 0);
    VideoCodec unknown{};
    std::snprintf(unknown.payloadName, sizeof unknown.payloadName, "NOPE");
    EXPECT_EQ(-1, coder.SetDecodeCodec(unknown, 1));
    EXPECT_EQ(-1, VideoCoder::DefaultPayloadType("NOPE"));
    EncodedVideoData empty;
    VideoFrame picture;
    // Given a length beforehand, so the test can tell that a refused Decode clears it and old
    // contents aren't mistaken for a new picture.
    picture.length = 5;
    EXPECT_EQ(-1, coder.Decode(picture, empty));
    EXPECT_EQ(0u, picture.length);
}

TEST(VideoCoder, EncodedPicturesDecodeInFfmpegAndBackThroughTheCoder)
{
    TempDir dir;
    const int w = 176, h = 144, frames = 20;
    const std::string yuv = runOracle("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=30 "
                                      "-frames:v 20 -pix_fmt yuv420p -f rawvideo -").out;
    // 176 * 144 * 3 / 2 = 38016 bytes per picture, 760320 for all twenty. The check on the next
    // line keeps the copies in the loop inside yuv.
    const size_t frameBytes = size_t(w * h * 3 / 2);
    ASSERT_EQ(frameBytes * frames, yuv.size());
    VideoCoder encoder(4);
    Collected out;
    encoder.RegisterCallback(&out);
    VideoCodec h264 = Codec(kVideoCodecH264, uint16_t(w), uint16_t(h));
    h264.startBitrateKbps = h264.maxBitrateKbps = 600;
    ASSERT_EQ(0, encoder.SetEncodeCodec(h264, 1, 1200, true));
    for (int i = 0; i < frames; ++i) {
        VideoFrame frame;
        // Provides the buffer that the next line copies into; the used length is then set by hand.
        frame.VerifyAndAllocate(uint32_t(frameBytes));
        std::memcpy(frame.buffer, yuv.data() + size_t(i) * frameBytes, frameBytes);
        frame.length = uint32_t(frameBytes);
        frame.width = uint32_t(w);
        frame.height = uint32_t(h);
        // 3000 ticks of a 90 kHz clock per picture at 30 pictures a second, with the render time
        // moving on by 33 ms alongside.
        frame.timeStamp = uint32_t(i * 3000);
        frame.renderTimeMs = 1000 + i * 33;
        ASSERT_EQ(0, encoder.Encode(frame)) << i;
    }
    // The encoder may leave out up to two of the twenty pictures. Everything after this line
    // therefore counts the payloads that came out and not the pictures that went in.
    ASSERT_GE(out.payloads.size(), size_t(frames - 2));
    std::string stream;
    // The payloads can simply be joined because start codes were asked for in SetEncodeCodec.
    for (const std::string& p : out.payloads)
        stream += p;
    const std::string path = dir.file("coded.h264");
    writeFile(path, stream);
    // ffprobe has to decode as many frames as there were callbacks, so each payload is one
    // complete picture.
    EXPECT_EQ("h264,176,144," + std::to_string(out.payloads.size()) + "\n",
              runOracle("ffprobe -v error -count_frames -show_entries "
                        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + path).out);

    VideoCoder decoder(5);
    // As a container describes its stream: name and type, no payload type.
    VideoCodec settings{};
    std::snprintf(settings.payloadName, sizeof settings.payloadName, "H264");
    settings.codecType = kVideoCodecH264;
    settings.width = uint16_t(w);
    settings.height = uint16_t(h);
    // Writes the payload type that every record in the loop carries, so it has to come before the
    // first Decode.
    ASSERT_EQ(0, decoder.SetDecodeCodec(settings, 1, true));
    int decoded = 0;
    for (size_t i = 0; i < out.payloads.size(); ++i) {
        EncodedVideoData data;
        data.payload = new uint8_t[out.payloads[i].size()];
        std::memcpy(data.payload, out.payloads[i].data(), out.payloads[i].size());
        data.payloadSize = data.bufferSize = uint32_t(out.payloads[i].size());
        data.payloadType = settings.payloadType;
        data.timeStamp = uint32_t(i * 3000);
        data.frameType = out.frameTypes[i];
        data.codecType = kVideoCodecH264;
        data.completeFrame = 1;
        data.encodedWidth = uint32_t(w);
        data.encodedHeight = uint32_t(h);
        // The fragment table is rebuilt as the callback delivered it, with offsets and lengths
        // that include the start codes.
        data.fragmentation.SetCapacity(uint16_t(out.fragments[i].size()));
        data.fragmentation.fragmentationVectorSize = uint16_t(out.fragments[i].size());
        for (size_t k = 0; k < out.fragments[i].size(); ++k) {
            data.fragmentation.fragmentationOffset[k] = out.fragments[i][k].first;
            data.fragmentation.fragmentationLength[k] = out.fragments[i][k].second;
        }
        VideoFrame picture;
        // A failed Decode isn't an error by itself; it is left out of the count, and the check
        // after the loop allows one such picture.
        if (decoder.Decode(picture, data) == 0) {
            ++decoded;
            EXPECT_EQ(uint32_t(w), picture.width);
            EXPECT_EQ(uint32_t(h), picture.height);
            EXPECT_EQ(frameBytes, picture.length);
        }
    }
    EXPECT_GE(decoded, int(out.payloads.size()) - 1);
}

// A class that answers every picture with one fixed access unit.
const unsigned char kUnit[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0x11, 0, 0, 0, 1, 0x68, 0xCE, 0x3C,
                               0, 0, 0, 1, 0x65, 0x88, 0x80, 0x01};
// Create stores the coder's output function and user pointer here for the picture call to use.
// There is one set, so one instance at a time can be served.
ZezCodecOutput g_output = nullptr;
void* g_user = nullptr;
// Counts the pictures encoded. Its address also serves as the instance handle, since create has to
// return something other than null.
int g_pictures = 0;

// The entries are create, the picture call, reset, set, get and destroy, in that order. Reset, set
// and destroy just answer 0, so the coder's settings are accepted and have no effect.
const ZezCodecClass kFileEncoder = {
    [](const char*, ZezCodecOutput out, void* user) -> void* {
        g_output = out;
        g_user = user;
        return &g_pictures;
    },
    [](void*, const unsigned char*, unsigned, unsigned value, uintptr_t, int) -> int {
        ++g_pictures;
        // The output comes from inside the picture call, in one piece marked last, so the encoded
        // picture is there before the coder's own call returns.
        g_output(g_user, kUnit, sizeof kUnit, value, 1);
        return 0;
    },
    [](void*, const ZezCodec*) -> int { return 0; },
    [](void*, ZezCodecKey, const void*, int) -> int { return 0; },
    [](void*, ZezCodecKey key, void* v, int) -> int {
        // Frame mode reads as 0 and the key frame key as 1, so each fixed unit is reported as a
        // key frame. Other keys are refused and leave the value untouched.
        if (key != ZezCodecFrameMode && key != ZezCodecKeyFrame)
            return -1;
        *static_cast<int32_t*>(v) = key == ZezCodecKeyFrame ? 1 : 0;
        return 0;
    },
    [](void*) -> int { return 0; },
};

TEST(VideoCoder, RegisteredFileEncoderClassIsUsed)
{
    // Answers for one full name and gives null for any other. It stays in force until the test
    // ends, which covers the coder's whole life in the inner block.
    wexo::test::CodecLookupScope lookup([](const char* name) -> const ZezCodecClass* {
        return std::strcmp(name, "FILE.H264.encoder") == 0 ? &kFileEncoder : nullptr;
    });
    // A global keeps its count between repeated runs of the test in one process.
    g_pictures = 0;
    {
        VideoCoder coder(6);
        Collected out;
        coder.RegisterCallback(&out);
        VideoCodec h264 = Codec(kVideoCodecH264, 64, 48);
        ASSERT_EQ(0, coder.SetEncodeCodec(h264, 1, 1200, true));
        VideoFrame frame;
        frame.VerifyAndAllocate(64 * 48 * 3 / 2);
        frame.length = 64 * 48 * 3 / 2;
        frame.width = 64;
        frame.height = 48;
        frame.timeStamp = 3000;
        ASSERT_EQ(0, coder.Encode(frame));
        EXPECT_EQ(1, g_pictures);
        ASSERT_EQ(1u, out.payloads.size());
        // The bytes arrive exactly as the class produced them: start codes were asked for, and the
        // three already in the unit aren't doubled. That the picture's content was never set
        // doesn't matter, because the class ignores it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(kUnit), sizeof kUnit), out.payloads[0]);
    }
}

} // namespace

}  // namespace video_coder_test
} // namespace ruvedor
