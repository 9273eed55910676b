// The send pacer: its passes on the test clock as a table of the budget,
// drain, order and padding cases, the pacing threads' slots, and real
// pacing threads under load (a capturing sender's windows against the
// rate; four enqueueing threads and one sending control packets while pacers
// come and go, for TSan).
#include "utils/plon/transport/pace_controller.h"

#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"
#include "utils/plon/transport/tvcp_receiver.h"
#include "utils/plon/transport/tvcp_sender.h"
#include "utils/plon/transport/tvm_header.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plon_pace_controller_test {

using Bytes = std::vector<uint8_t>;

Bytes packet(uint8_t type, uint16_t sequence, uint32_t length)
{
    Bytes b(length, 0);
    plon::BuildTVMHeader(b.data(), 1, 0, type, 0, sequence, 0);
    return b;
}

struct Sent {
    uint32_t time, length, kind;
    uint16_t sequence, context;
    uint32_t passRate;   // kbps of the pass that sent it
};

struct Sink : plon::PacedSender {
    plon::PaceController *pacer = nullptr;
    std::mutex mu;
    std::vector<Sent> sent;
    std::vector<uint32_t> paddingAsks;
    uint32_t paddingPacket = 0;   // bytes of each padding packet made, 0 none
    uint32_t paddingFactor = 1;   // makes this many times the bytes asked
    void SendToNetwork(const uint8_t *data, uint32_t length, uint32_t kind, bool, uint16_t context) override
    {
        std::lock_guard<std::mutex> l(mu);
        sent.push_back({plon::GetTimeInMs(), length, kind, plon::BufferToUWord16(data + 8), context,
                        pacer ? pacer->PassRate() : 0});
    }
    void GeneratePadding(uint16_t, uint32_t bytes) override
    {
        std::lock_guard<std::mutex> l(mu);
        paddingAsks.push_back(bytes);
        for (uint32_t made = 0; paddingPacket && made < bytes * paddingFactor; made += paddingPacket) {
            const Bytes p = packet(plon::kTvmPadding, 0, paddingPacket);
            pacer->EnqueuePacket(p.data(), paddingPacket, 255, plon::GetTimeInMs(), false, 0);
        }
    }
};

// A pacer on no pacing thread: the test runs its passes.
class PacerPasses : public ::testing::Test {
protected:
    wexo::test::FakeClock clock{50000};
    wexo::test::ClockDrive drive = clock.driveAll();
    plon::PaceController pacer{true, nullptr};
    Sink sink;
    void SetUp() override
    {
        sink.pacer = &pacer;
        pacer.RegisterSender(&sink);
    }
    void enqueue(uint8_t type, uint16_t seq, uint32_t length, int kind, int32_t age = 0, uint16_t context = 0)
    {
        const Bytes p = packet(type, seq, length);
        ASSERT_EQ(pacer.EnqueuePacket(p.data(), length, kind, plon::GetTimeInMs() - age, false, context), 0);
    }
    void passes(int n)
    {
        for (int k = 0; k < n; ++k) {
            clock.advanceMs(5);
            pacer.ProcessPackets();
        }
    }
};

TEST_F(PacerPasses, BudgetFromTheRateAndTheElapsedTime)
{
    enqueue(plon::kTvmVideo, 1, 1000, 0);
    enqueue(plon::kTvmVideo, 2, 1000, 0);
    passes(1);
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(pacer.MediaBudget(), -750);   // 125 + 125 - 1000
    passes(6);
    EXPECT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(pacer.MediaBudget(), 0);
    passes(1);
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[1].time - sink.sent[0].time, 35u);
    EXPECT_EQ(pacer.PassRate(), 200u);
    // A long silence carries at most 50 ms of the rate.
    clock.advanceMs(10000);
    pacer.ProcessPackets();
    EXPECT_EQ(pacer.MediaBudget(), 1250);
}

// The most bytes sent within 50 ms.
uint64_t largestWindow(const std::vector<Sent> &sent)
{
    uint64_t worst = 0, window = 0;
    size_t first = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        window += sent[i].length;
        while (sent[i].time - sent[first].time >= 50)
            window -= sent[first++].length;
        worst = std::max(worst, window);
    }
    return worst;
}

