// Channel managers in real time over loopback sockets: in server mode
// through the test media relay (level requests reach the publisher's
// encoder feedback, layers reach only those asking for them, key-frame
// requests, upload records, a compressed server report, the relay state
// turning audio redundancy on, a dropped request healed by the transport's
// resend, two rooms kept apart and one closed, the jitter a late relay
// measures), and peer to peer between indexes 1 and 2 (levels, the audio
// wish, RTT).
#include "client/media/channel_manager.h"

#include "tests/support/test_support.h"
#include "tests/support/tvm_relay/tvm_relay.h"
#include "utils/plon/transport/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace tvm_relay_test {
namespace {

using namespace std::chrono_literals;
using Levels = std::array<uint8_t, 4>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 26480;

sockaddr_in endpoint(const std::string &hostPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const size_t colon = hostPort.rfind(':');
    inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    return a;
}

uint64_t key(const sockaddr_in &a) { return uint64_t(ntohl(a.sin_addr.s_addr)) << 16 | ntohs(a.sin_port); }

// One participant: a channel manager, its socket and heartbeat, and what
// reached its encoder feedback and listeners.
class Party : public tvmc::VideoEncodeFeedback, public tvmc::ChannelPacketSink,
              public tvmc::ChannelNetworkListener, public tvmc::KelvraDataRecorder {
public:
    Party(const std::string &host, int index, bool p2p) : index_(index)
    {
        manager.SetPacketSink(this);
        manager.SetEncodeFeedback(this);
        manager.SetNetworkListener(this);
        manager.SetQualityRecorder(this);
        manager.SetMediaProfile(&profile);
        manager.SetPeerToPeer(p2p);
        manager.SetSelfIdx(index);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        self_ = endpoint(host + ":" + std::to_string(kPort));
        timeval tv{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        bound = bind(fd_, reinterpret_cast<sockaddr *>(&self_), sizeof(self_)) == 0;
    }
    ~Party() override { stop(); }

    void start()
    {
        rx_ = std::thread([this] { receive(); });
        beat_ = std::thread([this] {
            while (!stop_) {
                manager.Process();
                std::this_thread::sleep_for(30ms);
            }
        });
    }
    void stop()
    {
        stop_ = true;
        if (rx_.joinable())
            rx_.join();
        if (beat_.joinable())
            beat_.join();
        manager.Clear();
        stage_.clear(&target_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Server mode: the room's channel towards the relay's address.
    tvmc::ChannelPtr join(const std::string &room, const std::string &relay)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            routes_[room] = endpoint(relay);
        }
        return manager.AddChannel(room, "me");
    }
    // Peer to peer: a channel to the peer's actor id at its address.
    tvmc::ChannelPtr meet(const std::string &actor, const std::string &address)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            routes_[actor] = endpoint(address);
            actors_[key(endpoint(address))] = actor;
        }
        return manager.AddChannel("room", actor);
    }
    std::string address() const
    {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &self_.sin_addr, text, sizeof(text));
        return std::string(text) + ":" + std::to_string(ntohs(self_.sin_port));
    }

    // Sends one packet of each video layer 0..2 and one audio packet.
    void publishOnce()
    {
        uint8_t rtp[240] = {0x80, 96};
        for (int layer = 0; layer < 3; ++layer) {
            const uint16_t flags = static_cast<uint16_t>(layer << 2);
            manager.SendData(2, index_, rtp, sizeof(rtp), flags, static_cast<uint8_t>(flags));
        }
        manager.SendData(1, index_, rtp, 80, 0, 0);
    }

    // Waits, up to the deadline, until check holds (under the lock).
    bool waitFor(std::function<bool()> check, std::chrono::milliseconds limit, std::function<void()> each = {})
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (each)
                each();
            {
                std::lock_guard<std::mutex> hold(lock);
                if (check())
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard<std::mutex> hold(lock);
        return check();
    }

    // Media counted by (index, type, layer).
    int media(int index, int type, int layer) const
    {
        auto it = media_.find({index, type, layer});
        return it == media_.end() ? 0 : it->second;
    }

    // tvmc::VideoEncodeFeedback.
    void OnRequiredEncodeLevelChanged(uint16_t type, const uint8_t level[4], bool force,
                                      const uint8_t subscribed[4]) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (type == tvmc::kStreamTypeVideo) {
            levels = {level[0], level[1], level[2], level[3]};
            subscribed_ = {subscribed[0], subscribed[1], subscribed[2], subscribed[3]};
            keys += force;
        }
    }
    void OnReceivedIntraFrameRequest(int index, uint8_t type) override
    {
        std::lock_guard<std::mutex> hold(lock);
        intra.emplace_back(index, type);
    }
    void OnFecChanged(bool audioRed, int, int) override { audioRedOn = audioRed; }
    int GetSpatioLayerNum(int type) override { return type == tvmc::kStreamTypeVideo ? 3 : 1; }
    void SetSpatioLayerNum(int, int) override {}
    // What this party sends waits that long first.
    void delay(int ms) { stage_.setLimit(ms, 0, 0, 0, 0, 1000); }
    // tvmc::ChannelPacketSink.
    int SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind, void *) override
    {
        return stage_.send(&target_, channelId.c_str(), nullptr, data, static_cast<uint32_t>(length), kind, nullptr);
    }
    static int wire(void *self, const char *channelId, const uint8_t *data, uint32_t length, uint8_t, void *)
    {
        auto *p = static_cast<Party *>(self);
        sockaddr_in to;
        {
            std::lock_guard<std::mutex> hold(p->lock);
            auto it = p->routes_.find(channelId ? channelId : "");
            if (it == p->routes_.end())
                return -1;
            to = it->second;
        }
        return static_cast<int>(sendto(p->fd_, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
    }
    void OnShareData(const uint8_t *data, int length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        share.assign(data, data + length);
    }
    // tvmc::ChannelNetworkListener.
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        for (uint32_t at = 0; at + 8 <= length; at += 8)
            uploads[plon::BufferToUWord16(data + at)] = data[at + 2];
    }
    void OnRttUpdate(int rtt) override
    {
        std::lock_guard<std::mutex> hold(lock);
        lastRtt = rtt;
    }
    void KelvraDataRecord(const int *, const int64_t *, int, bool) override {}

    plon::MediaProfile profile;
    tvmc::ChannelManager manager;
    bool bound = false;
    std::mutex lock;
    Levels levels{}, subscribed_{};
    int keys = 0;
    std::vector<std::pair<int, int>> intra;
    std::atomic<bool> audioRedOn{false};
    std::vector<uint8_t> share;
    std::map<int, int> uploads;   // index -> cap
    int lastRtt = -1;
    uint64_t received = 0;

private:
    void receive()
    {
        uint8_t buffer[4096];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t n = sizeof(from);
            const ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &n);
            if (got <= 0)
                continue;
            const uint32_t length = static_cast<uint32_t>(got);
            std::string actor;
            {
                std::lock_guard<std::mutex> hold(lock);
                ++received;
                auto it = actors_.find(key(from));
                if (it != actors_.end())
                    actor = it->second;
            }
            tvmc::ChannelPtr c = manager.GetChannel(actor);
            if (!c)
                continue;
            const plon::TVMHeaderParser parser(buffer, length);
            if (parser.TVCP()) {
                plon::TVCPHeader h{};
                parser.ParseTVCP(h);
                c->IncomingPacket(h, buffer, length);
            } else if (parser.TVM()) {
                plon::TVMHeader h{};
                if (parser.ParseTVM(h) && c->IncomingPacket(h, buffer, length) == 0 && h.type >= 1 && h.type <= 3) {
                    std::lock_guard<std::mutex> hold(lock);
                    ++media_[{h.index, h.type, (h.subtype >> 2) & 3}];
                }
            }
        }
    }

    int index_;
    int fd_ = -1;
    sockaddr_in self_{};
    std::atomic<bool> stop_{false};
    std::thread rx_, beat_;
    std::map<std::string, sockaddr_in> routes_;
    std::map<uint64_t, std::string> actors_;
    std::map<std::tuple<int, int, int>, int> media_;
    tvm::UDPSender stage_;
    tvm::UDPSendTarget target_{this, &Party::wire};
};

class TvmRelayRealTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        block = wexo::test::freeLoopbackBlock(kPort);
        ASSERT_FALSE(block.empty());
    }
    std::string host(int n) const { return block + "." + std::to_string(n); }

    std::string block;
};

TEST_F(TvmRelayRealTime, LevelsLayersKeyFramesAndRecordsThroughTheRelay)
{
    wexo::test::TvmRelay relay(host(2));
    const std::string address = relay.open("room-1", kPort);
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(relay.open("room-1"), address);
    relay.setFixedRate("room-1", 2000);
    Party a(host(3), 1, false), b(host(4), 2, false), c(host(5), 3, false);
    ASSERT_TRUE(a.bound && b.bound && c.bound);
    tvmc::ChannelPtr ca = a.join("room-1", address), cb = b.join("room-1", address), cc = c.join("room-1", address);
    for (Party *p : {&a, &b, &c})
        p->start();
    ca->UpdatePubStateChanged(true, true, false);
    cb->UpdatePubStateChanged(true, false, false);
    // Everyone says hello, so the relay knows every index.
    for (tvmc::ChannelPtr *ch : {&ca, &cb, &cc})
        (*ch)->Transport().SendTVCP(plon::kTvcpReport);
    ASSERT_TRUE(a.waitFor([&] { return relay.stats("room-1").participants == 3; }, 3000ms));

    // B wants layers 0-1 of A, C layer 0: A's encoder is told the most.
    const Levels b01 = {5, 5, 0, 0}, c0 = {5, 0, 0, 0};
    cb->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, b01.data(), false);
    cc->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, c0.data(), false);
    ASSERT_TRUE(a.waitFor([&] { return a.levels[0] && a.levels[1] && !a.levels[2]; }, 5000ms))
        << int(a.levels[0]) << " " << int(a.levels[1]) << " " << int(a.levels[2]);
    EXPECT_GT(a.keys, 0);
    EXPECT_EQ(a.subscribed_, b01);
    Levels merged;
    ASSERT_TRUE(relay.merged("room-1", 1, 2, merged.data()));
    EXPECT_EQ(merged, b01);

    // A's layers 0-1 reach B; C gets layer 0 only; nobody asked for audio.
    const auto publish = [&] { a.publishOnce(); };
    ASSERT_TRUE(b.waitFor([&] { return b.media(1, 2, 0) > 20 && b.media(1, 2, 1) > 20; }, 3000ms, publish));
    ASSERT_TRUE(c.waitFor([&] { return c.media(1, 2, 0) > 20; }, 2000ms, publish));
    {
        std::lock_guard<std::mutex> h1(b.lock), h2(c.lock);
        EXPECT_EQ(b.media(1, 2, 2), 0);
        EXPECT_EQ(c.media(1, 2, 1), 0);
        EXPECT_EQ(b.media(1, 1, 0), 0);
    }
    // Audio once B asks for it.
    EXPECT_EQ(b.manager.SubscribeAudio("room-1", true), 0);
    ASSERT_TRUE(b.waitFor([&] { return b.media(1, 1, 0) > 5; }, 3000ms, publish));

    // Layer 2, asked while the relay drops every level request for 3 s:
    // the transport's resend brings it once the drop ends.
    relay.dropSubType("room-1", tvmc::kWadVideoLevels, 3000);
    const auto asked = Clock::now();
    const Levels b012 = {5, 5, 5, 0};
    cb->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, b012.data(), false);
    ASSERT_TRUE(b.waitFor([&] { return b.media(1, 2, 2) > 5; }, 8000ms, publish));
    EXPECT_GE(Clock::now() - asked, 2900ms);
    EXPECT_GT(relay.stats("room-1").dropped, 0u);

    // B's key-frame request reaches A under A's index.
    cb->SendKeyFrameRequest(1, tvmc::kStreamTypeVideo);
    ASSERT_TRUE(a.waitFor([&] { return !a.intra.empty(); }, 2000ms));
    EXPECT_EQ(a.intra.front(), std::make_pair(1, int(tvmc::kStreamTypeVideo)));

    // Upload records of every index reach A's and B's listeners.
    for (Party *p : {&a, &b})
        ASSERT_TRUE(p->waitFor([&] { return p->uploads.size() == 3 && p->uploads.count(1) && p->uploads.at(1) == 5; },
                               3000ms));

    // Share data from A reaches B and C.
    const uint8_t share[4] = {9, 8, 7, 6};
    EXPECT_EQ(a.manager.SendShareData(share, 4), 0);
    ASSERT_TRUE(c.waitFor([&] { return c.share.size() == 4; }, 2000ms));
}

