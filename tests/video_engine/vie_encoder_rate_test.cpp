// The encoder's control side over real coding, processing and RTP modules:
// the anti-loss share of the estimate (values from a float32 model of the
// fitted polynomial), the protection switches and the FEC code rates the
// coding module's media optimisation hands to the RTP module, protection
// reports at most once a second on a fake clock, and the send size that
// follows an aspect ratio or a shared screen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_vcm_double.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_encoder.h"

namespace vie_encoder_rate_test {

using namespace ruvedor;
using wexo::test::SyntheticI420;
using wexo::test::VcmFakeClock;
using wexo::test::vie::NewRecordingVcm;
using wexo::test::vie::VcmRecord;

struct ThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

// The FEC code rates the encoder hands the RTP module.
class FecRtp : public ModuleRtpRtcpImpl {
public:
    FecRtp() : ModuleRtpRtcpImpl(0, 0, false, ModuleRTPUtility::GetSystemClock("/test/rtp")) { SetOwnsClock(); }
    int32_t SetFECCodeRate(uint8_t key, uint8_t delta, int32_t frames) override
    {
        std::lock_guard<std::mutex> lock(m);
        rates.push_back({key, delta, frames});
        return ModuleRtpRtcpImpl::SetFECCodeRate(key, delta, frames);
    }
    std::mutex m;
    std::vector<std::array<int, 3>> rates;
};

class RateObserver : public ViEEncoderObserver {
public:
    void OutgoingRate(int, const uint8_t*, unsigned, uint8_t, uint8_t, double) override {}
    void SendCodecSize(int, unsigned, unsigned) override {}
    void ProtectionRate(int channel, unsigned target, unsigned, unsigned, unsigned, unsigned) override
    {
        EXPECT_EQ(3, channel);
        targets.push_back(target);
    }
    std::vector<unsigned> targets;
};

VideoCodec H264(uint16_t w, uint16_t h, uint32_t min_kbps, uint32_t start_kbps, uint32_t max_kbps)
{
    VideoCodec c{};
    EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &c));
    c.width = w;
    c.height = h;
    c.maxFramerate = 15;
    c.minBitrateKbps = min_kbps;
    c.startBitrateKbps = start_kbps;
    c.maxBitrateKbps = max_kbps;
    return c;
}

class EncoderRateTest : public ::testing::Test {
protected:
    void SetUp() override { VCMInstallCodecFactories(); }

    // An encoder whose coding module notes its calls, or a plain one.
    void Make(bool recording = true)
    {
        ViEEncoder::Parts parts;
        parts.clock = &clock;
        rtp = new FecRtp;
        parts.rtp_rtcp = rtp;
        if (recording)
            parts.vcm = NewRecordingVcm(record);
        encoder = std::make_unique<ViEEncoder>(1, 3, 1, *thread, std::move(parts));
        encoder->SendRtpRtcpModule()->SetSendingMediaStatus(true);
    }

    int Deliver(uint32_t w, uint32_t h, int rotation = 0, int n = 0)
    {
        VideoFrame f;
        const auto pixels = SyntheticI420(static_cast<int>(w), static_cast<int>(h), n);
        f.VerifyAndAllocate(static_cast<uint32_t>(pixels.size()));
        std::memcpy(f.buffer, pixels.data(), pixels.size());
        f.length = static_cast<uint32_t>(pixels.size());
        f.width = w;
        f.height = h;
        f.rotation = rotation;
        f.renderTimeMs = clock.MillisecondTimestamp();
        f.timeStamp = static_cast<uint32_t>(f.renderTimeMs * 90);
        clock.AdvanceMs(66);
        return encoder->DeliverFrame(4097, f, 0, nullptr);
    }

    std::vector<std::array<uint32_t, 3>> TakeChannelParameters()
    {
        std::lock_guard<std::mutex> lock(record.m);
        return std::exchange(record.channelParameters, {});
    }

    VcmRecord record;
    VcmFakeClock clock{10000};
    std::unique_ptr<ProcessThread, ThreadDeleter> thread{ProcessThread::CreateProcessThread()};
    FecRtp* rtp = nullptr;
    std::unique_ptr<ViEEncoder> encoder;
};

