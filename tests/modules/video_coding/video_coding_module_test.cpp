// wexo:sanitize
// The coding module object on the fake module clock. Send road: codec
// fallback (an AV1 encoder that cannot be made, an encoder asking for
// fallback), the stored frame sent again after a key request, pending rates
// reaching the encoder, send levels, protection modes, statistics. Receive
// road: packets through IncomingPacket to the renderer, slice-loss and key
// requests, decoded frame rate, decode continuity, robustness modes, the
// flush and the NACK list's room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/video_coding_impl.h"
#include "tests/modules/video_coding/codec_factories_scope.h"
#include "tests/modules/video_coding/vcm_module_fakes.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/modules/video_coding/vcm_test_packet.h"
#include "tests/support/test_support.h"

namespace video_coding_module_test {

using namespace ruvedor;
using namespace wexo::test;

namespace {

// ---------------------------------------------------------------------------
// Send side

struct EncoderLog {
    int encodes = 0;
    uint32_t lastRate = 0;
    uint32_t lastFrameRate = 0;
    int setRates = 0;
    int qpMode = -1;
};

EncoderLog g_h264Log, g_av1Log;
bool g_av1Available = false;
int32_t g_av1FirstAnswer = 0;

// Holds a codec call until released (10 s at most); `inside` once it is held.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void hold()
    {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
    }
    bool inside()
    {
        std::lock_guard<std::mutex> l(m);
        return entered;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> l(m);
            open = true;
        }
        cv.notify_all();
    }
};
Gate* g_encodeGate = nullptr;   // the scripted encoders wait here when set

// Hands each input back as one encoded picture of its type.
class ScriptedEncoder : public VideoEncoder {
public:
    ScriptedEncoder(VideoCodecType type, EncoderLog& log, int32_t firstAnswer = 0)
        : type(type), log(log), answer(firstAnswer)
    {
    }
    int32_t InitEncode(const VideoCodec*, int, uint32_t) override { return 0; }
    int32_t Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType* types) override
    {
        if (g_encodeGate)
            g_encodeGate->hold();
        ++log.encodes;
        if (answer != 0) {
            int32_t r = answer;
            answer = 0;
            return r;
        }
        EncodedImage out;
        out.timeStamp = image.timeStamp;
        out.frameType = types[0];
        out.buffer = image.buffer;
        out.length = image.length;
        out.encodedWidth = image.width;
        out.encodedHeight = image.height;
        CodecSpecificInfo ci{};
        ci.codecType = type;
        return callback->Encoded(out, &ci, nullptr);
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override
    {
        callback = cb;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t rate, uint32_t frameRate) override
    {
        ++log.setRates;
        log.lastRate = rate;
        log.lastFrameRate = frameRate;
        return 0;
    }
    int32_t SetQP(VideoCodecQpMode mode) override
    {
        log.qpMode = static_cast<int>(mode);
        return 0;
    }

    VideoCodecType type;
    EncoderLog& log;
    int32_t answer;
    EncodedImageCallback* callback = nullptr;
};

struct Factories {
    Factories()
    {
        g_h264Log = {};
        g_av1Log = {};
        g_av1Available = false;
        g_av1FirstAnswer = 0;
        VCMCodecFactories f;
        f.openH264Encoder = [] { return static_cast<VideoEncoder*>(new ScriptedEncoder(kVideoCodecH264, g_h264Log)); };
        f.libaomEncoder = [] {
            return g_av1Available
                       ? static_cast<VideoEncoder*>(new ScriptedEncoder(kVideoCodecAV1, g_av1Log, g_av1FirstAnswer))
                       : nullptr;
        };
        f.svcEncoder = [](VideoCodecType t) {
            return static_cast<VideoEncoder*>(new ScriptedEncoder(t, g_h264Log));
        };
        VCMSetCodecFactories(&f);
    }
    wexo::test::CodecFactoriesScope saved{nullptr};
};

VideoCodec Settings(VideoCodecType type, uint16_t w = 16, uint16_t h = 16)
{
    VideoCodec c{};
    EXPECT_EQ(VideoCodingModule::Codec(type, &c), 0);
    c.width = w;
    c.height = h;
    return c;
}

struct SendRig {
    Factories factories;
    VcmFakeClock clock{10000};
    std::unique_ptr<VideoCodingModule> vcm{VideoCodingModule::Create(1, &clock)};
    VcmRecordingPacketizer packetizer;
    VcmRecordingSendStats stats;
    VideoFrame frame;

    SendRig()
    {
        vcm->InitializeSender();
        vcm->RegisterTransportCallback(&packetizer);
        vcm->RegisterSendStatisticsCallback(&stats);
        SetPicture(16, 16);
    }
    void SetPicture(uint32_t w, uint32_t h)
    {
        frame.VerifyAndAllocate(w * h * 3 / 2);
        frame.length = w * h * 3 / 2;
        frame.width = w;
        frame.height = h;
        for (uint32_t i = 0; i < frame.length; ++i)
            frame.buffer[i] = static_cast<uint8_t>(i * 7);
    }
    int32_t Add(uint32_t ts)
    {
        frame.timeStamp = ts;
        int32_t r = vcm->AddVideoFrame(frame);
        clock.AdvanceMs(33);
        return r;
    }
};

