// wexo:sanitize
// The hardware H.264/H.265 codec classes over the software sessions: encoded
// units checked by ffmpeg (decode, PSNR, trace_headers), decoded pictures
// compared byte for byte with ffmpeg's own decode, the session's recorded
// properties and the registry names.
#include "zez/ios/zez_facade.h"
#include "zez/ios/zez_vt_codec.h"

#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/hwcodec/soft_sessions.h"
#include "tests/support/test_support.h"
#include "tests/zez/zez_test_util.h"
#include "tools/annexb_units.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

// libx265 3.5 keeps a few of its encoder's filter buffers after
// x265_encoder_close; they are allocated and lost inside the library.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer matches the text after leak: as a substring against the function, source and
    // module names of a leak's stack, so leaks that do not pass through this library are still
    // reported.
    return "leak:libx265.so\n";
}

namespace {

using namespace zez::ios;
using namespace wexo::hwcodec;
using wexo::test::runOracle;
using wexo::test::shellQuote;

// One call of an output callback. For an encoder the bytes are one NAL unit without start code or
// length; for a decoder they are one whole I420 picture.
struct Unit {
    std::vector<uint8_t> bytes;
    // The number given to doit with the input. The tests mostly pass the frame index, which ties
    // an output back to its frame.
    uintptr_t tag;
    // Nonzero on the output that completes its frame; waiting and counting in these tests rest on
    // it.
    int last;
};

// Collects what an output callback receives.
struct Sink {
    // Guards units, because the callback may append while the test thread polls lasts() inside
    // waitFor.
    std::mutex mu;
    std::vector<Unit> units;
    static void out(void *user, const unsigned char *data, unsigned len, uintptr_t tag, int last)
    {
        auto *s = static_cast<Sink *>(user);
        std::lock_guard<std::mutex> lock(s->mu);
        // The bytes are copied, so a unit stays readable after the callback has returned and after
        // the codec is destroyed.
        s->units.push_back({std::vector<uint8_t>(data, data + len), tag, last});
    }
    std::vector<Unit> take()
    {
        std::lock_guard<std::mutex> lock(mu);
        // Returns a copy and leaves the list as it is. A second take() therefore starts again from
        // the first unit, and lasts() keeps growing over the life of the sink; tests that feed in
        // several rounds count on both.
        return units;
    }
    size_t lasts()
    {
        std::lock_guard<std::mutex> lock(mu);
        // Counts finished frames rather than units: a key frame sent as two parameter sets and one
        // slice adds 1, not 3.
        size_t n = 0;
        for (auto &u : units)
            n += u.last ? 1 : 0;
        return n;
    }
};

ZezVtConfig config(int w, int h, int kbps, const char *profile = "B")
{
    // Value-initialised, so the fields not set below are zero and a profile shorter than four
    // characters is padded with zero bytes.
    ZezVtConfig c{};
    c.width = w;
    c.height = h;
    c.kbps = kbps;
    // Copies at most four characters and adds no terminator of its own: "B" writes one byte, and a
    // longer name would be cut to four.
    memcpy(c.profile, profile, strnlen(profile, 4));
    return c;
}

const ZezCodec *rec(const ZezVtConfig &c)
{
    // The class table's reset takes a ZezCodec pointer, so the config's address is passed under
    // that type. Nothing is copied here: c has to live until the call returns.
    return reinterpret_cast<const ZezCodec *>(&c);
}

std::string rawClip(const wexo::test::TempDir &dir, int w, int h, int frames)
{
    // The size is part of the name, so clips of different sizes can share one directory; the same
    // size again overwrites the file.
    std::string path = dir.file("src_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
    auto r = runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                       ":rate=30 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " +
                       shellQuote(path));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A failed run may give a short string, so a caller that indexes frames should check
    // the size first.
    EXPECT_EQ(r.exitCode, 0);
    return wexo::test::readFile(path);
}

std::string annexB(const std::vector<Unit> &units)
{
    std::string s;
    for (auto &u : units) {
        // The length is given because the literal starts with a zero byte; without it append would
        // take the text as empty and no start code would be written.
        s.append("\0\0\0\1", 4);
        s.append(reinterpret_cast<const char *>(u.bytes.data()), u.bytes.size());
    }
    return s;
}

// Mean PSNR (all planes) of a coded stream against the raw clip.
double psnrOf(const wexo::test::TempDir &dir, const std::string &stream, const char *format, const std::string &raw,
              int w, int h)
{
    std::string in = dir.file(std::string("coded.") + format), ref = dir.file("ref.yuv");
    wexo::test::writeFile(in, stream);
    wexo::test::writeFile(ref, raw);
    // Decoded to raw first: a bare stream carries no frame times, and the filter would pair frames by time.
    std::string dec = dir.file("dec.yuv"), sz = std::to_string(w) + "x" + std::to_string(h);
    // Decodes the coded stream to the same layout as the raw clip, which makes the two files
    // comparable by size and frame by frame.
    auto r = runOracle(std::string("ffmpeg -v error -y -f ") + format + " -i " + shellQuote(in) +
                       " -f rawvideo -pix_fmt yuv420p " + shellQuote(dec));
    // A lost or extra frame changes the size and ends here. The result 0 is below the callers'
    // limit of 32 dB, so a decode failure shows up as a failed quality check.
    if (r.exitCode != 0 || wexo::test::readFile(dec).size() != raw.size())
        return 0;
    // Both inputs are raw video of one size at the same default rate, so picture n meets picture
    // n. The filter logs its summary on stderr at info level, hence -v info and 2>&1.
    r = runOracle("ffmpeg -v info -nostats -f rawvideo -pix_fmt yuv420p -s " + sz + " -i " + shellQuote(dec) +
                  " -f rawvideo -pix_fmt yuv420p -s " + sz + " -i " + shellQuote(ref) +
                  " -lavfi psnr -f null - 2>&1");
    auto at = r.out.find("average:");
    if (r.exitCode != 0 || at == std::string::npos)
        return 0;
    // Skips the eight characters of "average:" and reads the number behind it. Identical pictures
    // give "inf", which atof reads as infinity and which passes a lower limit.
    return atof(r.out.c_str() + at + 8);
}

// NAL unit types as ffmpeg's trace_headers reads them, in stream order.
std::vector<int> tracedTypes(const wexo::test::TempDir &dir, const std::string &stream, const char *format)
{
    std::string in = dir.file(std::string("trace.") + format);
    wexo::test::writeFile(in, stream);
    // The stream is copied, not decoded: the filter only parses the headers and logs their fields
    // on stderr at info level, from where they are picked up.
    auto r = runOracle(std::string("ffmpeg -v info -nostats -f ") + format + " -i " + shellQuote(in) +
                       " -c copy -bsf:v trace_headers -f null - 2>&1");
    std::vector<int> types;
    size_t at = 0;
    // A trace line ends in the field's bits, "= " and the decimal value, as in "nal_unit_type
    // 00111 = 7". The value is read two characters after the "=", and the search goes on from
    // there, so types come out in stream order.
    while ((at = r.out.find("nal_unit_type", at)) != std::string::npos) {
        auto eq = r.out.find("= ", at);
        types.push_back(atoi(r.out.c_str() + eq + 2));
        at = eq;
    }
    return types;
}

int nalType(uint32_t codec, const std::vector<uint8_t> &u)
{
    // H.265 keeps six type bits below the top bit of the first byte, H.264 the low five bits: 0x40
    // gives 32 (VPS) and 0x67 gives 7 (SPS). The unit must not be empty.
    return codec == kCodecH265 ? (u[0] >> 1) & 0x3f : u[0] & 0x1f;
}

// Gives each test its own software session layer, installed behind the codec classes, and the app
// in the foreground. The tests steer faults and buffer layouts through sessions_ and read its
// counters and recorded properties.
class VtCodecTest : public zeztest::ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        sessions_ = std::make_shared<SoftSessions>();
        ZezVt_SetSessions(sessions_);
        // The decoder gives up its session while the app is in the background, so a test has to
        // start in front.
        wexo::platform::appBecomeActive();
    }
    void TearDown() override
    {
        // Repeated here because a test that stops at a fatal assertion between going to the
        // background and coming back would otherwise leave that state to the next one.
        wexo::platform::appBecomeActive();
        // Takes the layer out of the global slot, so a later test cannot reach this test's
        // sessions, settings or counters.
        ZezVt_SetSessions(nullptr);
        ZezTest::TearDown();
    }

    // Encodes frames of a clip; key frames requested at the given indexes. Waits for every frame's output.
    std::vector<Unit> encode(const char *name, const std::string &raw, int w, int h, int kbps, int frames,
                             std::set<int> keys = {})
    {
        const ZezCodecClass *k = ZezVt_EncoderClass();
        Sink sink;
        // The codec keeps the address of sink, so sink is declared before it and the codec is
        // destroyed before this function returns.
        void *e = k->create(name, Sink::out, &sink);
        EXPECT_NE(e, nullptr);
        auto c = config(w, h, kbps, "H");
        EXPECT_EQ(k->reset(e, rec(c)), 0);
        // Bytes of one I420 picture, a full luma plane and two quarter planes: 640x480 gives
        // 460800. Frame i starts at size * i in raw, so raw must hold at least frames pictures.
        size_t size = size_t(w) * h * 3 / 2;
        for (int i = 0; i < frames; ++i) {
            // The request is made right before its frame is given in, so it falls on that frame:
            // keys {150} makes the frame with tag 150 a key frame.
            if (keys.count(i)) {
                int32_t one = 1;
                EXPECT_EQ(k->set(e, kZezCodecKeyFrame, &one, 4), 0);
            }
            EXPECT_EQ(k->doit(e, reinterpret_cast<const unsigned char *>(raw.data()) + size * i,
                               static_cast<unsigned>(size), 0, uintptr_t(i), 0),
                      0);
        }
        // Output may come after doit has returned. The wait ends when as many last flags as frames
        // have arrived, or after a minute; being an EXPECT, it still lets the codec be destroyed.
        EXPECT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= size_t(frames); }, 60000));
        k->destroy(e);
        return sink.take();
    }

    // Shared with the global slot, so the test can change settings and read counters while the
    // codecs use the same object.
    std::shared_ptr<SoftSessions> sessions_;
};