TEST_F(TvmRelayRealTime, ReportRelayStateAndTwoRooms)
{
    wexo::test::TvmRelay relay(host(2));
    const std::string one = relay.open("room-1", kPort), two = relay.open("room-2");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    EXPECT_NE(one, two);
    relay.setFixedRate("room-1", 2000);
    Party a(host(3), 1, false), b(host(4), 2, false), d(host(5), 1, false), e(host(6), 2, false);
    tvmc::ChannelPtr ca = a.join("room-1", one), cb = b.join("room-1", one);
    tvmc::ChannelPtr cd = d.join("room-2", two), ce = e.join("room-2", two);
    for (Party *p : {&a, &b, &d, &e})
        p->start();
    cb->UpdatePubStateChanged(true, false, false);
    ca->UpdatePubStateChanged(true, true, false);
    cd->UpdatePubStateChanged(true, true, false);
    const Levels l0 = {5, 0, 0, 0};
    cb->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, l0.data(), false);
    ce->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, l0.data(), false);
    ca->Transport().SendTVCP(plon::kTvcpReport);
    cd->Transport().SendTVCP(plon::kTvcpReport);

    // The largest compressed report one item carries (1022 bytes packed).
    std::string text;
    for (int i = 0; i < 110; ++i)
        text += "1000,2000,3000,";
    const auto packed = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::sourceDir() + "/tests/utils/plon/shoco_pack.py --pack", text);
    ASSERT_EQ(packed.exitCode, 0);
    std::string bytes;
    for (size_t i = 0; i + 1 < packed.out.size(); i += 2)
        bytes += static_cast<char>(std::stoi(packed.out.substr(i, 2), nullptr, 16));
    ASSERT_LE(bytes.size(), 1022u);
    ASSERT_TRUE(relay.setServerReport("room-1", 1, bytes));
    EXPECT_FALSE(relay.setServerReport("room-1", 1, std::string(1023, 'x')));
    ASSERT_TRUE(b.waitFor([&] { return cb->ServerReport() == text; }, 3000ms));
    EXPECT_TRUE(ce->ServerReport().empty());

    // 5 % loss from the relay turns B's audio redundancy on.
    EXPECT_FALSE(b.audioRedOn);
    relay.setRelayState("room-1", 5, 40);
    ASSERT_TRUE(b.waitFor([&] { return b.audioRedOn.load(); }, 5000ms));
    EXPECT_EQ(cb->RelayLoss(), 5);
    EXPECT_NE(ce->RelayLoss(), 5);

    // Each room's publisher at index 1 reaches its own room only.
    const auto publish = [&] {
        a.publishOnce();
        d.publishOnce();
    };
    ASSERT_TRUE(b.waitFor([&] { return b.media(1, 2, 0) > 20; }, 4000ms, publish));
    ASSERT_TRUE(e.waitFor([&] { return e.media(1, 2, 0) > 20; }, 4000ms, publish));
    const auto roomOne = relay.stats("room-1"), roomTwo = relay.stats("room-2");
    EXPECT_EQ(roomOne.participants, 2);
    EXPECT_EQ(roomTwo.participants, 2);

    // Closing room 2 ends its media; room 1 goes on.
    ASSERT_TRUE(relay.close("room-2"));
    EXPECT_FALSE(relay.close("room-2"));
    EXPECT_EQ(relay.rooms(), std::vector<std::string>{"room-1"});
    const auto more = [&] {
        int before;
        {
            std::lock_guard<std::mutex> hold(b.lock);
            before = b.media(1, 2, 0);
        }
        return b.waitFor([&] { return b.media(1, 2, 0) > before + 20; }, 3000ms, publish);
    };
    // What was on its way before the close has arrived by the time room 1
    // has moved on; after that nothing more comes.
    ASSERT_TRUE(more());
    uint64_t atClose;
    {
        std::lock_guard<std::mutex> hold(e.lock);
        atClose = e.received;
    }
    ASSERT_TRUE(more());
    std::lock_guard<std::mutex> hold(e.lock);
    EXPECT_EQ(e.received, atClose);
}

