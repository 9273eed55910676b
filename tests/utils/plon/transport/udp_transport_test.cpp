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
