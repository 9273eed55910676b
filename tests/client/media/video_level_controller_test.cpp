// The level controller on the test clock: the network monitor's window,
// report band and 5 s refresh; the FEC estimate; the send-level decision's
// cases as one table (NACK by RTT, FEC and copies by loss, audio redundancy
// and its share, the protected lowest layer, an equal state).
#include "client/media/video_level_controller.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace video_level_controller_test {
namespace {

using tvmc::NetworkMonitor;
using tvmc::VideoLevelController;
using State = VideoLevelController::ResControlState;

class LevelControllerTest : public ::testing::Test {
protected:
    void SetUp() override { c.SetMediaProfile(&profile); }

    // One estimate and three equal reports: the working state is exactly (e, loss, rtt).
    void network(uint32_t e, int loss, int rtt)
    {
        c.UpdateBitrate(static_cast<int>(e));
        for (int i = 0; i < 3; ++i)
            c.UpdateNetworkState(loss, rtt);
    }
    void subscribeVideo(uint8_t l0, uint8_t l1, uint8_t l2, uint8_t l3)
    {
        const uint8_t v[4] = {l0, l1, l2, l3};
        c.UpdateSubscribeState(v, plon::kVideoProfile);
    }

    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    plon::MediaProfile profile;
    VideoLevelController c;
};

TEST(NetworkMonitorTest, WindowRestartsBelowHalfTheMean)
{
    NetworkMonitor m;
    m.UpdateBitrate(1000000);
    m.UpdateBitrate(1000000);
    EXPECT_EQ(m.GetCurrentBitrate(), 1000000u);
    m.UpdateBitrate(400000);
    EXPECT_EQ(m.GetCurrentBitrate(), 400000u);
    m.UpdateBitrate(500000);
    EXPECT_EQ(m.GetCurrentBitrate(), 450000u);
    // Six samples: the window holds five, the oldest is overwritten.
    for (uint32_t e : {600000u, 600000u, 600000u, 600000u})
        m.UpdateBitrate(e);
    EXPECT_EQ(m.GetCurrentBitrate(), 580000u);
}

TEST(NetworkMonitorTest, ReportsAverageOnlyCompleteSlots)
{
    NetworkMonitor m;
    NetworkMonitor::NetWorkState s;
    m.CurrentState(s);
    EXPECT_EQ(s, NetworkMonitor::NetWorkState{});
    m.UpdateNetworkState(10, 100);
    m.UpdateNetworkState(-1, 300);   // no loss figure: left out
    m.UpdateNetworkState(21, 201);
    m.UpdateRelayNetworkState(7, 70);
    m.CurrentState(s);
    EXPECT_EQ(s.loss, 15u);
    EXPECT_EQ(s.rtt, 150u);
    EXPECT_EQ(s.relayLoss, 7);
    EXPECT_EQ(s.relayRtt, 70);
}

TEST(NetworkMonitorTest, ChangedOutsideTheBandOrAfterFiveSeconds)
{
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    NetworkMonitor m;
    NetworkMonitor::NetWorkState s;
    m.UpdateBitrate(1000000);
    EXPECT_TRUE(m.GetNetState(s, false));
    EXPECT_FALSE(m.GetNetState(s, false));
    EXPECT_TRUE(m.GetNetState(s, true));
    m.UpdateBitrate(1090000);   // mean 1045000: inside the 10 % band
    EXPECT_FALSE(m.GetNetState(s, false));
    m.UpdateNetworkState(4, 50);   // both inside their bands
    EXPECT_FALSE(m.GetNetState(s, false));
    clock.advanceMs(4999);
    EXPECT_FALSE(m.GetNetState(s, false));
    clock.advanceMs(1);
    EXPECT_TRUE(m.GetNetState(s, false));
    m.UpdateNetworkState(6, 50);   // loss mean 5: inside ±4 of 4
    EXPECT_FALSE(m.GetNetState(s, false));
    m.UpdateNetworkState(20, 50);   // mean 10
    EXPECT_TRUE(m.GetNetState(s, false));
    m.UpdateRelayNetworkState(0, 51);
    EXPECT_TRUE(m.GetNetState(s, false));
    m.UpdateBitrate(1300000);   // mean 1130000: inside 10 % of 1045000
    EXPECT_FALSE(m.GetNetState(s, false));
    m.UpdateBitrate(1400000);
    EXPECT_TRUE(m.GetNetState(s, false));
}

TEST_F(LevelControllerTest, CaptureRateHalvedOrDoubledMarksDirty)
{
    EXPECT_EQ(c.CaptureFps(), 24);   // the junior table's rate
    c.UpdateCaptureFps(30);
    EXPECT_FALSE(c.Dirty());
    c.UpdateCaptureFps(20);
    EXPECT_FALSE(c.Dirty());
    c.UpdateCaptureFps(30);
    c.UpdateCaptureFps(15);
    EXPECT_TRUE(c.Dirty());
    c.CheckUpdate(false);   // dirty forces one decision
    EXPECT_FALSE(c.Dirty());
    c.UpdateCaptureFps(30);
    EXPECT_TRUE(c.Dirty());
}

TEST_F(LevelControllerTest, FecShareDoubledForFewPacketsPerFrame)
{
    ASSERT_TRUE(c.SetCodecType(plon::kCodecH264Svc));
    EXPECT_FALSE(c.SetCodecType(plon::kCodecH264Svc));
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 180000, 24, 24, 0, 20, 1.0f, true), 252000u);
    // Enough packets per frame (level / (24 · 11200) rounds to 5): plain share.
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 1344000, 24, 24, 0, 20, 1.0f, true), 1612800u);
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 180000, 12, 24, 1, 10, 1.0f, true), 2u * (90000u + 18000u));
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 180000, 24, 0, 0, 20, 1.0f, true), 0u);
    // Codec mode off: the base layer's share, with the temporal levels (2) counted.
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 180000, 24, 24, 0, 10, 1.0f, false), 180000u + 14000u);
    ASSERT_TRUE(c.SetCodecType(plon::kCodecAv1));
    EXPECT_EQ(c.EstimateVideoBitRate(70000, 180000, 24, 24, 0, 20, 0.55f, true), 138600u);
}

