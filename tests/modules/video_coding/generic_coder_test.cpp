// wexo:sanitize
// The generic encoder and decoder around fake codecs: send-level filtering
// and descriptor rewrite of layered pictures, the capacity probe, RTP video
// headers and payload types, the frame dropper's patterns, key-frame gating
// and the decoded-picture road to the renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "tests/modules/video_coding/vcm_test_clock.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

// One recorded SendData call. Bytes, layer descriptors and header are copied, as the call passes
// pointers. With no fragmentation header layers stays empty, and with hasHeader false the header
// is all zero and says nothing.
struct SentPicture {
    FrameType type;
    uint8_t payloadType;
    uint32_t timeStamp;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> layers;
    bool hasHeader;
    RTPVideoHeader header;
    int value;
};

class FakePacketizer : public VCMPacketizationCallback {
public:
    int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, const uint8_t* data,
                     uint32_t size, const RTPFragmentationHeader* frag, const RTPVideoHeader* header, uint16_t,
                     bool, int value) override
    {
        SentPicture p{frameType, payloadType, timeStamp, std::vector<uint8_t>(data, data + size), {}, header != nullptr,
                      {}, value};
        if (header)
            p.header = *header;
        if (frag)
            p.layers.assign(frag->fragmentationLayer, frag->fragmentationLayer + frag->fragmentationVectorSize);
        sent.push_back(p);
        // The picture is recorded even when answer is an error, so a failing send still adds to
        // sent.
        return answer;
    }
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t, const RTPFragmentationHeader*,
                             const RTPVideoHeader*, int) override
    {
        ++encodedCalls;
        return 0;
    }
    std::vector<SentPicture> sent;
    int encodedCalls = 0;
    int32_t answer = 0;
};

// Hands back each input as its own encoded picture after a set encode time.
class FakeEncoder : public VideoEncoder {
public:
    explicit FakeEncoder(VcmFakeClock& clock) : clock(clock) {}
    int32_t InitEncode(const VideoCodec*, int, uint32_t) override { return 0; }
    // Plays one encode: it counts the call, perhaps asks for a retry, moves the fake clock by
    // encodeMs and then delivers the input as output within the same call. A callback must be
    // registered before a call that gets past the retry branch.
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* types) override
    {
        ++encodes;
        // A retry returns before the clock moves and before any output, but encodes has already
        // counted it. Tests use that count to tell how often the wrapper called.
        if (retries > 0) {
            --retries;
            return kVcmEncodeRetry;
        }
        clock.AdvanceMs(encodeMs);
        EncodedImage out;
        out.timeStamp = image.timeStamp;
        out.frameType = types[0];
        // The output shares the input's bytes, so the 1 to 6 put in by SendRig arrive unchanged at
        // the packetizer.
        out.buffer = image.buffer;
        out.length = image.length;
        out.qp = 30;
        CodecSpecificInfo ci{};
        ci.codecType = codecType;
        // Info passed by the caller replaces the whole structure, codecType included. That is how
        // a test sends a VP8 picture and then a layered one through the same encoder.
        if (info)
            ci = *info;
        // Fragmentation is passed on only after SendRig::Layered has filled it. The callback's
        // result becomes the encoder's result, which carries a packetizer error back to the caller
        // of Encode.
        return callback->Encoded(out, &ci, frag.fragmentationVectorSize ? &frag : nullptr);
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override
    {
        callback = cb;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return rateAnswer; }
    int32_t SetQP(VideoCodecQpMode) override { return 0; }

    VcmFakeClock& clock;
    EncodedImageCallback* callback = nullptr;
    VideoCodecType codecType = kVideoCodecH264;
    RTPFragmentationHeader frag;
    int encodeMs = 5;
    int encodes = 0;
    int retries = 0;
    int32_t rateAnswer = 0;
};

// The whole send path: generic encoder, fake encoder, callback, fake packetizer. Members are built
// in the order of declaration, so clock must stay above encoder and callback, and encoder above
// generic, since those take them as constructor arguments.
struct SendRig {
    VcmFakeClock clock;
    FakePacketizer packetizer;
    FakeEncoder encoder{clock};
    VCMEncodedFrameCallback callback{&clock};
    VCMGenericEncoder generic{encoder};
    VideoFrame frame;
    uint32_t ts = 0;

