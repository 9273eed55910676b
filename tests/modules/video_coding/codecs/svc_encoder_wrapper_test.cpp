// wexo:sanitize
// The layered encoder: rate and frame-rate tables of the send levels, level
// normalisation and re-rating, the software fallback after a framework
// encoder's -13, and two real OpenH264 layers that each decode in ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_codec_factories.h"
#include "modules/video_coding/codecs/svcwrapper/svc_encoder_wrapper.h"
#include "tests/modules/video_coding/codec_factories_scope.h"
#include "tests/support/test_support.h"

namespace svc_encoder_wrapper_test {

using namespace ruvedor;
using wexo::test::CodecFactoriesScope;
using wexo::test::runOracle;
using wexo::test::shellQuote;
using wexo::test::TempDir;
using wexo::test::writeFile;

namespace {

// Kept outside the encoders, so the counts outlast an encoder that the wrapper has dropped. A
// non-zero answer makes each Encode fail with it.
struct FakeLog {
    int created = 0, encodes = 0, rates = 0;
    uint32_t lastKbps = 0, lastFps = 0;
    int32_t answer = 0;
};
// Separate logs show which factory an encoder came from. Each test that uses the fakes resets them
// by assignment before building its wrapper.
FakeLog g_framework, g_software;

// Stands in for a layer's encoder: it logs calls and answers each picture with a single one-byte
// key frame, so the tests see the wrapper's routing and labelling without real video.
class FakeEncoder : public VideoEncoder {
public:
    explicit FakeEncoder(FakeLog& log) : log_(log) { ++log_.created; }
    int32_t InitEncode(const VideoCodec* s, int, uint32_t) override
    {
        w_ = s->width;
        h_ = s->height;
        return 0;
    }
    int32_t Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType*) override
    {
        ++log_.encodes;
        // A failing call is still counted but delivers nothing, which lets a test tell an attempt
        // from an output.
        if (log_.answer)
            return log_.answer;
        // The picture must already be scaled to the width this layer was initialised with.
        EXPECT_EQ(image.width, w_);
        EncodedImage e;
        // Lives on the stack, so the receiver has to copy it during the callback.
        uint8_t byte = 0x65;
        e.buffer = &byte;
        e.length = 1;
        e.frameType = kKeyFrame;
        RTPFragmentationHeader f;
        f.SetCapacity(1);
        f.fragmentationLength[0] = 1;
        // The descriptor is handed over as zero; whatever a test later finds in it was put there
        // by the wrapper.
        f.fragmentationLayer[0] = 0;
        f.fragmentationVectorSize = 1;
        return callback_->Encoded(e, nullptr, &f);
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* c) override
    {
        callback_ = c;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t kbps, uint32_t fps) override
    {
        ++log_.rates;
        log_.lastKbps = kbps;
        log_.lastFps = fps;
        return 0;
    }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "Fake"; }

private:
    FakeLog& log_;
    EncodedImageCallback* callback_ = nullptr;
    uint32_t w_ = 0, h_ = 0;
};

FakeLog g_av1;
VideoEncoder* Framework(VideoCodecType) { return new FakeEncoder(g_framework); }
VideoEncoder* Software(const char*) { return new FakeEncoder(g_software); }
VideoEncoder* Av1() { return new FakeEncoder(g_av1); }
// A null encoder stands for a build without AV1 and must lead the wrapper to its software
// fallback.
VideoEncoder* NoAv1() { return nullptr; }

// What the wrapper delivered for one layer of one picture, with the units stored behind start
// codes.
struct Seen {
    uint8_t layer;
    uint32_t codecType;
    uint16_t descriptor;
    std::vector<uint8_t> bytes;
};

class Collector : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* f) override
    {
        // Reads info without a check. The fake passes null there, so the wrapper has to supply it.
        // Only the first fragment's descriptor is kept.
        Seen s{info->codecSpecific.H264.layerIndex, info->codecType, f->fragmentationLayer[0], {}};
        for (int i = 0; i < f->fragmentationVectorSize; ++i) {
            // A start code before every unit makes the bytes of a layer a stream that can be
            // written to a file as it is.
            s.bytes.insert(s.bytes.end(), {0, 0, 0, 1});
            const uint8_t* d = image.buffer + f->fragmentationOffset[i];
            s.bytes.insert(s.bytes.end(), d, d + f->fragmentationLength[i]);
        }
        seen.push_back(s);
        return 0;
    }
    std::vector<Seen> seen;
};