// 10 s of 640x480 at 500 kbit/s: quality, bit rate, the headers before each key
// frame (one forced at frame 150) and the last flags, for both codecs.
TEST_F(VtCodecTest, EncodesStreamsFfmpegDecodes)
{
    wexo::test::TempDir dir;
    const int w = 640, h = 480, frames = 300;
    std::string raw = rawClip(dir, w, h, frames);
    // Fatal, because encode() takes frames by offset and would read past the end of a shorter
    // clip.
    ASSERT_EQ(raw.size(), size_t(w) * h * 3 / 2 * frames);
    struct Case {
        const char *name, *format;
        uint32_t codec;
        // Parameter set types in the order they must appear: SPS, PPS for H.264 and VPS, SPS, PPS
        // for H.265.
        std::vector<int> headers;
        // Slice types that count as a key picture: IDR for H.264, and both IDR kinds and CRA for
        // H.265.
        std::set<int> keyTypes;
    } cases[] = {
        {"com.apple.H264.encoder", "h264", kCodecH264, {7, 8}, {5}},
        {"zez.builtin.H265.encoder", "hevc", kCodecH265, {32, 33, 34}, {19, 20, 21}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto units = encode(c.name, raw, w, h, 500, frames, {150});
        ASSERT_FALSE(units.empty());
        // Each frame's last flag sits on its final unit, and only there.
        std::map<uintptr_t, int> lastAt;
        // Two checks work together: a second last flag for a tag fails the count, and at a change
        // of tag the unit before it must carry the flag. The very last unit has no successor, so
        // it is covered by the count of 300 flagged tags below.
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i].last) {
                EXPECT_EQ(lastAt.count(units[i].tag), 0u);
                lastAt[units[i].tag] = int(i);
            }
            if (i + 1 < units.size() && units[i + 1].tag != units[i].tag) {
                EXPECT_EQ(units[i].last, 1) << "unit " << i;
            }
        }
        EXPECT_EQ(lastAt.size(), size_t(frames));
        // Key frames at 0 and 150 only: the parameter sets come first, tagged with the frame.
        std::vector<uintptr_t> keyTags;
        for (size_t i = 0; i < units.size(); ++i)
            if (c.keyTypes.count(nalType(c.codec, units[i].bytes))) {
                // A tag is added for each key slice, so the comparison with {0, 150} also fails if
                // a key frame comes out in two slices.
                keyTags.push_back(units[i].tag);
                // Fatal, since the index below is unsigned and would wrap if a key slice came too
                // early.
                ASSERT_GE(i, c.headers.size());
                for (size_t j = 0; j < c.headers.size(); ++j) {
                    // The sets directly before the slice, in order: with three H.265 headers and
                    // the key slice at index 3, j runs over units 0, 1 and 2.
                    auto &ps = units[i - c.headers.size() + j];
                    EXPECT_EQ(nalType(c.codec, ps.bytes), c.headers[j]);
                    EXPECT_EQ(ps.tag, units[i].tag);
                    EXPECT_EQ(ps.last, 0);
                }
            }
        EXPECT_EQ(keyTags, (std::vector<uintptr_t>{0, 150}));
        std::string stream = annexB(units);
        // annexB() adds a four-byte start code to each unit; these are taken off, so only the
        // encoder's own bytes count towards the rate.
        double bits = double(stream.size() - 4 * units.size()) * 8;
        // 300 frames at 30 per second last 10 s. A rate of 500 is applied as 500 * 1024 = 512000
        // bit/s, so 435200 to 588800 passes.
        EXPECT_NEAR(bits / 10.0, 512000, 512000 * 0.15);
        EXPECT_GE(psnrOf(dir, stream, c.format, raw, w, h), 32.0);
        // ffmpeg's reading of the headers: parameter sets before each key slice, no SEI.
        auto types = tracedTypes(dir, stream, c.format);
        ASSERT_FALSE(types.empty());
        // SEI is type 6 in H.264 and 39 as a prefix unit in H.265; the H.265 suffix kind, 40, is
        // checked apart below.
        int sei = c.codec == kCodecH265 ? 39 : 6;
        int keySlices = 0;
        for (size_t i = 0; i < types.size(); ++i) {
            EXPECT_NE(types[i], sei);
            if (c.codec == kCodecH265) {
                EXPECT_NE(types[i], 40) << "suffix SEI";
            }
            // Neighbouring key slices count as one picture, so only the first of a run is checked
            // for the parameter sets in front of it.
            if (c.keyTypes.count(types[i]) && (i == 0 || !c.keyTypes.count(types[i - 1]))) {
                ++keySlices;
                ASSERT_GE(i, c.headers.size());
                for (size_t j = 0; j < c.headers.size(); ++j)
                    EXPECT_EQ(types[i - c.headers.size() + j], c.headers[j]);
            }
        }
        EXPECT_EQ(keySlices, 2);
    }
}

