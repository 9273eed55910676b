// The channel manager on the test clock: one server channel whatever id is
// asked, the peer table in id order, what it does without a server channel,
// the encoder told the per-layer maximum of what the channels want with a
// key frame when any asks, the heartbeat's samples, RTT reports and
// statistics lines, and silence after Clear.
#include "client/media/channel_manager.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace channel_manager_test {
namespace {

using Levels = std::array<uint8_t, 4>;

// Checks the manager through its effects on one recording client, which is registered for packets,
// encoder feedback, network reports and quality records. The fixture wires that client in before
// each test. A test then picks server or peer mode, adds channels, and calls either the manager or
// a channel directly. What a channel is asked for comes back through the manager as an encoder
// call, so tests look at the newest recorded entry. Time moves when a test advances the fake
// clock, and Process has to follow each step for due work to run.
struct Client : tvmc::VideoEncodeFeedback, tvmc::ChannelPacketSink, tvmc::ChannelNetworkListener,
                tvmc::KelvraDataRecorder {
    // The callback receives its levels as pointers, so the four bytes are copied here and stay
    // comparable after the callback has returned.
    struct Encode {
        uint16_t type;
        Levels levels;
        bool key;
        Levels subscribed;
    };
    void OnRequiredEncodeLevelChanged(uint16_t type, const uint8_t level[4], bool force,
                                      const uint8_t subscribed[4]) override
    {
        // Appending under the lock allows callbacks from more than one thread. The tests read the
        // vectors directly once the calls under test have returned.
        std::lock_guard<std::mutex> hold(lock);
        encodes.push_back({type, {level[0], level[1], level[2], level[3]}, force,
                           {subscribed[0], subscribed[1], subscribed[2], subscribed[3]}});
    }
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void OnFecChanged(bool, int, int) override {}
    int GetSpatioLayerNum(int) override { return 3; }
    void SetSpatioLayerNum(int, int) override {}
    int SendPacket(const std::string &, const uint8_t *, int length, uint8_t, void *) override
    {
        ++packets;
        // Returning the full length reports the packet as sent whole.
        return length;
    }
    void OnShareData(const uint8_t *, int) override {}
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnRttUpdate(int rtt) override
    {
        std::lock_guard<std::mutex> hold(lock);
        rtts.push_back(rtt);
    }
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}

    std::mutex lock;
    std::vector<Encode> encodes;
    std::vector<int> rtts;
    std::atomic<int> packets{0};
};

class ChannelManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.SetPacketSink(&client);
        manager.SetEncodeFeedback(&client);
        manager.SetNetworkListener(&client);
        manager.SetQualityRecorder(&client);
        manager.SetMediaProfile(&profile);
    }
    // Gives the channel a statistics text of its own (a server report).
    static void report(tvmc::TvmChannel &c, const std::string &text)
    {
        // The text goes behind one zero byte, so "from-a" is passed as 7 bytes. The STATS lines
        // further down show the text without that byte.
        std::string b(1, '\0');
        b += text;
        c.OnServerReportUpdate(reinterpret_cast<const uint8_t *>(b.data()), static_cast<uint32_t>(b.size()));
    }

    wexo::test::FakeClock clock{300000};
    wexo::test::ClockDrive drive = clock.driveAll();
    plon::MediaProfile profile;
    Client client;
    // Members are destroyed in reverse order, so the manager goes first, while the client and the
    // profile whose addresses it holds still exist.
    tvmc::ChannelManager manager{nullptr};
};