TEST_F(PacerPasses, CarriedBudgetAddsNothingToARecentBurst)
{
    pacer.UpdatePacingRate(0, 2000, 0);
    passes(200);   // a quiet second: 50 ms of the rate carried
    const auto frame = [&](uint16_t first) {
        for (uint16_t k = 0; k < 7; ++k)
            enqueue(plon::kTvmVideo, static_cast<uint16_t>(first + k), k < 6 ? 1200 : 992, 0);
    };
    frame(0);
    passes(1);
    EXPECT_EQ(sink.sent.size(), 7u);   // the carried budget still takes a frame at once
    passes(6);
    frame(7);   // 35 ms later, with 4308 bytes left and 7500 granted since
    passes(20);
    ASSERT_EQ(sink.sent.size(), 14u);
    EXPECT_LE(largestWindow(sink.sent), 2000u * 50 / 8 + 1200);
    EXPECT_LE(sink.sent.back().time - sink.sent.front().time, 60u);
}

// A frame's burst at the start rate spends the 50 ms window: the audio packet
// after it goes as soon as the budget is back, the next frame waits for the window.
TEST_F(PacerPasses, AudioIsNotHeldByASpentWindow)
{
    pacer.UpdatePacingRate(0, 500, 0);
    passes(200);   // 3125 bytes carried
    const uint32_t frame[] = {1034, 443, 1039, 92, 1061};
    for (uint16_t k = 0; k < 5; ++k)
        enqueue(plon::kTvmVideo, k, frame[k], 0);
    passes(1);
    ASSERT_EQ(sink.sent.size(), 5u);
    const uint32_t burst = sink.sent.back().time;
    passes(1);
    const uint32_t queued = plon::GetTimeInMs();
    enqueue(plon::kTvmAudio, 5, 150, 0);
    enqueue(plon::kTvmVideo, 6, 1000, 0);
    passes(12);
    ASSERT_EQ(sink.sent.size(), 7u);
    EXPECT_EQ(sink.sent[5].sequence, 5);
    EXPECT_LE(sink.sent[5].time - queued, 5u) << "audio held behind the burst";
    EXPECT_GE(sink.sent[6].time - burst, 50u) << "the window no longer holds video";
    EXPECT_LE(largestWindow(sink.sent), 500u * 50 / 8 + 1200);
}

TEST_F(PacerPasses, LongQueueDrainsWithoutPadding)
{
    plon_test::LogCapture log;
    pacer.UpdatePacingRate(3, 200, 500);
    sink.paddingPacket = 200;
    // 5000 bytes that have waited 45 ms: 50 ms on average at the next pass.
    for (uint16_t s = 0; s < 5; ++s)
        enqueue(plon::kTvmVideo, s, 1000, 0, 45);
    passes(1);
    EXPECT_EQ(pacer.PassRate(), 800u);   // 5000 x 8 / (100 - 50)
    EXPECT_TRUE(sink.paddingAsks.empty());
    // Kept long for 2.5 s: the drain line once a second.
    for (int k = 0; k < 500; ++k) {
        for (uint16_t s = 0; s < 3; ++s)
            enqueue(plon::kTvmVideo, static_cast<uint16_t>(100 + k * 3 + s), 1000, 0, 90);
        passes(1);
    }
    EXPECT_TRUE(sink.paddingAsks.empty());
    int drains = 0;
    for (const auto &line : log.lines())
        drains += line.text.rfind("[Paced Sender] drain packet, pacing_rate_kbps=", 0) == 0;
    EXPECT_EQ(drains, 3);
}

