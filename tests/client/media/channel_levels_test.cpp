// The channel's control messages on the test clock: what it puts on the wire
// (level requests, their repeats, withdrawals and splitting, the state
// messages) against payloads a Python struct writer makes from the layout;
// received requests clamped to the encoded layers, a key that reaches the
// encoder without a change, short items, the sender-index rule of the server
// and peer channels, and the one-second repeat rule of the send estimate.
// wexo:sanitize
#include "client/media/tvm_channel.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace channel_levels_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Levels = std::array<uint8_t, 4>;

struct Wad {
    uint16_t id;
    std::string hex;
};

class FakeHost : public tvmc::ChannelHost {
public:
    plon::MediaProfile *ChannelProfile() override { return &profile; }
    int SelfIndex() override { return 1; }
    bool SendPacket(const std::string &, const uint8_t *data, int length, uint8_t, void *) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.emplace_back(data, data + length);
        return true;
    }
    void OnUploadNetworkUpdate(const uint8_t *, uint32_t) override {}
    void OnReceivedIntraFrameRequest(int, uint8_t) override {}
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}
    int GetSpatioLayerNum(int) override { return layers; }
    void OnRequiredSvcLevelChanged(uint16_t type) override { changed.push_back(type); }
    void OnFecChanged(bool, int, int) override { ++fec; }
    void OnShareData(const uint8_t *data, int length) override { share.assign(data, data + length); }

    // The WAD items of the control packets sent since the last call.
    std::vector<Wad> wads()
    {
        std::vector<Bytes> packets;
        {
            std::lock_guard<std::mutex> hold(lock);
            packets = std::exchange(sent, {});
        }
        std::vector<Wad> out;
        for (const Bytes &p : packets) {
            if (!plon::TVMHeaderParser(p.data(), static_cast<uint32_t>(p.size())).TVCP())
                continue;
            plon::ForEachTVCPItem(p.data(), static_cast<uint32_t>(p.size()),
                                  [&](uint8_t type, const uint8_t *d, uint32_t n) {
                                      if (type == plon::kTvcpItemWAD && n >= 4)
                                          out.push_back({static_cast<uint16_t>(plon::BufferToUWord16(d) & 0x3FFF),
                                                         wexo::test::toHex(std::string(d + 4, d + n))});
                                  });
        }
        return out;
    }

    plon::MediaProfile profile;
    int layers = 2;
    std::mutex lock;
    std::vector<Bytes> sent;
    std::vector<uint16_t> changed;
    int fec = 0;
    Bytes share;
};

class ChannelLevelsTest : public ::testing::Test {
protected:
    std::unique_ptr<tvmc::TvmChannel> make(const std::string &id = "room-1", const std::string &room = "room-1")
    {
        auto c = std::make_unique<tvmc::TvmChannel>(&host, id, room, nullptr);
        c->InitTvmTvcp();
        host.wads();
        return c;
    }
    // A received level item.
    static Bytes item(uint16_t index, Levels l, bool key)
    {
        return {uint8_t(index >> 8), uint8_t(index), uint8_t(l[0] << 4 | l[1]), uint8_t(l[2] << 4 | l[3]),
                uint8_t(key ? 0x80 : 0)};
    }
    static Levels subscription(tvmc::TvmChannel &c)
    {
        Levels l;
        c.ReceivedVideoSubscription(l.data());
        return l;
    }

    wexo::test::FakeClock clock{500000};
    wexo::test::ClockDrive drive = clock.driveAll();
    FakeHost host;
};

// name -> (WAD id, payload hex) from the struct writer.
std::map<std::string, Wad> golden(int screenFps, uint32_t screenBitrate)
{
    const auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::sourceDir() +
                                         "/tests/client/media/channel_wad_golden.py " + std::to_string(screenFps) +
                                         " " + std::to_string(screenBitrate));
    EXPECT_EQ(r.exitCode, 0);
    std::map<std::string, Wad> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, hex;
        int id = 0;
        f >> name >> id >> hex;
        out[name] = {static_cast<uint16_t>(id), hex};
    }
    return out;
}

