#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/udp_transport/source/udp_transport_impl.h"
#include "tests/modules/udp_transport/udp_test_util.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace ruvedor;
using namespace udptest;

namespace {

// The limiter's clock, moved by the test. Its reads are counted so that a
// step can wait until the limiter thread has looked at the new time.
class LimiterClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override
    {
        ++reads_;   // before the load: a counted read sees every earlier move
        return ms_.load();
    }
    int64_t MicrosecondTimestamp() override { return MillisecondTimestamp() * 1000; }
    int64_t now() const { return ms_.load(); }
    void set(int64_t ms) { ms_.store(ms); }
    int reads() const { return reads_.load(); }

private:
    std::atomic<int64_t> ms_{5000000};
    std::atomic<int> reads_{0};
};

// A sender whose limiter runs on a fake clock and a receiving transport on
// 127.0.0.1; arrivals are stamped with the fake time.
struct Pair {
    Pair()
    {
        uint8_t threads = 1;
        a.reset(UdpTransport::Create(1, threads));
        b.reset(UdpTransport::Create(2, threads));
        impl()->SetLimiterClock(&clock);
        rxB.setClock([this] { return clock.now(); });
        auto [aRtp, aRtcp] = twoPorts();
        auto [bRtp, bRtcp] = twoPorts();
        ok = a->InitializeReceiveSockets(&rxA, aRtp, "127.0.0.1", nullptr, aRtcp) == 0 &&
             b->InitializeReceiveSockets(&rxB, bRtp, "127.0.0.1", nullptr, bRtcp) == 0 &&
             b->StartReceiving() == 0 && a->InitializeSendSockets("127.0.0.1", bRtp, bRtcp) == 0;
    }
    UdpTransportImpl* impl() { return static_cast<UdpTransportImpl*>(a.get()); }
    // Sends a packet stamped with the fake time it was sent at.
    bool send(uint32_t index, size_t size = 60)
    {
        std::string p = rtpPacket(index, size);
        int64_t t = clock.now();
        std::memcpy(&p[8], &t, sizeof(t));
        return a->SendPacket(0, p.data(), static_cast<int>(p.size()), 0, 0) ==
               static_cast<int>(p.size());
    }
    static int64_t sentAt(const std::string& p)
    {
        int64_t t;
        std::memcpy(&t, &p[8], sizeof(t));
        return t;
    }
    // Moves the clock ms milliseconds, one at a time. At each the limiter
    // thread has to start a pass at the new time and then one more, so the
    // first (which sent what was due) is over; then the receiving socket has
    // to be drained, so that what left arrives stamped with the time it left.
    bool advance(int64_t ms = 1)
    {
        for (int64_t i = 0; i < ms; ++i) {
            clock.set(clock.now() + 1);
            for (int pass = 0; pass < 2; ++pass) {
                const int before = clock.reads();
                impl()->WakeLimiter();
                if (!waitUntil([&] { return clock.reads() != before; }))
                    return false;
            }
            if (!waitUntil([&] {
                    int unread = 0;
                    return ioctl(b->GetRtpSocket(), FIONREAD, &unread) == 0 && unread == 0;
                }))
                return false;
        }
        return true;
    }
    template <class F>
    static bool waitUntil(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Waits until no packet arrived for quietMs of real time.
    size_t settle(int quietMs = 400)
    {
        size_t last = rxB.count();
        for (;;) {
            if (!rxB.waitFor(last + 1, quietMs))
                return last;
            last = rxB.count();
        }
    }
    // Declared first, destroyed last: the transports' threads deliver into
    // them and read the clock until the transports are gone.
    Receiver rxA, rxB;
    LimiterClock clock;
    TransportPtr a, b;
    bool ok = false;
};

} // namespace

