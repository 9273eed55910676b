// The network emulator: delay, jitter, loss, bandwidth, queue length and
// limits as cases on the test clock with the passes run by the test; then
// the "netlimit" thread in real time: a delivery that sends through the
// same stage, and clear(owner) waiting for a delivery in progress.
#include "utils/plon/transport/udp_transport.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plon_udp_transport_test {

struct Arrival {
    int64_t at;
    uint32_t id;
    uint32_t length;
};

struct Recorder {
    std::vector<Arrival> arrivals;
    wexo::test::FakeClock *clock = nullptr;
    tvm::UDPSendTarget target{this, &Recorder::deliver};
    static int deliver(void *self, const char *, const uint8_t *data, uint32_t length, uint8_t, void *)
    {
        auto *r = static_cast<Recorder *>(self);
        uint32_t id = 0;
        std::memcpy(&id, data, sizeof(id));
        r->arrivals.push_back({r->clock->nowMs(), id, length});
        return 0;
    }
};

class UdpEmulatorTest : public ::testing::Test {
protected:
    wexo::test::FakeClock clock{100000};
    wexo::test::ClockDrive drive = clock.driveAll();
    tvm::UDPSender stage{false};
    Recorder recorder;
    std::vector<int64_t> sentAt;
    void SetUp() override
    {
        recorder.clock = &clock;
        stage.seed(7);
    }
    void send(uint32_t length = 100)
    {
        std::vector<uint8_t> data(length, 0);
        const uint32_t id = static_cast<uint32_t>(sentAt.size());
        std::memcpy(data.data(), &id, sizeof(id));
        sentAt.push_back(clock.nowMs());
        stage.send(&recorder.target, "a", "b", data.data(), length, 0, nullptr);
    }
    void run(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            clock.advanceMs(1);
            stage.waitingListProcess();
        }
    }
    bool inOrder() const
    {
        for (size_t i = 1; i < recorder.arrivals.size(); ++i)
            if (recorder.arrivals[i].id < recorder.arrivals[i - 1].id)
                return false;
        return true;
    }
};