TEST(VcmModuleSend, NeedsASendCodec)
{
    SendRig rig;
    EXPECT_EQ(rig.Add(0), kVcmUninitialized);
    EXPECT_EQ(rig.vcm->SendCodec(nullptr), kVcmParameterError);
    EXPECT_EQ(rig.vcm->FrameTypeRequest(kVideoFrameKey, 4), kVcmParameterError);
    VideoCodec i420 = Settings(kVideoCodecI420);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&i420, 1, 1200), 0);
    EXPECT_EQ(rig.Add(0), 0);
    // A frame of another size than the settings still goes out.
    rig.SetPicture(8, 8);
    EXPECT_EQ(rig.Add(3000), 0);
    auto sent = rig.packetizer.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payloadType, 114);
    EXPECT_EQ(sent[1].bytes.size(), 96u);
    ASSERT_EQ(rig.stats.sizes.size(), 2u);
    EXPECT_EQ(rig.stats.sizes[1], std::make_pair(8u, 8u));
}

TEST(VcmModuleSend, Av1ThatCannotBeMadeFallsBackToTheH264Registered)
{
    SendRig rig;
    VideoCodec h264 = Settings(kVideoCodecH264);
    VideoCodec av1 = Settings(kVideoCodecAV1);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&av1, 1, 1200), 0);
    EXPECT_EQ(rig.vcm->SendCodec(), kVideoCodecAV1);   // the settings stay
    EXPECT_EQ(rig.Add(90), 0);
    auto sent = rig.packetizer.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payloadType, h264.payloadType);
    EXPECT_EQ(g_h264Log.encodes, 1);
    ASSERT_EQ(rig.stats.errors.size(), 1u);
    EXPECT_EQ(rig.stats.errors[0], std::make_pair(-3, -1));
}

TEST(VcmModuleSend, FallbackRequiredEncodesTheSameFrameAgain)
{
    SendRig rig;
    g_av1Available = true;
    g_av1FirstAnswer = kVcmFallbackRequired;
    VideoCodec h264 = Settings(kVideoCodecH264);
    VideoCodec av1 = Settings(kVideoCodecAV1);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&av1, 1, 1200), 0);
    EXPECT_EQ(rig.Add(1234), 0);
    EXPECT_EQ(g_av1Log.encodes, 1);
    EXPECT_EQ(g_h264Log.encodes, 1);
    auto sent = rig.packetizer.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeStamp, 1234u);
    EXPECT_EQ(sent[0].payloadType, h264.payloadType);
    // Without an earlier codec to fall back to, the failure is returned.
    SendRig alone;
    g_av1Available = true;
    g_av1FirstAnswer = kVcmFallbackRequired;
    ASSERT_EQ(alone.vcm->RegisterSendCodec(&av1, 1, 1200), 0);
    EXPECT_EQ(alone.Add(0), kVcmCodecError);
    EXPECT_TRUE(alone.packetizer.Sent().empty());
}

// An encoder with a source of its own (a camera that delivers its pictures
// encoded) takes no frames through AddVideoFrame: the process thread hands it
// the network report's rates, and media optimisation the report, so that FEC
// protection is asked for; before, neither happened.
TEST(VcmModuleSend, AnInternalSourceEncoderGetsTheNetworkReports)
{
    // The camera owns an encoder with a source of its own; it outlives the module.
    EncoderLog log;
    std::unique_ptr<ScriptedEncoder> camera(new ScriptedEncoder(kVideoCodecH264, log));
    SendRig rig;
    struct Protection : VCMProtectionCallback {
        int32_t ProtectionRequest(uint8_t delta, uint8_t key, bool, bool, int, bool, uint32_t* v, uint32_t* n,
                                  uint32_t* f) override
        {
            ++requests;
            lastDelta = delta;
            lastKey = key;
            *v = *n = *f = 0;
            return 0;
        }
        int requests = 0, lastDelta = -1, lastKey = -1;
    } protection;
    VideoCodec h264 = Settings(kVideoCodecH264);
    h264.startBitrateKbps = 300;
    h264.maxBitrateKbps = 1000;
    ASSERT_EQ(rig.vcm->RegisterExternalEncoder(camera.get(), &h264, h264.payloadType, true), 0);
    rig.vcm->RegisterProtectionCallback(&protection);
    rig.vcm->SetVideoProtection(kProtectFec, true);
    const int ratesBefore = log.setRates;
    ASSERT_EQ(rig.vcm->SetChannelParameters(600, 26, 50), 0);   // 10 % loss
    rig.clock.AdvanceMs(1000);
    rig.vcm->Process();
    EXPECT_GT(protection.requests, 0);
    EXPECT_GT(protection.lastDelta, 0);
    EXPECT_GT(log.setRates, ratesBefore);
    EXPECT_GT(log.lastRate, 0u);
    rig.vcm->RegisterProtectionCallback(nullptr);
    rig.vcm->RegisterExternalEncoder(nullptr, nullptr, h264.payloadType, false);
}

TEST(VcmModuleSend, StoredFrameGoesOutAgainASecondAfterAKeyRequest)
{
    SendRig rig;
    VideoCodec i420 = Settings(kVideoCodecI420);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&i420, 1, 1200), 0);
    ASSERT_EQ(rig.Add(5000), 0);
    const std::vector<uint8_t> first = rig.packetizer.Sent()[0].bytes;
    // The camera stops; a key frame is asked for.
    ASSERT_EQ(rig.vcm->FrameTypeRequest(kVideoFrameKey, 0), 0);
    rig.clock.AdvanceMs(999);
    rig.vcm->Process();
    EXPECT_EQ(rig.packetizer.Sent().size(), 1u);
    rig.clock.AdvanceMs(1);
    rig.vcm->Process();
    auto sent = rig.packetizer.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].timeStamp, 95000u);
    EXPECT_EQ(sent[1].type, kVideoFrameKey);
    EXPECT_EQ(sent[1].bytes, first);
    // The repeat cleared the request; a new one starts the same again.
    rig.clock.AdvanceMs(3000);
    rig.vcm->Process();
    EXPECT_EQ(rig.packetizer.Sent().size(), 2u);
    rig.vcm->FrameTypeRequest(kVideoFrameKey, 0);
    rig.clock.AdvanceMs(1001);
    rig.vcm->Process();
    sent = rig.packetizer.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].timeStamp, 185000u);
    // A live frame after a request clears it: nothing is repeated.
    rig.vcm->FrameTypeRequest(kVideoFrameKey, 0);
    rig.Add(200000);
    rig.clock.AdvanceMs(2000);
    rig.vcm->Process();
    EXPECT_EQ(rig.packetizer.Sent().size(), 4u);
}