    SendRig()
    {
        callback.SetTransportCallback(&packetizer);
        callback.SetPayloadType(96);
        generic.RegisterEncodeCallback(&callback);
        // Six bytes are one I420 picture of 2 x 2: four luma samples and one sample for each of
        // the two chroma planes.
        frame.VerifyAndAllocate(6);
        frame.length = 6;
        frame.width = 2;
        frame.height = 2;
        for (int i = 0; i < 6; ++i)
            frame.buffer[i] = static_cast<uint8_t>(i + 1);
    }
    // Makes the following pictures layered: the 6 bytes are split into two fragments of 3 with the
    // same descriptor. spatial is the picture's own layer, top the highest encoded layer and level
    // its drop level. The descriptor stores the number of layers, hence top + 1, and the filter
    // test subtracts 1 again.
    void Layered(int spatial, int top, int level)
    {
        encoder.frag.SetCapacity(2);
        encoder.frag.fragmentationVectorSize = 2;
        for (int i = 0; i < 2; ++i) {
            encoder.frag.fragmentationOffset[i] = i * 3;
            encoder.frag.fragmentationLength[i] = 3;
            encoder.frag.fragmentationLayer[i] = MakeLayerDescriptor(0, spatial, top + 1, false, level);
        }
        encoder.codecType = kVideoCodecH264SVC;
    }
    int32_t Encode(FrameType type = kVideoFrameDelta)
    {
        // The time stamp moves on before each encode, so every call is a new picture; 3000 ticks
        // are a thirtieth of a second on the 90 kHz RTP clock. Repeating a picture needs
        // generic.Encode with the time stamp left alone.
        frame.timeStamp = ts += 3000;
        FrameType types[4] = {type, type, type, type};
        return generic.Encode(frame, nullptr, types, clock.MillisecondTimestamp());
    }
};

} // namespace

TEST(VcmEncodedFrameCallback, SendLevelFiltersLayeredPictures)
{
    struct Case {
        // Input to SetEncoderSendLevel: bytes 0 to 2 are limits for spatial layers 0 to 2, and a
        // picture passes when its drop level is below the limit of its layer. The last byte is set
        // in the rows where receivers want more layers than are encoded.
        uint8_t level[4];
        int spatial, top, dropLevel;
        bool sent;
        int sentTop;
    };
    // In the row {0x0F, 0x0F, 0, 0} with top 2, layer 2 has limit 0, so layer 1 is the highest one
    // taken: a layer 1 picture goes out with its descriptors changed from top 2 to top 1. The last
    // two rows differ in byte 0 alone: drop level 9 is below 0x0F and passes, but is above 0x01
    // and is held back. sentTop is not read where sent is false.
    const Case cases[] = {
        {{0x03, 0, 0, 0}, 0, 0, 3, false, 0},            // level 3 at or above 3: held back
        {{0x04, 0, 0, 0}, 0, 0, 3, true, 0},
        {{0x0F, 0x02, 0, 0}, 1, 1, 2, false, 1},          // layer 1 filtered by its own byte
        {{0x0F, 0x03, 0, 0}, 1, 1, 2, true, 1},
        {{0x0F, 0x0F, 0, 0}, 1, 2, 0, true, 1},           // top 2 encoded, receivers take 1: rewritten
        {{0x0F, 0x0F, 0, 0}, 2, 2, 0, false, 1},          // and layer 2 itself is not sent
        {{0x0F, 0x00, 0x00, 0x02}, 1, 1, 9, true, 1},     // receivers want more layers: own top always goes
        {{0x0F, 0x00, 0x00, 0x02}, 0, 1, 9, true, 1},
        {{0x01, 0x00, 0x00, 0x02}, 0, 1, 9, false, 1},
    };
    for (const Case& c : cases) {
        SendRig rig;
        rig.callback.SetEncoderSendLevel(c.level);
        rig.Layered(c.spatial, c.top, c.dropLevel);
        // A picture that is held back still counts as a successful encode, so the caller cannot
        // tell filtering from the return value.
        EXPECT_EQ(rig.Encode(), 0);
        ASSERT_EQ(rig.packetizer.sent.size(), c.sent ? 1u : 0u) << c.spatial << "/" << c.dropLevel;
        if (c.sent) {
            const SentPicture& p = rig.packetizer.sent[0];
            ASSERT_EQ(p.layers.size(), 2u);
            for (uint16_t d : p.layers)
                EXPECT_EQ(LayerSpatialCount(d) - 1, c.sentTop);
            EXPECT_EQ(p.header.layerIndex, 0);   // from the codec information
            EXPECT_EQ(p.header.codec, 14u);
        }
    }
}