// One estimate after another and what the coding module is given.
struct Estimate {
    uint32_t bps;
    uint8_t fraction_lost;
    uint16_t rtt_ms;
    int level;
    uint32_t kbps;
};

struct AntiLossCase {
    const char* name;
    uint32_t min_kbps;
    bool nack;
    const char* encode_type;
    bool rpsi;
    std::vector<Estimate> estimates;
};

TEST_F(EncoderRateTest, AntiLossKeepsTwoOfLevelPlusTwoShares)
{
    const std::vector<AntiLossCase> cases = {
        // 100 % loss: the smoothed loss climbs to 80 (30, 51, 65, 75, 80) and
        // the level to k = 12; level 2 at 1 Mbit/s leaves 500 kbit/s. Then no
        // loss: the smoothed loss decays by 30 % and the level halves below 21.
        {"full loss, then none", 30, false, nullptr, false,
         {{1000000, 255, 50, 1, 666},
          {1000000, 255, 50, 2, 500},
          {1000000, 255, 50, 4, 333},
          {1000000, 255, 50, 7, 222},
          {1000000, 255, 50, 10, 166},
          {1000000, 255, 50, 11, 153},
          {1000000, 255, 50, 12, 142},
          {1000000, 255, 50, 12, 142},
          {1000000, 0, 50, 8, 200},
          {1000000, 0, 50, 5, 285},
          {1000000, 0, 50, 3, 400},
          {1000000, 0, 50, 1, 666},
          {1000000, 0, 50, 0, 1000}}},
        // NACK within 300 ms at a 50 ms round trip (counted as 100) takes 3 shares.
        {"NACK budget", 30, true, nullptr, false,
         {{1000000, 255, 50, 0, 1000},
          {1000000, 255, 50, 0, 1000},
          {1000000, 255, 50, 2, 500},
          {1000000, 255, 50, 5, 285},
          {1000000, 255, 50, 7, 222}}},
        // OpenH264 with reference-picture selection needs half the rest.
        {"NACK and RPS", 30, true, "OpenH264", true,
         {{1000000, 255, 50, 0, 1000}, {1000000, 255, 50, 0, 1000}, {1000000, 255, 50, 1, 666}}},
        // The flag means nothing for another encoder.
        {"RPS on another encoder", 30, true, "x264", true,
         {{1000000, 255, 50, 0, 1000}, {1000000, 255, 50, 0, 1000}, {1000000, 255, 50, 2, 500}}},
        // A 300 kbit/s minimum rate caps k at 1e6 / 102000 / 2 - 1 = 3.
        {"minimum rate", 300, false, nullptr, false,
         {{1000000, 255, 50, 1, 666},
          {1000000, 255, 50, 2, 500},
          {1000000, 255, 50, 3, 400},
          {1000000, 255, 50, 3, 400},
          {1000000, 255, 50, 3, 400}}},
        // The encoder's share never drops below 10 kbit/s.
        {"floor", 0, false, nullptr, false,
         {{12000, 255, 50, 1, 10}, {12000, 255, 50, 2, 10}, {12000, 255, 50, 4, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record.encodeType = c.encode_type ? c.encode_type : "";
        Make();
        VideoCodec codec = H264(640, 480, c.min_kbps, 500, 1000);
        codec.codecSpecific.H264.rpsi = c.rpsi ? 1 : 0;
        ASSERT_EQ(0, encoder->SetEncoder(codec));
        if (c.nack) {
            ASSERT_EQ(0, rtp->SetNACKStatus(kNackRtcp));
            ASSERT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
        }
        ASSERT_EQ(0, encoder->AntiLoss(true));
        TakeChannelParameters();
        for (size_t i = 0; i < c.estimates.size(); ++i) {
            const Estimate& e = c.estimates[i];
            SCOPED_TRACE(i);
            encoder->OnNetworkChanged(0, e.bps, e.fraction_lost, e.rtt_ms);
            EXPECT_EQ(e.level, encoder->AntiLossLevel());
            const auto given = TakeChannelParameters();
            ASSERT_FALSE(given.empty());
            EXPECT_EQ((std::array<uint32_t, 3>{e.kbps, e.fraction_lost, e.rtt_ms}), given.front());
            EXPECT_EQ(e.bps / 1000, encoder->LastTargetRateKbps());
        }
        encoder.reset();
    }
}

TEST_F(EncoderRateTest, AntiLossOffGivesTheWholeEstimateAtTheNextOne)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(640, 480, 30, 500, 1000)));
    encoder->AntiLoss(true);
    encoder->OnNetworkChanged(0, 1000000, 255, 50);
    encoder->OnNetworkChanged(0, 1000000, 255, 50);
    ASSERT_EQ(2, encoder->AntiLossLevel());
    EXPECT_EQ(200, encoder->RedundancyPercent());
    encoder->AntiLoss(false);
    EXPECT_EQ(2, encoder->AntiLossLevel());
    TakeChannelParameters();
    encoder->OnNetworkChanged(0, 800000, 255, 50);
    EXPECT_EQ(0, encoder->AntiLossLevel());
    EXPECT_EQ((std::array<uint32_t, 3>{800, 255, 50}), TakeChannelParameters().front());
}