// Sizes run from the lowest layer to the top one, and the last is also the size of the input
// picture, so the list must not be empty.
VideoCodec Layers(std::vector<std::pair<int, int>> sizes, int temporal)
{
    VideoCodec s{};
    s.codecType = kVideoCodecH264SVC;
    s.width = static_cast<uint16_t>(sizes.back().first);
    s.height = static_cast<uint16_t>(sizes.back().second);
    s.maxFramerate = 30;
    s.codecSpecific.H264.temporalLayers = static_cast<uint8_t>(temporal);
    s.codecSpecific.H264.spatialLayers = static_cast<uint8_t>(sizes.size());
    // Rates grow by 400000 bit/s per layer: layer 0 gets 400 kbps, layer 1 gets 800 and layer 2
    // gets 1200.
    for (size_t i = 0; i < sizes.size(); ++i)
        s.codecSpecific.H264.layers[i] = {static_cast<uint32_t>(sizes[i].first), static_cast<uint32_t>(sizes[i].second),
                                          30.0f, 400000u * static_cast<uint32_t>(i + 1)};
    return s;
}

} // namespace

// Checks the static tables first, then how a wrapper of two layers corrects requested send levels
// and passes the resulting rates on to its encoders.
TEST(SvcEncoderWrapper, LevelTablesAndNormalisation)
{
    // t is the number of temporal layers and fps the rate expected from 30. The two tables are
    // independent: one layer at level 8 gives 0.625 and 19 fps (18.75 rounded up), while three
    // layers at level 1 give 0.4 and 7 fps.
    struct Case {
        int t, level;
        double factor;
        uint32_t fps;
    } cases[] = {
        {1, 8, 0.625, 19}, {1, 1, 0.25, 8}, {1, 15, 1.0, 30}, {2, 1, 0.6, 15}, {2, 3, 1.0, 30},
        {3, 1, 0.4, 7},    {3, 6, 0.925, 26}, {3, 7, 1.0, 30}, {4, 3, 0.4, 7}, {4, 15, 1.0, 30},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SvcEncoderWrapper::RateFactor(c.t, c.level), c.factor) << c.t << "/" << c.level;
        EXPECT_EQ(SvcEncoderWrapper::LevelFrameRate(c.t, c.level, 30), c.fps) << c.t << "/" << c.level;
    }

    g_framework = g_software = FakeLog{};
    SvcEncoderWrapper w(SvcLayerFactories{Framework, Software});
    VideoCodec s = Layers({{320, 180}, {640, 360}}, 1);
    ASSERT_EQ(w.InitEncode(&s, 1, 1200), 0);
    EXPECT_EQ(g_framework.created, 1);   // 640 x 360 goes to the framework, 320 x 180 to software
    EXPECT_EQ(g_software.created, 1);
    // Entry 7 belongs to level 8, so the table is indexed by level minus one: 800 * 0.625 = 500
    // kbps.
    EXPECT_EQ(w.RateTable(1)[7], static_cast<uint32_t>(800 * 0.625));
    const uint8_t all[4] = {15, 15, 15, 15};
    // Only layers 0 and 1 exist, so the levels asked for 2 and 3 come back as 0.
    w.SetEncoderSendLevel(all);
    EXPECT_EQ(std::vector<uint8_t>(w.SendLevels(), w.SendLevels() + 4), (std::vector<uint8_t>{15, 15, 0, 0}));
    const uint8_t beyond[4] = {0, 0, 5, 0};
    // A request for a layer above the top one moves to the top layer at full level: 5 for layer 2
    // becomes 15 for layer 1.
    w.SetEncoderSendLevel(beyond);
    EXPECT_EQ(std::vector<uint8_t>(w.SendLevels(), w.SendLevels() + 4), (std::vector<uint8_t>{0, 15, 0, 0}));
    const int before = g_framework.rates;
    w.SetEncoderSendLevel(beyond);   // unchanged: no re-rating
    EXPECT_EQ(g_framework.rates, before);
    const uint8_t eight[4] = {8, 8, 0, 0};
    // The framework encoder serves layer 1 alone, so its log shows that layer's rate at level 8:
    // 500 of 800 kbps and 19 of 30 fps.
    w.SetEncoderSendLevel(eight);
    EXPECT_EQ(g_framework.lastKbps, 500u);
    EXPECT_EQ(g_framework.lastFps, 19u);
}