TEST(VcmModuleSend, NetworkReportReachesTheEncoderBeforeTheNextFrame)
{
    SendRig rig;
    VideoCodec h264 = Settings(kVideoCodecH264, 320, 240);
    h264.minBitrateKbps = 30;
    h264.maxBitrateKbps = 800;
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
    rig.SetPicture(320, 240);
    rig.Add(0);
    EXPECT_EQ(g_h264Log.setRates, 0);
    rig.vcm->SetChannelParameters(300, 0, 40);
    EXPECT_EQ(g_h264Log.setRates, 0);   // recorded only
    rig.Add(3000);
    EXPECT_EQ(g_h264Log.setRates, 1);
    // Far below the enough rate a rise goes straight to the channel (never past it).
    EXPECT_EQ(g_h264Log.lastRate, 300u);
    // The rate-by-resolution table: 15 frames/s at 320 x 240 for this rate
    // (the average QP is still 0, so no tuning), plus 5.
    EXPECT_EQ(g_h264Log.lastFrameRate, 20u);
    // A lower channel lowers the target; the maximum bounds a higher one.
    rig.vcm->SetChannelParameters(100, 0, 40);
    rig.Add(6000);
    EXPECT_LE(g_h264Log.lastRate, 100u);
    rig.vcm->SetChannelParameters(5000, 0, 40);
    rig.Add(9000);
    EXPECT_LE(g_h264Log.lastRate, 800u);
}

class QmLog : public VCMQMSettingsCallback {
public:
    int32_t SetVideoQMSettings(uint32_t, uint32_t width, uint32_t height, uint32_t) override
    {
        sizes.push_back({width, height});
        return 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

TEST(VcmModuleSend, ResolutionControlAndRUdpReachMediaOptimisation)
{
    SendRig rig;
    VideoCodec h264 = Settings(kVideoCodecH264, 640, 480);
    h264.maxBitrateKbps = 2000;
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
    rig.vcm->EnableFrameDropper(false);   // the scripted pictures are raw-sized
    QmLog qm;
    rig.vcm->RegisterVideoQMCallback(&qm);
    rig.SetPicture(640, 480);
    // A thin channel: 0.7 of the size, exchanged for a rotated camera.
    rig.vcm->InformFrameRotation();
    rig.vcm->SetChannelParameters(150, 0, 40);
    rig.Add(0);
    ASSERT_EQ(qm.sizes.size(), 1u);
    EXPECT_EQ(qm.sizes[0], std::make_pair(336u, 448u));
    // Resolution control off: no further sizes.
    rig.vcm->EnableResolutionControl(false);
    rig.clock.AdvanceMs(3000);
    rig.vcm->SetChannelParameters(100, 0, 40);
    rig.Add(3000);
    EXPECT_EQ(qm.sizes.size(), 1u);
    // RUdp: save mode at once, and the process thread pins the rate.
    rig.vcm->RUdpSetParm(true, 250);
    rig.Add(6000);
    EXPECT_EQ(g_h264Log.qpMode, 1);
    rig.clock.AdvanceMs(1000);
    rig.vcm->Process();
    rig.Add(9000);
    EXPECT_EQ(g_h264Log.lastRate, 250u);
}

TEST(VcmModuleSend, SendStatisticsEverySecond)
{
    SendRig rig;
    VideoCodec i420 = Settings(kVideoCodecI420);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&i420, 1, 1200), 0);
    rig.vcm->EnableFrameDropper(false);
    // 30 frames of 384 bytes, 33 ms apart.
    for (int i = 0; i < 30; ++i)
        rig.Add(static_cast<uint32_t>(i * 3000));
    rig.clock.AdvanceMs(10);
    rig.vcm->Process();   // a second since creation
    ASSERT_EQ(rig.stats.stats.size(), 1u);
    const auto& s = rig.stats.stats[0];
    // At 1000 ms after the first frame: 29 intervals in that second, and the
    // 29 frames of the last 999 ms.
    EXPECT_EQ(s.rates[0], 29);
    EXPECT_EQ(s.bitRate, 384u * 8 * 29 / 1000);
    EXPECT_EQ(s.keyFrames, 30u);   // every I420 picture is a key frame
    rig.clock.AdvanceMs(500);
    rig.vcm->Process();
    EXPECT_EQ(rig.stats.stats.size(), 1u);
}

