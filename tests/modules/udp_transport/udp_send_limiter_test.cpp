#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/modules/udp_transport/udp_test_util.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace ruvedor;
using namespace udptest;

namespace {

// A sender and a receiving transport on 127.0.0.1.
struct Pair {
    Pair()
    {
        uint8_t threads = 1;
        a.reset(UdpTransport::Create(1, threads));
        b.reset(UdpTransport::Create(2, threads));
        auto [aRtp, aRtcp] = twoPorts();
        auto [bRtp, bRtcp] = twoPorts();
        ok = a->InitializeReceiveSockets(&rxA, aRtp, "127.0.0.1", nullptr, aRtcp) == 0 &&
             b->InitializeReceiveSockets(&rxB, bRtp, "127.0.0.1", nullptr, bRtcp) == 0 &&
             b->StartReceiving() == 0 && a->InitializeSendSockets("127.0.0.1", bRtp, bRtcp) == 0;
    }
    bool send(uint32_t index, size_t size = 60)
    {
        std::string p = rtpPacket(index, size);
        int64_t t = nowMs();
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
    // Waits until no packet arrived for quietMs.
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
    // them until the transports are gone.
    Receiver rxA, rxB;
    TransportPtr a, b;
    bool ok = false;
};

} // namespace

TEST(UdpSendLimiter, DelayAndQueueLength)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.a->SetLimit(100, 0, 0, 0, 0, 1000, 0), 0);
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(p.send(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_TRUE(p.rxB.waitFor(20));
    std::vector<int64_t> delays;
    for (const auto& pk : p.rxB.packets())
        delays.push_back(pk.arrivalMs - Pair::sentAt(pk.data));
    std::sort(delays.begin(), delays.end());
    EXPECT_NEAR(static_cast<double>(delays[delays.size() / 2]), 100.0, 5.0);
    EXPECT_GE(delays.front(), 99);

    // A queue length below 11 becomes 10: the 11th packet within the delay is dropped.
    ASSERT_EQ(p.a->SetLimit(100, 0, 0, 0, 0, 0, 0), 0);
    for (uint32_t i = 100; i < 115; ++i)
        ASSERT_TRUE(p.send(i));
    // Limits back to 0: new packets leave at once, queued ones still follow.
    ASSERT_EQ(p.a->SetLimit(0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_TRUE(p.send(200));
    EXPECT_EQ(p.settle(), 20u + 10u + 1u);
    auto got = p.rxB.packets();
    EXPECT_EQ(packetIndex(got[20].data), 200u);   // the direct one overtook the queue
    EXPECT_EQ(packetIndex(got.back().data), 109u);
}

TEST(UdpSendLimiter, LossRateOverTwentyThousandPackets)
{
    Pair p;
    ASSERT_TRUE(p.ok);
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
    // Offer 1.5 times the cap for 3.5 s.
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 525; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 6667));
        ASSERT_TRUE(p.send(i, payload));
    }
    ASSERT_TRUE(p.rxB.waitFor(1));
    auto got = p.rxB.packets();
    const int64_t t0 = got.front().arrivalMs;
    size_t bytes = 0;
    for (const auto& pk : got)
        if (pk.arrivalMs < t0 + 3000)
            bytes += pk.data.size() + 40;
    EXPECT_NEAR(static_cast<double>(bytes), 3.0 * bytesPerSecond, 0.1 * 3.0 * bytesPerSecond);
}

TEST(UdpSendLimiter, ReordersPackets)
{
    Pair p;
    ASSERT_TRUE(p.ok);
    // A reordered packet overtakes packets queued within the jitter window.
    ASSERT_EQ(p.a->SetLimit(50, 20, 0, 0, 30, 1000, 0), 0);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 200; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        ASSERT_TRUE(p.send(i));
    }
    ASSERT_TRUE(p.rxB.waitFor(200));
    auto got = p.rxB.packets();
    int inversions = 0;
    std::vector<bool> seen(200, false);
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t index = packetIndex(got[i].data);
        ASSERT_LT(index, 200u);
        EXPECT_FALSE(seen[index]);
        seen[index] = true;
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