TEST_F(PacerPasses, OrderOfClassesTimesAndSequences)
{
    struct Case {
        const char *what;
        std::vector<std::tuple<uint8_t, uint16_t, int, int32_t>> in;   // type, sequence, kind, age
        std::vector<uint16_t> out;                                      // sequences as sent
    };
    const Case cases[] = {
        {"keep-alive, retransmission, media, padding",
         {{plon::kTvmPadding, 1, 255, 0}, {plon::kTvmVideo, 2, 0, 0}, {plon::kTvmVideo, 3, 2, 0},
          {plon::kTvmAudio, 4, 1, 0}, {plon::kTvmKeepAlive, 5, 0, 0}},
         {5, 4, 2, 3, 1}},
        {"earlier enqueue first", {{plon::kTvmVideo, 10, 0, 0}, {plon::kTvmVideo, 11, 0, 7}}, {11, 10}},
        {"65530 before 5", {{plon::kTvmVideo, 5, 0, 0}, {plon::kTvmVideo, 65530, 0, 0}}, {65530, 5}},
        {"2000 before 100: more than 1279 apart", {{plon::kTvmVideo, 100, 0, 0}, {plon::kTvmVideo, 2000, 0, 0}},
         {2000, 100}},
        {"100 before 1000", {{plon::kTvmVideo, 1000, 0, 0}, {plon::kTvmVideo, 100, 0, 0}}, {100, 1000}},
        {"equal sequences by enqueue order",
         {{plon::kTvmVideo, 7, 0, 0}, {plon::kTvmVideo, 7, 3, 0}, {plon::kTvmVideo, 7, 2, 0}}, {7, 7, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plon::PaceController p(false, nullptr);
        Sink s;
        s.pacer = &p;
        p.RegisterSender(&s);
        p.UpdatePacingRate(0, 10000, 0);
        uint16_t context = 0;
        for (auto [type, seq, kind, age] : c.in) {
            const Bytes b = packet(type, seq, 100);
            ASSERT_EQ(p.EnqueuePacket(b.data(), 100, kind, plon::GetTimeInMs() - age, false, context++), 0);
        }
        clock.advanceMs(5);
        p.ProcessPackets();
        ASSERT_EQ(s.sent.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(s.sent[i].sequence, c.out[i]) << i;
        if (std::string(c.what).rfind("equal", 0) == 0) {
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(s.sent[i].context, i);
        }
    }
}

TEST_F(PacerPasses, PaddingFillsTheBudgetAndLeftoverIsFreed)
{
    pacer.UpdatePacingRate(9, 800, 300);
    passes(1);   // budget 125 + 500; its ask for padding got none
    EXPECT_EQ(sink.paddingAsks, (std::vector<uint32_t>{250}));
    sink.paddingAsks.clear();
    // Asked for (1125 - 625) / 2 = 250 bytes, padding of 100 each: 250, then 50 more.
    sink.paddingPacket = 100;
    passes(1);
    EXPECT_EQ(sink.paddingAsks, (std::vector<uint32_t>{250, 100, 50}));
    EXPECT_EQ(sink.sent.size(), 5u);
    EXPECT_EQ(pacer.MediaBudget(), 625);   // what the grant left of the earlier budget
    // Padding beyond the budget: four packets of 400 for 1125 bytes, the fourth freed.
    sink.sent.clear();
    sink.paddingAsks.clear();
    sink.paddingPacket = 400;
    sink.paddingFactor = 6;
    passes(1);
    EXPECT_EQ(sink.paddingAsks, (std::vector<uint32_t>{250}));
    EXPECT_EQ(sink.sent.size(), 3u);
    for (const Sent &s : sink.sent)
        EXPECT_EQ(s.kind, 255u);
    EXPECT_EQ(pacer.MediaBudget(), -75);
    EXPECT_EQ(pacer.QueuedPackets(), 0u);
    sink.paddingFactor = 1;
    // A sender that makes no padding is asked once per pass.
    sink.paddingPacket = 0;
    sink.paddingAsks.clear();
    passes(4);
    EXPECT_EQ(sink.paddingAsks.size(), 4u);
    // Without a padding rate nothing is asked.
    pacer.UpdatePacingRate(9, 800, 0);
    sink.paddingAsks.clear();
    passes(4);
    EXPECT_TRUE(sink.paddingAsks.empty());
}

TEST_F(PacerPasses, EnqueueRefusalsAndRateLog)
{
    const Bytes b = packet(plon::kTvmVideo, 1, 12);
    EXPECT_EQ(pacer.EnqueuePacket(nullptr, 100, 0, 0, false, 0), -1);
    EXPECT_EQ(pacer.EnqueuePacket(b.data(), 11, 0, 0, false, 0), -1);
    EXPECT_EQ(pacer.EnqueuePacket(b.data(), 12, 0, 0, false, 0), 0);

    plon_test::LogCapture log;
    pacer.UpdatePacingRate(4, 200, 0);   // unchanged: nothing
    EXPECT_TRUE(log.lines().empty());
    pacer.UpdatePacingRate(4, 900, 100);
    pacer.UpdatePacingRate(5, 900, 100);   // unchanged rates keep index 4
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "[Paced Sender] update rate: index=4, pacing=900kbps, padding=100kbps");
    sink.paddingPacket = 0;
    passes(1);
    sink.paddingAsks.clear();
    passes(1);
    ASSERT_FALSE(sink.paddingAsks.empty());
}

TEST(PacerThreads, SlotsFillInTurn)
{
    plon::ProcessPacingThreadPool pool;
    Sink sink;
    plon::PaceController a(true, &pool), b(true, &pool), c(true, &pool);
    a.RegisterSender(&sink);
    EXPECT_EQ(pool.PacerCount(0), 1);
    EXPECT_EQ(pool.PacerCount(1), -1);
    b.RegisterSender(&sink);
    EXPECT_EQ(pool.PacerCount(1), 1);
    c.RegisterSender(&sink);   // a tie: slot 1
    EXPECT_EQ(pool.PacerCount(0), 2);
    EXPECT_EQ(pool.PacerCount(1), 1);
    a.RegisterSender(nullptr);
    c.RegisterSender(nullptr);
    EXPECT_EQ(pool.PacerCount(0), 0);
    a.RegisterSender(&sink);   // the idle first thread takes it
    EXPECT_EQ(pool.PacerCount(0), 1);
    EXPECT_EQ(pool.PacerCount(1), 1);
}

// A sender that registers its own pacer from inside a pass is refused.
struct SelfRegistering : plon::PacedSender {
    plon::ProcessPacingThreadPool *pool = nullptr;
    plon::PaceController *other = nullptr;
    std::atomic<int> tries{0};
    std::atomic<bool> refused{false};
    void SendToNetwork(const uint8_t *, uint32_t, uint32_t, bool, uint16_t) override
    {
        refused = !pool->RegisterPacingThread(other);
        ++tries;
    }
    void GeneratePadding(uint16_t, uint32_t) override {}
};

TEST(PacerThreads, RegistrationFromAPassIsRefused)
{
    plon::ProcessPacingThreadPool pool;
    plon::PaceController pacer(true, &pool), other(true, nullptr);
    SelfRegistering sender;
    sender.pool = &pool;
    sender.other = &other;
    pacer.RegisterSender(&sender);
    const Bytes b = packet(plon::kTvmVideo, 1, 100);
    ASSERT_EQ(pacer.EnqueuePacket(b.data(), 100, 0, plon::GetTimeInMs(), false, 0), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] { return sender.tries > 0; }));
    EXPECT_TRUE(sender.refused);
    EXPECT_EQ(pool.PacerCount(0), 1);
}