TEST(VcmModuleSend, SendLevelKeepsOnlyTheSpatialLayersOfTheCodec)
{
    struct Case {
        VideoCodecType type;
        uint8_t spatial;
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {
        {kVideoCodecH264SVC, 2, {15, 15, 15, 15}, {15, 15, 0, 0}},
        {kVideoCodecH264SVC, 2, {15, 3, 0, 5}, {15, 15, 0, 0}},
        {kVideoCodecH264SVC, 2, {15, 3, 0, 0}, {15, 3, 0, 0}},
        {kVideoCodecH264SVC, 1, {7, 9, 0, 0}, {15, 0, 0, 0}},
        {kVideoCodecH264SVC, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {kVideoCodecH264, 1, {7, 9, 0, 0}, {7, 9, 0, 0}},   // not layered: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " layers " << int(c.spatial));
        SendRig rig;
        VideoCodec s = Settings(c.type);
        s.codecSpecific.H264.svcEnabled = 1;
        s.codecSpecific.H264.spatialLayers = c.spatial;
        ASSERT_EQ(rig.vcm->RegisterSendCodec(&s, 1, 1200), 0);
        uint8_t level[4];
        std::memcpy(level, c.in, 4);
        EXPECT_EQ(rig.vcm->SetEncoderSendLevel(level), 0);
        EXPECT_EQ(std::vector<uint8_t>(level, level + 4), std::vector<uint8_t>(c.out, c.out + 4));
        const bool changed = c.type == kVideoCodecH264SVC && std::memcmp(c.out, "\x0f\x0f\x0f\x0f", 4) != 0;
        EXPECT_EQ(rig.stats.svcLevels.size(), changed ? 1u : 0u);
    }
}

// A room stream is set to "no layer wanted" before its codec is chosen. Encoding before the first
// receiver asks only gives the encoder a key frame no one gets, and the requested one right
// behind it made the rate control skip the next pictures' top layer.
TEST(VcmModuleSend, NoLayerWantedEncodesNothingUntilAReceiverAsks)
{
    for (const bool beforeCodec : {true, false}) {
        SCOPED_TRACE(beforeCodec ? "level before the codec" : "level after the codec");
        SendRig rig;
        VideoCodec s = Settings(kVideoCodecH264SVC);
        s.codecSpecific.H264.svcEnabled = 1;
        s.codecSpecific.H264.spatialLayers = 3;
        uint8_t none[4] = {0, 0, 0, 0};
        if (beforeCodec) {
            EXPECT_EQ(rig.vcm->SetEncoderSendLevel(none), 0);
        }
        ASSERT_EQ(rig.vcm->RegisterSendCodec(&s, 1, 1200), 0);
        if (!beforeCodec) {
            EXPECT_EQ(rig.vcm->SetEncoderSendLevel(none), 0);
        }
        for (uint32_t ts = 0; ts < 3 * 6000; ts += 6000)
            EXPECT_EQ(rig.Add(ts), 0);
        EXPECT_EQ(g_h264Log.encodes, 0);
        EXPECT_TRUE(rig.packetizer.Sent().empty());

        uint8_t top[4] = {0, 0, 2, 0};
        EXPECT_EQ(rig.vcm->SetEncoderSendLevel(top), 0);
        EXPECT_EQ(rig.vcm->FrameTypeRequest(kVideoFrameKey, 0), 0);
        EXPECT_EQ(rig.Add(18000), 0);
        EXPECT_EQ(rig.Add(24000), 0);
        EXPECT_EQ(g_h264Log.encodes, 2);
        const auto sent = rig.packetizer.Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].type, kVideoFrameKey);
        EXPECT_EQ(sent[0].timeStamp, 18000u);
        EXPECT_EQ(sent[1].type, kVideoFrameDelta);
    }
    // A codec without layers knows no levels: it encodes whatever was said before.
    SendRig rig;
    uint8_t none[4] = {0, 0, 0, 0};
    EXPECT_EQ(rig.vcm->SetEncoderSendLevel(none), 0);
    VideoCodec h264 = Settings(kVideoCodecH264);
    ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
    EXPECT_EQ(rig.Add(0), 0);
    EXPECT_EQ(rig.packetizer.Sent().size(), 1u);
}

TEST(VcmModuleSend, ProtectionSettings)
{
    SendRig rig;
    auto* impl = static_cast<VideoCodingModuleImpl*>(rig.vcm.get());
    struct Step {
        VCMVideoProtection method;
        bool enable;
        int32_t result;
        int mode;
    } steps[] = {
        {kProtectKeyOnLoss, true, 0, 2},       {kProtectKeyOnKeyLoss, false, kVcmParameterError, 2},
        {kProtectKeyOnLoss, false, 0, 0},      {kProtectKeyOnKeyLoss, true, 0, 1},
        {kProtectKeyOnLoss, false, kVcmParameterError, 1}, {kProtectKeyOnKeyLoss, false, 0, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(rig.vcm->SetVideoProtection(s.method, s.enable), s.result);
        EXPECT_EQ(impl->KeyRequestMode(), s.mode);
    }
    // The 30 ms retransmission timer only counts with NACK on.
    EXPECT_EQ(rig.vcm->TimeUntilNextProcess(), 500);
    rig.vcm->SetVideoProtection(kProtectNackReceive, true);
    EXPECT_EQ(rig.vcm->TimeUntilNextProcess(), 30);
    rig.vcm->SetVideoProtection(kProtectNackReceive, false);
    EXPECT_EQ(rig.vcm->TimeUntilNextProcess(), 500);
    EXPECT_EQ(rig.vcm->SetSenderNackMode(2), kVcmNotImplemented);
}

TEST(VcmModuleSend, NoiseReductionOfTheInteriorInPlace)
{
    // 4 x 4 luma, rows smoothed in order: each pixel sees its upper and left
    // neighbours already smoothed. Chroma untouched by type 1.
    struct Case {
        int type, weight;
    } cases[] = {{1, 10}, {2, 7}, {3, 5}, {4, 3}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        VideoFrame f;
        f.VerifyAndAllocate(24);
        f.length = 24;
        f.width = 4;
        f.height = 4;
        for (uint32_t i = 0; i < 24; ++i)
            f.buffer[i] = static_cast<uint8_t>(i < 16 ? (i * 37) % 200 : 250 - i);
        std::vector<int> model(f.buffer, f.buffer + 24);
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 3; ++x) {
                const int i = y * 4 + x;
                const int sum = model[i - 5] + model[i - 4] + model[i - 3] + model[i - 1] + model[i + 1] +
                                model[i + 3] + model[i + 4] + model[i + 5];
                model[i] = (sum + c.weight * model[i]) / (8 + c.weight);
            }
        if (c.type >= 2) {
            // The chroma bytes as rows of the luma width, from w*h + w + 1 to length - w - 2.
            for (int i = 16 + 4 + 1; i < 24 - 4 - 2; ++i) {
                const int sum = model[i - 5] + model[i - 4] + model[i - 3] + model[i - 1] + model[i + 1] +
                                model[i + 3] + model[i + 4] + model[i + 5];
                model[i] = (sum + c.weight * model[i]) / (8 + c.weight);
            }
        }
        VideoCodingModuleImpl::DenoiseFrame(f, c.type);
        EXPECT_EQ(std::vector<int>(f.buffer, f.buffer + 24), model);
    }
    // Type 0 and pictures shorter than their size are left alone.
    VideoFrame g;
    g.VerifyAndAllocate(10);
    g.length = 10;
    g.width = g.height = 4;
    std::memset(g.buffer, 9, 10);
    g.buffer[5] = 200;
    VideoCodingModuleImpl::DenoiseFrame(g, 1);
    VideoCodingModuleImpl::DenoiseFrame(g, 0);
    EXPECT_EQ(g.buffer[5], 200);
}

