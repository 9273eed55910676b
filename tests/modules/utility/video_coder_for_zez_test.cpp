// The engine's codecs as registry classes: the eight identifiers registered
// in order through the installed registry; H.264 pictures of ffmpeg's test
// source encoded by "com.korvane.H264.encoder" decode in ffmpeg, and the
// "com.korvane.H264.decoder" gives ffmpeg's pictures back byte for byte; the
// output forms by frame mode; set and get keys; our own class under
// "H264.encoder" is never wrapped by the codec database; a B-frame stream
// comes out in display order with each picture's own tag, the held pictures
// at the reset or the delete.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modules/interface/codec_class_lookup.h"
#include "modules/utility/interface/video_coder_for_zez.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "tests/modules/codec_class_scope.h"
#include "tests/support/test_support.h"
#include "tools/annexb_units.h"

namespace ruvedor {
namespace {

using wexo::test::runOracle;
using wexo::test::TempDir;
using wexo::test::writeFile;

// Hex digest of one decoded picture, compared below with the hash ffmpeg prints for the same
// picture. The two agree just when the callback's buffer holds exactly the raw yuv420p bytes, so
// row padding or a trailing byte would fail the comparison even if the picture looked right.
std::string md5Hex(const std::string& s)
{
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), digest, &n, EVP_md5(), nullptr);
    return wexo::test::toHex(std::string(reinterpret_cast<char*>(digest), n));
}

// Records what an instance hands to its output function. The three vectors grow together, one
// entry per call, so index i means the same call in each. The bytes are copied, which lets a test
// read them after the call has returned. Its address goes to create as the user pointer, so an Out
// has to outlive the instance.
struct Out {
    std::vector<std::string> data;
    std::vector<uintptr_t> tags;
    std::vector<int> last;
    // Static so that it converts to the plain function pointer create takes; the user pointer
    // brings the object back.
    static void Call(void* user, const unsigned char* d, unsigned n, uintptr_t tag, int last)
    {
        Out* o = static_cast<Out*>(user);
        o->data.emplace_back(reinterpret_cast<const char*>(d), n);
        o->tags.push_back(tag);
        o->last.push_back(last);
    }
};

const ZezCodecClass& Cls()
{
    return VideoCoderForZez::Class();
}

// ffmpeg runs at the first call and the bytes are kept for the rest of the process, so tests can
// ask for the pictures repeatedly at no cost.
const std::string& Pictures()  // 30 pictures at 160x120
{
    static const std::string yuv =
        runOracle("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 30 "
                  "-pix_fmt yuv420p -f rawvideo -").out;
    return yuv;
}
// Bytes in one I420 picture: 19200 luma samples and two chroma planes of 4800 each, 28800 in all.
// Picture i of Pictures() starts at i * 28800.
constexpr unsigned kPicture = 160 * 120 * 3 / 2;

// The description both coders are set up with. The braces zero the whole struct first, because the
// two memcpy calls below bring no terminator and the fields not named here must not hold stack
// contents.
ZezVideoCodec Config(uint32_t w = 160, uint32_t h = 120)
{
    ZezVideoCodec z{};
    z.width = w;
    z.height = h;
    z.startBitrateKbps = z.maxBitrateKbps = 400;
    z.minBitrateKbps = 50;
    z.maxFramerate = 30;
    std::memcpy(z.profile, "Base", 4);
    std::memcpy(z.level, "31", 2);
    return z;
}

// An encoder instance set up at 160x120 with the frame mode (-1: not set).
void* Encoder(Out& out, int frameMode)
{
    // Called ahead of create here and in the tests that don't go through this helper, so that no
    // test depends on another having run first.
    VCMInstallCodecFactories();
    void* e = Cls().create("com.korvane.H264.encoder", Out::Call, &out);
    EXPECT_NE(nullptr, e);
    const ZezVideoCodec z = Config();
    EXPECT_EQ(0, Cls().reset(e, AsZezCodec(&z)));
    // The mode goes in after the reset and as a four-byte integer, the one size the set call
    // accepts in SetAndGetKeys. With -1 nothing is set and the instance keeps its default form,
    // which OutputFormByFrameMode looks at as a case of its own.
    if (frameMode >= 0) {
        const int32_t v = frameMode;
        EXPECT_EQ(0, Cls().set(e, ZezCodecFrameMode, &v, 4));
    }
    return e;
}