// Each copy path into the session's buffers (one block, two planes, row by row) gives the same picture.
TEST_F(VtCodecTest, SourceBufferLayouts)
{
    wexo::test::TempDir dir;
    const int w = 320, h = 240, frames = 30;
    std::string raw = rawClip(dir, w, h, frames);
    struct Layout {
        int padding;
        // Puts the chroma plane in a block of its own, so a copy that takes luma and chroma as one
        // stretch of memory cannot work.
        bool apart;
    } layouts[] = {{0, false}, {0, true}, {48, false}};
    for (auto &l : layouts) {
        // Packs both fields into one number for the failure message: 48 is the padded layout, 1000
        // the one with chroma apart.
        SCOPED_TRACE(l.padding + (l.apart ? 1000 : 0));
        SoftSessionSettings s;
        s.poolRowPadding = l.padding;
        s.poolChromaApart = l.apart;
        // Set before encode(), which makes a new codec and with it a new session, so the buffers
        // of this round have the layout under test.
        sessions_->setSettings(s);
        auto units = encode("H264.encoder", raw, w, h, 800, frames);
        // A wrong row length or chroma address would shift picture content and pull the PSNR far
        // below the limit, although the stream itself would still decode.
        EXPECT_GE(psnrOf(dir, annexB(units), "h264", raw, w, h), 32.0);
    }
}

TEST_F(VtCodecTest, SessionPropertiesAndCreation)
{
    const ZezCodecClass *k = ZezVt_EncoderClass();
    // One 64x48 I420 picture, 4608 bytes, all mid-grey; its content does not matter here, only its
    // size.
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 128);
    Sink sink;
    struct Case {
        const char *name;
        // Whether the data rate limit is already set when the session is made. That holds for
        // H.264; H.265 gets it with the first later change of rate.
        bool limitAtCreation;
    } cases[] = {{"com.apple.H264.encoder", true}, {"com.apple.H265.encoder", false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *e = k->create(c.name, Sink::out, &sink);
        auto cfg = config(64, 48, 500);
        ASSERT_EQ(k->reset(e, rec(cfg)), 0);
        // The session is made by the first frame, not by reset, so the properties can be read only
        // after this call.
        ASSERT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), 0);
        auto p = sessions_->lastProperties();
        EXPECT_EQ(std::get<int64_t>(p.at(kPropAverageBitRate)), 512000);
        EXPECT_EQ(std::get<int64_t>(p.at(kPropRealTime)), 1);
        EXPECT_EQ(std::get<int64_t>(p.at(kPropAllowFrameReordering)), 0);
        // The two limits agree at 30 frames per second: 240 s * 30 = 7200 frames.
        EXPECT_EQ(std::get<int64_t>(p.at(kPropMaxKeyFrameInterval)), 7200);
        EXPECT_EQ(std::get<int64_t>(p.at(kPropMaxKeyFrameIntervalDuration)), 240);
        EXPECT_EQ(p.count(kPropDataRateLimits), c.limitAtCreation ? 1u : 0u);
        if (c.limitAtCreation) {
            // A pair of bytes and seconds, one and a half times the average rate: 512000 / 8 =
            // 64000 bytes, times 1.5 is 96000 in 1 s. After the change to 1000 below, the same sum
            // gives 192000.
            EXPECT_EQ(std::get<std::vector<double>>(p.at(kPropDataRateLimits)), (std::vector<double>{96000, 1}));
        }
        // A later rate reaches both codecs, the limit included.
        int32_t kbps = 1000;
        EXPECT_EQ(k->set(e, kZezCodecKeyBitrate, &kbps, 4), 0);
        p = sessions_->lastProperties();
        EXPECT_EQ(std::get<int64_t>(p.at(kPropAverageBitRate)), 1024000);
        EXPECT_EQ(std::get<std::vector<double>>(p.at(kPropDataRateLimits)), (std::vector<double>{192000, 1}));
        int32_t v = 0;
        // The encoder answers neither the width nor a parameter set key and returns -1 for both,
        // while key 6 is accepted.
        EXPECT_EQ(k->get(e, kZezCodecWidth, &v, 4), -1);
        EXPECT_EQ(k->set(e, kZezCodecKeySps, &v, 4), -1);
        EXPECT_EQ(k->set(e, 6, &v, 4), 0);
        k->destroy(e);
    }
    // Refused keys are logged by number; 10 is the SPS key and 4 the width key used above.
    EXPECT_FALSE(logsWith("codecSet ZezCodecKey=10").empty());
    EXPECT_FALSE(logsWith("codecGet ZezCodecKey=4").empty());

    // No size, no session; a short frame is refused; a foreign name gives no codec.
    int before = sessions_->compressionSessionsCreated();
    void *e = k->create("zez.builtin.H264.encoder", Sink::out, &sink);
    auto zero = config(0, 48, 500);
    // The reset itself accepts the zero width; the error shows at the frame that needs the
    // session.
    ASSERT_EQ(k->reset(e, rec(zero)), 0);
    // Asked twice on purpose: the second frame must fail like the first and not go on with a
    // half-made session.
    EXPECT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), -13);
    EXPECT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), -13);
    EXPECT_EQ(sessions_->compressionSessionsCreated(), before);
    auto cfg = config(64, 48, 500);
    ASSERT_EQ(k->reset(e, rec(cfg)), 0);
    // 100 bytes where a 64x48 picture needs 4608. Bad input gives -1, which sets it apart from the
    // -13 of a session that could not be made.
    EXPECT_EQ(k->doit(e, frame.data(), 100, 0, 1, 0), -1);
    EXPECT_EQ(k->doit(e, nullptr, 0, 0, 1, 0), -1);
    // A session the platform refuses, or one without a pool: -13 on every frame, no session kept.
    struct Fault {
        // Exactly one of the two is set per case: the platform refuses the session, or it gives a
        // session that has no pixel buffer pool.
        bool refuse, noPool;
        const char *line;
    } faults[] = {{true, false, "VTCompressionSessionCreate:"}, {false, true, "VTCompressionSessionGetPixelBufferPool=0"}};
    for (auto &f : faults) {
        SoftSessionSettings st;
        st.failCompressionCreate = f.refuse;
        st.noPixelBufferPool = f.noPool;
        sessions_->setSettings(st);
        // Drops the log lines of the earlier steps, so the count of two below covers just the two
        // frames of this fault.
        clearCaptured();
        // Resetting makes the next frame ask for a session again, which is where the fault takes
        // effect.
        ASSERT_EQ(k->reset(e, rec(cfg)), 0);
        EXPECT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), -13) << f.line;
        EXPECT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), -13) << f.line;
        EXPECT_FALSE(logsWith(f.line).empty()) << f.line;
        // One line per frame shows that the second frame tried again and did not just repeat a
        // remembered error.
        EXPECT_EQ(logsWith("Encoder_reset failed").size(), 2u) << f.line;
    }
    sessions_->setSettings({});
    // With the faults gone the same codec encodes without another reset, so a failed attempt
    // leaves nothing behind that blocks a later one.
    EXPECT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 1, 0), 0);
    k->destroy(e);
    EXPECT_EQ(k->create("com.apple.VP8.encoder", Sink::out, &sink), nullptr);
    EXPECT_FALSE(logsWith("codecNew unsupported type com.apple.VP8.encoder").empty());
}