// ---------------------------------------------------------------------------
// Receive side

constexpr uint8_t kScriptedPt = 100;

// Answers from a script (0 when it runs out); a 0 delivers the input as the
// picture and reports its picture id.
class ScriptedDecoder : public VideoDecoder {
public:
    explicit ScriptedDecoder(std::deque<int32_t> answers, Gate* gate = nullptr)
        : answers(std::move(answers)), gate(gate)
    {
    }
    ~ScriptedDecoder() override { delete[] raw.buffer; }
    int32_t InitDecode(const VideoCodec*, int) override { return 0; }
    int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override
    {
        if (gate)
            gate->hold();
        int32_t r = 0;
        if (!answers.empty()) {
            r = answers.front();
            answers.pop_front();
        }
        if (r != 0)
            return r;
        callback->ReceivedDecodedFrame(pictureId++);
        // The picture buffer changes hands with the renderer's frame, as a real decoder's does.
        if (!raw.buffer || raw.size < 24) {
            delete[] raw.buffer;
            raw.buffer = new uint8_t[24]();
            raw.size = 24;
        }
        raw.width = 4;
        raw.height = 4;
        raw.timeStamp = image.timeStamp;
        raw.length = 24;
        callback->Decoded(raw);
        return 0;
    }
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override
    {
        callback = cb;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }
    bool BridgedMissingFrames() const override { return bridged; }

    std::deque<int32_t> answers;
    bool bridged = false;
    Gate* gate;
    DecodedImageCallback* callback = nullptr;
    uint64_t pictureId = 41;
    RawImage raw;
};

struct ReceiveRig {
    VcmFakeClock clock{50000};
    std::unique_ptr<VideoCodingModule> vcm{VideoCodingModule::Create(1, &clock)};
    VcmRecordingRenderer renderer;
    VcmRecordingFrameType frameType;
    VcmRecordingReceiveStats stats;
    uint8_t payload[24] = {};
    ScriptedDecoder* decoder = nullptr;   // owned by the module

    explicit ReceiveRig(std::deque<int32_t> answers = {}, Gate* decodeGate = nullptr)
    {
        vcm->InitializeReceiver();
        vcm->RegisterReceiveCallback(&renderer);
        vcm->RegisterFrameTypeCallback(&frameType);
        vcm->RegisterReceiveStatisticsCallback(&stats);
        decoder = new ScriptedDecoder(std::move(answers), decodeGate);
        vcm->RegisterExternalDecoder(decoder, "SCRIPTED", kScriptedPt, true);
        VideoCodec c = Settings(kVideoCodecH264, 4, 4);
        c.payloadType = kScriptedPt;
        vcm->RegisterReceiveCodec(&c, 1);
    }
    int32_t Insert(uint16_t seq, uint32_t ts, bool first, bool marker, FrameType type = kVideoFrameDelta)
    {
        RuveDorRTPHeader h = VideoPacketHeader(seq, ts, first, marker, type);
        h.payloadType = kScriptedPt;
        return vcm->IncomingPacket(payload, sizeof(payload), h);
    }
    // A one-packet frame.
    int32_t Frame(uint16_t seq, uint32_t ts, FrameType type = kVideoFrameDelta)
    {
        return Insert(seq, ts, true, true, type);
    }
};

TEST(VcmModuleReceive, DecodeNeedsInitialisationAndACodec)
{
    VcmFakeClock clock;
    std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1, &clock));
    EXPECT_EQ(vcm->Decode(0), kVcmUninitialized);
    vcm->InitializeReceiver();
    EXPECT_EQ(vcm->Decode(0), kVcmNoCodecRegistered);
    VideoCodec c = Settings(kVideoCodecI420, 4, 4);
    vcm->RegisterReceiveCodec(&c, 1);
    EXPECT_EQ(vcm->Decode(0), kVcmFrameNotReady);
    // A real I420 picture goes from the packet to the renderer as it was sent.
    VcmRecordingRenderer renderer;
    vcm->RegisterReceiveCallback(&renderer);
    uint8_t picture[24];
    for (int i = 0; i < 24; ++i)
        picture[i] = static_cast<uint8_t>(200 - i);
    RuveDorRTPHeader h = VideoPacketHeader(7, 9000, true, true, kVideoFrameKey);
    h.payloadType = c.payloadType;
    ASSERT_EQ(vcm->IncomingPacket(picture, sizeof(picture), h), 0);
    ASSERT_EQ(vcm->Decode(0), 0);
    ASSERT_EQ(renderer.pictures.size(), 1u);
    EXPECT_EQ(renderer.pictures[0].bytes, std::vector<uint8_t>(picture, picture + 24));
    EXPECT_EQ(renderer.pictures[0].timeStamp, 9000u);
    EXPECT_EQ(vcm->ReceiveCodec(), kVideoCodecI420);
    VideoCodec byName;
    EXPECT_EQ(vcm->ReceiveCodec("I420", &byName), 0);
    EXPECT_EQ(vcm->ReceiveCodec("i420", &byName), kVcmParameterError);
}