TEST_F(UdpEmulatorTest, DelayAndJitterKeepOrder)
{
    stage.setLimit(100, 0, 0, 0, 0, 1000);
    for (int i = 0; i < 50; ++i) {
        send();
        run(7);
    }
    run(200);
    ASSERT_EQ(recorder.arrivals.size(), 50u);
    for (const Arrival &a : recorder.arrivals)
        EXPECT_EQ(a.at - sentAt[a.id], 100);
    EXPECT_TRUE(inOrder());

    recorder.arrivals.clear();
    sentAt.clear();
    stage.setLimit(100, 50, 0, 0, 0, 1000);
    for (int i = 0; i < 2000; ++i) {
        send();
        run(20);
    }
    run(300);
    ASSERT_EQ(recorder.arrivals.size(), 2000u);
    double sum = 0;
    int64_t lo = 1000, hi = 0;
    for (const Arrival &a : recorder.arrivals) {
        const int64_t d = a.at - sentAt[a.id];
        sum += double(d);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_GE(lo, 50);
    EXPECT_LE(hi, 150);
    EXPECT_NEAR(sum / 2000, 100, 10);
    EXPECT_GT(hi - lo, 60);   // spread, not a fixed delay
    EXPECT_TRUE(inOrder());
}

TEST_F(UdpEmulatorTest, LossBandwidthQueueAndLimits)
{
    stage.setLimit(10, 0, 100, 0, 0, 1000);
    for (int i = 0; i < 100; ++i)
        send();
    run(50);
    EXPECT_TRUE(recorder.arrivals.empty());
    EXPECT_EQ(stage.queued(), 0u);
    EXPECT_EQ(stage.lost(), 100u);

    // 800000 bps: at most 100000 bytes, 40 more per packet, in every 1 s window.
    stage.setLimit(0, 0, 0, 800000, 0, 1000);
    for (int i = 0; i < 400; ++i) {
        send(960);
        run(5);
    }
    run(3000);
    EXPECT_EQ(recorder.arrivals.size(), 400u);
    for (size_t i = 0; i < recorder.arrivals.size(); ++i) {
        uint64_t bytes = 0;
        for (size_t j = i; j < recorder.arrivals.size() && recorder.arrivals[j].at - recorder.arrivals[i].at < 1000; ++j)
            bytes += recorder.arrivals[j].length + 40;
        ASSERT_LE(bytes, 100000u) << i;
    }
    // 400 x 1000 bytes at 100000 per second: the last leaves after about 3 s.
    EXPECT_GE(recorder.arrivals.back().at - sentAt.front(), 3000);
    EXPECT_TRUE(inOrder());

    // Queue of 10 while stalled: the eleventh pushes the oldest out.
    recorder.arrivals.clear();
    sentAt.clear();
    stage.setLimit(500, 0, 0, 0, 0, 10);
    EXPECT_EQ(stage.maxQueue(), 10);
    for (int i = 0; i < 11; ++i)
        send();
    run(600);
    ASSERT_EQ(recorder.arrivals.size(), 10u);
    EXPECT_EQ(recorder.arrivals.front().id, 1u);
    EXPECT_EQ(stage.queueDrops(), 1u);

    // Negative values change nothing; the queue length is always taken (at least 10).
    stage.setLimit(100, 20, 5, 64000, 3, 1000);
    stage.setLimit(-1, -1, -1, -1, -1, 0);
    EXPECT_EQ(stage.delay(), 100);
    EXPECT_EQ(stage.jitter(), 20);
    EXPECT_EQ(stage.loss(), 5);
    EXPECT_EQ(stage.bandwidth(), 8000);
    EXPECT_EQ(stage.reorder(), 3);
    EXPECT_EQ(stage.maxQueue(), 10);
    stage.setLimit(10, 50, 150, -1, 120, 5);
    EXPECT_EQ(stage.jitter(), 10);
    EXPECT_EQ(stage.loss(), 100);
    EXPECT_EQ(stage.reorder(), 100);
}

TEST_F(UdpEmulatorTest, OversizeRefusedAndReorderStaysDue)
{
    stage.setLimit(50, 0, 0, 0, 0, 1000);
    std::vector<uint8_t> big(2049, 1);
    EXPECT_EQ(stage.send(&recorder.target, "a", "b", big.data(), 2049, 0, nullptr), -1);
    const std::string longText(2048, 'x');
    EXPECT_EQ(stage.send(&recorder.target, longText.c_str(), "b", big.data(), 2048, 0, nullptr), -1);
    EXPECT_EQ(stage.send(&recorder.target, longText.c_str() + 1, "b", big.data(), 2048, 0, nullptr), 0);
    EXPECT_EQ(stage.refused(), 2u);
    run(100);
    EXPECT_EQ(recorder.arrivals.size(), 1u);

    recorder.arrivals.clear();
    sentAt.clear();
    stage.setLimit(100, 20, 0, 0, 30, 1000);
    for (int i = 0; i < 1000; ++i) {
        send();
        run(2);
    }
    run(300);
    ASSERT_EQ(recorder.arrivals.size(), 1000u);
    EXPECT_FALSE(inOrder());
    for (const Arrival &a : recorder.arrivals)
        EXPECT_GE(a.at - sentAt[a.id], 0);
}

// Real time: the "netlimit" thread.
TEST(UdpEmulatorThread, DeliverySendsThroughTheSameStageAndClearWaits)
{
    tvm::UDPSender stage;
    stage.setLimit(5, 0, 0, 0, 0, 1000);
    struct Echo {
        tvm::UDPSender *stage;
        std::atomic<int> hops{0};
        std::atomic<bool> inDelivery{false};
        std::atomic<bool> hold{false};
        tvm::UDPSendTarget target{this, &Echo::deliver};
        static int deliver(void *self, const char *, const uint8_t *data, uint32_t length, uint8_t, void *)
        {
            auto *e = static_cast<Echo *>(self);
            if (e->hold) {
                e->inDelivery = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                e->inDelivery = false;
                return 0;
            }
            if (++e->hops < 20)
                e->stage->send(&e->target, "a", "b", data, length, 0, nullptr);
            return 0;
        }
    } echo;
    echo.stage = &stage;
    const uint8_t byte = 1;
    stage.send(&echo.target, "a", "b", &byte, 1, 0, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (echo.hops < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(echo.hops, 20);

    echo.hold = true;
    stage.send(&echo.target, "a", "b", &byte, 1, 0, nullptr);
    while (!echo.inDelivery && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(echo.inDelivery);
    stage.clear(&echo.target);
    EXPECT_FALSE(echo.inDelivery);   // clear returned after the delivery ended
}

} // namespace plon_udp_transport_test

namespace plon_udp_transport_test {

// A media transport packet of `type` (1 audio, 2 video, 6 padding) with the flag byte `flag`.
std::vector<uint8_t> tvmPacket(uint8_t type, uint8_t flag = 0, uint32_t id = 0)
{
    std::vector<uint8_t> p(100, 0);
    std::memcpy(p.data() + 12, &id, sizeof(id));
    p[2] = static_cast<uint8_t>(0x20 | type);
    p[10] = flag;
    return p;
}

TEST_F(UdpEmulatorTest, CountsPerMediumWhatEntersAndWhatItDrops)
{
    using M = tvm::UDPTransport;
    auto put = [&](const std::vector<uint8_t> &p) { stage.send(&recorder.target, "a", "b", p.data(), uint32_t(p.size()), 0, nullptr); };
    // Unlimited: counted as they pass; padding (its type or its flag) and what is no media packet are neither.
    for (int i = 0; i < 3; ++i)
        put(tvmPacket(1));
    put(tvmPacket(2));
    put(tvmPacket(2, 0x40)); // a redundant copy is a packet of its medium
    put(tvmPacket(6));
    put(tvmPacket(1, 0x10));
    put(std::vector<uint8_t>(5, 0x21));
    EXPECT_EQ(recorder.arrivals.size(), 8u);
    EXPECT_EQ(stage.entered(M::kAudioMedium), 3u);
    EXPECT_EQ(stage.entered(M::kVideoMedium), 2u);
    EXPECT_EQ(stage.entered(M::kOtherMedium), 3u);
    EXPECT_EQ(stage.dropped(M::kAudioMedium) + stage.dropped(M::kVideoMedium), 0u);

    // The loss draw: what is dropped and what arrives add up, per medium.
    recorder.arrivals.clear();
    stage.setLimit(10, 0, 30, 0, 0, 1000);
    for (uint32_t i = 0; i < 300; ++i)
        put(tvmPacket(i % 3 ? 2 : 1));
    run(50);
    EXPECT_EQ(stage.entered(M::kAudioMedium), 103u);
    EXPECT_EQ(stage.entered(M::kVideoMedium), 202u);
    const uint64_t audioLost = stage.dropped(M::kAudioMedium), videoLost = stage.dropped(M::kVideoMedium);
    EXPECT_EQ(audioLost + videoLost, stage.lost());
    EXPECT_EQ(recorder.arrivals.size() + stage.lost(), 300u);
    EXPECT_GT(audioLost, 10u);
    EXPECT_GT(videoLost, 30u);

    // A full queue's drop is the dropped packet's medium.
    stage.setLimit(500, 0, 0, 0, 0, 10);
    put(tvmPacket(1));
    for (int i = 0; i < 10; ++i)
        put(tvmPacket(2));
    run(600);
    EXPECT_EQ(stage.dropped(M::kAudioMedium), audioLost + 1);
    EXPECT_EQ(stage.dropped(M::kVideoMedium), videoLost);
}

TEST_F(UdpEmulatorTest, TheEnvironmentsSeedRepeatsTheLosses)
{
    // Which of 200 packets arrive through a new stage at 50 % loss (their numbers after the header).
    struct Ids {
        std::vector<uint32_t> got;
        tvm::UDPSendTarget target{this, &Ids::deliver};
        static int deliver(void *self, const char *, const uint8_t *data, uint32_t, uint8_t, void *)
        {
            uint32_t id = 0;
            std::memcpy(&id, data + 12, sizeof(id));
            static_cast<Ids *>(self)->got.push_back(id);
            return 0;
        }
    };
    auto arrivals = [&](const char *seed) {
        setenv("WEXO_NETLIMIT_SEED", seed, 1);
        tvm::UDPSender s(false);
        unsetenv("WEXO_NETLIMIT_SEED");
        Ids r;
        s.setLimit(5, 0, 50, 0, 0, 1000);
        for (uint32_t i = 0; i < 200; ++i) {
            const auto p = tvmPacket(2, 0, i);
            s.send(&r.target, "a", "b", p.data(), uint32_t(p.size()), 0, nullptr);
        }
        for (int i = 0; i < 20; ++i) {
            clock.advanceMs(1);
            s.waitingListProcess();
        }
        EXPECT_EQ(r.got.size() + s.dropped(tvm::UDPTransport::kVideoMedium), 200u) << seed;
        return r.got;
    };
    const auto a = arrivals("42"), b = arrivals("42"), c = arrivals("43");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A text that is no whole number leaves the generator to the device's seed: the draws go on.
    EXPECT_FALSE(arrivals("42x").empty());
}

} // namespace plon_udp_transport_test