TEST_F(ChannelManagerTest, ServerModeHasOneChannelForEveryone)
{
    // Before the first participant.
    EXPECT_FALSE(manager.GetChannel("A"));
    EXPECT_FALSE(manager.RemoveChannel("A"));
    const uint8_t share[3] = {1, 2, 3};
    // Server mode reports the lack of a channel as an error of its own; the peer table below
    // returns 0 for the same call when empty.
    EXPECT_EQ(manager.SendShareData(share, 3), tvmc::ChannelManager::kNoServerChannel);
    EXPECT_EQ(manager.SubscribeAudio("room", true), -1);
    EXPECT_EQ(manager.GetNetWorkState(), 0);
    EXPECT_EQ(manager.SendData(2, 1, share, 3, 0, 0), 0);
    manager.OnRequiredSvcLevelChanged(tvmc::kStreamTypeVideo);
    ASSERT_EQ(client.encodes.size(), 1u);
    // The encoder is told even when no channel exists, with all four levels at zero.
    EXPECT_EQ(client.encodes[0].levels, (Levels{}));
    manager.UpdateRtt();
    EXPECT_EQ(client.rtts, (std::vector<int>{0}));

    // Set before any channel exists, so the index has to be remembered and given to the channel on
    // creation. The later change to 6 checks that an existing channel is updated too.
    manager.SetSelfIdx(4);
    tvmc::ChannelPtr a = manager.AddChannel("room", "A");
    tvmc::ChannelPtr b = manager.AddChannel("room", "B");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // In server mode the channel takes the first argument as its id; in peer mode the table goes
    // by the second.
    EXPECT_EQ(a->ChannelId(), "room");
    EXPECT_FALSE(a->PeerChannel());
    EXPECT_EQ(a->Transport().Index(), 4);
    EXPECT_EQ(manager.GetChannel("anyone"), a);
    // Removal hands back the channel but leaves it in place: the lookup for B on the next line
    // still finds it.
    EXPECT_EQ(manager.RemoveChannel("A"), a);
    EXPECT_EQ(manager.GetChannel("B"), a);
    EXPECT_EQ(manager.SendShareData(share, 3), 0);
    EXPECT_EQ(manager.SubscribeAudio("room", true), 0);
    // The id is compared with the channel's own, "room", so another id gives -1 although a channel
    // exists.
    EXPECT_EQ(manager.SubscribeAudio("other", true), -1);
    manager.SetSelfIdx(6);
    EXPECT_EQ(a->Transport().Index(), 6);
}

TEST_F(ChannelManagerTest, PeerTableInIdOrder)
{
    manager.SetPeerToPeer(true);
    const uint8_t share[3] = {1, 2, 3};
    EXPECT_EQ(manager.SendShareData(share, 3), 0);
    // b is added before a, so insertion order and id order differ and the log check below can tell
    // them apart.
    tvmc::ChannelPtr b = manager.AddChannel("room", "b");
    tvmc::ChannelPtr a = manager.AddChannel("room", "a");
    EXPECT_EQ(manager.AddChannel("room", "a"), a) << "the table keeps its channel";
    EXPECT_TRUE(a->PeerChannel());
    EXPECT_EQ(manager.ChannelCount(), 2u);
    EXPECT_EQ(manager.GetNetWorkState(), 0);
    report(*a, "from-a");
    report(*b, "from-b");
    {
        plon_test::LogCapture log;
        manager.StatLog();
        std::vector<std::string> order;
        // Each match is cut at "STATS:", which drops whatever the logger puts in front, so whole
        // strings can be compared.
        for (const auto &l : log.lines())
            if (l.text.find("STATS:") != std::string::npos)
                order.push_back(l.text.substr(l.text.find("STATS:")));
        EXPECT_EQ(order, (std::vector<std::string>{"STATS: a from-a ", "STATS: b from-b "}));
    }
    EXPECT_EQ(manager.RemoveChannel("a"), a);
    EXPECT_FALSE(manager.GetChannel("a"));
    EXPECT_FALSE(manager.RemoveChannel("a"));
    EXPECT_EQ(manager.GetChannel("b"), b);
}

