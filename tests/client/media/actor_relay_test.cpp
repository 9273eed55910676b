// Two participants' actors and channel managers in real time through the
// test media relay on loopback: B subscribing A's video makes A's encoder
// produce it with a key frame, and A's packets reach B's receive stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/media/actor.h"
#include "client/media/channel_manager.h"
#include "tests/support/mme_double/mme_double.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_relay/tvm_relay.h"

namespace actor_relay_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wexo::test::MmeDouble;

constexpr uint16_t kPort = 26490;

sockaddr_in endpoint(const std::string &hostPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const size_t colon = hostPort.rfind(':');
    inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    return a;
}

int countCalls(const std::string &prefix)
{
    int n = 0;
    for (const std::string &c : MmeDouble::instance().calls())
        n += c.rfind(prefix, 0) == 0;
    return n;
}

bool waitFor(const std::function<bool()> &check, std::chrono::milliseconds limit,
             const std::function<void()> &each = {})
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (each)
            each();
        if (check())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

// One participant: stream manager, channel manager towards the relay, its
// socket, receive thread and heartbeat, and the actors.
class Side : public tvmc::ChannelPacketSink {
public:
    Side(const std::string &host, int index)
    {
        streams.init(&profile, nullptr, nullptr, nullptr, nullptr, nullptr);
        manager.SetPacketSink(this);
        manager.SetMediaProfile(&profile);
        manager.SetSelfIdx(index);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        self_ = endpoint(host + ":" + std::to_string(kPort));
        timeval tv{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        bound = bind(fd_, reinterpret_cast<sockaddr *>(&self_), sizeof(self_)) == 0;
    }
    ~Side() override { stop(); }

    tvmc::ChannelPtr join(const std::string &room, const std::string &relay)
    {
        relay_ = endpoint(relay);
        return manager.AddChannel(room, "me");
    }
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
    // Stops the threads; the actors can then be cleared.
    void halt()
    {
        stop_ = true;
        if (rx_.joinable())
            rx_.join();
        if (beat_.joinable())
            beat_.join();
    }
    void stop()
    {
        halt();
        {
            std::lock_guard<std::mutex> hold(actorLock_);
            remote_ = nullptr;
        }
        manager.Clear();
        streams.fin();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Received media of index goes to this actor.
    void route(tvmc::RemoteActor *actor)
    {
        std::lock_guard<std::mutex> hold(actorLock_);
        remote_ = actor;
    }

    int SendPacket(const std::string &, const uint8_t *data, int length, uint8_t, void *) override
    {
        return static_cast<int>(sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&relay_),
                                       sizeof(relay_)));
    }
    void OnShareData(const uint8_t *, int) override {}

    plon::MediaProfile profile;
    tvmc::StreamManager streams;
    tvmc::ChannelManager manager;
    bool bound = false;
    std::atomic<int> delivered{0};

private:
    void receive()
    {
        uint8_t buffer[4096];
        while (!stop_) {
            const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0)
                continue;
            const uint32_t length = static_cast<uint32_t>(got);
            tvmc::ChannelPtr c = manager.GetChannel("room-1");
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
                    std::lock_guard<std::mutex> hold(actorLock_);
                    if (remote_ && remote_->GetIndex() == h.index &&
                        remote_->IncomingPacket(h, buffer, static_cast<int>(length)) == 0)
                        ++delivered;
                }
            }
        }
    }

    int fd_ = -1;
    sockaddr_in self_{}, relay_{};
    std::atomic<bool> stop_{false};
    std::thread rx_, beat_;
    std::mutex actorLock_;
    tvmc::RemoteActor *remote_ = nullptr;
};

class ActorRelayRealTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        MmeDouble::instance().reset();
        MmeDouble::instance().install();
        block = wexo::test::freeLoopbackBlock(kPort);
        ASSERT_FALSE(block.empty());
    }
    void TearDown() override
    {
        tvmc::StreamManager::term();
        MmeDouble::instance().uninstall();
    }
    std::string host(int n) const { return block + "." + std::to_string(n); }

    std::string block;
};

