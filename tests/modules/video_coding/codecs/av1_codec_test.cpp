// wexo:sanitize
// The AV1 adapters: libaom's encoder with its layer tables and rate targets,
// checked by ffmpeg's decoder, its trace_headers filter and its own libaom
// encoder at the same settings; dav1d's decoder against ffmpeg's decoding of
// aomenc output; the IVF speed test and the decoder's error tolerance.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/av1/av1_obu.h"
#include "modules/video_coding/codecs/av1/dav1d_decoder.h"
#include "modules/video_coding/codecs/av1/ivf_reader.h"
#include "modules/video_coding/codecs/av1/libaom_av1_encoder.h"
#include "tests/modules/video_coding/codecs/codec_test_support.h"

using namespace ruvedor;
using namespace wexo::test;

namespace {

// Every field not set here stays zero, including maxBitrateKbps, which InitEncode accepts as no
// ceiling below the start rate. Sizes are narrowed to 16 bits and the frame rate to 8, so a caller
// must keep fps at 255 or less.
VideoCodec Av1Settings(int w, int h, uint32_t kbps, int fps, int layers, uint32_t mode = 0)
{
    VideoCodec s;
    std::memset(&s, 0, sizeof(s));
    s.codecType = kVideoCodecAV1;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.startBitrateKbps = kbps;
    s.maxFramerate = static_cast<uint8_t>(fps);
    // The layer count travels in the H264 member for AV1 too; LayerCountsAndTargets shows the
    // encoder picking it up from there.
    s.codecSpecific.H264.temporalLayers = static_cast<uint8_t>(layers);
    s.mode = mode;
    return s;
}

// Copies the bytes in callback order, which is the frame order Ivf needs: it numbers the frames by
// their index in this list.
std::vector<std::string> Frames(const EncodedSink& sink)
{
    std::vector<std::string> f;
    for (const auto& p : sink.pictures)
        f.push_back(p.bytes);
    return f;
}

// The temporal id of every frame header that trace_headers prints (0 when its
// OBU carries no extension header).
std::vector<int> TracedTemporalIds(const std::string& ivfPath)
{
    // The trace goes to ffmpeg's error output, hence 2>&1 before the pipe. grep keeps the two
    // kinds of line in stream order, which the loop below depends on.
    const auto r = runOracle("ffmpeg -i " + shellQuote(ivfPath) +
                             " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E 'Frame Header|temporal_id'");
    std::vector<int> ids;
    int current = 0;
    std::istringstream in(r.out);
    std::regex tid("temporal_id +[01]+ = ([0-9]+)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, tid)) {
            // The id belongs to the OBU's extension header, which is printed ahead of the frame
            // header it applies to, so it is held until that line arrives.
            current = std::stoi(m[1]);
        } else if (line.find("Frame Header") != std::string::npos) {
            ids.push_back(current);
            // Without this reset, a frame whose OBU has no extension would inherit the id of the
            // frame before it instead of reporting 0.
            current = 0;
        }
    }
    return ids;
}

TEST(Av1Encoder, SetupFollowsSizeCoresAndContent)
{
    // The expected values turn on pixel count, cores and mode. 1280x720 is 921600 pixels, above
    // 230400, and gets speed 10, while 320x180 gets 9 unless the mode is 1. In each row tiles is
    // the base-2 logarithm of threads: 4 gives 2, 2 gives 1, 1 gives 0. Superblock does not follow
    // from threads alone, as the two rows with 4 threads differ.
    struct Case {
        int w, h, cores;
        uint32_t mode;
        unsigned threads;
        int speed, tiles, superblock, minQ, maxQ;
    } cases[] = {
        {1280, 720, 4, 0, 4, 10, 2, 0, 22, 54},
        {1280, 720, 2, 0, 2, 10, 1, 2, 22, 54},
        {640, 360, 2, 0, 2, 9, 1, 2, 22, 54},   // 230400 pixels is not above 230400
        {320, 180, 3, 0, 2, 9, 1, 2, 22, 54},
        {320, 180, 2, 0, 1, 9, 0, 2, 22, 54},
        {320, 180, 1, 1, 1, 10, 0, 2, 32, 49},  // screen content
        {1920, 1080, 8, 0, 4, 10, 2, 2, 22, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " cores " + std::to_string(c.cores));
        // A new encoder for each row, so that LastChoice can only reflect this row's InitEncode.
        LibaomAv1Encoder enc;
        VideoCodec s = Av1Settings(c.w, c.h, 800, 30, 1, c.mode);
        ASSERT_EQ(0, enc.InitEncode(&s, c.cores, 1200));
        auto ch = enc.LastChoice();
        EXPECT_EQ(c.threads, ch.threads);
        EXPECT_EQ(c.speed, ch.speed);
        EXPECT_EQ(c.tiles, ch.tileColumns);
        EXPECT_EQ(c.superblock, ch.superblockSize);
        EXPECT_EQ(c.minQ, ch.minQuantizer);
        EXPECT_EQ(c.maxQ, ch.maxQuantizer);
    }
}