// A session whose samples the test writes: the output walk on crafted data.
class CraftedSessions : public Sessions {
public:
    // Handed to the output by address at each encodeFrame. The test fills it before doit; the
    // sessions keep a plain pointer to this object, so it must outlive them.
    EncodedSample sample;
    std::vector<std::string> encoderList() override { return {}; }
    int32_t createCompressionSession(int w, int h, uint32_t, uint32_t format, CompressionSession::Output out,
                                     std::unique_ptr<CompressionSession> &s) override
    {
        struct Session : CompressionSession {
            CraftedSessions *owner;
            CompressionSession::Output out;
            int w, h;
            uint32_t format;
            int32_t setProperty(const char *, const PropertyValue &) override { return 0; }
            bool hasPixelBufferPool() override { return true; }
            int32_t createPixelBuffer(std::shared_ptr<PixelBuffer> &b) override
            {
                // Tight rows and chroma right behind luma, the plainest layout, since the buffers
                // are not what this class is for.
                b = makeNv12Buffer(format, w, h, 0, false);
                return 0;
            }
            int32_t encodeFrame(std::shared_ptr<PixelBuffer>, int64_t, bool, uintptr_t tag) override
            {
                // Calls the output before returning and ignores the picture. All units have
                // therefore reached the sink when doit returns, and the test needs no wait.
                out(tag, 0, false, &owner->sample);
                return 0;
            }
            void invalidate() override {}
        };
        auto p = std::make_unique<Session>();
        p->owner = this;
        p->out = std::move(out);
        p->w = w;
        p->h = h;
        p->format = format;
        s = std::move(p);
        return 0;
    }
    int32_t createFormatDescription(uint32_t, const std::vector<std::vector<uint8_t>> &, int,
                                    FormatDescription &) override
    {
        // Decoding is not provided: both decoder calls fail, and the encoder test does not use
        // them.
        return -1;
    }
    int32_t createDecompressionSession(const FormatDescription &, uint32_t, DecompressionSession::Output,
                                       std::unique_ptr<DecompressionSession> &) override
    {
        return -1;
    }
};

void appendUnit(std::vector<uint8_t> &data, std::vector<uint8_t> unit)
{
    uint32_t n = uint32_t(unit.size());
    // Length prefix in big-endian order: the unit {0x65, 0xaa} becomes 00 00 00 02 65 aa.
    uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    data.insert(data.end(), len, len + 4);
    data.insert(data.end(), unit.begin(), unit.end());
}

TEST_F(VtCodecTest, OutputWalkOfCraftedSamples)
{
    auto crafted = std::make_shared<CraftedSessions>();
    ZezVt_SetSessions(crafted);
    // One SPS and one PPS of two bytes each; the 4 is the size of the length fields and must match
    // what appendUnit() writes.
    crafted->sample.format = {kCodecH264, {{0x67, 1}, {0x68, 2}}, 4};
    std::vector<uint8_t> sliceSei, truncated, delta;
    appendUnit(sliceSei, {0x65, 0xaa});
    appendUnit(sliceSei, {0x06, 0x05, 0x01});
    appendUnit(truncated, {0x41, 0xbb});
    // Announces nine bytes where one follows. The walk has to compare the length with what is left
    // before it reads the unit.
    truncated.insert(truncated.end(), {0, 0, 0, 9, 1});
    appendUnit(delta, {0x41, 0xcc});
    appendUnit(delta, {0x41, 0xdd});
    struct Case {
        std::vector<uint8_t> data;
        // Both decide about the key frame: a sample counts as one only if it has attachments and
        // they do not mark it as not sync. Parameter sets go out in front of key frames only.
        bool notSync, hasAttachments;
        std::vector<std::pair<uint8_t, int>> expect; // first byte and last flag of each output call
        // What the encoder must report for kZezCodecKeyFrame after the sample.
        int32_t keyFlag;
    } cases[] = {
        {sliceSei, false, true, {{0x67, 0}, {0x68, 0}, {0x65, 0}}, 1}, // ends with an SEI: no last flag
        {truncated, true, true, {{0x41, 0}}, 0},                      // a length past the end stops the walk
        {delta, true, true, {{0x41, 0}, {0x41, 1}}, 0},
        {delta, false, false, {{0x41, 0}, {0x41, 1}}, 0}, // no attachments: not a key frame
    };
    const ZezCodecClass *k = ZezVt_EncoderClass();
    std::vector<uint8_t> frame(16 * 16 * 3 / 2, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Sink sink;
        void *e = k->create("H264.encoder", Sink::out, &sink);
        auto cfg = config(16, 16, 100);
        k->reset(e, rec(cfg));
        // The sample is written after reset and before doit, the call in which the session hands
        // it out.
        crafted->sample.data = cases[i].data;
        crafted->sample.notSync = cases[i].notSync;
        crafted->sample.hasAttachments = cases[i].hasAttachments;
        ASSERT_EQ(k->doit(e, frame.data(), unsigned(frame.size()), 0, 7, 0), 0);
        auto units = sink.take();
        ASSERT_EQ(units.size(), cases[i].expect.size());
        for (size_t j = 0; j < units.size(); ++j) {
            EXPECT_EQ(units[j].bytes[0], cases[i].expect[j].first);
            EXPECT_EQ(units[j].last, cases[i].expect[j].second);
            EXPECT_EQ(units[j].tag, 7u);
        }
        // Starts at -1, so a get that returned 0 without writing a value would not pass for "no
        // key frame".
        int32_t key = -1;
        EXPECT_EQ(k->get(e, kZezCodecKeyFrame, &key, 4), 0);
        EXPECT_EQ(key, cases[i].keyFlag);
        k->destroy(e);
    }
    EXPECT_FALSE(logsWith("encode failed").empty());
    // A sample whose description has too few parameter sets is dropped.
    crafted->sample.format.parameterSets.pop_back();
    crafted->sample.data = delta;
    Sink sink;
    void *e = k->create("H264.encoder", Sink::out, &sink);
    auto cfg = config(16, 16, 100);
    k->reset(e, rec(cfg));
    k->doit(e, frame.data(), unsigned(frame.size()), 0, 7, 0);
    EXPECT_TRUE(sink.take().empty());
    EXPECT_FALSE(logsWith("Failed to get parameter").empty());
    k->destroy(e);
}

// ---- decoder ----

using Stream = wexo::tools::AnnexBStream;

Stream splitH264(const std::string &s)
{
    // The second argument tells the grouping whether the units are H.265; here they are not.
    return wexo::tools::groupPictures(wexo::tools::splitAnnexB(s), false);
}

// Adds what the decoder tests share: making a stream together with ffmpeg's decode of it, opening
// a decoder with its parameter sets, and feeding pictures unit by unit.
class VtDecoderTest : public VtCodecTest {
protected:
    // Feeds frames [from, to) of a stream; the tag is the frame index.
    static void feed(const ZezCodecClass *k, void *d, const Stream &s, size_t from, size_t to)
    {
        for (size_t f = from; f < to; ++f)
            for (size_t u = 0; u < s.frames[f].size(); ++u)
                EXPECT_EQ(k->doit(d, s.frames[f][u].data(), unsigned(s.frames[f][u].size()), 0, f,
                                  u + 1 == s.frames[f].size()),
                          0);
    }