// A pacer with its sink on a pool of its own.
struct ThreadedPacer {
    plon::ProcessPacingThreadPool pool;
    Sink sink;   // outlives the pacer, which leaves its thread first
    plon::PaceController pacer{true, &pool};
    ThreadedPacer(int kbps, int paddingKbps)
    {
        sink.pacer = &pacer;
        pacer.UpdatePacingRate(0, kbps, paddingKbps);
        pacer.RegisterSender(&sink);
    }
};

// Due at every look, as a pacer whose pass never moves its next pass time:
// the thread still looks at most once a millisecond instead of spinning.
struct AlwaysDue : plon::PacingThread {
    std::atomic<int> passes{0};
    AlwaysDue() { nextPass_ = plon::GetTimeInMs() - 1; }
    void ProcessPackets() override { ++passes; }
};

TEST(PacerRealTime, APacerAlwaysDueIsPassedAtMostOnceAMillisecond)
{
    using namespace std::chrono;
    plon::ProcessPacingThreadPool pool;
    AlwaysDue due;
    const auto start = steady_clock::now();
    ASSERT_TRUE(pool.RegisterPacingThread(&due));
    ASSERT_TRUE(wexo::test::waitFor([&] { return due.passes >= 50; }));
    ASSERT_TRUE(pool.DeregisterPacingThread(&due));
    const int passes = due.passes;
    const long long ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_LE(passes, ms + 1) << "passes in " << ms << " ms";
}