TEST_F(EncoderRateTest, ProtectionSwitchesFollowTheRtpModule)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(640, 480, 30, 500, 1000)));
    auto take = [&] {
        std::lock_guard<std::mutex> lock(record.m);
        return std::exchange(record.protections, {});
    };
    take();
    using P = std::array<int, 4>;
    // Nothing on, nothing changed.
    EXPECT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    EXPECT_TRUE(take().empty());

    ASSERT_EQ(0, rtp->SetGenericFECStatus(true, 116, 117));
    EXPECT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    EXPECT_EQ((std::vector<P>{{kProtectFec, 1, 30, 300}, {kProtectNackSend, 0, 30, 300}, {kProtectNackFec, 0, 30, 300}}),
              take());
    {
        // The codec is registered again with the room RED and FEC leave.
        std::lock_guard<std::mutex> lock(record.m);
        ASSERT_EQ(1u, record.reRegisterPayloadLimits.size());
        EXPECT_EQ(rtp->MaxDataPayloadLength(), record.reRegisterPayloadLimits[0]);
        EXPECT_LT(rtp->MaxDataPayloadLength(), 1460);
    }
    EXPECT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    EXPECT_TRUE(take().empty());

    ASSERT_EQ(0, rtp->SetNACKStatus(kNackRtcp));
    EXPECT_EQ(0, encoder->UpdateProtectionMethod(20, 200));
    EXPECT_EQ((std::vector<P>{{kProtectNackFec, 1, 20, 200}}), take());

    ASSERT_EQ(0, rtp->SetGenericFECStatus(false, 0, 0));
    ASSERT_EQ(0, rtp->SetNACKStatus(kNackOff));
    EXPECT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    EXPECT_EQ((std::vector<P>{{kProtectFec, 0, 30, 300}, {kProtectNackSend, 0, 30, 300}, {kProtectNackFec, 0, 30, 300}}),
              take());
}

// With FEC switched on, the coding module's media optimisation asks for
// protection on each estimate, and the RTP module gets the code rates.
TEST_F(EncoderRateTest, EstimatesUnderLossSetTheRtpModulesFecCodeRates)
{
    Make(false);
    ASSERT_EQ(0, encoder->SetEncoder(H264(640, 480, 30, 500, 1000)));
    ASSERT_EQ(0, rtp->SetGenericFECStatus(true, 116, 117));
    ASSERT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    // The coding module takes the estimate in with the next picture.
    for (int i = 0; i < 10; ++i) {
        encoder->OnNetworkChanged(0, 500000, 26, 50);   // 10 % loss
        Deliver(640, 480, 0, i);
    }
    std::lock_guard<std::mutex> lock(rtp->m);
    ASSERT_FALSE(rtp->rates.empty());
    EXPECT_GT(rtp->rates.back()[0], 0);   // key frames
    EXPECT_GT(rtp->rates.back()[1], 0);   // delta frames
}