TEST(VcmEncodedFrameCallback, LayeredPictureWithoutDescriptorsGoesUnfiltered)
{
    SendRig rig;
    // Limits of zero would hold back a layered picture with descriptors. This one has no
    // fragmentation header, hence no layer to compare, and has to go out.
    const uint8_t none[4] = {0, 0, 0, 0};
    rig.callback.SetEncoderSendLevel(none);
    rig.encoder.codecType = kVideoCodecH265;
    EXPECT_EQ(rig.Encode(), 0);
    ASSERT_EQ(rig.packetizer.sent.size(), 1u);
    EXPECT_EQ(rig.packetizer.sent[0].header.codec, 16u);
}

// Budget 10 ms (100 fps): delta frames of 50 ms overrun by 40 ms each, key
// frames count a fifth of their time.
TEST(VcmEncoderCapacityProbe, OverrunFromTopLayerEncodeTimes)
{
    // Delta: 25 pictures overrun by 25 x 40 = 1000 ms, which is not yet above the threshold, and
    // the 26th makes it 1040. Key: a fifth of 50 ms is 10 ms, exactly the budget, so no overrun
    // builds up however many are encoded.
    for (bool key : {false, true}) {
        SendRig rig;
        VCMEncoderCapacityProbe probe;
        // Before Start the probe reports 0; without this, a probe that was never started would
        // look like one without pictures.
        EXPECT_EQ(probe.Exhausted(0), 0);
        probe.Start(100);
        rig.callback.SetEncoderCapacityProbe(&probe);
        // Layer 0 with top 0 makes every picture one of the top layer, the layer whose encode
        // times the probe counts.
        rig.Layered(0, 0, 0);
        rig.encoder.encodeMs = 50;
        for (int i = 0; i < 25; ++i)
            rig.Encode(key ? kVideoFrameKey : kVideoFrameDelta);
        EXPECT_EQ(probe.Exhausted(rig.clock.MillisecondTimestamp()), 0);   // 1000 ms: not above
        rig.Encode(key ? kVideoFrameKey : kVideoFrameDelta);
        EXPECT_EQ(probe.Exhausted(rig.clock.MillisecondTimestamp()), key ? 0 : -1);
        rig.clock.AdvanceMs(1001);
        EXPECT_EQ(probe.Exhausted(rig.clock.MillisecondTimestamp()), 1);   // no picture for a second
        probe.Reset();
        EXPECT_EQ(probe.Exhausted(rig.clock.MillisecondTimestamp()), 0);
    }
}