TEST(Av1Encoder, RefusesBadSettingsAndUseBeforeInit)
{
    LibaomAv1Encoder enc;
    VideoCodec good = Av1Settings(64, 64, 200, 30, 1);
    // Each entry starts as a copy of the accepted settings and differs from them in one respect,
    // so a refusal can only come from that one. The assignments below go by index and must keep
    // the order of this table.
    struct {
        const char* what;
        VideoCodec s;
        int cores;
    } bad[] = {{"fps 0", good, 1}, {"max below start", good, 1}, {"width 0", good, 1}, {"cores 0", good, 0}};
    bad[0].s.maxFramerate = 0;
    // The start rate is 200, so a maximum of 100 contradicts it. The untouched maximum of 0 in the
    // good settings is accepted further down.
    bad[1].s.maxBitrateKbps = 100;
    bad[2].s.width = 0;
    for (auto& b : bad)
        EXPECT_EQ(kVcmParameterError, enc.InitEncode(&b.s, b.cores, 1200)) << b.what;
    EXPECT_EQ(kVcmParameterError, enc.InitEncode(nullptr, 1, 1200));
    // 64x64 in I420 takes 4096 luma bytes and twice 1024 chroma bytes, 6144 in all.
    std::string pic(I420Bytes(64, 64), 0);
    // Five refused InitEncode calls came before this one, so it also shows that a refusal does not
    // leave the encoder half set up.
    EXPECT_EQ(kVcmUninitialized, enc.Encode(Picture(pic, 64, 64, 0), nullptr, nullptr));
    EXPECT_EQ(kVcmUninitialized, enc.SetRates(100, 30));
    ASSERT_EQ(0, enc.InitEncode(&good, 1, 1200));
    // Registered before the faulty calls, so that a picture encoded in spite of the error would
    // turn up in the final check.
    EncodedSink sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    EXPECT_EQ(kVcmParameterError, enc.SetRates(100, 0));
    // Only the pointer is cleared; the length still says 6144, so the length check cannot be what
    // refuses this picture.
    RawImage none = Picture(pic, 64, 64, 0);
    none.buffer = nullptr;
    EXPECT_EQ(kVcmParameterError, enc.Encode(none, nullptr, nullptr));
    RawImage shortPic = Picture(pic, 64, 64, 0);
    shortPic.length = 100;   // fewer bytes than a 64x64 picture
    EXPECT_EQ(kVcmParameterError, enc.Encode(shortPic, nullptr, nullptr));
    EXPECT_TRUE(sink.pictures.empty());
}