// Feeds the first pictures of the test source as whole pictures, at most the 30 that exist. Tags
// run 3000, 6000 and on to 90000, so a tag left at zero can't match. A failing ASSERT leaves this
// helper but not the calling test, which is why callers check the number of outputs themselves.
void Encode(void* e, int pictures)
{
    for (int i = 0; i < pictures; ++i)
        ASSERT_EQ(0, Cls().doit(e, reinterpret_cast<const unsigned char*>(Pictures().data()) +
                                       size_t(i) * kPicture,
                                kPicture, 0, uintptr_t(3000 * (i + 1)), 1));
}

TEST(VideoCoderForZez, EightIdentifiersRegisteredInOrder)
{
    // Static so the lambda below can reach them without a capture.
    static std::vector<std::string> names;
    static const ZezCodecClass* registered = nullptr;
    // Statics survive when the test is repeated in one process, so old names have to go first.
    names.clear();
    registered = nullptr;
    VCMInstallCodecFactories();
    {
        // Stands in as the registry until the block ends. It keeps every name in order of arrival
        // but just the class of the latest call.
        wexo::test::CodecRegisterScope recorder([](const char* name, const ZezCodecClass* cls) {
            names.push_back(name);
            registered = cls;
            return 0;
        });
        RegisterZezCodecAgainForTest();  // a video engine of another test may have registered
        RegisterZezCodec();
        // Had this call registered again, names would hold sixteen entries and the comparison with
        // the eight expected ones would fail.
        RegisterZezCodec();  // once only
    }
    RegisterZezCodecAgainForTest();  // the next video engine registers with the framework
    const std::vector<std::string> expected = {
        "com.korvane.H264.encoder", "com.korvane.H264.decoder", "com.korvane.H265.encoder",
        "com.korvane.H265.decoder", "com.korvane.SVC.encoder",  "com.korvane.SVC.decoder",
        "com.korvane.AV1.encoder",  "com.korvane.AV1.decoder"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(&Cls(), registered);
    // Creation needs neither an output function nor a user pointer, and an instance that was never
    // reset can be destroyed.
    for (const std::string& n : expected) {
        void* c = Cls().create(n.c_str(), nullptr, nullptr);
        EXPECT_NE(nullptr, c) << n;
        EXPECT_EQ(0, Cls().destroy(c));
    }
    // Names are compared whole and with case: a missing role, a lower-case codec, a missing prefix
    // and an empty name all give no instance.
    for (const char* n : {"com.korvane.H264", "com.korvane.h264.encoder", "H264.encoder", ""})
        EXPECT_EQ(nullptr, Cls().create(n, nullptr, nullptr)) << n;
    EXPECT_EQ(0, Cls().destroy(nullptr));
}

// One encoded stream is checked two ways. ffmpeg decodes the joined file and supplies a hash per
// picture, then our decoder gets the same bytes and has to reproduce those hashes. Comparing with
// ffmpeg's decoding rather than with the source pictures is what allows an exact match, since the
// encoding is lossy.
TEST(VideoCoderForZez, EncodedPicturesDecodeInFfmpegAndBackThroughTheDecoder)
{
    Out enc;
    void* e = Encoder(enc, 1);
    Encode(e, 30);
    ASSERT_EQ(30u, enc.data.size());
    std::string stream;
    for (size_t i = 0; i < enc.data.size(); ++i) {
        EXPECT_EQ(uintptr_t(3000 * (i + 1)), enc.tags[i]);
        // The length is given because the literal starts with a zero byte and would otherwise
        // become an empty string, which would make the comparison meaningless.
        EXPECT_EQ(0, enc.data[i].compare(0, 4, std::string("\0\0\0\1", 4)));
        // Plain joining gives a readable H.264 file because frame mode 1 puts start codes before
        // the units.
        stream += enc.data[i];
    }
    int32_t key = 0;
    EXPECT_EQ(0, Cls().get(e, ZezCodecKeyFrame, &key, 4));
    EXPECT_EQ(0, key);  // the last picture is not a key frame
    Cls().destroy(e);

    TempDir dir;
    writeFile(dir.file("a.h264"), stream);
    std::vector<std::string> ref;
    {
        // framemd5 prints header lines starting with '#' and then one line per picture whose last
        // column is the hash, so the text after the last space is what is kept.
        std::istringstream lines(runOracle("ffmpeg -v error -i " + dir.file("a.h264") +
                                           " -f framemd5 -").out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                ref.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(30u, ref.size());

    // Each picture in two pieces, the second one last.
    Out dec;
    void* d = Cls().create("com.korvane.H264.decoder", Out::Call, &dec);
    const unsigned char* one = reinterpret_cast<const unsigned char*>("x");
    // Input before the first reset is refused, and the same answer comes back further down after a
    // reset without a description.
    EXPECT_EQ(-1, Cls().doit(d, one, 1, 0, 0, 1));  // not set up yet
    const ZezVideoCodec z = Config(64, 48);  // smaller than the pictures: input grows
    ASSERT_EQ(0, Cls().reset(d, AsZezCodec(&z)));
    for (size_t i = 0; i < enc.data.size(); ++i) {
        const std::string& p = enc.data[i];
        // The first half goes in with last = 0 and must be accepted although it is no whole
        // picture. The second half, with last = 1, completes it. Both carry the same tag, and one
        // output per pair is expected, 30 for the 60 calls.
        const size_t half = p.size() / 2;
        const auto* bytes = reinterpret_cast<const unsigned char*>(p.data());
        ASSERT_EQ(0, Cls().doit(d, bytes, unsigned(half), 0, uintptr_t(i), 0));
        ASSERT_EQ(0, Cls().doit(d, bytes + half, unsigned(p.size() - half), 0, uintptr_t(i), 1)) << i;
    }
    ASSERT_EQ(30u, dec.data.size());
    for (size_t i = 0; i < dec.data.size(); ++i) {
        EXPECT_EQ(ref[i], md5Hex(dec.data[i])) << i;
        EXPECT_EQ(uintptr_t(i), dec.tags[i]);
        EXPECT_EQ(1, dec.last[i]);
    }
    int32_t w = 0, h = 0;
    // The size read back is that of the decoded pictures, 160x120, and not the 64x48 the decoder
    // was set up with.
    EXPECT_EQ(0, Cls().get(d, ZezCodecWidth, &w, 4));
    EXPECT_EQ(0, Cls().get(d, ZezCodecHeight, &h, 4));
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, h);
    // Garbage gives no picture and the next picture starts empty.
    const std::string junk(300, '\x5a');
    EXPECT_EQ(-1, Cls().doit(d, reinterpret_cast<const unsigned char*>(junk.data()), 300, 0, 0, 1));
    EXPECT_EQ(30u, dec.data.size());
    // Stopped, then set up again.
    EXPECT_EQ(0, Cls().reset(d, nullptr));
    EXPECT_EQ(-1, Cls().doit(d, one, 1, 0, 0, 1));
    ASSERT_EQ(0, Cls().reset(d, AsZezCodec(&z)));
    // Picture 0 is a key frame and can start a decoder that has lost its references; a later
    // picture could depend on ones the reset threw away.
    const auto* first = reinterpret_cast<const unsigned char*>(enc.data[0].data());
    EXPECT_EQ(0, Cls().doit(d, first, unsigned(enc.data[0].size()), 0, 7, 1));
    EXPECT_EQ(ref[0], md5Hex(dec.data.back()));
    Cls().destroy(d);
}

// libx264 High profile with two B frames between references: the decoder
// holds pictures back, hands them out in display order with the tag of their
// own input frame (ffprobe's coded picture number), and gives the last held
// ones at the reset without a description, or at the delete.
TEST(VideoCoderForZez, BFramePicturesInDisplayOrderAndFlushed)
{
    TempDir dir;
    const std::string file = dir.file("b.h264");
    // b-adapt=0 fixes the pattern instead of letting the encoder choose it. In a run I B B P the P
    // is coded before the two B pictures, so the fourth picture shown has coded number 1.
    runOracle("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 12 -pix_fmt yuv420p "
              "-c:v libx264 -profile:v high -x264-params bframes=2:b-adapt=0 -f h264 " + file);
    std::vector<std::string> ref;
    {
        std::istringstream lines(runOracle("ffmpeg -v error -i " + file + " -f framemd5 -").out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                ref.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::vector<uintptr_t> order;  // decode index of each picture, in display order
    {
        // ffprobe lists the frames in display order, so position k holds the decode index of the
        // k-th picture shown. That index is also the tag given to the input frame below, which
        // makes the two directly comparable.
        std::istringstream lines(runOracle("ffprobe -v error -show_frames -show_entries "
                                           "frame=coded_picture_number -of csv=p=0:nk=1 " + file).out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                order.push_back(uintptr_t(std::stoul(line)));
    }
    ASSERT_EQ(12u, ref.size());
    ASSERT_EQ(12u, order.size());
    // A guard on the test itself: with a stream in plain order the tag checks below would pass
    // without any reordering in the decoder.
    ASSERT_NE(std::vector<uintptr_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), order);  // reordered
    // The pictures come in decode order, each as a list of units without start codes, with the
    // parameter sets kept apart in sps and pps.
    const wexo::tools::AnnexBStream stream =
        wexo::tools::groupPictures(wexo::tools::splitAnnexB(wexo::test::readFile(file)), false);
    ASSERT_EQ(12u, stream.frames.size());

    VCMInstallCodecFactories();
    // The held pictures can leave by two routes, and each gets a fresh decoder and a fresh Out.
    for (const bool byDelete : {false, true}) {
        SCOPED_TRACE(byDelete ? "delete" : "reset");
        Out dec;
        void* d = Cls().create("com.korvane.H264.decoder", Out::Call, &dec);
        const ZezVideoCodec z = Config();
        ASSERT_EQ(0, Cls().reset(d, AsZezCodec(&z)));
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            // A copy, because the parameter sets are inserted into it for picture 0 and the stream
            // is walked a second time for the delete case.
            std::vector<std::vector<uint8_t>> units = stream.frames[i];
            // The decoder is told nothing about the stream beforehand, so SPS and PPS have to
            // precede the first slice.
            if (i == 0)
                units.insert(units.begin(), {stream.sps, stream.pps});
            for (size_t k = 0; k < units.size(); ++k) {
                // Each unit travels in its own call with its own start code. The last flag is set
                // on the final unit of a picture alone: for three units it runs 0, 0, 1. Setting
                // it earlier would make the decoder take a partial picture as complete.
                std::string piece("\0\0\0\1", 4);
                piece.append(units[k].begin(), units[k].end());
                ASSERT_EQ(0, Cls().doit(d, reinterpret_cast<const unsigned char*>(piece.data()),
                                        unsigned(piece.size()), 0, uintptr_t(i), k + 1 == units.size()))
                    << i;
            }
        }
        EXPECT_LT(dec.data.size(), 12u);  // some still held
        // Both calls deliver pictures through dec before they return, so dec must still be alive
        // here.
        if (byDelete)
            EXPECT_EQ(0, Cls().destroy(d));
        else
            EXPECT_EQ(0, Cls().reset(d, nullptr));
        ASSERT_EQ(12u, dec.data.size());
        for (size_t k = 0; k < 12; ++k) {
            EXPECT_EQ(ref[k], md5Hex(dec.data[k])) << k;
            EXPECT_EQ(order[k], dec.tags[k]) << k;
        }
        // After a reset the instance still has to be freed, and that must not deliver the pictures
        // a second time. In the delete case d is already gone.
        if (!byDelete)
            Cls().destroy(d);
        EXPECT_EQ(12u, dec.data.size());  // nothing more after the flush
    }
}

TEST(VideoCoderForZez, OutputFormByFrameMode)
{
    struct Case {
        int mode;  // -1: not set
        bool oneCall, startCodes, lengths;
    } cases[] = {
        {-1, true, false, false},
        {1, true, true, false},
        {0, false, false, true},
    };
    // Filled by the first case and used by the start code case as the lower bound for its size, so
    // the -1 entry has to stay first in the table.
    std::string unchanged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Out out;
        void* e = Encoder(out, c.mode);
        // One picture is enough, and being the first it must be reported as a key frame in every
        // mode.
        Encode(e, 1);
        int32_t key = 0;
        EXPECT_EQ(0, Cls().get(e, ZezCodecKeyFrame, &key, 4));
        EXPECT_EQ(1, key);
        Cls().destroy(e);
        ASSERT_FALSE(out.data.empty());
        // Compares truth values, so mode 0 fails if its units arrive joined in a single call.
        EXPECT_EQ(c.oneCall, out.data.size() == 1u);
        for (size_t i = 0; i < out.data.size(); ++i)
            EXPECT_EQ(i + 1 == out.data.size() ? 1 : 0, out.last[i]);
        if (c.mode == -1)
            unchanged = out.data[0];
        if (c.startCodes) {
            // Every unit of the coding module's payload behind a start code.
            EXPECT_EQ(0, out.data[0].compare(0, 4, std::string("\0\0\0\1", 4)));
            EXPECT_GE(out.data[0].size(), unchanged.size());
        }
        if (c.lengths) {
            EXPECT_GE(out.data.size(), 3u);  // SPS, PPS and the slice at least
            for (const std::string& unit : out.data) {
                // Four length bytes and at least one byte of unit; this also keeps the reads below
                // inside the string.
                ASSERT_GE(unit.size(), 5u);
                // The length is big-endian and leaves out its own four bytes: 00 00 0B B8 means
                // 3000 and belongs to a string of 3004. The inner casts matter where char is
                // signed, since B8 would otherwise widen to FFFFFFB8 and spoil the upper bytes.
                const uint32_t n = uint32_t(uint8_t(unit[0])) << 24 | uint32_t(uint8_t(unit[1])) << 16 |
                                   uint32_t(uint8_t(unit[2])) << 8 | uint8_t(unit[3]);
                EXPECT_EQ(unit.size() - 4, n);
            }
        }
    }
}

TEST(VideoCoderForZez, SetAndGetKeys)
{
    Out out;
    void* e = Encoder(out, -1);
    int32_t v = 1;
    // Backs the eight-byte cases with real storage, so that a call reading the full stated size
    // stays inside the variable.
    int64_t wide = 1;
    // Six keys accept a four-byte value. Width and height can't be set, the numbers 3, 8, 10 and
    // -1 are refused, and so is a valid key with a size of 2 or 8.
    struct Case {
        int key;
        int size;
        int answer;
    } sets[] = {
        {ZezCodecKeyFrame, 4, 0}, {ZezCodecBitrate, 4, 0}, {ZezCodecFramerate, 4, 0},
        {ZezCodecPacketLoss, 4, 0}, {ZezCodecRtt, 4, 0},    {ZezCodecFrameMode, 4, 0},
        {3, 4, -1}, {ZezCodecWidth, 4, -1}, {ZezCodecHeight, 4, -1}, {8, 4, -1},
        {10, 4, -1}, {-1, 4, -1}, {ZezCodecBitrate, 8, -1}, {ZezCodecBitrate, 2, -1},
    };
    for (const Case& c : sets)
        EXPECT_EQ(c.answer, Cls().set(e, c.key, c.size == 8 ? static_cast<void*>(&wide) : &v, c.size))
            << c.key << "/" << c.size;
    // The sets above wrote 1 to both the frame mode and the key frame key, and no picture has been
    // encoded yet, so those two read 1. The bitrate can be set but not read.
    struct Get {
        int key;
        int answer;
        int32_t value;
    } gets[] = {
        {ZezCodecWidth, 0, 160}, {ZezCodecHeight, 0, 120}, {ZezCodecFrameMode, 0, 1},
        {ZezCodecKeyFrame, 0, 1}, {ZezCodecBitrate, -1, -7}, {3, -1, -7}, {10, -1, -7},
    };
    for (const Get& g : gets) {
        // A value no key returns here, so a refused get is also seen to leave the caller's
        // variable alone.
        int32_t got = -7;
        EXPECT_EQ(g.answer, Cls().get(e, g.key, &got, 4)) << g.key;
        EXPECT_EQ(g.value, got) << g.key;
    }
    EXPECT_EQ(-1, Cls().get(e, ZezCodecWidth, &wide, 8));
    // Only whole pictures of the configured size are taken.
    EXPECT_EQ(-1, Cls().doit(e, reinterpret_cast<const unsigned char*>(Pictures().data()),
                             kPicture - 1, 0, 0, 1));
    // A fresh instance without a size has no buffers.
    void* bare = Cls().create("com.korvane.H264.encoder", Out::Call, &out);
    ZezVideoCodec zero{};
    EXPECT_EQ(-1, Cls().reset(bare, AsZezCodec(&zero)));
    EXPECT_EQ(-1, Cls().doit(bare, reinterpret_cast<const unsigned char*>(Pictures().data()),
                             kPicture, 0, 0, 1));
    Cls().destroy(bare);
    Cls().destroy(e);
}

TEST(VideoCoderForZez, OwnClassUnderTheFrameworkNameIsNotWrapped)
{
    // Static for the lambda's sake, and changed during the test so that one lookup can answer with
    // nothing, with our class or with the foreign one.
    static const ZezCodecClass* underName = nullptr;
    // A class told apart by its address. Its create gives null and the other entries are empty, so
    // no instance can come out of it for the later entries to be called with.
    static const ZezCodecClass foreign = {
        [](const char*, ZezCodecOutput, void*) -> void* { return nullptr; }, nullptr, nullptr,
        nullptr, nullptr, nullptr};
    VCMInstallCodecFactories();
    wexo::test::CodecLookupScope lookup([](const char* name) -> const ZezCodecClass* {
        return std::strcmp(name, "H264.encoder") == 0 || std::strcmp(name, "H264.decoder") == 0
                   ? underName
                   : nullptr;
    });
    EXPECT_TRUE(IsBuiltInZezCodec(kVideoCodecH264, &Cls()));
    EXPECT_TRUE(IsBuiltInZezCodec(kVideoCodecVP8, &Cls()));  // the type is not looked at
    EXPECT_FALSE(IsBuiltInZezCodec(kVideoCodecH264, &foreign));
    underName = &Cls();
    // With our own class under the framework name both create calls answer null. With the foreign
    // class under that same name an encoder is made, which shows that the identity of the class
    // decides and not the name.
    EXPECT_EQ(nullptr, OxelVideoEncoder_Create(kVideoCodecH264));
    EXPECT_EQ(nullptr, OxelVideoDecoder_Create(kVideoCodecH264));
    underName = &foreign;
    VideoEncoder* wrapped = OxelVideoEncoder_Create(kVideoCodecH264);
    EXPECT_NE(nullptr, wrapped);
    delete wrapped;
}

} // namespace
} // namespace ruvedor