    Stream x264Clip(const wexo::test::TempDir &dir, int w, int h, int frames, std::string &ref)
    {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        std::string in = dir.file(size + ".264"), yuv = dir.file(size + "_ref.yuv");
        // No B pictures, so decoding order is display order and tag f belongs to picture f of ref.
        // A key picture every four frames gives 0, 4, 8 and so on, and two slices make a picture
        // of two units.
        auto r = runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
                           std::to_string(frames) + " -c:v libx264 -bf 0 -g 4 -slices 2 -pix_fmt yuv420p -f h264 " +
                           shellQuote(in) + " && ffmpeg -v error -y -f h264 -i " + shellQuote(in) +
                           " -pix_fmt yuv420p -f rawvideo " + shellQuote(yuv));
        EXPECT_EQ(r.exitCode, 0);
        // The reference is ffmpeg's decode of the same stream, not the source clip. H.264 decoding
        // is exactly defined, so the pictures can be compared byte for byte.
        ref = wexo::test::readFile(yuv);
        return splitH264(wexo::test::readFile(in));
    }

    // A decoder of the name holding the stream's parameter sets.
    static void *open(const char *name, Sink &sink, const Stream &s)
    {
        const ZezCodecClass *k = ZezVt_DecoderClass();
        void *d = k->create(name, Sink::out, &sink);
        // The sets are stored only; the session comes with the reset, which fails without them, so
        // the caller resets after open().
        EXPECT_EQ(k->set(d, kZezCodecKeySps, s.sps.data(), int(s.sps.size())), 0);
        EXPECT_EQ(k->set(d, kZezCodecKeyPps, s.pps.data(), int(s.pps.size())), 0);
        return d;
    }
};

// Layouts of the session's pictures: where the luma rows meet the decoder's
// stride alignment (640, 352 + 32) the decoder writes into the NV12 buffer
// itself, contiguous (640), padded (352 + 32) or with the chroma apart; the
// others (352, 640 + 32) are copied out of the decoder's picture.
TEST_F(VtDecoderTest, MatchesFfmpegByteForByte)
{
    wexo::test::TempDir dir;
    const int frames = 20;
    struct Layout {
        int padding;
        bool apart;
        uint32_t format;
    } layouts[] = {{0, false, 0}, {0, true, kPixel420v}, {32, false, 0}, {32, true, 0}};
    const ZezCodecClass *k = ZezVt_DecoderClass();
    for (auto [w, h] : {std::pair{352, 288}, std::pair{640, 480}}) {
        std::string ref;
        Stream s = x264Clip(dir, w, h, frames, ref);
        ASSERT_EQ(s.frames.size(), size_t(frames));
        // Makes sure that the pictures really come in two units, so that gathering slices is part
        // of the test.
        ASSERT_EQ(s.frames[0].size(), 2u);
        size_t size = size_t(w) * h * 3 / 2;
        ASSERT_EQ(ref.size(), size * frames);
        for (auto &l : layouts) {
            SCOPED_TRACE(std::to_string(w) + " padding " + std::to_string(l.padding) + (l.apart ? " apart" : ""));
            SoftSessionSettings st;
            st.decodeRowPadding = l.padding;
            st.decodeChromaApart = l.apart;
            st.decodeFormat = l.format;
            sessions_->setSettings(st);
            Sink sink;
            void *d = open("zez.builtin.H264.decoder", sink, s);
            auto cfg = config(w, h, 0);
            ASSERT_EQ(k->reset(d, rec(cfg)), 0);
            feed(k, d, s, 0, frames);
            ASSERT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= size_t(frames); }));
            auto pics = sink.take();
            // The output has tight rows whatever padding the session's buffer has, so one size and
            // one memcmp per picture are enough.
            for (size_t f = 0; f < pics.size(); ++f) {
                EXPECT_EQ(pics[f].tag, f);
                ASSERT_EQ(pics[f].bytes.size(), size);
                EXPECT_EQ(memcmp(pics[f].bytes.data(), ref.data() + size * f, size), 0) << "frame " << f;
            }
            // Read after decoding: the decoder, unlike the encoder, answers for the size of its
            // pictures.
            int32_t gw = 0, gh = 0;
            EXPECT_EQ(k->get(d, kZezCodecWidth, &gw, 4), 0);
            EXPECT_EQ(k->get(d, kZezCodecHeight, &gh, 4), 0);
            EXPECT_EQ(gw, w);
            EXPECT_EQ(gh, h);
            k->destroy(d);
        }
    }
}

// Standard encoders' default streams hold pictures back for reordering (B
// pictures): a reset without a description, as at a stream's end, hands out
// the held ones, so every picture comes out, in display order, equal to
// ffmpeg's decode; decoding goes on from the next key picture afterwards.
TEST_F(VtDecoderTest, ResetHandsOutHeldPicturesOfBFrameStreams)
{
    wexo::test::TempDir dir;
    const int frames = 40, w = 320, h = 240;
    const size_t size = size_t(w) * h * 3 / 2;
    struct Case {
        const char *codec, *encoder, *name;
    } cases[] = {{"h264", "libx264", "zez.builtin.H264.decoder"},
                 {"hevc", "libx265 -x265-params open-gop=0:log-level=error", "zez.builtin.H265.decoder"}};
    // The platform's wait at a reset exists from OS 11 on.
    ASSERT_EQ(ZezCodec_OnLoad(160, 0), 0);
    // Empties the registry again; the test takes the class straight from ZezVt_DecoderClass().
    zez::codecResetForTest();
    const ZezCodecClass *k = ZezVt_DecoderClass();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoder);
        std::string in = dir.file(std::string("b.") + c.codec), yuv = dir.file(std::string("b_") + c.codec + ".yuv");
        // A key picture every 20 frames, at 0 and 20. For x265 the closed groups make frame 20 an
        // IDR, so no picture after it in the stream refers to what came before.
        auto r = runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v " +
                           std::to_string(frames) + " -c:v " + c.encoder + " -g 20 -pix_fmt yuv420p -f " + c.codec +
                           " " + shellQuote(in) + " 2> /dev/null && ffmpeg -v error -y -i " + shellQuote(in) +
                           " -pix_fmt yuv420p -f rawvideo " + shellQuote(yuv));
        ASSERT_EQ(r.exitCode, 0);
        const std::string ref = wexo::test::readFile(yuv);
        ASSERT_EQ(ref.size(), size * frames);
        const bool hevc = std::string(c.codec) == "hevc";
        Stream s = wexo::tools::groupPictures(wexo::tools::splitAnnexB(wexo::test::readFile(in)), hevc);
        ASSERT_EQ(s.frames.size(), size_t(frames));
        const int idr = hevc ? (s.frames[20][0][0] >> 1) & 0x3f : s.frames[20][0][0] & 0x1f;
        ASSERT_TRUE(hevc ? (idr == 19 || idr == 20) : idr == 5) << "frame 20 is no key picture: " << idr;
        Sink sink;
        void *d = open(c.name, sink, s);
        // open() sets the SPS and PPS only. H.265 also needs the VPS, and it has to be there
        // before the reset.
        if (hevc) {
            ASSERT_EQ(k->set(d, kZezCodecKeyVps, s.vps.data(), int(s.vps.size())), 0);
        }
        auto cfg = config(w, h, 0);
        ASSERT_EQ(k->reset(d, rec(cfg)), 0);
        feed(k, d, s, 0, frames);
        // The null argument means no new description. The sink is read directly afterwards without
        // a wait, so the reset may return only when the held pictures have been handed out.
        ASSERT_EQ(k->reset(d, nullptr), 0);
        auto pics = sink.take();
        ASSERT_EQ(pics.size(), size_t(frames));
        // With reordering the tags, which count in decoding order, do not rise by one from picture
        // to picture. So the pictures are compared by position and the tags only for being 40
        // different ones.
        std::set<uintptr_t> tags;
        for (size_t f = 0; f < pics.size(); ++f) {
            tags.insert(pics[f].tag);
            ASSERT_EQ(pics[f].bytes.size(), size);
            EXPECT_EQ(memcmp(pics[f].bytes.data(), ref.data() + size * f, size), 0) << "picture " << f;
        }
        EXPECT_EQ(tags.size(), size_t(frames));
        // The second half again from its key picture (frame 20).
        feed(k, d, s, 20, frames);
        ASSERT_EQ(k->reset(d, nullptr), 0);
        pics = sink.take();
        // The sink still holds the first 40 pictures, and frames 20 to 39 add 20 more: 60.
        ASSERT_EQ(pics.size(), size_t(2 * frames - 20));
        // Picture 40 is the first of the second round and equals reference picture 20; picture 59
        // equals 39.
        for (size_t f = frames; f < pics.size(); ++f)
            EXPECT_EQ(memcmp(pics[f].bytes.data(), ref.data() + size * (f - 20), size), 0) << "picture " << f - 20;
        k->destroy(d);
    }
}