void expectWads(const std::vector<Wad> &got, const std::map<std::string, Wad> &g,
                const std::vector<std::string> &names)
{
    ASSERT_EQ(got.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const Wad &want = g.at(names[i]);
        EXPECT_EQ(got[i].id, want.id) << names[i];
        EXPECT_EQ(got[i].hex, want.hex) << names[i];
    }
}

TEST_F(ChannelLevelsTest, SentMessagesMatchTheStructWriter)
{
    auto c = make();
    const plon::tagPLON_SVC_OPTS &screen = *host.profile.getScreenSVCLayersProfile();
    int fps = 0;
    uint32_t total = 0;
    for (int i = 0; i < screen.spatialLayers; ++i) {
        fps = std::max(fps, static_cast<int>(screen.layers[i].frameRate));
        total += static_cast<uint32_t>(screen.layers[i].bitrate);
    }
    const auto g = golden(fps, total);
    ASSERT_FALSE(g.empty());

    const Levels a = {3, 2, 0, 0};
    EXPECT_EQ(c->SendSvcLevelRequest(5, tvmc::kStreamTypeVideo, a.data(), false), 0);
    EXPECT_EQ(c->SendSvcLevelRequest(5, tvmc::kStreamTypeVideo, a.data(), false), 0);
    expectWads(host.wads(), g, {"twice"});
    // Withdrawing an entry the table does not hold, or asking nothing, sends nothing.
    const Levels zero = {};
    EXPECT_EQ(c->SendSvcLevelRequest(6, tvmc::kStreamTypeVideo, zero.data(), false), 0);
    EXPECT_EQ(c->SendSvcLevelRequest(6, tvmc::kStreamTypeVideo, nullptr, true), 0);
    c->SendSvcLevelRequest(5, tvmc::kStreamTypeVideo, zero.data(), false);
    host.wads();

    const Levels l3 = {1, 0, 0, 0}, l7 = {2, 2, 0, 0}, l9 = {0, 4, 0, 0};
    c->SendSvcLevelRequest(3, tvmc::kStreamTypeVideo, l3.data(), false);
    c->SendSvcLevelRequest(7, tvmc::kStreamTypeVideo, l7.data(), false);
    c->SendSvcLevelRequest(9, tvmc::kStreamTypeVideo, l9.data(), false);
    c->SendSvcLevelRequest(7, tvmc::kStreamTypeVideo, zero.data(), false);
    expectWads(host.wads(), g, {"ask3", "ask7", "ask9", "withdraw7"});
    Levels back;
    EXPECT_EQ(c->GetSvcLevelRequest(9, tvmc::kStreamTypeVideo, back.data()), 0);
    EXPECT_EQ(back, l9);
    EXPECT_EQ(c->GetSvcLevelRequest(7, tvmc::kStreamTypeVideo, back.data()), -1);
    EXPECT_EQ(c->GetSvcLevelRequest(7, 4, back.data()), -1);
    EXPECT_EQ(c->SendSvcLevelRequest(7, 4, l7.data(), false), -1);
    c->SendSvcLevelRequest(3, tvmc::kStreamTypeVideo, zero.data(), false);
    c->SendSvcLevelRequest(9, tvmc::kStreamTypeVideo, zero.data(), false);
    host.wads();

    const Levels six = {6, 0, 0, 0};
    for (uint16_t i = 1; i < 250; ++i)
        c->SendSvcLevelRequest(i, tvmc::kStreamTypeVideo, six.data(), false);
    host.wads();
    c->SendSvcLevelRequest(250, tvmc::kStreamTypeVideo, six.data(), false);
    expectWads(host.wads(), g, {"many1", "many2"});

    const Levels nine = {9, 0, 0, 0};
    c->SendSvcLevelRequest(0, tvmc::kStreamTypeScreen, nine.data(), false);
    EXPECT_EQ(c->SendSvcLevelRequest(0, tvmc::kStreamTypeScreen, nine.data(), false), 0);
    c->SendVideoCaptureFps(15);
    EXPECT_EQ(c->SendAudioRequest("someone-else", false), -1);
    c->SendAudioRequest("room-1", false);
    EXPECT_FALSE(c->AudioRequestSent());
    const uint8_t mos[5] = {1, 2, 3, 4, 5};
    c->SendRemoteActorMosFpsRes(mos, 5);
    c->InformCodecChanged(plon::kCodecAv1);
    EXPECT_EQ(c->InformCodecChanged(plon::kCodecAv1), 0);
    c->SendVideoProtect(true);
    c->InformVideoAsScreen(true);
    c->SetAdaptiveScreenBitrate(800000);
    EXPECT_EQ(c->SetAdaptiveScreenBitrate(800000), 0);
    c->RequestResetVideoLevel();
    expectWads(host.wads(), g,
               {"screen", "fps", "audio", "mos", "codec", "protect", "asscreen", "adaptive", "reset"});
}