// Before the far end's first report the loss is unknown: FEC protects the
// call's first pictures (its key frame among them) at the lowest loss. Once a
// report block tells of no loss, none is sent.
TEST_F(EncoderRateTest, FecProtectsFromTheStartUntilAReportTellsOfNoLoss)
{
    Make(false);
    ASSERT_EQ(0, encoder->SetEncoder(H264(640, 480, 30, 500, 1000)));
    ASSERT_EQ(0, rtp->SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, rtp->SetReceivingStatus(true, true));
    ASSERT_EQ(0, rtp->SetGenericFECStatus(true, 116, 117));
    ASSERT_EQ(0, encoder->UpdateProtectionMethod(30, 300));
    auto lastRates = [&] {
        std::lock_guard<std::mutex> lock(rtp->m);
        return rtp->rates.empty() ? std::array<int, 3>{-1, -1, -1} : rtp->rates.back();
    };
    Deliver(640, 480, 0, 0);
    EXPECT_GT(lastRates()[0], 0);   // the key frame
    EXPECT_GT(lastRates()[1], 0);
    encoder->OnNetworkChanged(0, 500000, 0, 50);   // a bandwidth estimate, no report yet
    Deliver(640, 480, 0, 1);
    EXPECT_GT(lastRates()[1], 0);

    // A receiver report: one block about our SSRC, nothing lost.
    const uint32_t ssrc = rtp->SSRC();
    uint8_t rr[32] = {0x81, 201, 0, 7, 0, 0, 0x12, 0x34};
    rr[8] = uint8_t(ssrc >> 24), rr[9] = uint8_t(ssrc >> 16), rr[10] = uint8_t(ssrc >> 8), rr[11] = uint8_t(ssrc);
    ASSERT_EQ(0, rtp->IncomingPacket(rr, sizeof rr));
    std::vector<RTCPReportBlock> blocks;
    ASSERT_EQ(0, rtp->RemoteRTCPStat(&blocks));
    ASSERT_EQ(blocks.size(), 1u);
    // The loss filter remembers the unknown start for its window of 10 s.
    for (int i = 2; i < 14; ++i) {
        clock.AdvanceMs(1000);
        encoder->OnNetworkChanged(0, 500000, 0, 50);
        Deliver(640, 480, 0, i);
    }
    EXPECT_EQ(lastRates()[1], 0);
}

TEST_F(EncoderRateTest, ProtectionReportsAtMostOnceASecond)
{
    Make();
    RateObserver observer;
    encoder->RegisterCodecObserver(&observer);
    encoder->OnNetworkChanged(0, 700000, 0, 50);
    uint32_t video = 0, nack = 0, fec = 0;
    // Every 100 ms for 2.5 s: reports at 0, 1000 and 2000 ms.
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(0, encoder->ProtectionRequest(10, 20, false, false, 1, false, &video, &nack, &fec));
        clock.AdvanceMs(100);
    }
    EXPECT_EQ((std::vector<unsigned>{700, 700, 700}), observer.targets);
    encoder->RegisterCodecObserver(nullptr);
}

struct SizeCase {
    uint32_t w, h;
    int rotation;
    int adapted;   // DeliverFrame's bit 2: the codec changed for this frame
    uint16_t send_w, send_h;
    uint32_t start_kbps;
};

// Screen sharing with a 1280x720 codec of 300 to 2000 kbit/s: a larger screen
// is scaled to the codec's area (s = 1.5 and about 2.108 below), a smaller one
// is sent as it is at (area / 921600)^0.7 of the rate, no less than the share
// of 320x720.
TEST_F(EncoderRateTest, ScreenShareScalesToTheCodecsArea)
{
    Make();
    VideoCodec codec = H264(1280, 720, 300, 1000, 2000);
    codec.mode = 1;
    ASSERT_EQ(0, encoder->SetEncoder(codec));
    ASSERT_EQ(0, encoder->EnableAdaptiveAspect(true, 0.0f));
    const std::vector<SizeCase> cases = {
        {1920, 1080, 0, 0, 1280, 720, 1000},
        {2560, 1600, 0, 2, 1216, 752, 1989},   // (914432 / 921600)^0.7 = 0.9945
        {2560, 1600, 0, 0, 1216, 752, 1989},   // same input: encoded
        {1920, 1080, 0, 2, 1280, 720, 2000},
        {640, 360, 0, 2, 640, 360, 757},       // 0.25^0.7 = 0.3789
        {320, 240, 0, 2, 320, 240, 757},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(c.adapted, Deliver(c.w, c.h, c.rotation) & 2);
        VideoCodec sent{};
        ASSERT_EQ(0, encoder->GetEncoder(sent));
        EXPECT_EQ(c.send_w, sent.width);
        EXPECT_EQ(c.send_h, sent.height);
        if (c.adapted) {
            EXPECT_EQ(c.start_kbps, sent.startBitrateKbps);
            EXPECT_EQ(300u, sent.minBitrateKbps);
            EXPECT_EQ(2000u, sent.maxBitrateKbps);
        }
    }
}