TEST(VcmEncodedFrameCallback, HeadersPayloadTypesAndKeyFrameCount)
{
    SendRig rig;
    // Payload type 100 goes with VP8 pictures and the normal 96 with those of other codecs. The
    // choice is made per picture from its codec information, as the first and third pictures sent
    // below show.
    rig.callback.SetFallback(kVideoCodecVP8, 100);
    CodecSpecificInfo vp8{};
    vp8.codecType = kVideoCodecVP8;
    vp8.codecSpecific.VP8.pictureId = 1234;
    vp8.codecSpecific.VP8.temporalIdx = 1;
    vp8.codecSpecific.VP8.tl0PicIdx = 7;
    vp8.codecSpecific.VP8.keyIdx = 3;
    vp8.codecSpecific.VP8.layerSync = true;
    rig.frame.timeStamp = 9000;
    FrameType key[4] = {kVideoFrameKey, kVideoFrameKey, kVideoFrameKey, kVideoFrameKey};
    EXPECT_EQ(rig.generic.Encode(rig.frame, &vp8, key, rig.clock.MillisecondTimestamp()), 0);
    // Same time stamp 9000 as the call before. Both encodes are sent, but they belong to one
    // picture, so the key-frame count rises just once for the two.
    EXPECT_EQ(rig.generic.Encode(rig.frame, &vp8, key, rig.clock.MillisecondTimestamp()), 0);   // same picture
    CodecSpecificInfo svc{};
    svc.codecType = kVideoCodecH264SVC;
    svc.codecSpecific.H264.pictureId = 77;
    svc.codecSpecific.H264.layerSyncInfo = 0xA5A5A5A5;
    svc.codecSpecific.H264.layerIndex = 2;
    rig.frame.timeStamp = 12000;
    EXPECT_EQ(rig.generic.Encode(rig.frame, &svc, key, rig.clock.MillisecondTimestamp()), 0);
    // Takes its time stamp from the rig's own counter, which is still 0, so this picture has 3000
    // although 12000 went before. It is a delta frame and leaves the key-frame count alone.
    rig.Encode();   // plain H.264: no header

    ASSERT_EQ(rig.packetizer.sent.size(), 4u);
    const SentPicture& a = rig.packetizer.sent[0];
    EXPECT_EQ(a.payloadType, 100);   // the fallback codec's payload type
    EXPECT_EQ(a.type, kVideoFrameKey);
    ASSERT_TRUE(a.hasHeader);
    EXPECT_EQ(a.header.codec, 8u);
    EXPECT_EQ(a.header.codecHeader.VP8.pictureId, 1234);
    EXPECT_EQ(a.header.codecHeader.VP8.temporalIdx, 1);
    EXPECT_EQ(a.header.codecHeader.VP8.tl0PicIdx, 7);
    EXPECT_EQ(a.header.codecHeader.VP8.keyIdx, 3);
    EXPECT_TRUE(a.header.codecHeader.VP8.layerSync);
    const SentPicture& c = rig.packetizer.sent[2];
    EXPECT_EQ(c.payloadType, 96);
    EXPECT_EQ(c.header.codecHeader.Layered.pictureId, 77);
    EXPECT_EQ(c.header.codecHeader.Layered.layerSyncInfo, 0xA5A5A5A5u);
    EXPECT_EQ(c.header.layerIndex, 2);
    EXPECT_FALSE(rig.packetizer.sent[3].hasHeader);
    EXPECT_EQ(rig.packetizer.sent[3].bytes, std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));
    // One SendEncodedFrame call went along with each of the four sent pictures, with or without a
    // video header.
    EXPECT_EQ(rig.packetizer.encodedCalls, 4);
    EXPECT_EQ(rig.callback.KeyFrameSent(), 2u);   // two key pictures, three key encodes
    EXPECT_EQ(rig.callback.EncodeTime(), 5);

    // The error passes from the packetizer through the callback and the fake encoder to the caller
    // unchanged. With the transport callback removed, the same path ends in kVcmUninitialized.
    rig.packetizer.answer = -3;
    EXPECT_EQ(rig.Encode(), -3);
    rig.callback.SetTransportCallback(nullptr);
    EXPECT_EQ(rig.Encode(), kVcmUninitialized);
}

TEST(VcmGenericEncoder, RefusesWithoutCallbackAndRetriesScreenContentOnce)
{
    VcmFakeClock clock;
    FakeEncoder encoder(clock);
    VCMGenericEncoder generic(encoder);
    VideoFrame frame;
    FrameType types[4] = {kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta, kVideoFrameDelta};
    // With no callback registered the wrapper refuses before it calls the encoder, so encodes
    // stays 0.
    EXPECT_EQ(generic.Encode(frame, nullptr, types, 0), kVcmUninitialized);
    EXPECT_EQ(encoder.encodes, 0);

    FakePacketizer packetizer;
    VCMEncodedFrameCallback callback(&clock);
    callback.SetTransportCallback(&packetizer);
    generic.RegisterEncodeCallback(&callback);
    VideoCodec settings{};
    settings.codecType = kVideoCodecH264;
    settings.startBitrateKbps = 300;
    settings.maxFramerate = 15;
    settings.mode = 0;
    EXPECT_EQ(generic.InitEncode(&settings, 1, 1200), 0);
    EXPECT_EQ(generic.BitRate(), 300u);
    EXPECT_EQ(generic.FrameRate(), 15u);
    // Asks for one retry. In mode 0 the answer goes straight to the caller after a single encoder
    // call; in mode 1, set below, the wrapper calls again by itself.
    encoder.retries = 1;
    EXPECT_EQ(generic.Encode(frame, nullptr, types, 0), kVcmEncodeRetry);   // camera content: no retry
    EXPECT_EQ(encoder.encodes, 1);
    settings.mode = 1;
    generic.InitEncode(&settings, 1, 1200);
    encoder.retries = 1;
    EXPECT_EQ(generic.Encode(frame, nullptr, types, 0), 0);
    // One call from before plus two now: the first asked for a retry, the second succeeded. With
    // two retries pending, the next Encode makes two calls again, reaching 5, and gives up.
    EXPECT_EQ(encoder.encodes, 3);
    encoder.retries = 2;
    EXPECT_EQ(generic.Encode(frame, nullptr, types, 0), kVcmEncodeRetry);   // only once
    EXPECT_EQ(encoder.encodes, 5);

    // The wrapper takes over new rates only once the encoder has accepted them: after the refused
    // 500 it still reports 300 from InitEncode.
    encoder.rateAnswer = -1;
    EXPECT_EQ(generic.SetRates(500, 30), -1);
    EXPECT_EQ(generic.BitRate(), 300u);
    encoder.rateAnswer = 0;
    EXPECT_EQ(generic.SetRates(500, 30), 0);
    EXPECT_EQ(generic.BitRate(), 500u);
    EXPECT_EQ(generic.InitEncode(nullptr, 1, 1200), kVcmParameterError);
}