// A publishing alice and B's view of her, both channels through the relay.
struct Call {
    explicit Call(const std::function<std::string(int)> &host)
        : relay(host(2)), address(relay.open("room-1", kPort)), a(host(3), 1), b(host(4), 2)
    {
    }
    ~Call()
    {
        a.halt();
        b.halt();
        b.route(nullptr);
        if (alice)
            alice->Clear();
        if (seen)
            seen->Clear();
        // The transports stop before the actors that their feedback reaches go.
        a.stop();
        b.stop();
    }
    // Both joined and known to the relay, alice publishing her video.
    void connect()
    {
        ASSERT_FALSE(address.empty());
        relay.setFixedRate("room-1", 2000);
        ASSERT_TRUE(a.bound && b.bound);
        alice = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("alice"));
        alice->SetStreamManager(&a.streams);
        alice->SetMediaProfile(&a.profile);
        alice->SetMediaDataCallback(&a.manager);
        a.manager.SetEncodeFeedback(alice.get());
        ASSERT_GE(alice->GetSpatioLayerNum(2), 2);
        ca = a.join("room-1", address);
        alice->SetChannel(ca);

        seen = fenra::_SharedPtr<tvmc::RemoteActor>::adopt(new tvmc::RemoteActor("alice"));
        seen->SetStreamManager(&b.streams);
        seen->SetMediaProfile(&b.profile);
        cb = b.join("room-1", address);
        seen->SetChannel(cb);
        b.route(seen.get());

        a.start();
        b.start();
        ASSERT_EQ(alice->update("room-1", 1, false, true), 0);
        sent = alice->VideoStream();
        ASSERT_NE(sent, 0u);
        cb->UpdatePubStateChanged(false, false, false);
        for (tvmc::ChannelPtr *ch : {&ca, &cb})
            (*ch)->Transport().SendTVCP(plon::kTvcpReport);
        ASSERT_TRUE(waitFor([&] { return relay.stats("room-1").participants == 2; }, 3000ms));
    }
    // Alice's encoder levels set with a key frame.
    int keyFrames() const { return countCalls("Mvd_SetEncoderSendLevel(" + std::to_string(sent) + ",1,"); }

    wexo::test::TvmRelay relay;
    std::string address;
    Side a, b;
    fenra::_SharedPtr<tvmc::LocalActor> alice;
    fenra::_SharedPtr<tvmc::RemoteActor> seen;
    tvmc::ChannelPtr ca, cb;
    uint32_t sent = 0;
};

TEST_F(ActorRelayRealTime, SubscriptionReachesThePublisherAndItsPacketsTheSubscriber)
{
    Call call([this](int n) { return host(n); });
    ASSERT_NO_FATAL_FAILURE(call.connect());

    ASSERT_EQ(call.seen->update("room-1", 1, false, true), 0);
    call.seen->Subscribe(2, 1, 14, false);
    const uint32_t shown = call.seen->VideoStream();
    ASSERT_NE(shown, 0u);
    ASSERT_TRUE(waitFor([&] { return call.keyFrames() > 0; }, 5000ms));

    // A's layer-1 packets reach B's receive stream.
    const auto publish = [&] {
        uint8_t rtp[240] = {0x80, 96};
        call.alice->SendData(2, rtp, sizeof rtp, 1 << 2);
    };
    ASSERT_TRUE(waitFor([&] { return call.b.delivered.load() > 10; }, 3000ms, publish));
    EXPECT_GT(countCalls("Mvd_TptRecvData(" + std::to_string(shown) + ","), 10);
}

// B subscribes before it learns that alice sends video: the key frame that answers the request
// finds no receive stream at B, so the stream that opens later asks for another one, which
// alice's encoder makes at once (a plain key-frame request within a second of the first is dropped).
TEST_F(ActorRelayRealTime, AStreamOpenedAfterTheSubscriptionGetsItsOwnKeyFrame)
{
    Call call([this](int n) { return host(n); });
    ASSERT_NO_FATAL_FAILURE(call.connect());

    ASSERT_EQ(call.seen->update("room-1", 1, false, false), 0);
    call.seen->Subscribe(2, 1, 14, false);
    EXPECT_EQ(call.seen->VideoStream(), 0u);
    ASSERT_TRUE(waitFor([&] { return call.keyFrames() > 0; }, 5000ms));
    waitFor([] { return false; }, 300ms);
    const int answered = call.keyFrames();

    ASSERT_EQ(call.seen->update("room-1", 1, false, true), 0);
    EXPECT_NE(call.seen->VideoStream(), 0u);
    EXPECT_TRUE(waitFor([&] { return call.keyFrames() > answered; }, 3000ms));
    // Learning the same state again asks for nothing more.
    waitFor([] { return false; }, 300ms);
    const int reopened = call.keyFrames();
    ASSERT_EQ(call.seen->update("room-1", 1, false, true), 0);
    EXPECT_FALSE(waitFor([&] { return call.keyFrames() > reopened; }, 300ms));
}

} // namespace
} // namespace actor_relay_test