// Adaptive aspect in a 1280x720 codec: the largest picture of the aspect
// within the frame, aligned to 16; an upright frame inverts the aspect; off
// again puts the configured codec back.
TEST_F(EncoderRateTest, AdaptiveAspectFitsTheRatioInTheFrame)
{
    Make();
    ASSERT_EQ(0, encoder->SetEncoder(H264(1280, 720, 30, 1000, 2000)));
    ASSERT_EQ(0, encoder->EnableAdaptiveAspect(true, 1.0f));
    const std::vector<std::pair<float, SizeCase>> cases = {
        {1.0f, {1280, 720, 0, 2, 720, 720, 1000}},
        {1.0f, {1280, 720, 0, 0, 720, 720, 1000}},
        {4.0f / 3, {1280, 720, 0, 2, 960, 720, 1000}},
        {4.0f / 3, {1280, 720, 90, 2, 544, 720, 1000}},
    };
    for (const auto& [aspect, c] : cases) {
        SCOPED_TRACE(testing::Message() << aspect << " rotation " << c.rotation);
        ASSERT_EQ(0, encoder->EnableAdaptiveAspect(true, aspect));
        EXPECT_EQ(c.adapted, Deliver(c.w, c.h, c.rotation) & 2);
        VideoCodec sent{};
        ASSERT_EQ(0, encoder->GetEncoder(sent));
        EXPECT_EQ(c.send_w, sent.width);
        EXPECT_EQ(c.send_h, sent.height);
    }
    ASSERT_EQ(0, encoder->EnableAdaptiveAspect(false, 0.0f));
    EXPECT_EQ(2, Deliver(1280, 720) & 2);
    VideoCodec sent{};
    ASSERT_EQ(0, encoder->GetEncoder(sent));
    EXPECT_EQ(1280, sent.width);
    EXPECT_EQ(720, sent.height);
    EXPECT_EQ(0, Deliver(1280, 720) & 2);
}

// The coding module's resolution control asks for a smaller picture from
// inside its rate update; the encoder takes it before the next frame, not
// from inside the module: the send codec gets the size, the frame rate and
// the start rate capped at the maximum.
TEST_F(EncoderRateTest, QualityModeSizeArrivesBeforeTheNextFrame)
{
    Make(false);
    ASSERT_EQ(0, encoder->SetEncoder(H264(640, 480, 30, 500, 2000)));
    ASSERT_EQ(0, encoder->EnableFrameDropper(false));
    auto send_codec = [&] {
        VideoCodec c{};
        EXPECT_EQ(0, encoder->vcm()->SendCodec(&c));
        return c;
    };
    // A thin channel: 0.7 of the size, to multiples of 16.
    encoder->OnNetworkChanged(0, 150000, 0, 40);
    Deliver(640, 480, 0, 0);
    VideoCodec c = send_codec();
    EXPECT_EQ(640u, c.width);   // asked for, not yet applied
    EXPECT_EQ(480u, c.height);
    Deliver(640, 480, 0, 1);
    c = send_codec();
    EXPECT_EQ(448u, c.width);
    EXPECT_EQ(336u, c.height);
    EXPECT_EQ(15u, c.maxFramerate);
    EXPECT_GT(c.startBitrateKbps, 0u);
    EXPECT_LE(c.startBitrateKbps, 2000u);
    EXPECT_EQ(2000u, c.maxBitrateKbps);
}

} // namespace vie_encoder_rate_test