TEST(Av1Encoder, LayerCountsAndTargets)
{
    // Targets are cumulative: each one covers its layer and those below it. Three layers get 50,
    // 70 and 100 % of the rate, two get 70 and 100 %, and a single layer leaves all three entries
    // at 0. A request for 0 layers becomes 1, and 5 becomes 3.
    struct {
        int asked, used;
        uint32_t kbps;
        int targets[3];
    } cases[] = {{0, 1, 1000, {0, 0, 0}}, {1, 1, 1000, {0, 0, 0}}, {2, 2, 1000, {700, 1000, 0}},
                 {3, 3, 1000, {500, 700, 1000}}, {5, 3, 1000, {500, 700, 1000}}};
    for (const auto& c : cases) {
        LibaomAv1Encoder enc;
        VideoCodec s = Av1Settings(160, 96, c.kbps, 30, c.asked);
        ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
        EXPECT_EQ(c.used, enc.LastChoice().temporalLayers) << c.asked;
        // The array starts uninitialised and is compared in full, so LayerTargets has to write all
        // three entries, the zeros of unused layers too.
        int t[3];
        enc.LayerTargets(t);
        EXPECT_EQ(std::vector<int>(c.targets, c.targets + 3), std::vector<int>(t, t + 3)) << c.asked;
    }
    // A new rate recomputes the layer targets, limited by the maximum.
    LibaomAv1Encoder enc;
    // With the maximum at 900, a rate of 600 is taken as it is and gives 300, 420 and 600. A rate
    // of 2000 is cut to 900 first and gives 450, 630 and 900.
    VideoCodec s = Av1Settings(160, 96, 400, 30, 3);
    s.maxBitrateKbps = 900;
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    ASSERT_EQ(0, enc.SetRates(600, 15));
    int t[3];
    enc.LayerTargets(t);
    EXPECT_EQ((std::vector<int>{300, 420, 600}), std::vector<int>(t, t + 3));
    ASSERT_EQ(0, enc.SetRates(2000, 15));
    enc.LayerTargets(t);
    EXPECT_EQ((std::vector<int>{450, 630, 900}), std::vector<int>(t, t + 3));
}

// Three temporal layers at 1000 kbit/s on 10 s of 640x360: ffmpeg decodes every
// picture, trace_headers sees the temporal ids the descriptors claim, each
// layer set comes within 15 % of its target, and dav1d through our decoder
// gives ffmpeg's pictures.
TEST(Av1Encoder, ThreeTemporalLayersDecodeAndMeetTargets)
{
    // 300 pictures at 30 per second make the 10 seconds over which the rates are averaged below.
    const int w = 640, h = 360, fps = 30, n = 300;
    auto clip = TestClip(w, h, n, fps);
    ASSERT_EQ(size_t(n), clip.size());
    LibaomAv1Encoder enc;
    VideoCodec s = Av1Settings(w, h, 1000, fps, 3);
    ASSERT_EQ(0, enc.InitEncode(&s, 2, 1200));
    EncodedSink sink;
    EncodeClip(enc, clip, w, h, fps, sink);
    // An ASSERT that fails inside EncodeClip only leaves that helper, not this test, so the count
    // is checked here before the pictures are indexed.
    ASSERT_EQ(size_t(n), sink.pictures.size());

    // Temporal ids repeat every 4 pictures but drop levels every 8, so the two tables are walked
    // over 8. Levels rise with the layer: 0 for id 0, 1 and 2 for id 1, 3 to 6 for id 2. Pictures
    // 1 and 3 are both in layer 2 yet have levels 3 and 5.
    const int tids[8] = {0, 2, 1, 2, 0, 2, 1, 2}, levels[8] = {0, 3, 1, 5, 0, 4, 2, 6};
    double layerBytes[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const auto& p = sink.pictures[size_t(i)];
        ASSERT_EQ(1u, p.layers.size());
        EXPECT_EQ(tids[i % 8], LayerTemporalId(p.layers[0])) << i;
        EXPECT_EQ(levels[i % 8], LayerDropLevel(p.layers[0])) << i;
        // Id 0 comes back every fourth picture, but only the very first picture is a key picture.
        EXPECT_EQ(i == 0, LayerIsKey(p.layers[0])) << i;
        EXPECT_EQ(i == 0 ? kKeyFrame : kDeltaFrame, p.frameType);
        // Timestamps run on a 90 kHz clock, and 90000 / 30 is 3000 ticks a picture.
        EXPECT_EQ(uint32_t(i * 3000), p.timeStamp);
        EXPECT_TRUE(p.hadInfo && p.infoType == kVideoCodecAV1);
        // A picture counts towards its own layer and all above it, because a receiver of a higher
        // layer needs the lower ones as well. A picture with id 0 is added to all three sums, one
        // with id 2 only to the last.
        for (int l = LayerTemporalId(p.layers[0]); l < 3; ++l)
            layerBytes[l] += static_cast<double>(p.bytes.size());
    }
    const double seconds = double(n) / fps, targets[3] = {500, 700, 1000};
    // Bytes times 8, over 10 seconds and 1000, give kbit/s. The margins are 75, 105 and 150 kbit/s
    // for targets of 500, 700 and 1000.
    for (int l = 0; l < 3; ++l)
        EXPECT_NEAR(targets[l], layerBytes[l] * 8 / seconds / 1000, targets[l] * 0.15) << "layers up to " << l;
    RecordProperty("layer_kbps", std::to_string(layerBytes[0] * 8 / seconds / 1000) + " " +
                                     std::to_string(layerBytes[1] * 8 / seconds / 1000) + " " +
                                     std::to_string(layerBytes[2] * 8 / seconds / 1000));

    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.ivf"), Ivf(Frames(sink), "AV01", w, h, fps)));
    const auto ffmpegHashes = FrameMd5("-i " + shellQuote(dir.file("a.ivf")));
    EXPECT_EQ(size_t(n), ffmpegHashes.size());
    auto traced = TracedTemporalIds(dir.file("a.ivf"));
    // One traced id per picture also means that each picture holds exactly one frame header;
    // otherwise the index below would drift off the pattern.
    ASSERT_EQ(size_t(n), traced.size());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(tids[i % 8], traced[size_t(i)]) << i;

    // The same bytes now go through our decoder. Its raw output is hashed by ffmpeg as well, so
    // both lists come from the same hashing and differ only if the decoded samples do.
    LibDav1Decoder dec;
    DecodedSink out;
    ASSERT_EQ(0, dec.InitDecode(&s, 2));
    dec.RegisterDecodeCompleteCallback(&out);
    for (auto& p : sink.pictures)
        ASSERT_EQ(0, dec.Decode(Encoded(p.bytes, p.frameType, p.timeStamp), false, nullptr, nullptr, 0));
    ASSERT_EQ(size_t(n), out.pictures.size());
    ASSERT_TRUE(writeFile(dir.file("a.yuv"), out.All()));
    EXPECT_EQ(ffmpegHashes, FrameMd5(RawInput(dir.file("a.yuv"), w, h)));
}