TEST(VcmEncodedFrameCallback, FeedsMediaOptimisation)
{
    SendRig rig;
    VCMMediaOptimization mediaOpt(0, &rig.clock);
    rig.callback.SetMediaOpt(&mediaOpt);
    rig.Encode(kVideoFrameKey);
    rig.Encode();
    rig.Encode();
    VCMFrameCount count;
    mediaOpt.SentFrameCount(count);
    EXPECT_EQ(count.numKeyFrames, 1u);
    EXPECT_EQ(count.numDeltaFrames, 2u);
    EXPECT_EQ(mediaOpt.SentAvgQp(), 30);
    // Three pictures of 6 bytes are 144 bits, reported as 0.144 kbit/s. The three encodes take
    // just 15 ms on the fake clock, so the sum is not divided by the time that has passed. The
    // average QP of 30 is the constant set by FakeEncoder.
    EXPECT_FLOAT_EQ(mediaOpt.SentBitRate(), 18 * 8 / 1000.0f);
}

TEST(VcmFrameDropper, DecimationPatterns)
{
    struct Case {
        int incoming;
        float target;
        // The share of k is target over incoming: 30 of 45 keeps two in three, 30 of 90 one in
        // three, 30 of 40 three in four. The order counts too: 90 to 30 begins with the drops, the
        // others with a kept frame.
        const char* pattern;   // k keep, d drop, repeating
    };
    const Case cases[] = {
        {45, 30, "kkd"},
        {90, 30, "ddk"},
        {60, 30, "kd"},
        {30, 30, "k"},
        {20, 30, "k"},
        {40, 30, "kkkd"},
    };
    for (const Case& c : cases) {
        VcmFakeClock clock;
        VCMFrameDropper dropper(&clock);
        dropper.SetRates(0, c.target);
        // Called for its argument, which tells the dropper the incoming rate; the result is not
        // needed. It has to come before the first DropFrame, as the pattern follows from the ratio
        // of this rate to the target.
        dropper.ActualFrameRate(static_cast<uint32_t>(c.incoming));
        std::string got;
        size_t n = std::strlen(c.pattern);
        // Four rounds show that the pattern repeats without drifting. A new dropper and clock per
        // case keep counters from one ratio out of the next.
        for (size_t i = 0; i < 4 * n; ++i) {
            got += dropper.DropFrame() ? 'd' : 'k';
            clock.AdvanceUs(1000000 / c.incoming);
        }
        std::string want;
        for (int i = 0; i < 4; ++i)
            want += c.pattern;
        EXPECT_EQ(got, want) << c.incoming << " for " << c.target;
    }
}

TEST(VcmFrameDropper, MeasuresKeptRateAndCanBeDisabled)
{
    VcmFakeClock clock;
    VCMFrameDropper dropper(&clock);
    dropper.SetRates(0, 15);
    EXPECT_FLOAT_EQ(dropper.ActualFrameRate(30), 30);   // nothing dropped yet
    // Sixty frames 33.333 ms apart are about two seconds at 30 frames/s. Against a target of 15
    // every second one is dropped, so the measured kept rate settles near 15; the tolerance covers
    // the rounded interval.
    for (int i = 0; i < 60; ++i) {
        dropper.DropFrame();
        clock.AdvanceUs(33333);
    }
    EXPECT_NEAR(dropper.ActualFrameRate(30), 15, 0.1);
    dropper.Enable(false);
    EXPECT_FALSE(dropper.DropFrame());
    // While disabled nothing is dropped, so the incoming rate comes back unchanged and the earlier
    // measurement of 15 has no effect. Reset does not change that.
    EXPECT_FLOAT_EQ(dropper.ActualFrameRate(30), 30);
    dropper.Reset();
    EXPECT_FLOAT_EQ(dropper.ActualFrameRate(30), 30);
}