TEST_F(TvmRelayRealTime, FirstEstimateIsTheStartRate)
{
    // Measured from the first 2 s instead, a sender that holds its video back
    // until it has an estimate would be granted what its keep-alives carry.
    wexo::test::TvmRelay relay(host(2));
    const std::string address = relay.open("room-1", kPort);
    ASSERT_FALSE(address.empty());
    Party a(host(3), 1, false);
    ASSERT_TRUE(a.bound);
    tvmc::ChannelPtr ch = a.join("room-1", address);
    a.start();
    uint32_t estimate = 0;
    const auto granted = [&] {
        ch->GetStats(&estimate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return estimate != 0;
    };
    ASSERT_TRUE(a.waitFor(granted, 5000ms));
    EXPECT_GE(estimate, 500000u);
}

TEST_F(TvmRelayRealTime, LateRelayMeasuresTheNetworksJitter)
{
    // Every receive pass of the relay starts up to 40 ms late, as a relay
    // starved of CPU does: timed by its thread, a steady sender's jitter
    // would read about 10 ms; by the datagrams' arrival stamps, the network's.
    wexo::test::TvmRelay relay(host(2));
    const std::string address = relay.open("room-1", kPort);
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(relay.setReceiveLag("room-1", 40));
    EXPECT_FALSE(relay.setReceiveLag("room-2", 40));
    Party a(host(3), 1, false);
    ASSERT_TRUE(a.bound);
    tvmc::ChannelPtr ch = a.join("room-1", address);
    a.start();
    uint8_t rtp[80] = {0x80, 111};
    const auto start = Clock::now();
    std::vector<uint32_t> reported;   // the relay's jitter of each report after the first 1.5 s
    uint32_t lastHighest = 0;
    const auto sendAndRead = [&] {
        a.manager.SendData(1, 1, rtp, sizeof(rtp), 0, 0);
        uint8_t fraction = 0;
        uint32_t lost = 0, zero = 0, highest = 0, jitter = 0, average = 0;
        uint16_t rtt = 0, averageRtt = 0;
        if (ch->Transport().GetSendTvcpStatistics(&fraction, &lost, &zero, &highest, &jitter, &average, &rtt,
                                                  &averageRtt) != 0)
            return;
        if (highest != lastHighest && Clock::now() - start > 1500ms)
            reported.push_back(jitter);
        lastHighest = highest;
    };
    ASSERT_TRUE(a.waitFor([&] { return reported.size() >= 3; }, 15000ms, sendAndRead));
    for (const uint32_t j : reported)
        EXPECT_LE(j, 5u);
}

TEST_F(TvmRelayRealTime, PeerToPeerBetweenIndexesOneAndTwo)
{
    Party a(host(3), 1, true), b(host(4), 2, true);
    ASSERT_TRUE(a.bound && b.bound);
    // 20 ms each way, so the round trip has something to measure.
    a.delay(20);
    b.delay(20);
    tvmc::ChannelPtr toB = a.meet("B", b.address()), toA = b.meet("A", a.address());
    EXPECT_TRUE(toB->PeerChannel());
    EXPECT_TRUE(toB->AudioRequestSent());
    a.start();
    b.start();
    toB->UpdatePubStateChanged(true, true, false);
    // B, sending as index 2, asks A for layer 0: the peer channel takes it.
    const Levels l0 = {5, 0, 0, 0};
    toA->SendSvcLevelRequest(1, tvmc::kStreamTypeVideo, l0.data(), false);
    ASSERT_TRUE(a.waitFor([&] { return a.levels[0] != 0; }, 5000ms));
    const auto publish = [&] { a.publishOnce(); };
    ASSERT_TRUE(b.waitFor([&] { return b.media(1, 2, 0) > 20 && b.media(1, 1, 0) > 5; }, 3000ms, publish));
    {
        std::lock_guard<std::mutex> hold(b.lock);
        EXPECT_EQ(b.media(1, 2, 1), 0);
    }
    // B no longer wants A's audio.
    EXPECT_EQ(b.manager.SubscribeAudio("ignored", false), 0);
    ASSERT_TRUE(a.waitFor([&] { return !toB->AudioWanted(); }, 3000ms));
    const auto moreVideo = [&] {
        int video;
        {
            std::lock_guard<std::mutex> hold(b.lock);
            video = b.media(1, 2, 0);
        }
        return b.waitFor([&] { return b.media(1, 2, 0) > video + 20; }, 3000ms, publish);
    };
    // Audio sent before the wish changed has arrived once later video has
    // (one queue, one delay); from then on no audio comes.
    ASSERT_TRUE(moreVideo());
    int audio;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        audio = b.media(1, 1, 0);
    }
    ASSERT_TRUE(moreVideo());
    {
        std::lock_guard<std::mutex> hold(b.lock);
        EXPECT_EQ(b.media(1, 1, 0), audio);
    }
    // Both sides measure the round trip.
    for (Party *p : {&a, &b})
        ASSERT_TRUE(p->waitFor([&] { return p->lastRtt > 0; }, 5000ms, publish));
}

} // namespace
} // namespace tvm_relay_test