// One layer at the same settings as ffmpeg's own libaom encoder: bit rate
// within 10 % and PSNR within 1 dB.
TEST(Av1Encoder, MatchesFfmpegLibaomAtSameSettings)
{
    const int w = 640, h = 360, fps = 30, n = 150;
    auto clip = TestClip(w, h, n, fps);
    ASSERT_EQ(size_t(n), clip.size());
    LibaomAv1Encoder enc;
    VideoCodec s = Av1Settings(w, h, 800, fps, 1);
    ASSERT_EQ(0, enc.InitEncode(&s, 2, 1200));
    EncodedSink sink;
    EncodeClip(enc, clip, w, h, fps, sink);
    TempDir dir;
    // The options repeat what the encoder picks for 640x360 on 2 cores in the setup test: 2
    // threads, quantizers 22 to 54 and speed 9, the last set through -aom-params. Changing the
    // adapter's choices means changing them here too. If a file cannot be written or ffmpeg fails,
    // the result keeps its zeros and the rate check below fails.
    const auto v = CompareWithFfmpeg(
        dir, clip, w, h, fps, Ivf(Frames(sink), "AV01", w, h, fps), "ivf",
        "-c:v libaom-av1 -usage realtime -cpu-used 8 -b:v 800k -minrate 800k -maxrate 800k -bufsize 800k"
        " -lag-in-frames 0 -aq-mode 3 -g 100000 -keyint_min 100000 -threads 2 -row-mt 1 -enable-cdef 1"
        " -qmin 22 -qmax 54 -undershoot-pct 50 -overshoot-pct 10"
        " -aom-params cpu-used=9:enable-tpl-model=0:enable-order-hint=0");
    EXPECT_NEAR(1.0, v.rateRatio, 0.10);
    // The floor matters because FfmpegPsnr returns 0 when it gets no output: two zeros would pass
    // the comparison on the next line.
    EXPECT_GT(v.psnrOurs, 25);
    EXPECT_NEAR(v.psnrTheirs, v.psnrOurs, 1.0);
    RecordProperty("rate_ratio_psnr_ours_theirs", std::to_string(v.rateRatio) + " " + std::to_string(v.psnrOurs) +
                                                      " " + std::to_string(v.psnrTheirs));
}