struct DecisionCase {
    const char *name;
    uint32_t estimate;
    int loss, rtt;
    bool nackUsable;
    bool audio, video;
    uint8_t sub[4];
    bool protect;
    // Expected:
    int nackOn;   // 1 on (NACK bitrate > 0), 0 off, -1 not checked
    int videoFec, videoResend, audioRed, audioResend;
    int nackBitrate;   // -1 not checked
    uint8_t levels[4];
};

TEST_F(LevelControllerTest, DecisionTable)
{
    const DecisionCase cases[] = {
        {"clean link", 3000000, 0, 50, true, false, true, {15, 15, 15, 0}, false, 1, 10, 0, 0, 0, -1, {15, 15, 15, 0}},
        {"30% with NACK", 8000000, 30, 50, true, false, true, {15, 0, 0, 0}, false, 1, 100, 1, 0, 0, -1, {15, 0, 0, 0}},
        {"30% without NACK", 8000000, 30, 50, false, false, true, {15, 0, 0, 0}, false, 0, 100, 2, 0, 0, 0, {15, 0, 0, 0}},
        // Audio: 17600 doubled by RED, one copy: u = 28160, audio takes 56320;
        // NACK gets the rest.
        {"20% audio", 1000000, 20, 50, true, true, false, {0, 0, 0, 0}, false, 1, 0, 0, 1, 1, 1000000 - 56320, {}},
        {"RTT 450", 1000000, 0, 450, true, true, false, {0, 0, 0, 0}, false, 1, 0, 0, 0, 0, -1, {}},
        {"RTT 600", 1000000, 0, 600, true, true, false, {0, 0, 0, 0}, false, 0, 0, 0, 0, 0, 0, {}},
        {"protect 160x90", 20000, 0, 50, true, false, true, {0, 0, 15, 0}, true, -1, 10, 0, 0, 0, -1, {1, 0, 0, 0}},
        {"no protect", 20000, 0, 50, true, false, true, {0, 0, 15, 0}, false, -1, 10, 0, 0, 0, -1, {0, 0, 0, 0}},
        {"budget fits low", 260000, 0, 50, true, false, true, {15, 15, 15, 0}, false, -1, 10, 0, 0, 0, -1, {2, 2, 0, 0}},
    };
    for (const DecisionCase &k : cases) {
        SCOPED_TRACE(k.name);
        plon::MediaProfile p;
        VideoLevelController v;
        v.SetMediaProfile(&p);
        v.SetNackParam(k.nackUsable, 600);
        v.SetVideoProtect(k.protect);
        v.UpdatePubState(k.audio, k.video, false);
        const uint8_t sub[4] = {k.sub[0], k.sub[1], k.sub[2], k.sub[3]};
        v.UpdateSubscribeState(sub, plon::kVideoProfile);
        v.UpdateBitrate(static_cast<int>(k.estimate));
        for (int i = 0; i < 3; ++i)
            v.UpdateNetworkState(k.loss, k.rtt);
        v.CheckUpdate(true);   // audio alone at RTT 600 leaves the zero state: false
        const State s = v.GetControlState();
        if (k.nackOn >= 0) {
            EXPECT_EQ(s.nackBitrate != 0, k.nackOn == 1);
        }
        EXPECT_EQ(s.videoFec, k.videoFec);
        EXPECT_EQ(s.videoResend, k.videoResend);
        EXPECT_EQ(s.audioRed, k.audioRed);
        EXPECT_EQ(s.audioResend, k.audioResend);
        if (k.nackBitrate >= 0) {
            EXPECT_EQ(s.nackBitrate, k.nackBitrate);
        }
        EXPECT_EQ(0, std::memcmp(s.videoLevels, k.levels, 4))
            << int(s.videoLevels[0]) << " " << int(s.videoLevels[1]) << " " << int(s.videoLevels[2]) << " "
            << int(s.videoLevels[3]);
        EXPECT_EQ(s.limited, std::memcmp(s.videoLevels, k.sub, 4) != 0 && k.video ? 1 : 0);
    }
}

