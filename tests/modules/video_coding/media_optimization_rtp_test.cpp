// Media optimisation's calls on the default RTP module: RUdp mode when it
// changes, and the rate the remote side is asked to keep to when decoding
// takes the CPU the encoder needs.
#include <gtest/gtest.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "platform/appinfo/app_info.h"
#include "tests/modules/video_coding/vcm_test_clock.h"

namespace media_optimization_rtp_test {

using namespace ruvedor;

namespace {

class StillRtpClock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return 1000; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u;
        frac = 0;
    }
};

class RecordingRtp : public ModuleRtpRtcpImpl {
public:
    explicit RecordingRtp(RtpRtcpClock* clock) : ModuleRtpRtcpImpl(0, 0, false, clock) {}
    int32_t SetRUdpParm(bool on) override
    {
        rudp.push_back(on);
        return 0;
    }
    int32_t SetCpuLimitedRemoteBR(uint32_t kbit) override
    {
        remote.push_back(kbit);
        return 0;
    }
    std::vector<bool> rudp;
    std::vector<uint32_t> remote;
};

} // namespace

TEST(VcmMediaOptimizationRtp, RUdpChangesReachTheRtpModule)
{
    wexo::test::VcmFakeClock clock;
    StillRtpClock rtpClock;
    RecordingRtp rtp(&rtpClock);
    VCMMediaOptimization mo(0, &clock);
    mo.RegisterDefaultRtpRtcp(&rtp);
    mo.ResetEncodingData(kVideoCodecH264, nullptr, 2000, 0, 30, 300, 640, 480, 1);
    uint16_t fps = 0;
    mo.RUdpSetParm(true, 200, fps);
    mo.RUdpSetParm(true, 300, fps);   // no change of the flag
    mo.RUdpSetParm(false, 0, fps);
    EXPECT_EQ(rtp.rudp, (std::vector<bool>{true, false}));
}

TEST(VcmMediaOptimizationRtp, HeavyDecodingAsksTheRemoteForLess)
{
    Papp_SetModel("iPad2,5");
    wexo::test::VcmFakeClock clock;
    StillRtpClock rtpClock;
    RecordingRtp rtp(&rtpClock);
    VCMMediaOptimization mo(0, &clock);
    mo.ResetEncodingData(kVideoCodecI420, nullptr, 4000, 0, 30, 300, 1280, 720, 1);
    mo.RegisterDefaultRtpRtcp(&rtp);
    mo.EnableCpuControl(true);
    ASSERT_TRUE(mo.CpuControlEnabled());
    // The CPU load control's decode capacity: the rate model of its kilopixels.
    mo.MaxDecodeThroughput(1e6f);
    ASSERT_EQ(rtp.remote.size(), 1u);
    EXPECT_EQ(rtp.remote[0], static_cast<uint32_t>(VCMMediaOptimization::RateModelKbps(1000)));
    // Decoding 720p at 30 frames/s takes more than this device has: the
    // remote side is asked for the rate of 2/3 of the decode throughput, and
    // the encoder halves its size.
    mo.SetDecodeFrameRate(30);
    mo.SetDecodeResolution(1280, 720);
    uint16_t w = 0, h = 0;
    mo.GetTargetLevel(&w, &h, 1500);
    ASSERT_EQ(rtp.remote.size(), 2u);
    const double x = 1280.0 * 720 * 30 * 2 / 3 / 1000;
    EXPECT_EQ(rtp.remote[1], static_cast<uint32_t>(VCMMediaOptimization::RateModelKbps(x)));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 368);
    // Not again within 3 s.
    clock.AdvanceMs(3000);
    mo.GetTargetLevel(&w, &h, 1500);
    EXPECT_EQ(rtp.remote.size(), 2u);
    clock.AdvanceMs(1);
    mo.GetTargetLevel(&w, &h, 1500);
    EXPECT_EQ(rtp.remote.size(), 3u);
    Papp_SetModel(nullptr);
}

}  // namespace media_optimization_rtp_test