namespace {

class FakeDecoder : public VideoDecoder {
public:
    int32_t InitDecode(const VideoCodec*, int) override { return 0; }
    // Delivers a 4 x 2 picture in the same call, or returns a nonzero answer with no picture at
    // all. 12 bytes are 8 luma and 2 + 2 chroma samples in I420.
    int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override
    {
        ++decodes;
        if (answer != 0)
            return answer;
        RawImage out;
        out.width = 4;
        out.height = 2;
        // A nonzero shift gives the picture a time stamp that the callback has never been told
        // about.
        out.timeStamp = image.timeStamp + tsShift;
        out.buffer = new uint8_t[12];
        std::memset(out.buffer, 0x55, 12);
        out.length = out.size = 12;
        int32_t r = callback->Decoded(out);
        delete[] out.buffer;   // the frame handed its old (empty) buffer back
        // Negative results of the callback are passed on as errors; positive ones are turned into
        // 0, so they cannot be taken for the special positive answers of a decoder.
        return r < 0 ? r : 0;
    }
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override
    {
        callback = cb;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }

    DecodedImageCallback* callback = nullptr;
    int32_t answer = 0;
    uint32_t tsShift = 0;
    int decodes = 0;
};

class FakeRenderer : public VCMReceiveCallback {
public:
    // Notes the few fields the tests compare and keeps no reference to the frame. Decode is still
    // expected to return 0 after this -1, so a failing renderer must not turn into a decoding
    // error.
    int32_t FrameToRender(VideoFrame& f) override
    {
        frames.push_back({f.timeStamp, f.renderTimeMs, f.width, f.height, f.length});
        return -1;   // only traced
    }
    struct Seen {
        uint32_t ts;
        int64_t render;
        uint32_t w, h, length;
    };
    std::vector<Seen> frames;
};

} // namespace

TEST(VcmGenericDecoder, KeyFrameGateAndDecodedPictures)
{
    VcmFakeClock clock;
    VCMTiming timing(&clock);
    FakeDecoder decoder;
    FakeRenderer renderer;
    VCMDecodedFrameCallback callback(0, timing, &clock);
    callback.SetUserReceiveCallback(&renderer);
    VCMGenericDecoder generic(decoder);
    generic.RegisterDecodeCompleteCallback(&callback);
    VideoCodec settings{};
    settings.codecType = kVideoCodecI420;
    EXPECT_EQ(generic.InitDecode(&settings, 1, true), 0);

    VCMEncodedFrame frame;
    frame.timeStamp = 3000;
    frame.renderTimeMs = 5000;
    // The gate opens with a golden or key frame. A delta frame before that is refused without
    // reaching the decoder, which the unchanged decodes count confirms.
    frame.frameType = kDeltaFrame;
    EXPECT_EQ(generic.Decode(frame, 1000), kVcmCodecError);
    EXPECT_EQ(decoder.decodes, 0);
    frame.frameType = kGoldenFrame;
    EXPECT_EQ(generic.Decode(frame, 1000), 0);
    frame.frameType = kDeltaFrame;
    frame.timeStamp = 6000;
    EXPECT_EQ(generic.Decode(frame, 1010), 0);
    ASSERT_EQ(renderer.frames.size(), 2u);
    EXPECT_EQ(renderer.frames[1].ts, 6000u);
    EXPECT_EQ(renderer.frames[1].render, 5000);
    EXPECT_EQ(renderer.frames[1].w, 4u);
    EXPECT_EQ(renderer.frames[1].length, 12u);

    // Reset closes the gate: the same delta frame that was accepted a moment ago is refused until
    // a key frame comes.
    generic.Reset();
    EXPECT_EQ(generic.Decode(frame, 1020), kVcmCodecError);
    frame.frameType = kKeyFrame;
    frame.timeStamp = 9000;
    clock.AdvanceMs(7);
    // The start time passed in lies 7 ms behind the clock. The picture comes out within the call,
    // so the measured decode time is exactly 7.
    EXPECT_EQ(generic.Decode(frame, clock.MillisecondTimestamp() - 7), 0);
    EXPECT_EQ(callback.DecodeTime(), 7);

    // A picture whose time stamp was never mapped: -1, nothing rendered.
    decoder.tsShift = 1;
    frame.timeStamp = 12000;
    EXPECT_EQ(generic.Decode(frame, 1030), -1);
    EXPECT_EQ(renderer.frames.size(), 3u);
    decoder.tsShift = 0;

    // No picture will come (1): the time stamp is forgotten, so a late
    // picture for it is refused.
    decoder.answer = 1;
    frame.timeStamp = 15000;
    EXPECT_EQ(generic.Decode(frame, 1040), 1);
    RawImage late;
    late.timeStamp = 15000;
    EXPECT_EQ(callback.Decoded(late), -1);
    // The callback also serves as a receiver of encoded images, and there it answers 1 even for a
    // null image.
    EXPECT_EQ(callback.OnEncodedImage(nullptr, 0), 1);
}