// The codec is chosen layer by layer: with three layers the upper two are H.265 from the framework
// and the lowest is H.264 from software. A single Encode must then deliver all three.
TEST(SvcEncoderWrapper, H265TopTwoLayersUseTheFrameworkTheLowestSoftwareH264)
{
    g_framework = g_software = FakeLog{};
    SvcEncoderWrapper w(SvcLayerFactories{Framework, Software});
    VideoCodec s = Layers({{320, 180}, {640, 360}, {1280, 720}}, 1);
    // Layers() sets the layered H.264 type, so the change has to come before InitEncode picks the
    // encoders.
    s.codecType = kVideoCodecH265;
    ASSERT_EQ(w.InitEncode(&s, 1, 1200), 0);
    EXPECT_EQ(g_framework.created, 2);
    EXPECT_EQ(g_software.created, 1);
    Collector out;
    w.RegisterEncodeCompleteCallback(&out);
    const uint8_t levels[4] = {15, 15, 15, 0};
    w.SetEncoderSendLevel(levels);
    std::vector<uint8_t> picture(1280 * 720 * 3 / 2, 100);
    RawImage r;
    r.width = 1280;
    r.height = 720;
    r.buffer = picture.data();
    r.length = r.size = static_cast<uint32_t>(picture.size());
    // One frame type per possible layer; the fourth entry has no layer here.
    VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
    ASSERT_EQ(w.Encode(r, nullptr, key), 0);
    ASSERT_EQ(out.seen.size(), 3u);   // scaled layer by layer, top first
    // The codec type is reported per layer, 5 for the two H.265 layers and 3 for the H.264 one,
    // since a single stream mixes them.
    EXPECT_EQ(out.seen[0].codecType, 5u);
    EXPECT_EQ(out.seen[1].codecType, 5u);
    EXPECT_EQ(out.seen[2].codecType, 3u);
    EXPECT_EQ(out.seen[2].layer, 0);
}

// The framework encoder initialises well and fails on its first picture. The wrapper must replace
// it and encode that same picture again, so the caller sees success and no layer is missing.
TEST(SvcEncoderWrapper, FrameworkResetFailureFallsBackToSoftwareOnce)
{
    g_framework = g_software = FakeLog{};
    g_framework.answer = -13;
    SvcEncoderWrapper w(SvcLayerFactories{Framework, Software});
    VideoCodec s = Layers({{320, 180}, {640, 360}}, 1);
    ASSERT_EQ(w.InitEncode(&s, 1, 1200), 0);
    Collector out;
    w.RegisterEncodeCompleteCallback(&out);
    const uint8_t levels[4] = {15, 15, 0, 0};
    w.SetEncoderSendLevel(levels);
    std::vector<uint8_t> picture(640 * 360 * 3 / 2, 128);
    RawImage r;
    r.width = 640;
    r.height = 360;
    r.buffer = picture.data();
    r.length = r.size = static_cast<uint32_t>(picture.size());
    VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
    ASSERT_EQ(w.Encode(r, nullptr, key), 0);
    // The framework encoder is tried once and not again after its -13.
    EXPECT_EQ(g_framework.encodes, 1);
    EXPECT_EQ(g_software.created, 2);   // the fallback for layer 1 beside layer 0's
    ASSERT_EQ(out.seen.size(), 2u);     // the same picture, top layer first
    EXPECT_EQ(out.seen[0].layer, 1);
    // Layer 1 now comes from the software encoder and is labelled like it.
    EXPECT_EQ(out.seen[0].codecType, 3u);
    // Both descriptors give two spatial layers and differ only in the layer number, so the
    // fallback leaves the labelling as it was.
    EXPECT_EQ(out.seen[0].descriptor, MakeLayerDescriptor(0, 1, 2, true, 0));
    EXPECT_EQ(out.seen[1].descriptor, MakeLayerDescriptor(0, 0, 2, true, 0));
    // Reading the error clears it: the first call gives 2 and the next one 0.
    EXPECT_EQ(w.GetCodecError(), 2);
    EXPECT_EQ(w.GetCodecError(), 0);
    // The name is built from the inner encoder's "Fake" behind a fixed prefix.
    EXPECT_STREQ(w.GetEncodeType(), "SVC_Fake");
}