// 1918 wide: the picture comes out cut to 1912 columns, and says so.
TEST_F(VtDecoderTest, WidthNotMultipleOfEight)
{
    wexo::test::TempDir dir;
    const int w = 1918, h = 1080;
    std::string ref;
    Stream s = x264Clip(dir, w, h, 2, ref);
    ASSERT_EQ(s.frames.size(), 2u);
    ASSERT_EQ(ref.size(), size_t(w) * h * 3 / 2 * 2);
    const ZezCodecClass *k = ZezVt_DecoderClass();
    Sink sink;
    void *d = open("H264.decoder", sink, s);
    auto cfg = config(w, h, 0);
    ASSERT_EQ(k->reset(d, rec(cfg)), 0);
    feed(k, d, s, 0, 1);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= 1; }));
    auto pic = sink.take()[0];
    // 1918 rounded down to a multiple of eight: 239 * 8 = 1912. The chroma planes are half of
    // that, 956 columns.
    const int cw = 1912;
    // The rows are packed at the new width: 1912 * 1080 * 3 / 2 = 3097440 bytes, against 3107160
    // for the full picture.
    ASSERT_EQ(pic.bytes.size(), size_t(cw) * h * 3 / 2);
    int32_t gw = 0, gh = 0;
    k->get(d, kZezCodecWidth, &gw, 4);
    k->get(d, kZezCodecHeight, &gh, 4);
    EXPECT_EQ(gw, cw);
    EXPECT_EQ(gh, h);
    // The left 1912 columns of ffmpeg's picture, plane by plane.
    const uint8_t *y = pic.bytes.data(), *u = y + cw * h, *v = u + cw / 2 * h / 2;
    const char *ry = ref.data(), *ru = ry + w * h, *rv = ru + (w / 2) * (h / 2);
    for (int r = 0; r < h; ++r)
        ASSERT_EQ(memcmp(y + r * cw, ry + r * w, cw), 0) << "luma row " << r;
    for (int r = 0; r < h / 2; ++r) {
        ASSERT_EQ(memcmp(u + r * cw / 2, ru + r * w / 2, cw / 2), 0) << "u row " << r;
        ASSERT_EQ(memcmp(v + r * cw / 2, rv + r * w / 2, cw / 2), 0) << "v row " << r;
    }
    k->destroy(d);
}

// Two sessions at once, each changing picture size in the stream (in-band
// parameter sets): every NV12 picture is ffmpeg's, row by row. Each session's
// pictures share their chroma memory, and a new size takes new memory, so a
// picture of one session or of the old size must never show in another.
TEST_F(VtDecoderTest, SessionsChangingSizeKeepTheirPictures)
{
    wexo::test::TempDir dir;
    const int frames = 6;
    struct Clip {
        int w, h;
        std::string ref;
        Stream s;
    } clips[2] = {{640, 480, {}, {}}, {320, 240, {}, {}}};
    for (auto &c : clips) {
        c.s = x264Clip(dir, c.w, c.h, frames, c.ref);
        ASSERT_EQ(c.s.frames.size(), size_t(frames));
        ASSERT_EQ(c.ref.size(), size_t(c.w) * c.h * 3 / 2 * frames);
    }
    struct Picture {
        int w, h;
        std::vector<uint8_t> i420;
    };
    struct Out {
        std::mutex mu;
        std::vector<Picture> pictures;
    } outs[2];
    // Declared after outs and so destroyed first, because the callbacks hold pointers into outs.
    std::unique_ptr<DecompressionSession> sessions[2];
    for (int i = 0; i < 2; ++i) {
        const Stream &first = clips[i].s;
        FormatDescription f;
        // Works on the session layer itself, without the codec class; the 4 is the size of the
        // length fields that sample() writes.
        ASSERT_EQ(sessions_->createFormatDescription(kCodecH264, {first.sps, first.pps}, 4, f), 0);
        Out *o = &outs[i];
        ASSERT_EQ(sessions_->createDecompressionSession(
                      f, kPixel420f,
                      [o](uintptr_t, int32_t, const DecodedImage *img) {
                          // A failed decode brings no picture. It is skipped here and caught by
                          // the picture count below.
                          if (!img)
                              return;
                          // Back to I420 rows, to compare with ffmpeg's yuv420p.
                          const int w = img->width, h = img->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
                          // Chroma sizes are rounded up, so an odd width or height would still
                          // fit.
                          Picture p{w, h, std::vector<uint8_t>(size_t(w) * h + 2 * size_t(cw) * ch)};
                          uint8_t *u = p.i420.data() + size_t(w) * h, *v = u + size_t(cw) * ch;
                          for (int r = 0; r < h; ++r)
                              memcpy(p.i420.data() + size_t(r) * w, img->plane[0] + size_t(r) * img->bytesPerRow[0],
                                     size_t(w));
                          for (int r = 0; r < ch; ++r)
                              for (int x = 0; x < cw; ++x) {
                                  // NV12 keeps both chroma samples side by side: for column x the
                                  // U byte is at 2x and the V byte at 2x + 1.
                                  u[r * cw + x] = img->plane[1][size_t(r) * img->bytesPerRow[1] + 2 * x];
                                  v[r * cw + x] = img->plane[1][size_t(r) * img->bytesPerRow[1] + 2 * x + 1];
                              }
                          // Taken after the conversion, so the lock covers just the append.
                          std::lock_guard<std::mutex> lock(o->mu);
                          o->pictures.push_back(std::move(p));
                      },
                      sessions[i]),
                  0);
    }
    // Session 0 decodes clip 0 then clip 1, session 1 the other way round,
    // a frame of each in turn; a clip's first sample carries its parameter sets.
    auto sample = [](const Stream &s, int f, bool sets) {
        std::vector<uint8_t> out;
        auto add = [&out](const std::vector<uint8_t> &u) {
            const uint32_t n = uint32_t(u.size());
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
            out.insert(out.end(), u.begin(), u.end());
        };
        // The sets go in front of the slices in the same sample, so the session learns the new
        // size before it meets a slice of it.
        if (sets) {
            add(s.sps);
            add(s.pps);
        }
        for (auto &u : s.frames[size_t(f)])
            add(u);
        return out;
    };
    for (int part = 0; part < 2; ++part)
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < 2; ++i) {
                const Stream &s = clips[(i + part) % 2].s;
                // In the first half the sets are known from the format description; only the first
                // sample after the switch has to bring its own.
                auto data = sample(s, f, part == 1 && f == 0);
                ASSERT_EQ(sessions[i]->decodeFrame(data.data(), data.size(), uintptr_t(f)), 0);
            }
    for (int i = 0; i < 2; ++i) {
        // After this no decode is under way, so the pictures can be read without the lock.
        sessions[i]->waitForAsynchronousFrames();
        sessions[i]->invalidate();
        SCOPED_TRACE("session " + std::to_string(i));
        ASSERT_EQ(outs[i].pictures.size(), size_t(2 * frames));
        for (int n = 0; n < 2 * frames; ++n) {
            // The clip that session i was on at picture n. For session 0 and n = 7, 7 / 6 is 1, so
            // it is clip 1, and 7 % 6 gives its picture 1.
            const Clip &c = clips[(i + n / frames) % 2];
            const Picture &p = outs[i].pictures[size_t(n)];
            const size_t size = size_t(c.w) * c.h * 3 / 2;
            ASSERT_EQ(p.w, c.w);
            ASSERT_EQ(p.h, c.h);
            EXPECT_EQ(memcmp(p.i420.data(), c.ref.data() + size * size_t(n % frames), size), 0) << "picture " << n;
        }
    }
}