TEST(UdpSendLimiter, DelayAndQueueLength)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.a->SetLimit(100, 0, 0, 0, 0, 1000, 0), 0);
    // 20 packets 15 ms apart: each leaves when its 100 ms are up, not a
    // millisecond before.
    const int64_t t0 = p.clock.now();
    std::vector<int64_t> due;
    for (int64_t t = 0; t <= 19 * 15 + 100; ++t) {
        if (t % 15 == 0 && t / 15 < 20) {
            ASSERT_TRUE(p.send(static_cast<uint32_t>(t / 15)));
            due.push_back(t0 + t + 100);
        }
        const size_t expected = static_cast<size_t>(
            std::count_if(due.begin(), due.end(), [&](int64_t d) { return d <= t0 + t; }));
        ASSERT_TRUE(p.rxB.waitFor(expected)) << "at " << t;
        ASSERT_EQ(p.rxB.count(), expected) << "at " << t;
        ASSERT_TRUE(p.advance());
    }
    auto got = p.rxB.packets();
    ASSERT_EQ(got.size(), 20u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(packetIndex(got[i].data), i);
        EXPECT_EQ(got[i].arrivalMs, due[i]) << i;
    }

    // A queue length below 11 becomes 10: of 15 packets sent at once the
    // last 5 are dropped.
    ASSERT_EQ(p.a->SetLimit(100, 0, 0, 0, 0, 0, 0), 0);
    const int64_t t1 = p.clock.now();
    for (uint32_t i = 100; i < 115; ++i)
        ASSERT_TRUE(p.send(i));
    // Limits back to 0: a new packet leaves at once, the queued ones still
    // leave at their due time.
    ASSERT_EQ(p.a->SetLimit(0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_TRUE(p.send(200));
    ASSERT_TRUE(p.rxB.waitFor(21));
    ASSERT_TRUE(p.advance(99));
    EXPECT_EQ(p.rxB.count(), 21u);
    ASSERT_TRUE(p.advance());
    EXPECT_EQ(p.settle(), 20u + 1u + 10u);
    got = p.rxB.packets();
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(packetIndex(got[20].data), 200u);   // the direct one overtook the queue
    for (size_t i = 21; i < got.size(); ++i) {
        EXPECT_EQ(packetIndex(got[i].data), 100u + (i - 21));
        EXPECT_EQ(got[i].arrivalMs, t1 + 100);
    }
}

TEST(UdpSendLimiter, LossRateOverTwentyThousandPackets)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    // No delay: each packet is due when sent, whatever the clock.
    ASSERT_EQ(p.a->SetLimit(0, 0, 20, 0, 0, 100000, 0), 0);
    // Losses must come from the limiter only: give the receiver room.
    int big = 4 << 20;
    setsockopt(p.b->GetRtpSocket(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    const uint32_t total = 20000;
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < total; ++i) {
        ASSERT_TRUE(p.send(i, 20));
        // About 5 packets per millisecond: well inside the receive buffer.
        if (i % 5 == 4)
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 5 + 1));
    }
    size_t received = p.settle();
    double loss = 1.0 - static_cast<double>(received) / total;
    EXPECT_NEAR(loss, 0.20, 0.02) << received << " of " << total;
    // Bursty but not stuck: each packet arrives at most once, in order.
    auto got = p.rxB.packets();
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(packetIndex(got[i - 1].data), packetIndex(got[i].data));

    // Loss 100: nothing arrives.
    ASSERT_EQ(p.a->SetLimit(0, 0, 100, 0, 0, 20, 0), 0);
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(p.send(100000 + i));
    EXPECT_EQ(p.settle(300), received);
}

TEST(UdpSendLimiter, BandwidthCapIncludingOverhead)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    const int bytesPerSecond = 20000;
    const size_t payload = 160;
    ASSERT_EQ(p.a->SetLimit(0, 0, 0, bytesPerSecond * 8, 0, 1000, 0), 0);
    // Offer 1.5 times the cap (a packet every 6.667 ms) for 3.5 s.
    uint32_t sent = 0;
    for (int64_t t = 0; t < 3500; ++t) {
        for (; sent < 525 && sent * 6667 / 1000 <= t; ++sent)
            ASSERT_TRUE(p.send(sent, payload));
        ASSERT_TRUE(p.advance());
    }
    ASSERT_TRUE(p.rxB.waitFor(1));
    auto got = p.rxB.packets();
    const int64_t t0 = got.front().arrivalMs;
    size_t bytes = 0;
    for (const auto& pk : got)
        if (pk.arrivalMs < t0 + 3000)
            bytes += pk.data.size() + 40;
    EXPECT_NEAR(static_cast<double>(bytes), 3.0 * bytesPerSecond, 0.1 * 3.0 * bytesPerSecond);
    // Held back, never lost: the queue drains once the offer stops.
    ASSERT_TRUE(p.advance(3000));
    EXPECT_TRUE(p.rxB.waitFor(525)) << p.rxB.count();
}