namespace {

// Keeps each picture back until the next access unit it takes, as OpenH264
// does outside the baseline profile; a failed unit leaves the held one held.
class HoldingDecoder : public FakeDecoder {
public:
    // Taking unit n delivers the picture of unit n - 1 under that unit's time stamp. The first
    // unit has nothing to deliver and returns kVcmPictureHeld, which the generic decoder is
    // expected to report as 0.
    int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override
    {
        // Must stay ahead of the state changes: a failed unit may not replace held, or the picture
        // from before the loss could not come out later.
        if (answer != 0)
            return answer;
        const bool had = holding;
        // Saved before held is overwritten; otherwise the picture would go out with the time stamp
        // of the unit just taken.
        const uint32_t out = held;
        held = image.timeStamp;
        holding = true;
        if (!had)
            return kVcmPictureHeld;
        RawImage picture;
        picture.width = 4;
        picture.height = 2;
        picture.timeStamp = out;
        picture.buffer = new uint8_t[12];
        picture.length = picture.size = 12;
        const int32_t r = callback->Decoded(picture);
        delete[] picture.buffer;
        return r < 0 ? r : 0;
    }
    bool holding = false;
    uint32_t held = 0;
};

} // namespace

TEST(VcmGenericDecoder, HeldPictureTimedOnlyWhileTheDecoderHadInput)
{
    VcmFakeClock clock;
    VCMTiming timing(&clock);
    HoldingDecoder decoder;
    FakeRenderer renderer;
    VCMDecodedFrameCallback callback(0, timing, &clock);
    callback.SetUserReceiveCallback(&renderer);
    VCMGenericDecoder generic(decoder);
    generic.RegisterDecodeCompleteCallback(&callback);
    VideoCodec settings{};
    settings.codecType = kVideoCodecH264;
    ASSERT_EQ(generic.InitDecode(&settings, 1, true), 0);

    // 15 fps: each picture comes out one unit (67 ms) after its own decode began.
    VCMEncodedFrame frame;
    frame.frameType = kKeyFrame;
    uint32_t ts = 3000;
    // Decodes one unit at ms: the clock is set to that time and the render time is 100 ms later.
    // Time stamps move by 6030 ticks, which is 67 ms at 90 kHz, and they do so for failed units as
    // well.
    auto decode = [&](int64_t ms) {
        clock.SetUs(ms * 1000);
        frame.timeStamp = ts;
        frame.renderTimeMs = ms + 100;
        ts += 6030;
        return generic.Decode(frame, ms);
    };
    EXPECT_EQ(decode(1000), 0);
    frame.frameType = kDeltaFrame;
    // Five units, at 1067, 1134, 1201, 1268 and 1335 ms. Each brings out the picture before it, so
    // the decode time is the 67 ms between two units, and the picture of 1335 is still held at the
    // end.
    for (int64_t ms = 1067; ms <= 1335; ms += 67)
        EXPECT_EQ(decode(ms), 0);
    EXPECT_EQ(callback.DecodeTime(), 67);
    const uint32_t steady = timing.TargetVideoDelay();
    EXPECT_GE(steady, 67u);

    // The pictures after a loss fail until the key frame 400 ms on; it brings
    // out the picture held since before the loss, which is still shown.
    decoder.answer = -1;
    // Four units fail, at 1402, 1469, 1536 and 1603 ms. None of them touches the held picture.
    for (int64_t ms = 1402; ms <= 1669; ms += 67)
        EXPECT_LT(decode(ms), 0);
    decoder.answer = 0;
    frame.frameType = kKeyFrame;
    const size_t shown = renderer.frames.size();
    EXPECT_EQ(decode(1736), 0);
    ASSERT_EQ(renderer.frames.size(), shown + 1);
    // The key frame at 1736 ms releases the picture of 1335 ms with its own render time. That is
    // 401 ms after its decode began; counted as decode time it would push up the target delay, so
    // the unchanged delay below shows it was left out.
    EXPECT_EQ(renderer.frames.back().render, 1335 + 100);
    EXPECT_EQ(timing.TargetVideoDelay(), steady);

    // Decoding again, the pictures are timed as before.
    frame.frameType = kDeltaFrame;
    // This unit releases the key frame's picture, again 67 ms after its decode began, so timing
    // has resumed after the one picture left out.
    EXPECT_EQ(decode(1803), 0);
    EXPECT_EQ(callback.DecodeTime(), 67);
    EXPECT_EQ(timing.TargetVideoDelay(), steady);
}