TEST_F(ChannelLevelsTest, ReceivedRequestsAreClampedToTheEncodedLayers)
{
    struct Case {
        int layers;
        Levels in, out;
    };
    const Case cases[] = {
        {2, {15, 15, 15, 0}, {15, 15, 0, 0}},
        {2, {0, 0, 5, 0}, {0, 15, 0, 0}},
        {2, {3, 7, 0, 0}, {3, 7, 0, 0}},
        {1, {0, 4, 4, 4}, {15, 0, 0, 0}},
        {4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {0, {5, 5, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        auto c = make();
        host.layers = k.layers;
        const Bytes b = item(4, k.in, false);
        c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(b.size()), b.data(), false);
        EXPECT_EQ(subscription(*c), k.out) << k.layers << " layers, first level " << int(k.in[0]);
    }
    // Screen: byte 0 of one layer.
    auto c = make();
    host.layers = 1;
    const Bytes s = item(0, {0, 7, 0, 0}, false);
    c->OnReceivedWADData(0, tvmc::kWadScreenLevels, static_cast<uint16_t>(s.size()), s.data(), false);
    Levels screen;
    c->ReceivedScreenSubscription(screen.data());
    EXPECT_EQ(screen, (Levels{15, 0, 0, 0}));
}

TEST_F(ChannelLevelsTest, ItemsKeysAndShortMessages)
{
    auto c = make();
    c->UpdatePubStateChanged(true, true, false);
    c->OnBandwidthEstimateUpdate(true, 3000000);
    // Seven bytes: one whole item, the rest ignored.
    Bytes b = item(2, {5, 0, 0, 0}, false);
    b.push_back(0x12);
    b.push_back(0x34);
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(b.size()), b.data(), false);
    EXPECT_EQ(subscription(*c), (Levels{5, 0, 0, 0}));
    // Two items: the second is the last word.
    Bytes two = item(2, {1, 0, 0, 0}, false);
    const Bytes second = item(3, {6, 6, 0, 0}, false);
    two.insert(two.end(), second.begin(), second.end());
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(two.size()), two.data(), false);
    EXPECT_EQ(subscription(*c), (Levels{6, 6, 0, 0}));
    Levels send;
    c->VideoSendLevels(send.data());
    EXPECT_NE(send[0], 0) << "3 Mbit/s carries layer 0";

    // The same request again changes nothing for the encoder; with the key
    // bit (or out of order) it asks for a key frame all the same.
    host.changed.clear();
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(second.size()), second.data(), false);
    EXPECT_TRUE(host.changed.empty());
    const Bytes keyed = item(3, {6, 6, 0, 0}, true);
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(keyed.size()), keyed.data(), false);
    ASSERT_EQ(host.changed, (std::vector<uint16_t>{tvmc::kStreamTypeVideo}));
    EXPECT_TRUE(c->VideoKeyFrame());
    host.changed.clear();
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, static_cast<uint16_t>(second.size()), second.data(), true);
    EXPECT_EQ(host.changed, (std::vector<uint16_t>{tvmc::kStreamTypeVideo}));

    // Truncated state messages change nothing; whole ones do.
    const uint8_t relay[5] = {5, 0, 0, 0, 120};
    c->OnReceivedWADData(0, tvmc::kWadRelayState, 4, relay, false);
    EXPECT_EQ(c->RelayLoss(), 0);
    c->OnReceivedWADData(0, tvmc::kWadRelayState, 5, relay, false);
    EXPECT_EQ(c->RelayLoss(), 5);
    EXPECT_EQ(c->RelayRtt(), 120);
    c->OnReceivedWADData(0, tvmc::kWadAudioRequest, 0, relay, false);
    EXPECT_TRUE(c->AudioWanted());
    const uint8_t off = 0;
    c->OnReceivedWADData(0, tvmc::kWadAudioRequest, 1, &off, false);
    EXPECT_FALSE(c->AudioWanted());
    const uint8_t audio[20] = {0x80};
    EXPECT_EQ(c->SendData(1, 1, audio, sizeof(audio), 0, 0), 0);
    c->OnReceivedWADData(0, tvmc::kWadVideoLevels, 0, nullptr, false);
    c->OnReceivedWADData(0, 999, 3, relay, false);
}