TEST(PacerRealTime, TenSecondsAtTwoMegabits)
{
    plon_test::LogCapture log;   // the drain lines, shown with the figures
    ThreadedPacer paced(2000, 0);
    plon::PaceController &pacer = paced.pacer;
    Sink &sink = paced.sink;
    const uint32_t start = plon::GetTimeInMs();
    uint16_t seq = 0;
    // 30 frames a second of 8 KiB in 1200-byte packets.
    for (int frame = 0; frame < 300; ++frame) {
        const uint32_t due = start + static_cast<uint32_t>(frame * 1000 / 30);
        while (static_cast<int32_t>(plon::GetTimeInMs() - due) < 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (uint32_t left = 8192; left;) {
            const uint32_t n = std::min<uint32_t>(left, 1200);
            const Bytes p = packet(plon::kTvmVideo, seq++, n);
            ASSERT_EQ(pacer.EnqueuePacket(p.data(), n, 0, plon::GetTimeInMs(), false, 0), 0);
            left -= n;
        }
    }
    ASSERT_TRUE(wexo::test::waitFor([&] { return pacer.QueuedPackets() == 0; }, 5000));
    pacer.RegisterSender(nullptr);
    std::vector<Sent> sent;
    {
        std::lock_guard<std::mutex> l(sink.mu);
        sent = sink.sent;
    }
    ASSERT_EQ(sent.size(), 300u * 7);
    uint64_t bytes = 0;
    for (const Sent &s : sent)
        bytes += s.length;
    const double seconds = (sent.back().time - sent.front().time) / 1000.0;
    const double kbps = bytes * 8 / seconds / 1000;
    std::printf("mean rate: %.1f kbit/s\n", kbps);
    EXPECT_NEAR(kbps, 2000, 2000 * 0.03) << "mean rate";
    // Each 50 ms window against 50 ms of the rate its last pass ran at and
    // one packet: the pacing rate, unless the pacing thread fell so far
    // behind that the queue would wait 100 ms and the pass drained faster.
    uint64_t worst = 0, worstDrained = 0, window = 0;
    size_t first = 0, drainedSends = 0, over = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        window += sent[i].length;
        while (sent[i].time - sent[first].time >= 50)
            window -= sent[first++].length;
        over += window > uint64_t(sent[i].passRate) * 50 / 8 + 1200;
        if (sent[i].passRate == 2000) {
            worst = std::max(worst, window);
        } else {
            ++drainedSends;
            worstDrained = std::max(worstDrained, window);
        }
    }
    int drains = 0;
    for (const auto &line : log.lines())
        drains += line.text.rfind("[Paced Sender] drain packet", 0) == 0;
    std::printf("largest 50 ms window at 2000 kbit/s: %llu bytes (bound %u); sent draining: %zu, largest "
                "window then %llu; drain lines %d\n",
                static_cast<unsigned long long>(worst), 2000u * 50 / 8 + 1200, drainedSends,
                static_cast<unsigned long long>(worstDrained), drains);
    ::testing::Test::RecordProperty("largest_50ms_window_bytes", static_cast<int>(worst));
    EXPECT_LE(worst, 2000u * 50 / 8 + 1200) << "bytes in 50 ms";
    EXPECT_EQ(over, 0u) << "windows above 50 ms of their pass rate and one packet";
}

TEST(PacerThreads, EnqueuersSenderAndPacersComingAndGoing)
{
    ThreadedPacer paced(20000, 100);
    plon::ProcessPacingThreadPool &pool = paced.pool;
    plon::PaceController &pacer = paced.pacer;
    Sink &sink = paced.sink;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 300; ++k) {
                const Bytes p = packet(k % 9 == 0 ? plon::kTvmKeepAlive : plon::kTvmVideo,
                                       static_cast<uint16_t>(t * 1000 + k), 300);
                pacer.EnqueuePacket(p.data(), 300, k % 5 == 0 ? 1 : 0, plon::GetTimeInMs(), false, 0);
                if (k % 50 == 0)
                    pacer.UpdatePacingRate(0, 20000 + k, 100);
            }
        });
    threads.emplace_back([&] {
        while (!stop) {
            plon::PaceController extra(false, &pool);
            extra.RegisterSender(&sink);
            const Bytes p = packet(plon::kTvmVideo, 1, 100);
            extra.EnqueuePacket(p.data(), 100, 0, plon::GetTimeInMs(), false, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            extra.RegisterSender(nullptr);
        }
    });
    // Control packets bypass the pacer: one thread sends them to a receiver
    // while the passes run.
    struct Loop : plon::TVMTransport {
        plon::TVCPReceiver receiver{nullptr, "loop"};
        std::atomic<int> packets{0};
        int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
        {
            ++packets;
            const plon::TVCPHeader h{0, 0, 5};
            return receiver.IncomingTVCPPacket(h, data, static_cast<uint32_t>(length)) == 0 ? length : -1;
        }
    } loop;
    plon::TVCPSender control(nullptr, "loop");
    control.RegisterSendTransport(&loop);
    threads.emplace_back([&] {
        const uint16_t list[] = {1, 2, 5};
        while (!stop) {
            control.SendTVCP(0x001 | 0x008 | 0x200, 0, false, 1, 2, 0, nullptr, 0, 0, 3, list);
            control.UpdateSendTimes(loop.packets % 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int t = 0; t < 4; ++t)
        threads[t].join();
    EXPECT_TRUE(wexo::test::waitFor([&] { return pacer.QueuedBytes() == 0; }, 10000));
    stop = true;
    threads[4].join();
    threads[5].join();
    EXPECT_GT(loop.packets, 0);
    pacer.RegisterSender(nullptr);
    std::lock_guard<std::mutex> l(sink.mu);
    size_t media = 0;
    for (const Sent &s : sink.sent)
        media += s.length == 300;
    EXPECT_EQ(media, 1200u);
}

} // namespace plon_pace_controller_test