// Runs the same two layers once with an AV1 factory and once with one that returns null. In the
// second run both layers must become software H.264, and the reported codec type has to follow.
TEST(SvcEncoderWrapper, Av1LayersUseLibaomOrFallBackToSoftwareH264)
{
    struct Case {
        VideoEncoder* (*av1)();
        int av1Created, softwareCreated;
        uint32_t codecType;
    };
    // The first case expects two AV1 encoders and type 7, the second two software encoders and
    // type 3. Logs and wrapper are new in each round, so the counts do not add up across them.
    for (const Case& c : {Case{Av1, 2, 0, 7u}, Case{NoAv1, 0, 2, 3u}}) {
        g_framework = g_software = g_av1 = FakeLog{};
        SvcEncoderWrapper w(SvcLayerFactories{Framework, Software, c.av1});
        VideoCodec s = Layers({{320, 180}, {640, 360}}, 3);
        s.codecType = kVideoCodecAV1;
        ASSERT_EQ(w.InitEncode(&s, 1, 1200), 0);
        EXPECT_EQ(g_av1.created, c.av1Created);
        EXPECT_EQ(g_software.created, c.softwareCreated);
        EXPECT_EQ(g_framework.created, 0);   // no framework encoder for AV1
        Collector out;
        w.RegisterEncodeCompleteCallback(&out);
        const uint8_t levels[4] = {15, 15, 0, 0};
        w.SetEncoderSendLevel(levels);
        std::vector<uint8_t> picture(640 * 360 * 3 / 2, 90);
        RawImage r;
        r.width = 640;
        r.height = 360;
        r.buffer = picture.data();
        r.length = r.size = static_cast<uint32_t>(picture.size());
        VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
        ASSERT_EQ(w.Encode(r, nullptr, key), 0);
        // The top layer comes first, so the descriptor checked below is that of layer 1 of 2: (2 -
        // 1) << 4 is 16, 1 << 2 is 4, together 20.
        ASSERT_EQ(out.seen.size(), 2u);
        for (const Seen& p : out.seen)
            EXPECT_EQ(p.codecType, c.codecType);
        // Both are software encoders making their own temporal layers: the
        // descriptor keeps the encoder's temporal bits (0 here) and gets the layer's.
        EXPECT_EQ(out.seen[0].descriptor, ((2 - 1) & 3) << 4 | (1 & 3) << 2);
    }
}

// Real encoders replace the fakes here: eight pictures are encoded in two sizes, the output is
// sorted by layer, and each layer must decode by itself to eight frames of its own size.
TEST(SvcEncoderWrapper, EachOpenH264LayerDecodesInFfmpeg)
{
    // Declared before the scope object that holds its address, so it is destroyed after it.
    VCMCodecFactories table;
    AddH264CodecFactories(table);
    CodecFactoriesScope installed(&table);
    TempDir dir;
    const std::string src = dir.file("src.yuv");
    ASSERT_EQ(runOracle("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 8 -pix_fmt yuv420p "
                        "-f rawvideo -y " + shellQuote(src))
                  .exitCode,
              0);
    std::string data = wexo::test::readFile(src);
    const size_t n = 320 * 240 * 3 / 2;
    // The loop below cuts eight slices of 115200 bytes out of data, so a short clip has to stop
    // the test here.
    ASSERT_EQ(data.size(), 8 * n);
    // Built without layer factories, unlike the wrappers above, so none of the fakes takes part.
    SvcEncoderWrapper w;
    VideoCodec s = Layers({{160, 120}, {320, 240}}, 2);
    std::strcpy(s.encoderImpl, "openh264");
    ASSERT_EQ(w.InitEncode(&s, 1, 1200), 0);
    Collector out;
    w.RegisterEncodeCompleteCallback(&out);
    const uint8_t levels[4] = {15, 15, 0, 0};
    w.SetEncoderSendLevel(levels);
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> picture(data.begin() + i * n, data.begin() + (i + 1) * n);
        RawImage r;
        r.width = 320;
        r.height = 240;
        r.buffer = picture.data();
        r.length = r.size = static_cast<uint32_t>(n);
        // 6000 ticks at 90 kHz are 1/15 s, the frame interval of the clip.
        r.timeStamp = 6000u * i;
        // Only entry 0 asks for a key frame. Layer 1 is asked for a delta even on the first
        // picture and must still give a stream that decodes from its start.
        VideoFrameType t[4] = {i == 0 ? kKeyFrame : kDeltaFrame, kDeltaFrame, kDeltaFrame, kDeltaFrame};
        ASSERT_EQ(w.Encode(r, nullptr, t), 0);
    }
    // Output of the two layers arrives interleaved, so it is collected into one stream per layer.
    std::string stream[2];
    for (const Seen& p : out.seen) {
        // An assertion and not an expectation, because the layer number indexes the two streams
        // just below.
        ASSERT_LT(p.layer, 2);
        // The layer number is reported twice, in the codec info and in the descriptor, and the two
        // must agree.
        EXPECT_EQ(LayerSpatialId(p.descriptor), p.layer);
        EXPECT_EQ(LayerSpatialCount(p.descriptor), 2);
        stream[p.layer].append(p.bytes.begin(), p.bytes.end());
    }
    const char* sizes[2] = {"160x120", "320x240"};
    for (int layer = 0; layer < 2; ++layer) {
        const std::string file = dir.file("l" + std::to_string(layer) + ".h264");
        ASSERT_TRUE(writeFile(file, stream[layer]));
        // With -count_frames ffprobe decodes the whole file, so the last number counts frames
        // really read. The separator is x throughout, which gives "160x120x8" for layer 0.
        auto probe = runOracle("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames "
                               "-of csv=p=0:s=x " + shellQuote(file));
        EXPECT_EQ(probe.out, std::string(sizes[layer]) + "x8\n") << "layer " << layer;
    }
}

}  // namespace svc_encoder_wrapper_test