TEST(UdpSendLimiter, ReordersPackets)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    // A reordered packet overtakes packets queued within the jitter window.
    ASSERT_EQ(p.a->SetLimit(50, 20, 0, 0, 30, 1000, 0), 0);
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(p.send(i));
        ASSERT_TRUE(p.advance());
    }
    for (int t = 0; t < 5000 && p.rxB.count() < 200; ++t)
        ASSERT_TRUE(p.advance());
    ASSERT_TRUE(p.rxB.waitFor(200));
    auto got = p.rxB.packets();
    int inversions = 0;
    std::vector<bool> seen(200, false);
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t index = packetIndex(got[i].data);
        ASSERT_LT(index, 200u);
        EXPECT_FALSE(seen[index]);
        seen[index] = true;
        // None leaves before the shortest delay the jitter allows.
        EXPECT_GE(got[i].arrivalMs, Pair::sentAt(got[i].data) + 50 - 20) << index;
        if (i > 0 && index < packetIndex(got[i - 1].data))
            ++inversions;
    }
    EXPECT_GT(inversions, 0);
}

// A packet larger than 2048 bytes goes through the limiter's queue whole
// (read here by a plain socket, which takes it in one piece).
TEST(UdpSendLimiter, PacketsAbove2048BytesLeaveWhole)
{
    uint8_t threads = 1;
    TransportPtr a(UdpTransport::Create(1, threads));
    Receiver rxA;
    auto [aRtp, aRtcp] = twoPorts();
    ASSERT_EQ(a->InitializeReceiveSockets(&rxA, aRtp, "127.0.0.1", nullptr, aRtcp), 0);
    RawSocket peer("127.0.0.1");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(a->InitializeSendSockets("127.0.0.1", peer.port(), peer.port() + 1), 0);
    ASSERT_EQ(a->SetLimit(30, 0, 0, 0, 0, 1000, 0), 0);
    for (size_t size : {2049u, 3000u, 8000u}) {
        std::string p = rtpPacket(static_cast<uint32_t>(size), size);
        ASSERT_EQ(a->SendPacket(0, p.data(), static_cast<int>(p.size()), 0, 0), static_cast<int>(p.size()));
        pollfd pfd{peer.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1) << size;
        std::string got(size + 100, '\0');
        ssize_t n = recv(peer.fd(), &got[0], got.size(), 0);
        ASSERT_EQ(n, static_cast<ssize_t>(size));
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, p);
    }
}

// Loss alone holds nothing back: a packet the limiter keeps is on the
// receiving socket when SendPacket returns, sent on the caller's thread (through
// the limiter's own thread, which a busy machine parks, it came later).
TEST(UdpSendLimiter, LossAloneSendsOnTheCallersThread)
{
    sockaddr_in sa{};
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    int big = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    Pair pair;   // its sender, sending to this socket instead
    ASSERT_TRUE(pair.ok);
    UdpTransport* a = pair.a.get();
    const uint16_t port = ntohs(sa.sin_port);
    ASSERT_EQ(a->InitializeSendSockets("127.0.0.1", port, uint16_t(port + 1)), 0);
    ASSERT_EQ(a->SetLimit(0, 0, 5, 0, 0, 1000, 0), 0);
    int at_once = 0, later = 0;
    for (uint32_t i = 0; i < 400; ++i) {
        const std::string p = rtpPacket(i, 100);
        ASSERT_EQ(a->SendPacket(0, p.data(), static_cast<int>(p.size()), 0, 0), static_cast<int>(p.size()));
        char buf[256];
        int got = 0;
        while (::recv(rx, buf, sizeof buf, MSG_DONTWAIT) > 0)
            ++got;
        at_once += got > 0;
        later += got > 1 ? got - 1 : 0;
    }
    ::close(rx);
    // About 380 kept (5 % loss), each there at once.
    EXPECT_GE(at_once, 340) << later << " came with a later send";
    EXPECT_EQ(later, 0);
}