TEST_F(ChannelLevelsTest, SenderIndexOfServerAndPeerChannels)
{
    struct Case {
        std::string id;
        int sender;
        bool taken;
    };
    const Case cases[] = {
        {"room-1", 0, true},
        {"room-1", 3, false},
        {"peer-b", 3, true},
        {"peer-b", 0, true},
    };
    for (const Case &k : cases) {
        auto c = make(k.id, "room-1");
        EXPECT_EQ(c->PeerChannel(), k.id != "room-1");
        EXPECT_EQ(c->AudioRequestSent(), k.id != "room-1");
        host.share.clear();
        const uint8_t data[3] = {7, 8, 9};
        c->OnReceivedWADData(k.sender, tvmc::kWadShareData, 3, data, false);
        EXPECT_EQ(!host.share.empty(), k.taken) << k.id << " from " << k.sender;
    }
}

TEST_F(ChannelLevelsTest, ARepeatedEstimateWaitsMoreThanASecond)
{
    auto c = make();
    c->OnBandwidthEstimateUpdate(true, 700000);
    EXPECT_EQ(c->EstimatesTaken(), 1u);
    EXPECT_EQ(c->GetSendBWEstimate(), 700000u);
    clock.advanceMs(1000);
    c->OnBandwidthEstimateUpdate(true, 700000);
    EXPECT_EQ(c->EstimatesTaken(), 1u);
    clock.advanceMs(1);
    c->OnBandwidthEstimateUpdate(true, 700000);
    EXPECT_EQ(c->EstimatesTaken(), 2u);
    // Another value is taken at once; the receive side is only stored.
    c->OnBandwidthEstimateUpdate(true, 650000);
    EXPECT_EQ(c->EstimatesTaken(), 3u);
    c->OnBandwidthEstimateUpdate(false, 900000);
    EXPECT_EQ(c->EstimatesTaken(), 3u);
    EXPECT_EQ(c->GetRecvBWEstimate(), 900000u);
    EXPECT_EQ(c->GetSendBWEstimate(), 650000u);
}

// A decision taken before video was published must not land after the one
// that publishes it: the subscription's thread is held between its decision
// (no video yet) and applying it while the publishing thread decides and
// applies; the levels in force afterwards are the publishing ones.
TEST_F(ChannelLevelsTest, AnOlderDecisionNeverOverwritesANewerOne)
{
    auto c = make();
    c->OnBandwidthEstimateUpdate(true, 3000000);
    std::promise<void> decided, go;
    std::shared_future<void> release = go.get_future().share();
    std::atomic<int> calls{0};
    c->SetBeforeLevelApply([&] {
        if (calls.fetch_add(1) == 0) {
            decided.set_value();
            release.wait();
        }
    });
    std::thread subscriber([&] {
        uint8_t want[4] = {15, 15, 0, 0};
        c->_OnReceivedSvcLevelRequset(2, tvmc::kStreamTypeVideo, want, true);
    });
    const bool held = decided.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (held)
        c->UpdatePubStateChanged(true, true, false);
    Levels published;
    c->VideoSendLevels(published.data());
    go.set_value();
    subscriber.join();
    ASSERT_TRUE(held);
    EXPECT_NE(published, (Levels{0, 0, 0, 0})) << "3 Mbit/s carries the subscribed layers";
    Levels after;
    c->VideoSendLevels(after.data());
    EXPECT_EQ(after, published);
    const auto inForce = c->LevelController().GetControlState();
    EXPECT_EQ(after, (Levels{inForce.videoLevels[0], inForce.videoLevels[1], inForce.videoLevels[2],
                             inForce.videoLevels[3]}));
}

} // namespace
} // namespace channel_levels_test