TEST(Av1Encoder, KeyPictureAfter8192Deltas)
{
    const int w = 16, h = 16;
    LibaomAv1Encoder enc;
    VideoCodec s = Av1Settings(w, h, 50, 30, 1);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1200));
    // Keeps just the index of each key picture instead of the bytes of more than 8000 pictures.
    // The index equals the picture number as long as each Encode call leads to one callback.
    struct Keys : EncodedImageCallback {
        std::vector<int> keys;
        int count = 0;
        int32_t Encoded(EncodedImage& e, const CodecSpecificInfo*, const RTPFragmentationHeader*) override
        {
            if (e.frameType == kKeyFrame)
                keys.push_back(count);
            ++count;
            return 0;
        }
    } sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    std::string pic(I420Bytes(w, h), 0x50);
    // Picture 0 is the key picture and 1 to 8192 are the 8192 deltas, so the next key picture is
    // 8193. The loop runs on to 8195 to show that the two after it are deltas again.
    for (int i = 0; i < 8194 + 2; ++i) {
        // The index wraps at 256, the size of the 16x16 luma plane, so the chroma bytes are never
        // touched.
        pic[size_t(i % 256)] = static_cast<char>(i);
        // Only the first picture is requested as a key picture, so the second one must be the
        // encoder's own decision.
        VideoFrameType t = i == 0 ? kKeyFrame : kDeltaFrame;
        VideoFrameType types[4] = {t, t, t, t};
        ASSERT_EQ(0, enc.Encode(Picture(pic, w, h, uint32_t(i * 3000)), nullptr, types));
    }
    EXPECT_EQ((std::vector<int>{0, 8193}), sink.keys);
}

TEST(Av1Encoder, SpeedTestReadsIvfSamples)
{
    TempDir dir;
    LibaomAv1Encoder enc;
    VideoCodec s = Av1Settings(320, 180, 300, 30, 1);
    ASSERT_EQ(0, enc.InitEncode(&s, 2, 1500));
    EmptyEncodedImageCallback none;
    enc.RegisterEncodeCompleteCallback(&none);
    EXPECT_EQ(-3, enc.GetEncodeSpeed(dir.file("missing.ivf").c_str()));
    // 64 bytes are enough for the 32-byte IVF header, so it is the wrong signature that is refused
    // here. The 4-byte file below has the right signature but no complete header; both give -4.
    ASSERT_TRUE(writeFile(dir.file("not.ivf"), std::string("RIFF") + std::string(60, '\0')));
    EXPECT_EQ(-4, enc.GetEncodeSpeed(dir.file("not.ivf").c_str()));
    ASSERT_TRUE(writeFile(dir.file("short.ivf"), "DKIF"));
    EXPECT_EQ(-4, enc.GetEncodeSpeed(dir.file("short.ivf").c_str()));

    // A sample of aomenc's, and the same sample whose second frame claims 2^28 + 1 bytes.
    ASSERT_EQ(0, runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=30 -frames:v 20 -pix_fmt yuv420p " +
                           shellQuote(dir.file("s.y4m")) + " && aomenc --quiet --rt --cpu-used=9 --ivf -o " +
                           shellQuote(dir.file("s.ivf")) + " " + shellQuote(dir.file("s.y4m")) + " 2>/dev/null")
                     .exitCode);
    EXPECT_GT(enc.GetEncodeSpeed(dir.file("s.ivf").c_str()), 0);
    std::string sample = readFile(dir.file("s.ivf"));
    // The first frame's size is stored at offset 32, right after the file header, lowest byte
    // first. Three of its four bytes are read, which is enough for a frame below 16 MiB.
    const uint32_t first = uint8_t(sample[32]) | uint8_t(sample[33]) << 8 | uint8_t(sample[34]) << 16;
    std::string bad = sample;
    // Skips the file header, the 12-byte frame header (4 for the size, 8 for the timestamp) and
    // the first frame's data. A first frame of 1000 bytes would put the second header at 1044.
    const size_t second = 32 + 12 + first;
    const uint32_t huge = (1u << 28) + 1;
    for (int i = 0; i < 4; ++i)
        bad[second + size_t(i)] = static_cast<char>(huge >> (8 * i));
    ASSERT_TRUE(writeFile(dir.file("bad.ivf"), bad));
    EXPECT_GT(enc.GetEncodeSpeed(dir.file("bad.ivf").c_str()), 0);   // the first picture still counts
    // Both headers are whole but half of the first frame's data is missing, so not a single
    // picture can be read and the answer is -1, unlike the case above.
    ASSERT_TRUE(writeFile(dir.file("cut.ivf"), sample.substr(0, 32 + 12 + first / 2)));
    EXPECT_EQ(-1, enc.GetEncodeSpeed(dir.file("cut.ivf").c_str()));
}