TEST_F(VtDecoderTest, SessionLifecycle)
{
    wexo::test::TempDir dir;
    const int w = 176, h = 144;
    std::string ref;
    // Key pictures at 0, 4 and 8; the steps below start again at 4 and 8 for that reason.
    Stream s = x264Clip(dir, w, h, 12, ref);
    ASSERT_EQ(s.frames.size(), 12u);
    ASSERT_EQ(ref.size(), size_t(w) * h * 3 / 2 * 12);
    const ZezCodecClass *k = ZezVt_DecoderClass();
    Sink sink;
    void *d = k->create("com.apple.H264.decoder", Sink::out, &sink);
    // No size yet: the last unit cannot make a session.
    EXPECT_EQ(k->doit(d, s.frames[0][0].data(), unsigned(s.frames[0][0].size()), 0, 0, 1), -1);
    auto cfg = config(w, h, 0);
    EXPECT_EQ(k->reset(d, rec(cfg)), -1); // no parameter sets
    k->set(d, kZezCodecKeySps, s.sps.data(), int(s.sps.size()));
    k->set(d, kZezCodecKeyPps, s.pps.data(), int(s.pps.size()));
    ASSERT_EQ(k->reset(d, rec(cfg)), 0);
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 1);
    // Same size and same parameter sets, so the running session stays and the count remains 1.
    ASSERT_EQ(k->reset(d, rec(cfg)), 0);
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 1); // unchanged: kept
    feed(k, d, s, 0, 2);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= 2; }));

    // One invalid session: recreated and the (key) frame decoded; two in a row: the status comes back.
    auto st = sessions_->settings();
    // The number of coming decodes that fail with an invalid session. With 1 the retry on the new
    // session succeeds; with 2 it fails as well.
    st.failDecodes = 1;
    sessions_->setSettings(st);
    feed(k, d, s, 4, 5);
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 2);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= 3; }));
    st.failDecodes = 2;
    sessions_->setSettings(st);
    auto &u = s.frames[5];
    // The first slice is only gathered and returns 0, although the session is about to fail; the
    // status appears at the last unit.
    EXPECT_EQ(k->doit(d, u[0].data(), unsigned(u[0].size()), 0, 5, 0), 0);
    EXPECT_EQ(k->doit(d, u[1].data(), unsigned(u[1].size()), 0, 5, 1), kErrInvalidSession);
    EXPECT_FALSE(logsWith("**VTDecoder: invalid session").empty());
    // The failed frame cost one new session, 2 to 3: there is one retry per frame, not a loop.
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 3);

    // In the background the session goes; back in front, the next key frame's last unit makes a new one.
    wexo::platform::appEnterBackground();
    // Frames that arrive in the background are swallowed with 0, so the caller sees no error, and
    // no session is made for them.
    EXPECT_EQ(k->doit(d, u[0].data(), unsigned(u[0].size()), 0, 5, 1), 0);
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 3);
    wexo::platform::appBecomeActive();
    // lasts() counts from the start of the test, so the wait below is for four more than now.
    size_t before = sink.lasts();
    feed(k, d, s, 8, 12); // frame 8 is a key frame (-g 4)
    EXPECT_EQ(sessions_->decompressionSessionsCreated(), 4);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sink.lasts() >= before + 4; }));
    size_t size = size_t(w) * h * 3 / 2;
    auto pics = sink.take();
    EXPECT_EQ(pics.back().tag, 11u);
    EXPECT_EQ(memcmp(pics.back().bytes.data(), ref.data() + size * 11, size), 0);

    // A frame larger than the buffer (width x height x 2) is dropped whole.
    std::vector<uint8_t> big(size_t(w) * h, 0x41);
    EXPECT_EQ(k->doit(d, big.data(), unsigned(big.size()), 0, 20, 0), 0);
    EXPECT_EQ(k->doit(d, big.data(), unsigned(big.size()), 0, 20, 0), 0);
    EXPECT_EQ(k->doit(d, big.data(), 10, 0, 20, 1), -1);
    EXPECT_FALSE(logsWith("dropped").empty());
    // Keys the decoder refuses.
    int32_t v = 0;
    EXPECT_EQ(k->get(d, kZezCodecKeyFrame, &v, 4), -1);
    EXPECT_EQ(k->set(d, kZezCodecKeyBitrate, &v, 4), -1);
    // The key is one the decoder takes, but a null pointer with a length of 4 is refused.
    EXPECT_EQ(k->set(d, kZezCodecKeySps, nullptr, 4), -1);
    EXPECT_EQ(k->reset(d, nullptr), 0);
    k->destroy(d);
}