TEST(VcmModuleReceive, SliceLossRequestCarriesTheNextPictureId)
{
    ReceiveRig rig({0, kVcmErrorRequestSli});
    rig.Frame(1, 3000, kVideoFrameKey);
    rig.Frame(2, 6000);
    EXPECT_EQ(rig.vcm->Decode(0), 0);   // picture 41
    EXPECT_EQ(rig.vcm->Decode(0), 0);
    ASSERT_EQ(rig.frameType.sli.size(), 1u);
    EXPECT_EQ(rig.frameType.sli[0], 42u);
    EXPECT_EQ(rig.frameType.keyRequests, 0);
    // Without the callback the module says so; a failed decode asks for a key frame.
    ReceiveRig quiet({kVcmErrorRequestSli, kVcmCodecError});
    quiet.vcm->RegisterFrameTypeCallback(nullptr);
    quiet.Frame(1, 3000, kVideoFrameKey);
    EXPECT_EQ(quiet.vcm->Decode(0), kVcmMissingCallback);
    quiet.vcm->RegisterFrameTypeCallback(&quiet.frameType);
    quiet.Frame(2, 6000);
    EXPECT_EQ(quiet.vcm->Decode(0), 0);
    EXPECT_EQ(quiet.frameType.keyRequests, 1);
}

// A lost reference is asked for as soon as the broken frame is decoded; a
// second loss within 200 ms of that request waits for the 500 ms tick.
TEST(VcmModuleReceive, KeyRequestAfterIncompleteFramesByMode)
{
    struct Case {
        VCMVideoProtection mode;
        FrameType incomplete;
        bool request;
    } cases[] = {
        {kProtectKeyOnKeyLoss, kVideoFrameDelta, false},
        {kProtectKeyOnKeyLoss, kVideoFrameKey, true},
        {kProtectKeyOnLoss, kVideoFrameDelta, true},
        {kProtectPeriodicKey, kVideoFrameDelta, false},   // mode stays 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.incomplete);
        ReceiveRig rig;
        rig.vcm->SetVideoProtection(c.mode, true);
        rig.Frame(10, 3000, kVideoFrameKey);
        ASSERT_EQ(rig.vcm->Decode(0), 0);
        // A frame that lost its second packet and a whole one after it,
        // decoded within tries ticks of 10 ms.
        auto lossThenWhole = [&](uint16_t seq, uint32_t ts, size_t rendered, int tries) {
            rig.Insert(seq, ts, true, false, c.incomplete);
            rig.Frame(static_cast<uint16_t>(seq + 2), ts + 3000);
            for (int i = 0; i < tries && rig.renderer.Count() < rendered; ++i) {
                rig.clock.AdvanceMs(10);
                rig.vcm->Decode(0);
            }
            ASSERT_GE(rig.renderer.Count(), rendered);
        };
        ASSERT_NO_FATAL_FAILURE(lossThenWhole(11, 6000, 2, 100));
        EXPECT_EQ(rig.frameType.KeyRequests(), c.request ? 1 : 0);
        ASSERT_NO_FATAL_FAILURE(lossThenWhole(14, 12000, 4, 10));
        EXPECT_EQ(rig.frameType.KeyRequests(), c.request ? 1 : 0);
        rig.clock.AdvanceMs(500);
        rig.vcm->Process();
        EXPECT_EQ(rig.frameType.KeyRequests(), c.request ? 2 : 0);
    }
}

// A whole frame after a sequence gap (a lost FEC packet, or a lost frame)
// asks for a key frame unless the decoder found it to follow its last
// reference picture.
TEST(VcmModuleReceive, GapTheDecoderBridgesAsksForNoKeyFrame)
{
    for (bool bridged : {false, true}) {
        SCOPED_TRACE(bridged ? "bridged" : "not bridged");
        ReceiveRig rig;
        rig.vcm->SetVideoProtection(kProtectKeyOnLoss, true);
        rig.Frame(10, 3000, kVideoFrameKey);
        ASSERT_EQ(rig.vcm->Decode(0), 0);
        rig.decoder->bridged = bridged;
        rig.Frame(12, 6000);
        for (int i = 0; i < 100 && rig.renderer.Count() < 2; ++i) {
            rig.clock.AdvanceMs(10);
            rig.vcm->Decode(0);
        }
        ASSERT_EQ(rig.renderer.Count(), 2u);
        EXPECT_EQ(rig.frameType.KeyRequests(), bridged ? 0 : 1);
    }
}

TEST(VcmModuleReceive, DecodedFrameRate)
{
    ReceiveRig rig;
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            rig.clock.AdvanceMs(100);
        rig.Frame(static_cast<uint16_t>(i), static_cast<uint32_t>(9000 * i), i == 0 ? kVideoFrameKey : kVideoFrameDelta);
        ASSERT_EQ(rig.vcm->Decode(0), 0);
    }
    uint32_t rate = 0;
    rig.vcm->ProcessDecodedFrameRate(rate);
    EXPECT_EQ(rate, 10u);
    rig.clock.AdvanceMs(50);
    rig.vcm->ProcessDecodedFrameRate(rate);
    EXPECT_EQ(rate, 9u);
    rig.clock.AdvanceMs(2000);
    rig.vcm->ProcessDecodedFrameRate(rate);
    EXPECT_EQ(rate, 0u);
}