// aomenc's stream through our decoder gives ffmpeg's pictures, and the
// sequence header summary agrees with trace_headers.
TEST(Av1Decoder, DecodesAomencLikeFfmpeg)
{
    const int w = 640, h = 360;
    TempDir dir;
    ASSERT_EQ(0, runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 30 -pix_fmt yuv420p " +
                           shellQuote(dir.file("in.y4m")) + " && aomenc --quiet --rt --cpu-used=9 --ivf" +
                           " --target-bitrate=600 -o " + shellQuote(dir.file("a.ivf")) + " " +
                           shellQuote(dir.file("in.y4m")) + " 2>/dev/null")
                     .exitCode);
    std::string file = readFile(dir.file("a.ivf"));
    // The reader is given a pointer into file, and the offsets it returns are used on file as
    // well, so the string must stay alive and unchanged while the loop runs.
    IvfMemoryReader reader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_TRUE(reader.ReadFileHeader());
    LibDav1Decoder dec;
    DecodedSink out;
    VideoCodec s = Av1Settings(w, h, 600, 30, 1);
    ASSERT_EQ(0, dec.InitDecode(&s, 1));
    dec.RegisterDecodeCompleteCallback(&out);
    size_t offset;
    uint32_t size;
    uint64_t ts;
    int i = 0;
    LibDav1Decoder::SequenceHeader seq{};
    while (reader.NextFrame(offset, size, ts)) {
        std::string frame = file.substr(offset, size);
        // The sequence header is parsed from the first frame, where the stream has to carry it for
        // decoding to start.
        if (i == 0) {
            ASSERT_EQ(0, LibDav1Decoder::ParseSequenceHeader(seq, reinterpret_cast<const uint8_t*>(frame.data()),
                                                             frame.size()));
        }
        // Timestamps begin at 1000, so neither a zero default nor a plain frame count could pass
        // for the value handed through. The checks on back() need the picture to be delivered
        // before Decode returns.
        ASSERT_EQ(0, dec.Decode(Encoded(frame, i == 0 ? kKeyFrame : kDeltaFrame, uint32_t(1000 + i)), false,
                                nullptr, nullptr, 0));
        EXPECT_EQ(uint32_t(1000 + i), out.timeStamps.back());
        // 640 x 360 luma bytes plus two chroma planes of 320 x 180: 230400 + 2 x 57600 = 345600.
        EXPECT_EQ(345600u, out.pictures.back().size());
        ++i;
    }
    ASSERT_EQ(30, i);
    ASSERT_TRUE(writeFile(dir.file("ours.yuv"), out.All()));
    EXPECT_EQ(FrameMd5("-i " + shellQuote(dir.file("a.ivf"))), FrameMd5(RawInput(dir.file("ours.yuv"), w, h)));

    const auto traced = runOracle("ffmpeg -i " + shellQuote(dir.file("a.ivf")) +
                                  " -frames:v 1 -c copy -bsf:v trace_headers -f null - 2>&1").out;
    std::smatch m;
    // A trace line shows the field's name, its bits and then its decimal value; the pattern skips
    // the bits and captures the decimal.
    ASSERT_TRUE(std::regex_search(traced, m, std::regex("seq_profile +[01]+ = ([0-9]+)")));
    EXPECT_EQ(std::stoi(m[1]), seq.seq_profile);
    ASSERT_TRUE(std::regex_search(traced, m, std::regex("seq_level_idx\\[0\\] +[01]+ = ([0-9]+)")));
    EXPECT_EQ(std::stoi(m[1]), seq.seq_level_idx_0);
    // The source was made as yuv420p, so chroma is halved in both directions and present.
    EXPECT_EQ(1, seq.chroma_subsampling_x);
    EXPECT_EQ(1, seq.chroma_subsampling_y);
    EXPECT_EQ(0, seq.mono_chrome);
}