// The encoder's units through the decoder of the same name family, for every registered name.
TEST_F(VtCodecTest, RegisteredNamesRoundTrip)
{
    const char *eight[] = {"com.apple.H264.decoder",   "com.apple.H264.encoder",   "zez.builtin.H264.decoder",
                           "zez.builtin.H264.encoder", "com.apple.H265.decoder",   "com.apple.H265.encoder",
                           "zez.builtin.H265.decoder", "zez.builtin.H265.encoder"};
    struct Case {
        bool hevc;
        // Four long names and two short ones for H.264 alone, twice that with H.265.
        size_t count;
    } cases[] = {{false, 6}, {true, 12}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.hevc);
        // Registration adds to the registry, so it is emptied first to make the counts those of
        // this load.
        zez::codecResetForTest();
        SoftSessionSettings st;
        st.offerHevc = c.hevc;
        // Has to come before the load, which asks the session layer whether it offers H.265.
        sessions_->setSettings(st);
        ASSERT_EQ(ZezCodec_OnLoad(160, 0), 0);
        int n = 0;
        Zez_CodecGetList(nullptr, &n);
        EXPECT_EQ(size_t(n), c.count); // with the short names
        for (auto *name : eight)
            EXPECT_EQ(Zez_CodecGetClass(name) != nullptr, c.hevc || strstr(name, "H264") != nullptr) << name;
    }
    zez::codecResetForTest();
    ZezVt_SetShortNames(false);
    ZezCodec_OnLoad(160, 0);
    // The switch is global. It is turned on again right after the load, so that later loads
    // register the short names.
    ZezVt_SetShortNames(true);
    int n = 0;
    Zez_CodecGetList(nullptr, &n);
    EXPECT_EQ(n, 8);
    zez::codecResetForTest();
    // Level 70 is too old for these codecs: none is registered.
    ZezCodec_OnLoad(70, 0);
    Zez_CodecGetList(nullptr, &n);
    EXPECT_EQ(n, 0);
    zez::codecResetForTest();
    ZezCodec_OnLoad(100, 0); // before OS 11: H.264 only
    EXPECT_EQ(Zez_CodecGetClass("com.apple.H265.encoder"), nullptr);
    zez::codecResetForTest();
    ZezCodec_OnLoad(160, 0);

    const int w = 96, h = 64, frames = 6;
    std::vector<uint8_t> raw(size_t(w) * h * 3 / 2 * frames);
    // A fixed pattern computed from the index, so the input is the same on each run and no outside
    // tool is needed.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t((i * 7 / 3) ^ (i / 997));
    for (auto *name : eight) {
        if (!strstr(name, "encoder"))
            continue;
        SCOPED_TRACE(name);
        std::string dec = name;
        // Swaps the seven letters of "encoder" for the seven of "decoder", so the decoder comes
        // from the same name family.
        dec.replace(dec.find("encoder"), 7, "decoder");
        const ZezCodecClass *ek = Zez_CodecGetClass(name), *dk = Zez_CodecGetClass(dec.c_str());
        ASSERT_TRUE(ek && dk);
        bool hevc = strstr(name, "H265") != nullptr;
        Sink es, ds;
        void *e = ek->create(name, Sink::out, &es);
        auto cfg = config(w, h, 2000);
        ek->reset(e, rec(cfg));
        size_t size = size_t(w) * h * 3 / 2;
        for (int f = 0; f < frames; ++f)
            ASSERT_EQ(ek->doit(e, raw.data() + size * f, unsigned(size), 0, f, 0), 0);
        ASSERT_TRUE(wexo::test::waitFor([&] { return es.lasts() >= size_t(frames); }, 30000));
        ek->destroy(e);
        void *d = dk->create(dec.c_str(), Sink::out, &ds);
        bool reset = false;
        for (auto &unit : es.take()) {
            int t = nalType(hevc ? kCodecH265 : kCodecH264, unit.bytes);
            // Maps a parameter set's type to the decoder's key number: 10 for the SPS, 11 for the
            // PPS, 12 for the VPS. An H.265 unit of type 33 gives 10, a slice gives -1.
            int key = hevc ? (t == 32 ? 12 : t == 33 ? 10 : t == 34 ? 11 : -1) : (t == 7 ? 10 : t == 8 ? 11 : -1);
            if (key >= 0) {
                ASSERT_EQ(dk->set(d, key, unit.bytes.data(), int(unit.bytes.size())), 0);
                continue;
            }
            // Done once, at the first slice: the parameter sets come before it, and the reset
            // needs them.
            if (!reset) {
                ASSERT_EQ(dk->reset(d, rec(cfg)), 0);
                reset = true;
            }
            // Passes on the encoder's last flag, so the decoder knows a picture is complete only
            // if the encoder marked its final unit rightly.
            ASSERT_EQ(dk->doit(d, unit.bytes.data(), unsigned(unit.bytes.size()), 0, unit.tag, unit.last), 0);
        }
        ASSERT_TRUE(wexo::test::waitFor([&] { return ds.lasts() >= size_t(frames); }));
        auto pics = ds.take();
        // A coarse likeness: the mean absolute luma error of the last picture stays small.
        double err = 0;
        // Compares the luma of the last frame only. Errors carry over from picture to picture, so
        // the last one would show a decoder that drifted; the mean may reach just under 12 of 255
        // levels.
        for (size_t i = 0; i < size_t(w) * h; ++i)
            err += std::abs(int(pics.back().bytes[i]) - int(raw[size * (frames - 1) + i]));
        EXPECT_LT(err / (w * h), 12.0);
        EXPECT_EQ(pics.back().tag, uintptr_t(frames - 1));
        dk->destroy(d);
    }
}

// The facade's own registration, taken before any test installs factories of its own.
const std::function<void(int, int)> g_defaultRegistration = Zez::factories().registerHardwareCodecs;

// The facade's start-up registers the classes with its OS level (16.4 gives 160).
TEST_F(VtCodecTest, FacadeStartUpRegisters)
{
    ASSERT_TRUE(g_defaultRegistration);
    // The factories are global, so a copy is kept and put back at the end.
    ZezFactories saved = Zez::factories(), f = saved;
    f.registerHardwareCodecs = g_defaultRegistration;
    Zez::setFactories(f);
    struct Case {
        const char *os;
        bool h264, h265;
    } cases[] = {{"16.4", true, true}, {"10.3", true, false}, {"7.1", false, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.os);
        // Both have to be cleared: registration runs when the shared instance is first made, and
        // old registry entries would hide that a level registers nothing.
        zez::codecResetForTest();
        Zez::resetForTest();
        Papp_SetModel("iPhone15,2");
        Papp_SetOsVersion(c.os);
        ASSERT_NE(Zez::sharedInstance(), nullptr);
        EXPECT_EQ(Zez_CodecGetClass("com.apple.H264.encoder") != nullptr, c.h264);
        EXPECT_EQ(Zez_CodecGetClass("H264.decoder") != nullptr, c.h264);
        EXPECT_EQ(Zez_CodecGetClass("zez.builtin.H265.decoder") != nullptr, c.h265);
    }
    // The instance goes before the factories and the device values are put back, so nothing made
    // with this test's settings lives on.
    Zez::resetForTest();
    Zez::setFactories(saved);
    Papp_SetModel(nullptr);
    Papp_SetOsVersion(nullptr);
}

TEST_F(VtDecoderTest, H265ResetNeedsVideoParameterSet)
{
    const ZezCodecClass *k = ZezVt_DecoderClass();
    Sink sink;
    void *d = k->create("com.apple.H265.decoder", Sink::out, &sink);
    // Parameter sets of a 64x64 x265 stream.
    wexo::test::TempDir dir;
    std::string raw = rawClip(dir, 64, 64, 1);
    auto units = encode("com.apple.H265.encoder", raw, 64, 64, 300, 1);
    // VPS, SPS, PPS and a slice: the indexes 0 to 2 below rely on the encoder sending the sets
    // first.
    ASSERT_GE(units.size(), 4u);
    k->set(d, kZezCodecKeySps, units[1].bytes.data(), int(units[1].bytes.size()));
    k->set(d, kZezCodecKeyPps, units[2].bytes.data(), int(units[2].bytes.size()));
    auto cfg = config(64, 64, 0);
    EXPECT_EQ(k->reset(d, rec(cfg)), -1);
    // The decoder that has just refused the reset accepts it once the VPS is there; it need not be
    // made anew.
    k->set(d, kZezCodecKeyVps, units[0].bytes.data(), int(units[0].bytes.size()));
    EXPECT_EQ(k->reset(d, rec(cfg)), 0);
    k->destroy(d);
}

// Without a session layer (an app of libwexo.so alone) the decoder table makes no decoder, so the
// engine keeps its software one; the encoder's codec is made and fails at its session as before.
TEST_F(VtCodecTest, NoDecoderWithoutASessionLayer)
{
    ZezVt_SetSessions(nullptr);
    // Shared by all codecs of this test and never read, since no frame is encoded or decoded.
    Sink sink;
    for (const char *name : {"H264.decoder", "com.apple.H264.decoder", "zez.builtin.H264.decoder"})
        EXPECT_EQ(ZezVt_DecoderClass()->create(name, Sink::out, &sink), nullptr) << name;
    void *e = ZezVt_EncoderClass()->create("H264.encoder", Sink::out, &sink);
    EXPECT_NE(e, nullptr);
    ZezVt_EncoderClass()->destroy(e);
    ZezVt_SetSessions(sessions_);
    // The same table makes a decoder as soon as a layer is set, so the layer is looked up at each
    // create and not remembered.
    void *d = ZezVt_DecoderClass()->create("H264.decoder", Sink::out, &sink);
    EXPECT_NE(d, nullptr);
    ZezVt_DecoderClass()->destroy(d);
}


} // namespace