TEST(VcmModuleReceive, DecodeDiscontinuityReportedFrom60Percent)
{
    for (int gapMs : {6000, 9000}) {
        SCOPED_TRACE(gapMs);
        ReceiveRig rig;
        const int64_t start = rig.clock.MillisecondTimestamp();
        uint16_t seq = 0;
        auto decodeAt = [&](int64_t t) {
            rig.clock.SetUs((start + t) * 1000);
            rig.Frame(seq, static_cast<uint32_t>(t * 90), seq == 0 ? kVideoFrameKey : kVideoFrameDelta);
            ++seq;
            ASSERT_EQ(rig.vcm->Decode(0), 0);
        };
        decodeAt(0);
        for (int64_t t = gapMs; t <= 15000; t += 100)
            decodeAt(t);
        rig.vcm->Process();
        std::vector<uint32_t> expected;
        if (gapMs == 9000)
            expected.push_back(60);
        EXPECT_EQ(rig.stats.discontinuity, expected);
    }
}

TEST(VcmModuleReceive, RobustnessModes)
{
    using V = VideoCodingModule;
    struct Case {
        V::ReceiverRobustness robustness;
        V::DecodeErrors errors;
        int32_t result;
        VCMNackMode nack;   // the primary receiver's afterwards (kNackOff at start)
        int keyMode;        // 2 at start
    } cases[] = {
        {V::kNone, V::kAllowDecodeErrors, 0, kNackOff, 0},
        {V::kNone, V::kNoDecodeErrors, 0, kNackOff, 2},
        {V::kHardNack, V::kAllowDecodeErrors, kVcmParameterError, kNackOff, 2},
        {V::kHardNack, V::kNoDecodeErrors, 0, kNackAlways, 0},
        {V::kSoftNack, V::kNoDecodeErrors, kVcmNotImplemented, kNackOff, 2},
        {V::kDualDecoder, V::kAllowDecodeErrors, 0, kNackOff, 0},
        {V::kDualDecoder, V::kNoDecodeErrors, kVcmParameterError, kNackOff, 2},
        {V::kReferenceSelection, V::kNoDecodeErrors, kVcmNotImplemented, kNackOff, 2},
        {static_cast<V::ReceiverRobustness>(5), V::kNoDecodeErrors, 0, kNackOff, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "robustness " << c.robustness << " errors " << c.errors);
        ReceiveRig rig;
        rig.vcm->SetVideoProtection(kProtectKeyOnLoss, true);
        EXPECT_EQ(rig.vcm->SetReceiverRobustnessMode(c.robustness, c.errors), c.result);
        auto* impl = static_cast<VideoCodingModuleImpl*>(rig.vcm.get());
        EXPECT_EQ(impl->KeyRequestMode(), c.keyMode);
        // The dual receiver's NACK counts only once it takes packets.
        EXPECT_EQ(rig.vcm->TimeUntilNextProcess(), c.nack == kNackAlways ? 30 : 500);
    }
}

// Decodes in place of the module: records what it was handed.
class PreDecodeHook : public ViEDecodeProcess {
public:
    int Decode(int, uint8_t payloadType, bool complete, uint32_t timeStamp, const uint8_t* data, int n,
               const uint32_t* lengths, const uint32_t* offsets) override
    {
        calls.push_back({payloadType, complete, timeStamp, std::vector<uint32_t>(lengths, lengths + n),
                         std::vector<uint32_t>(offsets, offsets + n), std::vector<uint8_t>(data, data + 5)});
        return answer;
    }
    int OnEncodedImage(int, uint8_t*, int) override { return 0; }
    struct Call {
        uint8_t payloadType;
        bool complete;
        uint32_t timeStamp;
        std::vector<uint32_t> lengths, offsets;
        std::vector<uint8_t> head;
    };
    std::vector<Call> calls;
    int answer = 0;
};