TEST(Av1Decoder, ToleratesUpperLayerLossesOnlyWithLayers)
{
    // Bit 0x04 of the first byte announces the extension, and the top three bits of the second
    // give the temporal id: 0x40 >> 5 is 2.
    std::string delta = "\x34\x40\x12\x00";   // an OBU header with an extension (temporal id 2)
    // No key picture comes first, so none of these can be decoded. With two layers the first two
    // failures answer 1, the third -1, and the fourth 1 again, so the count starts over after an
    // error. With one layer each failure is an error at once.
    struct {
        int layers;
        std::vector<int> answers;
    } cases[] = {{2, {1, 1, -1, 1}}, {1, {-1, -1}}};
    for (const auto& c : cases) {
        LibDav1Decoder dec;
        DecodedSink out;
        VideoCodec s = Av1Settings(64, 64, 100, 30, c.layers);
        ASSERT_EQ(0, dec.InitDecode(&s, 1));
        dec.RegisterDecodeCompleteCallback(&out);
        std::vector<int> got;
        for (size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(dec.Decode(Encoded(delta, kDeltaFrame), false, nullptr, nullptr, 0));
        EXPECT_EQ(c.answers, got) << c.layers << " layers";
    }
    EXPECT_EQ(2, LibDav1Decoder::FirstTemporalId(reinterpret_cast<const uint8_t*>(delta.data()), delta.size()));
    // Cut to one byte, the header still announces an extension that is not there; the answer falls
    // back to 0.
    EXPECT_EQ(0, LibDav1Decoder::FirstTemporalId(reinterpret_cast<const uint8_t*>(delta.data()), 1));
}

TEST(Av1Decoder, KeyPictureWithoutSequenceHeaderKeepsWaiting)
{
    LibDav1Decoder dec;
    DecodedSink out;
    VideoCodec s = Av1Settings(64, 64, 100, 30, 1);
    // The explicit length keeps the zero byte, which the constructor for a plain C string would
    // take as the end.
    std::string tdOnly("\x12\x00", 2);   // a temporal delimiter alone
    EXPECT_EQ(kVcmUninitialized, dec.Decode(Encoded(tdOnly, kKeyFrame), false, nullptr, nullptr, 0));
    ASSERT_EQ(0, dec.InitDecode(&s, 1));
    // InitDecode alone is not enough: until a callback is registered, Decode gives the same answer
    // as before initialisation.
    EXPECT_EQ(kVcmUninitialized, dec.Decode(Encoded(tdOnly, kKeyFrame), false, nullptr, nullptr, 0));
    dec.RegisterDecodeCompleteCallback(&out);
    EXPECT_EQ(-1, dec.Decode(Encoded(tdOnly, kKeyFrame), false, nullptr, nullptr, 0));
    EXPECT_EQ(-1, dec.Decode(Encoded(tdOnly, kDeltaFrame), false, nullptr, nullptr, 0));
    EXPECT_EQ(-1, dec.Decode(Encoded(tdOnly, kKeyFrame, 0, 0), false, nullptr, nullptr, 0));   // incomplete
    EXPECT_TRUE(out.pictures.empty());
    // Reset must still succeed on a decoder that has seen nothing but failures.
    EXPECT_EQ(0, dec.Reset());
}

} // namespace