TEST(VcmMediaOptimization, RequiredRatesAndCodecFactors)
{
    VcmFakeClock clock;
    VCMMediaOptimization mo(0, &clock);
    mo.SetMaxFrameRate(30);
    // The arguments are frame rate, width and height. The values for 15 frames/s serve again below
    // as the reference for the capped case.
    mo.SetRequiredBr(15, 640, 480);
    EXPECT_NEAR(mo.MaxRequireBr(), 1282, 1);
    EXPECT_NEAR(mo.EnoughRequireBr(), 513, 1);
    EXPECT_NEAR(mo.MinRequireBr(), 19.8, 0.05);
    VCMMediaOptimization slow(0, &clock);
    slow.SetMaxFrameRate(30);
    slow.SetRequiredBr(4, 640, 480);   // counted as 10 frames/s
    VCMMediaOptimization ten(0, &clock);
    ten.SetMaxFrameRate(30);
    ten.SetRequiredBr(10, 640, 480);
    EXPECT_FLOAT_EQ(slow.MaxRequireBr(), ten.MaxRequireBr());
    VCMMediaOptimization capped(0, &clock);
    capped.SetMaxFrameRate(15);
    // 30 frames/s are asked for with a maximum of 15, so the result must equal that of mo, which
    // asked for 15 under a maximum of 30.
    capped.SetRequiredBr(30, 640, 480);   // no more than the codec's frame rate
    EXPECT_FLOAT_EQ(capped.EnoughRequireBr(), mo.EnoughRequireBr());

    struct Case {
        VideoCodecType type;
        const char* name;
        // Each row checks two separate functions: px is expected from the pixel count alone and r
        // from the rate alone.
        double pixels, px, rate, r;
    };
    // The name matters as well as the type: H264 gives 1.0 and x264 gives 0.8. For H265 the factor
    // falls on a logarithmic scale from 0.8 to 0.5, over 57,600 to 3,686,400 pixels or rates 100
    // to 2700. In the last row 16 times out of 64 is two thirds of the way, as is 9 out of 27, so
    // both give 0.8 - 0.3 x 2/3 = 0.6.
    const Case cases[] = {
        {kVideoCodecH264, "H264", 921600, 1.0, 500, 1.0},
        {kVideoCodecH264, "x264", 921600, 0.8, 500, 0.8},
        {kVideoCodecAV1, "AV1", 921600, 0.55, 500, 0.55},
        {kVideoCodecH265, "H265", 57600, 0.8, 100, 0.8},
        {kVideoCodecH265, "H265", 3686400, 0.5, 2700, 0.5},
        {kVideoCodecH265, "H265", 921600, 0.6, 900, 0.6},   // 16 x the pixels, 9 x the rate
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(VCMMediaOptimization::CodecFactorByPixels(c.type, c.name, c.pixels), c.px, 1e-9) << c.name;
        EXPECT_NEAR(VCMMediaOptimization::CodecFactorByRate(c.type, c.name, c.rate), c.r, 1e-9) << c.name;
    }
    EXPECT_NEAR(VCMMediaOptimization::RateModelKbps(1000), 138.919, 1e-9);
    EXPECT_FLOAT_EQ(EncodeRatioMin, 0.34f);
}