TEST_F(LevelControllerTest, HeavyLossKeepsItsAudioCopies)
{
    c.UpdatePubState(true, false, false);
    for (int first : {60, 80}) {
        SCOPED_TRACE(first);
        network(2000000, first, 50);
        ASSERT_TRUE(c.CheckUpdate(true));
        const int held = c.GetControlState().audioResend;
        EXPECT_EQ(held, first == 60 ? 3 : 4);
        network(2000000, 72, 50);
        c.CheckUpdate(true);
        EXPECT_EQ(c.GetControlState().audioResend, held);
    }
    // A small estimate: the copies shrink to what it holds and audio keeps it all.
    network(100000, 80, 50);
    network(100000, 80, 50);
    c.CheckUpdate(true);
    EXPECT_EQ(c.GetControlState().audioResend, 2);   // q = 100000 / 28160 = 3
}

TEST_F(LevelControllerTest, NackBetweenTheThresholdsKeepsItsState)
{
    c.UpdatePubState(true, false, false);
    network(1000000, 0, 450);
    ASSERT_TRUE(c.CheckUpdate(true));
    EXPECT_NE(c.GetControlState().nackBitrate, 0);
    network(1000000, 0, 560);
    c.CheckUpdate(true);
    EXPECT_NE(c.GetControlState().nackBitrate, 0);
    network(1000000, 0, 600);
    c.CheckUpdate(true);
    EXPECT_EQ(c.GetControlState().nackBitrate, 0);
    network(1000000, 0, 560);
    c.CheckUpdate(true);
    EXPECT_EQ(c.GetControlState().nackBitrate, 0);
}

TEST_F(LevelControllerTest, EqualStateReturnsFalseAndKeepsTheBitrate)
{
    c.UpdatePubState(false, true, false);
    subscribeVideo(15, 15, 0, 0);
    network(3000000, 0, 50);
    EXPECT_TRUE(c.CheckUpdate(false));
    const int bitrate = c.GetVideoBitrate();
    EXPECT_GT(bitrate, 0);
    EXPECT_FALSE(c.CheckUpdate(true));
    EXPECT_FALSE(c.CheckUpdate(false));   // the network state is unchanged too
    EXPECT_EQ(c.GetVideoBitrate(), bitrate);
}

TEST_F(LevelControllerTest, MaxNeedCountsWhatIsPublishedAndSubscribed)
{
    EXPECT_EQ(c.GetMaxNeedBitrate(), 0u);
    c.UpdatePubState(true, true, false);
    EXPECT_EQ(c.GetMaxNeedBitrate(), 2u * 17600u);
    c.UpdateAudioSubState(false);
    subscribeVideo(15, 0, 0, 0);
    // 70000 bits are six full packets: the FEC share is not doubled.
    EXPECT_EQ(c.GetMaxNeedBitrate(), 70000u * 2);
    subscribeVideo(200, 0, 0, 0);   // above the ladder's top: held at 15
    EXPECT_EQ(c.GetMaxNeedBitrate(), 70000u * 2);
    subscribeVideo(1, 0, 0, 0);
    const uint32_t low = profile.getSVCLayersProfile()->reqBitrates[0][0];
    EXPECT_EQ(c.GetMaxNeedBitrate(), low * 3);
}

} // namespace
} // namespace video_level_controller_test