// The OBU reader against ffprobe's key flags, unit by unit: libaom's real-time
// and good-quality (hidden frames) streams, each unit with its temporal
// delimiter (OBU streams, IVF) and without it (MP4 samples), the last OBU
// also without its size field; damaged units are refused.
TEST(Av1Obu, KeyUnitsAsFfprobeFlagsThem)
{
    TempDir dir;
    struct Case {
        // A key picture at least every 12 pictures means 0, 12, 24 and 36 in a stream of 40, which
        // satisfies the check for three or more at the end.
        const char* name;
        const char* mode;
    } cases[] = {{"realtime", "-usage realtime -cpu-used 8 -g 12"}, {"good", "-cpu-used 8 -g 12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string obu = dir.file(std::string(c.name) + ".obu");
        ASSERT_EQ(0, runOracle("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 40 "
                               "-c:v libaom-av1 " + std::string(c.mode) + " -b:v 300k -f obu " + shellQuote(obu))
                         .exitCode);
        const std::string stream = readFile(obu);
        // One row for each unit, its size in bytes and then its flags, with K marking a key unit.
        // The sizes serve to cut the raw stream into units.
        std::istringstream rows(
            runOracle("ffprobe -v error -show_entries packet=size,flags -of csv=p=0 " + shellQuote(obu)).out);
        size_t at = 0, units = 0, keys = 0, shown = 0;
        for (std::string row; std::getline(rows, row);) {
            const size_t size = std::stoul(row.substr(0, row.find(',')));
            const bool key = row.find('K') != std::string::npos;
            // Must come before the pointer is used: a size beyond the stream would send the reader
            // past its end.
            ASSERT_LE(at + size, stream.size());
            const auto* unit = reinterpret_cast<const uint8_t*>(stream.data()) + at;
            // The delimiter is 0x12 and a size byte of 0. Its fixed length of two bytes is what
            // allows unit + 2 below to skip it.
            ASSERT_EQ(0x12, unit[0]) << "unit " << units << " starts with no temporal delimiter";
            Av1UnitInfo info;
            ASSERT_TRUE(Av1ReadUnit(unit, size, info)) << "unit " << units;
            EXPECT_EQ(key, Av1IsKeyUnit(unit, size)) << "unit " << units;
            EXPECT_EQ(key, info.sequenceHeader) << "unit " << units;
            EXPECT_TRUE(info.frame);
            shown += info.showExisting;
            // Without the delimiter, as an MP4 sample.
            EXPECT_EQ(key, Av1IsKeyUnit(unit + 2, size - 2)) << "unit " << units;
            // The last OBU without its size field runs to the end.
            std::vector<uint8_t> tail(unit + 2, unit + size);
            // Steps from OBU to OBU: a header byte, an extension byte if bit 0x04 is set, the size
            // field, then the payload. It relies on every OBU having a size field, as in the
            // stream ffmpeg wrote here.
            for (size_t o = 0; o < tail.size();) {
                const bool ext = tail[o] & 0x04;
                size_t p = o + 1 + ext;
                uint64_t n = 0;
                // The size is LEB128: seven bits a byte, lowest first, with the top bit set while
                // more follow. Bytes 0xAC 0x02 give 44 + 2 x 128 = 300.
                for (int i = 0; i < 8; ++i) {
                    const uint8_t b = tail[p++];
                    n |= uint64_t(b & 0x7f) << (7 * i);
                    if (!(b & 0x80))
                        break;
                }
                // This payload ends exactly at the end of the unit, so it is the last OBU. Its
                // has-size bit is cleared and the size bytes are removed together, since either
                // change alone would garble it: 32 03 a b c becomes 30 a b c. The loop has to stop
                // there, as p and n no longer fit the shortened data.
                if (p + n == tail.size()) {
                    tail[o] &= ~0x02;
                    tail.erase(tail.begin() + long(o + 1 + ext), tail.begin() + long(p));
                    break;
                }
                o = p + n;
            }
            EXPECT_EQ(key, Av1IsKeyUnit(tail.data(), tail.size())) << "unit " << units;
            // A unit cut short inside an OBU, or with the forbidden bit, is refused.
            EXPECT_FALSE(Av1ReadUnit(unit, size - 1, info)) << "unit " << units;
            std::vector<uint8_t> forbidden(unit, unit + size);
            // Index 2 is the header of the first OBU after the delimiter, and 0x80 is its
            // forbidden bit.
            forbidden[2] |= 0x80;
            EXPECT_FALSE(Av1ReadUnit(forbidden.data(), forbidden.size(), info));
            at += size;
            ++units;
            keys += key;
        }
        // The units together must cover the whole stream, so no bytes were left out of the checks.
        EXPECT_EQ(stream.size(), at);
        EXPECT_EQ(40u, units);
        EXPECT_GE(keys, 3u);
        // Only the good-quality stream is expected to hide a frame and show it later; this makes
        // sure the test really met that case.
        if (std::string(c.name) == "good") {
            EXPECT_GT(shown, 0u) << "no hidden frame shown later";
        }
    }
    Av1UnitInfo info;
    EXPECT_FALSE(Av1ReadUnit(nullptr, 4, info));
    const uint8_t oversize[] = {0x12, 0x05, 0x00};   // a delimiter claiming 5 bytes
    EXPECT_FALSE(Av1ReadUnit(oversize, sizeof oversize, info));
    // Eight bytes with the continuation bit and then a ninth: AV1 allows a LEB128 value at most
    // eight bytes.
    const uint8_t longLeb[] = {0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    EXPECT_FALSE(Av1ReadUnit(longLeb, sizeof longLeb, info));
}