TEST_F(ChannelManagerTest, TheEncoderGetsTheMostAnyPeerWantsAndAKeyWhenAnyAsks)
{
    manager.SetPeerToPeer(true);
    tvmc::ChannelPtr a = manager.AddChannel("room", "a");
    tvmc::ChannelPtr b = manager.AddChannel("room", "b");
    const Levels three = {3, 0, 0, 0}, ten = {10, 0, 0, 0}, five = {5, 2, 0, 0};
    // The second call replaces b's 3 with 10. With a at {5, 2} the per-layer maximum is max(10, 5)
    // = 10 and max(0, 2) = 2; a sum would show 15 in the first layer.
    b->UpdateVideoEncoderSendLevel(three.data(), false);
    b->UpdateVideoEncoderSendLevel(ten.data(), false);
    // Both of b's calls passed false, so the key flag recorded below can come just from a.
    EXPECT_FALSE(b->VideoKeyFrame());
    a->UpdateVideoEncoderSendLevel(five.data(), true);
    ASSERT_FALSE(client.encodes.empty());
    const Client::Encode &last = client.encodes.back();
    EXPECT_EQ(last.type, tvmc::kStreamTypeVideo);
    EXPECT_EQ(last.levels, (Levels{10, 2, 0, 0}));
    EXPECT_TRUE(last.key);
    // What the peers subscribed, combined the same way.
    uint8_t sub[4] = {4, 0, 0, 0};
    a->_OnReceivedSvcLevelRequset(2, tvmc::kStreamTypeVideo, sub, false);
    uint8_t sub2[4] = {2, 9, 0, 0};
    b->_OnReceivedSvcLevelRequset(2, tvmc::kStreamTypeVideo, sub2, true);
    // max(4, 2) = 4 and max(0, 9) = 9: each layer's maximum comes from a different peer.
    EXPECT_EQ(client.encodes.back().subscribed, (Levels{4, 9, 0, 0}));
    // Removed peers no longer count.
    manager.RemoveChannel("b");
    // Asks for a fresh combination over the remaining table. Without b its 9 in the second layer
    // goes, leaving {4, 0, 0, 0}.
    manager.OnRequiredSvcLevelChanged(tvmc::kStreamTypeVideo);
    Levels aLevels;
    // The expected levels are read from a itself, so the check holds whatever the subscription
    // calls above did to them.
    a->VideoSendLevels(aLevels.data());
    EXPECT_EQ(client.encodes.back().levels, aLevels);
    EXPECT_EQ(client.encodes.back().subscribed, (Levels{4, 0, 0, 0}));
}

TEST_F(ChannelManagerTest, HeartbeatSamplesRttAndStatisticsThenSilenceAfterClear)
{
    // Without a channel the RTT goes out all the same, as 0.
    for (int i = 0; i < 70; ++i) {
        // 70 steps of 30 ms are 2100 ms, which is two RTT periods of 1050 ms.
        clock.advanceMs(30);
        manager.Process();
    }
    EXPECT_GE(client.rtts.size(), 2u);
    for (int r : client.rtts)
        EXPECT_EQ(r, 0);

    manager.SetPeerToPeer(false);
    manager.SetSelfIdx(1);
    tvmc::ChannelPtr c = manager.AddChannel("room", "A");
    report(*c, "report");
    // Drops the zeros recorded while there was no channel, which would otherwise count towards the
    // 12 s below.
    client.rtts.clear();
    plon_test::LogCapture log;
    const uint32_t samplesBefore = c->BitrateSamples();
    for (int i = 0; i < 400; ++i) {   // 12 s
        clock.advanceMs(30);
        manager.Process();
    }
    // One sample per 4 ticks (120 ms), one RTT per 35 (1050 ms), one log per 167.
    EXPECT_NEAR(double(c->BitrateSamples() - samplesBefore), 100.0, 2.0);
    // 400 ticks / 35 = 11.4, so the tolerance accepts 11 or 12 reports, wherever in a period the
    // loop began.
    EXPECT_NEAR(double(client.rtts.size()), 11.4, 1.0);
    int logs = 0;
    for (const auto &l : log.lines())
        logs += l.text.find("STATS: room") != std::string::npos && l.text.find("report") != std::string::npos;
    // Two periods of 167 ticks end at 334 and a third would end at 501, beyond even the 470 ticks
    // that include the first loop.
    EXPECT_EQ(logs, 2);
    EXPECT_GT(client.packets.load(), 0) << "the transport reports while attached";

    manager.Clear();
    // Taken after Clear, so packets that Clear itself may cause are part of the baseline.
    const int packets = client.packets;
    const uint8_t media[40] = {0x80};
    // 200 steps are 6 s, enough for five RTT periods, so periodic reports would show up as well as
    // the media sent here.
    for (int i = 0; i < 200; ++i) {
        clock.advanceMs(30);
        manager.Process();
        manager.SendData(1, 1, media, sizeof(media), 0, 0);
    }
    manager.SendShareData(media, 4);
    EXPECT_EQ(client.packets.load(), packets);
}

} // namespace
} // namespace channel_manager_test