TEST(VcmModuleReceive, PreDecodeHookGetsTheFragments)
{
    ReceiveRig rig;
    PreDecodeHook hook;
    rig.vcm->RegisterDecodeProcess(&hook, true);
    for (int i = 0; i < 24; ++i)
        rig.payload[i] = static_cast<uint8_t>(i);
    // One picture in two packets of 24 bytes, then one of a single packet.
    rig.Insert(1, 3000, true, false, kVideoFrameKey);
    rig.Insert(2, 3000, false, true, kVideoFrameKey);
    rig.Frame(3, 6000);
    ASSERT_EQ(rig.vcm->Decode(0), 0);
    ASSERT_EQ(hook.calls.size(), 1u);
    EXPECT_EQ(hook.calls[0].payloadType, kScriptedPt);
    EXPECT_TRUE(hook.calls[0].complete);
    EXPECT_EQ(hook.calls[0].timeStamp, 3000u);
    EXPECT_EQ(hook.calls[0].lengths, (std::vector<uint32_t>{24, 24}));
    EXPECT_EQ(hook.calls[0].offsets, (std::vector<uint32_t>{0, 24}));
    EXPECT_EQ(hook.calls[0].head, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(rig.renderer.Count(), 0u);   // nothing decoded by the module
    // A failing hook asks for a key frame.
    hook.answer = -1;
    EXPECT_EQ(rig.vcm->Decode(0), 0);
    EXPECT_EQ(rig.frameType.KeyRequests(), 1);
}

TEST(VcmModuleReceive, FlushAsksForAKeyFrame)
{
    ReceiveRig rig;
    rig.Frame(1, 3000, kVideoFrameKey);
    ASSERT_EQ(rig.vcm->Decode(0), 0);
    // A frame that stays undecoded until it is more than 4 s late.
    rig.Frame(2, 6000);
    rig.clock.AdvanceMs(4100);
    EXPECT_EQ(rig.Frame(3, 9000), 0);
    EXPECT_EQ(rig.frameType.KeyRequests(), 1);
}

TEST(VcmModuleReceive, NackListTooSmallAnswersMemory)
{
    ReceiveRig rig;
    rig.vcm->SetVideoProtection(kProtectNackReceive, true);
    auto* impl = static_cast<VideoCodingModuleImpl*>(rig.vcm.get());
    rig.Frame(100, 3000, kVideoFrameKey);
    rig.Frame(106, 6000);   // 101 to 105 missing
    uint16_t list[5];
    uint16_t size = 2;
    EXPECT_EQ(impl->NackList(list, size), kVcmMemory);
    size = 5;
    ASSERT_EQ(impl->NackList(list, size), 0);
    EXPECT_EQ(std::vector<uint16_t>(list, list + size), (std::vector<uint16_t>{101, 102, 103, 104, 105}));
    // The process thread hands the same list to the NACK callback.
    VcmRecordingNack nack;
    rig.vcm->RegisterPacketRequestCallback(&nack);
    rig.clock.AdvanceMs(30);
    rig.vcm->Process();
    ASSERT_EQ(nack.lists.size(), 1u);
    EXPECT_EQ(nack.lists[0], (std::vector<uint16_t>{101, 102, 103, 104, 105}));
}

// A packet past a gap asks for the missing ones at once, whatever the
// process thread does; a later packet asks again for what is still missing
// once 30 ms have passed since, and not before.
TEST(VcmModuleReceive, APacketPastAGapAsksAtOnce)
{
    ReceiveRig rig;
    rig.vcm->SetVideoProtection(kProtectNackReceive, true);
    VcmRecordingNack nack;
    rig.vcm->RegisterPacketRequestCallback(&nack);
    rig.Frame(100, 3000, kVideoFrameKey);
    rig.Frame(101, 6000);
    EXPECT_TRUE(nack.lists.empty());
    rig.Frame(104, 9000);   // 102 and 103 missing
    ASSERT_EQ(nack.lists.size(), 1u);
    EXPECT_EQ(nack.lists[0], (std::vector<uint16_t>{102, 103}));
    rig.clock.AdvanceMs(20);
    rig.Frame(105, 12000);
    EXPECT_EQ(nack.lists.size(), 1u);
    rig.clock.AdvanceMs(10);
    rig.Frame(106, 15000);
    ASSERT_EQ(nack.lists.size(), 2u);
    EXPECT_EQ(nack.lists[1], (std::vector<uint16_t>{102, 103}));
    // Once nothing is missing the arrivals ask for nothing.
    rig.Frame(102, 7000);
    rig.Frame(103, 8000);
    rig.clock.AdvanceMs(30);
    rig.Frame(107, 18000);
    rig.clock.AdvanceMs(30);
    rig.Frame(108, 21000);
    EXPECT_EQ(nack.lists.size(), 2u);
}

// The process thread keeps its timers while the codecs work: the NACK list
// goes out during a long decode (which holds the receive lock), and a cycle
// ends during a long encode (which holds the send lock), so one channel's
// codec does not hold back the NACKs of every module on the thread.
TEST(VcmModuleProcess, GoesOnWhileTheCodecsWork)
{
    {
        Gate decoding;
        ReceiveRig rig({}, &decoding);
        rig.vcm->SetVideoProtection(kProtectNackReceive, true);
        VcmRecordingNack nack;
        rig.vcm->RegisterPacketRequestCallback(&nack);
        rig.Frame(100, 3000, kVideoFrameKey);
        std::thread decoder([&] { rig.vcm->Decode(0); });
        ASSERT_TRUE(waitFor([&] { return decoding.inside(); }));
        rig.Frame(106, 6000);   // 101 to 105 missing: asked for by the arrival itself
        ASSERT_EQ(nack.lists.size(), 1u);
        rig.clock.AdvanceMs(30);
        std::atomic<bool> processed{false};
        std::thread process([&] {
            rig.vcm->Process();
            processed = true;
        });
        EXPECT_TRUE(waitFor([&] { return processed.load(); }, 5000)) << "the NACK waited for the decode";
        decoding.release();
        process.join();
        decoder.join();
        ASSERT_EQ(nack.lists.size(), 2u);
        for (const auto& l : nack.lists)
            EXPECT_EQ(l, (std::vector<uint16_t>{101, 102, 103, 104, 105}));
    }
    {
        SendRig rig;
        VideoCodec h264 = Settings(kVideoCodecH264);
        ASSERT_EQ(rig.vcm->RegisterSendCodec(&h264, 1, 1200), 0);
        Gate encoding;
        g_encodeGate = &encoding;
        std::thread encoder([&] { rig.vcm->AddVideoFrame(rig.frame); });
        ASSERT_TRUE(waitFor([&] { return encoding.inside(); }));
        rig.clock.AdvanceMs(30);
        std::atomic<bool> processed{false};
        std::thread process([&] {
            rig.vcm->Process();
            processed = true;
        });
        EXPECT_TRUE(waitFor([&] { return processed.load(); }, 5000)) << "the cycle waited for the encode";
        encoding.release();
        process.join();
        encoder.join();
        g_encodeGate = nullptr;
        EXPECT_EQ(g_h264Log.encodes, 1);
    }
}

} // namespace

}  // namespace video_coding_module_test
